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

// Characters QString::toLower leaves as they are and that prompts are full
// of: CJK symbols and punctuation, kana, ideographs, Hangul syllables.
bool caseless(char32_t c)
{
    return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3);
}

// Lower-cases the text at out[start, size) in place when it is made
// of ASCII and caseless characters only; false (and nothing certain about
// the bytes) otherwise.
bool lower_in_place(std::string& out, std::size_t start)
{
    for (std::size_t i = start; i < out.size();) {
        const auto byte = static_cast<unsigned char>(out[i]);
        if (byte < 0x80) {
            if (byte >= 'A' && byte <= 'Z') {
                out[i] = static_cast<char>(byte + ('a' - 'A'));
            }
            ++i;
            continue;
        }
        // Every caseless character takes three bytes in UTF-8.
        if ((byte & 0xF0) != 0xE0 || i + 2 >= out.size()) {
            return false;
        }
        const auto second = static_cast<unsigned char>(out[i + 1]);
        const auto third = static_cast<unsigned char>(out[i + 2]);
        if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80 ||
            !caseless(static_cast<char32_t>(((byte & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu)))) {
            return false;
        }
        i += 3;
    }
    return true;
}

// Appends the text lower-cased by the Unicode rules of QString::toLower.
// Mapping one character never looks at its neighbours, so lower-casing the
// fields one by one equals lower-casing them joined.
void append_lower(std::string& out, std::string_view text)
{
    const std::size_t start = out.size();
    out.append(text);
    if (lower_in_place(out, start)) {
        return;
    }
    out.resize(start);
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
    std::size_t records = 0;
    for (const auto& entry : store.items()) {
        records += entry.second.as_array().size();
    }
    next.reserve(records);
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
    if (!name_only && !texts_kept_) {
        make_full_texts();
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
    texts_kept_ = false;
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
    Entry entry{record};
    std::string scratch;
    entry.title_offset = titles_.size();
    append_lower(titles_, ItemView(record).view_of("title", scratch));
    entry.title_length = titles_.size() - entry.title_offset;
    titles_ += kSeparator;
    if (texts_kept_) {
        append_full_text(entry);
    }
    ++texts_made_;
    return entry;
}

void ItemSearch::append_full_text(Entry& entry)
{
    const ItemView fields(entry.record);
    std::string scratch;
    entry.offset = arena_.size();
    arena_.append(titles_, entry.title_offset, entry.title_length);
    for (const char* key : {"text", "neg", "note"}) {
        arena_ += ' ';
        scratch.clear();
        append_lower(arena_, fields.view_of(key, scratch));
    }
    entry.length = arena_.size() - entry.offset;
    arena_ += kSeparator;
}

void ItemSearch::make_full_texts()
{
    arena_.clear();
    for (Entry& entry : entries_) {
        append_full_text(entry);
    }
    texts_kept_ = true;
}

bool ItemSearch::in_order() const
{
    std::size_t offset = 0;
    std::size_t title_offset = 0;
    for (const Entry& entry : entries_) {
        if ((texts_kept_ && entry.offset != offset) || entry.title_offset != title_offset) {
            return false;
        }
        offset += entry.length + 1;
        title_offset += entry.title_length + 1;
    }
    return (!texts_kept_ || offset == arena_.size()) && title_offset == titles_.size();
}

void ItemSearch::repack()
{
    titles_ = packed(titles_, &Entry::title_offset, &Entry::title_length);
    if (texts_kept_) {
        arena_ = packed(arena_, &Entry::offset, &Entry::length);
    }
}

std::string ItemSearch::packed(const std::string& texts, std::size_t Entry::*offset, std::size_t Entry::*length)
{
    std::size_t size = 0;
    for (const Entry& entry : entries_) {
        size += entry.*length + 1;
    }
    std::string out;
    out.reserve(size);
    for (Entry& entry : entries_) {
        const std::size_t at = out.size();
        out.append(texts, entry.*offset, entry.*length);
        out += kSeparator;
        entry.*offset = at;
    }
    return out;
}

}  // namespace sorvane
