// Turning the text of a value into the bytes a Paradox record stores, and the byte order the
// index builders sort with. Used by create_table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace paradox {

// Bytes a field of this type and size byte takes in a record: the size byte, except BCD (17).
int new_field_record_bytes(std::uint8_t type, std::uint8_t size_byte) noexcept;

// Writes the value `text` of a field (type code, size byte as in the header) into `dest`,
// which is exactly the field's record bytes. "" gives the blank value (all zero bytes).
// Formats: see NewTable::records in create_table.h.
// Throws Error (Refused, file "") whose detail says why the text is no valid value.
void encode_new_value(std::uint8_t type, std::uint8_t size_byte, std::string_view text,
                      std::span<std::uint8_t> dest);

// Day number of a calendar date as Date fields store it: 1 January 0001 is day 1
// (proleptic Gregorian). The date must be valid.
std::int64_t day_number(int year, int month, int day) noexcept;

// The byte a case-insensitive index compares instead of `b`: ASCII letters, and for code page
// 1252 the accented letters too, are folded to upper case.
std::uint8_t fold_case_byte(std::uint8_t b, int codepage) noexcept;

}  // namespace paradox
