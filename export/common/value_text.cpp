#include "export/common/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "export/common/export_error.h"

namespace exporter {
namespace {

using paradox::FieldValue;
using paradox::ValueKind;

std::string two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

}  // namespace

std::string quoted_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string date_text(std::int64_t day, Dialect d) {
    const paradox::CivilDate c = paradox::civil_from_days(day);
    if (c.year < -4712 || c.year > 9999)
        throw ExportError{"the date of day " + std::to_string(day) + " lies in the year " + std::to_string(c.year) +
                          ", outside the years 4713 BC to 9999 that both databases hold"};
    char b[40];
    if (d == Dialect::Postgres && c.year <= 0)
        std::snprintf(b, sizeof b, "%04lld-%02d-%02d BC", static_cast<long long>(1 - c.year), c.month, c.day);
    else if (c.year < 0)
        std::snprintf(b, sizeof b, "-%04lld-%02d-%02d", static_cast<long long>(-c.year), c.month, c.day);
    else
        std::snprintf(b, sizeof b, "%04lld-%02d-%02d", static_cast<long long>(c.year), c.month, c.day);
    return b;
}

std::string time_text(std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    std::string out = two(static_cast<int>(s / 3600)) + ":" + two(static_cast<int>(s / 60 % 60)) + ":" + two(static_cast<int>(s % 60));
    if (ms % 1000) {
        char b[8];
        std::snprintf(b, sizeof b, ".%03d", static_cast<int>(ms % 1000));
        out += b;
    }
    return out;
}

std::string timestamp_text(std::int64_t ms, Dialect d) {
    std::int64_t day = ms / 86400000, rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --day;
    }
    std::string date = date_text(day, d);
    const bool bc = date.size() > 3 && date.compare(date.size() - 3, 3, " BC") == 0;
    if (bc) date.resize(date.size() - 3);
    return date + " " + time_text(rest) + (bc ? " BC" : "");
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
