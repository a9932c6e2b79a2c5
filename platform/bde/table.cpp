/*
 * Opens a Paradox table, reads the first record's values on demand and collects edited texts until
 * they are posted or dropped. SetActive resolves the database, reads the structure and fills the
 * definitions; after that, values come from a cached record, which is dropped whenever the stored
 * bytes must be read afresh. TField objects hold no value: they call back into the table, where a
 * pending text hides the stored one. Edit must come before any field text is set, and the record
 * lock it takes lasts as long as the edit. Listeners are told after the state has changed.
 */
#include "platform/bde/table.h"

#include <algorithm>

#include "paradox/error.h"
#include "paradox/record.h"
#include "paradox/table_files.h"
#include "platform/bde/paradox_mapping.h"
#include "platform/bde/post_lock.h"
#include "platform/bde/file_names.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"
#include "platform/rtl/sysutils.h"

namespace fs = std::filesystem;

// ---- collections -----------------------------------------------------------

TFieldDef* TFieldDefs::GetFieldDef(int i) {
    if (i < 0 || i >= Count()) throw Exception("Field definition index out of range (" + IntToStr(i) + ")");
    return items_[static_cast<size_t>(i)].get();
}

// Definitions are held by pointer, so the one returned here stays valid while more are appended;
// Clear ends it.
TFieldDef* TFieldDefs::AddFieldDef() {
    items_.push_back(std::make_unique<TFieldDef>());
    return items_.back().get();
}

// Returns copies, so a caller can walk them while the table's own definitions change.
std::vector<TFieldDef> TFieldDefs::Items() const {
    std::vector<TFieldDef> out;
    for (const auto& p : items_) out.push_back(*p);
    return out;
}

TIndexDef* TIndexDefs::GetIndexDef(int j) {
    if (j < 0 || j >= Count()) throw Exception("Index definition index out of range (" + IntToStr(j) + ")");
    return items_[static_cast<size_t>(j)].get();
}

void TIndexDefs::Add(const AnsiString& name, const AnsiString& fields, TIndexOptions options) {
    items_.push_back(std::make_unique<TIndexDef>(TIndexDef{name, fields, options}));
}

std::vector<TIndexDef> TIndexDefs::Items() const {
    std::vector<TIndexDef> out;
    for (const auto& p : items_) out.push_back(*p);
    return out;
}

// ---- fields -----------------------------------------------------------------

AnsiString TField::AsString() const { return table_->FieldValue(index_); }

void TField::SetAsString(const AnsiString& text) { table_->SetFieldText(name_, text); }

// ---- the table ----------------------------------------------------------------

namespace {

// The message of a reader error as the user sees it.
[[noreturn]] void rethrow_paradox(const paradox::Error& e) { throw Exception(e.what()); }

}  // namespace

// The public pointers lead to this object's own members, so they live exactly as long as the
// table.
TTable::TTable() : FieldDefs(&field_defs_), IndexDefs(&index_defs_) {}

// Defined here because table.h only forward-declares OpenedTable and RecordLock, and unique_ptr
// needs the complete types to delete them.
TTable::~TTable() = default;

void TTable::SetActive(bool on) {
    if (!on) {
        if (!opened_) return;
        // Closing drops an unfinished edit without writing it. The TField objects go too, so
        // pointers obtained from FieldByName must not be used after this.
        opened_.reset();
        record_.reset();
        fields_.clear();
        editing_ = false;
        pending_.clear();
        record_lock_.reset();
        NotifyListeners();
        return;
    }
    if (opened_) return;
    if (TableName.empty()) throw Exception("No table name given for database " + rtl::shown(DatabaseName));
    const bde::Alias alias = Session->ResolveDatabase(DatabaseName);
    // The structure is read before any member changes, so a failed open leaves the table closed
    // with its earlier definitions.
    bde::TableStructure s = [&] {
        try {
            return bde::read_table_structure(alias.path, rtl::to_utf8(TableName),
                                             CodePageOverride > 0 ? CodePageOverride : alias.codepage);
        } catch (const Exception&) {
            // A name listed with '?' may stand for a file whose real name the
            // ANSI code page cannot hold: then that file is named instead.
            if (TableName.find('?') != std::string::npos) bde::refuse_unheld_table_name(alias.path, TableName);
            throw;
        }
    }();
    field_defs_.Clear();
    field_names_.clear();
    for (const auto& d : s.fields) {
        *field_defs_.AddFieldDef() = d;
        // Names are kept apart from FieldDefs, which callers may alter; field lookups on the open
        // table use this list.
        field_names_.push_back(d.Name);
    }
    index_defs_.Clear();
    for (const auto& d : s.indexes) index_defs_.Add(d.Name, d.Fields, d.Options);
    opened_ = std::make_unique<paradox::OpenedTable>(std::move(s.opened));
    folder_ = alias.path;
    codepage_ = s.codepage;
    record_.reset();
    fields_.clear();
    NotifyListeners();
}

const paradox::OpenedTable& TTable::Opened() const {
    if (!opened_) throw Exception("Table " + rtl::shown(TableName) + " is not open");
    return *opened_;
}

