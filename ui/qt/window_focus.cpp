/*
 * Gives the keyboard to a shown, non-minimised window. Qt's activation request always goes first.
 * On X11 with no window manager running, the focus is also set directly through XCB at the
 * server's current time. HasWindowManager makes that decision by reading a property of the first
 * screen's root window, so the direct set happens only on a bare X server.
 */
#include "ui/qt/window_focus.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>

namespace corvell {

namespace {

// Whether a window manager runs on the first screen of `connection`: it announces itself by the
// root window's _NET_SUPPORTING_WM_CHECK property.
bool HasWindowManager(xcb_connection_t* connection) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (screen == nullptr) return false;
  static constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
  // only_if_exists is 1, so the atom comes back as XCB_ATOM_NONE when no client has ever interned
  // the name, which already means no window manager.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(kName)), kName),
      nullptr);
  if (atom == nullptr) return false;
  const xcb_atom_t check = atom->atom;
  std::free(atom);
  if (check == XCB_ATOM_NONE) return false;
  // Reads at most one WINDOW-typed word. Any value present counts as a running window manager; the
  // window it names is not checked.
  xcb_get_property_reply_t* property = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, screen->root, check, XCB_ATOM_WINDOW, 0, 1),
      nullptr);
  if (property == nullptr) return false;
  const bool present = xcb_get_property_value_length(property) > 0;
  std::free(property);
  return present;
}

}  // namespace

void GiveKeyboardTo(QWidget* window) {
  if (window == nullptr || !window->isVisible() || window->isMinimized()) return;
  window->activateWindow();
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  if (HasWindowManager(connection)) return;
  // XCB_INPUT_FOCUS_PARENT sends the focus to the parent when this window is later unmapped,
  // instead of leaving it nowhere.
  xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT,
                      static_cast<xcb_window_t>(window->winId()), XCB_CURRENT_TIME);
  xcb_flush(connection);
}

}  // namespace corvell
