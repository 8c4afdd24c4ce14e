// The search of the item list: matching lower-cased record texts against a
// lower-cased query, with every record's text kept between keystrokes.
#include "panes/item_search.h"

#include "library/data_store.h"
#include "library/record_view.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace sorvane {

namespace {

// Appends the text lower-cased by the Unicode rules of QString::toLower.
// Mapping one character never looks at its neighbours, so lower-casing the
// fields one by one equals lower-casing them joined.
void append_lower(std::string& out, std::string_view text)
{
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        const std::size_t start = out.size();
        out.append(text);
        for (std::size_t i = start; i < out.size(); ++i) {
            if (out[i] >= 'A' && out[i] <= 'Z') {
                out[i] = static_cast<char>(out[i] + ('a' - 'A'));
            }
        }
        return;
    }
    const QByteArray lowered =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toUtf8();
    out.append(lowered.constData(), static_cast<std::size_t>(lowered.size()));
}

// Ends every kept text: a byte that UTF-8 text never holds.
constexpr char kSeparator = '\xff';

bool contains(std::string_view text, std::string_view query)
{
    return query.size() <= text.size() && memmem(text.data(), text.size(), query.data(), query.size()) != nullptr;
}

// How the query can meet the category path in "path title text neg note":
// wholly inside "path " (every record of the list matches), or starting in it
// and going on into the record's own text.
struct PathMatch {
    bool whole = false;
    std::vector<std::size_t> splits;  // k: "path " ends with query[0, k), the record text must start with the rest

    bool matches(std::string_view record_text, std::string_view query) const
    {
        if (whole) {
            return true;
        }
        return std::any_of(splits.begin(), splits.end(),
                           [&](std::size_t k) { return record_text.starts_with(query.substr(k)); });
    }
};

PathMatch match_path(const std::string& path, std::string_view query)
{
    std::string head;
    append_lower(head, path);
    head += ' ';
    PathMatch match;
    match.whole = contains(head, query);
    if (!match.whole) {
        for (std::size_t k = 1; k < query.size(); ++k) {
            if (std::string_view(head).ends_with(query.substr(0, k))) {
                match.splits.push_back(k);
            }
        }
    }
    return match;
}

}  // namespace

SearchResults ItemSearch::run(const DataStore& store, const QString& query, bool name_only)
{
    const QByteArray lowered = query.toLower().toUtf8();
    const std::string_view needle(lowered.constData(), static_cast<std::size_t>(lowered.size()));

    // Every record's entry, in item-map and list order.
    std::vector<Entry> next = std::move(spare_);
    next.clear();
    next.reserve(entries_.size());
    std::vector<ListSpan> lists;
    lists.reserve(store.items().size());
    cursor_ = 0;
    for (const auto& [category_id, list_value] : store.items()) {
        const json::Array& list = list_value.as_array();
        lists.push_back({&category_id, &list_value, next.size(), next.size() + list.size()});
        for (const json::Value& record : list) {
            next.push_back(take_entry(record));
        }
    }
    spare_ = std::move(entries_);
    spare_.clear();
    entries_ = std::move(next);
    by_record_.clear();
    index_built_ = false;
    cursor_ = 0;
    if (!in_order()) {
        repack();
    }

    std::vector<char> hits(entries_.size(), 0);
    if (!needle.empty()) {
        mark_hits(name_only ? titles_ : arena_, name_only, needle, hits);
    }
    SearchResults results;
    for (const ListSpan& span : lists) {
        if (!name_only && !needle.empty() && span.first < span.end) {
            const PathMatch path_match = match_path(store.get_category_path(*span.category_id), needle);
            for (std::size_t i = span.first; i < span.end; ++i) {
                hits[i] = hits[i] || path_match.matches(text_of(entries_[i]), needle);
            }
        }
        const auto list_index = static_cast<std::uint32_t>(results.lists.size());
        bool kept = false;
        for (std::size_t i = span.first; i < span.end; ++i) {
            if (!hits[i]) {
                continue;
            }
            if (!kept) {
                results.lists.push_back({QString::fromStdString(store.get_category_path(*span.category_id)),
                                         *span.category_id, *span.items});
                kept = true;
            }
            results.hits.push_back({list_index, static_cast<std::uint32_t>(i - span.first)});
        }
    }
    return results;
}

