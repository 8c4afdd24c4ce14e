#pragma once

#include "library/json_value.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvane {

class DataStore;

// The matches of a search, in order: for each, the category path as it was
// at the search, the category id and the record found. Every list that
// holds a match is kept as it was at the search (the library copies a kept
// list before it changes it), and a match names a place in one of them.
struct SearchResults {
    struct List {
        QString path;
        std::string category_id;
        json::Value items;
    };
    struct Hit {
        std::uint32_t list = 0;
        std::uint32_t position = 0;
    };

    std::vector<List> lists;
    std::vector<Hit> hits;

    // Number of matches.
    std::size_t size() const { return hits.size(); }
    // The category path of a match.
    const QString& path(std::size_t i) const { return lists[hits[i].list].path; }
    // The category id of a match.
    const std::string& category_id(std::size_t i) const { return lists[hits[i].list].category_id; }
    // The record of a match as it was at the search.
    const json::Value& record(std::size_t i) const
    {
        return lists[hits[i].list].items.as_array()[hits[i].position];
    }
    // The place of a match in its category's list at the search.
    std::size_t position(std::size_t i) const { return hits[i].position; }
};

// The search over the whole library. Every record's lower-cased text is kept
// between searches, so a keystroke only compares bytes; the kept text is made
// again only for records that changed since. The titles are kept from the
// first search on, the whole texts only from the first search that is not
// by title alone. The cache holds a reference to each record it describes:
// the library copies a shared record before it changes it, so "the same
// record object" always means "the same contents".
class ItemSearch final {
public:
    ItemSearch() = default;
    ItemSearch(const ItemSearch&) = delete;
    ItemSearch& operator=(const ItemSearch&) = delete;

    // Every record whose searched text contains the lower-cased `query` as one
    // piece, in item-map order and list order. With `name_only` the searched
    // text is the title; otherwise the category path, title, prompt, negative
    // prompt and note joined with one space each.
    SearchResults run(const DataStore& store, const QString& query, bool name_only);

    // Forgets every kept text.
    void clear();

    // Number of records whose text is kept.
    std::size_t cached_records() const { return entries_.size(); }

    // Number of record texts made since construction (tests watch the cache with it).
    std::size_t texts_made() const { return texts_made_; }

private:
    // A kept text. arena_[offset, offset + length) is the lower-cased title,
    // prompt, negative prompt and note joined with one space each (once the
    // whole texts are kept);
    // titles_[title_offset, title_offset + title_length) is the title alone.
    // In both, every text is followed by a 0xFF byte, which UTF-8 never
    // holds, so no match can run from one record's text into the next.
    struct Entry {
        json::Value record;
        std::size_t offset = 0;
        std::size_t length = 0;
        std::size_t title_offset = 0;
        std::size_t title_length = 0;
    };
    // The entries of one item list: entries_[first, end).
    struct ListSpan {
        const std::string* category_id;
        const json::Value* items;
        std::size_t first;
        std::size_t end;
    };

    // The kept entry of a record from the previous search, or a new one.
    Entry take_entry(const json::Value& record);
    Entry make_entry(const json::Value& record);
    // Lays the texts out again in the order of the entries, dropping those of forgotten records.
    void repack();
    bool in_order() const;
    // Appends the entry's whole text to arena_ and notes where it is.
    void append_full_text(Entry& entry);
    // Keeps the whole text of every entry from now on.
    void make_full_texts();
    // The texts laid out again in the order of the entries (entry.*offset, entry.*length give each).
    std::string packed(const std::string& texts, std::size_t Entry::*offset, std::size_t Entry::*length);
    // Marks the entries whose text (or title) holds the query.
    void mark_hits(const std::string& arena, bool titles, std::string_view query, std::vector<char>& hits) const;
    std::string_view text_of(const Entry& entry) const { return {arena_.data() + entry.offset, entry.length}; }

    std::string arena_;  // empty until texts_kept_
    std::string titles_;
    bool texts_kept_ = false;
    std::vector<Entry> entries_;  // in the order of the last search
    std::vector<Entry> spare_;    // storage reused by the next search
    std::size_t cursor_ = 0;      // where the previous search's order is expected to go on
    std::unordered_map<const json::Object*, std::size_t> by_record_;  // built only when the order differs
    bool index_built_ = false;
    std::size_t texts_made_ = 0;
};

}  // namespace sorvane