void TTable::GetFieldNames(TStrings& list) {
    if (!opened_) throw Exception("Cannot perform this operation on a closed dataset (" + rtl::shown(TableName) + ")");
    list.Clear();
    for (const auto& n : field_names_) list.Add(n);
}

void TTable::LoadIndexDefs() {
    try {
        // Both reads finish before the old definitions are cleared, so a table that cannot be read
        // leaves them in place.
        auto fresh = paradox::open_table(opened_->files.db);
        auto idefs = bde::index_defs_of(fresh, codepage_);
        index_defs_.Clear();
        for (const auto& d : idefs) index_defs_.Add(d.Name, d.Fields, d.Options);
        *opened_ = std::move(fresh);
    } catch (const paradox::Error& e) {
        rethrow_paradox(e);
    }
}

void TTable::GetIndexNames(TStrings& list) {
    if (!opened_) throw Exception("Cannot perform this operation on a closed dataset (" + rtl::shown(TableName) + ")");
    LoadIndexDefs();
    list.Clear();
    for (const auto& d : index_defs_.Items()) list.Add(d.Name);
}

int TTable::FieldIndex(const AnsiString& name) const {
    // The first match wins, and the position returned also indexes pending_.
    for (size_t i = 0; i < field_names_.size(); ++i)
        if (AnsiSameText(field_names_[i], name)) return static_cast<int>(i);
    return -1;
}

TField* TTable::FieldByName(const AnsiString& name) {
    if (!opened_) throw Exception("Cannot perform this operation on a closed dataset (" + rtl::shown(TableName) + ")");
    const int i = FieldIndex(name);
    if (i < 0) throw Exception(rtl::shown(TableName) + ": Field '" + rtl::shown(name) + "' not found");
    // One TField exists per position: asking for "Name" and then "NAME" returns the same object,
    // carrying the table's own spelling.
    for (const auto& f : fields_)
        if (f->index_ == i) return f.get();
    fields_.push_back(std::unique_ptr<TField>(new TField(this, i, field_names_[static_cast<size_t>(i)])));
    return fields_.back().get();
}

const std::vector<std::uint8_t>& TTable::CurrentRecord() {
    if (!opened_) throw Exception("Cannot perform this operation on a closed dataset (" + rtl::shown(TableName) + ")");
    // A failed read leaves record_ unset, so the next request tries the file again.
    if (!record_) {
        try {
            // Held only during the read, because Post changes the record in place.
            const bde::SharedPostLock lock(opened_->files.db);
            record_ = paradox::read_first_record(*opened_);
        } catch (const paradox::Error& e) {
            rethrow_paradox(e);
        }
    }
    return *record_;
}

AnsiString TTable::FieldValue(int index) {
    // A pending empty string is still a set value and hides the stored text; only nullopt falls
    // through to the record.
    if (editing_ && index < static_cast<int>(pending_.size()) && pending_[static_cast<size_t>(index)])
        return *pending_[static_cast<size_t>(index)];
    const auto& rec = CurrentRecord();
    if (rec.empty()) return {};
    return bde::to_ansi(paradox::field_text(opened_->header, index, rec), codepage_,
                        "value of " + rtl::shown(field_names_[static_cast<size_t>(index)]), opened_->files.db.string());
}

TDataSetState TTable::State() const {
    if (!opened_) return dsInactive;
    return editing_ ? dsEdit : dsBrowse;
}

AnsiString TTable::GetFieldText(const AnsiString& field) { return FieldByName(field)->AsString(); }

void TTable::SetFieldText(const AnsiString& field, const AnsiString& text) {
    // Looked up first, so a closed table or an unknown name is reported before a missing edit
    // mode.
    TField* f = FieldByName(field);
    if (!editing_) throw Exception(rtl::shown(TableName) + ": Dataset not in edit or insert mode");
    pending_.resize(field_names_.size());
    pending_[static_cast<size_t>(f->index_)] = text;
    NotifyListeners();
}

void TTable::Edit() {
    if (!opened_) throw Exception("Cannot perform this operation on a closed dataset (" + rtl::shown(TableName) + ")");
    // A second Edit keeps the texts already set.
    if (editing_) return;
    const paradox::TableHeader& h = opened_->header;
    // Without a first block there is no record offset, so the lock is placed at the start of the
    // file.
    const auto at = static_cast<off_t>(h.first_block >= 1 ? paradox::first_record_file_offset(h) : 0);
    // The lock comes before any state change: if it is refused, the table is still in browse mode.
    // The length is at least one byte.
    record_lock_ = std::make_unique<bde::RecordLock>(opened_->files.db, at, std::max(1, h.record_size));
    editing_ = true;
    pending_.assign(field_names_.size(), std::nullopt);
    // Dropped after locking, so the next value shown is read while the lock is held.
    record_.reset();
    NotifyListeners();
}

void TTable::Cancel() {
    if (!editing_) {
        // Nothing to drop, but what data-aware controls show is brought back to the stored
        // values (a control may have been given a text while an Edit was refused).
        if (!opened_) return;
        record_.reset();
        NotifyListeners();
        return;
    }
    // Edit mode ends before listeners are told, so they find dsBrowse and the stored values.
    editing_ = false;
    pending_.clear();
    record_.reset();
    record_lock_.reset();
    NotifyListeners();
}
