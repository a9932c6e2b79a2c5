/*
 * Opens a Paradox table and turns its header, validity checks and indexes into field and index
 * definitions. Both read_table_structure overloads go through structure_of, which opens the table,
 * settles the code page and only then converts names, since they are read in that code page.
 * index_sources_of fixes the order of the indexes and index_defs_of walks its result, so the two
 * lists match entry for entry. The state kept between calls is the answers about code pages, held
 * in atomics so that threads can share them.
 */
#include "platform/bde/paradox_mapping.h"

#include <algorithm>
#include <atomic>
#include <array>

#include "paradox/error.h"
#include "paradox/header.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

namespace bde {

namespace {

// Whether the system knows a code page, asked once per code page and process: the answer
// costs a conversion's set-up, and a run over many tables asks it for each.
bool known_codepage(int codepage) {
    // One slot per number from 0 to 65535; the range check below must come before the slot is
    // taken.
    static std::array<std::atomic<signed char>, 65536> known{};  // 0 not asked, 1 yes, -1 no
    if (codepage <= 0 || codepage > 65535) return false;
    auto& slot = known[static_cast<size_t>(codepage)];
    signed char k = slot.load(std::memory_order_relaxed);
    if (k == 0) {
        // Two threads may both find 0 and ask; they store the same answer, and no other data
        // depends on the slot, so relaxed order is enough.
        k = rtl::codepage_supported(codepage) ? 1 : -1;
        slot.store(k, std::memory_order_relaxed);
    }
    return k > 0;
}

}  // namespace

int table_codepage(const paradox::TableHeader& header, int alias_codepage) {
    if (alias_codepage > 0) return alias_codepage;
    // A code page the system does not know is passed over like a missing one. With no alias
    // override, a header stating 437 gives 437 if it is supported, else the OEM code page.
    if (header.codepage > 0 && known_codepage(header.codepage)) return header.codepage;
    return rtl::oem_codepage_of(rtl::ansi_codepage());
}

namespace {

template <typename Folder>
TableStructure structure_of(const Folder& folder, const std::string& table_name, int codepage) {
    try {
        TableStructure s{paradox::open_table(paradox::find_table_files(folder, table_name)), 0, {}, {}};
        s.codepage = table_codepage(s.opened.header, codepage);
        s.fields = field_defs_of(s.opened, s.codepage);
        s.indexes = index_defs_of(s.opened, s.codepage);
        return s;
    } catch (const paradox::Error& e) {
        // The reader's error is rethrown as the platform's Exception, so callers have one type to
        // catch.
        throw Exception(e.what());
    }
}

}  // namespace

TableStructure read_table_structure(const paradox::FolderSnapshot& folder, const std::string& table_name, int codepage) {
    return structure_of(folder, table_name, codepage);
}

TableStructure read_table_structure(const std::filesystem::path& dir, const std::string& table_name, int codepage) {
    return structure_of(dir, table_name, codepage);
}

AnsiString to_ansi(const std::string& bytes, int codepage, const std::string& what, const std::string& file) {
    try {
        return rtl::convert(bytes, codepage, rtl::kAnsiCodePage);
    } catch (const Exception& e) {
        throw Exception(file + ": " + what + ": " + e.Message);
    }
}

TFieldType field_type_of(const paradox::Field& f) {
    switch (f.type) {
        case paradox::kAlpha: return ftString;
        case paradox::kDate: return ftDate;
        case paradox::kShort: return ftSmallint;
        case paradox::kLong: return ftInteger;
        case paradox::kMoney: return ftCurrency;
        case paradox::kNumber: return ftFloat;
        case paradox::kLogical: return ftBoolean;
        case paradox::kMemo: return ftMemo;
        case paradox::kBinary: return ftBlob;
        case paradox::kFormattedMemo: return ftFmtMemo;
        case paradox::kOle: return ftParadoxOle;
        case paradox::kGraphic: return ftGraphic;
        case paradox::kTime: return ftTime;
        case paradox::kTimestamp: return ftDateTime;
        case paradox::kAutoIncrement: return ftAutoInc;
        case paradox::kBcd: return ftBCD;
        case paradox::kBytes: return ftBytes;
        default: return ftUnknown;
    }
}

std::vector<TFieldDef> field_defs_of(const paradox::OpenedTable& t, int codepage) {
    std::vector<TFieldDef> out;
    const auto& fields = t.header.fields;
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        TFieldDef d;
        // One name that cannot be converted makes the whole call throw; fields are numbered from 1
        // in the message.
        d.Name = to_ansi(f.name, codepage, "field name " + std::to_string(i + 1), t.files.db.string());
        d.DataType = field_type_of(f);
        switch (f.type) {
            case paradox::kAlpha:
            case paradox::kBytes: d.Size = f.size_byte; break;
            case paradox::kBcd:
                d.Size = f.size_byte;
                d.Precision = 32;
                break;
            default:
                // A blob's size byte counts 10 bytes besides the leader: 25 gives Size 15, and
                // anything below 10 gives 0 rather than a negative size.
                if (paradox::is_blob_type(f.type)) d.Size = f.size_byte >= 10 ? f.size_byte - 10 : 0;
        }
        // Without validity checks of a known layout, or for a field past the end of their list,
        // Required stays false.
        if (t.validity && t.validity->layout_known && i < t.validity->required.size())
            d.Required = t.validity->required[i] && !t.validity->has_default[i] && f.type != paradox::kAutoIncrement;
        out.push_back(d);
    }
    return out;
}

