/*
 * Dumps a Paradox table through pxlib into plain vectors that tests can compare. Both entry points
 * start pxlib once, open a document whose complaints go to a message list, and delete it before
 * they return. The fuller reader copies the fields, attaches the index if one is named, then
 * copies the records, so a failure midway leaves what was gathered before it.
 */
#include "pxlib_reader.h"

extern "C" {
#include <paradox.h>
}

#include <mutex>

namespace pxcheck {
namespace {

// The cast is unchecked: the pointer given to PX_new3 must be a string vector that outlives the
// document.
void collect(pxdoc_t*, int type, const char* msg, void* data) {
    static_cast<std::vector<std::string>*>(data)->push_back(std::to_string(type) + ": " + msg);
}

void boot() {
    static std::once_flag once;
    std::call_once(once, [] { PX_boot(); });
}

// Picks the types whose value is a buffer in `value.str`; for a number the same union bytes are no
// pointer to free.
bool is_text(int type) {
    return type == pxfAlpha || type == pxfMemoBLOb || type == pxfFmtMemoBLOb || type == pxfBCD || type == pxfBytes ||
           type == pxfBLOb || type == pxfOLE || type == pxfGraphic;
}

// pxlib keeps the entries of a primary index it read and never frees their keys.
void free_index_entries(pxdoc_t* doc) {
    if (doc->px_head && doc->px_head->px_filetype == pxfFileTypPrimIndex && doc->px_data) {
        auto* entries = static_cast<pxpindex_t*>(doc->px_data);
        for (int i = 0; i < doc->px_datalen; ++i) doc->free(doc, entries[i].data);
    }
}

}  // namespace

PxTable read_with_pxlib(const std::filesystem::path& db, const std::filesystem::path& px) {
    boot();
    PxTable out;
    pxdoc_t* doc = PX_new3(collect, nullptr, nullptr, nullptr, &out.messages);
    pxdoc_t* index = nullptr;
    if (!doc) return out;
    if (PX_open_file(doc, db.c_str()) != 0) {
        PX_delete(doc);
        return out;
    }
    out.opened = true;
    const int n = PX_get_num_fields(doc);
    for (int i = 0; i < n; ++i) {
        const pxfield_t* f = PX_get_field(doc, i);
        out.fields.push_back({f->px_fname ? f->px_fname : "", static_cast<unsigned char>(f->px_ftype), f->px_flen});
    }
    if (!px.empty()) {
        index = PX_new3(collect, nullptr, nullptr, nullptr, &out.messages);
        out.index_ok = index && PX_open_file(index, px.c_str()) == 0 && PX_read_primary_index(index) == 0;
        if (out.index_ok) {
            // Attaching an index can replace `px_indexdata`, so a block the table held itself is
            // remembered and freed only if the pointer changed.
            void* own = doc->px_pindex == nullptr ? doc->px_indexdata : nullptr;
            out.index_ok = PX_add_primary_index(doc, index) == 0;
            if (own && own != doc->px_indexdata) doc->free(doc, own);
        }
    }
    out.records = PX_get_num_records(doc);
    out.rows_ok = true;
    for (int r = 0; r < out.records; ++r) {
        pxval_t** values = PX_retrieve_record(doc, r);
        // The first unreadable record ends the loop: a failure at r = 3 leaves three rows.
        if (!values) {
            out.rows_ok = false;
            break;
        }
        std::vector<std::string> row;
        for (int i = 0; i < n; ++i) {
            pxval_t* v = values[i];
            if (v->isnull) row.push_back("<null>");
            else if (v->type == pxfAlpha) row.push_back(std::string(v->value.str.val, static_cast<size_t>(v->value.str.len)));
            else row.push_back("<type " + std::to_string(v->type) + ">");
            if (is_text(v->type) && !v->isnull && v->value.str.val) doc->free(doc, v->value.str.val);
            doc->free(doc, v);
        }
        doc->free(doc, values);
        out.rows.push_back(std::move(row));
    }
    // The table goes before the index because it may still point into the attached index data.
    PX_delete(doc);
    if (index) {
        free_index_entries(index);
        PX_delete(index);
    }
    return out;
}

bool pxlib_opens(const std::filesystem::path& file, int* records) {
    boot();
    std::vector<std::string> messages;
    pxdoc_t* doc = PX_new3(collect, nullptr, nullptr, nullptr, &messages);
    if (!doc) return false;
    const bool ok = PX_open_file(doc, file.c_str()) == 0;
    // On failure `*records` keeps the caller's value.
    if (ok && records) *records = PX_get_num_records(doc);
    PX_delete(doc);
    return ok;
}

}  // namespace pxcheck
