// The numtext developer tool, run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ToolRun RunTool(const std::string& args, const std::string& input) {
  const std::string dir = ::testing::TempDir() + "numtext_tool_" + std::to_string(getpid());
  const std::string in = dir + ".in", out = dir + ".out", err = dir + ".err";
  std::ofstream(in, std::ios::binary) << input;
  const std::string command =
      std::string(CORVELL_BIN_DIR) + "/numtext " + args + " < " + in + " > " + out + " 2> " + err;
  const int raw = std::system(command.c_str());
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

TEST(NumtextToolTest, GeneralTexts) {
  const ToolRun run = RunTool("",
                              "0x3FF8000000000000\n-1.5\n0x0000000000000001\n1e15\r\n"
                              "0x7FF0000000000000\n0xFFF8000000000000\n\n3.364745344507725E-6\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1.5\n-1.5\n4.94065645841247E-324\n1E15\nINF\nNAN\n\n3.36474534450773E-6\n");
  EXPECT_EQ(run.err, "");
}

TEST(NumtextToolTest, SeparatorAndCurrency) {
  EXPECT_EQ(RunTool("--sep ,", "-1.5\n0.0001\n").out, "-1,5\n0,0001\n");
  const ToolRun run = RunTool("--currency --sep ,", "125000\n-9223372036854775808\n0\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "12,5\n-922337203685477,5808\n0\n");
}

TEST(NumtextToolTest, ErrorsKeepTheLinesInStep) {
  const ToolRun run = RunTool("", "1\n0x7FF0000000000001\nabc\n0x12\n2\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "1\nInvalid floating point operation\n\n\n2\n");
  EXPECT_NE(run.err.find("line 2: EInvalidOp: Invalid floating point operation"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("line 3: cannot read 'abc'"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("line 4: cannot read '0x12'"), std::string::npos) << run.err;

  const ToolRun currency = RunTool("--currency", "9223372036854775808\n");
  EXPECT_EQ(currency.status, 1);
  EXPECT_NE(currency.err.find("line 1: cannot read"), std::string::npos) << currency.err;
}

TEST(NumtextToolTest, BadArguments) {
  EXPECT_EQ(RunTool("--sep", "").status, 2);
  EXPECT_EQ(RunTool("--sep ab", "").status, 2);
  EXPECT_EQ(RunTool("--frobnicate", "").status, 2);
  const ToolRun help = RunTool("--help", "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("signalling NaN"), std::string::npos);
}

}  // namespace
