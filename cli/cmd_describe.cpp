// pdx describe: a table's structure, as text or as JSON.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>

#include "cli/command.h"
#include "cli/table_target.h"
#include "generator/vocabulary.h"
#include "paradox/table_files.h"
#include "platform/bde/paradox_mapping.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/printable.h"

namespace cli {
namespace {

// Opens one table and renders its header, fields and indexes as a single string, either JSON or
// aligned text, which is then given its line ends and emitted. Both forms take their indexes from
// index_rows, which pairs each definition with the file behind it. The text form escapes names and
// pads them by display width; the JSON form passes names on as UTF-8 and leaves the quoting to the
// JSON library.
struct DescribeArgs {
    TableTarget target;
    bool json = false;
    OutputOptions output;
};

std::string u8(const AnsiString& s) { return rtl::to_utf8(s); }
// For the text form, one item a line: a control character in a name is written as an escape
// ("\n", "\t", "\r", "\0", else "\xHH"), so that a name is never two lines or two columns.
std::string shown(const AnsiString& s) { return rtl::escape_controls(rtl::to_utf8(s)); }
std::string shown(const std::filesystem::path& p) { return rtl::escape_controls(p.string()); }

// True for the characters a terminal shows two columns wide: the East Asian wide and full-width
// ones (Hangul Jamo, CJK, kana, Hangul syllables, compatibility ideographs and forms, full-width
// forms, the supplementary ideographic planes).
bool shown_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// UTF-8 text filled with spaces to `width` terminal columns (not bytes), for a column: a wide
// character takes two.
std::string padded(const std::string& utf8, size_t width) {
    size_t columns = 0;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length of the sequence. This relies on valid UTF-8, since a
        // stray continuation byte would be taken for the start of a two-byte character.
        const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte. For ED 95 9C, n is 3 and the mask
        // 0x0F, leaving 0xD; the loop below makes it 0x355 and then 0xD55C, a Hangul syllable,
        // which counts as two columns.
        char32_t c = n == 1 ? lead : lead & (0xFF >> (n + 1));
        for (size_t k = 1; k < n && i + k < utf8.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        columns += shown_wide(c) ? 2 : 1;
        i += n;
    }
    // Text that is too wide is returned whole, not cut, so the columns after it on that line move
    // to the right.
    return columns >= width ? utf8 : utf8 + std::string(width - columns, ' ');
}

// The names are looked up by the numeric value of TIndexOption, so their order and the loop's
// limit of 6 have to agree with that enumeration.
std::vector<std::string> option_names(TIndexOptions o) {
    static const char* const kNames[] = {"ixPrimary", "ixUnique", "ixDescending", "ixCaseInsensitive",
                                         "ixExpression", "ixNonMaintained"};
    std::vector<std::string> out;
    for (int b = 0; b < 6; ++b)
        if (o.Contains(static_cast<TIndexOption>(b))) out.push_back(kNames[b]);
    return out;
}

// One index as both output forms show it. `file` is a bare file name, empty when none is known.
struct IndexRow {
    TIndexDef def;
    std::string file;
    bool maintained;
};

// Relies on index_sources_of giving its entries in the order of IndexDefs, since the two are
// matched by position.
std::vector<IndexRow> index_rows(TTable& t) {
    const auto& opened = t.Opened();
    const auto sources = bde::index_sources_of(opened);
    std::vector<IndexRow> rows;
    for (int j = 0; j < t.IndexDefs->Count(); ++j) {
        IndexRow r{*t.IndexDefs->GetIndexDef(j), "", true};
        // A definition without a source entry keeps the defaults: no file name, and maintained.
        if (static_cast<size_t>(j) < sources.size()) {
            const auto* s = sources[static_cast<size_t>(j)];
            // A null source stands for the primary index, whose file is the .PX; a table without
            // one leaves the name empty.
            if (!s) {
                r.file = opened.files.px.empty() ? std::string() : opened.files.px.filename().string();
            } else {
                // The source points into opened.secondary, so the pointer difference is its
                // position there; the third element gives 2. The files in files.secondary are
                // taken to be in the same order, and at() throws if that list is shorter.
                const size_t k = static_cast<size_t>(s - opened.secondary.data());
                r.file = opened.files.secondary.at(k).filename().string();
                r.maintained = s->maintained;
            }
        }
        rows.push_back(r);
    }
    return rows;
}

// The ordered JSON type keeps the keys in the order they are assigned. The --json help offers this
// output as a definition file for pdx listing and pdx create, so renaming or dropping a key
// affects what those commands can read.
nlohmann::ordered_json as_json(TTable& t, const AnsiString& name) {
    const auto& o = t.Opened();
    const auto& h = o.header;
    nlohmann::ordered_json j;
    j["table"] = u8(name);
    j["file"] = o.files.db.string();
    j["level"] = h.level;
    j["version_id"] = h.version_id;
    j["codepage"] = t.CodePage();
    j["block_size"] = h.block_size;
    j["records"] = h.num_records;
    j["encrypted"] = h.encrypted;
    j["key_fields"] = h.key_fields;
    j["fields"] = nlohmann::ordered_json::array();
    for (int i = 0; i < t.FieldDefs->Count(); ++i) {
        const TFieldDef& d = *t.FieldDefs->GetFieldDef(i);
        // Field i of the header and field definition i are taken to be the same column; as_text
        // pairs them the same way.
        const auto& f = h.fields[static_cast<size_t>(i)];
        nlohmann::ordered_json fj;
        fj["name"] = u8(d.Name);
        fj["type"] = static_cast<int>(d.DataType);
        fj["type_name"] = FieldTypeName(d.DataType);
        fj["size"] = d.Size;
        fj["precision"] = d.Precision;
        fj["required"] = d.Required;
        fj["paradox_type"] = std::string(1, f.letter());
        fj["paradox_size"] = f.size_byte;
        j["fields"].push_back(fj);
    }
    j["indexes"] = nlohmann::ordered_json::array();
    for (const auto& r : index_rows(t)) {
        nlohmann::ordered_json ij;
        ij["name"] = u8(r.def.Name);
        ij["fields"] = u8(r.def.Fields);
        // The set is written twice, as a number and as names, and both come from the same Options
        // value.
        ij["options"] = r.def.Options.Bits();
        ij["option_names"] = option_names(r.def.Options);
        ij["file"] = r.file;
        ij["maintained"] = r.maintained;
        j["indexes"].push_back(ij);
    }
    return j;
}

std::string as_text(TTable& t, const AnsiString& name) {
    const auto& o = t.Opened();
    const auto& h = o.header;
    std::ostringstream s;
    // The code page shown is the one the table is read with; "(none stored)" marks that the header
    // itself holds zero.
    s << "table:      " << shown(name) << "\n"
      << "file:       " << shown(o.files.db) << "\n"
      << "level:      " << h.level << " (version " << h.version_id << ")\n"
      << "code page:  " << t.CodePage() << (h.codepage == 0 ? " (none stored)" : "") << "\n"
      << "block size: " << h.block_size << "\n"
      << "records:    " << h.num_records << "\n"
      << "encrypted:  " << (h.encrypted ? "yes" : "no") << "\n"
      << "fields:\n";
    // std::left stays in force for the rows below, while each setw holds for one item only. The
    // widths here must match those of the rows, 26 for the name among them.
    s << "  " << std::left << std::setw(4) << "#" << std::setw(26) << "name" << std::setw(7) << "type"
      << std::setw(15) << "DataType" << std::setw(7) << "Size" << std::setw(10) << "Precision" << "Required\n";
    for (int i = 0; i < t.FieldDefs->Count(); ++i) {
        const TFieldDef& d = *t.FieldDefs->GetFieldDef(i);
        const auto& f = h.fields[static_cast<size_t>(i)];
        std::string letter(1, f.letter());
        // Only these types carry a size after their letter. For 0x01, 0x17 and 0x18 it is the
        // stored byte; for 0x0C to 0x10 it is ten less, so a stored 20 prints as 10.
        if (f.type == 0x01 || f.type == 0x18 || f.type == 0x17 || (f.type >= 0x0C && f.type <= 0x10))
            letter += std::to_string(f.type == 0x17 || f.type == 0x01 || f.type == 0x18 ? f.size_byte : f.size_byte - 10);
        // Names go through padded() because setw counts bytes and would misalign any name outside
        // ASCII.
        s << "  " << std::setw(4) << i + 1 << padded(shown(d.Name), 26) << std::setw(7) << letter << std::setw(15)
          << FieldTypeName(d.DataType) << std::setw(7) << d.Size << std::setw(10) << d.Precision
          << (d.Required ? "true" : "false") << "\n";
    }
    s << "indexes:" << (t.IndexDefs->Count() == 0 ? " none" : "") << "\n";
    for (const auto& r : index_rows(t)) {
        std::string opts;
        // Joined without spaces, as in "ixPrimary,ixUnique", so the options stay one word in their
        // column.
        for (const auto& n : option_names(r.def.Options)) opts += (opts.empty() ? "" : ",") + n;
        s << "  " << padded(r.def.Name.empty() ? "(primary)" : shown(r.def.Name), 26)
          << padded(shown(r.def.Fields), 30) << std::setw(36) << (opts.empty() ? "-" : opts) << rtl::escape_controls(r.file)
          << (r.maintained ? "" : " (not maintained)") << "\n";
    }
    return s.str();
}

int run_describe(const DescribeArgs& args) {
    auto table = args.target.open();
    const AnsiString name = args.target.table_name();
    // dump() ends without a line break, so one is added; as_text ends its last line itself.
    std::string text = args.json ? as_json(*table, name).dump(2) + "\n" : as_text(*table, name);
    // Every '\n' in the text is a line end by now, because both forms write a line break inside a
    // name as an escape. Converting the finished string therefore cannot alter a name.
    if (args.output.crlf) {
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        text = crlf;
    }
    emit(text, args.output);
    return kOk;
}

}  // namespace

void add_describe_command(CLI::App& app, std::vector<std::pair<CLI::App*, Runner>>& commands) {
    auto args = std::make_shared<DescribeArgs>();
    CLI::App* cmd = app.add_subcommand("describe", "Show a table's level, code page, fields and indexes");
    args->target.add_to(*cmd);
    cmd->add_flag("--json", args->json, "Write JSON (a definition file that pdx listing and pdx create read)");
    cmd->add_flag("--crlf", args->output.crlf, "End lines with CR LF instead of LF");
    cmd->add_option("-o,--output", args->output.file, "Write to FILE instead of standard output");
    commands.emplace_back(cmd, [args] { return run_describe(*args); });
}

}  // namespace cli
