// The program on a real desktop: an X server with a window manager (see
// with_wm.sh), driven by real input and checked by what the X server and the
// window manager report about its windows.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>

#include "app_harness.h"
#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "x_desktop.h"

namespace {

using apptest::note;
namespace fs = std::filesystem;

// Notes are compared with expected strings as whole text, so the words "yes" and "no" are part of
// what the tests check.
std::string yes(bool b) { return b ? "yes" : "no"; }
// Gives width, "x", height, for example "753x305"; the expected notes spell sizes in this form.
std::string size(QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

bool has(const std::vector<std::string>& v, const char* s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// The form is on screen, mapped by the window manager and the active window.
bool settled(TForm* form) {
    // Qt and the window manager learn of a change at different moments, so both are asked. Qt must
    // hold the window visible and active; the server must report WM_STATE 1, the normal state, and
    // the same window as active. A frame different from the client is required too, since callers
    // measure the outer size and the centring through it.
    QWidget* w = form->Widget();
    const auto c = xdesk::client(w);
    return w->isVisible() && QApplication::activeWindow() == w && xdesk::wm_state(c) == 1 &&
           xdesk::active_window() == c && xdesk::frame(c) != c;
}

// One pixel of difference is allowed because an odd amount of free space cannot be halved. On a
// screen 1280 wide the centre is 639; a rectangle 753 wide leaves 527 free, and placed at 263 or
// 264 its centre is 639 or 640, both accepted. The whole screen is the measure, not the area left
// over by panels.
bool centred(const QRect& r) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return std::abs(r.center().x() - screen.center().x()) <= 1 && std::abs(r.center().y() - screen.center().y()) <= 1;
}

// Counts the close requests that reach a window.
struct CloseCounter : QObject {
    // Goes up as the request arrives, before the window decides, so a refused request counts like
    // an accepted one.
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Close) ++count;
        // False passes the event on to the window, so counting does not change whether it closes.
        return false;
    }
};

// Whether a window was minimised at some moment.
struct MinimisedWatch : QObject {
    // Stays true once set. A window that is minimised and brought straight back would be missed by
    // a test that looked at its present state.
    bool seen = false;
    bool eventFilter(QObject* o, QEvent* e) override {
        // The cast relies on the filter being installed on widgets alone. Qt sends this event
        // after the state has changed, so isMinimized() already gives the new state.
        if (e->type() == QEvent::WindowStateChange && static_cast<QWidget*>(o)->isMinimized()) seen = true;
        return false;
    }
};

// What the window manager was told about a window, and what it made of it.
std::string hints(QWidget* w, TForm* opener) {
    // Gathers everything into one line so that a single expected string can cover it. A null
    // opener gives "transient no". The client window is looked up afresh on entry, so the window
    // must already exist on the server.
    const auto c = xdesk::client(w);
    const auto allowed = xdesk::atoms(c, "_NET_WM_ALLOWED_ACTIONS");
    const auto limits = xdesk::size_limits(c);
    // A window counts as fixed when its smallest and largest sizes are equal. An empty smallest
    // size means no limit was stated, and two empty sizes must not pass as equal.
    const bool fixed = !limits.first.isEmpty() && limits.first == limits.second;
    std::string s = "transient " + yes(opener && xdesk::transient_for(c) == xdesk::client(opener->Widget()));
    s += ", dialog " + yes(has(xdesk::atoms(c, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));
    s += ", fixed " + yes(fixed);
    // One direction is enough for a yes, so "may maximize no" says that neither is allowed.
    s += ", may maximize " + yes(has(allowed, "_NET_WM_ACTION_MAXIMIZE_HORZ") || has(allowed, "_NET_WM_ACTION_MAXIMIZE_VERT"));
    // The first number holds flags, and its bit 1 says that the second number, the functions, is
    // valid. Without that bit the "asks" part is left out altogether, so an expected string that
    // contains it also proves that the window stated its functions.
    const auto motif = xdesk::cardinals(c, "_MOTIF_WM_HINTS");
    // Functions: resize 2, minimize 8, maximize 16, close 32.
    if (motif.size() >= 3 && (motif[0] & 1))
        s += ", asks minimize " + yes(motif[1] & 8) + " maximize " + yes(motif[1] & 16) + " close " + yes(motif[1] & 32);
    return s;
}

// The title the window manager shows where it says so (openbox does: a
// placeholder for an empty title would show here), else the window's own.
std::string shown_title(QWidget* w) {
    // The visible name is set by the manager and the other name by the program. An empty visible
    // name is treated as not set, and the program's own title is returned instead.
    const auto c = xdesk::client(w);
    const std::string visible = xdesk::text(c, "_NET_WM_VISIBLE_NAME");
    return visible.empty() ? xdesk::text(c, "_NET_WM_NAME") : visible;
}

// An open drop-down list: below its control, how many rows it shows, whether
// it scrolls.
std::string list_state(TCustomComboBox* box) {
    // The list lives in a window of its own, so both rectangles are brought to screen coordinates
    // before they are compared.
    QComboBox* c = box->Combo();
    QAbstractItemView* view = c->view();
    const QRect combo(c->mapToGlobal(QPoint(0, 0)), c->size());
    const QRect popup(view->window()->mapToGlobal(QPoint(0, 0)), view->window()->size());
    // For a list without items the size hint is -1. The lower bound of 1 keeps the division below
    // valid.
    const int row = std::max(1, view->sizeHintForRow(0));
    // Rows are the viewport's height divided by the height of one row, rounded down: 160 pixels
    // with rows of 20 give 8, and a row cut off at the bottom is not counted. This is the room in
    // the list, not its number of items. The bottom of a QRect is its last pixel row, so a list
    // directly under the control starts at bottom + 1 and passes.
    return "below " + yes(popup.top() >= combo.bottom()) + ", rows " + std::to_string(view->viewport()->height() / row) +
           ", scrolls " + yes(view->verticalScrollBar()->isVisible());
}

// Qt knows where the window is on screen: what the X server says and Qt's own
// idea agree, so that a point of a control maps to the right place.
void wait_in_place(QWidget* w) {
    // Takes any control and waits for the window that holds it. Call it before turning a point of
    // a control into screen coordinates: until the two positions agree, a real click could land
    // beside the control. The result of the wait is dropped, so a timeout shows up in whatever the
    // caller checks next.
    QWidget* top = w->window();
    xdesk::wait_until([top] {
        return xdesk::geometry(xdesk::client(top)) == QRect(top->mapToGlobal(QPoint(0, 0)), top->size());
    });
}

// Opens a drop-down list with a real click, notes it, and picks the item with
// a real click on it.
void pick_by_mouse(TCustomComboBox* box, const AnsiString& entry, const std::string& what) {
    // Both waits are assertions, and a failed one leaves just this helper; the calling scenario
    // runs on and its later notes show the damage. The list is noted while it is still open,
    // because list_state reads the live popup.
    QComboBox* c = box->Combo();
    wait_in_place(c);
    xdesk::click(c->mapToGlobal(c->rect().center()));
    ASSERT_TRUE(xdesk::wait_until([c] { return c->view()->isVisible() && c->view()->window()->isVisible(); }));
    note(what + ": " + list_state(box));
    const QWidget* popup = c->view()->window();
    // The picture covers the control's top edge joined with the popup, and so the control in
    // between, plus a margin of 20 pixels on each side.
    xdesk::shot(QRect(c->mapToGlobal(QPoint(0, 0)), QSize(c->width(), 1)).united(
                    QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size())).adjusted(-20, -20, 20, 20),
                what);
    // The row is found in the control's own Items and then used in Qt's model, so both must hold
    // the entries in the same order.
    const QModelIndex index = c->model()->index(box->Items->IndexOf(entry), 0);
    // An entry beyond the rows on show has a rectangle outside the viewport, and a click there
    // would miss it. Scrolling comes first, pending events are handled next, and the rectangle is
    // read last, when it is where the user would see it.
    c->view()->scrollTo(index);
    QApplication::processEvents();
    const QRect r = c->view()->visualRect(index);
    xdesk::click(c->view()->viewport()->mapToGlobal(r.center()));
    // Once the list has gone the choice has been taken, and the caller may read the control.
    ASSERT_TRUE(xdesk::wait_until([c] { return !c->view()->isVisible(); }));
}

