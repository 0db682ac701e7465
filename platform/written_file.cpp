#include "platform/written_file.h"

#include <utility>

namespace corvell::platform {

std::string InOutErrorText(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Invalid filename";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 100:
      return "Read beyond end of file";
    case 101:
      return "Disk full";
    case 106:
      return "Invalid numeric input";
    default:
      return "I/O error " + std::to_string(code);
  }
}

EInOutError InOutErrorFrom(SystemError error) {
  const int code = InOutCodeFor(error);
  if (IsFileSizeLimit(error)) return EInOutError(code, "Disk full (the file size limit is reached)");
  return EInOutError(code, InOutErrorText(code));
}

// What both systems' written files share: a handle that moves and closes with its object.
WrittenFile::~WrittenFile() { Close(); }

WrittenFile::WrittenFile(WrittenFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

WrittenFile& WrittenFile::operator=(WrittenFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace corvell::platform
