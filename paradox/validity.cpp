/*
 * Turns the bytes of a validity file into flags, values and reference rules laid out by table
 * field. The footer is read before the entries that precede it, because an entry holds just a
 * position in the footer's field list; the name found there leads to the table's field. Entries
 * vary in length, so they are walked from the front with a running offset, while the reference
 * rules, if present, are fixed-size records between the entries and the footer.
 */
#include "paradox/validity.h"

#include "paradox/header_detail.h"

namespace paradox {

using detail::ByteReader;
using detail::describe;
using detail::fail;

namespace {

// Besides being where the entries start, this is the length of the header and the lowest offset a
// footer or rule section may have.
constexpr std::size_t kFirstEntry = 0x35;
constexpr std::size_t kEntryHead = 0x1C;
constexpr std::size_t kLookupBlock = 0x50;

// A referential-integrity rule of the referring table: a fixed record after the section's
// u16 count of such rules. The rule's name at 0x00, the master table's file name at 0xD4,
// the field count at 0x19E, then 16 u16 slots of footer field numbers (1-based) at 0x1A0 and
// 16 slots of the master's field numbers at 0x1C0.
constexpr std::size_t kRuleSize = 0x1E0;
constexpr std::size_t kRuleName = 0x00, kRuleNameEnd = 0x40;
constexpr std::size_t kRuleMaster = 0xD4, kRuleMasterEnd = 0x19A;
constexpr std::size_t kRuleFieldCount = 0x19E, kRuleFields = 0x1A0, kRuleMasterFields = 0x1C0;
constexpr int kRuleSlots = 16;

// Stops at a NUL or at `to`, so a name that fills its space needs no NUL. The range is not checked
// here: parse_validity first makes sure that the rules lie before the footer, and so inside the
// file.
std::string string_in(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t to) {
  std::size_t end = from;
  while (end < to && bytes[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(bytes.data()) + from, end - from);
}


}  // namespace

ValidityInfo parse_validity(std::span<const std::uint8_t> bytes, const std::string& file, const TableHeader& table) {
  const std::size_t nfields = table.fields.size();
  ValidityInfo info;
  // Sized before the version test, so the early return for level 3.x still gives one element per
  // table field.
  info.required.assign(nfields, false);
  info.has_default.assign(nfields, false);
  info.has_picture.assign(nfields, false);
  info.has_minimum.assign(nfields, false);
  info.has_maximum.assign(nfields, false);
  info.has_lookup.assign(nfields, false);
  info.minimum.assign(nfields, {});
  info.maximum.assign(nfields, {});
  info.default_value.assign(nfields, {});

  if (bytes.empty()) fail(ErrorKind::NotParadox, file, "not a validity-check file: the file is empty");
  const ByteReader r(bytes, file);
  const int version = r.u8(1, "the version byte");
  if (version == 1) return info;  // level 3.x layout: nothing known about it
  if (version < 3 || version > 12) {
    fail(ErrorKind::NotParadox, file, "not a validity-check file: unknown version byte " + std::to_string(version));
  }
  info.layout_known = true;
  r.need(0, kFirstEntry, "the validity-check header");
  const int count = r.u8(2, "the entry count");
  const std::uint32_t footer = r.u32(0x09, "the footer offset");
  const std::uint32_t ri = r.u32(0x0D, "the referential-integrity offset");
  if (footer < kFirstEntry) {
    fail(ErrorKind::Corrupt, file, "the footer offset " + std::to_string(footer) + " lies inside the header");
  }
  if (footer >= bytes.size()) {
    fail(ErrorKind::Truncated, file, "the footer at offset " + std::to_string(footer) + " lies past the end of the file of " +
                                         std::to_string(bytes.size()) + " bytes");
  }
  if (ri != 0 && (ri < kFirstEntry || ri > footer)) {
    fail(ErrorKind::Corrupt, file, "the referential-integrity offset " + std::to_string(ri) + " lies outside the entries");
  }
  // An offset of 0 means there is no rule section, and the entries may then run up to the footer.
  const std::size_t entries_end = ri != 0 ? ri : footer;

  // Footer: the field list the entries refer to.
  const int fc = r.u16(footer, "the footer field count");
  if (fc < 1 || fc > 255) fail(ErrorKind::Corrupt, file, "the footer field count " + std::to_string(fc) + " is outside 1..255");
  // With 3 fields the type and size pairs start at footer + 12 and take 6 bytes; the names then
  // start 79 bytes after footer + 18, or 261 bytes after it for version 12.
  const std::size_t types_at = footer + 6 + 2 * static_cast<std::size_t>(fc);
  std::vector<Field> footer_fields(static_cast<std::size_t>(fc));
  for (int i = 0; i < fc; ++i) {
    footer_fields[i].type = r.u8(types_at + 2 * i, "the footer field list");
    footer_fields[i].size_byte = r.u8(types_at + 2 * i + 1, "the footer field list");
    footer_fields[i].record_bytes = detail::record_bytes_for(footer_fields[i].type, footer_fields[i].size_byte);
  }
  const std::size_t name_area = version >= 12 ? 261 : 79;
  std::size_t at = types_at + 2 * static_cast<std::size_t>(fc) + name_area;
  for (int i = 0; i < fc; ++i) {
    std::size_t end = at;
    while (end < bytes.size() && bytes[end] != 0) ++end;
    if (end >= bytes.size()) fail(ErrorKind::Truncated, file, "the footer's field names run past the end of the file");
    footer_fields[i].name.assign(reinterpret_cast<const char*>(bytes.data()) + at, end - at);
    at = end + 1;
  }

  std::size_t offset = kFirstEntry;
  for (int e = 0; e < count; ++e) {
    const std::string which = "validity entry " + std::to_string(e + 1);
    if (offset + kEntryHead > entries_end) {
      fail(ErrorKind::Truncated, file, which + " runs past the end of the entries (offset " + std::to_string(entries_end) + ")");
    }
    const int index = r.u8(offset, "a validity entry");
    const int picture_len = r.u8(offset + 1, "a validity entry");
    const bool required = r.u8(offset + 2, "a validity entry") != 0;
    const bool lookup = r.u32(offset + 0x04, "a validity entry") != 0;
    const bool minimum = r.u32(offset + 0x0C, "a validity entry") != 0;
    const bool maximum = r.u32(offset + 0x10, "a validity entry") != 0;
    const bool deflt = r.u32(offset + 0x14, "a validity entry") != 0;
    const bool picture = r.u32(offset + 0x18, "a validity entry") != 0;
    if (index >= fc) {
      fail(ErrorKind::Corrupt, file, which + " refers to field " + std::to_string(index + 1) + " of " + std::to_string(fc));
    }
    const Field& ff = footer_fields[index];
    const std::size_t value = static_cast<std::size_t>(ff.record_bytes);
    // The bools count as 0 or 1. An entry for an 8-byte field with a minimum, a default and a
    // 5-byte picture takes 28 + 2 * 8 + 5 = 49 bytes, and 80 more with a lookup. The picture
    // length counts just when the picture flag is set.
    const std::size_t length = kEntryHead + (lookup ? kLookupBlock : 0) + value * (minimum + maximum + deflt) +
                               (picture ? static_cast<std::size_t>(picture_len) : 0);
    // take() below copies straight from `bytes` without a check of its own, so the whole entry
    // must be known to fit here.
    if (offset + length > entries_end) {
      fail(ErrorKind::Truncated, file, which + " runs past the end of the entries (offset " + std::to_string(entries_end) + ")");
    }
    // Must be worked out before offset moves on to the next entry.
    const std::size_t values_at = offset + kEntryHead + (lookup ? kLookupBlock : 0);
    offset += length;

    // The index is a place in the footer's list, which may differ in order from the table's, so
    // the name makes the link.
    std::size_t t = 0;
    while (t < nfields && table.fields[t].name != ff.name) ++t;
    if (t == nfields) {
      fail(ErrorKind::Corrupt, file, which + " is for the field \"" + ff.name + "\", which the table does not have");
    }
    if (table.fields[t].type != ff.type || table.fields[t].size_byte != ff.size_byte) {
      fail(ErrorKind::Corrupt, file, which + " is for the field \"" + ff.name + "\" of type " + describe(ff) +
                                         ", the table's field is " + describe(table.fields[t]));
    }
    // A second entry for the same field adds its flags to the first; it cannot clear one. A value
    // it carries replaces the earlier value.
    info.required[t] = info.required[t] || required;
    info.has_default[t] = info.has_default[t] || deflt;
    info.has_picture[t] = info.has_picture[t] || picture;
    info.has_minimum[t] = info.has_minimum[t] || minimum;
    info.has_maximum[t] = info.has_maximum[t] || maximum;
    info.has_lookup[t] = info.has_lookup[t] || lookup;
    std::size_t at_value = values_at;
    // Present values lie one after another and an absent one takes no room, so the calls must keep
    // the order minimum, maximum, default. With values at 100, a width of 8 and no minimum, the
    // maximum is 100..107 and the default 108..115.
    const auto take = [&](bool present, std::vector<std::uint8_t>& into) {
      if (!present) return;
      into.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at_value), bytes.begin() + static_cast<std::ptrdiff_t>(at_value + value));
      at_value += value;
    };
    take(minimum, info.minimum[t]);
    take(maximum, info.maximum[t]);
    take(deflt, info.default_value[t]);
  }