std::vector<TIndexDef> index_defs_of(const paradox::OpenedTable& t, int codepage) {
    std::vector<TIndexDef> out;
    const auto& fields = t.header.fields;
    auto field_name = [&](int i) {
        return to_ansi(fields[static_cast<size_t>(i)].name, codepage, "field name " + std::to_string(i + 1),
                       t.files.db.string());
    };
    auto join = [&](const std::vector<int>& idx) {
        AnsiString s;
        for (size_t k = 0; k < idx.size(); ++k) {
            if (k) s += ";";
            s += field_name(idx[k]);
        }
        return s;
    };
    for (const auto* s : index_sources_of(t)) {
        // The null entry is the primary index and must be told apart before s is read.
        if (!s) {
            std::vector<int> keys;
            // The key is the table's first key_fields fields; the second bound keeps a header that
            // states more keys than fields from reading past the list.
            for (int i = 0; i < t.header.key_fields && i < static_cast<int>(fields.size()); ++i) keys.push_back(i);
            out.push_back(TIndexDef{"", join(keys), TIndexOptions() << ixPrimary << ixUnique});
        } else if (!s->composite_file) {
            const AnsiString f = join(s->fields);
            // A single-field index has no name of its own here, so the joined field name serves as
            // both Name and Fields.
            out.push_back(TIndexDef{f, f, s->descending ? TIndexOptions() << ixDescending : TIndexOptions()});
        } else {
            TIndexOptions o;
            if (s->case_insensitive) o = o << ixCaseInsensitive;
            if (s->unique) o = o << ixUnique;
            if (s->descending) o = o << ixDescending;
            out.push_back(TIndexDef{to_ansi(s->name, codepage, "index name", t.files.db.string()), join(s->fields), o});
        }
    }
    return out;
}

// The pointers lead into t.secondary, so the result is good only while t lives and that list is
// unchanged.
std::vector<const paradox::SecondaryIndexInfo*> index_sources_of(const paradox::OpenedTable& t) {
    std::vector<const paradox::SecondaryIndexInfo*> out;
    if (t.primary && t.header.key_fields > 0) out.push_back(nullptr);
    // Single-field indexes in field order, then the named ones as the files come.
    std::vector<const paradox::SecondaryIndexInfo*> single, named;
    for (const auto& s : t.secondary) (s.composite_file ? named : single).push_back(&s);
    // Stable, so two indexes on the same field keep their file order. First fields 4, 2, 4 come
    // out as 2, 4, 4; an index without fields sorts as field 0.
    std::stable_sort(single.begin(), single.end(), [](auto* a, auto* b) {
        return (a->fields.empty() ? 0 : a->fields[0]) < (b->fields.empty() ? 0 : b->fields[0]);
    });
    out.insert(out.end(), single.begin(), single.end());
    out.insert(out.end(), named.begin(), named.end());
    return out;
}

}  // namespace bde
