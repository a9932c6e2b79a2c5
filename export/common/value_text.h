#pragma once
// Values as the databases read them: dates, times, timestamps, reals, and SQL literals.
#include <cstdint>
#include <string>

#include "export/common/dialect.h"
#include "export/common/text.h"
#include "paradox/field_value.h"

namespace exporter {

// ISO dates and times. The year is astronomical for SQLite ("0000-12-31", "-0044-03-15");
// PostgreSQL gets "0001-12-31 BC". Throws ExportError for years outside -4712..9999.
std::string date_text(std::int64_t day, Dialect d);
std::string time_text(std::int64_t ms);
std::string timestamp_text(std::int64_t ms, Dialect d);
// The shortest decimal that reads back to the same double ("Infinity", "-Infinity", "NaN").
std::string real_text(double v);

// The same texts appended to `out`, which keeps its buffer from value to value.
void append_date(std::string& out, std::int64_t day, Dialect d);
void append_time(std::string& out, std::int64_t ms);
void append_timestamp(std::string& out, std::int64_t ms, Dialect d);
void append_real(std::string& out, double v);
// A text as an SQL string literal ('it''s').
std::string quoted_text(const std::string& s);

// A value as an SQL literal for DEFAULT and CHECK (text converted with `text`).
std::string sql_literal(const paradox::FieldValue& v, const paradox::Field& f, Dialect d, const Utf8Text& text);

}  // namespace exporter
