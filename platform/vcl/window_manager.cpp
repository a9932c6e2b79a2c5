/*
 * Speaks to the X server through xcb to set window hints, blank titles and measure frames. Most of
 * it borrows Qt's own connection, and gives up quietly when there is none; waiting for the frame
 * answer uses a second, private connection. SetTransientFor is the exception, as it works through
 * QWindow alone. Property reads go through Cardinals, which turns a failed or mistyped reply into
 * an empty list, so callers only test sizes.
 */
#include "platform/vcl/window_manager.h"

#include <QGuiApplication>
#include <QWindow>

#ifdef PDXSCRIBE_HAVE_XCB
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>
#endif

namespace qtbridge {

#ifdef PDXSCRIBE_HAVE_XCB
namespace {

// Null when there is no application object or Qt runs on another platform plugin. The connection
// belongs to Qt and must not be closed here.
xcb_connection_t* QtConnection() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Makes a round trip to the server. The 0 asks it to create the atom if it is new, so
// XCB_ATOM_NONE means the request itself failed.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Takes the first screen of the setup data, or gives 0 if there is none.
xcb_window_t Root(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : 0;
}

std::vector<uint32_t> Cardinals(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
    std::vector<uint32_t> out;
    // The length limit counts 32-bit units, so at most 1024 values are read.
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1024), nullptr);
    // A missing property comes back with format 0 and fails this test.
    if (reply && reply->format == 32 && reply->type == type) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        // The value length is in bytes, hence the division: 16 bytes give 4 values.
        out.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
}

// Whether a window manager runs and lists `name` among what it supports.
bool ManagerSupports(xcb_connection_t* c, const char* name) {
    const xcb_window_t root = Root(c);
    const auto check = Cardinals(c, root, Atom(c, "_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (check.empty()) return false;
    // The check window is gone when the manager that set it has ended.
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, check[0]), nullptr);
    if (!geometry) return false;
    std::free(geometry);
    const xcb_atom_t wanted = Atom(c, name);
    for (uint32_t a : Cardinals(c, root, Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM))
        if (a == wanted) return true;
    return false;
}

// Waits until the server has handled everything Qt sent so far.
void SyncQt(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// A connection of our own, for waiting on events that Qt's reader would take.
xcb_connection_t* OwnConnection() {
    // Opened on first use and kept for the rest of the process; a failed attempt is remembered as
    // null and not retried.
    static xcb_connection_t* own = [] {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        // xcb_connect returns an object even on failure, and it has to be released with
        // xcb_disconnect.
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return static_cast<xcb_connection_t*>(nullptr);
        }
        return c;
    }();
    return own;
}

}  // namespace
#endif

bool OnX11() {
#ifdef PDXSCRIBE_HAVE_XCB
    return QtConnection() != nullptr;
#else
    return false;
#endif
}

void SetWindowAllows([[maybe_unused]] QWidget* window, [[maybe_unused]] const WindowAllows& allows) {
#ifdef PDXSCRIBE_HAVE_XCB
    xcb_connection_t* c = QtConnection();
    if (!c) return;
    enum : uint32_t { kFunctions = 1, kDecorations = 2 };
    enum : uint32_t { kFuncResize = 2, kFuncMove = 4, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32 };
    enum : uint32_t {
        kDecorBorder = 2,
        kDecorResize = 4,
        kDecorTitle = 8,
        kDecorMenu = 16,
        kDecorMinimize = 32,
        kDecorMaximize = 64
    };
    // Moving is granted in every case. The Motif "all" bit (1) stays out of both masks, because it
    // would turn the listed bits into exclusions. A decorated window that allows only the system
    // menu gets functions 4 + 32 = 36 and decorations 2 + 8 + 16 = 26; without decoration the
    // functions stay 36 and the decorations become 0.
    uint32_t functions = kFuncMove, decorations = 0;
    if (allows.decorated) decorations = kDecorBorder | kDecorTitle;
    if (allows.resize) {
        functions |= kFuncResize;
        if (allows.decorated) decorations |= kDecorResize;
    }
    if (allows.system_menu) {
        functions |= kFuncClose;
        if (allows.decorated) decorations |= kDecorMenu;
    }
    if (allows.minimize) {
        functions |= kFuncMinimize;
        if (allows.decorated) decorations |= kDecorMinimize;
    }
    if (allows.maximize) {
        functions |= kFuncMaximize;
        if (allows.decorated) decorations |= kDecorMaximize;
    }
    // The first word says which of the following fields count; the last two, input mode and
    // status, are left unmarked and zero.
    const uint32_t hints[5] = {kFunctions | kDecorations, functions, decorations, 0, 0};
    const xcb_atom_t atom = Atom(c, "_MOTIF_WM_HINTS");
    if (atom == XCB_ATOM_NONE) return;
    // The property's type is the same atom as its name, and 32 is the bits per item.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), atom, atom, 32, 5,
                        hints);
    // xcb only queues requests, so without a flush the change could sit in the buffer.
    xcb_flush(c);
