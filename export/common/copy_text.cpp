#include "export/common/copy_text.h"

#include <charconv>

#include "export/common/value_text.h"

namespace exporter {
namespace {

void append_escaped(std::string& out, const std::string& s) {
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

}  // namespace

void append_copy_row(std::string& out, const std::vector<Cell>& cells) {
    using paradox::ValueKind;
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out += '\t';
        const Cell& c = cells[i];
        switch (c.kind) {
            case ValueKind::Null: out += "\\N"; break;
            case ValueKind::Integer: {
                char digits[24];
                out.append(digits, std::to_chars(digits, digits + sizeof digits, c.integer).ptr);
                break;
            }
            case ValueKind::Boolean: out += c.integer ? 't' : 'f'; break;
            case ValueKind::Real: out += real_text(c.real); break;
            case ValueKind::Bytes:
                out += "\\\\x";
                for (unsigned char b : c.text) {
                    out += hex[b >> 4];
                    out += hex[b & 15];
                }
                break;
            default: append_escaped(out, c.text);
        }
    }
    out += '\n';
}

}  // namespace exporter
