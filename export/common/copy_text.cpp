#include "export/common/copy_text.h"

#include <algorithm>
#include <charconv>

#include "export/common/value_text.h"

namespace exporter {
namespace {

// COPY's text format: backslash escapes for the characters that end fields and rows (and for
// the backslash itself), the runs between them copied whole. Writes at `out`, which has room
// for twice the text; returns the end.
char* put_copy_text(char* out, const std::string& s) {
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p < end) {
        const char* q = p;
        while (q < end && *q != '\\' && *q != '\t' && *q != '\n' && *q != '\r') ++q;
        out = std::copy(p, q, out);
        if (q == end) break;
        *out++ = '\\';
        *out++ = *q == '\\' ? '\\' : *q == '\t' ? 't' : *q == '\n' ? 'n' : 'r';
        p = q + 1;
    }
    return out;
}

}  // namespace

void append_copy_row(std::string& out, const std::vector<Cell>& cells) {
    using paradox::ValueKind;
    // The row is written in place at the buffer's end, into room for its longest form.
    std::size_t room = 1;
    for (const Cell& c : cells) {
        const bool text = c.kind != ValueKind::Null && c.kind != ValueKind::Integer && c.kind != ValueKind::Boolean &&
                          c.kind != ValueKind::Real;
        room += 1 + (text ? 3 + 2 * c.text.size() : kRealTextMax);
    }
    const std::size_t start = out.size();
    out.resize(start + room);
    char* p = out.data() + start;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) *p++ = '\t';
        const Cell& c = cells[i];
        switch (c.kind) {
            case ValueKind::Null: *p++ = '\\', *p++ = 'N'; break;
            case ValueKind::Integer: p = std::to_chars(p, p + 24, c.integer).ptr; break;
            case ValueKind::Boolean: *p++ = c.integer ? 't' : 'f'; break;
            case ValueKind::Real: p = put_real(p, c.real); break;
            case ValueKind::Bytes: {
                static const char* hex = "0123456789abcdef";
                *p++ = '\\', *p++ = '\\', *p++ = 'x';
                for (unsigned char b : c.text) {
                    *p++ = hex[b >> 4];
                    *p++ = hex[b & 15];
                }
                break;
            }
            // Texts of digits, signs, colons and points, which never need an escape.
            case ValueKind::Decimal:
            case ValueKind::Date:
            case ValueKind::Time:
            case ValueKind::Timestamp: p = std::copy(c.text.begin(), c.text.end(), p); break;
            default: p = put_copy_text(p, c.text);
        }
    }
    *p++ = '\n';
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace exporter
