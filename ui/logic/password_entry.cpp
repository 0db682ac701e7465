#include "ui/logic/password_entry.h"

#include "engine/code_page.h"
#include "engine/engine.h"
#include "tableaccess/ttable.h"

namespace corvell {

std::string PasswordBytes(std::string_view typed_text) {
  const std::string typed(typed_text);
  const std::string& ansi_name = engine::AnsiCodePage();
  std::string ansi = engine::ConvertText(typed, "UTF-8", ansi_name);
  if (engine::ConvertText(ansi, ansi_name, "UTF-8") == typed) return ansi;
  return typed;
}

PasswordEntry::Buttons PasswordEntry::Enabled(bool edit_has_text) const {
  return {edit_has_text, edit_has_text, edit_has_text || added_};
}

void PasswordEntry::Add(std::string_view typed) {
  session_.AddPassword(PasswordBytes(typed));
  added_ = true;
}

void PasswordEntry::Remove(std::string_view typed) { session_.RemovePassword(PasswordBytes(typed)); }

void PasswordEntry::RemoveAll() { session_.RemoveAllPasswords(); }

void PasswordEntry::Confirm(std::string_view typed) {
  if (!typed.empty()) session_.AddPassword(PasswordBytes(typed));
}

}  // namespace corvell
