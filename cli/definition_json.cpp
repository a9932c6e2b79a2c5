/*
 * Reads a table definition from JSON text and checks it on the way. parse_definition parses the
 * whole text, then walks the fields and the indexes in file order, while small helpers fetch a
 * key, check its type and give a default when it is absent. A place string such as fields[1] is
 * passed down so that an error can name the exact value. The first problem found throws
 * DefinitionError, and no partial Definition is returned.
 */
#include "cli/definition_json.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "generator/vocabulary.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/exception.h"

namespace cli {
namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& place, const std::string& reason) {
    throw DefinitionError(place + ": " + reason);
}

// The default covers signed and unsigned integers. Fractions are named apart because even 2.0 is
// refused where a whole number is expected.
std::string type_of(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        case json::value_t::number_float: return "a fraction";
        default: return "a number";
    }
}

// An empty place means the top level: "table" stays "table", while "type" within "fields[1]"
// becomes "fields[1].type".
std::string at(const std::string& place, const char* key) { return place.empty() ? std::string(key) : place + "." + key; }

// Gives null only for an absent key. A key whose value is JSON null is found, and then fails the
// caller's type check. The pointer leads into obj and lives no longer than it.
const json* member(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

AnsiString text(const json& obj, const char* key, const std::string& place) {
    const json* v = member(obj, key);
    if (!v) return {};
    if (!v->is_string()) fail(at(place, key), "expected a string, found " + type_of(*v));
    try {
        return rtl::from_utf8(v->get_ref<const std::string&>());
    } catch (const Exception& e) {
        fail(at(place, key), e.Message);
    }
}

// The bounds are inclusive, and hi must not be negative because it is cast to unsigned below.
long long integer(const json& v, const std::string& place, long long lo, long long hi) {
    if (!v.is_number_integer()) fail(place, "expected a whole number, found " + type_of(v));
    // Large unsigned values are caught before the signed read, where 18446744073709551615 would
    // turn into -1 and be reported as such.
    if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(hi))
        fail(place, std::to_string(v.get<unsigned long long>()) + " is out of range " + std::to_string(lo) + " to " +
                        std::to_string(hi));
    const long long n = v.get<long long>();
    if (n < lo || n > hi) fail(place, std::to_string(n) + " is out of range " + std::to_string(lo) + " to " + std::to_string(hi));
    return n;
}

std::int32_t int32(const json& obj, const char* key, const std::string& place) {
    const json* v = member(obj, key);
    if (!v) return 0;
    return static_cast<std::int32_t>(integer(*v, at(place, key), std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max()));
}

TFieldType field_type(const json& obj, const std::string& place) {
    const json* v = member(obj, "type");
    if (!v) return ftUnknown;
    if (v->is_string()) {
        // A negative ordinal means that the name is unknown.
        const int ordinal = FieldTypeOrdinal(v->get<std::string>());
        if (ordinal < 0) fail(at(place, "type"), "\"" + v->get<std::string>() + "\" is not a field type name");
        return static_cast<TFieldType>(ordinal);
    }
    // A numeric type is held only to the range of a byte, so a number without a type name is
    // accepted.
    return static_cast<TFieldType>(integer(*v, at(place, "type"), 0, 255));
}

TIndexOptions index_options(const json& obj, const std::string& place) {
    const json* v = member(obj, "options");
    if (!v) return {};
    // Whatever is not a list must be a whole number: a lone "ixUnique" outside a list is refused.
    if (!v->is_array()) return TIndexOptions(static_cast<std::uint8_t>(integer(*v, at(place, "options"), 0, 255)));
    // The position in this list is cast to TIndexOption below, so the order has to match that
    // enumeration. "ixDescending", for one, is found at position 2.
    static const char* const kNames[] = {"ixPrimary", "ixUnique", "ixDescending", "ixCaseInsensitive",
                                         "ixExpression", "ixNonMaintained"};
    TIndexOptions options;
    for (size_t k = 0; k < v->size(); ++k) {
        // This string hides the function at() inside the loop.
        const std::string at = place + ".options[" + std::to_string(k) + "]";
        const json& name = (*v)[k];
        if (!name.is_string()) fail(at, "expected an option name, found " + type_of(name));
        int bit = -1;
        for (int b = 0; b < 6; ++b)
            if (name.get<std::string>() == kNames[b]) bit = b;
        if (bit < 0) fail(at, "\"" + name.get<std::string>() + "\" is not an index option");
        options = options << static_cast<TIndexOption>(bit);
    }
    return options;
}

