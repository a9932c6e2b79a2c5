#pragma once
// Text in a table's code page to UTF-8.
#include <string>
#include <vector>

namespace exporter {

// Text in a table's code page to UTF-8, a byte table for single-byte code pages.
class Utf8Text {
public:
    explicit Utf8Text(int codepage);
    // Throws ExportError naming `what` when the bytes are no text of the code page.
    std::string operator()(const std::string& bytes, const std::string& what) const;

private:
    int codepage_;
    bool single_byte_ = false;
    std::vector<std::string> table_;  // 256 entries
};

}  // namespace exporter
