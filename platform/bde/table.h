#pragma once
// TTable: one Paradox table of a database, with its field and index
// definitions and its current record.
//
// Set DatabaseName and TableName, then Active = true to open; Active = false
// closes. Opening reads the headers of the table and of its companion files
// (primary index, secondary indexes, validity checks), never a data block;
// the current record (the first) is read, one block, when a value is first
// asked for. Every failure throws Exception naming the file and the reason.
#include <memory>
#include <optional>
#include <vector>

#include "platform/bde/db_types.h"
#include "platform/bde/session.h"
#include "platform/rtl/dataset.h"
#include "platform/rtl/strings.h"

namespace paradox {
struct OpenedTable;
}
namespace bde {
class RecordLock;
}

using String = AnsiString;

enum TTableType { ttDefault, ttParadox };

// The field definitions of a table, by position.
class TFieldDefs {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Throws Exception for a position outside 0..Count()-1.
    TFieldDef* GetFieldDef(int i);
    TFieldDef* operator[](int i) { return GetFieldDef(i); }
    void Clear() { items_.clear(); }
    // Appends an empty definition and returns it.
    TFieldDef* AddFieldDef();
    std::vector<TFieldDef> Items() const;

private:
    std::vector<std::unique_ptr<TFieldDef>> items_;
};

// The index definitions of a table, by position.
class TIndexDefs {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    int GetCount() const { return Count(); }
    TIndexDef* GetIndexDef(int j);
    TIndexDef* operator[](int j) { return GetIndexDef(j); }
    void Clear() { items_.clear(); }
    void Add(const AnsiString& name, const AnsiString& fields, TIndexOptions options);
    std::vector<TIndexDef> Items() const;

private:
    std::vector<std::unique_ptr<TIndexDef>> items_;
};

class TTable;

// One field of the open table's current record.
class TField {
public:
    // The value as text, in Windows-1252. Throws when the record cannot be read.
    AnsiString AsString() const;
    // Sets the value while the table is being edited (see TTable::Edit).
    void SetAsString(const AnsiString& text);
    const AnsiString& FieldName() const { return name_; }

private:
    friend class TTable;
    TField(TTable* table, int index, AnsiString name) : table_(table), index_(index), name_(std::move(name)) {}
    TTable* table_;
    int index_;
    AnsiString name_;
};

class TTable : public TDataSetBase {
public:
    TTable();
    ~TTable() override;
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    AnsiString DatabaseName;
    AnsiString TableName;  // "CONFIG", "CONFIG.db" and "CONFIG.DB" name the same table
    TTableType TableType = ttDefault;
    // When set, the code page the table's text is read in, over the alias's and the table's own.
    int CodePageOverride = 0;

    // Active = true opens, Active = false closes; reading it tells whether the table is open.
    class ActiveProperty {
    public:
        explicit ActiveProperty(TTable* t) : t_(t) {}
        ActiveProperty& operator=(bool on) {
            t_->SetActive(on);
            return *this;
        }
        operator bool() const { return t_->GetActive(); }

    private:
        TTable* t_;
    };
    ActiveProperty Active{this};

    void SetActive(bool on);
    bool GetActive() const { return opened_ != nullptr; }
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    // The definitions of the open table; after Close they stay as they were.
    // Before CreateTable, they are what the new table is to have.
    TFieldDefs* const FieldDefs;
    TIndexDefs* const IndexDefs;

    // Replaces the entries of list with the field names, in field order.
    // Throws when the table is not open.
    void GetFieldNames(TStrings& list);
    // Reads the index definitions in again from the index files and replaces
    // the entries of list with the index names. Throws when the table is not
    // open or an index file cannot be read.
    void GetIndexNames(TStrings& list);
    // The field of that name (ignoring case); throws naming it when there is none.
    TField* FieldByName(const AnsiString& name);

    // Editing the current record. Edit enters edit mode; a field's text set
    // then is what Post writes; Cancel drops the edit. Post changes only the
    // bytes of the fields set, in place, under an exclusive lock, and flushes,
    // all or nothing.
    //
    // Edit takes the record's lock (bde::RecordLock) and holds it until Post
    // succeeds, Cancel or the table's close; while another program or another
    // open table holds it, Edit throws saying that the record is being edited
    // elsewhere, and the table stays in browse mode. Edit reads the record
    // again, so that what another program saved before is what is shown.
    // Cancel without an edit reads the record again and tells the data-aware
    // controls, which then show the stored values.
    void Edit();
    void Post();
    void Cancel();

    // Creates the table (a level-7 Paradox table and its companion files)
    // in the database's folder from FieldDefs and IndexDefs. Never
    // overwrites; throws naming the file that exists. Files of a table of
    // that name without its .DB are refused too, naming them, unless
    // ReplaceCompanions is set, which removes them first.
    void CreateTable();
    bool ReplaceCompanions = false;

    // The table as the reader opened it (for describing it); throws when closed.
    const paradox::OpenedTable& Opened() const;
    // The folder and code page the table was opened with.
    int CodePage() const { return codepage_; }

    // TDataSetBase
    TDataSetState State() const override;
    AnsiString GetFieldText(const AnsiString& field) override;
    void SetFieldText(const AnsiString& field, const AnsiString& text) override;

private:
    friend class TField;
    int FieldIndex(const AnsiString& name) const;
    const std::vector<std::uint8_t>& CurrentRecord();
    AnsiString FieldValue(int index);
    void LoadIndexDefs();

    TFieldDefs field_defs_;
    TIndexDefs index_defs_;
    std::unique_ptr<paradox::OpenedTable> opened_;
    std::filesystem::path folder_;
    int codepage_ = 0;
    std::vector<AnsiString> field_names_;  // Windows-1252, field order
    std::optional<std::vector<std::uint8_t>> record_;
    std::vector<std::unique_ptr<TField>> fields_;
    bool editing_ = false;
    std::vector<std::optional<AnsiString>> pending_;  // per field, while editing
    std::unique_ptr<bde::RecordLock> record_lock_;    // while editing
};
