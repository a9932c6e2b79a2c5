// The Create Statements dialog, driven as a user drives it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include "app_harness.h"
#include "forms/Unit1.h"
#include "forms/Unit1070.h"
#include "forms/Unit2.h"
#include "generator/create_statements.h"
#include "generator/ttable_definition.h"
#include "paradox/create_table.h"
#include "platform/rtl/codepage.h"

namespace {

using apptest::note;
using apptest::pick;
namespace fs = std::filesystem;


std::string items(TStrings* s) { return s->Join("|"); }

// The database DATA: real tables, a table with Windows-1252 names, and a file
// that only pretends to be a table; EMPTY: a folder without tables.
struct DialogFixture : apptest::Fixture {
    // The base class sets up PELMORA first, so every database list holds DATA, EMPTY and PELMORA.
    // Only the CUSTOMER files and x.db depend on the corpus; the table with Windows-1252 names is
    // made here, so tests that need no more than that run without it.
    explicit DialogFixture(const char* color = "clRed") : apptest::Fixture(color) {
        const fs::path data = dir / "data";
        fs::create_directories(data);
        if (testsupport::have_corpus()) {
            // The companion files have to come along with the table: the listing includes its
            // indexes, and one test later damages CUSTOMER.X06.
            for (const char* ext : {"DB", "PX", "X06", "Y06", "MB"})
                testsupport::copy_corpus(std::string("paradoxdriver/db/CUSTOMER.") + ext, data / (std::string("CUSTOMER.") + ext));
            testsupport::copy_corpus("not-paradox/customer.db", data / "x.db");
        }
        // A table made by the engine, with Windows-1252 names (its file name is UTF-8 on disk).
        TTable made;
        // A folder path serves as the database name here, since the alias DATA is added only
        // further down.
        made.DatabaseName = data.string();
        made.TableName = "Z\xE4hler";
        made.TableType = ttParadox;
        *made.FieldDefs->AddFieldDef() = TFieldDef{"Gr\xF6\xDF" "e", ftString, 10, 0, false};
        *made.FieldDefs->AddFieldDef() = TFieldDef{"Nr", ftInteger, 0, 0, true};
        // The literal is split before the e because e is a hexadecimal digit: unsplit, the
        // compiler would take it as part of the \xDF escape. The index has no name, as is usual
        // for a Paradox primary key, and covers the first field.
        made.IndexDefs->Add("", "Gr\xF6\xDF" "e", TIndexOptions() << ixPrimary << ixUnique);
        made.CreateTable();
        fs::create_directories(dir / "empty");
        // The folder holds a file that is not a table, so the test shows that such files are left
        // out of the list, not just that an empty folder gives an empty list.
        dir.write("empty/notes.txt", "no tables here");
        add_alias("DATA", data);
        add_alias("EMPTY", dir / "empty");
    }
};

// Makes the expected listing with a table of its own and the generator alone, so the dialog's pane
// is compared with something that did not pass through its controls. The table name is also what
// the generated function is named after.
std::string listing_of(const AnsiString& database, const AnsiString& table) {
    TTable t;
    t.DatabaseName = database;
    t.TableName = table;
    t.Active = true;
    TTableDefinition def(t);
    TStringList lines;
    write_create_statements(table, def, lines);
    return lines.Text();
}

// The number after each @ is the selected index, -1 for none. Of the pane only the line count is
// given, which is enough to tell an empty, a partial and a full listing apart.
std::string state(TCreate_Statements* d) {
    return "bar " + std::string(ColorToString(d->Panel1->Color)) + "; databases " + items(d->fld_databases->Items) + " @" +
           std::to_string(d->fld_databases->ItemIndex) + "; tables " + items(d->fld_tables->Items) + " @" +
           std::to_string(d->fld_tables->ItemIndex) + "; fields " + items(d->ListBox_Fields->Items) + "; memo " +
           std::to_string(d->Memo1->Lines->Count()) + " lines";
}

// Makes the dialog the active form again after another form was.
void activate_again(TForm* d) {
    // A form gets its activation event only when it was not the active one, so another form has to
    // take over first. Events are processed after each change, or the two activations could be
    // handled as if nothing had happened. In the tests the database choice is gone afterwards.
    TForm other(nullptr);
    other.Show();
    other.Widget()->activateWindow();
    QApplication::processEvents();
    d->Widget()->activateWindow();
    QApplication::processEvents();
}

TEST(CreateStatementsDialog, StagesFromOpeningToTheListingOnTheClipboard) {
    SKIP_WITHOUT_CORPUS();
    DialogFixture fx;
    auto run = apptest::run_program(
        [] {
            // The hidden form shows what the layout alone gives: a lime bar, empty lists and the
            // pane's default text "Memo1". The stored red arrives only with the activation.
            auto* hidden = Create_Statements;  // made at start-up, never shown
            note("created: " + state(hidden) + " memo=" + std::string(hidden->Memo1->Lines->Get(0)));
            Main_Screen->CreateStatements1->Action()->trigger();
            Main_Screen->Exit1->Action()->trigger();
        },
        [](TForm* form) {
            auto* d = static_cast<TCreate_Statements*>(form);
            note("activated: " + state(d));
            pick(d->fld_databases, "DATA");
            note("database: " + state(d));
            // The clipboard belongs to the whole application, so a known text is put there first
            // to show that the copy came from this table choice.
            QGuiApplication::clipboard()->setText("sentinel");
            pick(d->fld_tables, "CUSTOMER");
            note("table: " + state(d));
            const std::string pane = d->Memo1->Lines->Text();
            // The pane is compared inside the child, where the fixture's aliases and the program's
            // code page are in force; the parent receives only yes or no.
            note(std::string("same listing ") + (pane == listing_of("DATA", "CUSTOMER") ? "yes" : "no"));
            note(std::string("all selected ") + (d->Memo1->SelText() == d->Memo1->Text ? "yes" : "no: " + std::string(d->Memo1->SelText()).substr(0, 40)));
            // The clipboard text is turned from UTF-8 into the program's code page, so that it can
            // be compared byte for byte with the pane's text.
            const std::string clip = rtl::from_utf8(QGuiApplication::clipboard()->text().toStdString());
            note(std::string("clipboard is the pane ") + (clip == std::string(d->Memo1->Text) ? "yes" : "no"));
            // Lines->Text() ends the last line with CR LF too, while the editor's own text may
            // stop without it, so both forms are accepted.
            note(std::string("pane text is the listing with CR LF ") + (std::string(d->Memo1->Text) + "\r\n" == pane || std::string(d->Memo1->Text) == pane ? "yes" : "no"));
            // The same table once more: the field list must be filled anew and not added to, so it
            // stays at 10 entries and does not become 20. This pick also brings the second
            // confirmation.
            pick(d->fld_tables, "CUSTOMER");
            note(std::string("again the same ") + (d->Memo1->Lines->Text() == pane ? "yes" : "no") + ", fields " +
                 std::to_string(d->ListBox_Fields->Items->Count()));
            activate_again(d);
            // A new activation loads the databases again and so clears that choice, from @0 to
            // @-1, while the tables, the fields and the 48 lines stay.
            note("later: " + state(d));
            d->Close();
        });
    EXPECT_EQ(run.exit_code, 0);
    const std::string fields = "CustNo|FirstName|LastName|EMail|Street|City|State/Prov|Zip/Postal Code|Comments|DateEntered";
    EXPECT_EQ(run.notes, (std::vector<std::string>{
        "created: bar clLime; databases  @-1; tables  @-1; fields ; memo 1 lines memo=Memo1",
        "activated: bar clRed; databases DATA|EMPTY|PELMORA @-1; tables  @-1; fields ; memo 1 lines",
        "database: bar clRed; databases DATA|EMPTY|PELMORA @0; tables CUSTOMER|x|Z\xE4hler @-1; fields ; memo 0 lines",
        "table: bar clRed; databases DATA|EMPTY|PELMORA @0; tables CUSTOMER|x|Z\xE4hler @0; fields " + fields + "; memo 48 lines",
        "same listing yes", "all selected yes", "clipboard is the pane yes", "pane text is the listing with CR LF yes",
        "again the same yes, fields 10",
        "later: bar clRed; databases DATA|EMPTY|PELMORA @-1; tables CUSTOMER|x|Z\xE4hler @0; fields " + fields + "; memo 48 lines",
    }));
    // The confirmation, once for each table choice.
    ASSERT_EQ(run.boxes.size(), 2u);
    for (const auto& b : run.boxes) {
        EXPECT_EQ(b.text, "\n\nCommands copied to clipboard\n\n");
        EXPECT_EQ(b.caption, "");
        // Flags of 0 mean a plain OK button without an icon.
        EXPECT_EQ(b.flags, 0);
        EXPECT_FALSE(b.error);
    }
}

TEST(CreateStatementsDialog, TheConfirmationHasOneOkButtonNoIconAndNoTitle) {
    int argc = 1;
    char name[] = "t";
    char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication qt(argc, argv);
    // The box is built here without being shown, so its buttons, icon and title can be read
    // directly, which the recorded text and flags of a child run cannot offer.
    auto box = Application->CreateMessageBox({"\n\nCommands copied to clipboard\n\n", "", 0, TMessageKind::Message});
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->text().toStdString(), "\n\nCommands copied to clipboard\n\n");
    EXPECT_TRUE(box->windowTitle().isEmpty());
}

