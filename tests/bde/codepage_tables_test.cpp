// Tables in other languages: names through the table's code page and the
// process's ANSI code page, both ways, with pxlib reading what was written.
#include <gtest/gtest.h>
#include <iconv.h>

#include "common/ansi_codepage.h"
#include "common/errors.h"
#include "common/temp_dir.h"
#include "generator/create_statements.h"
#include "generator/ttable_definition.h"
#include "paradox/table_files.h"
#include "platform/bde/table.h"
#include "platform/rtl/codepage.h"
#include "pxlib_reader.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// UTF-8 in a code page by iconv itself (what pxlib should find in the file).
std::string iconv_bytes(const std::string& utf8, int cp) {
    // An independent conversion to compare with: checking the program's names against its own
    // conversion would hide an error made the same way in both directions.
    iconv_t cd = iconv_open(("CP" + std::to_string(cp)).c_str(), "UTF-8");
    // Failures come back as text in brackets, which matches no field name, so the comparison fails
    // and prints the cause.
    if (cd == reinterpret_cast<iconv_t>(-1)) return "(no iconv)";
    std::string out(utf8.size() * 2 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size(), out_left = out.size();
    char* dst = out.data();
    const bool ok = iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return "(not in code page)";
    // iconv counts out_left down as it writes, so what is left over is the unused tail of the
    // buffer.
    out.resize(out.size() - out_left);
    return out;
}

// Each case passes its names through two conversions, from UTF-8 to the ANSI code page and from
// there to the table's, then reads them back. The alphabets are chosen so that the two code pages
// give many letters different bytes, and a skipped conversion shows.
TEST(TablesInOtherLanguages, CreateTableRoundTripsNamesThroughTheTablesCodePage) {
    const struct {
        int ansi;
        int table_cp;  // the alias's CODEPAGE; 0: none, the table is written in the ANSI code page
        std::string table, key, field, index, method;
    } cases[] = {
        {1250, 852, "Zamówienia", "Numer", "Źródło łąki", "Według źródła", "create_zamówienia_table"},
        {1253, 737, "Πελάτες", "Κωδικός", "Όνομα πόλης", "Κατά πόλη", "create_πελάτες_table"},
        {1254, 857, "MÜŞTERİ", "İsim", "Şehir ığüç", "Şehre göre", "create_müşteri_table"},
        // trail bytes '\\' (0x5C), 'q' (0x71) and 'O' (0x4F) stay as they are
        {932, 0, "表顧客Q", "番号", "名前", "名前順", "create_表顧客q_table"},
        {1251, 866, "Клиенты", "Номер", "Ёлка и ель", "По ёлке", "create_клиенты_table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Must come before any from_utf8 below, since that converts into the ANSI code page in
        // force at the time.
        ScopedAnsiCodePage ansi(c.ansi);
        TempDir dir;
        // With table_cp 0 the CODEPAGE line is left out altogether. For the Japanese case the
        // table is then expected in 932, the ANSI code page itself.
        dir.write("aliases.ini", "[T]\nPATH=" + dir.path().string() + "\n" +
                                     (c.table_cp ? "CODEPAGE=" + std::to_string(c.table_cp) + "\n" : ""));
        ScopedEnv env("PDXSCRIBE_ALIASES", (dir / "aliases.ini").string());
        const int cp = c.table_cp ? c.table_cp : c.ansi;
        {
            // The table is created in a block of its own and opened again below through a new
            // TTable, so the names checked come from the files and not from definitions still in
            // memory.
            TTable t;
            t.DatabaseName = "T";
            t.TableName = rtl::from_utf8(c.table);
            *t.FieldDefs->AddFieldDef() = TFieldDef{rtl::from_utf8(c.key), ftInteger, 0, 0, true};
            *t.FieldDefs->AddFieldDef() = TFieldDef{rtl::from_utf8(c.field), ftString, 20, 0, false};
            // The primary index has no name. It comes back as index 0, which is why the named one
            // is looked up as number 1.
            t.IndexDefs->Add("", rtl::from_utf8(c.key), TIndexOptions() << ixPrimary << ixUnique);
            t.IndexDefs->Add(rtl::from_utf8(c.index), rtl::from_utf8(c.field), TIndexOptions() << ixCaseInsensitive);
            t.CreateTable();
        }
        // The file's name is UTF-8; its names are in the table's code page.
        ASSERT_TRUE(fs::exists(dir / (c.table + ".DB")));
        TTable t;
        t.DatabaseName = "T";
        t.TableName = rtl::from_utf8(c.table);
        t.Active = true;
        EXPECT_EQ(t.CodePage(), cp);
        // The code page is checked twice: as the table object reports it and as it is stored in
        // the file's header.
        EXPECT_EQ(t.Opened().header.codepage, cp);
        ASSERT_EQ(t.FieldDefs->Count(), 2);
        EXPECT_EQ(rtl::to_utf8(t.FieldDefs->GetFieldDef(0)->Name), c.key);
        EXPECT_EQ(rtl::to_utf8(t.FieldDefs->GetFieldDef(1)->Name), c.field);
        ASSERT_EQ(t.IndexDefs->Count(), 2);
        EXPECT_EQ(rtl::to_utf8(t.IndexDefs->GetIndexDef(1)->Name), c.index);
        EXPECT_EQ(rtl::to_utf8(t.IndexDefs->GetIndexDef(1)->Fields), c.field);
        // The listing names the method after the table in small letters.
        TTableDefinition def(t);
        TStringList lines;
        write_create_statements(t.TableName, def, lines);
        // Lowering the name must follow the language: MÜŞTERİ becomes müşteri, with the dotted
        // capital İ turning into a plain i, and Q becomes q after the Japanese characters.
        EXPECT_EQ(rtl::to_utf8(lines[5]), "void __fastcall " + c.method + "(TObject *Sender);");
        const pxcheck::PxTable px = pxcheck::read_with_pxlib(t.Opened().files.db);
        ASSERT_TRUE(px.opened);
        ASSERT_EQ(px.fields.size(), 2u);
        // pxlib gives the bytes as they stand in the file, so they are compared in the table's
        // code page and not as UTF-8.
        EXPECT_EQ(px.fields[0].name, iconv_bytes(c.key, cp));
        EXPECT_EQ(px.fields[1].name, iconv_bytes(c.field, cp));
    }
}

TEST(TablesInOtherLanguages, TheTablesOwnCodePageMustHoldEveryName) {
    // Windows-1251 does have the letter Ґ, so the name survives the first conversion and fails
    // only at the second, into the table's 866.
    ScopedAnsiCodePage ansi(1251);
    TempDir dir;
    dir.write("aliases.ini", "[T]\nPATH=" + dir.path().string() + "\nCODEPAGE=866\n");
    ScopedEnv env("PDXSCRIBE_ALIASES", (dir / "aliases.ini").string());
    TTable t;
    t.DatabaseName = "T";
    t.TableName = "Nums";
    *t.FieldDefs->AddFieldDef() = TFieldDef{rtl::from_utf8("Ґанок"), ftInteger, 0, 0, false};  // 866 has no Ґ
    // The message gives the field's number and its name in UTF-8, and then the one character that
    // does not fit.
    EXPECT_EQ(testsupport::error_of([&] { t.CreateTable(); }),
              "Nums: field 1 (Ґанок): the name cannot be held in the table's code page 866: "
              "the character \"Ґ\" has no place in code page 866");
    EXPECT_FALSE(fs::exists(dir / "Nums.db"));
}

}  // namespace

namespace {

TEST(TablesInOtherLanguages, ATableThatStatesNoCodePageIsReadInTheOemCodePageOfTheAnsiOne) {
    SKIP_WITHOUT_CORPUS();
    TempDir dir;
    testsupport::copy_corpus("rparadox/of.db", dir / "of.db");  // level 3.5: no code page stored
    const std::string file = (dir / "of.db").string();
    // Without a CODEPAGE line the ANSI code page decides: 1251 leads to 866 and 1252 to 437. A
    // CODEPAGE line overrides that, as the fourth case shows with 866 under 1252. The last member
    // holds the first field's name if the table opens, and otherwise the whole error.
    const struct {
        int ansi;
        const char* alias_codepage;
        int read_in;
        std::string first_field_or_error;
    } cases[] = {
        {1251, "", 866, "Инвентарный номер"},
        {1251, "CODEPAGE=866\n", 866, "Инвентарный номер"},
        {1252, "", 437, file + ": field name 1: the character \"Γ\" has no place in Windows-1252"},
        {1252, "CODEPAGE=866\n", 866, file + ": field name 1: the character \"И\" has no place in Windows-1252"},
        {1250, "CODEPAGE=866\n", 866, file + ": field name 1: the character \"И\" has no place in Windows-1250"},
    };
    // In the third case the name's bytes are read in 437. The first five, 88 AD A2 A5 AD, become
    // ê¡óÑ¡, which Windows-1252 can hold; the sixth, E2, is т in 866 but Γ in 437, and that is the
    // character the error names.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ansi) + " " + c.alias_codepage);
        ScopedAnsiCodePage ansi(c.ansi);
        dir.write("aliases.ini", "[T]\nPATH=" + dir.path().string() + "\n" + c.alias_codepage);
        ScopedEnv env("PDXSCRIBE_ALIASES", (dir / "aliases.ini").string());
        TTable t;
        t.DatabaseName = "T";
        t.TableName = "of";
        const std::string error = testsupport::error_of([&] { t.Active = true; });
        // Both outcomes are compared with the same member, so a case that opens when it should
        // fail, or fails when it should open, does not pass.
        if (error != "(no error)") {
            EXPECT_EQ(error, c.first_field_or_error);
            continue;
        }
        EXPECT_EQ(t.CodePage(), c.read_in);
        EXPECT_EQ(rtl::to_utf8(t.FieldDefs->GetFieldDef(0)->Name), c.first_field_or_error);
        EXPECT_EQ(t.FieldDefs->Count(), 19);
    }
}

}  // namespace
