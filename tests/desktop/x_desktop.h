#pragma once
// The X server as the desktop tests see it: a connection of their own to send
// real input (XTest) and window-manager requests, and to read back what the
// window manager did with the program's windows.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace xdesk {

using Window = unsigned long;

// The client window of a top-level widget, and the window manager's frame
// around it (the client itself when it has none).
Window client(const QWidget* w);
Window frame(Window client);
Window root();

QRect geometry(Window w);  // in root coordinates
std::vector<long> cardinals(Window w, const char* property);
std::vector<std::string> atoms(Window w, const char* property);  // atom names
std::string text(Window w, const char* property);                  // UTF-8 or Latin-1
Window transient_for(Window w);
// Sets (or, with no values, deletes) a CARDINAL property, as a window manager
// sets one on its frame.
void set_cardinals(Window w, const char* property, const std::vector<long>& values);
// WM_NORMAL_HINTS: minimum and maximum size (empty sizes when not given).
std::pair<QSize, QSize> size_limits(Window w);
// WM_STATE: 1 normal, 3 iconic, 0 withdrawn or unset.
long wm_state(Window w);
Window active_window();

// Real input: a key with modifiers ("Alt_L", "F4"), released after hold_ms
// milliseconds (at once by default), a click at a point of the screen.
void key(const char* keysym, std::vector<const char*> modifiers = {}, unsigned long hold_ms = 0);
void click(QPoint global);
// Window-manager requests as a pager or task bar sends them.
void request_close(Window w);
void request_activate(Window w);
void request_iconify(Window w);
void request_maximized(Window w, bool on);

// Processes the program's events until done() holds, for up to ms
// milliseconds; returns done().
bool wait_until(const std::function<bool()>& done, int ms = 10000);

// The screen's pixels in the rectangle (root coordinates), as the X server
// holds them, whatever draws them (a window manager, a compositor's output).
QImage grab(const QRect& area);

// Saves a picture of the screen around the rectangle as NAME.png into the
// folder named by PDXSCRIBE_SHOTS, with the window manager's name before it;
// nothing when it is unset.
void shot(const QRect& area, const std::string& name);

}  // namespace xdesk
