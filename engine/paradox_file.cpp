/*
 * Opens one file of a table's family through the platform layer and reads it at byte offsets, with
 * the size taken once at open. Each open problem becomes an engine error whose detail lines name
 * the file's role and path. ReadUpTo loops over partial reads, and ReadExact builds on it to fail
 * when fewer bytes come back. Every failure goes through Fail and then FailFile, neither of which
 * returns.
 */
#include "engine/paradox_file.h"

#include <utility>

#include "engine/engine_errors.h"

namespace corvell::engine {

void FailFile(uint16_t code, std::string_view role, std::string_view path, std::string_view what) {
  std::vector<std::string> details;
  // The first detail line is always "<role>: <path>". An empty `what` adds no second line.
  details.push_back(std::string(role) + ": " + std::string(path));
  if (!what.empty()) details.emplace_back(what);
  ThrowEngineError(code, details);
}

ParadoxFile::ParadoxFile(std::string path, std::string role, bool writable, LockKind lock,
                         uint16_t missing_code)
    : path_(std::move(path)), role_(std::move(role)) {
  // A kExclusive lock falls through to the last branch.
  const platform::FileLock file_lock = lock == LockKind::kNone     ? platform::FileLock::kNone
                                       : lock == LockKind::kShared ? platform::FileLock::kShared
                                                                   : platform::FileLock::kExclusive;
  std::string message;
  switch (file_.Open(path_, writable, file_lock, &message)) {
    case platform::OpenProblem::kNone:
      break;
    case platform::OpenProblem::kMissing:
      // Fail is [[noreturn]], so these cases need no break.
      Fail(missing_code, "The file does not exist");
    case platform::OpenProblem::kNotRegular:
      // It is there, but nothing can be read from it as from a file.
      Fail(kErrReadFailed, "Not a regular file: it is " + message);
    case platform::OpenProblem::kReadOnly:
      Fail(kErrTableReadOnly, "The file cannot be opened for writing; open it read-only");
    case platform::OpenProblem::kAccessDenied:
      Fail(kErrAccessDenied, message);
    case platform::OpenProblem::kBusy:
      Fail(kErrTableBusy, "another program or run holds it open");
    case platform::OpenProblem::kOther:
      Fail(kErrReadFailed, message);
  }
  // Reads are clamped to this size fixed at open, not to the live length of the file.
  size_ = file_.Size();
}

ParadoxFile::~ParadoxFile() = default;

ParadoxFile::ParadoxFile(ParadoxFile&& other) noexcept
    : path_(std::move(other.path_)),
      role_(std::move(other.role_)),
      file_(std::move(other.file_)),
      size_(other.size_) {}

size_t ParadoxFile::ReadUpTo(uint64_t offset, std::span<uint8_t> out) const {
  if (offset >= size_) return 0;
  size_t wanted = out.size();
  // Clamp to the bytes left: with size 100, offset 90 and a 32-byte span, wanted is 10.
  if (wanted > size_ - offset) wanted = static_cast<size_t>(size_ - offset);
  size_t done = 0;
  while (done < wanted) {
    std::string message;
    const int64_t got = file_.ReadAt(offset + done, out.data() + done, wanted - done, &message);
    if (got < 0) Fail(kErrReadFailed, "Read error: " + message);
    // The count returned can fall short of wanted without an error.
    if (got == 0) break;  // the file became shorter since it was opened
    done += static_cast<size_t>(got);
  }
  return done;
}

void ParadoxFile::ReadExact(uint64_t offset, std::span<uint8_t> out, uint16_t code,
                            std::string_view what) const {
  // With size 100, offset 90 and 32 bytes, the message reads "ends at byte 100, before byte 122".
  if (ReadUpTo(offset, out) != out.size()) {
    Fail(code, std::string(what) + ": the file ends at byte " + std::to_string(size_) +
                   ", before byte " + std::to_string(offset + out.size()));
  }
}

void ParadoxFile::Fail(uint16_t code, std::string_view what) const {
  FailFile(code, role_, path_, what);
}

}  // namespace corvell::engine
