/*
 * Drives and observes the program from outside Qt, over a second X connection that stays open for
 * the whole run. Key presses and clicks are injected through XTest, while window-manager requests
 * travel as client messages to the root window. These senders flush and return without waiting for
 * an effect, so a caller follows them with wait_until, which also lets Qt handle the events they
 * cause. The readers ask the server for properties, geometry or pixels as they stand at the moment
 * of the call.
 */
#include "x_desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdlib>

// Xlib's macros (Bool, Status, ...) clash with Qt's names: after Qt.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace xdesk {
namespace {

// Opened at the first call and then kept, so that all requests go down one connection and the
// server takes them in the order they were made.
Display* dpy() {
    static Display* d = XOpenDisplay(nullptr);
    return d;
}

Atom atom(const char* name) { return XInternAtom(dpy(), name, False); }

// The event names w as its subject but is sent to the root, where the window manager's
// substructure selection picks it up. At most five values are copied; the zeroed event leaves the
// rest 0.
void send_to_root(Window w, const char* type, std::vector<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    for (size_t i = 0; i < data.size() && i < 5; ++i) e.xclient.data.l[i] = data[i];
    XSendEvent(dpy(), root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy());
}

}  // namespace

Window root() { return DefaultRootWindow(dpy()); }

Window client(const QWidget* w) { return static_cast<Window>(w->window()->winId()); }

// Climbs parent by parent until the next step would be the root: for a client inside a decoration
// window it returns the decoration. A failed query gives back c itself, not the ancestor reached
// so far.
Window frame(Window c) {
    Window w = c;
    for (;;) {
        Window r = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy(), w, &r, &parent, &children, &n)) return c;
        // Xlib allocates the list of children although only the parent is wanted here.
        if (children) XFree(children);
        if (parent == r || parent == 0) return w;
        w = parent;
    }
}

QRect geometry(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy(), w, &a)) return {};
    // The x and y among the attributes are relative to the parent, which is the frame once the
    // window is reparented, so the window's origin is translated to the root instead.
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy(), w, root(), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

std::vector<long> cardinals(Window w, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy(), w, atom(property), 0, 1024, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 32) {
        // Xlib delivers items of format 32 as longs, even where a long has 64 bits; a cast to a
        // 32-bit type would misread them.
        const long* v = reinterpret_cast<const long*>(data);
        out.assign(v, v + n);
    }
    // Stands outside the condition because a property of another format leaves a buffer to free as
    // well.
    if (data) XFree(data);
    return out;
}

std::vector<std::string> atoms(Window w, const char* property) {
    std::vector<std::string> out;
    for (long a : cardinals(w, property)) {
        char* name = XGetAtomName(dpy(), static_cast<Atom>(a));
        if (name) {
            out.emplace_back(name);
            XFree(name);
        }
    }
    return out;
}

