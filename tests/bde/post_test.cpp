// Posting an edited record: what is written, what is refused, and that nothing is lost when
// several writers or a killed writer meet the same table.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "common/errors.h"
#include "common/temp_dir.h"
#include "paradox/create_table.h"
#include "paradox/header.h"
#include "paradox/record.h"
#include "platform/bde/table.h"
#include "platform/rtl/exception.h"
#include "pxlib_reader.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

using Bytes = std::vector<std::uint8_t>;

Bytes file_bytes(const fs::path& p) {
    // Stream buffer iterators take the bytes raw, without skipping white space. A file that cannot
    // be opened gives an empty vector, not an error.
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_byte(const fs::path& p, std::size_t offset, std::uint8_t value) {
    // Opened for reading and writing: with out alone the stream would truncate the file and lose
    // the bytes around the changed one.
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(value));
}

// Every file of a folder with its bytes.
std::map<std::string, Bytes> snapshot(const fs::path& dir) {
    // Comparing two snapshots with == covers names and contents, so a file that was added, removed
    // or altered makes them unequal.
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = file_bytes(e.path());
    return out;
}

// NOTES: Code A8 (the key), Title A20 (required), Note A30, Tag A10 (index ByTag), Qty S.
// The first record (lowest key) is A001.
void make_notes(const fs::path& dir, int records = 2, int codepage = 1252, int note_width = 30) {
    // records may be 0 for an empty table. With 1 the sole record is B002, and beyond 2 the keys
    // repeat. A different note_width moves the fields behind Note, which the layout case uses.
    paradox::NewTable t;
    t.codepage = codepage;
    t.fields = {{"Code", paradox::kAlpha, 8, true},
                {"Title", paradox::kAlpha, 20, true},
                {"Note", paradox::kAlpha, static_cast<std::uint8_t>(note_width), false},
                {"Tag", paradox::kAlpha, 10, false},
                {"Qty", paradox::kShort, 2, false}};
    t.key_fields = 1;
    // Field numbers count from 0, so 3 is Tag. Note is in no index, which is why the tests can
    // post it without touching an index file.
    t.secondary = {{"ByTag", {3}, false, false, false}};
    // B002 is handed over first, yet the tests find A001 as the first record of the finished
    // table.
    const std::vector<std::vector<std::optional<std::string>>> rows = {
        {"B002", "Second", "second note", "blue", "7"}, {"A001", "First", "first note", "red", "3"}};
    for (int i = 0; i < records; ++i) t.records.push_back(rows[static_cast<size_t>(i % 2)]);
    paradox::create_table(dir, "NOTES", t);
}

// The table stands on the first record once it is active; the tests read fields with no
// navigation. Another call gives a separate table that has nothing cached from earlier ones.
std::unique_ptr<TTable> open_notes(const fs::path& dir) {
    auto t = std::make_unique<TTable>();
    t->DatabaseName = dir.string();
    t->TableName = "NOTES.db";
    t->Active = true;
    return t;
}

using testsupport::error_of;

// Where the bytes of a field of the first record lie in the data file: [first, last).
std::pair<std::size_t, std::size_t> field_span(const fs::path& db, int field) {
    // The header is parsed from the file as it is now. In NOTES, Code takes bytes 0 to 7 of the
    // record and Title 8 to 27, so Note (field 2) starts 28 bytes into it and ends before byte 58.
    const Bytes bytes = file_bytes(db);
    const auto h = paradox::parse_table_header(bytes, db.string());
    const std::size_t at = paradox::first_record_file_offset(h) + paradox::field_offset_in_record(h, field);
    return {at, at + static_cast<std::size_t>(h.fields[static_cast<size_t>(field)].record_bytes)};
}

// Offsets at which two equally long byte strings differ that lie outside [first, last).
std::vector<std::size_t> changes_outside(const Bytes& a, const Bytes& b, std::size_t first, std::size_t last) {
    std::vector<std::size_t> out;
    // Compares up to the shorter length, so a file that grew is not noticed here; a caller that
    // cares checks the sizes too. With first 10 and last 12, differences at 9 and 12 are reported
    // and those at 10 and 11 are not.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i] && (i < first || i >= last)) out.push_back(i);
    return out;
}

