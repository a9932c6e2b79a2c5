/*
 * Builds two table definitions in memory and touches no disk; each call returns a fresh value,
 * key_fields counts the leading fields that form the key, and an index names its fields by
 * zero-based position, so {1} is the second.
 */
#include "scene.h"

#include "paradox/header.h"

namespace reliability {

paradox::NewTable config_table(bool with_record) {
    paradox::NewTable t;
    t.fields = {{"ID", paradox::kLong, 4, true}, {"SIDE_BAR_COLOR", paradox::kAlpha, 32, false}};
    t.key_fields = 1;
    t.secondary = {paradox::NewIndex{"ByColour", {1}, true, false, false}};
    if (with_record) t.records = {{"1", "clLime"}};
    return t;
}

paradox::NewTable other_table() {
    paradox::NewTable t;
    t.fields = {{"CODE", paradox::kAlpha, 8, true}, {"OTHER", paradox::kAlpha, 32, true}};
    t.key_fields = 1;
    t.secondary = {paradox::NewIndex{"ByOther", {1}, false, false, false}};
    t.records = {{"A", "x"}};
    return t;
}

}  // namespace reliability
