// pdx in other code pages: the Cyrillic corpus tables end to end, and file
// names that the ANSI code page cannot hold.
#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>

#include "common/ansi_codepage.h"
#include "common/temp_dir.h"
#include "generator/create_statements.h"
#include "generator/ttable_definition.h"
#include "platform/bde/table.h"
#include "platform/rtl/codepage.h"
#include "run_pdx.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Converts UTF-8 to Windows-1251 with iconv, independently of the code under test. The output
// never needs more room than the input, since a Cyrillic letter takes two bytes in UTF-8 and one
// in 1251; what is left unused is cut off at the end. Text that does not fit gives a fixed phrase,
// so that the comparison fails visibly.
std::string cp1251_of(const std::string& utf8) {
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    std::string out(utf8.size() + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size(), out_left = out.size();
    char* dst = out.data();
    const bool ok = iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return ok ? out : "(not in 1251)";
}

// The listing as the generator writes it in this process, as pdx writes it
// by default (UTF-8, LF).
std::string generated(const AnsiString& database, const AnsiString& table, const AnsiString& name) {
    TTable t;
    t.DatabaseName = database;
    t.TableName = table;
    t.Active = true;
    TTableDefinition def(t);
    TStringList lines;
    write_create_statements(name, def, lines);
    std::string out;
    // The lines are in the ANSI code page, so a caller must have the right one in force for the
    // whole call.
    for (int i = 0; i < lines.Count(); ++i) out += rtl::to_utf8(lines[i]) + "\n";
    return out;
}

TEST(PdxCodePage, TheCyrillicCorpusTablesEndToEnd) {
    SKIP_WITHOUT_CORPUS();
    TempDir dir;
    testsupport::copy_corpus("rparadox/of.db", dir / "of/of.db");                 // states no code page
    testsupport::copy_corpus("rparadox/of_cp866.db", dir / "cp866/Клиенты.db");  // states 866
    // of.db cannot tell its own code page, so the alias supplies it; the other table is opened by
    // path and relies on what its header states.
    dir.write("aliases.ini", "[OF]\nPATH=" + (dir / "of").string() + "\nCODEPAGE=866\n");
    const ScopedEnv aliases("PDXSCRIBE_ALIASES", (dir / "aliases.ini").string());
    const std::string file = (dir / "cp866/Клиенты.db").string();

    std::string expected_of, expected_clients;
    {
        // The page is 1251 in this block only: the expected texts are made here in the test
        // process, while each pdx run below has to find the page for itself.
        ScopedAnsiCodePage ansi(1251);
        expected_of = generated("OF", "of", "of");
        expected_clients = generated((dir / "cp866").string(), rtl::from_utf8("Клиенты.db"), rtl::from_utf8("Клиенты"));
    }
    // Checks the expected texts themselves, because an error in the generator would show alike in
    // them and in the output of pdx. The table name appears in lower case here, so Cyrillic
    // letters are folded too.
    ASSERT_NE(expected_clients.find("void __fastcall create_клиенты_table(TObject *Sender);\n"), std::string::npos);
    ASSERT_NE(expected_of.find("pNewDef->Name = \"Инвентарный номер\";"), std::string::npos);

    const struct {
        std::vector<std::string> target;
        const std::string& listing;
        std::string table_line;
    } targets[] = {{{"OF", "of"}, expected_of, "table:      of"}, {{file}, expected_clients, "table:      Клиенты"}};
    // Three ways to reach 1251: the variable, the locale's name, and the option under a plain C
    // locale. The first string is the environment for the run, the second an option or nothing. In
    // the locale case LC_ALL and LC_CTYPE are emptied because either would take precedence over
    // LANG.
    const std::vector<std::string> ways[] = {
        {"PDXSCRIBE_CODEPAGE=1251", ""},
        {"env -u PDXSCRIBE_CODEPAGE LC_ALL= LC_CTYPE= LANG=ru_RU.UTF-8", ""},  // not installed here
        {"env -u PDXSCRIBE_CODEPAGE LC_ALL=C LANG=C", "--ansi-codepage=1251"},
    };
    for (const auto& way : ways) {
        for (const auto& t : targets) {
            SCOPED_TRACE(way[0] + " " + way[1] + " " + t.target[0]);
            // Puts the option before the command and the target after it, as in
            // "--ansi-codepage=1251 describe OF of".
            auto args = [&](std::vector<std::string> a) {
                if (!way[1].empty()) a.insert(a.begin(), way[1]);
                a.insert(a.end(), t.target.begin(), t.target.end());
                return a;
            };
            const auto described = run_pdx(args({"describe"}), "", way[0]);
            ASSERT_EQ(described.status, 0) << described.err;
            EXPECT_NE(described.out.find(t.table_line + "\n"), std::string::npos) << described.out;
            // The name column is padded by characters, not bytes: 17 characters and 9 spaces make
            // 26 columns, though the name takes 33 bytes in UTF-8.
            EXPECT_NE(described.out.find("  1   Инвентарный номер         A10 "), std::string::npos) << described.out;
            // The table's own page, which stays 866 whatever the ANSI page is.
            EXPECT_NE(described.out.find("code page:  866"), std::string::npos);
            const auto utf8 = run_pdx(args({"listing"}), "", way[0]);
            ASSERT_EQ(utf8.status, 0) << utf8.err;
            EXPECT_EQ(utf8.out, t.listing);
            const auto ansi = run_pdx(args({"listing", "--ansi"}), "", way[0]);
            EXPECT_EQ(ansi.out, cp1251_of(t.listing));
        }
    }
    // Under 1252 the names have no place: the error names the file, the field and the character.
    const auto refused = run_pdx({"listing", file});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "pdx: " + file + ": its name cannot be used: the character \"К\" has no place in Windows-1252, "
                                            "the ANSI code page\n");
    // The file name of.db is plain ASCII and passes, so the refusal comes only at the first field
    // name.
    const auto of = run_pdx({"listing", "OF", "of"});
    EXPECT_EQ(of.err, "pdx: " + (dir / "of/of.db").string() +
                          ": field name 1: the character \"И\" has no place in Windows-1252\n");
}

