// The data-aware edit over a data set of the test's own.
#include <QLineEdit>
#include <QTest>
#include <map>

#include "platform/vcl/all.h"
#include "support.h"

namespace {

// One record of text fields, with browse and edit states.
class FakeTable : public TDataSetBase {
public:
    // The committed record. Reads in any state but dsEdit or dsInactive come from here.
    std::map<AnsiString, AnsiString> stored{{"SIDE_BAR_COLOR", "clRed"}};
    std::map<AnsiString, AnsiString> buffer;
    // One entry for each accepted SetFieldText, so a test can see how often the edit wrote as well
    // as what it wrote.
    std::vector<AnsiString> writes;
    TDataSetState state = dsInactive;

    TDataSetState State() const override { return state; }
    // Looks the name up with find, because operator[] would add an unknown field as empty text
    // instead of raising the error.
    AnsiString GetFieldText(const AnsiString& field) override {
        if (state == dsInactive) throw Exception("Cannot perform this operation on a closed dataset");
        auto& record = state == dsEdit ? buffer : stored;
        auto it = record.find(field);
        if (it == record.end()) throw Exception("Field '" + field + "' not found");
        return it->second;
    }
    // The state check comes first, so a refused write leaves no trace in writes or buffer.
    // Listeners are told last and so read back the new text.
    void SetFieldText(const AnsiString& field, const AnsiString& text) override {
        if (state != dsEdit) throw Exception("Dataset not in edit or insert mode");
        writes.push_back(text);
        buffer[field] = text;
        NotifyListeners();
    }
    void Open() { Set(dsBrowse); }
    // The buffer is filled before the state changes, because Set notifies listeners and they read
    // from the buffer once the state is dsEdit.
    void Edit() {
        buffer = stored;
        Set(dsEdit);
    }
    void Post() {
        stored = buffer;
        Set(dsBrowse);
    }
    // The buffer keeps its abandoned text, but reads go back to stored and the next Edit
    // overwrites it.
    void Cancel() { Set(dsBrowse); }

private:
    void Set(TDataSetState s) {
        state = s;
        NotifyListeners();
    }
};

// The table is declared before the form and is therefore destroyed after it, so it outlives the
// source and the edit that the form owns.
struct EditForm {
    FakeTable table;
    TForm form{nullptr};
    TDataSource* source = new TDataSource(&form);
    TDBEdit* edit = new TDBEdit(&form);
    std::vector<AnsiString> changes;  // the text at each OnChange

    explicit EditForm(bool loading = false) {
        if (loading) form.BeginLoading();
        edit->Parent = &form;
        edit->SetBounds(184, 32, 153, 21);
        table.Open();
        source->DataSet = &table;
        edit->DataSource = source;
        edit->DataField = "SIDE_BAR_COLOR";
        // Bound after DataField, so the first fill with "clRed" is not recorded. With loading set,
        // that fill waits for EndLoading and is recorded.
        edit->OnChange = [this](TObject* sender) {
            EXPECT_EQ(sender, edit);
            changes.push_back(edit->Text);
        };
        form.Show();
    }
    QLineEdit* Line() const { return static_cast<QLineEdit*>(edit->Widget()); }
};

}  // namespace

TEST(DBEdit, ShowsTheFieldAndIsReadOnlyWhileBrowsing) {
    EditForm f;
    EXPECT_EQ(f.edit->Text, "clRed");
    EXPECT_TRUE(f.Line()->isReadOnly());
    QTest::keyClicks(f.Line(), "xyz");
    EXPECT_EQ(f.edit->Text, "clRed");
    EXPECT_TRUE(f.table.writes.empty());
}

TEST(DBEdit, RaisesOnChangeWhenTheRecordIsShownOnceHandlersAreBound) {
    EditForm f(/*loading=*/true);
    EXPECT_EQ(f.edit->Text, "");  // the layout is not complete yet
    f.form.EndLoading();
    EXPECT_EQ(f.edit->Text, "clRed");
    EXPECT_EQ(f.changes, (std::vector<AnsiString>{"clRed"}));
}

TEST(DBEdit, TypedAndSetTextGoesToTheRecordWhileEditing) {
    EditForm f;
    f.table.Edit();
    EXPECT_FALSE(f.Line()->isReadOnly());
    f.Line()->setFocus();
    // Puts the cursor at the end without selecting, so the keys append to "clRed".
    f.Line()->end(false);
    QTest::keyClicks(f.Line(), "ab");
    EXPECT_EQ(f.table.writes, (std::vector<AnsiString>{"clReda", "clRedab"}));
    // One entry per key, although each write also makes the table notify the edit.
    EXPECT_EQ(f.changes, (std::vector<AnsiString>{"clReda", "clRedab"}));

    f.edit->Text = "clLime";
    EXPECT_EQ(f.table.writes.back(), "clLime");
    EXPECT_EQ(f.changes.back(), "clLime");
    f.table.Post();
    EXPECT_EQ(f.table.stored["SIDE_BAR_COLOR"], "clLime");
    EXPECT_EQ(f.edit->Text, "clLime");
    EXPECT_TRUE(f.Line()->isReadOnly());
}

TEST(DBEdit, CancelShowsTheStoredValueAgainWithOnChange) {
    EditForm f;
    f.table.Edit();
    f.edit->Text = "clBlue";
    // Drops the entry for "clBlue", leaving just what Cancel causes.
    f.changes.clear();
    f.table.Cancel();
    EXPECT_EQ(f.edit->Text, "clRed");
    EXPECT_EQ(f.changes, (std::vector<AnsiString>{"clRed"}));
    EXPECT_EQ(f.table.stored["SIDE_BAR_COLOR"], "clRed");
}

TEST(DBEdit, AnExceptionFromOnChangeReachesTheCodeThatChangedTheRecord) {
    EditForm f;
    f.table.Edit();
    f.edit->Text = "clBlue";
    // Installed after the text is set, so the setup itself does not throw.
    f.edit->OnChange = [](TObject*) { throw Exception("recolour failed"); };
    EXPECT_THROW(f.table.Cancel(), Exception);
    EXPECT_THROW(f.edit->Text = "clAqua", Exception);
}

TEST(DBEdit, AnUnknownFieldIsAnErrorAndAClosedTableShowsNothing) {
    EditForm f;
    EXPECT_THROW(f.edit->DataField = "NO_SUCH_FIELD", Exception);
    f.edit->DataField = "SIDE_BAR_COLOR";
    // Set directly, which notifies nobody, so DataChanged has to be called by hand.
    f.table.state = dsInactive;
    f.edit->DataChanged();
    EXPECT_EQ(f.edit->Text, "");
}

TEST(DBEdit, TheDataSourceMayGoFirst) {
    EditForm f;
    delete f.source;
    EXPECT_EQ(f.edit->DataSource.Get(), nullptr);
    EXPECT_EQ(f.edit->Text, "");
    f.table.Edit();  // the data set's listener stays silent
}