// A real click goes to whatever window lies under the point, so the form has to be on screen and
// in front when this is called.
void click(TButton* b) {
    wait_in_place(b->Widget());
    xdesk::click(b->Widget()->mapToGlobal(b->Widget()->rect().center()));
}

struct DesktopFixture : apptest::Fixture {
    explicit DesktopFixture(const char* color = "clSkyBlue") : apptest::Fixture(color) {
        // The scenarios read window properties from an X server, so Qt has to run on its X11
        // platform and not on one without real windows.
        apptest::platform = "xcb";
        // Thirteen aliases: DEMO with a table, PELMORA, eleven empty ones.
        const fs::path demo = dir / "demo";
        fs::create_directories(demo);
        TTable made;
        // The table is created through the directory's path, since the alias DEMO is added further
        // down, once the table exists.
        made.DatabaseName = demo.string();
        made.TableName = "parts";
        made.TableType = ttParadox;
        *made.FieldDefs->AddFieldDef() = TFieldDef{"PartNo", ftInteger, 0, 0, true};
        *made.FieldDefs->AddFieldDef() = TFieldDef{"Title", ftString, 30, 0, false};
        made.IndexDefs->Add("", "PartNo", TIndexOptions() << ixPrimary << ixUnique);
        made.CreateTable();
        add_alias("DEMO", demo);
        // Thirteen aliases are more than the eight rows the open list is expected to show, which
        // is what makes the scroll bar appear. The number is padded to two digits, X01 to X11, so
        // that sorting by text and by number gives the same order.
        for (int i = 1; i <= 11; ++i) {
            const std::string name = "X" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            fs::create_directories(dir / name);
            add_alias(name, dir / name);
        }
    }
};

// Everything the scenario noted, for the log.
void print(const apptest::Run& run) {
    // The tests call this before their expectations, so the log has the whole course of a run even
    // when one of them fails.
    for (const auto& n : run.notes) std::printf("  %s\n", n.c_str());
}

// Searching backwards from position 0 can match at the very start only, which makes this a prefix
// test. Order and repeats are kept: comparing the result with ten equal strings checks all ten
// openings, and comparing it with an empty list proves that a note was never made.
std::vector<std::string> notes_starting(const apptest::Run& run, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& n : run.notes)
        if (n.rfind(prefix, 0) == 0) out.push_back(n);
    return out;
}

