/*
 * Runs the modal password dialog over a PasswordEntry, which comes in through DialogBoxParamW's
 * lparam and is kept in the dialog's DWLP_USER slot. Each button's enabled state comes from the
 * entry, given only whether the edit holds text. Add and Remove pass the typed text to the entry,
 * then clear the edit and refresh the buttons. OK passes it to Confirm and closes the dialog only
 * when Confirm returns without throwing. Each UTF-8 copy of the typed text is zeroed once it has
 * been used.
 */
#include "ui/win32/password_dialog.h"

#include <exception>
#include <string>

#include "ui/win32/controls.h"
#include "ui/win32/resource.h"
#include "ui/win32/text.h"
#include "ui/logic/password_entry.h"

namespace corvell::win32 {

namespace {

// The edit's text in UTF-8. The wide copy is wiped before its memory goes back.
std::string TypedText(HWND dialog) {
  HWND edit = ::GetDlgItem(dialog, IDC_PASSWORD_EDIT);
  const int length = ::GetWindowTextLengthW(edit);
  // One extra character because GetWindowTextW counts the terminating null in its maximum; a
  // result of zero or less (empty edit or failure) yields an empty string.
  std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(edit, wide.data(), length + 1);
  std::string typed = Utf8(std::wstring_view(wide.data(), static_cast<size_t>(got > 0 ? got : 0)));
  ::SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
  return typed;
}

// clear() only sets the size to zero and keeps the buffer, so the bytes are overwritten first or
// the password would stay in memory.
void Wipe(std::string& text) {
  ::SecureZeroMemory(text.data(), text.size());
  text.clear();
}

// Called after every edit change and every Add or Remove, so the buttons follow both the typed
// text and the entry's current state.
void UpdateButtons(HWND dialog, const PasswordEntry& entry) {
  const bool has_text = ::GetWindowTextLengthW(::GetDlgItem(dialog, IDC_PASSWORD_EDIT)) > 0;
  const PasswordEntry::Buttons enabled = entry.Enabled(has_text);
  ::EnableWindow(::GetDlgItem(dialog, IDC_PASSWORD_ADD), enabled.add);
  ::EnableWindow(::GetDlgItem(dialog, IDC_PASSWORD_REMOVE), enabled.remove);
  ::EnableWindow(::GetDlgItem(dialog, IDOK), enabled.ok);
}

void ClearEdit(HWND dialog) { ::SetDlgItemTextW(dialog, IDC_PASSWORD_EDIT, L""); }

void FocusEdit(HWND dialog) {
  ::SendMessageW(dialog, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(::GetDlgItem(dialog, IDC_PASSWORD_EDIT)), TRUE);
}

// One button's action; an error (a password the code page cannot take) is shown in a box over
// the dialog, which stays open.
template <typename Action>
void Act(HWND dialog, Action&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    const std::wstring text = WideFromMessage(error.what());
    CentredMessageBox(dialog, text, nullptr, MB_OK | MB_ICONSTOP);
  }
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages that arrive before WM_INITDIALOG find the slot still zero, so entry is null there;
  // the WM_COMMAND case checks for that.
  auto* entry = reinterpret_cast<PasswordEntry*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      entry = reinterpret_cast<PasswordEntry*>(lparam);
      ::SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(entry));
      ::SendDlgItemMessageW(dialog, IDC_PASSWORD_EDIT, EM_SETPASSWORDCHAR, L'*', 0);
      UpdateButtons(dialog, *entry);
      // The owner is the main window passed to RunPasswordDialog, so the dialog opens centred over
      // it.
      CentreOn(dialog, ::GetWindow(dialog, GW_OWNER));
      FocusEdit(dialog);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      if (entry == nullptr) return FALSE;
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      if (id == IDC_PASSWORD_EDIT && code == EN_CHANGE) {
        UpdateButtons(dialog, *entry);
        return TRUE;
      }
      if (code != BN_CLICKED) return FALSE;
      switch (id) {
        case IDC_PASSWORD_ADD:
        case IDC_PASSWORD_REMOVE:
          // The enabled state is checked again so that a command for a disabled button does
          // nothing.
          if (!::IsWindowEnabled(::GetDlgItem(dialog, id))) return TRUE;
          Act(dialog, [&] {
            std::string typed = TypedText(dialog);
            if (id == IDC_PASSWORD_ADD) {
              entry->Add(typed);
            } else {
              entry->Remove(typed);
            }
            Wipe(typed);
          });
          // The edit is cleared and the buttons refreshed even when the action threw, so a
          // rejected password does not stay in the edit.
          ClearEdit(dialog);
          UpdateButtons(dialog, *entry);
          FocusEdit(dialog);
          return TRUE;
        case IDC_PASSWORD_REMOVE_ALL:
          // Unlike Add and Remove, this neither clears the edit nor re-evaluates the buttons.
          entry->RemoveAll();
          FocusEdit(dialog);
          return TRUE;
        case IDOK: {
          // Return reaches here through the default button even while it is disabled.
          if (!::IsWindowEnabled(::GetDlgItem(dialog, IDOK))) return TRUE;
          // Stays false when Confirm throws; the dialog then stays open with the typed text still
          // in the edit.
          bool confirmed = false;
          Act(dialog, [&] {
            std::string typed = TypedText(dialog);
            entry->Confirm(typed);
            Wipe(typed);
            confirmed = true;
          });
          if (!confirmed) return TRUE;
          ClearEdit(dialog);
          ::EndDialog(dialog, IDOK);
          return TRUE;
        }
        // Escape and the close box also arrive as IDCANCEL, so every way of dismissing the dialog
        // clears the edit.
        case IDCANCEL:
          ClearEdit(dialog);
          ::EndDialog(dialog, IDCANCEL);
          return TRUE;
        default:
          return FALSE;
      }
    }
    default:
      return FALSE;
  }
}

}  // namespace

// The entry lives on this stack frame for the whole modal loop. Only IDOK counts as confirmed; a
// dialog that fails to open (result -1) does not.
bool RunPasswordDialog(HINSTANCE instance, HWND owner, TSession& session) {
  PasswordEntry entry(session);
  const INT_PTR result = ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_PASSWORD), owner,
                                           &DialogProc, reinterpret_cast<LPARAM>(&entry));
  return result == IDOK;
}

}  // namespace corvell::win32