TEST(CreateStatementsDialog, Windows1252NamesAppearAsTheirCharacters) {
    DialogFixture fx;
    auto run = apptest::run_program([] {
        Main_Screen->CreateStatements1->Action()->trigger();
        Main_Screen->Exit1->Action()->trigger();
    }, [](TForm* form) {
        auto* d = static_cast<TCreate_Statements*>(form);
        pick(d->fld_databases, "DATA");
        pick(d->fld_tables, "Z\xE4hler");
        // These texts are taken from the Qt widgets, where they are Unicode, so E4 in the table
        // name must have become ä, which is C3 A4 in UTF-8. Reading the component's own strings
        // would only give back the original bytes.
        note(d->fld_tables->Combo()->currentText().toStdString());
        note(d->ListBox_Fields->List()->item(0)->text().toStdString());
        const std::string text = d->Memo1->Editor()->toPlainText().toStdString();
        // The function name is built from the table name in lower case, so the pane is searched
        // for a small z, while the list shows the capital.
        note(text.find("create_z\xC3\xA4hler_table") != std::string::npos ? "pane ok" : "pane wrong");
        note(QGuiApplication::clipboard()->text().toStdString().find("\"Gr\xC3\xB6\xC3\x9F" "e\"") != std::string::npos
                 ? "clipboard ok" : "clipboard wrong");
        d->Close();
    });
    EXPECT_EQ(run.notes, (std::vector<std::string>{"Z\xC3\xA4hler", "Gr\xC3\xB6\xC3\x9F" "e", "pane ok", "clipboard ok"}));
}