// The first lambda opens the dialog ten times and then exits; the second is handed the forms that
// open and plays the user. Opening 1 checks the hints and closes by Esc, 2 by a close request, 3
// by Alt+F4, 4 goes through the edit state, and 5 to 10 click Exit at once. All ten record their
// geometry first, so every way of closing is followed by a check that the next opening is centred.
TEST(Desktop, ConfigurationDialogClosesLikeExitInTheNormalStateKeepsAnEditAndTakesTheKeyboard) {
    DesktopFixture fx;
    int openings = 0;
    auto run = apptest::run_program(
        [] {
            Application->Presenter = nullptr;
            for (int i = 0; i < 10; ++i) Main_Screen->Configuration1->Action()->trigger();
            Main_Screen->Exit1->Action()->trigger();
        },
        [&openings](TForm* form) {
            auto* c = dynamic_cast<TConfiguration*>(form);
            // A form of another type is closed straight away, so that an unexpected dialog cannot
            // hold up the run.
            if (!c) return form->Close();
            QWidget* w = c->Widget();
            // A failure here becomes a note and the scenario carries on to close the dialog. The
            // test fails later, when it expects no such note.
            if (!xdesk::wait_until([c] { return settled(c); })) note("not settled");
            // Centring is judged by the frame and the size by the client area. A title bar makes
            // the frame thicker at the top, so the client area of a centred window is itself off
            // centre.
            const QRect outer = xdesk::geometry(xdesk::frame(xdesk::client(w)));
            const QRect inner = xdesk::geometry(xdesk::client(w));
            note("geometry: client " + size(inner.size()) + ", centred " + yes(centred(outer)));
            if (!centred(outer))
                note("off centre: frame at " + std::to_string(outer.x()) + "," + std::to_string(outer.y()) + " " + size(outer.size()));
            ++openings;
            // The first three openings are closed by Esc, the close button's
            // request and Alt+F4, all in the normal state; the others by Exit.
            if (openings == 2 || openings == 3) {
                if (openings == 2) xdesk::request_close(xdesk::client(w));
                else xdesk::key("F4", {"Alt_L"});
                // A modal result other than mrNone means that the dialog has been told to close.
                // If that does not happen within three seconds the dialog is closed from here, so
                // that the remaining openings still take place, and the "closed no" in the note
                // fails the test.
                const bool closed = xdesk::wait_until([c] { return c->ModalResult != mrNone; }, 3000);
                note(std::string(openings == 2 ? "close button" : "Alt+F4") + " in the normal state: closed " + yes(closed));
                if (!closed) c->Close();
                return;
            }
            // Openings 5 to 10 end here; the fourth falls through to the edit scenario below.
            if (openings > 4) return click(c->btn_exit);
            if (openings == 1) {
                note("hints: " + hints(w, Main_Screen));
                note("title: \"" + shown_title(w) + "\"");
                note("focus on Edit " + yes(QApplication::focusWidget() == c->btn_edit->Widget()) + ", shown " +
                     yes(w->testAttribute(Qt::WA_KeyboardFocusChange)));
                xdesk::shot(outer, "configuration-normal");
                xdesk::key("Escape");
                const bool closed = xdesk::wait_until([c] { return c->ModalResult != mrNone; }, 3000);
                note("Esc in the normal state: closed " + yes(closed));
                if (!closed) c->Close();
                return;
            }

            // In the edit state the dialog is expected to stay open, which would also be the
            // picture if a request had not arrived yet. The counter tells the two apart.
            CloseCounter closes;
            w->installEventFilter(&closes);
            // Enter is sent without a click first, so it works only if the keyboard is on Edit
            // from the start. Save becoming enabled is taken as the sign that editing has begun.
            xdesk::key("Return");
            xdesk::wait_until([c] { return bool(c->btn_save->Enabled); });
            note("Enter on Edit: editing " + yes(c->table_config->State() == dsEdit));
            xdesk::shot(outer, "configuration-edit");
            // Tab from Save: Cancel, the chooser, Save again; never the covered text field.
            std::string stops;
            c->btn_save->SetFocus();
            // If Tab does not move the focus, the wait ends after two seconds and the same control
            // is recorded again, which breaks the expected "cancel chooser save ". The space after
            // the last name is part of that string.
            for (int i = 0; i < 3; ++i) {
                QWidget* before = QApplication::focusWidget();
                xdesk::key("Tab");
                xdesk::wait_until([before] { return QApplication::focusWidget() != before; }, 2000);
                QWidget* f = QApplication::focusWidget();
                stops += f == c->fld_sidebar_color->Widget() ? "field " : f == c->ColorBox1->Widget() ? "chooser " :
                         f == c->btn_save->Widget() ? "save " : f == c->btn_cancel->Widget() ? "cancel " : "other ";
            }
            note("Tab stops: " + stops);

            pick_by_mouse(c->ColorBox1, "clRed", "colour-list");
            note("picked " + std::string(c->ColorBox1->Text));

            // Alt+F4 and the close button are confirmed by the counter reaching 1 and then 2. Esc
            // has nothing to count, so it is sent between them, and the state is read after the
            // second request has arrived.
            xdesk::key("F4", {"Alt_L"});
            xdesk::wait_until([&] { return closes.count == 1; });
            xdesk::key("Escape");
            QApplication::processEvents();
            xdesk::request_close(xdesk::client(w));
            xdesk::wait_until([&] { return closes.count == 2; });
            note("Alt+F4, Esc and the close button in the edit state: open " + yes(w->isVisible() && c->ModalResult == mrNone) +
                 ", editing " + yes(c->table_config->State() == dsEdit));

            click(c->btn_cancel);
            xdesk::wait_until([c] { return bool(c->btn_edit->Enabled); });
            // The focus is put on Edit by hand because the click left it elsewhere. The keypad's
            // Enter is a different key from Return in Qt, so it needs a check of its own.
            c->btn_edit->SetFocus();
            xdesk::key("KP_Enter");
            xdesk::wait_until([c] { return bool(c->btn_save->Enabled); });
            note("keypad Enter on Edit: editing " + yes(c->table_config->State() == dsEdit));
            // Exit is clicked only after Cancel has ended the editing and Exit has become enabled;
            // a click on a disabled button would do nothing and leave the dialog open.
            click(c->btn_cancel);
            xdesk::wait_until([c] { return bool(c->btn_exit->Enabled); });
            w->removeEventFilter(&closes);
            click(c->btn_exit);
            xdesk::wait_until([c] { return c->ModalResult != mrNone; });
        });
    print(run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(notes_starting(run, "geometry: "), std::vector<std::string>(10, "geometry: client 753x305, centred yes"));
    EXPECT_EQ(notes_starting(run, "not settled"), std::vector<std::string>{});
    // These notes are looked for anywhere in the run, so neither their order nor additional notes
    // matter. The hints line has to match in full, including its "asks" part.
    const std::vector<std::string> rest{
        "hints: transient yes, dialog yes, fixed yes, may maximize no, asks minimize no maximize no close no",
        "focus on Edit yes, shown yes",
        "Esc in the normal state: closed yes",
        "close button in the normal state: closed yes",
        "Alt+F4 in the normal state: closed yes",
        "Enter on Edit: editing yes",
        "Tab stops: cancel chooser save ",
        "colour-list: below yes, rows 8, scrolls yes",
        "picked clRed",
        "Alt+F4, Esc and the close button in the edit state: open yes, editing yes",
        "keypad Enter on Edit: editing yes"};
    for (const auto& n : rest) EXPECT_NE(std::find(run.notes.begin(), run.notes.end(), n), run.notes.end()) << n;
    // The title itself is just logged; what is checked is that no placeholder for an empty title
    // is shown.
    for (const auto& n : notes_starting(run, "title: ")) EXPECT_EQ(n.find("Unnamed"), std::string::npos) << n;
}

// Watches for a real message box and answers it with Enter once it is on
// screen, noting what the window manager was told about it.
struct BoxWatcher {
    // A message box runs its own event loop, and the code that raised it does not go on until it
    // is answered. The timer also fires inside that loop, so it can answer from there. Create the
    // watcher before the action that raises the box, and keep it alive until the box has gone.
    QTimer timer;
    int seen = 0;
    explicit BoxWatcher(TForm* opener) {
        // The lambda uses this watcher and the opener. The timer is a member, so the connection
        // ends with the watcher; the opener has to outlive it.
        QObject::connect(&timer, &QTimer::timeout, [this, opener] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Returning leaves the timer running, so the same questions are asked again 20 ms
            // later until the box is visible, active and known to the window manager. Enter sent
            // earlier could go to another window.
            if (!box || !box->isVisible() || QApplication::activeWindow() != box) return;
            const auto c = xdesk::client(box);
            if (xdesk::wm_state(c) != 1 || xdesk::active_window() != c) return;
            // Stopped before anything else is done, so that a further tick cannot answer the same
            // box twice. One watcher therefore handles one box, and seen is 0 or 1.
            timer.stop();
            ++seen;
            bool icons = false;
            for (QAbstractButton* b : box->buttons()) icons = icons || !b->icon().isNull();
            note("box: " + hints(box, opener) + ", buttons " + std::to_string(box->buttons().size()) + ", button icons " + yes(icons) + ", icon " +
                 yes(box->icon() != QMessageBox::NoIcon));
            note("title: \"" + shown_title(box) + "\"");
            xdesk::shot(xdesk::geometry(xdesk::frame(c)), "message-box");
            xdesk::key("Return");
        });
        timer.start(20);
    }
};

