// Start-up, the main window and the lifetime of the dialogs.
#include <gtest/gtest.h>

#include <QImage>
#include <QComboBox>
#include <QMenuBar>
#include <QTimer>

#include <stdexcept>

#include "app_harness.h"
#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"

namespace {

using apptest::note;

// Runs the command's handler directly and, for a command that opens a dialog, comes back only
// after that dialog has closed.
void choose(TMenuItem* item) { item->Action()->trigger(); }

// The checks inside the running program write notes, and the whole list is compared after it has
// ended. A failed check therefore shows up as a differing line, such as "visible 0" in place of
// "visible 1".
TEST(Startup, MainWindowShowsTheBannerUnscaledAndThreeCommandsAndExitEndsWithZero) {
    apptest::Fixture fx;
    auto run = apptest::run_program([] {
        TMain_Screen* m = Main_Screen;
        note("main " + std::to_string(Application->MainForm() == m) + " visible " + std::to_string(bool(m->Visible)));
        note("caption " + std::string(m->Caption));
        note("outer " + std::to_string(m->Width) + "x" + std::to_string(m->Height));
        std::string menu;
        // Each caption is followed by a bar, so a missing, extra or moved command changes the
        // text.
        for (int i = 0; i < m->MainMenu1->Items->Count(); ++i) menu += std::string(m->MainMenu1->Items->Items(i)->Caption) + "|";
        note("menu " + menu);
        note("picture " + std::to_string(m->Image1->Picture->Width()) + "x" + std::to_string(m->Image1->Picture->Height()) +
             " depth " + std::to_string(m->Image1->Picture->Image().depth()) + " stretch " +
             std::to_string(bool(m->Image1->Stretch)));
        // Drawn at its own size from the top-left corner: the control's pixels
        // are the picture's, and beyond the picture lies the background.
        const QImage shown = m->Image1->Widget()->grab().toImage();
        const QImage& pic = m->Image1->Picture->Image();
        bool same = true;
        // The picture is 534x236, so (533, 235) is its last pixel and (267, 118) its middle.
        // Scaling or centring would move at least some of these points.
        for (QPoint p : {QPoint(0, 0), QPoint(100, 50), QPoint(533, 235), QPoint(267, 118)})
            same = same && shown.pixel(p) == pic.pixel(p);
        // (535, 239) lies just outside the picture to the right and below; it must differ from the
        // picture's last pixel, or the picture has been stretched over it.
        note("unscaled " + std::to_string(same) + " beyond " + std::to_string(shown.pixel(535, 239) != pic.pixel(533, 235)));
        // Two hidden dialog instances exist from start-up, never shown.
        note("hidden " + std::to_string(Configuration != nullptr && !Configuration->Visible) +
             std::to_string(Create_Statements != nullptr && !Create_Statements->Visible));
        // Exit comes last because it ends the message loop and with it the run.
        choose(m->Exit1);
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.notes, (std::vector<std::string>{
                             "main 1 visible 1", "caption Main_Screen", "outer 546x295",
                             "menu Exit|Create Statements|Configuration|", "picture 534x236 depth 32 stretch 0",
                             "unscaled 1 beyond 1", "hidden 11"}));
}

TEST(Startup, WithoutTheConfigurationTableOneErrorBoxAndNoMainWindow) {
    // With nullptr the fixture makes no configuration table. The start then fails before the loop,
    // yet the exit code is still 0; the single box is the only sign of the failure.
    apptest::Fixture fx(nullptr);
    auto run = apptest::run_program([] { note("the loop ran"); });
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_TRUE(run.boxes[0].error);
    EXPECT_NE(run.boxes[0].text.find("CONFIG"), std::string::npos) << run.boxes[0].text;
    EXPECT_NE(run.boxes[0].text.find("pdx setup"), std::string::npos) << run.boxes[0].text;
    EXPECT_TRUE(run.notes.empty());
}

TEST(Startup, AnExceptionFromAHandlerIsShownAndTheProgramGoesOn) {
    // An alias whose folder is gone: choosing it in the dialog fails.
    apptest::Fixture fx;
    fx.add_alias("GONE", fx.dir / "no-such-folder");
    auto run = apptest::run_program(
        [] {
            choose(Main_Screen->CreateStatements1);
            note("back in the main window");
            choose(Main_Screen->Exit1);
        },
        [](TForm* form) {
            auto* d = static_cast<TCreate_Statements*>(form);
            // The choice makes the dialog's handler throw. The exception is shown in a box and
            // does not reach this function, so the note below is still written and the table list
            // is still empty.
            apptest::pick(d->fld_databases, "GONE");
            note("the dialog goes on, " + std::to_string(d->fld_tables->Items->Count()) + " tables");
            d->Close();
        });
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_TRUE(run.boxes[0].error);
    EXPECT_NE(run.boxes[0].text.find("no-such-folder does not exist"), std::string::npos) << run.boxes[0].text;
    // The order matters too: the dialog's note comes first because the menu command does not
    // return before the dialog is closed.
    EXPECT_EQ(run.notes, (std::vector<std::string>{"the dialog goes on, 0 tables", "back in the main window"}));
}

TEST(Startup, AConfigurationRecordWithoutTheColourFieldEndsTheStart) {
    apptest::Fixture fx(nullptr);
    // The table exists and has a record, but its field is called OTHER_FIELD, so the start gets
    // further than with no table and fails on the missing SIDE_BAR_COLOR.
    apptest::make_config(fx.pelmora(), "x", "OTHER_FIELD");
    auto run = apptest::run_program([] { note("the loop ran"); });
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_NE(run.boxes[0].text.find("SIDE_BAR_COLOR"), std::string::npos) << run.boxes[0].text;
    EXPECT_TRUE(run.notes.empty());
}

TEST(Startup, AnExceptionThatEscapesTheLoopIsShownAndEndsTheProgramWithZero) {
    apptest::Fixture fx;
    // The platform's own Exception is shown with its message, while a std::runtime_error gives an
    // error box with empty text; its what() does not appear.
    struct { bool foreign; const char* shown; } cases[] = {{true, ""}, {false, "escaped"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.foreign);
        const bool foreign = c.foreign;
        auto run = apptest::run_program([foreign] {
            // Outside any event handler: nothing catches it before the entry point.
            QTimer::singleShot(0, [foreign] {
                if (foreign) throw std::runtime_error("not the platform's exception");
                throw Exception("escaped");
            });
            // This timer is due after the throwing one. Its note would appear only if the loop had
            // survived the exception, so the empty notes below prove that it ended.
            QTimer::singleShot(50, [] { note("the loop went on"); });
        });
        EXPECT_EQ(run.exit_code, 0);
        ASSERT_EQ(run.boxes.size(), 1u);
        EXPECT_TRUE(run.boxes[0].error);
        EXPECT_EQ(run.boxes[0].text, c.shown);
        EXPECT_TRUE(run.notes.empty());
    }
}

TEST(Startup, EachOpeningOfADialogIsAFreshInstance) {
    apptest::Fixture fx;
    auto run = apptest::run_program(
        [] {
            choose(Main_Screen->CreateStatements1);
            choose(Main_Screen->CreateStatements1);
            choose(Main_Screen->Configuration1);
            choose(Main_Screen->Exit1);
        },
        [](TForm* form) {
            if (auto* d = dynamic_cast<TCreate_Statements*>(form)) {
                // Written before anything is changed, so these counts and the memo text show the
                // state in which the instance was opened.
                note("tables " + std::to_string(d->fld_tables->Items->Count()) + " fields " +
                     std::to_string(d->ListBox_Fields->Items->Count()) + " memo " + std::string(d->Memo1->Text));
                // Leave this instance changed: the next one must not show it.
                d->fld_databases->ItemIndex = 0;
                // The handler is called explicitly after the index is set, so that the instance
                // really holds a chosen database when it closes.
                Application->Dispatch([d] { d->fld_databasesChange(d); });
                note("owner " + std::to_string(d->Owner() == Main_Screen));
            } else if (auto* c = dynamic_cast<TConfiguration*>(form)) {
                note("configuration " + std::to_string(c->Owner() == Main_Screen));
            }
            form->Close();
        });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.boxes.empty());
    // The second pair of lines equals the first although the first instance was left changed. A
    // dialog that was kept and shown again would still carry the earlier choice.
    EXPECT_EQ(run.notes, (std::vector<std::string>{"tables 0 fields 0 memo Memo1\r\n", "owner 1",
                                                   "tables 0 fields 0 memo Memo1\r\n", "owner 1", "configuration 1"}));
}

}  // namespace
