#include "ui/logic/password_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tableaccess/ttable.h"

namespace corvell {
namespace {

// Each step: an action with the edit's text, then the buttons for an empty edit and the session's
// passwords.
TEST(PasswordEntryTest, EnabledRulesAndTheSessionsPasswords) {
  TSession& session = TSession::Default();
  session.RemoveAllPasswords();
  PasswordEntry entry(session);
  EXPECT_FALSE(entry.Enabled(false).ok);
  EXPECT_TRUE(entry.Enabled(true).add && entry.Enabled(true).remove && entry.Enabled(true).ok);
  EXPECT_FALSE(entry.Enabled(false).add || entry.Enabled(false).remove);

  entry.Add("alpha");
  entry.Add("beta");
  EXPECT_EQ(session.Passwords(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_TRUE(entry.Enabled(false).ok);  // after Add, OK needs no text
  entry.Remove("alpha");
  EXPECT_EQ(session.Passwords(), std::vector<std::string>{"beta"});
  entry.Confirm("");
  EXPECT_EQ(session.Passwords(), std::vector<std::string>{"beta"});
  entry.Confirm("gamma");
  EXPECT_EQ(session.Passwords(), (std::vector<std::string>{"beta", "gamma"}));
  entry.RemoveAll();
  EXPECT_TRUE(session.Passwords().empty());
  EXPECT_FALSE(PasswordEntry(session).Enabled(false).ok);  // a fresh dialog starts over
}

}  // namespace
}  // namespace corvell
