#include "export/export_file.h"

#include <cerrno>

#include "base/paths.h"
#include "export/temp_file_cleanup.h"
#include "platform/file_access.h"
#include "platform/written_file.h"

namespace corvell {
namespace {

using platform::SystemError;

[[noreturn]] void ThrowSystem(SystemError error) { throw platform::InOutErrorFrom(error); }

// The failure of a system error, its message followed by what became of the export.
[[noreturn]] void ThrowSystem(SystemError error, const std::string& consequence) {
  const EInOutError failure = platform::InOutErrorFrom(error);
  throw EInOutError(failure.ErrorCode(), failure.Message() + consequence);
}

char RandomNameCharacter(uint8_t byte) {
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  return kAlphabet[byte % (sizeof(kAlphabet) - 1)];
}

std::string RandomSuffix() {
  static unsigned counter = 0;
  uint8_t random[kTempSuffixLength] = {};
  if (!platform::RandomBytes(random, sizeof(random))) {
    const unsigned seed = platform::ProcessNumber() * 2654435761u + ++counter * 40503u;
    for (size_t i = 0; i < sizeof(random); ++i) random[i] = static_cast<uint8_t>(seed >> (4 * i));
  }
  std::string suffix;
  for (uint8_t byte : random) suffix += RandomNameCharacter(byte);
  return suffix;
}

}  // namespace

SystemError CreateLockedTemp(const std::string& folder, std::string_view export_name,
                             bool readable, unsigned mode, platform::WrittenFile& file,
                             std::string& temp_path) {
  const std::string prefix = folder + TempFileNamePrefix(export_name);
  SystemError error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path = prefix + RandomSuffix();
    error = file.CreateNew(temp_path, readable, mode);
    if (error == 0 || !platform::IsNameTaken(error)) return error;
  }
  return error;
}

SystemError CreateTempFileFor(const std::string& folder, std::string_view export_name,
                              unsigned mode, platform::WrittenFile& file, std::string& temp_path) {
  return CreateLockedTemp(folder, export_name, false, mode, file, temp_path);
}

namespace {

// The message of a file that another program holds open (Windows: Excel holds a CSV it shows).
[[noreturn]] void ThrowInUse(SystemError error, const std::string& path) {
  ThrowSystem(error, ": " + path +
                         " is in use by another program; close it there and run again (the "
                         "earlier file is kept)");
}

}  // namespace

int InOutCodeForErrno(int error_number) { return platform::InOutCodeFor(error_number); }

std::string InOutErrorText(int code) { return platform::InOutErrorText(code); }

EInOutError InOutErrorFromErrno(int error_number) {
  return platform::InOutErrorFrom(error_number);
}