// Shared by the two lambdas of the next test: the dialog's side counts its openings here, and the
// main window's side waits for the first of them.
int g_openings = 0;

TEST(Desktop, MainWindowMenuAndCreateStatementsDialog) {
    DesktopFixture fx;
    auto run = apptest::run_program(
        [] {
            Application->Presenter = nullptr;
            TMain_Screen* m = Main_Screen;
            QMenuBar* bar = m->MenuBar();
            if (!xdesk::wait_until([m] { return settled(m); })) note("main window not settled");
            const QRect outer = xdesk::geometry(xdesk::frame(xdesk::client(m->Widget())));
            note("main window: outer " + size(outer.size()) + ", centred " + yes(centred(outer)) + ", title \"" +
                 shown_title(m->Widget()) + "\"");
            xdesk::shot(outer, "main-window");
            // The smallest size told to the window manager equals the present client size, so the
            // user cannot shrink the window below its layout.
            note(std::string("main window: smallest client size the laid-out one ") +
                 yes(xdesk::size_limits(xdesk::client(m->Widget())).first == xdesk::geometry(xdesk::client(m->Widget())).size()));
            auto current = [bar] { return bar->activeAction(); };
            // Alt, the arrows and Esc; F10, the arrows and Enter.
            xdesk::key("Alt_L");
            xdesk::wait_until([&] { return current() != nullptr; });
            // The result of the wait is dropped and the highlighted entry is read again, so a key
            // without effect is noted as "other" and fails the comparison.
            note(std::string("Alt: ") + (current() == m->Exit1->Action() ? "Exit" : "other"));
            xdesk::shot(outer, "menu-highlight");
            xdesk::key("Right");
            xdesk::wait_until([&] { return current() == m->CreateStatements1->Action(); });
            note(std::string("Right: ") + (current() == m->CreateStatements1->Action() ? "Create Statements" : "other"));
            xdesk::key("Escape");
            xdesk::wait_until([&] { return current() == nullptr; });
            note("Esc: none " + yes(current() == nullptr));
            xdesk::key("F10");
            xdesk::wait_until([&] { return current() != nullptr; });
            note(std::string("F10: ") + (current() == m->Exit1->Action() ? "Exit" : "other"));
            xdesk::key("Right");
            xdesk::wait_until([&] { return current() == m->CreateStatements1->Action(); });
            xdesk::key("Return");  // opens the dialog; the scenario goes on in on_modal
            // Gives Enter the time to open the dialog. That was the first opening, which is why
            // the loop after it starts at 1: nine more make the ten that the geometry check
            // expects.
            xdesk::wait_until([] { return g_openings > 0; });
            for (int i = 1; i < 10; ++i) Main_Screen->CreateStatements1->Action()->trigger();
            // A close request for the main window ends the program.
            xdesk::request_close(xdesk::client(m->Widget()));
        },
        [](TForm* form) {
            int& openings = g_openings;
            auto* d = dynamic_cast<TCreate_Statements*>(form);
            if (!d) return form->Close();
            QWidget* w = d->Widget();
            if (!xdesk::wait_until([d] { return settled(d); })) note("not settled");
            const auto c = xdesk::client(w);
            const QRect outer = xdesk::geometry(xdesk::frame(c));
            note("geometry: outer " + size(outer.size()) + ", centred " + yes(centred(outer)));
            // The count is raised before it is compared, so the first opening goes on to the long
            // scenario with 1. Later ones alternate: an even number, 2 to 10, closes by Esc and an
            // odd one, 3 to 9, by Alt+F4.
            if (++openings > 1) {
                // Closed by the window manager (Alt+F4) or by Esc: the next
                // opening is centred all the same.
                xdesk::key(openings % 2 ? "F4" : "Escape", openings % 2 ? std::vector<const char*>{"Alt_L"}
                                                                         : std::vector<const char*>{});
                // The note is made only on failure, and the test expects none that start this way.
                // Closing from here lets the other openings follow.
                if (!xdesk::wait_until([d] { return d->ModalResult != mrNone; }, 3000)) {
                    note(std::string(openings % 2 ? "Alt+F4" : "Esc") + " did not close the dialog");
                    d->Close();
                }
                return;
            }
            note("menu highlight gone " + yes(Main_Screen->MenuBar()->activeAction() == nullptr));
            note("hints: " + hints(w, Main_Screen));
            note("title: \"" + shown_title(w) + "\"");
            note("focus on the database list " + yes(QApplication::focusWidget() == d->fld_databases->Widget()) +
                 ", shown " + yes(w->testAttribute(Qt::WA_KeyboardFocusChange)));
            xdesk::shot(outer, "create-statements-opened");

            // A close request for the main window while the dialog is open is
            // ignored. The maximise request after it is handled after it, so
            // once the dialog is maximised the close request has been too.
            xdesk::request_close(xdesk::client(Main_Screen->Widget()));
            // Taken before the dialog grows; the check of the layout below measures the client
            // area's growth from it.
            const QSize designed = xdesk::geometry(c).size();
            xdesk::request_maximized(c, true);
            // Qt's window state and the frame's size on the server change at different moments, so
            // each is waited for before the size is noted.
            xdesk::wait_until([w] { return bool(w->windowState() & Qt::WindowMaximized); });
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            xdesk::wait_until([&] { return xdesk::geometry(xdesk::frame(c)).size() == screen.size(); });
            note("maximised: outer " + size(xdesk::geometry(xdesk::frame(c)).size()) + ", main window shown " +
                 yes(Main_Screen->Widget()->isVisible()));
            {
                // The growth goes to the pane, the field list and the side bar, all by the same
                // amount: at least the frame's growth and at most the client area's (a manager
                // may give a maximised window a thinner frame, and tell the program so a moment
                // later; either way the layout fills the window it knows of).
                const QSize outer_grown = xdesk::geometry(xdesk::frame(c)).size() - QSize(1011, 605);
                // A lambda, because the sizes must be read anew at each try. On a screen of
                // 1280x1024 the frame grows by 269x419, so the pane must reach at least 1078x924.
                // If it grows by exactly that, the field list must be 161x828 and the side bar
                // 176x988: their widths stay, their heights follow.
                auto followed = [&] {
                    const QSize client_grown = xdesk::geometry(c).size() - designed;
                    const QSize g = d->Memo1->Widget()->size() - QSize(809, 505);
                    return g.width() >= outer_grown.width() && g.width() <= client_grown.width() &&
                           g.height() >= outer_grown.height() && g.height() <= client_grown.height() &&
                           d->ListBox_Fields->Widget()->size() == QSize(161, 409 + g.height()) &&
                           d->Panel1->Widget()->size() == QSize(176, 569 + g.height());
                };
                xdesk::wait_until(followed);
                // The frame must really have grown in both directions; otherwise unchanged sizes
                // would pass as having followed. The condition is evaluated once more here, so a
                // wait that timed out is noted as "no".
                note("grown: the pane with the window, the field list and the side bar by its height " +
                     yes(outer_grown.width() > 0 && outer_grown.height() > 0 && followed()) + ", table list at " +
                     std::to_string(d->fld_tables->Left) + "," + std::to_string(d->fld_tables->Top));
                xdesk::shot(xdesk::geometry(xdesk::frame(c)), "create-statements-maximised");
            }
            xdesk::request_maximized(c, false);
            xdesk::wait_until([&] { return !(w->windowState() & Qt::WindowMaximized) &&
                                           xdesk::geometry(xdesk::frame(c)).size() == QSize(1011, 605); });
            note("restored: outer " + size(xdesk::geometry(xdesk::frame(c)).size()));
            // The frame is back at its size before the controls inside have been laid out again,
            // so the pane's width is waited for as well.
            xdesk::wait_until([d] { return d->Memo1->Width == 809; });
            note("restored: pane " + size(d->Memo1->Widget()->size()) + ", field list " +
                 size(d->ListBox_Fields->Widget()->size()) + ", side bar " + size(d->Panel1->Widget()->size()));
            // The window manager is told the smallest size: the laid-out one.
            note(std::string("smallest client size is the laid-out one ") +
                 yes(xdesk::size_limits(c).first == xdesk::geometry(c).size()));
            // A second round shows that the dialog can be maximised again after being restored. It
            // is restored once more before the lists are used.
            xdesk::request_maximized(c, true);
            xdesk::wait_until([&] { return xdesk::geometry(xdesk::frame(c)).size() == screen.size(); });
            note("maximised again: outer " + size(xdesk::geometry(xdesk::frame(c)).size()));
            xdesk::request_maximized(c, false);
            xdesk::wait_until([&] { return xdesk::geometry(xdesk::frame(c)).size() == QSize(1011, 605); });

            pick_by_mouse(d->fld_databases, "DEMO", "database-list");
            note("tables: " + std::string(d->fld_tables->Items->Join(",")));
            {
                // The watcher is in place before the table is picked, because that choice raises
                // the box. The wait ends when one box has been answered and is no longer the modal
                // window, and the watcher goes out of scope after that.
                BoxWatcher boxes(d);
                pick_by_mouse(d->fld_tables, "parts", "table-list");
                xdesk::wait_until([&] { return boxes.seen == 1 && !QApplication::activeModalWidget()->inherits("QMessageBox"); });
            }
            // When the box goes, the dialog has to become active again; the picture and the steps
            // after it need that.
            xdesk::wait_until([d] { return settled(d); });
            xdesk::shot(xdesk::geometry(xdesk::frame(c)), "create-statements-table-chosen");

            // Minimised, the dialog comes back when the main window is
            // activated (by the window manager itself, or by the program where
            // the manager gives the main window the focus).
            if (!has(xdesk::atoms(c, "_NET_WM_ALLOWED_ACTIONS"), "_NET_WM_ACTION_MINIMIZE")) {
                note("minimise not offered");  // xfwm4 offers none for a dialog
                xdesk::key("F4", {"Alt_L"});
                xdesk::wait_until([d] { return d->ModalResult != mrNone; });
                return;
            }
            // The state is watched rather than read, since the window manager may bring the dialog
            // back quickly. The filter is removed as soon as the answer is known.
            MinimisedWatch watch;
            w->installEventFilter(&watch);
            xdesk::request_iconify(c);
            const bool minimised = xdesk::wait_until([&] { return watch.seen; });
            w->removeEventFilter(&watch);
            note("minimised " + yes(minimised));
            // The main window is activated, not the dialog, and yet it is the dialog that must end
            // up settled.
            xdesk::request_activate(xdesk::client(Main_Screen->Widget()));
            const bool back = xdesk::wait_until([d] { return settled(d); });
            note("after minimise and activating the main window: dialog back " + yes(back));
            xdesk::key("F4", {"Alt_L"});
            xdesk::wait_until([d] { return d->ModalResult != mrNone; });
        });
    print(run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(notes_starting(run, "geometry: "), std::vector<std::string>(10, "geometry: outer 1011x605, centred yes"));
    const std::vector<std::string> expected{
        "main window: outer 546x295, centred yes, title \"Main_Screen\"",
        "main window: smallest client size the laid-out one yes",
        "Alt: Exit",
        "Right: Create Statements",
        "Esc: none yes",
        "F10: Exit",
        "hints: transient yes, dialog yes, fixed no, may maximize yes, asks minimize yes maximize yes close yes",
        "focus on the database list yes, shown yes",
        "menu highlight gone yes",
        "maximised: outer 1280x1024, main window shown yes",
        "grown: the pane with the window, the field list and the side bar by its height yes, table list at 576,24",
        "restored: outer 1011x605",
        "restored: pane 809x505, field list 161x409, side bar 176x569",
        "smallest client size is the laid-out one yes",
        "maximised again: outer 1280x1024",
        "database-list: below yes, rows 8, scrolls yes",
        "tables: parts",
        "table-list: below yes, rows 1, scrolls no",
        "box: transient yes, dialog yes, fixed yes, may maximize no, asks minimize no maximize no close yes, "
        "buttons 1, button icons no, icon no",
    };
    for (const auto& n : expected) EXPECT_NE(std::find(run.notes.begin(), run.notes.end(), n), run.notes.end()) << n;
    for (const auto& n : notes_starting(run, "title: ")) EXPECT_EQ(n.find("Unnamed"), std::string::npos) << n;
    EXPECT_EQ(notes_starting(run, "not settled"), std::vector<std::string>{});
    for (const char* p : {"Esc did not", "Alt+F4 did not"}) EXPECT_EQ(notes_starting(run, p), std::vector<std::string>{});
    // Openbox lets every dialog be minimised.
    const char* wm = std::getenv("PDXSCRIBE_WINDOW_MANAGER");
    // Under openbox the note has to be there and say yes. With other managers its absence is
    // accepted, because they may not offer to minimise a dialog.
    if (wm && std::string(wm) == "openbox") {
        EXPECT_EQ(notes_starting(run, "minimised"), std::vector<std::string>{"minimised yes"});
    }
    // The prefix "minimised" matches a yes or a no but not "minimise not offered", so this check
    // is skipped where nothing was minimised.
    if (!notes_starting(run, "minimised").empty()) {
        EXPECT_EQ(notes_starting(run, "after minimise"),
                  std::vector<std::string>{"after minimise and activating the main window: dialog back yes"});
    }
}

// Edit refused (another program edits the record; here the test holds it):
// the error box is shown, and once it is answered the dialog is exactly in
// its normal state, the keyboard on Edit.
TEST(Desktop, ARefusedEditLeavesConfigurationInItsNormalState) {
    DesktopFixture fx;
    // Declared after the fixture, which provides the database. The record is held from before the
    // program starts until Cancel after it has ended, so the refusal does not depend on timing.
    TTable holder;
    holder.DatabaseName = "PELMORA";
    holder.TableName = "CONFIG";
    holder.Active = true;
    holder.Edit();
    auto run = apptest::run_program(
        [] {
            Application->Presenter = nullptr;
            Main_Screen->Configuration1->Action()->trigger();
            Main_Screen->Exit1->Action()->trigger();
        },
        [](TForm* form) {
            auto* c = static_cast<TConfiguration*>(form);
            xdesk::wait_until([c] { return settled(c); });
            // Asked before and after the refusal, so both notes rest on the same conditions: Edit
            // and Exit enabled, Save and Cancel not, the colour chooser and Label15 hidden, the
            // text field disabled and the table not in its edit state.
            auto normal = [c] {
                return c->btn_edit->Enabled && c->btn_exit->Enabled && !c->btn_save->Enabled && !c->btn_cancel->Enabled &&
                       !c->Label15->Visible && !c->ColorBox1->Visible && !c->fld_sidebar_color->Enabled &&
                       c->table_config->State() != dsEdit;
            };
            note("before: normal " + yes(normal()));
            {
                BoxWatcher boxes(c);
                click(c->btn_edit);
                // Two things must hold: the box was seen and answered, and the configuration
                // dialog is the modal window again. The count alone would be reached while the box
                // is still open.
                xdesk::wait_until([&] { return boxes.seen == 1 && QApplication::activeModalWidget() == c->Widget(); });
            }
            // Qt reports a focus widget only while one of its windows is active, so the dialog
            // must be active again before the keyboard is checked.
            xdesk::wait_until([c] { return settled(c); });
            note("after the refusal: normal " + yes(normal()) + ", keyboard on Edit " +
                 yes(QApplication::focusWidget() == c->btn_edit->Widget()));
            click(c->btn_exit);
            xdesk::wait_until([c] { return c->ModalResult != mrNone; });
        });
    holder.Cancel();
    print(run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(notes_starting(run, "before"), std::vector<std::string>{"before: normal yes"});
    EXPECT_EQ(notes_starting(run, "after"),
              std::vector<std::string>{"after the refusal: normal yes, keyboard on Edit yes"});
    // Exactly one box is expected; its hints are logged but not compared here.
    EXPECT_EQ(notes_starting(run, "box: ").size(), 1u);
}

// The contrast of a text with its background as the screen shows them: the
// background is the commonest colour of the rectangle, the text the pixel that
// stands out most from it.
double shown_contrast(const QImage& img, std::string& colours) {
    // Relative luminance as WCAG defines it: each channel is made linear first, then weighted,
    // green the most. Black gives 0, white 1 and pure lime 0.7152.
    auto lum = [](QRgb c) {
        auto ch = [](int v) {
            const double x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(qRed(c)) + 0.7152 * ch(qGreen(c)) + 0.0722 * ch(qBlue(c));
    };
    // Putting the lighter colour on top makes the order of the arguments irrelevant and the result
    // at least 1. Black on lime gives 0.7652 / 0.05, about 15.3; white on lime 1.05 / 0.7652,
    // about 1.4.
    auto ratio = [&](QRgb a, QRgb b) {
        const double la = lum(a), lb = lum(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    std::map<QRgb, int> count;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ++count[img.pixel(x, y)];
    // An empty picture gives 0, below any ratio of two colours, so the caller notes it as not
    // readable.
    if (count.empty()) return 0;
    const QRgb bg = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    // The search starts from the background itself, with a ratio of 1, so an area of one colour
    // gives 1. The smoothed edges of letters lie between the two colours and lose to the full
    // colour of a stroke.
    QRgb text = bg;
    for (const auto& [c, n] : count)
        if (ratio(c, bg) > ratio(text, bg)) text = c;
    // The background's name comes first, seven characters such as "#00ff00"; the caller cuts it
    // out by that length.
    colours = QColor(bg).name().toStdString() + ", text " + QColor(text).name().toStdString();
    return ratio(text, bg);
}

// A dark theme: the side bars' labels stay readable on the lime bar, read
// from the screen's pixels.
TEST(Desktop, DarkThemeSideBarTextIsReadable) {
    DesktopFixture fx("clLime");
    auto run = apptest::run_program(
        [] {
            Application->Presenter = nullptr;
            QPalette dark;
            dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            // This light text would be unreadable on the lime bar, with a contrast of about 1.2,
            // so labels that simply took the theme's colour would fail the test.
            dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
            dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
            dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
            dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
            dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                dark.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
            QApplication::setPalette(dark);
            TMain_Screen* m = Main_Screen;
            xdesk::wait_until([m] { return settled(m); });
            xdesk::shot(xdesk::geometry(xdesk::frame(xdesk::client(m->Widget()))), "dark-main-window");
            // The order of these two matters: the notes are compared as one list, Label3 before
            // GroupBox3.
            m->CreateStatements1->Action()->trigger();
            m->Configuration1->Action()->trigger();
            m->Exit1->Action()->trigger();
        },
        [](TForm* form) {
            xdesk::wait_until([form] { return settled(form); });
            TControl* text = nullptr;
            QRect area;
            if (auto* d = dynamic_cast<TCreate_Statements*>(form)) {
                text = d->Label3;
                area = QRect(text->Widget()->mapToGlobal(QPoint(0, 0)), text->Widget()->size());
            } else if (auto* c = dynamic_cast<TConfiguration*>(form)) {
                // The group box's caption: its top line, across the middle.
                text = c->GroupBox3;
                const QPoint at = text->Widget()->mapToGlobal(QPoint(20, 0));
                area = QRect(at, QSize(text->Widget()->width() - 40, 14));
            }
            wait_in_place(form->Widget());
            xdesk::shot(xdesk::geometry(xdesk::frame(xdesk::client(form->Widget()))),
                        std::string("dark-") + (dynamic_cast<TCreate_Statements*>(form) ? "create-statements" : "configuration"));
            std::string colours;
            const double contrast = shown_contrast(xdesk::grab(area), colours);
            // 4.5 is the least contrast that WCAG level AA asks for normal text.
            note(std::string(text->Name) + " readable " + yes(contrast >= 4.5));
            // The note keeps the background only, which is known exactly. The text's colour and
            // the ratio go to the log instead, without being compared as text.
            note(std::string(text->Name) + " on " + colours.substr(0, 7));
            std::printf("  %s: bar %s, contrast %.1f\n", std::string(text->Name).c_str(), colours.c_str(), contrast);
            form->Close();
        });
    print(run);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.notes, (std::vector<std::string>{"Label3 readable yes", "Label3 on #00ff00", "GroupBox3 readable yes",
                                                   "GroupBox3 on #00ff00"}));
}

// A manager that draws a shadow as part of its frame names it on the frame
// window (_GTK_FRAME_EXTENTS): the form's outer size is the visible frame and
// the client area, the shadow left out. Here the frame's side borders are
// declared a shadow: the client area then takes their width.
TEST(Desktop, AShadowTheManagerNamesIsNotPartOfTheOuterSize) {
    DesktopFixture fx;
    auto run = apptest::run_program(
        [] {
            Main_Screen->CreateStatements1->Action()->trigger();
            Main_Screen->Exit1->Action()->trigger();
        },
        [](TForm* form) {
            auto* d = static_cast<TCreate_Statements*>(form);
            xdesk::wait_until([d] { return settled(d); });
            const auto c = xdesk::client(d->Widget());
            const auto fr = xdesk::frame(c);
            // The four thicknesses come from the difference between frame and client. QRect's
            // right and bottom are the last pixels inside, but that holds for both rectangles, so
            // the differences are exact.
            const QRect inner = xdesk::geometry(c), outer = xdesk::geometry(fr);
            const int left = inner.left() - outer.left(), right = outer.right() - inner.right();
            const int top = inner.top() - outer.top(), bottom = outer.bottom() - inner.bottom();
            note("client " + size(inner.size()) + ", frame " + std::to_string(left + right) + "x" + std::to_string(top + bottom));
            // Asks for the same outer size each time and returns the client size that results.
            // With borders of 5 at the sides and the bottom and 20 at the top, 1011x605 gives a
            // client area of 1001x580, or 1011x580 once the sides count as shadow. The wait lets
            // the server catch up with Qt before the size is read.
            auto client_after_placing = [&] {
                d->SetBounds(d->Left, d->Top, 1011, 605);
                xdesk::wait_until([&] { return xdesk::geometry(c).size() == d->Widget()->size(); });
                return size(xdesk::geometry(c).size());
            };
            // The property lists left, right, top and bottom. Top and bottom stay 0, so just the
            // width should change.
            xdesk::set_cardinals(fr, "_GTK_FRAME_EXTENTS", {left, right, 0, 0});
            const std::string shadowed = client_after_placing();
            note(std::string("with the side borders a shadow: client width is the outer width ") +
                 yes(shadowed == size(QSize(1011, 605 - top - bottom))));
            // With no extents named, the same call must bring back the client size measured at the
            // start.
            xdesk::set_cardinals(fr, "_GTK_FRAME_EXTENTS", {});
            note(std::string("without: as before ") + yes(client_after_placing() == size(inner.size())));
            form->Close();
        });
    print(run);
    EXPECT_EQ(run.exit_code, 0);
    // An assertion, because the lines below index the notes. The first note is not compared, since
    // the frame's thickness depends on the window manager.
    ASSERT_EQ(run.notes.size(), 3u);
    EXPECT_EQ(run.notes[1], "with the side borders a shadow: client width is the outer width yes");
    EXPECT_EQ(run.notes[2], "without: as before yes");
}

}  // namespace
