#include "window_manager_hints.h"

#include <QGuiApplication>
#include <QWidget>

#if VELUMAR_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>
#endif

namespace velumar::ui {

#if VELUMAR_HAVE_XCB
namespace {

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// The Motif window manager hints, as window managers still read them.
namespace motif {
constexpr uint32_t kFunctionsGiven = 1, kDecorationsGiven = 2;
constexpr uint32_t kMove = 4, kClose = 32;                  // functions
constexpr uint32_t kBorder = 2, kTitle = 8, kMenu = 16;     // decorations
}  // namespace motif

// Writes a property of 32-bit values on the window's X window, of `type`,
// or of the type named as the property itself for XCB_ATOM_NONE.
void writeProperty(QWidget* window, const char* name, xcb_atom_t type, uint8_t mode,
                   std::initializer_list<uint32_t> values) {
  xcb_connection_t* connection = x11Connection();
  if (!connection) return;
  const xcb_atom_t property = internAtom(connection, name);
  if (property == XCB_ATOM_NONE) return;
  const std::vector<uint32_t> data(values);
  const auto id = static_cast<xcb_window_t>(window->winId());
  xcb_change_property(connection, mode, id, property, type == XCB_ATOM_NONE ? property : type, 32,
                      static_cast<uint32_t>(data.size()), data.data());
  xcb_flush(connection);
}

}  // namespace
#endif

void keepOffTaskBar(QWidget* window) {
#if VELUMAR_HAVE_XCB
  xcb_connection_t* connection = x11Connection();
  if (!connection) return;
  const xcb_atom_t skipTaskBar = internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  if (skipTaskBar == XCB_ATOM_NONE) return;
  // The window manager reads the state when the window maps; Qt adds its
  // own states to what it finds there.
  writeProperty(window, "_NET_WM_STATE", XCB_ATOM_ATOM, XCB_PROP_MODE_APPEND, {skipTaskBar});
#else
  (void)window;
#endif
}

void askForFixedFrame(QWidget* window) {
#if VELUMAR_HAVE_XCB
  // Flags, functions, decorations, input mode, status. Qt writes them when
  // it makes the window, so these replace its own.
  writeProperty(window, "_MOTIF_WM_HINTS", XCB_ATOM_NONE, XCB_PROP_MODE_REPLACE,
                {motif::kFunctionsGiven | motif::kDecorationsGiven, motif::kMove | motif::kClose,
                 motif::kBorder | motif::kTitle | motif::kMenu, 0, 0});
#else
  (void)window;
#endif
}

}  // namespace velumar::ui