  if (ri != 0) {
    const std::size_t rules_at = ri + 2;
    const int rules = r.u16(ri, "the referential-integrity rule count");
    // Checks the whole list at once, so the reads below stay before the footer. With ri at 1000
    // and 2 rules the list ends at 1002 + 960 = 1962, and the footer must not start before that.
    if (rules_at + static_cast<std::size_t>(rules) * kRuleSize > footer) {
      fail(ErrorKind::Corrupt, file, "the " + std::to_string(rules) + " referential-integrity rules at offset " +
                                         std::to_string(ri) + " run past the footer at offset " + std::to_string(footer));
    }
    for (int k = 0; k < rules; ++k) {
      const std::size_t at_rule = rules_at + static_cast<std::size_t>(k) * kRuleSize;
      const std::string which = "referential-integrity rule " + std::to_string(k + 1);
      ReferenceRule rule;
      rule.name = string_in(bytes, at_rule + kRuleName, at_rule + kRuleNameEnd);
      rule.master_file = string_in(bytes, at_rule + kRuleMaster, at_rule + kRuleMasterEnd);
      const int n = r.u16(at_rule + kRuleFieldCount, "a referential-integrity rule");
      // More than 16 would read on from the table's slots into the master's.
      if (n < 1 || n > kRuleSlots) {
        fail(ErrorKind::Corrupt, file, which + " has " + std::to_string(n) + " fields, not 1.." + std::to_string(kRuleSlots));
      }
      if (rule.master_file.empty()) fail(ErrorKind::Corrupt, file, which + " names no master table");
      for (int i = 0; i < n; ++i) {
        const int number = r.u16(at_rule + kRuleFields + 2 * static_cast<std::size_t>(i), "a referential-integrity rule");
        const int master = r.u16(at_rule + kRuleMasterFields + 2 * static_cast<std::size_t>(i), "a referential-integrity rule");
        if (number < 1 || number > fc) {
          fail(ErrorKind::Corrupt, file, which + " refers to field " + std::to_string(number) + " of " + std::to_string(fc));
        }
        if (master < 1 || master > 255) {
          fail(ErrorKind::Corrupt, file, which + " refers to field " + std::to_string(master) + " of its master table");
        }
        const std::string& name = footer_fields[static_cast<std::size_t>(number - 1)].name;
        int t = 0;
        while (t < static_cast<int>(nfields) && table.fields[static_cast<std::size_t>(t)].name != name) ++t;
        // Unlike a validity entry, a rule survives a name the table lacks: it gets -1, and the
        // name is kept. One push to each list per slot keeps the three in step.
        rule.fields.push_back(t < static_cast<int>(nfields) ? t : -1);
        rule.field_names.push_back(name);
        rule.master_fields.push_back(master);
      }
      info.references.push_back(std::move(rule));
    }
  }
  return info;
}

}  // namespace paradox
