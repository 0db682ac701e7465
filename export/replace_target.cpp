#include "export/replace_target.h"

#include "export/temp_file_cleanup.h"

namespace corvell {
namespace {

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

void ThrowSystemError(SystemError error) { throw platform::InOutErrorFrom(error); }

void ThrowSystemError(SystemError error, const std::string& consequence) {
  const EInOutError failure = platform::InOutErrorFrom(error);
  throw EInOutError(failure.ErrorCode(), failure.Message() + consequence);
}

SystemError LockedTempFile::Create(const std::string& folder, std::string_view export_name,
                                   bool readable, unsigned mode, bool reopened) {
  Remove();
  RemoveStaleTempFiles(folder, export_name);
  const std::string prefix = folder + TempFileNamePrefix(export_name);
  CleanupSignalBlock block;
  SystemError error = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = prefix + RandomSuffix();
    // The platform takes the lock and checks that the name still leads to the file made; a
    // file another run took for a leftover in between is left to it (a taken name).
    error = file_.CreateNew(path, readable, mode, reopened);
    if (error != 0) {
      if (platform::IsNameTaken(error)) continue;
      return error;
    }
    // Registered at once: an error below removes it, and so does a signal.
    path_ = std::move(path);
    RegisterTempFile(path_.c_str());
    if (const SystemError duplicate = file_.Duplicate(&lock_)) {
      Remove();
      return duplicate;
    }
    return 0;
  }
  return error;
}

SystemError LockedTempFile::CloseFile() { return file_.Close(); }

SystemError LockedTempFile::RenameOver(const std::string& target) {
  {
    CleanupSignalBlock block;
    if (const SystemError error = platform::PutInPlace(path_, target)) return error;
    ForgetTempFile();
    path_.clear();
  }
  lock_.Close();
  return 0;
}

void LockedTempFile::Release() {
  ForgetTempFile();
  path_.clear();
}

void LockedTempFile::Remove() noexcept {
  file_.Close();
  if (!path_.empty()) {
    CleanupSignalBlock block;
    platform::RemoveFile(path_);
    ForgetTempFile();
    path_.clear();
  }
  lock_.Close();
}

}  // namespace corvell
