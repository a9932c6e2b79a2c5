#include "platform/vcl/window_title.h"

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

#include "platform/vcl/qt_text.h"

#ifdef PDXSCRIBE_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace qtbridge {
namespace {

#ifdef PDXSCRIBE_HAVE_XCB
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}
#endif

void ClearNativeTitle([[maybe_unused]] QWidget* window) {
#ifdef PDXSCRIBE_HAVE_XCB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t net_name = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING");
    if (net_name != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, net_name, utf8, 8, 0, "");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c);
#endif
}

}  // namespace

void SetWindowTitle(QWidget* window, const AnsiString& title) { SetWindowTitle(window, ToQt(title)); }

void SetWindowTitle(QWidget* window, const QString& title) {
    window->setWindowTitle(title);
    if (title.isEmpty() && window->testAttribute(Qt::WA_WState_Created)) ClearNativeTitle(window);
}

void KeepTitleBlank(QWidget* window) {
    if (!window->windowTitle().isEmpty()) return;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    window->winId();
    ClearNativeTitle(window);
}

}  // namespace qtbridge
