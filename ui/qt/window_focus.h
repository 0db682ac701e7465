// Giving the keyboard back to a window after a modal dialog or box of the program has closed.
#pragma once

class QWidget;

namespace corvell {

// Activates `window` when it is shown. With a window manager that is a request to it. Without
// one (a bare X server) Qt's own request carries the time of the last input event, which the X
// server ignores when the closing modal window's focus went back to the root later than that
// (a box closed by Return closes after its button's short animation): so the focus is set
// directly, at the server's current time.
void GiveKeyboardTo(QWidget* window);

}  // namespace corvell
