#pragma once
// Text in a table's code page to UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace exporter {

// Text in a table's code page to UTF-8, a byte table for single-byte code pages.
class Utf8Text {
public:
    explicit Utf8Text(int codepage);
    // Throws ExportError naming `what` when the bytes are no text of the code page.
    std::string operator()(const std::string& bytes, const std::string& what) const;
    // The same, appended to `out`; `what` is called for the message only.
    template <class What>
    void append(std::string& out, std::string_view bytes, What what) const {
        if (!single_byte_) {
            out += (*this)(std::string(bytes), what());
            return;
        }
        // Runs of ASCII are copied whole.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const auto* const end = p + bytes.size();
        while (p < end) {
            const auto* q = p;
            while (q < end && *q < 0x80 && *q != 0) ++q;
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
            if (q == end) break;
            if (*q >= 0x80) out.append(table_[*q].bytes, table_[*q].size);
            p = q + 1;
        }
    }

private:
    struct Utf8 {
        char bytes[4];
        unsigned char size;
    };
    int codepage_;
    bool single_byte_ = false;
    std::vector<Utf8> table_;  // 256 entries
};

}  // namespace exporter