TEST(CreateStatementsDialog, FailuresLeaveTheStateTheCompletedStepsSet) {
    SKIP_WITHOUT_CORPUS();
    DialogFixture fx;
    auto run = apptest::run_program([] {
        Main_Screen->CreateStatements1->Action()->trigger();
        Main_Screen->Exit1->Action()->trigger();
    }, [&fx](TForm* form) {
        auto* d = static_cast<TCreate_Statements*>(form);
        // A database without Paradox tables empties the table list, the field list and the pane.
        pick(d->fld_databases, "DATA");
        // A full listing is made first, so that the emptied lists and the pane of 0 lines are the
        // work of the change to EMPTY.
        pick(d->fld_tables, "CUSTOMER");
        pick(d->fld_databases, "EMPTY");
        note("empty database: " + state(d));

        // A table that cannot be opened: the error is shown, nothing copied, nothing confirmed.
        pick(d->fld_databases, "DATA");
        QGuiApplication::clipboard()->setText("sentinel");
        pick(d->fld_tables, "x");
        // The table name is set before opening fails, so Table1 ends closed but already on x. The
        // clipboard still holds the sentinel, because the copy comes after a successful open.
        note("sqlite: " + state(d) + "; clipboard " + QGuiApplication::clipboard()->text().toStdString() +
             "; Table1 " + (d->Table1->Active ? "open" : "closed") + " on " + std::string(d->Table1->TableName));

        // An index file that turns unreadable once the table is open: the lines
        // written stay, and nothing is copied or confirmed.
        const fs::path x06 = fx.dir / "data" / "CUSTOMER.X06";
        // The link is told when the data source changes. It acts only while Table1 is active, so
        // the open itself succeeds with a good index file, and the file is cut to zero bytes
        // before the generator gets to the indexes.
        d->ds_config->AddLink([x06, d] { if (d->Table1->Active) fs::resize_file(x06, 0); }, [] {});
        pick(d->fld_tables, "CUSTOMER");
        // The first 32 characters of the last line reach exactly to the end of the name
        // DateEntered, the last field: the listing stops at 40 of its 48 lines, after the fields
        // and before the index definitions.
        note("index: " + state(d) + "; last " + std::string(d->Memo1->Lines->Get(d->Memo1->Lines->Count() - 1)).substr(0, 32) +
             "; clipboard " + QGuiApplication::clipboard()->text().toStdString());

        // After a later activation no database is chosen: a table choice is refused and changes nothing.
        activate_again(d);
        // The new activation left no database selected. The pick still moves the visible selection
        // to index 2, but the fields and the 40 lines of CUSTOMER remain.
        pick(d->fld_tables, "Z\xE4hler");
        note("no database: " + state(d));
        d->Close();
    });
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.notes.size(), 4u);
    EXPECT_EQ(run.notes[0], "empty database: bar clRed; databases DATA|EMPTY|PELMORA @1; tables  @-1; fields ; memo 0 lines");
    EXPECT_EQ(run.notes[1], "sqlite: bar clRed; databases DATA|EMPTY|PELMORA @0; tables CUSTOMER|x|Z\xE4hler @1; fields ; "
                            "memo 0 lines; clipboard sentinel; Table1 closed on x");
    EXPECT_EQ(run.notes[2], "index: bar clRed; databases DATA|EMPTY|PELMORA @0; tables CUSTOMER|x|Z\xE4hler @0; fields "
                            "CustNo|FirstName|LastName|EMail|Street|City|State/Prov|Zip/Postal Code|Comments|DateEntered; "
                            "memo 40 lines; last     pNewDef->Name = \"DateEntered; clipboard sentinel");
    // Only the user's own pick shows; the lists and the pane keep what they held.
    EXPECT_EQ(run.notes[3], "no database: bar clRed; databases DATA|EMPTY|PELMORA @-1; tables CUSTOMER|x|Z\xE4hler @2; fields "
                            "CustNo|FirstName|LastName|EMail|Street|City|State/Prov|Zip/Postal Code|Comments|DateEntered; "
                            "memo 40 lines");
    // One confirmation (the first table choice) and three errors, each naming what went wrong.
    ASSERT_EQ(run.boxes.size(), 4u);
    EXPECT_FALSE(run.boxes[0].error);
    EXPECT_TRUE(run.boxes[1].error);
    EXPECT_NE(run.boxes[1].text.find("SQLite"), std::string::npos) << run.boxes[1].text;
    EXPECT_NE(run.boxes[2].text.find("CUSTOMER.X06"), std::string::npos) << run.boxes[2].text;
    EXPECT_NE(run.boxes[3].text.find("No database is chosen"), std::string::npos) << run.boxes[3].text;
}

