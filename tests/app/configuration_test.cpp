// The Configuration dialog, driven as a user drives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "app_harness.h"
#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"

namespace {

using apptest::note;
using apptest::pick;
namespace fs = std::filesystem;

std::string on(bool b) { return b ? "on" : "off"; }

// Which controls are enabled and shown, and what the text field, the chooser
// and the side panel hold.
std::string state(TConfiguration* c) {
    // Everything goes into one string, so a single comparison also catches a control that changed
    // when it should not have. A chooser without a selection has index -1 and is written as
    // "none", since Items has no such entry; a table state other than dsEdit reads as "browsing".
    return "add " + on(c->btn_add->Enabled) + ", edit " + on(c->btn_edit->Enabled) + ", delete " + on(c->btn_delete->Enabled) +
           ", save " + on(c->btn_save->Enabled) + ", cancel " + on(c->btn_cancel->Enabled) + ", exit " + on(c->btn_exit->Enabled) +
           "; hint " + on(c->Label15->Visible) + "; field " + on(c->fld_sidebar_color->Enabled) + " \"" +
           std::string(c->fld_sidebar_color->Text) + "\"; chooser " + on(c->ColorBox1->Visible) + "/" +
           on(c->ColorBox1->Enabled) + " @" +
           (c->ColorBox1->ItemIndex >= 0 ? std::string(c->ColorBox1->Items->Get(c->ColorBox1->ItemIndex)) : "none") +
           "; panel " + std::string(ColorToString(c->Panel1->Color)) + "; table " +
           (c->table_config->State() == dsEdit ? "editing" : "browsing");
}


// The click goes through Qt's own event handling, not straight to the handler, so a disabled
// button ignores it as it would ignore a user.
void click(TButton* b) { QTest::mouseClick(b->Widget(), Qt::LeftButton); }

// The value stored in CONFIG.db now, read by a table of its own.
std::string stored() {
    // Because this table is opened apart from the dialog's, it sees only what has been posted:
    // after a pick without Save it still gives the old colour. PELMORA is an alias of the fixture,
    // so a Fixture must be alive when this is called.
    TTable t;
    t.DatabaseName = "PELMORA";
    t.TableName = "CONFIG";
    t.Active = true;
    return t.FieldByName("SIDE_BAR_COLOR")->AsString();
}

// Opens the Configuration dialog, runs `steps` on it, closes it with Exit,
// then opens a Create Statements dialog and notes its side bar.
apptest::Run with_dialog(std::function<void(TConfiguration*)> steps) {
    // Every run made here ends with one note more than `steps` records, the side bar colour of the
    // Create Statements dialog opened afterwards. That shows whether the setting reached the next
    // dialog and not only the table.
    return apptest::run_program(
        [] {
            Main_Screen->Configuration1->Action()->trigger();
            Main_Screen->CreateStatements1->Action()->trigger();
            Main_Screen->Exit1->Action()->trigger();
        },
        [steps](TForm* form) {
            // The same callback receives both dialogs, one after the other, so the type decides
            // what is done with each.
            if (auto* c = dynamic_cast<TConfiguration*>(form)) {
                steps(c);
                // Exit is disabled while a record is being edited. Steps that end in the edit
                // state would leave the click without effect and the dialog open, so Close is
                // asked for instead.
                if (c->btn_exit->Enabled) click(c->btn_exit);
                else c->Close();
            } else if (auto* d = dynamic_cast<TCreate_Statements*>(form)) {
                note("next Create Statements: " + std::string(ColorToString(d->Panel1->Color)));
                d->Close();
            }
        });
}

TEST(ConfigurationDialog, LayoutAndOpening) {
    apptest::Fixture fx("clRed");
    auto run = with_dialog([](TConfiguration* c) {
        note("client " + std::to_string(c->ClientWidth) + "x" + std::to_string(c->ClientHeight) + " caption \"" +
             std::string(c->Caption) + "\" fixed " + on(c->BorderStyle == bsSingle) + " icons " +
             on(!c->BorderIcons.Get().Empty()));
        std::string order;
        // The controls are listed in the order Tab should visit them, so a correct layout yields
        // the plain sequence 0 to 7.
        for (TWinControl* w : std::initializer_list<TWinControl*>{c->btn_add, c->btn_edit, c->btn_delete, c->btn_save,
                                                                  c->btn_cancel, c->btn_exit, c->fld_sidebar_color, c->ColorBox1})
            order += std::to_string(w->TabOrder) + " ";
        note("tab order " + order);
        note("chooser offers clLime " + on(c->ColorBox1->Items->IndexOf("clLime") >= 0) + ", " +
             std::to_string(c->ColorBox1->Items->Count()) + " colours");
        note(state(c));
    });
    EXPECT_TRUE(run.boxes.empty());
    // Four notes come from the steps and one from the dialog opened after them. The assertion
    // stops the test before the lines below index into a shorter list.
    ASSERT_EQ(run.notes.size(), 5u);
    EXPECT_EQ(run.notes[0], "client 753x305 caption \"\" fixed on icons off");
    EXPECT_EQ(run.notes[1], "tab order 0 1 2 3 4 5 6 7 ");
    // The first 25 characters end just after "on,", so the number of colours is recorded for the
    // reader of a failure but not fixed by the test.
    EXPECT_EQ(run.notes[2].substr(0, 25), "chooser offers clLime on,");
    // The stored colour shows in the field and on the panel at once, while the chooser is hidden
    // and has no selection: it gets one only when Edit is pressed.
    EXPECT_EQ(run.notes[3], "add off, edit on, delete off, save off, cancel off, exit on; hint off; field off \"clRed\"; "
                            "chooser off/off @none; panel clRed; table browsing");
    EXPECT_EQ(run.notes[4], "next Create Statements: clRed");
}

TEST(ConfigurationDialog, EditPickSaveStoresTheChoiceAndTheNextDialogShowsIt) {
    apptest::Fixture fx("clLime");
    auto run = with_dialog([](TConfiguration* c) {
        // The three notes follow the value through the dialog. Edit selects the stored colour in
        // the chooser, a pick moves only the chooser, and Save carries its selection to the field,
        // the panel and the table. In the middle note the chooser is at clRed while the other
        // three still hold clLime.
        click(c->btn_edit);
        note("edit: " + state(c) + "; chooser at " + std::to_string(c->ColorBox1->Left) + "," + std::to_string(c->ColorBox1->Top));
        pick(c->ColorBox1, "clRed");
        note("picked: " + state(c) + "; stored " + stored());
        click(c->btn_save);
        note("saved: " + state(c) + "; stored " + stored());
    });
    // The text after << is evaluated only when the check fails, which means a box exists, so
    // boxes[0] is not read from an empty list.
    EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].text;
    EXPECT_EQ(run.notes, (std::vector<std::string>{
        "edit: add off, edit off, delete off, save on, cancel on, exit off; hint on; field on \"clLime\"; chooser on/on @clLime; "
        "panel clLime; table editing; chooser at 184,32",
        "picked: add off, edit off, delete off, save on, cancel on, exit off; hint on; field on \"clLime\"; chooser on/on @clRed; "
        "panel clLime; table editing; stored clLime",
        "saved: add off, edit on, delete off, save off, cancel off, exit on; hint off; field off \"clRed\"; chooser off/off @clRed; "
        "panel clRed; table browsing; stored clRed",
        "next Create Statements: clRed"}));
}

