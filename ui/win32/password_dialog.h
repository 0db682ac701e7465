// The password dialog of the Windows program (resource IDD_PASSWORD): a group "Password" with a
// masked edit and Add, Remove, Remove all; OK and Cancel below. Its decisions are PasswordEntry's.
#pragma once

#include "platform/windows/window_api.h"

namespace corvell {
class TSession;
}

namespace corvell::win32 {

// Shows the dialog modally, owned by `owner`; true when the user confirmed with OK.
bool RunPasswordDialog(HINSTANCE instance, HWND owner, TSession& session);

}  // namespace corvell::win32