TEST(CreateStatementsDialog, SideBarTakesTheStoredColourOrStaysLime) {
    // A text that is no colour name must not raise an error: the bar then keeps the lime it has
    // from the layout, and no box appears.
    for (const char* stored : {"clRed", "clNotAColour", ""}) {
        SCOPED_TRACE(stored);
        apptest::Fixture fx(stored);
        auto run = apptest::run_program([] {
            Main_Screen->CreateStatements1->Action()->trigger();
            Main_Screen->Exit1->Action()->trigger();
        }, [](TForm* form) {
            note(std::string(ColorToString(static_cast<TCreate_Statements*>(form)->Panel1->Color)));
            form->Close();
        });
        EXPECT_TRUE(run.boxes.empty());
        EXPECT_EQ(run.notes, (std::vector<std::string>{std::string(stored) == "clRed" ? "clRed" : "clLime"}));
    }
}

}  // namespace

namespace {

// Gives position and size as "left,top widthxheight", for example "8,152 161x409".
std::string bounds(TControl* c) {
    return std::to_string(c->Left) + "," + std::to_string(c->Top) + " " + std::to_string(c->Width) + "x" +
           std::to_string(c->Height);
}

// Where every control of the dialog lies.
std::string layout(TCreate_Statements* d) {
    std::string s;
    for (TControl* c : std::initializer_list<TControl*>{d->Panel1, d->Image1, d->Label3, d->Label1, d->Label2,
                                                        d->fld_databases, d->fld_tables, d->Memo1, d->ListBox_Fields})
        s += std::string(c->Name) + " " + bounds(c) + "; ";
    return s;
}

}  // namespace

