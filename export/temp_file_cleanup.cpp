#include "export/temp_file_cleanup.h"

#include <vector>

#include "platform/file_access.h"
#include "platform/written_file.h"

namespace corvell {
namespace {

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

void InstallTempFileCleanupHandlers() { platform::InstallEndHandlers(); }

bool RegisterTempFile(const char* path) { return platform::RegisterEndFile(path); }

void ForgetTempFile() { platform::ForgetEndFile(); }

const char* RegisteredTempFile() { return platform::RegisteredEndFile(); }

void RemoveRegisteredTempFile() { platform::RemoveRegisteredEndFile(); }

void SetSignalCleanupHook(void (*hook)()) { platform::SetEndHook(hook); }

std::string TempFileNamePrefix(std::string_view export_name) {
  std::string prefix = ".";
  prefix += export_name.substr(0, kMaxTempStem);
  prefix += ".tmp";
  return prefix;
}

bool IsTempFileName(std::string_view file_name, std::string_view export_name) {
  const std::string prefix = TempFileNamePrefix(export_name);
  if (file_name.size() != prefix.size() + kTempSuffixLength) return false;
  if (file_name.substr(0, prefix.size()) != prefix) return false;
  for (char c : file_name.substr(prefix.size())) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

void RemoveStaleTempFiles(const std::string& directory, std::string_view export_name) {
  std::vector<std::string> stale;
  for (const std::string& name : platform::FolderEntries(directory.empty() ? "." : directory)) {
    if (IsTempFileName(name, export_name)) stale.push_back(directory + name);
  }
  for (const std::string& path : stale) platform::RemoveIfUnheld(path);
}

}  // namespace corvell
