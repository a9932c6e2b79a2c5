#include "export/postgres_direct/postgres_direct_writer.h"

#include "export/common/copy_text.h"
#include "export/common/export_error.h"
#include "export/common/names.h"
#include "export/common/sql_schema.h"
#include "export/common/value_text.h"
#include "export/postgres_direct/postgres_connection.h"

namespace exporter {
namespace {

constexpr std::size_t kCopyChunk = 256 * 1024;

class PostgresDirectWriter : public ExportWriter {
public:
    explicit PostgresDirectWriter(const PostgresDirectOptions& o) : options_(o), db_(o.conninfo) {
        db_.exec("BEGIN");
        // Rows into tables that exist: their foreign keys are checked at the commit, whatever
        // the order of the tables.
        if (o.data_only) db_.exec("SET CONSTRAINTS ALL DEFERRED");
        if (!o.schema.empty()) {
            if (o.data_only) {
                if (db_.query("SELECT 1 FROM pg_namespace WHERE nspname = $1", {o.schema}).empty())
                    throw TargetError{db_.server() + ": the schema " + quote_name(o.schema) +
                                      " does not exist (data only goes into tables that exist); nothing was written"};
            } else {
                db_.exec("CREATE SCHEMA IF NOT EXISTS " + quote_name(o.schema));
            }
            db_.exec("SET LOCAL search_path = " + quote_name(o.schema));
        }
    }

    void begin_table(const ExportTable& t, const Utf8Text& text) override {
        table_ = &t;
        db_.exec("SAVEPOINT pdx_table");
        in_table_ = true;
        if (options_.data_only) {
            check_columns(t);
        } else {
            if (options_.force) db_.exec("DROP TABLE IF EXISTS " + quote_name(t.name));
            db_.exec(create_table_sql(t, Dialect::Postgres, text));
        }
        std::string copy = "COPY " + quote_name(t.name) + " (";
        for (std::size_t i = 0; i < t.columns.size(); ++i) copy += (i ? ", " : "") + quote_name(t.columns[i].name);
        db_.begin_copy(copy + ") FROM STDIN");
    }

    void row(const std::vector<Cell>& cells) override {
        append_copy_row(buf_, cells);
        if (buf_.size() >= kCopyChunk) send();
    }

    void end_table(const TableEnd& end) override {
        send();
        db_.end_copy();
        if (!options_.data_only) {
            for (const std::string& sql : create_index_sql(*table_, Dialect::Postgres)) db_.exec(sql);
            // Each identity goes on after the last value handed out.
            for (std::size_t i = 0; i < table_->columns.size(); ++i) {
                const ExportColumn& c = table_->columns[i];
                if (c.field.type != paradox::kAutoIncrement) continue;
                const std::string next = std::to_string(end.last_autoincrement.at(i) + 1);
                if (c.holds_blanks)  // a column with a sequence of its own, which admits NULL
                    db_.exec("ALTER SEQUENCE " + quote_name(sequence_name(*table_, static_cast<int>(i), Dialect::Postgres)) +
                             " RESTART WITH " + next);
                else
                    db_.exec("ALTER TABLE " + quote_name(table_->name) + " ALTER COLUMN " + quote_name(c.name) + " RESTART WITH " + next);
            }
        }
        db_.exec("RELEASE SAVEPOINT pdx_table");
        in_table_ = false;
    }

    void abort_table() override {
        buf_.clear();
        if (!in_table_) return;
        if (db_.in_copy()) db_.end_copy("the table could not be read");
        db_.exec("ROLLBACK TO SAVEPOINT pdx_table");
        db_.exec("RELEASE SAVEPOINT pdx_table");
        in_table_ = false;
    }

    void foreign_key(const ForeignKey& fk) override {
        db_.exec("ALTER TABLE " + quote_name(fk.table) + " ADD " + foreign_key_clause(fk, Dialect::Postgres));
    }

    void finish(int tables_written) override {
        db_.exec(tables_written > 0 ? "COMMIT" : "ROLLBACK");
    }

private:
    void send() {
        db_.copy_data(buf_);
        buf_.clear();
    }

    // The table must exist in the schema the names resolve to, with the export's columns in
    // the same order.
    void check_columns(const ExportTable& t) {
        const auto rows = db_.query(
            "SELECT a.attname FROM pg_attribute a WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 "
            "AND NOT a.attisdropped ORDER BY a.attnum",
            {quote_name(t.name)});
        std::vector<std::string> have;
        for (const auto& r : rows) have.push_back(r[0].value_or(""));
        std::vector<std::string> want;
        for (const auto& c : t.columns) want.push_back(c.name);
        if (have == want) return;
        if (have.empty()) {
            const auto exists = db_.query("SELECT to_regclass($1) IS NOT NULL", {quote_name(t.name)});
            if (exists.empty() || exists[0][0].value_or("f") != "t")
                throw ExportError{t.file + ": the table " + quote_name(t.name) + " does not exist in " + db_.server() +
                                  " (data only goes into tables that exist)"};
        }
        auto list = [](const std::vector<std::string>& v) {
            std::string s;
            for (const auto& n : v) s += (s.empty() ? "" : ", ") + quote_name(n);
            return s.empty() ? std::string("none") : s;
        };
        throw ExportError{t.file + ": the table " + quote_name(t.name) + " in " + db_.server() + " has the columns " + list(have) +
                          ", the export has " + list(want) + "; no row was written"};
    }

    PostgresDirectOptions options_;
    PgConnection db_;
    std::string buf_;
    const ExportTable* table_ = nullptr;
    bool in_table_ = false;
};

}  // namespace

std::unique_ptr<ExportWriter> make_postgres_direct_writer(const PostgresDirectOptions& options) {
    return std::make_unique<PostgresDirectWriter>(options);
}

}  // namespace exporter