// Enlarged, the pane, the field list and the side bar take the room; the
// window cannot be made smaller than laid out; back at its laid-out size it
// is the same picture, pixel for pixel, as before. Esc closes it.
TEST(CreateStatementsDialog, GrowsWithTheWindowNeverShrinksBelowItsLayoutAndEscCloses) {
    apptest::Fixture fx("clLime");
    auto run = apptest::run_program(
        [] {
            Main_Screen->CreateStatements1->Action()->trigger();
            Main_Screen->Exit1->Action()->trigger();
        },
        [](TForm* form) {
            auto* d = static_cast<TCreate_Statements*>(form);
            QWidget* w = d->Widget();
            // Size, layout and picture are all taken before the first resize, since each later
            // step is measured against them.
            const QSize designed = w->size();
            const std::string at_design = layout(d);
            const QImage before = w->grab().toImage();
            note("designed: " + at_design);
            // The extra 200 by 100 goes to the pane in full, from 809x505 to 1009x605, while the
            // side bar and the field list grow only in height, by 100 each. The drop-down lists
            // and the labels stay where they are.
            w->resize(designed + QSize(200, 100));
            QApplication::processEvents();
            note("enlarged: " + layout(d));
            // Asks for less than the laid-out size. The window has to stop at its minimum, so the
            // size must come out equal to `designed` and not merely close to it.
            w->resize(designed - QSize(300, 200));
            QApplication::processEvents();
            note(std::string("shrunk: no smaller ") + (w->size() == designed ? "yes" : "no"));
            w->resize(designed);
            QApplication::processEvents();
            // The layout compares the numbers and the picture compares the pixels, so a control
            // that is in place but was not repainted properly is found as well.
            note(std::string("restored: same layout ") + (layout(d) == at_design ? "yes" : "no") + ", same picture " +
                 (w->grab().toImage() == before ? "yes" : "no"));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QApplication::processEvents();
            note("Esc: result " + std::to_string(d->ModalResult));
            // Only if Esc had no effect is the dialog closed here; otherwise the modal loop would
            // go on and the child would not finish.
            if (d->ModalResult == mrNone) d->Close();
        });
    EXPECT_EQ(run.exit_code, 0);
    // Off screen there is no frame: the client area is the outer size. The
    // labels take the size of their captions.
    EXPECT_EQ(run.notes, (std::vector<std::string>{
        "designed: Panel1 0,0 176x569; Image1 8,8 161x113; Label3 8,128 139x15; Label1 184,8 254x15; "
        "Label2 576,8 240x15; fld_databases 184,24 385x21; fld_tables 576,24 385x21; Memo1 184,56 809x505; "
        "ListBox_Fields 8,152 161x409; ",
        "enlarged: Panel1 0,0 176x669; Image1 8,8 161x113; Label3 8,128 139x15; Label1 184,8 254x15; "
        "Label2 576,8 240x15; fld_databases 184,24 385x21; fld_tables 576,24 385x21; Memo1 184,56 1009x605; "
        "ListBox_Fields 8,152 161x509; ",
        "shrunk: no smaller yes",
        "restored: same layout yes, same picture yes",
        "Esc: result 2"}));
}

// With a dark theme the layout's text colour (clWindowText) is light: on the
// lime side bar the labels turn black; on a dark bar they keep it.
TEST(CreateStatementsDialog, SideBarTextStaysReadableInADarkTheme) {
    for (const char* bar : {"clLime", "clNavy"}) {
        SCOPED_TRACE(bar);
        apptest::Fixture fx(bar);
        auto run = apptest::run_program(
            [] {
                // The palette is set inside the child, before either dialog is opened, so both are
                // shown with the light text colour and no other test inherits it.
                QPalette dark;
                dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
                dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
                QApplication::setPalette(dark);
                Main_Screen->CreateStatements1->Action()->trigger();
                Main_Screen->Configuration1->Action()->trigger();
                Main_Screen->Exit1->Action()->trigger();
            },
            [](TForm* form) {
                // The two dialogs arrive in the order they are triggered, Create Statements first,
                // which fixes the order of the two notes. A label stands for the side bar of one,
                // the group box for that of the other.
                if (auto* d = dynamic_cast<TCreate_Statements*>(form))
                    note("Label3 " + std::string(ColorToString(d->Label3->Font->Color)));
                else if (auto* c = dynamic_cast<TConfiguration*>(form))
                    note("GroupBox3 " + std::string(ColorToString(c->GroupBox3->Font->Color)));
                form->Close();
            });
        // Light text on lime would be hard to read, so black is expected there. Navy is dark
        // enough for the theme's light colour, and the font keeps clWindowText.
        const std::string text = std::string(bar) == "clLime" ? "clBlack" : "clWindowText";
        EXPECT_EQ(run.notes, (std::vector<std::string>{"Label3 " + text, "GroupBox3 " + text}));
    }
}