std::string text(Window w, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length is counted in units of 32 bits, so 4096 reads up to 16384 bytes and a longer text
    // is cut there.
    if (XGetWindowProperty(dpy(), w, atom(property), 0, 4096, False, AnyPropertyType, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 8)
        out.assign(reinterpret_cast<const char*>(data), n);
    if (data) XFree(data);
    return out;
}

void set_cardinals(Window w, const char* property, const std::vector<long>& values) {
    if (values.empty())
        XDeleteProperty(dpy(), w, atom(property));
    else
        XChangeProperty(dpy(), w, atom(property), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
    // A flush would only send the change; the round trip makes sure the server has it before
    // another client is expected to see it.
    XSync(dpy(), False);
}

Window transient_for(Window w) {
    Window t = 0;
    return XGetTransientForHint(dpy(), w, &t) ? t : 0;
}

std::pair<QSize, QSize> size_limits(Window w) {
    XSizeHints h{};
    long supplied = 0;
    std::pair<QSize, QSize> out;
    if (!XGetWMNormalHints(dpy(), w, &h, &supplied)) return out;
    // The fields mean something only when their flag is set.
    if (h.flags & PMinSize) out.first = QSize(h.min_width, h.min_height);
    if (h.flags & PMaxSize) out.second = QSize(h.max_width, h.max_height);
    return out;
}

long wm_state(Window w) {
    const auto v = cardinals(w, "WM_STATE");
    return v.empty() ? 0 : v[0];
}

Window active_window() {
    const auto v = cardinals(root(), "_NET_ACTIVE_WINDOW");
    return v.empty() ? 0 : static_cast<Window>(v[0]);
}

// The hold is a delay carried by the release, so the server waits and this call does not. With
// "F4", {"Alt_L"} and 60, Alt goes down, F4 goes down, F4 comes up 60 ms later and Alt after it.
// Modifiers are released in reverse order.
void key(const char* keysym, std::vector<const char*> modifiers, unsigned long hold_ms) {
    std::vector<KeyCode> mods;
    for (const char* m : modifiers) mods.push_back(XKeysymToKeycode(dpy(), XStringToKeysym(m)));
    const KeyCode k = XKeysymToKeycode(dpy(), XStringToKeysym(keysym));
    for (KeyCode m : mods) XTestFakeKeyEvent(dpy(), m, True, CurrentTime);
    XTestFakeKeyEvent(dpy(), k, True, CurrentTime);
    XTestFakeKeyEvent(dpy(), k, False, hold_ms);
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) XTestFakeKeyEvent(dpy(), *it, False, CurrentTime);
    XFlush(dpy());
}

void click(QPoint p) {
    XTestFakeMotionEvent(dpy(), -1, p.x(), p.y(), CurrentTime);
    XTestFakeButtonEvent(dpy(), 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy(), 1, False, CurrentTime);
    XFlush(dpy());
}

void request_close(Window w) { send_to_root(w, "_NET_CLOSE_WINDOW", {CurrentTime, 2}); }
// The source value 2 (a pager) comes first here but second in the close request; each message has
// its own layout.
void request_activate(Window w) { send_to_root(w, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0}); }
void request_iconify(Window w) { send_to_root(w, "WM_CHANGE_STATE", {IconicState}); }
// Both directions go in one message, 1 adding and 0 removing them, so the window is not left half
// maximized between two requests.
void request_maximized(Window w, bool on) {
    send_to_root(w, "_NET_WM_STATE",
                 {on ? 1 : 0, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                  static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
}

// The condition is tested before the first wait and again after each one, so one that already
// holds returns at once without processing events.
bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(5);
    }
    return true;
}

QImage grab(const QRect& wanted) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy(), root(), &a);
    // The server refuses an area that reaches outside the root. After clipping, pixel (0, 0) of
    // the result is the corner of the clipped area, not of the wanted one.
    const QRect area = wanted.intersected(QRect(0, 0, a.width, a.height));
    if (area.isEmpty()) return {};
    XImage* x = XGetImage(dpy(), root(), area.x(), area.y(), static_cast<unsigned>(area.width()),
                          static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
    if (!x) return {};
    QImage out(area.size(), QImage::Format_RGB32);
    // Takes the low 24 bits of a pixel as red, green and blue and sets the top byte to opaque.
    for (int y = 0; y < area.height(); ++y)
        for (int i = 0; i < area.width(); ++i) out.setPixel(i, y, 0xFF000000u | (XGetPixel(x, i, y) & 0xFFFFFFu));
    XDestroyImage(x);
    return out;
}

void shot(const QRect& area, const std::string& name) {
    const char* dir = std::getenv("PDXSCRIBE_SHOTS");
    if (!dir || !*dir) return;
    const char* wm = std::getenv("PDXSCRIBE_WINDOW_MANAGER");
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    // A compositor draws its output a frame or more after the windows drew.
    if (wm && std::string(wm) == "weston") QTest::qWait(200);
    XSync(dpy(), False);
    // With the window manager "weston" and the name "main-window" the file is
    // weston-main-window.png; without one the prefix is "x".
    grab(area).save(QString::fromStdString(std::string(dir) + "/" + (wm ? wm : "x") + "-" + name + ".png"));
}

}  // namespace xdesk
