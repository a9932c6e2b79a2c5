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
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

#include "app_harness.h"
#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "x_desktop.h"

namespace {

using apptest::note;
namespace fs = std::filesystem;

std::string yes(bool b) { return b ? "yes" : "no"; }
std::string size(QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

bool has(const std::vector<std::string>& v, const char* s) { return std::find(v.begin(), v.end(), s) != v.end(); }

// The form is on screen, mapped by the window manager and the active window.
bool settled(TForm* form) {
    QWidget* w = form->Widget();
    const auto c = xdesk::client(w);
    return w->isVisible() && QApplication::activeWindow() == w && xdesk::wm_state(c) == 1 &&
           xdesk::active_window() == c && xdesk::frame(c) != c;
}

bool centred(const QRect& r) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    return std::abs(r.center().x() - screen.center().x()) <= 1 && std::abs(r.center().y() - screen.center().y()) <= 1;
}

// Counts the close requests that reach a window.
struct CloseCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Close) ++count;
        return false;
    }
};

// What the window manager was told about a window, and what it made of it.
std::string hints(QWidget* w, TForm* opener) {
    const auto c = xdesk::client(w);
    const auto allowed = xdesk::atoms(c, "_NET_WM_ALLOWED_ACTIONS");
    const auto limits = xdesk::size_limits(c);
    const bool fixed = !limits.first.isEmpty() && limits.first == limits.second;
    std::string s = "transient " + yes(opener && xdesk::transient_for(c) == xdesk::client(opener->Widget()));
    s += ", dialog " + yes(has(xdesk::atoms(c, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));
    s += ", fixed " + yes(fixed);
    s += ", may maximize " + yes(has(allowed, "_NET_WM_ACTION_MAXIMIZE_HORZ") || has(allowed, "_NET_WM_ACTION_MAXIMIZE_VERT"));
    const auto motif = xdesk::cardinals(c, "_MOTIF_WM_HINTS");
    // Functions: resize 2, minimize 8, maximize 16, close 32.
    if (motif.size() >= 3 && (motif[0] & 1))
        s += ", asks minimize " + yes(motif[1] & 8) + " maximize " + yes(motif[1] & 16) + " close " + yes(motif[1] & 32);
    return s;
}

// The title the window manager shows, where it says (openbox does): a
// placeholder for an empty title would show here.
std::string shown_title(QWidget* w) { return xdesk::text(xdesk::client(w), "_NET_WM_VISIBLE_NAME"); }

// An open drop-down list: below its control, how many rows it shows, whether
// it scrolls.
std::string list_state(TCustomComboBox* box) {
    QComboBox* c = box->Combo();
    QAbstractItemView* view = c->view();
    const QRect combo(c->mapToGlobal(QPoint(0, 0)), c->size());
    const QRect popup(view->window()->mapToGlobal(QPoint(0, 0)), view->window()->size());
    const int row = std::max(1, view->sizeHintForRow(0));
    return "below " + yes(popup.top() >= combo.bottom()) + ", rows " + std::to_string(view->viewport()->height() / row) +
           ", scrolls " + yes(view->verticalScrollBar()->isVisible());
}

// Opens a drop-down list with a real click, notes it, and picks the item with
// a real click on it.
void pick_by_mouse(TCustomComboBox* box, const AnsiString& entry, const std::string& what) {
    QComboBox* c = box->Combo();
    xdesk::click(c->mapToGlobal(c->rect().center()));
    ASSERT_TRUE(xdesk::wait_until([c] { return c->view()->isVisible() && c->view()->window()->isVisible(); }));
    note(what + ": " + list_state(box));
    const QWidget* popup = c->view()->window();
    xdesk::shot(QRect(c->mapToGlobal(QPoint(0, 0)), QSize(c->width(), 1)).united(
                    QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size())).adjusted(-20, -20, 20, 20),
                what);
    const QModelIndex index = c->model()->index(box->Items->IndexOf(entry), 0);
    c->view()->scrollTo(index);
    QApplication::processEvents();
    const QRect r = c->view()->visualRect(index);
    xdesk::click(c->view()->viewport()->mapToGlobal(r.center()));
    ASSERT_TRUE(xdesk::wait_until([c] { return !c->view()->isVisible(); }));
}

void click(TButton* b) { xdesk::click(b->Widget()->mapToGlobal(b->Widget()->rect().center())); }

