// The program as a native Wayland client (see with_weston.sh): real key
// presses reach it through the compositor, and what it shows is read from the
// compositor's output.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "app_harness.h"
#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "x_desktop.h"

namespace {

using apptest::note;
namespace fs = std::filesystem;

std::string yes(bool b) { return b ? "yes" : "no"; }

// A key pressed as a person presses it: held a moment. A Wayland client opens
// a drop-down list for the press that asked for it, and the compositor takes
// the list only for the latest press, not for a release that came with it.
void key(const char* keysym, std::vector<const char*> modifiers = {}) { xdesk::key(keysym, modifiers, 60); }

// The whole output of the compositor.
const QRect kScreen(0, 0, 1280, 1024);

// The window the compositor gives the keyboard to, as Qt was told.
bool focused(QWidget* w) { return w->isVisible() && QGuiApplication::focusWindow() == w->windowHandle(); }

bool transient_for(QWidget* w, QWidget* parent) {
    return w->windowHandle() && parent->windowHandle() && w->windowHandle()->transientParent() == parent->windowHandle();
}

// Where the compositor shows the window's client area (a Wayland client is
// not told), found by a strip of its own picture in the screen's pixels;
// nothing when it is not found.
std::optional<QPoint> sight(QWidget* w) {
    QTest::qWait(200);  // the compositor's next frame
    const QImage own = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = xdesk::grab(kScreen).convertToFormat(QImage::Format_RGB32);
    // A strip of the picture with something in it: the first row from a
    // third of the way down (below any picture, which the compositor may
    // filter otherwise), past the left edge, that is not one colour.
    int row = -1;
    const int strip = std::min(96, own.width() - 8);
    for (int y = own.height() / 3; y < own.height() && row < 0; ++y)
        for (int x = 9; x < 8 + strip; ++x)
            if (own.pixel(x, y) != own.pixel(8, y)) {
                row = y;
                break;
            }
    if (row < 0) return std::nullopt;
    for (int y = 0; y < screen.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        const QRgb* want = reinterpret_cast<const QRgb*>(own.constScanLine(row)) + 8;
        for (int x = 0; x + strip <= screen.width(); ++x) {
            if (line[x] != want[0] || !std::equal(want, want + strip, line + x)) continue;
            return QPoint(x - 8, y - row);
        }
    }
    return std::nullopt;
}

struct WaylandFixture : apptest::Fixture {
    explicit WaylandFixture(const char* color = "clSkyBlue") : apptest::Fixture(color) {
        apptest::platform = "wayland";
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
        fs::create_directories(dir / "empty");
        add_alias("EMPTY", dir / "empty");
    }
};

// Runs a program to its end while the events go on (the clipboard's owner is
// this process: it must answer while the reader reads). Its standard output.
std::string output_of(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    xdesk::wait_until([&] { return p.state() == QProcess::NotRunning; }, 10000);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return "(" + program.toStdString() + " did not finish)";
    }
    return p.readAllStandardOutput().toStdString();
}

// Watches for the confirmation box and answers it with a real Enter once it
// is on screen with the keyboard, noting what it is transient for.
struct BoxWatcher {
    QTimer timer;
    int seen = 0;
    BoxWatcher(QWidget* dialog, const std::string& shot) {
        QObject::connect(&timer, &QTimer::timeout, [this, dialog, shot] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || !box->windowHandle() || !box->windowHandle()->isExposed()) return;
            if (!xdesk::wait_until([box] { return focused(box); }, 3000)) note(shot + ": the box has no keyboard");
            timer.stop();
            ++seen;
            note(shot + ": box transient for the dialog " + yes(transient_for(box, dialog)) + ", focused " +
                 yes(focused(box)) + ", text " + yes(box->text() == "\n\nCommands copied to clipboard\n\n"));
            xdesk::shot(kScreen, shot);
            key("Return");
        });
        timer.start(20);
    }
};

void press(const char* name, int times = 1) {
    for (int i = 0; i < times; ++i) {
        key(name);
        QTest::qWait(30);
    }
}

struct Keys : QObject {
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override { if (e->type() == QEvent::KeyPress) ++n; return false; }
};