#endif
}

void ClearNativeTitle([[maybe_unused]] QWidget* window) {
#ifdef PDXSCRIBE_HAVE_XCB
    xcb_connection_t* c = QtConnection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t net_name = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    // Both properties are emptied, as a window manager may read either one; a length of 0 leaves
    // the property present but blank.
    if (net_name != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, net_name, utf8, 8, 0, "");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
#endif
}

void SetTransientFor(QWidget* window, QWidget* opener) {
    // Called for its side effect: it creates the native window, without which windowHandle() can
    // be null.
    window->winId();
    QWindow* handle = window->windowHandle();
    if (!handle) return;
    QWindow* parent = nullptr;
    // An opener inside the window itself would make the window its own parent, so that case ends
    // with no parent, like a null opener.
    if (opener && opener->window() != window) {
        opener->window()->winId();
        parent = opener->window()->windowHandle();
    }
    handle->setTransientParent(parent);
}

QMargins FrameShadow([[maybe_unused]] QWidget* window) {
#ifdef PDXSCRIBE_HAVE_XCB
    xcb_connection_t* c = QtConnection();
    // Tested before winId() is called, which would otherwise create the native window just to
    // measure it.
    if (!c || !window->testAttribute(Qt::WA_WState_Created)) return {};
    const xcb_atom_t gtk = Atom(c, "_GTK_FRAME_EXTENTS");
    if (gtk == XCB_ATOM_NONE) return {};
    // The windows between the client and the root are the manager's frame.
    xcb_window_t w = static_cast<xcb_window_t>(window->winId());
    // Climbs from the client towards the root, at most 8 levels, and stops at the first ancestor
    // that carries the property.
    for (int depth = 0; depth < 8; ++depth) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!tree) return {};
        const xcb_window_t parent = tree->parent, root = tree->root;
        std::free(tree);
        // Having the root as parent means no further frame window is left to ask.
        if (parent == XCB_WINDOW_NONE || parent == root) return {};
        // The property lists left, right, top, bottom but QMargins takes left, top, right, bottom,
        // so the indexes run 0, 2, 1, 3: values 10, 12, 8, 14 become QMargins(10, 8, 12, 14).
        const auto v = Cardinals(c, parent, gtk, XCB_ATOM_CARDINAL);
        // left, right, top, bottom
        if (v.size() == 4)
            return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
        w = parent;
    }
#endif
    return {};
}

std::optional<QMargins> RequestFrameExtents([[maybe_unused]] QWidget* window, [[maybe_unused]] int timeout_ms) {
#ifdef PDXSCRIBE_HAVE_XCB
    xcb_connection_t* qt = QtConnection();
    if (!qt || !ManagerSupports(qt, "_NET_REQUEST_FRAME_EXTENTS")) return std::nullopt;
    xcb_connection_t* c = OwnConnection();
    if (!c) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // The manager must see the window's hints as Qt and we set them.
    xcb_flush(qt);
    // The server keeps no order between two connections, so Qt's requests must be finished before
    // the private one asks about the window.
    SyncQt(qt);
    const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the request is sent, so that a quick answer is not missed. Event masks are
    // kept per client, and Qt's own selection stays as it was.
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &mask);
    xcb_client_message_event_t request;
    std::memset(&request, 0, sizeof request);
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = id;
    request.type = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    // Addressed to the root with the substructure masks, which is how a window manager receives
    // client messages.
    xcb_send_event(c, 0, Root(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(c);

    std::optional<QMargins> result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool answered = false;
    while (!answered && !xcb_connection_has_error(c)) {
        // Drains the events xcb already holds before sleeping; poll() sees only the socket and
        // would not wake for them.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit marks events sent by another client and is masked off before comparing.
            if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                if (p->window == id && p->atom == extents) answered = true;
            }
            std::free(e);
        }
        if (answered) break;
        // Recomputed on each pass, so unrelated events do not lengthen the wait. Less than a whole
        // millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
    // Stops the events for this window, which would otherwise pile up unread on the private
    // connection.
    const uint32_t none = 0;
    xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &none);
    // Read even after a timeout, so extents that are already on the window still count; without
    // four values the result stays empty.
    const auto v = Cardinals(c, id, extents, XCB_ATOM_CARDINAL);
    if (v.size() == 4)
        result = QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]), static_cast<int>(v[3]));
    xcb_flush(c);
    return result;
#else
    return std::nullopt;
#endif
}

}  // namespace qtbridge