// Every test reads an alias file of its own, so that the user's aliases play no part.
class Post : public ::testing::Test {
protected:
    // dir has to be declared before aliases_, whose initializer takes the path of the alias file
    // from it.
    Post() : aliases_("PDXSCRIBE_ALIASES", (dir / "aliases.ini").string()) {
        dir.write("aliases.ini", "");
        fs::create_directories(dir / "t");
    }
    TempDir dir;
    fs::path tables() const { return dir / "t"; }

private:
    ScopedEnv aliases_;
};

TEST_F(Post, WritesOnlyTheBytesOfTheFieldsSet) {
    make_notes(tables());
    const fs::path db = tables() / "NOTES.DB";
    // Taken before the table is opened, so changes made by opening it or by Edit would count as
    // well.
    const auto before = snapshot(tables());
    auto t = open_notes(tables());
    EXPECT_EQ(t->FieldByName("Note")->AsString(), "first note");
    t->Edit();
    // Lower case on purpose of the lookup: field names are found whatever their case.
    t->FieldByName("note")->SetAsString("posted value");
    t->Post();
    EXPECT_EQ(t->State(), dsBrowse);
    EXPECT_EQ(t->FieldByName("Note")->AsString(), "posted value");

    auto after = snapshot(tables());
    // Record A001 is the first in the file, so the span of field 2 there is the one that was
    // edited.
    const auto [first, last] = field_span(db, 2);
    EXPECT_TRUE(changes_outside(before.at("NOTES.DB"), after.at("NOTES.DB"), first, last).empty());
    // Needed beside the byte comparison, which stops at the end of the shorter file.
    EXPECT_EQ(before.at("NOTES.DB").size(), after.at("NOTES.DB").size());
    // No index covers Note, so the files beside the data file must be unchanged byte for byte.
    for (const auto& [name, bytes] : before) {
        if (name == "NOTES.DB") continue;
        EXPECT_EQ(bytes, after.at(name)) << name;
    }

    // A shorter value clears the rest of the field.
    t->Edit();
    t->SetFieldText("Note", "x");
    t->Post();
    const Bytes now = file_bytes(db);
    // The field is 30 bytes wide: one letter and 29 zeros. Were just the new byte written, the
    // rest of "posted value" would stay behind it.
    EXPECT_EQ(std::string(now.begin() + static_cast<long>(first), now.begin() + static_cast<long>(last)),
              "x" + std::string(29, '\0'));

    // Two fields in one post; a fresh table and pxlib read what was written.
    t->Edit();
    t->FieldByName("Title")->SetAsString("New title");
    // Exactly as long as the field, so no zero byte ends the value; readers have to stop at the
    // field width.
    t->FieldByName("Note")->SetAsString(std::string(30, 'N'));
    t->Post();
    // Title ends where Note begins, so the range from the start of Title to last, the end of Note,
    // covers both edited fields and nothing else.
    EXPECT_TRUE(changes_outside(before.at("NOTES.DB"), file_bytes(db), field_span(db, 1).first, last).empty());
    auto fresh = open_notes(tables());
    EXPECT_EQ(fresh->FieldByName("Title")->AsString(), "New title");
    EXPECT_EQ(fresh->FieldByName("Note")->AsString(), std::string(30, 'N'));
    const auto px = pxcheck::read_with_pxlib(db, tables() / "NOTES.PX");
    ASSERT_TRUE(px.opened && px.rows_ok && px.index_ok);
    ASSERT_EQ(px.rows.size(), 2u);
    // Qty is not an Alpha field, and the reader helper gives a placeholder for it instead of its
    // number.
    EXPECT_EQ(px.rows[0], (std::vector<std::string>{"A001", "New title", std::string(30, 'N'), "red", "<type 3>"}));
    EXPECT_EQ(px.rows[1][2], "second note");
}

