#pragma once
// What a top-level window tells the window manager, beyond what Qt says.
//
// Qt asks for every window-manager function (close, move, resize, minimise,
// maximise) of a window whose title bar has no buttons, and it can tell only
// after a window is shown how wide the frame around it is. These functions
// say it plainly on X11 and do nothing on other platforms (the off-screen one
// included).
#include <QMargins>
#include <QWidget>
#include <optional>

namespace qtbridge {

// The title-bar buttons and window-manager functions a window allows.
struct WindowAllows {
    bool decorated = true;  // a frame and a title bar at all
    bool resize = true;
    bool system_menu = true;  // also the close button and close requests
    bool minimize = true;
    bool maximize = true;
};

// Whether the program runs on X11 with a connection to the server.
bool OnX11();

// Sets the Motif window-manager hints of the window (its native window is
// created when needed): the decorations and, always listed one by one, the
// functions that `allows` gives. Call it again after Qt changed the window's
// flags, which makes Qt write hints of its own.
void SetWindowAllows(QWidget* window, const WindowAllows& allows);

// Sets the native window's title properties (WM_NAME and _NET_WM_NAME) to
// empty ones, so that window managers show an empty title and no placeholder.
void ClearNativeTitle(QWidget* window);

// Makes window transient for opener (a dialog or box for the window that
// opened it), or for nothing when opener is null.
void SetTransientFor(QWidget* window, QWidget* opener);

// Asks the window manager for the frame it will put around the window, which
// must not be mapped yet, and waits up to timeout_ms for the answer. Nothing
// when there is no window manager, when it does not answer such requests, or
// off X11.
std::optional<QMargins> RequestFrameExtents(QWidget* window, int timeout_ms);

// The invisible part of the frame the window manager put around a shown
// window (a shadow, resize borders drawn outside the visible border), as the
// manager names it on its frame window (_GTK_FRAME_EXTENTS); empty when it
// names none, before the window has a frame, or off X11.
QMargins FrameShadow(QWidget* window);

}  // namespace qtbridge