struct DesktopFixture : apptest::Fixture {
    DesktopFixture() : apptest::Fixture("clSkyBlue") {
        apptest::platform = "xcb";
        // Thirteen aliases: DEMO with a table, PELMORA, eleven empty ones.
        const fs::path demo = dir / "demo";
        fs::create_directories(demo);
        TTable made;
        made.DatabaseName = demo.string();
        made.TableName = "parts";
        made.TableType = ttParadox;
        *made.FieldDefs->AddFieldDef() = TFieldDef{"PartNo", ftInteger, 0, 0, true};
        *made.FieldDefs->AddFieldDef() = TFieldDef{"Title", ftString, 30, 0, false};
        made.IndexDefs->Add("", "PartNo", TIndexOptions() << ixPrimary << ixUnique);
        made.CreateTable();
        add_alias("DEMO", demo);
        for (int i = 1; i <= 11; ++i) {
            const std::string name = "X" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            fs::create_directories(dir / name);
            add_alias(name, dir / name);
        }
    }
};

// Everything the scenario noted, for the log.
void print(const apptest::Run& run) {
    for (const auto& n : run.notes) std::printf("  %s\n", n.c_str());
}

std::vector<std::string> notes_starting(const apptest::Run& run, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& n : run.notes)
        if (n.rfind(prefix, 0) == 0) out.push_back(n);
    return out;
}

TEST(Desktop, ConfigurationDialogIgnoresCloseRequestsAndTakesTheKeyboard) {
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
            if (!c) return form->Close();
            QWidget* w = c->Widget();
            if (!xdesk::wait_until([c] { return settled(c); })) note("not settled");
            const QRect outer = xdesk::geometry(xdesk::frame(xdesk::client(w)));
            const QRect inner = xdesk::geometry(xdesk::client(w));
            note("geometry: client " + size(inner.size()) + ", centred " + yes(centred(outer)));
            if (!centred(outer))
                note("off centre: frame at " + std::to_string(outer.x()) + "," + std::to_string(outer.y()) + " " + size(outer.size()));
            if (++openings > 1) return click(c->btn_exit);

            note("hints: " + hints(w, Main_Screen));
            note("title: \"" + shown_title(w) + "\"");
            note("focus on Edit " + yes(QApplication::focusWidget() == c->btn_edit->Widget()));
            xdesk::shot(outer, "configuration-normal");

            CloseCounter closes;
            w->installEventFilter(&closes);
            xdesk::key("F4", {"Alt_L"});
            xdesk::wait_until([&] { return closes.count == 1; });
            note("Alt+F4 in the normal state: requests " + std::to_string(closes.count) + ", open " + yes(w->isVisible()));

            xdesk::key("Return");
            xdesk::wait_until([c] { return bool(c->btn_save->Enabled); });
            note("Enter on Edit: editing " + yes(c->table_config->State() == dsEdit));
            xdesk::shot(outer, "configuration-edit");

            pick_by_mouse(c->ColorBox1, "clRed", "colour list");
            note("picked " + std::string(c->ColorBox1->Text));

            xdesk::key("F4", {"Alt_L"});
            xdesk::wait_until([&] { return closes.count == 2; });
            note("Alt+F4 in the edit state: requests " + std::to_string(closes.count) + ", open " + yes(w->isVisible()) +
                 ", editing " + yes(c->table_config->State() == dsEdit));

            click(c->btn_cancel);
            xdesk::wait_until([c] { return bool(c->btn_edit->Enabled); });
            c->btn_edit->SetFocus();
            xdesk::key("KP_Enter");
            xdesk::wait_until([c] { return bool(c->btn_save->Enabled); });
            note("keypad Enter on Edit: editing " + yes(c->table_config->State() == dsEdit));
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
    const std::vector<std::string> rest{
        "hints: transient yes, dialog yes, fixed yes, may maximize no, asks minimize no maximize no close no",
        "focus on Edit yes",
        "Alt+F4 in the normal state: requests 1, open yes",
        "Enter on Edit: editing yes",
        "colour list: below yes, rows 8, scrolls yes",
        "picked clRed",
        "Alt+F4 in the edit state: requests 2, open yes, editing yes",
        "keypad Enter on Edit: editing yes"};
    for (const auto& n : rest) EXPECT_NE(std::find(run.notes.begin(), run.notes.end(), n), run.notes.end()) << n;
    for (const auto& n : notes_starting(run, "title: ")) EXPECT_EQ(n.find("Unnamed"), std::string::npos) << n;
}

}  // namespace
