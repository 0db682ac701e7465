// Helpers shared by the export tests: scratch directories, file contents, child processes that
// run without root's rights, and a recording progress view.
#pragma once

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "export/export_run.h"

namespace corvell::testing_util {

inline constexpr uid_t kNobody = 65534;

// A fresh directory under the system's temporary directory, removed with its content.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvell-export-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    chmod(path_.c_str(), 0777);  // reachable by the unprivileged children
  }
  ~ScratchDir() {
    std::error_code ignored;
    MakeWritable(path_);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  static void MakeWritable(const std::string& path) {
    chmod(path.c_str(), 0777);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path, ignored)) {
      if (!entry.is_symlink(ignored) && entry.is_directory(ignored)) MakeWritable(entry.path());
    }
  }
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names in a directory, sorted.
inline std::vector<std::string> DirNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child process and returns its exit status (body's result), or -1 when the
// child died otherwise. With `unprivileged`, the child first drops to user and group 65534 when
// it runs as root, so that file permissions apply to it.
inline int RunInChild(const std::function<int()>& body, bool unprivileged) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (unprivileged && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(99);
    }
    int result = 99;
    try {
      result = body();
    } catch (...) {
      result = 98;
    }
    _exit(result);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A progress view that records every call and keeps the gauge clamped to 0..100.
class RecordingView : public ProgressView {
 public:
  int Progress() const override { return progress_; }
  void SetProgress(int value) override {
    progress_ = std::clamp(value, 0, 100);
    events.push_back("progress " + std::to_string(value));
  }
  void SetGaugeVisible(bool visible) override {
    events.push_back(visible ? "gauge shown" : "gauge hidden");
  }
  void SetLabelVisible(bool visible) override {
    events.push_back(visible ? "label shown" : "label hidden");
  }
  void SetLabelCaption(const std::string& caption) override {
    captions.push_back(caption);
    events.push_back("caption " + caption);
  }
  void ProcessMessages() override {
    gauge_at_pass.push_back(progress_);
    events.push_back("pass");
    if (on_pass) on_pass();
  }

  std::vector<std::string> events;
  std::vector<std::string> captions;
  std::vector<int> gauge_at_pass;  // the gauge as each record's message pass finds it
  std::function<void()> on_pass;

 private:
  int progress_ = 0;
};

}  // namespace corvell::testing_util
