// The Create Statements dialog in other code pages: Cyrillic tables in the
// field list, the pane and the clipboard; names that 1252 cannot hold in the
// table list; the error box with the characters themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>

#include "app_harness.h"
#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "platform/rtl/codepage.h"

namespace {

using apptest::note;
using apptest::pick;
using testsupport::ScopedEnv;
namespace fs = std::filesystem;

// OF: rparadox/of.db, which states no code page, with CODEPAGE=866; CP866: of_cp866.db
// under its own name and as Клиенты.db, beside a file whose name is not UTF-8.
struct CyrillicFixture : apptest::Fixture {
    // CODEPAGE is a line of its own in the OF section. add_alias takes just a name and a folder,
    // so that section is appended to the text by hand.
    CyrillicFixture() {
        testsupport::copy_corpus("rparadox/of.db", dir / "of/of.db");
        aliases += "[OF]\nPATH=" + (dir / "of").string() + "\nCODEPAGE=866\n";
        testsupport::copy_corpus("rparadox/of_cp866.db", dir / "cp866/of_cp866.db");
        testsupport::copy_corpus("rparadox/of_cp866.db", dir / "cp866/Клиенты.db");
        // The byte FC is ü in Windows-1252 but is never part of valid UTF-8, so this name cannot
        // be converted on a system that stores names as UTF-8. Both tests expect it to be listed
        // as M?ller.
        testsupport::copy_corpus("rparadox/of_cp866.db", dir / "cp866/M\xFC" "ller.db");
        add_alias("CP866", dir / "cp866");
    }
};

std::string text_of(const QString& s) { return s.toStdString(); }

// Picks each table in turn and notes what the dialog shows: the table list,
// the first field, whether the pane and the clipboard hold the names.
void pick_tables(TForm* form, const std::vector<std::pair<AnsiString, AnsiString>>& picks) {
    // The cast is unchecked: run_dialog opens no modal form but Create Statements. A scenario that
    // opens another dialog as well has to test the type first.
    auto* d = static_cast<TCreate_Statements*>(form);
    for (const auto& [database, table] : picks) {
        pick(d->fld_databases, database);
        QStringList listed;
        // The entries are read from the Qt combo box and not from Items, because the test is about
        // the characters the user sees, not the bytes held in the program's code page.
        for (int i = 0; i < d->fld_tables->Combo()->count(); ++i) listed << d->fld_tables->Combo()->itemText(i);
        note("tables " + text_of(listed.join("|")));
        // Each pick starts from a known clipboard, so a table choice that copies nothing leaves
        // "sentinel" there and cannot pass on the text of the pick before.
        QGuiApplication::clipboard()->setText("sentinel");
        pick(d->fld_tables, table);
        // An empty list has no item 0 to read a text from, so the first field is added only when
        // the count is above zero; a failed pick gives just "fields 0".
        note("fields " + std::to_string(d->ListBox_Fields->List()->count()) +
             (d->ListBox_Fields->List()->count() ? ", first " + text_of(d->ListBox_Fields->List()->item(0)->text()) : ""));
        const std::string pane = text_of(d->Memo1->Editor()->toPlainText());
        const std::string clip = text_of(QGuiApplication::clipboard()->text());
        // Only the head of the generated function is kept, up to its opening bracket: a pane with
        // "void __fastcall create_of_table(" in it gives "void __fastcall create_of_table". A pane
        // without a function gives "-".
        const size_t method = pane.find("void __fastcall create_");
        note("pane " + (method == std::string::npos ? std::string("-") : pane.substr(method, pane.find('(', method) - method)));
        note(std::string("clipboard ") +
             (clip.find("pNewDef->Name = \"Инвентарный номер\";") != std::string::npos ? "holds the names" : clip.substr(0, 20)));
    }
    d->Close();
}

apptest::Run run_dialog(const std::vector<std::pair<AnsiString, AnsiString>>& picks) {
    return apptest::run_program(
        [] {
            // The dialog is modal, so this trigger returns only after pick_tables has closed it.
            // Exit after it then ends the message loop and lets the child finish.
            Main_Screen->CreateStatements1->Action()->trigger();
            Main_Screen->Exit1->Action()->trigger();
        },
        [picks](TForm* form) { pick_tables(form, picks); });
}

TEST(DialogInOtherCodePages, CyrillicTablesShowTheirNamesInTheFieldListPaneAndClipboard) {
    SKIP_WITHOUT_CORPUS();
    CyrillicFixture fx;
    // By the setting, and by a locale that is not installed here.
    const std::vector<std::pair<std::string, std::string>> ways[] = {
        {{"PDXSCRIBE_CODEPAGE", "1251"}},
        {{"PDXSCRIBE_CODEPAGE", ""}, {"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "ru_RU.UTF-8"}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.back().second);
        // ScopedEnv objects sit behind pointers so that a varying number of them stays in force
        // across the run and can be dropped together by env.clear() before the test goes on to its
        // checks.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : way) env.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
        rtl::reset_ansi_codepage();  // the program reads them afresh
        const auto run = run_dialog({{"CP866", "\xCA\xEB\xE8\xE5\xED\xF2\xFB"}, {"OF", "of"}});  // Клиенты in 1251
        // The variables go back first and the code page is reset second. In the other order a read
        // in between could take the Cyrillic setting into the tests that follow.
        env.clear();
        rtl::reset_ansi_codepage();
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.notes, (std::vector<std::string>{
                                 "tables M?ller|of_cp866|Клиенты", "fields 19, first Инвентарный номер",
                                 "pane void __fastcall create_клиенты_table", "clipboard holds the names",
                                 "tables of", "fields 19, first Инвентарный номер",
                                 "pane void __fastcall create_of_table", "clipboard holds the names"}));
        // Two picks give two boxes, the confirmation of each copy; neither may be an error.
        ASSERT_EQ(run.boxes.size(), 2u);
        for (const auto& b : run.boxes) EXPECT_FALSE(b.error) << b.text;
    }
}

TEST(DialogInOtherCodePages, UnderWindows1252TheErrorsNameTheCharactersAndTheRealFiles) {
    SKIP_WITHOUT_CORPUS();
    CyrillicFixture fx;
    // Each pick fails for a different reason: a field name outside the code page, a file name
    // outside it, and a file name that is not UTF-8. The seven question marks stand for the seven
    // letters of Клиенты, one for each letter.
    const auto run = run_dialog({{"CP866", "of_cp866"}, {"CP866", "???????"}, {"CP866", "M?ller"}});
    const std::string folder = (fx.dir / "cp866").string();
    // pick_tables records four notes for each pick, so indexes 0 to 3 belong to of_cp866: no
    // fields, no function and an untouched clipboard.
    EXPECT_EQ(run.notes[0], "tables ???????|M?ller|of_cp866");
    EXPECT_EQ(run.notes[1], "fields 0");
    EXPECT_EQ(run.notes[2], "pane -");
    EXPECT_EQ(run.notes[3], "clipboard sentinel");
    ASSERT_EQ(run.boxes.size(), 3u);
    EXPECT_TRUE(run.boxes[0].error && run.boxes[1].error && run.boxes[2].error);
    EXPECT_EQ(run.boxes[0].text, folder + "/of_cp866.db: field name 1: the character \"И\" has no place in Windows-1252");
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the rest of it open.
    EXPECT_EQ(run.boxes[1].text.rfind("Table ??????? is the file " + folder + "/Клиенты.db: its name cannot be used: the "
                                      "character \"К\" has no place in Windows-1252", 0), 0u) << run.boxes[1].text;
    EXPECT_EQ(run.boxes[2].text, "Table M?ller is the file " + folder +
                                     "/M\\xFCller.db: its name cannot be used: it is not valid UTF-8; rename the file");

    // The box on screen shows the character itself.
    int argc = 1;
    char name[] = "t";
    char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The program ran in a child, so this process can still make its one QApplication, which a
    // message box needs. Qt keeps using argc and argv, so they must live as long as the object
    // does.
    QApplication qt(argc, argv);
    Application->HandleException();  // nothing being handled: no box
    const auto box = Application->CreateMessageBox({run.boxes[0].text, "", MB_OK | MB_ICONSTOP, TMessageKind::Error});
    EXPECT_TRUE(box->text().contains(QString(QChar(0x0418))));
    EXPECT_EQ(box->text().toStdString(), run.boxes[0].text);
}

}  // namespace

namespace {

TEST(DialogInOtherCodePages, ACodePageSettingThatIsNoAnsiCodePageEndsTheStart) {
    apptest::Fixture fx;
    ScopedEnv setting("PDXSCRIBE_CODEPAGE", "utf-8");
    rtl::reset_ansi_codepage();
    const auto run = apptest::run_program([] { note("the loop ran"); });
    rtl::reset_ansi_codepage();
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_TRUE(run.boxes[0].error);
    EXPECT_EQ(run.boxes[0].text,
              "PDXSCRIBE_CODEPAGE=utf-8: not an ANSI code page; use one of 874, 1250 to 1258, 932, 936, 949, 950");
    // The scenario's note is missing because the start ended before the message loop: on_start
    // runs from a timer inside that loop.
    EXPECT_TRUE(run.notes.empty());
}

}  // namespace
