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
        for (unsigned char c : bytes) {
            if (c >= 0x80) out.append(table_[c].bytes, table_[c].size);
            else if (c != 0) out += static_cast<char>(c);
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
