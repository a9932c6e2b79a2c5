#pragma once
// pxlib, an independent Paradox reader, as an oracle for what the engine writes.
#include <filesystem>
#include <string>
#include <vector>

namespace pxcheck {

struct PxField {
    std::string name;
    int type = 0;    // pxlib's type code, the same as the file's
    int length = 0;  // pxlib's field length
    bool operator==(const PxField&) const = default;
};

struct PxTable {
    bool opened = false;
    std::vector<PxField> fields;
    int records = -1;
    // Every record, every field as text: Alpha its bytes, blank fields "<null>", other
    // types "<type N>" (only Alpha values are compared).
    std::vector<std::vector<std::string>> rows;
    bool rows_ok = false;      // every record could be read
    bool index_ok = true;      // the primary index (when asked for) was read and attached
    std::vector<std::string> messages;  // what pxlib complained about
};

// Reads a data file with pxlib; `px` names its primary index to attach, when not empty.
PxTable read_with_pxlib(const std::filesystem::path& db, const std::filesystem::path& px = {});

// Opens an index or other Paradox file with pxlib; true when pxlib accepts its header.
bool pxlib_opens(const std::filesystem::path& file, int* records = nullptr);

}  // namespace pxcheck
