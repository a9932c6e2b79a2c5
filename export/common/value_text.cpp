#include "export/common/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "export/common/export_error.h"

namespace exporter {
namespace {

using paradox::FieldValue;
using paradox::ValueKind;

}  // namespace

std::string quoted_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

namespace {

// Writes `v` (0 or more) at `p` in at least `width` digits; returns the end.
char* put_digits(char* p, std::int64_t v, int width) {
    char b[24];
    int n = 0;
    do {
        b[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (int i = n; i < width; ++i) *p++ = '0';
    while (n > 0) *p++ = b[--n];
    return p;
}

// Two digits, 00 to 99.
char* put_two(char* p, int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// The date's text at `p` without the " BC" PostgreSQL puts after it; `bc` tells whether it
// belongs there. Returns the end.
char* put_date(char* p, std::int64_t day, Dialect d, bool& bc) {
    const paradox::CivilDate c = paradox::civil_from_days(day);
    if (c.year < -4712 || c.year > 9999)
        throw ExportError{"the date of day " + std::to_string(day) + " lies in the year " + std::to_string(c.year) +
                          ", outside the years 4713 BC to 9999 that both databases hold"};
    bc = d == Dialect::Postgres && c.year <= 0;
    if (bc) {
        p = put_digits(p, 1 - c.year, 4);
    } else if (c.year < 0) {
        *p++ = '-';
        p = put_digits(p, -c.year, 4);
    } else {
        const int y = static_cast<int>(c.year);
        p = put_two(put_two(p, y / 100), y % 100);
    }
    *p++ = '-';
    p = put_two(p, c.month);
    *p++ = '-';
    return put_two(p, c.day);
}

char* put_time(char* p, std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    p = put_digits(p, s / 3600, 2);
    *p++ = ':';
    p = put_two(p, static_cast<int>(s / 60 % 60));
    *p++ = ':';
    p = put_two(p, static_cast<int>(s % 60));
    if (ms % 1000) {
        *p++ = '.';
        p = put_digits(p, ms % 1000, 3);
    }
    return p;
}

}  // namespace

void append_date(std::string& out, std::int64_t day, Dialect d) {
    char b[32];
    bool bc = false;
    char* p = put_date(b, day, d, bc);
    if (bc) p = std::copy_n(" BC", 3, p);
    out.append(b, p);
}

void append_time(std::string& out, std::int64_t ms) {
    char b[48];
    out.append(b, put_time(b, ms));
}

void append_timestamp(std::string& out, std::int64_t ms, Dialect d) {
    std::int64_t day = ms / 86400000, rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --day;
    }
    char b[80];
    bool bc = false;
    char* p = put_date(b, day, d, bc);
    *p++ = ' ';
    p = put_time(p, rest);
    if (bc) p = std::copy_n(" BC", 3, p);
    out.append(b, p);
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

namespace {

// The text std::to_chars gives for a value of at most two decimals (money, most numbers),
// written without its general search: `v` is the double nearest n / 100 for an integer n of
// at most 15 digits, so the digits of n / 100 are the shortest that read back to it (no other
// decimal of 15 digits or fewer reads back to the same double). Fixed notation is used unless
// the scientific one is shorter, as std::to_chars chooses. Returns the end, or nullptr for any
// other value, left to std::to_chars.
char* money_text(char* p, double v) {
    if (!(std::fabs(v) < 1e13) || v == 0) return nullptr;
    const double scaled = v * 100;
    const auto n = static_cast<std::int64_t>(std::llround(scaled));
    if (static_cast<double>(n) / 100 != v) return nullptr;
    std::uint64_t m = static_cast<std::uint64_t>(n < 0 ? -n : n);
    int decimals = 2;
    while (decimals > 0 && m % 10 == 0) m /= 10, --decimals;
    char digits[24];
    int count = 0;
    for (std::uint64_t x = m; x > 0; x /= 10) digits[count++] = static_cast<char>('0' + x % 10);
    // digits holds the significant digits backwards, the last `decimals` of them after the point.
    int zeros = 0;  // trailing zeros of the whole number
    if (decimals == 0)
        while (zeros < count - 1 && digits[zeros] == '0') ++zeros;
    const int significant = count - zeros;
    const int whole = count - decimals;  // digits before the point; <= 0 for a value below 1
    const int fixed = (whole > 0 ? whole : 1) + (decimals > 0 ? 1 + decimals : 0);
    const int exponent = whole - 1;
    const int scientific = significant + (significant > 1 ? 1 : 0) + 2 + (std::abs(exponent) >= 100 ? 3 : 2);
    if (scientific < fixed) return nullptr;
    if (n < 0) *p++ = '-';
    if (whole <= 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = whole; i < 0; ++i) *p++ = '0';
        for (int i = count - 1; i >= 0; --i) *p++ = digits[i];
        return p;
    }
    for (int i = count - 1; i >= 0; --i) {
        *p++ = digits[i];
        if (i == decimals && decimals > 0) *p++ = '.';
    }
    return p;
}

}  // namespace

char* put_real(char* p, double v) {
    if (std::isnan(v)) return std::copy_n("NaN", 3, p);
    if (std::isinf(v)) return v > 0 ? std::copy_n("Infinity", 8, p) : std::copy_n("-Infinity", 9, p);
    if (char* const end = money_text(p, v)) return end;
    return std::to_chars(p, p + kRealTextMax, v).ptr;
}

void append_real(std::string& out, double v) {
    char buf[kRealTextMax];
    out.append(buf, put_real(buf, v));
}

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