TEST(PdxCodePage, FilesWhoseNamesTheCodePageCannotHoldAreNamedAndCountedAsFailed) {
    TempDir dir;
    {
        // The block ends the table's life before its file is copied.
        TTable t;
        t.DatabaseName = dir.path().string();
        t.TableName = "Plain";
        *t.FieldDefs->AddFieldDef() = TFieldDef{"Nr", ftInteger, 0, 0, false};
        t.CreateTable();
    }
    fs::copy_file(dir / "Plain.DB", dir / "Таблица.DB");
    // The byte 0xFC is a letter in Windows-1252, but alone it is not valid UTF-8, so this name is
    // refused under both pages. The expected message spells the byte out as the four characters
    // \xFC.
    fs::copy_file(dir / "Plain.DB", dir / "M\xFC" "ller.db");
    const std::string d = dir.path().string();
    const std::string not_utf8 = "pdx: " + d + "/M\\xFCller.db: its name cannot be used: it is not valid UTF-8; rename the file\n";
    const std::string not_1252 = "pdx: " + d + "/Таблица.DB: its name cannot be used: the character \"Т\" has no place in "
                                 "Windows-1252, the ANSI code page (set PDXSCRIBE_CODEPAGE or the locale to one that holds "
                                 "it, or rename the file)\n";
    // Three files in each round. Under 1252 the Cyrillic name and the malformed one fail, 2 of 3;
    // under 1251 the Cyrillic name fits, which leaves 1 of 3.
    const struct {
        const char* env;
        std::string tables, warnings, summary;
        std::vector<std::string> listings;
    } cases[] = {
        {"PDXSCRIBE_CODEPAGE=1252", "Plain\n", not_utf8 + not_1252, "pdx: 2 of 3 tables failed\n", {"Plain.txt"}},
        {"PDXSCRIBE_CODEPAGE=1251", "Plain\nТаблица\n", not_utf8, "pdx: 1 of 3 tables failed\n", {"Plain.txt", "Таблица.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        const auto tables = run_pdx({"tables", d}, "", c.env);
        // The usable tables are still listed, but one skipped file is enough for status 1.
        EXPECT_EQ(tables.status, 1);
        EXPECT_EQ(tables.out, c.tables);
        EXPECT_EQ(tables.err, c.warnings);
        // A new output folder for each round, or the listings of the first would be counted in the
        // second.
        TempDir out;
        const auto all = run_pdx({"listing", "--all", d, "-o", out.path().string()}, "", c.env);
        EXPECT_EQ(all.status, 1);
        EXPECT_EQ(all.err, c.warnings + c.summary);
        std::vector<std::string> made;
        for (const auto& e : fs::directory_iterator(out.path())) made.push_back(e.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted before comparing.
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, c.listings);
        // Both rounds export to the same path, so the second needs --force to replace the file.
        const auto exported = run_pdx({"export", d, "--sqlite", (dir / "export.sqlite").string(), "--force"}, "", c.env);
        EXPECT_EQ(exported.status, 1);
        EXPECT_EQ(exported.err, c.warnings + c.summary);
        // Files that --table does not name are not the export's business.
        const auto chosen =
            run_pdx({"export", d, "--table", "Plain", "--sqlite", (dir / "chosen.sqlite").string(), "--force"}, "", c.env);
        EXPECT_EQ(chosen.status, 0);
        EXPECT_EQ(chosen.err, "");
    }
}

TEST(PdxCodePage, DoubleByteNamesWhoseSecondByteLooksLikeABackslashOrAQuote) {
    // 表 is 0x95 0x5C in 932 and 功 0xA5 0x5C in 950: a second byte that looks like a backslash.
    const struct {
        const char* cp;
        std::string table;
    } cases[] = {{"932", "表ABC"}, {"950", "功ABC"}};
    for (const auto& c : cases) {
        const std::string definition =
            "{\"table\": \"" + c.table + "\", \"fields\": [{\"name\": \"" + c.table + "\", \"type\": 1, \"size\": 5}]}";
        TempDir dir;
        // The dash makes pdx read the definition from standard input, where the names are in UTF-8
        // whatever the ANSI page.
        const auto made = run_pdx({"--ansi-codepage", c.cp, "create", "--definition", "-", dir.path().string()}, definition);
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_TRUE(fs::exists(dir / (c.table + ".DB")));
        const auto r = run_pdx({"--ansi-codepage", c.cp, "listing", (dir / (c.table + ".DB")).string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");  // no warning about a backslash
        // The last three bytes are the ASCII letters ABC, so cutting them leaves the ideograph
        // whole. Only the letters change case; lowering byte by byte could damage a double-byte
        // character.
        const std::string lower = c.table.substr(0, c.table.size() - 3) + "abc";
        EXPECT_NE(r.out.find("void __fastcall create_" + lower + "_table(TObject *Sender);\n"), std::string::npos) << r.out;
        // The name must appear as it is, without a second backslash after the ideograph.
        EXPECT_NE(r.out.find("pNewDef->Name = \"" + c.table + "\";"), std::string::npos) << r.out;
        // The name takes five columns on a terminal (the ideograph two): the type column stays
        // where the heading puts it.
        const auto described = run_pdx({"--ansi-codepage", c.cp, "describe", (dir / (c.table + ".DB")).string()});
        EXPECT_EQ(described.status, 0) << described.err;
        // Five columns and 21 spaces make the same 26 as for the Cyrillic name above. Counting
        // characters would give 4 and counting UTF-8 bytes 6, and either would shift the type
        // column.
        EXPECT_NE(described.out.find("  1   " + c.table + std::string(21, ' ') + "A5 "), std::string::npos) << described.out;
    }
}

// Each message names the source of the wrong value, variable or option, as it was written. 866 is
// a valid page for a table but not for this setting.
TEST(PdxCodePage, ACodePageThatIsNoAnsiOneIsBadUsage) {
    const struct {
        const char* env;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"PDXSCRIBE_CODEPAGE=866", {"aliases"},
         "pdx: PDXSCRIBE_CODEPAGE=866: not an ANSI code page; use one of 874, 1250 to 1258, 932, 936, 949, 950\n"},
        {"PDXSCRIBE_CODEPAGE=1252", {"--ansi-codepage", "utf8", "aliases"},
         "pdx: --ansi-codepage=utf8: not an ANSI code page; use one of 874, 1250 to 1258, 932, 936, 949, 950\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_pdx(c.args, "", c.env);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
    }
    // The option wins over a wrong setting.
    EXPECT_EQ(run_pdx({"--ansi-codepage", "1250", "aliases"}, "", "PDXSCRIBE_CODEPAGE=866 PDXSCRIBE_ALIASES=/dev/null").status, 0);
}

}  // namespace
