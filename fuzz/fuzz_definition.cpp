// Fuzzes the definition file of `pdx listing --definition` and `pdx create`: the JSON parser
// and, for every definition it accepts, the listing made from it with its warnings. A
// definition is refused with DefinitionError; the listing of an accepted definition must
// succeed. Any other exception or a crash is a finding.
#include <cstdint>
#include <string>

#include "cli/definition_json.h"
#include "cli/literal_check.h"
#include "generator/create_statements.h"
#include "generator/table_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  cli::Definition def;
  try {
    def = cli::parse_definition(text);
  } catch (const cli::DefinitionError&) {
    return 0;
  }
  InMemoryTableDefinition table(def.fields, def.indexes);
  (void)cli::literal_warnings(def.table, table);
  TStringList lines;
  write_create_statements(def.table, table, lines);
  return 0;
}