// Opens the focused drop-down list with F4 and picks `entry` with the
// arrows and Enter, all as key presses.
void pick_by_keys(TCustomComboBox* box, const AnsiString& entry) {
    QComboBox* c = box->Combo();
    Keys keys;
    c->installEventFilter(&keys);
    key("F4");
    const bool opened = xdesk::wait_until([c] { return c->view()->isVisible(); }, 3000);
    c->removeEventFilter(&keys);
    if (!opened) {
        note(std::string(box->Name) + ": the list did not open, keys " + std::to_string(keys.n) + " focus " +
             (QApplication::focusWidget() == c ? "on it" : "elsewhere"));
        xdesk::shot(kScreen, std::string(box->Name) + "-not-open");
        return;
    }
    const int target = box->Items->IndexOf(entry);
    xdesk::wait_until([&] {
        const int at = c->view()->currentIndex().row();
        if (at == target) return true;
        press(at < target ? "Down" : "Up");
        return false;
    }, 5000);
    key("Return");
    if (!xdesk::wait_until([c] { return !c->view()->isVisible(); }, 3000)) note(std::string(box->Name) + ": the list stayed open");
    xdesk::wait_until([box, target] { return box->ItemIndex == target; }, 3000);
    if (box->ItemIndex != target)
        note(std::string(box->Name) + ": chose " + std::to_string(box->ItemIndex) + " for " + std::to_string(target) +
             ", focus " + (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none"));
}

TEST(Wayland, KeyboardFlowTheBoxAfterEnterTheClipboardAndTheKeyboardStaysWithTheDialog) {
    WaylandFixture fx;
    auto run = apptest::run_program(
        [] {
            Application->Presenter = nullptr;
            TMain_Screen* m = Main_Screen;
            QMenuBar* bar = m->MenuBar();
            note("main window focused " + yes(xdesk::wait_until([m] { return focused(m->Widget()); })));
            xdesk::shot(kScreen, "main-window");
            key("F10");
            xdesk::wait_until([bar] { return bar->activeAction() != nullptr; }, 3000);
            key("Right");
            xdesk::wait_until([bar, m] { return bar->activeAction() == m->CreateStatements1->Action(); }, 3000);
            key("Return");  // the dialog: on_modal goes on
            xdesk::wait_until([] { return false; }, 300);
            m->Configuration1->Action()->trigger();
            note("main window focused again " + yes(xdesk::wait_until([m] { return focused(m->Widget()); })));
            key("F10");
            xdesk::wait_until([bar] { return bar->activeAction() != nullptr; }, 3000);
            key("Return");  // Exit, the first command
        },
        [](TForm* form) {
            QWidget* w = form->Widget();
            const bool got_keyboard = xdesk::wait_until([w] { return focused(w); });
            if (auto* c = dynamic_cast<TConfiguration*>(form)) {
                note("configuration: focused " + yes(got_keyboard) + ", transient for the main window " +
                     yes(transient_for(w, Main_Screen->Widget())) + ", client " + std::to_string(c->ClientWidth) + "x" +
                     std::to_string(c->ClientHeight));
                xdesk::shot(kScreen, "configuration-normal");
                // A click on the main window, which the dialog blocks: the
                // keyboard stays with the dialog.
                if (const auto main = sight(Main_Screen->Widget())) {
                    QWidget* mw = Main_Screen->Widget();
                    xdesk::click(*main + QPoint(mw->width() / 2, mw->height() - 20));
                    xdesk::wait_until([] { return false; }, 300);
                    note("configuration after a click on the main window: focused " +
                         yes(xdesk::wait_until([w] { return focused(w); }, 3000)) + ", open " + yes(c->ModalResult == mrNone));
                    xdesk::shot(kScreen, "configuration-after-main-window-click");
                } else {
                    note("main window not found on the screen");
                }
                key("Return");  // Edit has the focus
                xdesk::wait_until([c] { return bool(c->btn_save->Enabled); }, 3000);
                xdesk::shot(kScreen, "configuration-edit");
                key("Escape");  // keeps the edit
                QTest::qWait(100);
                note("configuration: Esc in the edit state keeps it " + yes(c->ModalResult == mrNone && c->btn_save->Enabled));
                c->btn_cancel->SetFocus();
                key("space");
                xdesk::wait_until([c] { return bool(c->btn_exit->Enabled); }, 3000);
                key("Escape");
                note("configuration: Esc in the normal state closes " +
                     yes(xdesk::wait_until([c] { return c->ModalResult != mrNone; }, 3000)));
                if (c->ModalResult == mrNone) c->Close();
                return;
            }
            auto* d = static_cast<TCreate_Statements*>(form);
            note("dialog: focused " + yes(got_keyboard) + ", transient for the main window " +
                 yes(transient_for(w, Main_Screen->Widget())) + ", on the database list " +
                 yes(QApplication::focusWidget() == d->fld_databases->Widget()) + ", menu highlight gone " +
                 yes(Main_Screen->MenuBar()->activeAction() == nullptr));
            // The outer size is the layout's: the client area and the frame that
            // the program draws itself on Wayland.
            const QMargins f = w->windowHandle()->frameMargins();
            note("dialog: outer " + std::to_string(d->ClientWidth + f.left() + f.right()) + "x" +
                 std::to_string(d->ClientHeight + f.top() + f.bottom()));
            xdesk::shot(kScreen, "create-statements-opened");

            pick_by_keys(d->fld_databases, "DEMO");
            xdesk::wait_until([d] { return d->fld_tables->Items->Count() > 0; }, 3000);
            note("tables: " + std::string(d->fld_tables->Items->Join(",")));
            key("Tab");
            xdesk::wait_until([d] { return QApplication::focusWidget() == d->fld_tables->Widget(); }, 3000);
            {
                BoxWatcher boxes(w, "message-box-after-enter");
                pick_by_keys(d->fld_tables, "parts");
                if (!xdesk::wait_until([&] { return boxes.seen == 1 && QApplication::activeModalWidget() == w; }))
                    note("no box after Enter in the list");
            }
            note("dialog focused after the box " + yes(xdesk::wait_until([w] { return focused(w); })));
            xdesk::shot(kScreen, "create-statements-table-chosen");
            const std::string clipboard = output_of("wl-paste", {"--no-newline"});
            const std::string listing = output_of(PDX_BINARY, {"listing", "DEMO", "parts", "--crlf"});
            note("clipboard is pdx listing --crlf " + yes(!listing.empty() && clipboard == listing));
            if (clipboard != listing) note("clipboard: " + clipboard.substr(0, 200));

            // The same by a click into the open list.
            {
                BoxWatcher boxes(w, "message-box-after-click");
                QComboBox* c = d->fld_tables->Combo();
                c->showPopup();
                xdesk::wait_until([c] { return c->view()->isVisible(); }, 3000);
                const QRect r = c->view()->visualRect(c->model()->index(0, 0));
                QTest::mouseClick(c->view()->viewport(), Qt::LeftButton, {}, r.center());
                if (!xdesk::wait_until([&] { return boxes.seen == 1 && QApplication::activeModalWidget() == w; }))
                    note("no box after a click in the list");
            }
            xdesk::wait_until([w] { return focused(w); });
            key("Escape");
            if (!xdesk::wait_until([d] { return d->ModalResult != mrNone; }, 3000)) {
                note("Esc did not close the dialog");
                d->Close();
            }
        });
    for (const auto& n : run.notes) std::printf("  %s\n", n.c_str());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.notes, (std::vector<std::string>{
        "main window focused yes",
        "dialog: focused yes, transient for the main window yes, on the database list yes, menu highlight gone yes",
        "dialog: outer 1011x605",
        "tables: parts",
        "message-box-after-enter: box transient for the dialog yes, focused yes, text yes",
        "dialog focused after the box yes",
        "clipboard is pdx listing --crlf yes",
        "message-box-after-click: box transient for the dialog yes, focused yes, text yes",
        "configuration: focused yes, transient for the main window yes, client 753x305",
        "configuration after a click on the main window: focused yes, open yes",
        "configuration: Esc in the edit state keeps it yes",
        "configuration: Esc in the normal state closes yes",
        "main window focused again yes",
    }));
}

// Every window in a dark theme, for looking at (PDXSCRIBE_SHOTS); the side
// bars' labels take the colour that reads on the bar.
TEST(Wayland, DarkThemeWindows) {
    WaylandFixture fx("clLime");
    auto run = apptest::run_program(
        [] {
            QPalette dark;
            dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
            dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
            dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
            dark.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
            dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
            for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
                dark.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
            QApplication::setPalette(dark);
            TMain_Screen* m = Main_Screen;
            xdesk::wait_until([m] { return focused(m->Widget()); });
            xdesk::shot(kScreen, "dark-main-window");
            m->CreateStatements1->Action()->trigger();
            m->Configuration1->Action()->trigger();
            m->Exit1->Action()->trigger();
        },
        [](TForm* form) {
            xdesk::wait_until([form] { return focused(form->Widget()); });
            if (auto* d = dynamic_cast<TCreate_Statements*>(form)) {
                apptest::pick(d->fld_databases, "DEMO");
                apptest::pick(d->fld_tables, "parts");
                xdesk::shot(kScreen, "dark-create-statements");
                note("Label3 " + std::string(ColorToString(d->Label3->Font->Color)));
            } else if (auto* c = dynamic_cast<TConfiguration*>(form)) {
                c->btn_edit->Click();
                xdesk::shot(kScreen, "dark-configuration-edit");
                c->btn_cancel->Click();
                note("GroupBox3 " + std::string(ColorToString(c->GroupBox3->Font->Color)));
            }
            form->Close();
        });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.notes, (std::vector<std::string>{"Label3 clBlack", "GroupBox3 clBlack"}));
}

}  // namespace