bool NeedsQuotes(std::string_view value) {
  if (!value.empty() && value.front() == '"') return true;
  for (char c : value) {
    if (c == ',' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void AppendQuoted(std::string& out, std::string_view value) {
  if (!NeedsQuotes(value)) {
    out.append(value);
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

ExportFile::ExportFile(const std::string& path)
    : target_path_(platform::ResolveLinks(path)), buffer_(new char[kBufferSize]) {
  platform::ExistingFile existing;
  if (const SystemError error = platform::LookAt(target_path_, &existing)) ThrowSystem(error);

  if (existing.exists) {
    // A file without any write permission bit is read-only for every user, root included, as
    // a file with the read-only attribute is on the original platform.
    if (existing.read_only) ThrowSystem(platform::AccessDeniedError());
    // The file must be writable as it stands: the run stops here when it is not, before a
    // single byte goes anywhere.
    platform::WrittenFile probe;
    if (const SystemError error = probe.OpenExisting(target_path_)) {
      if (platform::IsInUse(error)) ThrowInUse(error, target_path_);
      ThrowSystem(error);
    }
    if (!existing.regular) {
      // A device or a FIFO is never replaced by a rename: write to it directly.
      file_ = std::move(probe);
      in_place_ = true;
      return;
    }
  }
  CreateTemp(existing);
}

void ExportFile::CreateTemp(const platform::ExistingFile& existing) {
  const bool exists = existing.exists;
  const std::string folder(DirectoryPart(target_path_));
  const std::string_view name = FileNamePart(target_path_);
  const std::string temp_folder = platform::TemporaryFolder();
  RemoveStaleTempFiles(folder, name);
  RemoveStaleTempFiles(temp_folder, name);

  SystemError create_error = 0;
  {
    CleanupSignalBlock block;
    create_error = CreateLockedTemp(folder, name, false, exists ? 0600 : 0666, file_, temp_path_);
    if (create_error != 0 && exists && platform::IsAccessDenied(create_error)) {
      // The folder refuses new files, but the export file itself can be written: the new
      // content goes to the temporary folder first and over the export file at the end.
      const SystemError second = CreateLockedTemp(temp_folder, name, true, 0600, file_, temp_path_);
      in_temp_folder_ = second == 0;
    }
    if (!file_.IsOpen()) {
      temp_path_.clear();
    } else {
      RegisterTempFile(temp_path_.c_str());
    }
  }
  if (!file_.IsOpen()) ThrowSystem(create_error);
  // A second handle of the same open file keeps the lock when file_ is closed before the
  // rename.
  if (const SystemError error = file_.Duplicate(&lock_)) ThrowSystem(error);
  if (exists && !in_temp_folder_) {
    // The new file takes the old one's owner (where we may) and permission bits.
    file_.TakeOwnerAndMode(existing);
  }
}

ExportFile::~ExportFile() { Discard(); }

void ExportFile::Discard() noexcept {
  file_.Close();
  if (!temp_path_.empty()) {
    CleanupSignalBlock block;
    platform::RemoveFile(temp_path_);
    ForgetTempFile();
    temp_path_.clear();
  }
  lock_.Close();
}

void ExportFile::FlushFor(size_t /*size*/) { Flush(); }

void ExportFile::Flush() {
  if (used_ == 0) return;
  const size_t size = used_;
  used_ = 0;
  WriteAll(buffer_.get(), size);
}

void ExportFile::WriteAll(const char* data, size_t size) {
  if (const SystemError error = file_.Write(data, size)) ThrowSystem(error);
}

void ExportFile::AppendQuotedSlow(std::string_view value) {
  Append('"');
  for (char c : value) {
    if (c == '"') Append('"');
    Append(c);
  }
  Append('"');
}

void ExportFile::Commit() {
  Flush();
  if (in_place_) {
    if (const SystemError error = file_.Close()) ThrowSystem(error);
    return;
  }
  // The data reaches the disk before the name does: after a power cut the export file is
  // either the earlier one or the complete new one, never an empty or partial file.
  if (const SystemError error = file_.Sync()) ThrowSystem(error);
  if (in_temp_folder_) {
    CopyIntoPlace();
  } else {
    RenameIntoPlace();
  }
}

void ExportFile::RenameIntoPlace() {
  // Closing reports the write-back errors that file systems such as NFS only detect there; the
  // lock stays with lock_ until the file is in place.
  if (const SystemError error = file_.Close()) ThrowSystem(error);
  {
    CleanupSignalBlock block;
    if (const SystemError error = platform::PutInPlace(temp_path_, target_path_)) {
      if (platform::IsInUse(error) || platform::IsAccessDenied(error)) {
        // Another program took the export file after the run began (Windows).
        platform::ExistingFile now;
        if (platform::LookAt(target_path_, &now) == 0 && now.exists && platform::IsInUse(error)) {
          ThrowInUse(error, target_path_);
        }
      }
      ThrowSystem(error);
    }
    ForgetTempFile();
    temp_path_.clear();
  }
  lock_.Close();

  // The rename itself lives in the folder: flush it too.
  if (const SystemError error = platform::SyncFolder(std::string(DirectoryPart(target_path_)))) {
    ThrowSystem(error, ": the export file " + target_path_ +
                           " is complete, but its folder could not be flushed to the disk");
  }
}

void ExportFile::CopyIntoPlace() {
  // The export file is opened without truncating it: until the first byte of the copy lands,
  // the earlier content is whole, and overwriting its blocks needs no new space.
  platform::WrittenFile out;
  if (const SystemError error = out.OpenExisting(target_path_)) {
    if (platform::IsInUse(error)) ThrowInUse(error, target_path_);
    ThrowSystem(error);
  }
  // From here on, signals wait until the copy is over: ended half way, it would leave the
  // export file incomplete. The temporary file takes a name of its own that no clean-up
  // removes, so that a run killed during the copy still leaves the complete export behind.
  CleanupSignalBlock block;
  const std::string kept = std::string(DirectoryPart(temp_path_)) +
                           std::string(FileNamePart(target_path_).substr(0, kMaxTempStem)) +
                           ".complete-" + temp_path_.substr(temp_path_.size() - kTempSuffixLength);
  if (const SystemError error = platform::PutInPlace(temp_path_, kept)) ThrowSystem(error);
  ForgetTempFile();
  temp_path_.clear();  // the destructor leaves the kept copy alone

  const std::string incomplete = ": the export file " + target_path_ +
                                 " is incomplete; the complete export is kept in " + kept;
  bool touched = false;
  const auto fail = [&](SystemError error) {
    out.Close();
    if (!touched) {
      platform::RemoveFile(kept);
      ThrowSystem(error);
    }
    ThrowSystem(error, incomplete);
  };
  uint64_t offset = 0;
  for (;;) {
    size_t got = 0;
    if (const SystemError error = file_.ReadAt(offset, buffer_.get(), kBufferSize, &got)) {
      fail(error);
    }
    if (got == 0) break;
    size_t written = 0;
    const SystemError error = out.WriteAt(offset, buffer_.get(), got, &written);
    if (written > 0) touched = true;  // a failed write that wrote nothing leaves it whole
    if (error != 0) fail(error);
    offset += got;
  }
  touched = true;
  if (const SystemError error = out.Truncate(offset)) fail(error);
  if (const SystemError error = out.Sync()) fail(error);
  if (const SystemError error = out.Close()) ThrowSystem(error, incomplete);
  platform::RemoveFile(kept);
  file_.Close();
  lock_.Close();
}

}  // namespace corvell