TEST(ConfigurationDialog, CancelKeepsTheStoredColour) {
    apptest::Fixture fx("clLime");
    auto run = with_dialog([](TConfiguration* c) {
        click(c->btn_edit);
        pick(c->ColorBox1, "clBlue");
        // Cancel drops the edit but does not move the chooser back: it ends hidden with clBlue
        // selected, while field, panel and table hold clLime.
        click(c->btn_cancel);
        note(state(c) + "; stored " + stored());
    });
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.notes, (std::vector<std::string>{
        "add off, edit on, delete off, save off, cancel off, exit on; hint off; field off \"clLime\"; chooser off/off @clBlue; "
        "panel clLime; table browsing; stored clLime",
        "next Create Statements: clLime"}));
}

TEST(ConfigurationDialog, TypingRecoloursThePanelAndSaveStoresTheChoosersSelection) {
    apptest::Fixture fx("clLime");
    auto run = with_dialog([](TConfiguration* c) {
        click(c->btn_edit);
        auto* edit = static_cast<QLineEdit*>(c->fld_sidebar_color->Widget());
        // With the whole text selected, the first key replaces the stored name instead of adding
        // to it.
        edit->selectAll();
        QTest::keyClicks(edit, "clBl");
        // "clBl" is not a colour name, so the panel keeps clLime. The two letters that follow
        // complete clBlue, and the panel changes at that moment, before anything is saved.
        note("partly typed: " + std::string(ColorToString(c->Panel1->Color)));
        QTest::keyClicks(edit, "ue");
        note("typed: " + std::string(ColorToString(c->Panel1->Color)) + " field " + std::string(c->fld_sidebar_color->Text));
        // The field says clBlue and the chooser clYellow when Save is pressed, which shows that
        // the chooser's selection wins over typed text.
        pick(c->ColorBox1, "clYellow");
        click(c->btn_save);
        note("saved: " + std::string(ColorToString(c->Panel1->Color)) + " stored " + stored());
    });
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.notes, (std::vector<std::string>{"partly typed: clLime", "typed: clBlue field clBlue",
                                                   "saved: clYellow stored clYellow", "next Create Statements: clYellow"}));
}

