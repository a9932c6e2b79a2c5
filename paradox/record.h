// Data blocks and records of a .DB: locating and decrypting blocks, the first record, and one
// field's value as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/header.h"

namespace paradox {

// Scrambles or unscrambles one data block in place with the table's stored encryption value
// and the block's number (1-based). Works on 256-byte chunks; a trailing part shorter than a
// chunk is left as it is. decrypt_block(encrypt_block(x)) == x.
void encrypt_block(std::span<std::uint8_t> block, std::uint32_t key, std::uint32_t block_number);
void decrypt_block(std::span<std::uint8_t> block, std::uint32_t key, std::uint32_t block_number);

// File offset of data block `block_number` (1-based): header_size + (n - 1) * block_size.
std::uint64_t block_file_offset(const TableHeader& t, int block_number);

// File offset of the first block of the chain (first_block); 0 when the table has no block.
std::uint64_t first_block_file_offset(const TableHeader& t);

// File offset of the first record: first_block_file_offset + 6 (the block header); 0 when the
// table has no block.
std::uint64_t first_record_file_offset(const TableHeader& t);

// Offset of field `field` (0-based) inside a record: the sum of the preceding fields'
// record_bytes. Throws std::out_of_range for a field outside the table.
std::size_t field_offset_in_record(const TableHeader& t, int field);

// The number of records data block `block_number` holds, from the last-record offset in its
// header: `block` is the block decrypted, at least 6 bytes. 0 when the offset says the block
// is empty. Throws Error (Corrupt, naming `file`) when the offset is impossible for the
// table's block and record sizes.
int records_in_block(std::span<const std::uint8_t> block, const TableHeader& t, int block_number, const std::string& file);

// The first record of a data block: `block` is the block as read from the file (block_size
// bytes, still encrypted when the table is); it is decrypted with `block_number` when the
// table is encrypted. Returns record_size bytes, or an empty vector when the block holds no
// record. Throws Error (file "", the caller adds it): Truncated when `block` is shorter than
// block_size, Corrupt when the block's last-record offset is impossible.
std::vector<std::uint8_t> first_record(std::span<const std::uint8_t> block, const TableHeader& t,
                                       std::uint32_t block_number);

// The value of field `field` (0-based) of `record` as text, bytes in the table's code page:
// Alpha cut at the first NUL; Short, Long, Autoincrement plain decimal; Number and Money the
// shortest decimal that reads back to the same double; Logical "True"/"False"; Date
// "MM/DD/YYYY"; Time "HH:MM:SS"; Timestamp "MM/DD/YYYY HH:MM:SS"; BCD decimal with its stored
// decimals; Bytes empty; Memo and Formatted memo the leader bytes cut at the first NUL; other
// blobs empty. A blank value gives "". Throws std::out_of_range when `record` is shorter than
// record_size or the field is outside the table.
std::string field_text(const TableHeader& t, int field, std::span<const std::uint8_t> record);

// Writes an Alpha value into its record bytes: `bytes` left-aligned, the rest filled with NUL.
// Throws Error (Refused, file "") when `bytes` is longer than `dest`.
void encode_alpha(std::span<std::uint8_t> dest, std::string_view bytes);

}  // namespace paradox
