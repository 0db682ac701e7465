// The desktop program as a process: a normal automatic run ends with exit code 0 and a complete
// export file; SIGTERM in the middle of a run ends it at once, with no temporary file left and an
// earlier export file untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/px_fixture.h"

namespace corvell {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool HasTempFile(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".INVENT.TXT.tmp", 0) == 0) return true;
  }
  return false;
}

pid_t StartProgram(const fs::path& table) {
  const pid_t child = fork();
  if (child == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("CORVELL_UI_AUTOEXPORT", table.c_str(), 1);
    const std::string program = std::string(CORVELL_BIN_DIR) + "/corvell";
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "corvell-ui-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ProgramTest, AutomaticRunExportsAndEndsWithCodeZero) {
  const fs::path table = dir_ / "INVENT.DB";
  pxfixture::WriteBigExportLayoutTable(
      table.string(), 500, [](size_t i) { return pxfixture::MakeSampleRecord(i, 500, 3); });
  const pid_t child = StartProgram(table);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string written = ReadFile(dir_ / "INVENT.TXT");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 500);
  EXPECT_FALSE(HasTempFile(dir_));
}

TEST_F(ProgramTest, SigtermEndsARunAtOnceAndLeavesNoTemporaryFile) {
  constexpr size_t kRecords = 200'000;
  const fs::path table = dir_ / "INVENT.DB";
  pxfixture::WriteBigExportLayoutTable(table.string(), kRecords, [](size_t i) {
    return pxfixture::MakeSampleRecord(i, kRecords, 3);
  });
  { std::ofstream(dir_ / "INVENT.TXT", std::ios::binary) << "earlier export\r\n"; }

  const pid_t child = StartProgram(table);
  ASSERT_GT(child, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool running = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (HasTempFile(dir_)) {
      running = true;
      break;
    }
    if (waitpid(child, &status, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(running) << "the run was not seen under way";
  ASSERT_EQ(kill(child, SIGTERM), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(HasTempFile(dir_));
  EXPECT_EQ(ReadFile(dir_ / "INVENT.TXT"), "earlier export\r\n");
}

}  // namespace
}  // namespace corvell