TEST_F(Post, RefusalsWriteNothingAndKeepTheEdit) {
    struct Case {
        const char* what;
        const char* field;
        AnsiString value;
        const char* expect;  // a part of the message
        // Runs once the files exist but before they are opened, so the table sees the altered
        // state from the start.
        std::function<void(const fs::path& dir)> before_open = nullptr;
        // Runs while the table is open, so what it learned on opening no longer matches the disk.
        std::function<void(const fs::path& dir)> after_open = nullptr;
        int records = 2;
        int codepage = 1252;
    };
    // The key, index and required cases use values that fit their fields, so length cannot be the
    // reason for refusal. In the code page case, byte 80 hex is the euro sign in code page 1252,
    // and code page 437 has no such character.
    const std::vector<Case> cases = {
        {"a value longer than the field", "Note", std::string(31, 'x'), "31 bytes long; the field holds 30"},
        {"a character the code page lacks", "Note", "price \x80", "code page 437", nullptr, nullptr, 2, 437},
        {"a field that is not Alpha", "Qty", "5", "no Alpha field"},
        {"a key field", "Code", "Z999", "primary key"},
        {"a field a secondary index covers", "Tag", "green", "NOTES.XG0"},
        {"blanking a required field", "Title", "", "required"},
        {"a write-protected table", "Note", "n", "write-protected",
         [](const fs::path& d) { put_byte(d / "NOTES.DB", 0x38, 1); }},
        {"a table marked for a rebuild", "Note", "n", "rebuild", [](const fs::path& d) { put_byte(d / "NOTES.DB", 0x2A, 1); }},
        {"a read-only file", "Note", "n", "read-only",
         [](const fs::path& d) { fs::permissions(d / "NOTES.DB", fs::perms::owner_read | fs::perms::group_read); }},
        {"a table without a record", "Note", "n", "no record", nullptr, nullptr, 0},
        {"a table whose layout changed after it was opened", "Note", "n", "layout changed", nullptr,
         [](const fs::path& d) {
             // The table is replaced by one whose Note is 40 bytes wide. Tag then starts at byte
             // 68 of the record instead of 58, so writing by the remembered layout would treat
             // part of the new Note as Tag.
             for (const auto& e : fs::directory_iterator(d)) fs::remove(e.path());
             make_notes(d, 2, 1252, 40);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        make_notes(folder.path(), c.records, c.codepage);
        if (c.before_open) c.before_open(folder.path());
        auto t = open_notes(folder.path());
        if (c.after_open) c.after_open(folder.path());
        // Taken after both hooks have run, so their own changes to the files do not count as
        // changes by Post.
        const auto before = snapshot(folder.path());
        // Edit and the assignment run outside error_of: they have to succeed even on a read-only
        // or empty table, because the refusal is expected from Post.
        t->Edit();
        t->FieldByName(c.field)->SetAsString(c.value);
        const std::string message = error_of([&] { t->Post(); });
        EXPECT_NE(message.find(c.expect), std::string::npos) << message;
        EXPECT_NE(message.find("NOTES.DB"), std::string::npos) << message;
        EXPECT_EQ(snapshot(folder.path()), before);
        // After a refusal the table is still in edit state with the typed value, so a user could
        // correct it and post again.
        EXPECT_EQ(t->State(), dsEdit);
        EXPECT_EQ(t->FieldByName(c.field)->AsString(), c.value);
        // Leaving the edit must work after a failed post too.
        t->Cancel();
        EXPECT_EQ(t->State(), dsBrowse);
    }
}

TEST_F(Post, EncryptedTablesChangeOnlyTheFieldInsideTheScrambledBlock) {
    SKIP_WITHOUT_CORPUS();
    for (const char* name : {"encrypted.db", "encrypted35.db"}) {
        SCOPED_TRACE(name);
        TempDir folder;
        const fs::path db = folder / name;
        // Works on a copy, so the corpus itself is not changed.
        testsupport::copy_corpus(std::string("paradoxdriver/encrypt/") + name, db);
        const Bytes before = file_bytes(db);
        const auto h = paradox::parse_table_header(before, db.string());
        // If the file were not encrypted, the comparison of unscrambled blocks below would prove
        // nothing.
        ASSERT_TRUE(h.encrypted);
        const int text = 1;  // the second field is A30 in both
        ASSERT_EQ(h.fields[text].type, paradox::kAlpha);
        const AnsiString field = h.fields[text].name;

        auto t = std::make_unique<TTable>();
        t->DatabaseName = folder.path().string();
        t->TableName = name;
        t->Active = true;
        // Kept for the check near the end that the posted text differs from what was there.
        const AnsiString old = t->FieldByName(field)->AsString();
        t->Edit();
        t->FieldByName(field)->SetAsString("Changed by a post");
        t->Post();
        const Bytes after = file_bytes(db);

        // Outside the first block nothing changed; inside it, once unscrambled, only the field.
        const std::size_t block = paradox::first_block_file_offset(h);
        const std::size_t size = static_cast<std::size_t>(h.block_size);
        // The raw comparison is limited to bytes outside the block, since within it one changed
        // character may alter other scrambled bytes.
        EXPECT_TRUE(changes_outside(before, after, block, block + size).empty());
        Bytes plain_before(before.begin() + static_cast<long>(block), before.begin() + static_cast<long>(block + size));
        Bytes plain_after(after.begin() + static_cast<long>(block), after.begin() + static_cast<long>(block + size));
        // Unscrambles the copy in place. The result depends on the number of the block as well as
        // on the key, so both calls must pass the same two values.
        paradox::decrypt_block(plain_before, h.encryption_key, static_cast<std::uint32_t>(h.first_block));
        paradox::decrypt_block(plain_after, h.encryption_key, static_cast<std::uint32_t>(h.first_block));
        // The first record begins 6 bytes into the block, after the block's own header. The offset
        // counts from the start of the block, not of the file, because plain_before and
        // plain_after hold just the block.
        const std::size_t at = 6 + paradox::field_offset_in_record(h, text);
        EXPECT_TRUE(changes_outside(plain_before, plain_after, at, at + 30).empty());
        // 17 is the length of the posted text; the remainder of the 30-byte field is not looked at
        // here.
        EXPECT_EQ(std::string(plain_after.begin() + static_cast<long>(at), plain_after.begin() + static_cast<long>(at + 17)),
                  "Changed by a post");

        TTable fresh;
        fresh.DatabaseName = folder.path().string();
        fresh.TableName = name;
        fresh.Active = true;
        EXPECT_EQ(fresh.FieldByName(field)->AsString(), "Changed by a post");
        // Had the field held this text already, the checks above would pass without a write.
        EXPECT_NE(old, "Changed by a post");
        // pxlib has to unscramble the block by itself, which shows that it was scrambled again
        // properly and not just in a way our own reader accepts.
        const auto px = pxcheck::read_with_pxlib(db);
        ASSERT_TRUE(px.opened && px.rows_ok);
        ASSERT_FALSE(px.rows.empty());
        EXPECT_EQ(px.rows[0][text], "Changed by a post");
    }
}

TEST_F(Post, TablesOpenAtTheSameTimeSeeThePostedValueWhenTheyReadTheRecordAgain) {
    make_notes(tables());
    auto reader = open_notes(tables());
    EXPECT_EQ(reader->FieldByName("Note")->AsString(), "first note");  // its record is now cached
    // Opened before the post but read after it. Opening must therefore not fetch the record, or
    // the old value would show below.
    auto untouched = open_notes(tables());                                // open, record never read
    auto writer = open_notes(tables());
    writer->Edit();
    writer->FieldByName("Note")->SetAsString("from the writer");
    EXPECT_EQ(reader->FieldByName("Note")->AsString(), "first note");  // an edit is not yet a post
    writer->Post();

    // A table opened after the post reads the new value from the file.
    EXPECT_EQ(open_notes(tables())->FieldByName("Note")->AsString(), "from the writer");
    EXPECT_EQ(untouched->FieldByName("Note")->AsString(), "from the writer");
    // Closing drops the cached record, so the read after reopening goes to the file again.
    reader->Close();
    reader->Open();
    EXPECT_EQ(reader->FieldByName("Note")->AsString(), "from the writer");

    // Cancel drops an edit: nothing is written and the stored value shows again.
    const auto before = snapshot(tables());
    // The writer has posted once already; a second edit on the same open table starts from the
    // posted value.
    writer->Edit();
    writer->FieldByName("Note")->SetAsString("never stored");
    EXPECT_EQ(writer->FieldByName("Note")->AsString(), "never stored");
    writer->Cancel();
    EXPECT_EQ(writer->FieldByName("Note")->AsString(), "from the writer");
    // Covers the files beside the data file too, so a cancelled edit may leave no trace in the
    // folder.
    EXPECT_EQ(snapshot(tables()), before);
}

// A value a writer posts: its letter over the first 24 bytes, then a six-digit count.
std::string writer_value(char letter, int count) {
    std::string digits = std::to_string(count);
    // Count 42 for letter A gives 24 times A and then 000042, 30 bytes in all, which fills the
    // field. The count must be from 0 to 999999, since the subtraction is unsigned and a seventh
    // digit would make it wrap.
    return std::string(24, letter) + std::string(6 - digits.size(), '0') + digits;
}

// The count of a whole writer_value of one of the letters, else -1.
int writer_count(const std::string& text, const std::string& letters) {
    // The length is tested first, so text[0] is not reached for an empty string.
    if (text.size() != 30 || letters.find(text[0]) == std::string::npos) return -1;
    // A mix of two writers' letters is caught here, which is how a half-written value shows.
    for (int i = 0; i < 24; ++i)
        if (text[static_cast<size_t>(i)] != text[0]) return -1;
    int n = 0;
    for (int i = 24; i < 30; ++i) {
        const char c = text[static_cast<size_t>(i)];
        if (c < '0' || c > '9') return -1;
        // Builds the number digit by digit, so 000042 gives 42. Valid counts start at 0, which
        // leaves -1 free to mean a broken value.
        n = n * 10 + (c - '0');
    }
    return n;
}

// PAIRS: Code A8 (the key), then Left, Middle and Right, each A30; one record.
void make_pairs(const fs::path& dir) {
    // The three text fields lie side by side behind the key: Left at bytes 8 to 37 of the record,
    // Middle at 38 to 67, Right at 68 to 97. None of them is in the key or a secondary index, so
    // posting them is allowed.
    paradox::NewTable t;
    t.fields = {{"Code", paradox::kAlpha, 8, false},
                {"Left", paradox::kAlpha, 30, false},
                {"Middle", paradox::kAlpha, 30, false},
                {"Right", paradox::kAlpha, 30, false}};
    t.key_fields = 1;
    t.records = {{"K1", "left", "middle", "right"}};
    paradox::create_table(dir, "PAIRS", t);
}

// Writer A posts Left and Right together, so that its write spans Middle; writer B posts
// Middle and Right. Only A writes Left and only B writes Middle, so a value a writer posted
// there stays until that writer posts again, unless a write of the other brought back bytes
// it had read before the post (a lost update). Right is what they both change.
TEST_F(Post, TwoProcessesPostingAtOnceLoseNothingAndLeaveOneOfTheirValues) {
    make_pairs(tables());
    const fs::path db = tables() / "PAIRS.DB";
    const auto before = snapshot(tables());
    constexpr int kPosts = 1000;
    constexpr auto kTimeLimit = std::chrono::seconds(20);
    // Indexed by writer number: 0 is writer A, 1 is writer B.
    const char* const own_field[2] = {"Left", "Middle"};

    // Per writer: posts done, and reads of its own field after its own post that did not give
    // back what it had just posted.
    struct Shared {
        // Indexed by writer. Atomic because a child process adds to them while the parent exists
        // beside it, and they sit in memory that both map.
        std::atomic<int> posts[2];
        std::atomic<int> lost[2];
    };
    // A shared anonymous mapping stays common to parent and children after fork. Ordinary
    // variables would be copied, and the parent would not see the children's counts.
    auto* shared = static_cast<Shared*>(
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    // The mapping is raw memory; placement new starts the lifetime of the atomics in it and sets
    // them to 0. It has to come before fork.
    new (shared) Shared{};

    // Called separately in the children and the parent, so no open table or file handle is carried
    // across fork.
    auto open_pairs = [&] {
        auto t = std::make_unique<TTable>();
        t->DatabaseName = tables().string();
        t->TableName = "PAIRS";
        t->Active = true;
        return t;
    };
    const auto start = std::chrono::steady_clock::now();
    pid_t pids[2];
    for (int w = 0; w < 2; ++w) {
        pids[w] = ::fork();
        ASSERT_GE(pids[w], 0);
        if (pids[w] == 0) {
            // The child reports through its exit code and leaves by _exit, so it neither returns
            // into the test runner nor flushes output buffers inherited from the parent.
            int status = 0;
            try {
                auto t = open_pairs();
                // Ends at 1000 posts or after 20 seconds, whichever comes first. start was taken
                // before fork, so both writers measure from the same moment.
                for (int i = 0; i < kPosts && std::chrono::steady_clock::now() - start < kTimeLimit; ++i) {
                    const std::string v = writer_value(static_cast<char>('A' + w), i);
                    // While the other writer holds the record's lock, Edit is refused: try again.
                    for (;;) {
                        try {
                            t->Edit();
                            break;
                        } catch (const Exception& e) {
                            // An exception with another message goes on to the outer handler and
                            // becomes exit status 1, so a real error does not turn into an endless
                            // retry.
                            if (e.Message.find("being edited elsewhere") == std::string::npos) throw;
                        }
                    }
                    // Both fields carry the same value and go out in one post, so Right can later
                    // be matched to the post it came from.
                    t->SetFieldText(own_field[w], v);
                    t->SetFieldText("Right", v);
                    t->Post();
                    // Stores a count, not the last index: after the post with i = 4 it holds 5.
                    // The checks at the end therefore expect the value for count minus one.
                    shared->posts[w].store(i + 1);
                    // The other writer does not set this field, so a different value here means
                    // that its post overwrote ours with older bytes.
                    if (t->FieldByName(own_field[w])->AsString() != v) shared->lost[w].fetch_add(1);
                }
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
    }

    // Meanwhile every read sees whole values, and a writer's own field never goes back.
    int reads = 0, broken = 0, backwards = 0, running = 2;
    // -1 stands for no value seen yet, so a first count of 0 is not taken for a step back.
    int last_seen[2] = {-1, -1};
    int statuses[2] = {-1, -1};
    while (running > 0) {
        // Opened anew on each pass, because a table that stays open could answer from its cached
        // record.
        auto r = open_pairs();
        ++reads;
        for (int w = 0; w < 2; ++w) {
            const std::string v = r->FieldByName(own_field[w])->AsString();
            // The starting text is not a writer's value and would otherwise be counted as broken.
            if (v == (w ? "middle" : "left")) continue;
            // Accepts just the letter of the field's owner, so a value of the other writer in this
            // field counts as broken too.
            const int n = writer_count(v, std::string(1, static_cast<char>('A' + w)));
            if (n < 0) ++broken;
            // Counts rise from post to post, so a smaller one than before means that an older
            // value came back. Equal is fine: the writer may not have posted between two reads.
            if (n < last_seen[w]) ++backwards;
            last_seen[w] = std::max(last_seen[w], n);
        }
        const std::string right = r->FieldByName("Right")->AsString();
        // Both letters are allowed, because both writers set Right. Its count is not checked for
        // going back, since the writers advance independently.
        if (right != "right" && writer_count(right, "AB") < 0) ++broken;
        for (int w = 0; w < 2; ++w) {
            int st = 0;
            // WNOHANG makes this a poll, so reading continues while the writers run. A status
            // other than -1 marks a child already collected, which must not be waited for again.
            if (statuses[w] == -1 && ::waitpid(pids[w], &st, WNOHANG) == pids[w]) {
                // Death by a signal is recorded as 128, so it fails the check for 0 below and
                // still ends the loop.
                statuses[w] = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
                --running;
            }
        }
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Copied out before the mapping is released; shared must not be used afterwards.
    const int a = shared->posts[0].load(), b = shared->posts[1].load();
    const int lost_a = shared->lost[0].load(), lost_b = shared->lost[1].load();
    ::munmap(shared, sizeof(Shared));
    // Goes into the test report, so the amount of real contention in a run can be seen.
    RecordProperty("posts_a", a);
    RecordProperty("posts_b", b);
    RecordProperty("reads", reads);
    std::cout << "posts " << a << " + " << b << ", concurrent reads " << reads << ", " << seconds << " s\n";
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(lost_a, 0);
    EXPECT_EQ(lost_b, 0);
    // Stops the test when a writer posted nothing, as writer_value would then be called with -1.
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);

    // Each writer's own field holds its last value; Right the last value of one of them.
    const auto t = open_pairs();
    // With a full run of 1000 posts the last value ends in 000999.
    EXPECT_EQ(t->FieldByName("Left")->AsString(), writer_value('A', a - 1));
    EXPECT_EQ(t->FieldByName("Middle")->AsString(), writer_value('B', b - 1));
    const std::string right = t->FieldByName("Right")->AsString();
    EXPECT_TRUE(right == writer_value('A', a - 1) || right == writer_value('B', b - 1)) << right;
    const auto px = pxcheck::read_with_pxlib(db, tables() / "PAIRS.PX");
    ASSERT_TRUE(px.opened && px.rows_ok && px.index_ok);
    // One record and its key unchanged. Comparing with right read through TTable also shows that
    // pxlib sees the same winner.
    EXPECT_EQ(px.rows, (std::vector<std::vector<std::string>>{
                           {"K1", writer_value('A', a - 1), writer_value('B', b - 1), right}}));
    const auto after = snapshot(tables());
    // The permitted range runs from the start of Left to the end of Right and so takes in Middle;
    // the key and the rest of the file must be as they were.
    EXPECT_TRUE(changes_outside(before.at("PAIRS.DB"), after.at("PAIRS.DB"), field_span(db, 1).first,
                                field_span(db, 3).second)
                    .empty());
    for (const auto& [name, bytes] : before) {
        if (name == "PAIRS.DB") continue;
        EXPECT_EQ(bytes, after.at(name)) << name;
    }
}

TEST_F(Post, AWriterKilledAtAnyMomentLeavesTheOldValueOrTheNew) {
    make_notes(tables());
    const fs::path db = tables() / "NOTES.DB";
    const Bytes original = file_bytes(db);
    // The layout does not change during the test, so the span is computed once and used in each
    // round.
    const auto [first, end] = field_span(db, 2);
    // Both values fill the 30 bytes with one letter, so a write cut off midway would show as a mix
    // of letters or with remains of the old text.
    const std::string as(30, 'A'), bs(30, 'B');
    auto* posts = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(posts, MAP_FAILED);
    // Needed in shared memory because the writers are killed and cannot hand back a count of their
    // own.
    new (posts) std::atomic<int>(0);

    // A fixed seed gives the same sequence of delays in each run; where in the writer's work a
    // kill falls still depends on timing.
    std::mt19937 random(20240611);
    const auto start = std::chrono::steady_clock::now();
    // 25 rounds on the same table, cut short after 15 seconds. A round starts from whatever the
    // killed writer before it left, so damage or a leftover lock would carry over.
    for (int round = 0; round < 25 && std::chrono::steady_clock::now() - start < std::chrono::seconds(15); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            try {
                // The child opens its own table after fork. This open and the first Edit also show
                // that the previous kill did not block the table.
                auto t = open_notes(tables());
                // No end condition: the loop ends by the kill, or by an exception that leads to
                // exit status 1.
                for (int i = 0;; ++i) {
                    t->Edit();
                    // Alternates the values, starting with A, so from the second post on the file
                    // content really changes.
                    t->SetFieldText("Note", i % 2 ? bs : as);
                    t->Post();
                    // Counted after Post returns, so a kill in between leaves a finished post
                    // uncounted. The total is a lower bound.
                    posts->fetch_add(1);
                }
            } catch (...) {
            }
            ::_exit(1);
        }
        // Between 0.2 and 40 milliseconds, so a kill may fall before the table is open as well as
        // in the middle of a later post.
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(200, 40000)(random)));
        ::kill(pid, SIGKILL);
        int st = 0;
        ::waitpid(pid, &st, 0);
        // Waiting first makes sure the writer is gone before the file is read. An ordinary exit
        // means that Edit or Post threw, which a killed predecessor must not cause.
        EXPECT_TRUE(WIFSIGNALED(st)) << "the writer stopped by itself";

        // The starting text stays possible until the first post of some round has reached the
        // file.
        const std::string v = open_notes(tables())->FieldByName("Note")->AsString();
        EXPECT_TRUE(v == as || v == bs || v == "first note") << v;
        // Compared with the file as first created, not with the previous round, so small damage
        // cannot build up unseen.
        EXPECT_TRUE(changes_outside(original, file_bytes(db), first, end).empty());
        const auto px = pxcheck::read_with_pxlib(db, tables() / "NOTES.PX");
        ASSERT_TRUE(px.opened && px.rows_ok && px.index_ok);
        // pxlib and TTable must agree on which value survived; field 2 of the first row is Note.
        EXPECT_EQ(px.rows.at(0).at(2), v);
    }
    const int total = posts->load();
    ::munmap(posts, sizeof(std::atomic<int>));
    RecordProperty("posts", total);
    // Had each kill come too early, the checks in the loop would have passed on an untouched
    // table.
    EXPECT_GT(total, 0) << "no writer got as far as a post before it was killed";
}

}  // namespace
