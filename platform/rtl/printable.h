#pragma once
// Messages made fit to show: a file name or a value inside a message may hold a NUL, a line
// end or another control character, which a terminal or a message box would act on instead of
// showing.
#include <string>
#include <string_view>

namespace rtl {

// `text` with every control byte (0x00-0x1F and 0x7F) written as an escape a person can read:
// "\0", "\t", "\n", "\r", else "\xHH". With keep_line_breaks, "\n" stays a line break (for
// message boxes whose messages have paragraphs). Other bytes, in any code page, are kept.
std::string escape_controls(std::string_view text, bool keep_line_breaks = false);

}  // namespace rtl
