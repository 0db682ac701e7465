#include "export/export_file.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "base/paths.h"
#include "export/replace_target.h"
#include "export/temp_file_cleanup.h"
#include "platform/file_access.h"

namespace corvell {
namespace {

// How long a run waits for another run's copy over the same export file.
constexpr int kCopyLockWaitMs = 30000;
// The code of "Export file is busy": Linux's EBUSY.
constexpr int kBusyCode = 16;

}  // namespace

int InOutCodeForErrno(int error_number) { return platform::InOutCodeFor(error_number); }

std::string InOutErrorText(int code) { return platform::InOutErrorText(code); }

EInOutError InOutErrorFromErrno(int error_number) { return platform::InOutErrorFrom(error_number); }

namespace {

// Whether the word holds a zero byte (the classic test: a byte borrows from its top bit only
// when it is zero, or when a lower byte borrowed, which needs a zero byte below it).
constexpr uint64_t kOnes = 0x0101010101010101ull;
inline bool HasZeroByte(uint64_t word) { return ((word - kOnes) & ~word & (kOnes << 7)) != 0; }

}  // namespace

bool NeedsQuotes(std::string_view value) {
  if (!value.empty() && value.front() == '"') return true;
  // Eight bytes at a time: a byte equal to c is a zero byte of the word ^ (c in every byte).
  const char* p = value.data();
  size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, p + i, 8);
    if (HasZeroByte(word ^ (kOnes * ',')) || HasZeroByte(word ^ (kOnes * '\r')) ||
        HasZeroByte(word ^ (kOnes * '\n'))) {
      return true;
    }
  }
  for (; i < value.size(); ++i) {
    if (p[i] == ',' || p[i] == '\r' || p[i] == '\n') return true;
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

std::string SystemWordsForInOutCode(int code) { return platform::SystemWordsFor(code); }

std::string MessageWithSystemWords(const EInOutError& failure) {
  const std::string code_text = "I/O error " + std::to_string(failure.ErrorCode());
  const std::string& message = failure.Message();
  const std::string words = SystemWordsForInOutCode(failure.ErrorCode());
  if (words.empty() || message.compare(0, code_text.size(), code_text) != 0 ||
      (message.size() > code_text.size() &&
       std::isdigit(static_cast<unsigned char>(message[code_text.size()])) != 0)) {
    return message;
  }
  return code_text + " (" + words + ")" + message.substr(code_text.size());
}

unsigned TablePermissionBits(const std::string& chosen_path) {
  for (const std::string& path : {chosen_path, chosen_path + ".DB"}) {
    if (platform::KindOf(path) == platform::PathKind::kRegularFile) {
      return platform::PermissionBitsOf(path);
    }
  }
  return 0666;
}

ExportFile::ExportFile(const std::string& path, unsigned table_mode)
    : target_(ResolveReplaceTarget(path)), table_mode_(table_mode & 0666),
      buffer_(new char[kBufferSize]) {
  if (target_.exists) {
    // A file without any write permission bit is read-only for every user, root included, as
    // a file with the read-only attribute is on the original platform.
    if (target_.existing.read_only) {
      ThrowSystemError(platform::AccessDeniedError(),
                       ": the earlier file " + target_.path + " is read-only; it is kept");
    }
    // The file must be writable as it stands: the run stops here when it is not, before a
    // single byte goes anywhere.
    platform::WrittenFile probe;
    probe.OpenTarget(target_, false);
  }
  CreateTemp();
}

void ExportFile::CreateTemp() {
  const std::string folder(DirectoryPart(target_.path));
  const std::string_view name = FileNamePart(target_.path);
  const std::string temp_folder = TempFolder();
  RemoveStaleTempFiles(temp_folder, name);
  const SystemError error =
      temp_.Create(folder, name, false, target_.exists ? 0600 : table_mode_);
  if (error == 0) {
    if (target_.exists) temp_.File().TakeEarlierMode(NarrowedEarlier());
    return;
  }
  if (!target_.exists || !platform::IsAccessDenied(error)) ThrowSystemError(error);
  // The folder refuses new files, but the export file itself can be written: the new content
  // goes to the temporary folder first and over the export file at the end.
  if (const SystemError second = temp_.Create(temp_folder, name, true, 0600)) {
    ThrowSystemError(error, ": the folder of " + target_.path +
                                " takes no new file, and the temporary folder " + temp_folder +
                                " failed too (" + platform::SystemErrorText(second) + ")");
  }
  in_temp_folder_ = true;
}

ExportFile::~ExportFile() = default;

platform::ExistingFile ExportFile::NarrowedEarlier() const {
  platform::ExistingFile earlier = target_.existing;
  earlier.mode &= table_mode_ | ~0777u;
  return earlier;
}

void ExportFile::FlushFor(size_t /*size*/) { Flush(); }

void ExportFile::Flush() {
  if (used_ == 0) return;
  const size_t size = used_;
  used_ = 0;
  WriteAll(buffer_.get(), size);
}

void ExportFile::WriteAll(const char* data, size_t size) {
  if (const SystemError error = temp_.File().Write(data, size)) ThrowSystemError(error);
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
  // The data reaches the disk before the name does: after a power cut the export file is
  // either the earlier one or the complete new one, never an empty or partial file.
  if (const SystemError error = temp_.File().Sync()) ThrowSystemError(error);
  if (in_temp_folder_) {
    CopyIntoPlace();
  } else {
    RenameIntoPlace();
  }
}

void ExportFile::RenameIntoPlace() {
  // Closing reports the write-back errors that file systems such as NFS only detect there; the
  // lock stays with the temporary file until it is in place.
  if (const SystemError error = temp_.CloseFile()) ThrowSystemError(error);
  if (const SystemError error = temp_.RenameOver(target_.path)) {
    // Another program took the export file after the run began (Windows).
    if (platform::IsInUse(error)) {
      ThrowSystemError(error, ": " + target_.path +
                                  " is in use by another program; close it there and run again "
                                  "(the earlier file is kept)");
    }
    ThrowSystemError(error);
  }
  // The rename itself lives in the folder: flush it too.
  if (const SystemError error = platform::SyncFolderOf(target_.path)) {
    ThrowSystemError(error, ": the export file " + target_.path +
                                " is complete, but its folder could not be flushed to the disk");
  }
  if (target_.exists) RemoveOutdatedCopies(TempFolder());
}

void ExportFile::CopyIntoPlace() {
  // The export file is opened without truncating it: until the first byte of the copy lands,
  // the earlier content is whole.
  platform::WrittenFile out;
  out.OpenTarget(target_, false);
  // Two runs copying over one export file at once would mix their bytes: the second waits.
  if (const SystemError error = out.LockExclusive(kCopyLockWaitMs)) {
    if (platform::IsBusy(error)) {
      throw EInOutError(kBusyCode, "Export file is busy: another run is writing " + target_.path +
                                       "; it is left to that run");
    }
    ThrowSystemError(error);
  }
  uint64_t before = 0;
  uint64_t written = 0;
  if (const SystemError error = out.Size(&before)) ThrowSystemError(error);
  if (const SystemError error = temp_.File().Size(&written)) ThrowSystemError(error);
  // The room for the new content is reserved before its first byte overwrites the earlier
  // one: a disk that is full fails here, with the earlier export file as it was.
  if (const SystemError error = out.Reserve(before, written)) ThrowSystemError(error);
  // From here on, signals wait until the copy is over: ended half way, it would leave the
  // export file incomplete. The temporary file takes a name of its own that no clean-up
  // removes, so that a run killed during the copy still leaves the complete export behind.
  CleanupSignalBlock block;
  const std::string& temp_path = temp_.Path();
  const std::string temp_folder(DirectoryPart(temp_path));
  const std::string kept_prefix = KeptCopyPrefix();
  const std::string kept =
      temp_folder + kept_prefix + temp_path.substr(temp_path.size() - kTempSuffixLength);
  if (const SystemError error = platform::PutInPlace(temp_path, kept)) {
    out.Truncate(before);  // gives back the reserved blocks
    const std::string planter = platform::ForeignOwnerOf(kept);
    if (!planter.empty()) {
      ThrowSystemError(error, ": the temporary folder " + temp_folder + " holds " + kept +
                                  " of " + planter + "; the export file " + target_.path +
                                  " is left as it was");
    }
    ThrowSystemError(error);
  }
  temp_.Release();  // the kept copy is not removed with this object

  const std::string incomplete = ": the export file " + target_.path +
                                 " is incomplete; the complete export is kept in " + kept;
  bool touched = false;
  const auto fail = [&](SystemError error) {
    if (!touched) {
      out.Truncate(before);
      out.Close();
      platform::RemoveFile(kept);
      ThrowSystemError(error);
    }
    out.Close();
    ThrowSystemError(error, incomplete);
  };
  platform::WrittenFile& in = temp_.File();
  uint64_t offset = 0;
  for (;;) {
    size_t got = 0;
    if (const SystemError error = in.ReadAt(offset, buffer_.get(), kBufferSize, &got)) fail(error);
    if (got == 0) break;
    size_t done = 0;
    const SystemError error = out.WriteAt(offset, buffer_.get(), got, &done);
    if (done > 0) touched = true;  // a failed write that wrote nothing leaves it whole
    if (error != 0) fail(error);
    offset += got;
  }
  touched = true;
  if (const SystemError error = out.Truncate(offset)) fail(error);
  if (const SystemError error = out.Sync()) fail(error);
  if ((target_.existing.mode & ~table_mode_ & 0777) != 0) out.TakeEarlierMode(NarrowedEarlier());
  // Closing the export file also ends its lock.
  if (const SystemError error = out.Close()) ThrowSystemError(error, incomplete);
  platform::RemoveFile(kept);
  temp_.Remove();
  RemoveOutdatedCopies(temp_folder);
}

void ExportFile::RemoveOutdatedCopies(const std::string& temp_folder) const {
  // The export file is complete and on the disk: the copies that earlier runs over the file it
  // replaced kept when they were ended half way are outdated now.
  const std::string prefix = KeptCopyPrefix();
  for (const std::string& name : platform::FolderEntries(temp_folder)) {
    if (name.rfind(prefix, 0) == 0) platform::RemoveIfUnheld(temp_folder + name);
  }
}

std::string ExportFile::KeptCopyPrefix() const {
  // The export file's identity tells its copies from those of other files of the same name.
  char identity[24];
  std::snprintf(identity, sizeof(identity), "%llx-",
                static_cast<unsigned long long>(target_.existing.inode));
  return std::string(FileNamePart(target_.path).substr(0, kMaxTempStem)) + ".complete-" +
         identity;
}

}  // namespace corvell