TEST(ConfigurationDialog, StoredTextsThatMatchNoItemAndLetterCase) {
    // `chosen` is what the chooser should select on Edit. CLRED finds clRed because case is
    // ignored; the other two match no entry and leave the index at -1.
    struct { const char* stored; const char* chosen; } cases[] = {{"", "none"}, {"clNoSuch", "none"}, {"CLRED", "clRed"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stored);
        apptest::Fixture fx(k.stored);
        auto run = with_dialog([](TConfiguration* c) {
            click(c->btn_edit);
            const int i = c->ColorBox1->ItemIndex;
            note(i >= 0 ? std::string(c->ColorBox1->Items->Get(i)) : "none");
            // Save with nothing chosen is refused and writes nothing.
            if (i < 0) {
                click(c->btn_save);
                note(std::string("still editing ") + on(c->table_config->State() == dsEdit && c->btn_save->Enabled) +
                     ", stored \"" + stored() + "\"");
            }
            // Both paths are still in the edit state here, so Cancel is needed before with_dialog
            // can leave through Exit.
            click(c->btn_cancel);
        });
        ASSERT_GE(run.notes.size(), 1u);
        EXPECT_EQ(run.notes[0], k.chosen);
        if (std::string(k.chosen) == "none") {
            ASSERT_EQ(run.boxes.size(), 1u);
            EXPECT_NE(run.boxes[0].text.find("Choose a colour"), std::string::npos) << run.boxes[0].text;
            // The second note exists only for the cases without a selection, so it is read inside
            // this branch. It shows the stored text unchanged after the refused Save.
            EXPECT_EQ(run.notes[1], std::string("still editing on, stored \"") + k.stored + "\"");
        }
    }
}

TEST(ConfigurationDialog, ARefusedPostIsShownAndTheEditStateStays) {
    apptest::Fixture fx("clLime");
    // Write permission is taken from the files and not from the folder. The record can still be
    // read and put into the edit state, so the failure comes at Save, the step under test.
    for (const auto& e : fs::directory_iterator(fx.pelmora())) fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto run = with_dialog([](TConfiguration* c) {
        click(c->btn_edit);
        pick(c->ColorBox1, "clRed");
        click(c->btn_save);
        // The refused Save had already put clRed into the record, so field and panel show it while
        // the table is still editing. Cancel then brings both back to clLime, and the chooser
        // keeps the user's pick.
        note("after refusal: " + state(c));
        click(c->btn_cancel);
        note("after cancel: " + state(c));
    });
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_TRUE(run.boxes[0].error);
    EXPECT_NE(run.boxes[0].text.find("read-only"), std::string::npos) << run.boxes[0].text;
    EXPECT_EQ(run.notes, (std::vector<std::string>{
        "after refusal: add off, edit off, delete off, save on, cancel on, exit off; hint on; field on \"clRed\"; chooser on/on @clRed; "
        "panel clRed; table editing",
        "after cancel: add off, edit on, delete off, save off, cancel off, exit on; hint off; field off \"clLime\"; chooser off/off @clRed; "
        "panel clLime; table browsing",
        "next Create Statements: clLime"}));
}

// Waits (at most a while) until the other instance has made the file `flag`.
void wait_for(const fs::path& flag) {
    // 3000 rounds of 10 ms make about 30 seconds at most, so a partner that never raises its flag
    // cannot block the test for good.
    for (int i = 0; i < 3000 && !fs::exists(flag); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(flag)) note("waited in vain for " + flag.filename().string());
}

// Only the existence of the file counts. The stream is a temporary, closed at the end of the
// statement.
void raise_flag(const fs::path& flag) { std::ofstream(flag) << "up"; }

