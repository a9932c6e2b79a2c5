// pdx export --connect: straight into a real PostgreSQL server through libpq. The corpus goes
// across through a URI and through the PG* variables, row for row what the psql script loads;
// a refused login and a connection lost half way leave nothing, and no message shows a password.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "cli/run_pdx.h"
#include "common/temp_dir.h"
#include "export/postgres_direct/postgres_connection.h"
#include "export_support.h"
#include "paradox/create_table.h"
#include "paradox/header.h"
#include "paradox/support.h"

namespace fs = std::filesystem;

namespace {

// As in the corpus test: NOTE1251's text is Windows-1251 whatever its header says.
const std::map<std::string, int> kEncoding = {{"paradoxdriver-history/note1251/NOTE1251.DB", 1251}};

exportcheck::Postgres& server() {
    exportcheck::Postgres& pg = exportcheck::Postgres::instance();
    return pg;
}

#define REQUIRE_SERVER()                                      \
    do {                                                      \
        if (!server().installed()) GTEST_SKIP() << server().problem(); \
        ASSERT_TRUE(server().running()) << server().problem(); \
    } while (0)

std::string quoted(const std::string& name) {
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Rows of one table that the other lacks, both ways, counted with their repeats.
std::string difference(const std::string& a, const std::string& b) {
    return "SELECT (SELECT count(*) FROM (SELECT * FROM " + a + " EXCEPT ALL SELECT * FROM " + b +
           ") x) + (SELECT count(*) FROM (SELECT * FROM " + b + " EXCEPT ALL SELECT * FROM " + a + ") y)";
}

// Folder by folder: each table that the script loads is in both schemas of the direct target,
// row for row.
TEST(ExportDirect, TheCorpusThroughAUriAndThroughPgVariablesEqualsTheScriptsLoad) {
    PDX_REQUIRE_CORPUS();
    REQUIRE_SERVER();
    testsupport::TempDir dir;
    std::map<fs::path, std::vector<std::string>> folders;
    for (const fs::path& table : paradox_test::corpus_tables()) folders[table.parent_path()].push_back(table.stem().string());
    int tables = 0;
    for (const auto& [folder, names] : folders) {
        const std::string rel = paradox_test::corpus_relative(folder);
        std::vector<std::string> base = {"export", folder.string(), "--force"};
        for (const auto& [table, codepage] : kEncoding)
            if (fs::path(table).parent_path() == rel) base.insert(base.end(), {"--encoding", std::to_string(codepage)});
        auto with = [&](std::vector<std::string> more) {
            std::vector<std::string> a = base;
            a.insert(a.end(), more.begin(), more.end());
            return a;
        };
        ASSERT_EQ(server().query("DROP SCHEMA IF EXISTS script, by_uri, by_env CASCADE").status, 0);
        const fs::path sql = dir / "t.sql";
        // Damaged or scrambled tables fail here as in every target (status 1); the others go.
        const PdxResult script = run_pdx(with({"--postgres", "--schema", "script", "-o", sql.string()}));
        ASSERT_NE(script.status, 2) << rel << ": " << script.err;
        const exportcheck::Psql loaded = server().run_file(sql);
        ASSERT_EQ(loaded.status, 0) << rel << ": " << loaded.err;

        const PdxResult by_uri = run_pdx(with({"--connect", server().uri(), "--schema", "by_uri"}));
        EXPECT_EQ(by_uri.status, script.status) << rel << ": " << by_uri.err;
        EXPECT_EQ(by_uri.err, script.err) << rel;
        const PdxResult by_env = run_pdx(with({"--connect", "", "--schema", "by_env"}), "", server().environment());
        EXPECT_EQ(by_env.status, script.status) << rel << ": " << by_env.err;

        // The same tables in each schema; then one query for the folder: a line
        // "schema.table|rows differing" for each table loaded.
        const auto listed = [](const char* schema) {
            return server().query(std::string("SELECT tablename FROM pg_tables WHERE schemaname = '") + schema + "' ORDER BY 1").out;
        };
        const std::string loaded_tables = listed("script");
        EXPECT_EQ(listed("by_uri"), loaded_tables) << rel;
        EXPECT_EQ(listed("by_env"), loaded_tables) << rel;
        std::string compare;
        for (const std::string& stem : names) {
            const std::string name = quoted(stem);
            if (("\n" + loaded_tables).find("\n" + stem + "\n") == std::string::npos) continue;
            for (const std::string schema : {"by_uri", "by_env"})
                compare += std::string(compare.empty() ? "" : " UNION ALL ") + "SELECT " + "'" + schema + "." + stem + "', (" +
                           difference("script." + name, schema + "." + name) + ")";
            ++tables;
        }
        if (compare.empty()) continue;
        const exportcheck::Psql diff = server().query(compare);
        ASSERT_EQ(diff.status, 0) << rel << ": " << diff.err;
        std::string line;
        for (char c : diff.out) {
            if (c != '\n') {
                line += c;
                continue;
            }
            EXPECT_EQ(line.substr(line.find('|')), "|0") << rel << ": " << line << " rows differ from the script's";
            line.clear();
        }
    }
    EXPECT_GT(tables, 80);
}

TEST(ExportDirect, ARefusedLoginNamesTheServerAndNoPassword) {
    PDX_REQUIRE_CORPUS();
    REQUIRE_SERVER();
    const std::string table = (paradox_test::corpus_dir() / "sample-demos" / "orders.db").string();
    const std::string socket = server().socket_dir().string(), port = std::to_string(server().port());
    struct Case {
        const char* what;
        std::string conninfo;
        const char* reason;
    };
    const Case cases[] = {
        {"URI user part", "postgresql://nobody_here:Sesame-42@/postgres?host=" + socket + "&port=" + port,
         "role \"nobody_here\" does not exist"},
        {"URI query", "postgresql:///postgres?host=" + socket + "&port=" + port + "&user=nobody_here&password=Sesame-42",
         "role \"nobody_here\" does not exist"},
        {"key=value words", "host=" + socket + " port=" + port + " user=postgres password='Sesame-42' dbname=no_such_db",
         "database \"no_such_db\" does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PdxResult r = run_pdx({"export", table, "--connect", c.conninfo});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("PostgreSQL server " + socket + ":" + port), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sesame"), std::string::npos) << r.err;
    }
    EXPECT_EQ(server().query("SELECT count(*) FROM pg_tables WHERE tablename = 'orders' AND schemaname = 'public'").out, "0\n");
}

TEST(ExportDirect, PasswordsAreLeftOutOfConnectionTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://ann:s3cret@db.example:5433/shop", "postgresql://ann:***@db.example:5433/shop"},
        {"postgres://ann@db.example/shop?password=s3cret&sslmode=require", "postgres://ann@db.example/shop?password=***&sslmode=require"},
        {"postgresql://ann@db.example/shop", "postgresql://ann@db.example/shop"},
        {"host=db user=ann password=s3cret dbname=shop", "host=db user=ann password=*** dbname=shop"},
        {"host=db password = 'it\\'s x' dbname=shop", "host=db password = *** dbname=shop"},
        {"host=db", "host=db"},
    };
    for (const auto& [given, shown] : cases) EXPECT_EQ(exporter::without_password(given), shown) << given;
}

