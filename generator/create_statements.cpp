/*
 * Turns a table definition into C++ source text that rebuilds the table, adding whole lines to the
 * caller's list. The fixed head comes first, then one line per field, the index lines and a fixed
 * ending. The definition is asked again for each property instead of being copied, so its answers
 * are used as they are at that moment. The order of calls matters: the field names give the field
 * count, and the index names must be fetched before the indexes are counted.
 */
#include "generator/create_statements.h"

#include "generator/vocabulary.h"
#include "platform/rtl/sysutils.h"

namespace {

constexpr const char* kRule = "---------------------------------------------------------------------------------";
constexpr const char* kCommentRule = "    //---------------------------------------------------------------------";

void append_head(const AnsiString& table_name, TStrings& lines) {
    lines.Add(kRule);
    lines.Add("The following assumes that you use the sample form that's described on the manual");
    lines.Add(kRule);
    lines.Add("The following is to be included in the class description");
    lines.Add("");
    // Only the function's name is put in lower case: "Orders" gives create_orders_table, while the
    // TableName line and the closing comment keep "Orders".
    lines.Add("void __fastcall create_" + AnsiLowerCase(table_name) + "_table(TObject *Sender)" + ";");
    lines.Add("");
    lines.Add("");
    lines.Add("void __fastcall TCreate_Tables::create_" + AnsiLowerCase(table_name) + "_table(TObject *Sender)");
    lines.Add("{");
    lines.Add("    String s_errormsg;");
    lines.Add("    AnsiString newdirectory;");
    lines.Add("    AnsiString thecommand;");
    lines.Add("    AnsiString as_temp;");
    lines.Add("    extern int errno;");
    lines.Add("    int int_errorno;");
    lines.Add("    int stat;");
    lines.Add("    newdirectory = fld_directory->Text;");
    lines.Add("    Session->DeleteAlias(\"TEMPDB\");");
    lines.Add("    thecommand = \"C:\\\\MYDATA\\\\KV-DB\\\\MELKANT4\\\\DB\\\\\";");
    lines.Add("    thecommand = thecommand + newdirectory;");
    lines.Add("    thecommand = thecommand + \"\\\\\";");
    lines.Add("    Session->AddStandardAlias(\"TEMPDB\", thecommand.c_str(), \"Paradox\");");
    lines.Add("    Table1->DatabaseName = \"TEMPDB\";");
    lines.Add("    Table1->TableName= \"" + table_name + "\";");
    lines.Add("    Table1->Active = false;");
    lines.Add("    Table1->DatabaseName = \"TEMPDB\";");
    lines.Add("    Table1->TableType = ttParadox;");
    lines.Add("    Table1->FieldDefs->Clear();");
    // Opens the definition that the line of field 0 fills in; each later one is opened at the end
    // of the field line before it.
    lines.Add("    TFieldDef *pNewDef = Table1->FieldDefs->AddFieldDef();");
}

// The line is built in full before the caller adds it, so an exception from the definition leaves
// no partial line in the listing.
AnsiString field_line(TableDefinition& def, int i, int field_count) {
    AnsiString line = "    pNewDef->Name = ";
    line += "\"";
    line += def.GetFieldDef(i).Name;
    line += "\"; ";
    line += "pNewDef->DataType = ";
    line += FieldTypeName(def.GetFieldDef(i).DataType);
    line += ";pNewDef->Size = ";
    line += IntToStr(def.GetFieldDef(i).GetSize());
    line += "; ";
    line += "pNewDef->Precision = ";
    line += IntToStr(def.GetFieldDef(i).Precision);
    line += "; ";
    line += def.GetFieldDef(i).GetRequired() ? "pNewDef->Required = true; " : "pNewDef->Required = false; ";
    if (i + 1 < field_count) line += "pNewDef = Table1->FieldDefs->AddFieldDef();";
    return line;
}

}  // namespace

void write_create_statements(const AnsiString& table_name, TableDefinition& definition, TStrings& lines, bool every_index) {
    TStringList names;
    definition.GetFieldNames(names);
    // Taken now because names is refilled with the index names below.
    const int field_count = names.Count();

    append_head(table_name, lines);
    for (int i = 0; i < field_count; ++i) lines.Add(field_line(definition, i, field_count));

    // The names themselves go unused; the call is made because it reads in the index definitions
    // that GetIndexCount and GetIndexDef then serve.
    definition.GetIndexNames(names);
    lines.Add("    Table1->IndexDefs->Clear();");

    for (int j = 0; j < definition.GetIndexCount(); ++j) {
        // The single space is also the value that the comparison below takes as "no option found".
        // A primary, unique index yields "TIndexOptions()  << ixPrimary << ixUnique)"; one without
        // listed options yields "TIndexOptions() )", and only when every_index is set.
        AnsiString options = " ";
        const AnsiString name = definition.GetIndexDef(j).Name;
        const AnsiString fields = definition.GetIndexDef(j).GetFields();
        for (const auto& o : kListedIndexOptions)
            if (definition.GetIndexDef(j).Options.Contains(o.option)) options += o.text;
        // std::string compares bytes as unsigned; a longer text with an equal
        // beginning is greater, so this holds exactly when an option was added.
        if (options.compare(" ") > 0 || every_index)
            lines.Add("    Table1->IndexDefs->Add(\"" + name + "\",\"" + fields + "\", TIndexOptions()" + options + ");");
    }

    lines.Add("    Table1->CreateTable();");
    lines.Add(kCommentRule);
    lines.Add("    // End " + table_name + ".DB definition");
    lines.Add(kCommentRule);
    lines.Add("    //");
    lines.Add("}");
}
