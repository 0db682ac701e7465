#include "tableaccess/cursor_open.h"

#include <gtest/gtest.h>

#include <deque>

namespace corvell {
namespace {

using engine::OpenMode;

constexpr uint16_t kOk = 0;

[[noreturn]] void Fail(uint16_t code) {
  throw EDBEngineError("engine failure", {TDBError{code, 0, "engine failure"}});
}

class CursorOpenTest : public ::testing::Test {
 protected:
  void TearDown() override { TSession::Default().SetPasswordPrompt(nullptr); }
};

TEST_F(CursorOpenTest, RetriesReadOnlyAndAfterAConfirmedPrompt) {
  struct Case {
    const char* label;
    OpenMode wanted;
    std::vector<uint16_t> engine_results;  // per attempt
    std::vector<bool> prompt_answers;      // empty with no_prompt: no prompt set
    bool no_prompt;
    uint16_t failure;  // 0: opens
    std::vector<OpenMode> modes_tried;
  };
  const OpenMode rw = OpenMode::kReadWrite;
  const OpenMode ro = OpenMode::kReadOnly;
  const Case cases[] = {
      {"opens at once", rw, {kOk}, {}, false, 0, {rw}},
      {"read-only table opens read-only", rw, {0x2A0B, kOk}, {}, false, 0, {rw, ro}},
      {"read-only refused twice fails", rw, {0x2A0B, 0x2A0B}, {}, false, 0x2A0B, {rw, ro}},
      {"asked read-only, no second try", ro, {0x2A0B}, {}, false, 0x2A0B, {ro}},
      {"password confirmed", rw, {0x2902, kOk}, {true}, false, 0, {rw, rw}},
      {"password cancelled", rw, {0x2902}, {false}, false, 0x2902, {rw}},
      {"wrong password brings the prompt back",
       rw,
       {0x2902, 0x2902, kOk},
       {true, true},
       false,
       0,
       {rw, rw, rw}},
      {"wrong password, then cancel", rw, {0x2902, 0x2902}, {true, false}, false, 0x2902, {rw, rw}},
      {"no prompt set acts as cancel", rw, {0x2902}, {}, true, 0x2902, {rw}},
      {"read-only and protected", rw, {0x2A0B, 0x2902, kOk}, {true}, false, 0, {rw, ro, ro}},
      {"other code fails at once", rw, {0x2703}, {}, false, 0x2703, {rw}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::deque<uint16_t> results(c.engine_results.begin(), c.engine_results.end());
    std::deque<bool> answers(c.prompt_answers.begin(), c.prompt_answers.end());
    size_t prompts = 0;
    TSession& session = TSession::Default();
    if (c.no_prompt) {
      session.SetPasswordPrompt(nullptr);
    } else {
      session.SetPasswordPrompt([&](TSession&) {
        ++prompts;
        if (answers.empty()) {
          ADD_FAILURE() << "prompt shown too often";
          return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
      });
    }
    std::vector<OpenMode> modes;
    OpenMode mode = c.wanted;
    auto open = [&](OpenMode m) -> std::string {
      modes.push_back(m);
      if (results.empty()) {
        ADD_FAILURE() << "tried too often";
        Fail(0x2501);
      }
      const uint16_t result = results.front();
      results.pop_front();
      if (result != kOk) Fail(result);
      return "cursor";
    };
    try {
      EXPECT_EQ(OpenWithRetries(session, &mode, open), "cursor");
      EXPECT_EQ(c.failure, 0) << "opened";
      EXPECT_EQ(mode, modes.back());
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.failure);
    }
    EXPECT_EQ(modes, c.modes_tried);
    EXPECT_EQ(prompts, c.prompt_answers.size());
    EXPECT_TRUE(results.empty());
  }
}

TEST_F(CursorOpenTest, FieldListReadPromptsButDoesNotRetryReadOnly) {
  size_t prompts = 0;
  TSession::Default().SetPasswordPrompt([&](TSession&) { return ++prompts == 1; });
  int attempts = 0;
  EXPECT_EQ(WithPasswordPrompt(TSession::Default(),
                               [&] {
                                 if (++attempts == 1) Fail(0x2902);
                                 return 7;
                               }),
            7);
  EXPECT_EQ(prompts, 1u);
  try {
    WithPasswordPrompt(TSession::Default(), [&]() -> int { Fail(0x2A0B); });
    ADD_FAILURE() << "no failure";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2A0B);
  }
  EXPECT_EQ(prompts, 1u);
}

}  // namespace
}  // namespace corvell