// Two instances of the program, both in the Configuration dialog, both press Edit: the second
// is told that the record is being edited elsewhere and its dialog stays in the normal state,
// untouched (so there is no Save to fail); the first's Save is what the table holds.
TEST(ConfigurationDialog, TwoInstancesEditingTheSettingTheSecondIsRefusedAndStaysNormal) {
    apptest::Fixture fx("clLime");
    // The two instances are separate processes that share no memory, so they signal each other
    // through files in the fixture's folder.
    const fs::path first_editing = fx.dir / "first-editing", second_done = fx.dir / "second-done";
    // run_program blocks until its child has ended, so the first instance gets a thread of its
    // own. The lambda borrows the flags and the fixture by reference, and first.get() below makes
    // sure it is done before they go.
    auto first = std::async(std::launch::async, [&] {
        return with_dialog([&](TConfiguration* c) {
            click(c->btn_edit);
            raise_flag(first_editing);
            wait_for(second_done);
            pick(c->ColorBox1, "clGreen");
            click(c->btn_save);
            note("first after save: " + state(c));
        });
    });
    // The second instance starts only once the first holds the record in edit. Started earlier, it
    // could win the record and the roles would be swapped.
    wait_for(first_editing);
    auto second = with_dialog([](TConfiguration* c) {
        // Comparing with the state before the click proves that the refusal changed no control,
        // and the note then needs only "as before".
        const std::string before = state(c);
        c->btn_edit->SetFocus();
        click(c->btn_edit);
        note(std::string("second after edit: ") + (state(c) == before ? "as before" : state(c)) + "; focus on Edit " +
             on(c->btn_edit->Focused()));
        click(c->btn_save);  // disabled: nothing happens
        note("second after save: stored " + stored());
    });
    // This comes after the whole second run, so everything the second instance read was read
    // before the first one saved; that is why its notes still say clLime.
    raise_flag(second_done);
    const apptest::Run first_run = first.get();

    ASSERT_EQ(second.boxes.size(), 1u);
    EXPECT_TRUE(second.boxes[0].error);
    EXPECT_NE(second.boxes[0].text.find("CONFIG.DB: the record is being edited elsewhere"), std::string::npos)
        << second.boxes[0].text;
    EXPECT_EQ(second.notes, (std::vector<std::string>{"second after edit: as before; focus on Edit on",
                                                      "second after save: stored clLime",
                                                      "next Create Statements: clLime"}));
    EXPECT_TRUE(first_run.boxes.empty()) << first_run.boxes[0].text;
    EXPECT_EQ(first_run.notes, (std::vector<std::string>{
        "first after save: add off, edit on, delete off, save off, cancel off, exit on; hint off; field off \"clGreen\"; "
        "chooser off/off @clGreen; panel clGreen; table browsing",
        "next Create Statements: clGreen"}));
    EXPECT_EQ(stored(), "clGreen");
}

// Esc, the title bar's close button and Alt+F4 all reach the form as a close request: in the
// normal state it closes the dialog as Exit does, in the edit state the edit stays. Tab never
// stops on the text field the chooser covers.
TEST(ConfigurationDialog, EscAndCloseRequestsActAsExitOnlyInTheNormalState) {
    apptest::Fixture fx("clLime");
    for (const bool by_key : {true, false}) {
        SCOPED_TRACE(by_key ? "Esc" : "close request");
        auto run = apptest::run_program(
            [] {
                Main_Screen->Configuration1->Action()->trigger();
                Main_Screen->Exit1->Action()->trigger();
            },
            [by_key](TForm* form) {
                auto* c = static_cast<TConfiguration*>(form);
                auto request = [c, by_key] {
                    // The key goes to the widget that has the focus, as from a real keyboard, and
                    // has to find its way from there to the form.
                    if (by_key) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                    else c->Widget()->close();
                    QApplication::processEvents();
                };
                click(c->btn_edit);
                std::string stops;
                c->btn_save->SetFocus();
                // Starting at Save, four Tabs go to Cancel, past the disabled Exit and the covered
                // text field to the chooser, then round past the disabled Add, Edit and Delete to
                // Save, and to Cancel again.
                for (int i = 0; i < 4; ++i) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    QWidget* f = QApplication::focusWidget();
                    stops += f == c->fld_sidebar_color->Widget() ? "field " : f == c->ColorBox1->Widget() ? "chooser " :
                             f == c->btn_save->Widget() ? "save " : f == c->btn_cancel->Widget() ? "cancel " : "other ";
                }
                note("tab stops: " + stops);
                request();
                // Result 0 is mrNone: the request was turned down and the dialog is still open.
                // After Cancel the same request gives 2, which is mrCancel.
                note("edit state: result " + std::to_string(c->ModalResult) + ", " + state(c));
                click(c->btn_cancel);
                request();
                note("normal state: result " + std::to_string(c->ModalResult));
                // If the request did not close the dialog, this does, so that a failure appears as
                // a wrong note and not as a child that never ends.
                if (c->ModalResult == mrNone) c->Close();
            });
        EXPECT_TRUE(run.boxes.empty()) << run.boxes[0].text;
        EXPECT_EQ(run.notes, (std::vector<std::string>{
            "tab stops: cancel chooser save cancel ",
            "edit state: result 0, add off, edit off, delete off, save on, cancel on, exit off; hint on; field on \"clLime\"; "
            "chooser on/on @clLime; panel clLime; table editing",
            "normal state: result 2"}));
    }
}

}  // namespace