// Half way through, after the first tables went across inside the transaction and while pdx
// waits for a lock on the next table that another session holds: the server ends pdx's
// session, or pdx is killed. Nothing of the export stays.
TEST(ExportDirect, AConnectionLostOrAKilledExportHalfWayLeavesNothing) {
    PDX_REQUIRE_CORPUS();
    REQUIRE_SERVER();
    const std::string waiting = "FROM pg_stat_activity WHERE application_name = 'pdx' AND wait_event_type = 'Lock'";
    for (const bool kill_pdx : {false, true}) {
        SCOPED_TRACE(kill_pdx ? "pdx killed" : "the session ended by the server");
        testsupport::TempDir dir;
        ASSERT_EQ(server().query("DROP SCHEMA IF EXISTS lost CASCADE; CREATE SCHEMA lost; CREATE TABLE lost.orders (a int)").status, 0);
        const std::string locker = "PGAPPNAME=pdx_test_locker " + server().environment() + " psql -X -q -c " +
                                   shell_quote("BEGIN; LOCK TABLE lost.orders; SELECT pg_sleep(60);") + " >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(locker.c_str()), 0);
        // The other session holds the lock (it sleeps after taking it) before pdx starts, or pdx
        // could pass that table before it is locked.
        bool locked = false;
        for (int i = 0; i < 200 && !locked; ++i) {
            locked = server().query("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'pdx_test_locker' "
                                    "AND wait_event = 'PgSleep'").out == "1\n";
            if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(locked) << "the other session never took the lock";
        // pdx in the background: its process number in one file, its status in another.
        const std::string pdx = shell_quote(PDX_BINARY) + " export " + shell_quote((paradox_test::corpus_dir() / "sample-demos").string()) +
                                " --connect " + shell_quote(server().uri()) + " --schema lost --force >/dev/null 2>" +
                                shell_quote((dir / "err").string());
        const std::string script = pdx + " & echo $! >" + shell_quote((dir / "pid").string()) + "; wait $!; echo $? >" +
                                   shell_quote((dir / "status").string());
        ASSERT_EQ(std::system(("sh -c " + shell_quote(script) + " &").c_str()), 0);
        bool waited = false;
        for (int i = 0; i < 200 && !waited; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            waited = server().query("SELECT count(*) " + waiting).out == "1\n";
        }
        if (kill_pdx) {
            // Then the session takes the lock and finds its client gone.
            for (int i = 0; i < 100 && slurp(dir / "pid").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::system(("kill -KILL " + slurp(dir / "pid")).c_str());
            server().query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'pdx_test_locker'");
        } else {
            server().query("SELECT pg_terminate_backend(pid) " + waiting);
            server().query("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'pdx_test_locker'");
        }
        for (int i = 0; i < 200 && !fs::exists(dir / "status"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 200 && server().query("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'pdx'").out != "0\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(waited) << "pdx never waited for the lock: " << slurp(dir / "err");
        const std::string err = slurp(dir / "err");
        EXPECT_EQ(slurp(dir / "status"), kill_pdx ? "137\n" : "1\n");  // 128 + SIGKILL
        if (!kill_pdx) {
            EXPECT_NE(err.find("PostgreSQL server " + server().socket_dir().string()), std::string::npos) << err;
            EXPECT_NE(err.find("nothing was written"), std::string::npos) << err;
        }
        // The tables before orders (biolife, country, customer, ...) are gone with the transaction.
        EXPECT_EQ(server().query("SELECT string_agg(tablename, ',') FROM pg_tables WHERE schemaname = 'lost'").out, "orders\n");
        EXPECT_EQ(server().query("SELECT count(*) FROM lost.orders").out, "0\n");
    }
}

// Values and names that look like SQL, COPY's own escapes or psql commands go across as data.
TEST(ExportDirect, HostileValuesAndNamesStayData) {
    REQUIRE_SERVER();
    const std::string pwned = "/tmp/pdx-direct-pwned-" + std::to_string(::getpid());
    const std::vector<std::string> values = {
        "x'); DROP TABLE \"Vals\"; COPY (SELECT 1) TO PROGRAM 'touch " + pwned + "'; --",
        "back\\slash \\N \\\\ \\x41",
        "\\.",
        "tab\there\tand\tthere",
        "line\r\nbreak\nand\rreturn",
        "\n\\! touch " + pwned + "\n\\.\n",
        ":var :'var' $$dollar$$ E'\\''",
    };
    testsupport::TempDir dir;
    fs::create_directories(dir / "src");
    paradox::NewTable t;
    t.fields = {{"N", paradox::kShort, 2, false}, {"V \"\\;", paradox::kAlpha, 200, false}};
    for (std::size_t i = 0; i < values.size(); ++i) t.records.push_back({std::to_string(i + 1), values[i]});
    paradox::create_table(dir / "src", "Vals", t);
    paradox::NewTable odd;
    odd.fields = {{"a", paradox::kAlpha, 5, false}};
    odd.records = {{"1"}};
    paradox::create_table(dir / "src", "x\"; DROP TABLE Vals; --", odd);
    server().query("DROP SCHEMA IF EXISTS hostile CASCADE");
    const PdxResult r = run_pdx({"export", (dir / "src").string(), "--connect", server().uri(), "--schema", "hostile"});
    ASSERT_EQ(r.status, 0) << r.err;
    const exportcheck::Psql got =
        server().query("SELECT string_agg(encode(convert_to(\"V \"\"\\;\", 'UTF8'), 'hex'), ',' ORDER BY \"N\") FROM hostile.\"Vals\"");
    std::string want;
    for (const std::string& v : values) want += (want.empty() ? "" : ",") + exportcheck::hex(v);
    EXPECT_EQ(got.out, want + "\n") << got.err;
    EXPECT_EQ(server().query("SELECT count(*) FROM hostile.\"x\"\"; DROP TABLE Vals; --\"").out, "1\n");
    EXPECT_FALSE(fs::exists(pwned));
}

// A service of libpq's service file names the server, as it does for psql.
TEST(ExportDirect, AServiceOfTheServiceFileNamesTheServer) {
    PDX_REQUIRE_CORPUS();
    REQUIRE_SERVER();
    testsupport::TempDir dir;
    std::ofstream(dir / "services") << "[pdx_test]\nhost=" << server().socket_dir().string() << "\nport=" << server().port()
                                     << "\nuser=postgres\ndbname=postgres\n";
    server().query("DROP SCHEMA IF EXISTS by_service CASCADE");
    const PdxResult r = run_pdx({"export", (paradox_test::corpus_dir() / "sample-demos" / "orders.db").string(), "--connect",
                                 "service=pdx_test", "--schema", "by_service"},
                                "", "PGSERVICEFILE=" + shell_quote((dir / "services").string()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server().query("SELECT count(*) FROM by_service.orders").out, "205\n");
}

// A password the user keeps in libpq's password file (PGPASSFILE) logs in to a server that
// asks for one, and no message shows it, whether it is taken or refused.
TEST(ExportDirect, APasswordFromThePasswordFileLogsInAndIsNeverShown) {
    PDX_REQUIRE_CORPUS();
    REQUIRE_SERVER();
    const std::string socket = server().socket_dir().string(), port = std::to_string(server().port());
    ASSERT_EQ(server().query("DROP SCHEMA IF EXISTS by_password CASCADE; "
                             "DO $$ BEGIN IF EXISTS (SELECT FROM pg_roles WHERE rolname = 'pdx_password') THEN "
                             "DROP OWNED BY pdx_password; DROP ROLE pdx_password; END IF; END $$; "
                             "CREATE ROLE pdx_password LOGIN PASSWORD 'Sesame-42'; "
                             "CREATE SCHEMA by_password AUTHORIZATION pdx_password; "
                             "GRANT CREATE ON DATABASE postgres TO pdx_password")
                  .status,
              0);
    // That role, and that role alone, must give its password.
    const fs::path hba = server().socket_dir() / "data" / "pg_hba.conf";
    std::string rules;
    {
        std::ifstream in(hba);
        rules.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::ofstream(hba, std::ios::trunc) << "local all pdx_password scram-sha-256\n" << rules;
    ASSERT_EQ(server().query("SELECT pg_reload_conf()").status, 0);

    testsupport::TempDir dir;
    const std::string table = (paradox_test::corpus_dir() / "sample-demos" / "orders.db").string();
    const std::string conninfo = "host=" + socket + " port=" + port + " user=pdx_password dbname=postgres";
    auto password_file = [&](const std::string& name, const std::string& password) {
        const fs::path file = dir / name;
        std::ofstream(file) << "*:" << port << ":*:pdx_password:" << password << "\n";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);  // libpq takes no other
        return "PGPASSFILE=" + shell_quote(file.string());
    };

    const PdxResult none = run_pdx({"export", table, "--connect", conninfo, "--schema", "by_password"}, "",
                                   "PGPASSFILE=" + shell_quote((dir / "missing").string()));
    EXPECT_EQ(none.status, 1) << none.err;
    EXPECT_NE(none.err.find("PostgreSQL server " + socket + ":" + port), std::string::npos) << none.err;

    const PdxResult wrong = run_pdx({"export", table, "--connect", conninfo, "--schema", "by_password"}, "",
                                    password_file("wrong", "Open-Sesame-43"));
    EXPECT_EQ(wrong.status, 1) << wrong.err;
    EXPECT_NE(wrong.err.find("password authentication failed"), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.err.find("Sesame"), std::string::npos) << wrong.err;
    EXPECT_EQ(server().query("SELECT count(*) FROM pg_tables WHERE schemaname = 'by_password'").out, "0\n");

    const PdxResult right = run_pdx({"export", table, "--connect", conninfo, "--schema", "by_password"}, "",
                                    password_file("right", "Sesame-42"));
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ((right.out + right.err).find("Sesame"), std::string::npos) << right.err;
    const exportcheck::Psql rows = server().query("SELECT count(*) FROM by_password.orders");
    EXPECT_EQ(rows.out, "205\n") << rows.err << right.err;
}

}  // namespace