// Strict on purpose of type: 0, 1 and "true" are refused, and only an absent key gives false by
// default.
bool boolean(const json& obj, const char* key, const std::string& place) {
    const json* v = member(obj, key);
    if (!v) return false;
    if (!v->is_boolean()) fail(at(place, key), "expected true or false, found " + type_of(*v));
    return v->get<bool>();
}

// Null means an absent key, and the caller then leaves its vector empty.
const json* list(const json& root, const char* key) {
    const json* v = member(root, key);
    if (v && !v->is_array()) fail(key, "expected a list, found " + type_of(*v));
    return v;
}

std::string line_and_column(const std::string& text, size_t byte) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

Definition parse_definition(const std::string& json_text) {
    json root;
    try {
        root = json::parse(json_text);
    } catch (const json::parse_error& e) {
        std::string reason = e.what();
        // Keep the library's reason and drop its own prefix ("[json.exception.parse_error.101] parse error at ...: ").
        const auto colon = reason.rfind(": ");
        if (colon != std::string::npos) reason = reason.substr(colon + 2);
        fail(line_and_column(json_text, e.byte), "not valid JSON: " + reason);
    } catch (const json::out_of_range& e) {
        // A number beyond the range of a double ("1e400"). The library names the number but
        // not its place, so the place is where that number first stands in the text.
        std::string reason = e.what();
        const auto prefix = reason.find("] ");
        if (prefix != std::string::npos) reason = reason.substr(prefix + 2);
        size_t byte = 0;
        const auto open = reason.find('\''), close = reason.rfind('\'');
        if (open != std::string::npos && close > open) {
            // The piece between the first and the last quote is the number as written, such as
            // 1e400. One is added to its offset because line_and_column counts from 1.
            const auto found = json_text.find(reason.substr(open + 1, close - open - 1));
            if (found != std::string::npos) byte = found + 1;
        }
        fail(line_and_column(json_text, byte), "not valid JSON: " + reason);
    }
    // Valid JSON can still be a list or a bare value, which has no keys to look up.
    if (!root.is_object()) fail("the top level", "expected an object, found " + type_of(root));

    Definition d;
    d.table = text(root, "table", "");
    if (const json* fields = list(root, "fields")) {
        for (size_t i = 0; i < fields->size(); ++i) {
            const std::string place = "fields[" + std::to_string(i) + "]";
            const json& f = (*fields)[i];
            if (!f.is_object()) fail(place, "expected an object, found " + type_of(f));
            TFieldDef def;
            def.Name = text(f, "name", place);
            def.DataType = field_type(f, place);
            def.Size = int32(f, "size", place);
            def.Precision = int32(f, "precision", place);
            def.Required = boolean(f, "required", place);
            d.fields.push_back(def);
        }
    }
    if (const json* indexes = list(root, "indexes")) {
        for (size_t j = 0; j < indexes->size(); ++j) {
            const std::string place = "indexes[" + std::to_string(j) + "]";
            const json& x = (*indexes)[j];
            if (!x.is_object()) fail(place, "expected an object, found " + type_of(x));
            TIndexDef def;
            def.Name = text(x, "name", place);
            // Kept as the text given; it is not compared with the fields read above.
            def.Fields = text(x, "fields", place);
            def.Options = index_options(x, place);
            d.indexes.push_back(def);
        }
    }
    return d;
}

}  // namespace cli