void ItemSearch::mark_hits(const std::string& arena, bool titles, std::string_view query, std::vector<char>& hits) const
{
    // One pass over all kept texts; a hit marks its record and the search
    // goes on at the next record's text.
    const char* base = arena.data();
    std::size_t pos = 0;
    std::size_t e = 0;
    while (pos < arena.size() && e < entries_.size()) {
        const void* found = memmem(base + pos, arena.size() - pos, query.data(), query.size());
        if (found == nullptr) {
            return;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - base);
        const auto end_of = [&](const Entry& entry) {
            return titles ? entry.title_offset + entry.title_length : entry.offset + entry.length;
        };
        while (e < entries_.size() && end_of(entries_[e]) <= at) {
            ++e;
        }
        if (e == entries_.size()) {
            return;
        }
        hits[e] = 1;
        pos = end_of(entries_[e]) + 1;
        ++e;
    }
}

void ItemSearch::clear()
{
    arena_.clear();
    arena_.shrink_to_fit();
    titles_.clear();
    titles_.shrink_to_fit();
    entries_.clear();
    spare_.clear();
    by_record_.clear();
    index_built_ = false;
    cursor_ = 0;
}

ItemSearch::Entry ItemSearch::take_entry(const json::Value& record)
{
    const auto take = [this](std::size_t i) {
        Entry& kept = entries_[i];
        return Entry{std::exchange(kept.record, json::Value()), kept.offset, kept.length, kept.title_offset,
                     kept.title_length};
    };
    if (!record.is_object()) {
        return make_entry(record);
    }
    // Usually the library is walked in the same order as last time.
    if (cursor_ < entries_.size() && entries_[cursor_].record.shares_with(record)) {
        return take(cursor_++);
    }
    if (!index_built_) {
        by_record_.reserve(entries_.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].record.is_object()) {
                by_record_.emplace(&entries_[i].record.as_object(), i);
            }
        }
        index_built_ = true;
    }
    const auto found = by_record_.find(&record.as_object());
    if (found != by_record_.end() && entries_[found->second].record.shares_with(record)) {
        cursor_ = found->second + 1;
        return take(found->second);
    }
    return make_entry(record);
}

ItemSearch::Entry ItemSearch::make_entry(const json::Value& record)
{
    const ItemView fields(record);
    Entry entry;
    entry.record = record;
    std::string scratch;
    const std::string_view title = fields.view_of("title", scratch);
    entry.title_offset = titles_.size();
    append_lower(titles_, title);
    entry.title_length = titles_.size() - entry.title_offset;
    titles_ += kSeparator;

    entry.offset = arena_.size();
    arena_.append(titles_, entry.title_offset, entry.title_length);
    for (const char* key : {"text", "neg", "note"}) {
        arena_ += ' ';
        scratch.clear();
        append_lower(arena_, fields.view_of(key, scratch));
    }
    entry.length = arena_.size() - entry.offset;
    arena_ += kSeparator;
    ++texts_made_;
    return entry;
}

bool ItemSearch::in_order() const
{
    std::size_t offset = 0;
    std::size_t title_offset = 0;
    for (const Entry& entry : entries_) {
        if (entry.offset != offset || entry.title_offset != title_offset) {
            return false;
        }
        offset += entry.length + 1;
        title_offset += entry.title_length + 1;
    }
    return offset == arena_.size() && title_offset == titles_.size();
}

void ItemSearch::repack()
{
    std::size_t size = 0;
    std::size_t title_size = 0;
    for (const Entry& entry : entries_) {
        size += entry.length + 1;
        title_size += entry.title_length + 1;
    }
    std::string packed;
    std::string packed_titles;
    packed.reserve(size);
    packed_titles.reserve(title_size);
    for (Entry& entry : entries_) {
        const std::size_t offset = packed.size();
        packed.append(arena_, entry.offset, entry.length);
        packed += kSeparator;
        entry.offset = offset;
        const std::size_t title_offset = packed_titles.size();
        packed_titles.append(titles_, entry.title_offset, entry.title_length);
        packed_titles += kSeparator;
        entry.title_offset = title_offset;
    }
    arena_ = std::move(packed);
    titles_ = std::move(packed_titles);
}

}  // namespace sorvane
