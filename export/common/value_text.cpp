/*
 * Turns dates, times, reals and text into the spellings PostgreSQL and SQLite read. The append_
 * functions format into the caller's buffer, and date_text, time_text and timestamp_text wrap them
 * in a fresh string. A timestamp is split into a day and a time of day that go through append_date
 * and append_time, so the year's range is checked in append_date alone. sql_literal picks among
 * these by the value's kind and dialect.
 */
#include "export/common/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "export/common/export_error.h"

namespace exporter {
namespace {

using paradox::FieldValue;
using paradox::ValueKind;

}  // namespace

// Doubling the quote is the only escape: O'Brien becomes 'O''Brien', and a backslash stays as it
// is.
std::string quoted_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

namespace {

// Appends `v` (0 or more) in at least `width` digits.
void append_digits(std::string& out, std::int64_t v, int width) {
    char b[24];
    int n = 0;
    // Runs at least once so that 0 yields a digit. Digits come out lowest first and are appended
    // in reverse; the width pads but never cuts, so 7 in width 2 gives 07.
    do {
        b[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = n; i < width; ++i) out += '0';
    while (n > 0) out += b[--n];
}

}  // namespace

void append_date(std::string& out, std::int64_t day, Dialect d) {
    const paradox::CivilDate c = paradox::civil_from_days(day);
    // Checked before anything is appended, so a throw leaves `out` as it was.
    if (c.year < -4712 || c.year > 9999)
        throw ExportError{"the date of day " + std::to_string(day) + " lies in the year " + std::to_string(c.year) +
                          ", outside the years 4713 BC to 9999 that both databases hold"};
    // Astronomical year 0 is 1 BC, hence 1 - year: year -44 gives 0045-03-15 BC for PostgreSQL and
    // -0044-03-15 for SQLite.
    const bool bc = d == Dialect::Postgres && c.year <= 0;
    if (bc) append_digits(out, 1 - c.year, 4);
    else if (c.year < 0) out += '-', append_digits(out, -c.year, 4);
    else append_digits(out, c.year, 4);
    out += '-';
    append_digits(out, c.month, 2);
    out += '-';
    append_digits(out, c.day, 2);
    if (bc) out += " BC";
}

void append_time(std::string& out, std::int64_t ms) {
    // 45296789 ms gives 12:34:56.789; whole seconds get no fraction.
    const std::int64_t s = ms / 1000;
    append_digits(out, s / 3600, 2);
    out += ':';
    append_digits(out, s / 60 % 60, 2);
    out += ':';
    append_digits(out, s % 60, 2);
    if (ms % 1000) {
        out += '.';
        append_digits(out, ms % 1000, 3);
    }
}

void append_timestamp(std::string& out, std::int64_t ms, Dialect d) {
    std::int64_t day = ms / 86400000, rest = ms % 86400000;
    // Division rounds toward zero, so a moment before day 0 has to move to the day before: -1 ms
    // becomes day -1 with rest 86399999, which is 23:59:59.999.
    if (rest < 0) {
        rest += 86400000;
        --day;
    }
    const std::size_t start = out.size();
    append_date(out, day, d);
    // The era belongs after the time, so the suffix is taken off and put back at the end:
    // 0001-12-31 23:00:00 BC.
    const bool bc = out.size() - start > 3 && out.compare(out.size() - 3, 3, " BC") == 0;
    if (bc) out.resize(out.size() - 3);
    out += ' ';
    append_time(out, rest);
    if (bc) out += " BC";
}

std::string date_text(std::int64_t day, Dialect d) {
    std::string out;
    append_date(out, day, d);
    return out;
}

std::string time_text(std::int64_t ms) {
    std::string out;
    append_time(out, ms);
    return out;
}

std::string timestamp_text(std::int64_t ms, Dialect d) {
    std::string out;
    append_timestamp(out, ms, d);
    return out;
}

void append_real(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "Infinity" : "-Infinity";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// Has to spell values as append_real does; sql_literal also searches the result for these very
// words.
std::string real_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string sql_literal(const FieldValue& v, const paradox::Field& f, Dialect d, const Utf8Text& text) {
    const bool pg = d == Dialect::Postgres;
    switch (v.kind) {
        case ValueKind::Null: return "NULL";
        case ValueKind::Integer: return std::to_string(v.integer);
        case ValueKind::Real: {
            const std::string r = real_text(v.real);
            if (r == "NaN" || r.find("Infinity") != std::string::npos) return pg ? "'" + r + "'" : "NULL";
            return r;
        }
        case ValueKind::Boolean: return pg ? (v.integer ? "TRUE" : "FALSE") : (v.integer ? "1" : "0");
        case ValueKind::Text: return quoted_text(text(v.bytes, "a validity value of field \"" + f.name + "\""));
        case ValueKind::Decimal: return pg ? v.bytes : quoted_text(v.bytes);
        case ValueKind::Date: return quoted_text(date_text(v.integer, d));
        case ValueKind::Time: return quoted_text(time_text(v.integer));
        case ValueKind::Timestamp: return quoted_text(timestamp_text(v.integer, d));
        case ValueKind::Bytes: return "NULL";
    }
    return "NULL";
}

}  // namespace exporter
