// The password dialog's decisions: which buttons are enabled and what each does to the session's
// passwords. A view shows the dialog (a group "Password" with a masked edit and Add, Remove,
// Remove all; OK and Cancel below) and hands every action here with the edit's text.
//
// Add adds the edit's text to the session's passwords (the view then clears the edit); Remove
// removes it (and the edit is cleared); Remove all empties the session's list; OK adds the text,
// if any, and confirms. Add and Remove are enabled only while the edit holds text; OK while it
// holds text or after Add was used. Passwords go to the session in the ANSI code page of table
// texts. Nothing here shows, logs or keeps a password beyond handing it to the session.
#pragma once

#include <string>
#include <string_view>

namespace corvell {

class TSession;

class PasswordEntry {
 public:
  explicit PasswordEntry(TSession& session) : session_(session) {}

  struct Buttons {
    bool add = false;
    bool remove = false;
    bool ok = false;
  };
  // The enabled buttons for an edit that holds text or not.
  Buttons Enabled(bool edit_has_text) const;

  // `typed` is the edit's text in UTF-8.
  void Add(std::string_view typed);
  void Remove(std::string_view typed);
  void RemoveAll();
  void Confirm(std::string_view typed);

 private:
  TSession& session_;
  bool added_ = false;
};

// A typed password as tables keep it: in the ANSI code page, like every text of a table. One with
// characters that the code page lacks goes to the session as typed (UTF-8).
std::string PasswordBytes(std::string_view typed);

}  // namespace corvell
