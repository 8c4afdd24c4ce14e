/*
 * Turns prompt texts into counted, folded match keys and answers prefix lookups over them.
 * change_item splits an item's prompt and negative prompt at commas and line breaks and reduces
 * each piece to its match key. It then hands each key, with its distinct written forms, to
 * change_entry, which adjusts the item count, the counts of the forms and the best form. Lookups
 * walk the sorted map from the query's lower bound. Ranked results of short queries are cached as
 * map iterators, and forget_cached drops every cached query that a key starts with before that
 * key's entry is touched.
 */
#include "completion/library_vocabulary.h"

#include "completion/tag_fold.h"
#include "library/data_store.h"
#include "library/record_view.h"

#include <algorithm>
#include <utility>

namespace sorvane::completion {

namespace {

// Characters of short queries whose results are kept between lookups.
constexpr int CACHED_PREFIX = 3;

bool is_space(std::string_view text, std::size_t at, std::size_t* length)
{
    // Sets *length to 1 for an ASCII whitespace byte and to 3 otherwise, so the caller can tell
    // which kind matched. Near the end of the text, substr yields fewer than 3 bytes and the test
    // fails.
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
        *length = 1;
        return true;
    }
    *length = 3;  // the ideographic space U+3000
    return text.substr(at, 3) == "\xE3\x80\x80";
}

std::string_view trimmed(std::string_view text)
{
    std::size_t length = 0;
    // Leading spaces are removed by their own length, whether ASCII or ideographic.
    while (!text.empty() && is_space(text, 0, &length)) {
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Testing from the last byte finds only ASCII spaces, because substr there has a single
        // byte; the three-byte form is tested separately below.
        if (is_space(text, text.size() - 1, &length)) {
            text.remove_suffix(1);
        } else if (text.size() >= 3 && is_space(text, text.size() - 3, &length) && length == 3) {
            // Only the three bytes of an ideographic space: "aoi me" keeps its "me".
            text.remove_suffix(3);
        } else {
            break;
        }
    }
    return text;
}

bool is_closing(char c)
{
    return c == ')' || c == ']' || c == '}';
}

bool is_bracket(char c)
{
    return is_closing(c) || c == '(' || c == '[' || c == '{';
}

// Takes off a trailing ":1.2" (digits, one point, a sign).
std::string_view without_weight(std::string_view text)
{
    // The last colon is taken, so only the final suffix can be a weight. Examples: "smile:1.2"
    // gives "smile", while "style:dark" and "smile:" stay as they are.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == text.size()) {
        return text;
    }
    const std::string_view number = text.substr(colon + 1);
    const bool numeric = std::all_of(number.begin(), number.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == ' ';
    });
    return numeric ? text.substr(0, colon) : text;
}

// The pieces of a prompt: split at commas and line breaks, trimmed, empty ones left out.
void split_pieces(std::string_view text, std::vector<std::string_view>& pieces)
{
    // Appends rather than clears, so change_item can gather the prompt and the negative prompt
    // into one vector.
    while (!text.empty()) {
        // With no separator, end becomes the text's size and the last piece runs to the end; the
        // min below then keeps the removal within the text.
        const std::size_t end = std::min(text.find_first_of(",\n"), text.size());
        if (const std::string_view piece = trimmed(text.substr(0, end)); !piece.empty()) {
            pieces.push_back(piece);
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

}  // namespace

std::string match_key(std::string_view piece)
{
    // Emphasis wraps the whole piece: as many closing brackets are taken off
    // the end as opening ones off the start, so brackets inside a tag stay.
    piece = trimmed(piece);
    // Worked example: "((smile:1.2))" loses two openers and then two closers, giving "smile:1.2",
    // then the weight, giving "smile". "(tag (extra))" loses one of each and keeps "tag (extra)".
    std::size_t opened = 0;
    while (!piece.empty() && (piece[0] == '(' || piece[0] == '[' || piece[0] == '{')) {
        piece.remove_prefix(1);
        ++opened;
    }
    piece = trimmed(piece);
    // Stops at the first character that is not a closer, so fewer closers than openers are
    // accepted.
    for (; opened > 0 && !piece.empty() && is_closing(piece.back()); --opened) {
        piece.remove_suffix(1);
    }
    piece = trimmed(without_weight(trimmed(piece)));
    std::string bare;
    bare.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        // A backslash is dropped only before a bracket, so \(artist\) keys as (artist); every
        // other backslash stays.
        const bool escaped = piece[i] == '\\' && i + 1 < piece.size() && is_bracket(piece[i + 1]);
        bare.push_back(piece[escaped ? ++i : i]);
    }
    return fold_key(bare);
}

void LibraryVocabulary::rebuild(const DataStore& store)
{
    // The cache is cleared too, because its iterators point into the old entries.
    entries_.clear();
    cache_.clear();
    std::string text_scratch;
    std::string neg_scratch;
    for (const auto& [category, list] : store.items()) {
        for (const json::Value& record : list.as_array()) {
            const ItemView item(record);
            change_item(item.view_of("text", text_scratch), item.view_of("neg", neg_scratch), 1);
        }
    }
}

void LibraryVocabulary::item_added(std::string_view text, std::string_view neg)
{
    change_item(text, neg, 1);
}

void LibraryVocabulary::item_removed(std::string_view text, std::string_view neg)
{
    change_item(text, neg, -1);
}

void LibraryVocabulary::item_added(const QString& text, const QString& neg)
{
    // Converted to UTF-8, since the splitting and trimming work on bytes and match the ideographic
    // space by its UTF-8 bytes.
    item_added(text.toUtf8().toStdString(), neg.toUtf8().toStdString());
}

void LibraryVocabulary::item_removed(const QString& text, const QString& neg)
{
    item_removed(text.toUtf8().toStdString(), neg.toUtf8().toStdString());
}

// An item counts once for each key and once for each written form, however
// often its prompt and negative prompt repeat them.
void LibraryVocabulary::change_item(std::string_view text, std::string_view neg, int delta)
{
    // These are views into text and neg; change_entry copies a form only when it is new.
    std::vector<std::string_view> pieces;
    split_pieces(text, pieces);
    split_pieces(neg, pieces);
    std::vector<std::pair<std::string, std::string_view>> keyed;
    keyed.reserve(pieces.size());
    for (const std::string_view piece : pieces) {
        if (std::string key = match_key(piece); !key.empty()) {
            keyed.emplace_back(std::move(key), piece);
        }
    }
    // Removing equal (key, form) pairs counts a piece written twice only once, and sorting puts
    // equal keys together so each key gets one change_entry call. Example: prompt "smile,
    // (smile:1.1)" with negative "smile" gives one key with the two forms "smile" and
    // "(smile:1.1)", each changed by one.
    std::sort(keyed.begin(), keyed.end());
    keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());
    std::vector<std::string_view> forms;
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        forms.push_back(keyed[i].second);
        if (i + 1 == keyed.size() || keyed[i + 1].first != keyed[i].first) {
            change_entry(keyed[i].first, forms, delta);
            forms.clear();
        }
    }
}

void LibraryVocabulary::change_entry(const std::string& key, const std::vector<std::string_view>& forms, int delta)
{
    auto found = entries_.find(key);
    if (found == entries_.end()) {
        if (delta < 0) {
            return;  // removing what was never counted changes nothing
        }
        found = entries_.try_emplace(key).first;
    }
    // Dropped before any change: the cached lists may hold this entry's iterator, which the erase
    // below would invalidate, and the entry's count decides their order.
    forget_cached(key);
    Entry& entry = found->second;
    entry.items += delta;
    for (const std::string_view form : forms) {
        auto at = entry.forms.find(form);
        if (at == entry.forms.end()) {
            // A new form is created only when adding. Removing a form that was never counted
            // leaves it missing, and the check below skips it.
            at = delta > 0 ? entry.forms.emplace(std::string(form), 0).first : at;
        }
        // A form whose count reaches zero is erased, so forms holds only what some item still
        // writes.
        if (at != entry.forms.end() && (at->second += delta) <= 0) {
            entry.forms.erase(at);
        }
    }
    if (entry.items <= 0 || entry.forms.empty()) {
        entries_.erase(found);
        return;
    }
    // The most used form; of equally used ones the shortest, so a plain
    // "smile" is offered before "(smile:1.1)".
    const auto best = std::max_element(entry.forms.begin(), entry.forms.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first.size() > b.first.size();
    });
    // best points at a key of the map, which std::map keeps in place. It is recomputed on every
    // change, so it never points at a form erased above. Forms tied on count and length go to the
    // first in key order.
    entry.best = &best->first;
}

void LibraryVocabulary::forget_cached(std::string_view key)
{
    if (cache_.empty()) {
        return;
    }
    // Drop the cached results of the key's first one, two and three characters.
    std::size_t end = 0;
    for (int seen = 0; end < key.size() && seen < CACHED_PREFIX; ++seen) {
        ++end;
        // Skips UTF-8 continuation bytes (10xxxxxx) so each erased prefix ends on a whole
        // character; the key "smile" drops "s", "sm" and "smi".
        while (end < key.size() && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) {
            ++end;
        }
        cache_.erase(std::string(key.substr(0, end)));
    }
}

std::vector<LibraryVocabulary::Entries::const_iterator> LibraryVocabulary::ranked_prefix(std::string_view query) const
{
    std::vector<Entries::const_iterator> hits;
    // The map is sorted, so the keys starting with the query follow its lower bound in one run.
    // The key equal to the query is left out because lookup reports it as the exact hit.
    for (auto at = entries_.lower_bound(query); at != entries_.end() && at->first.starts_with(query); ++at) {
        if (at->first.size() != query.size()) {
            hits.push_back(at);
        }
    }
    const auto by_count = [](const auto& a, const auto& b) {
        // Most items first; equal counts are ordered by key, so the ranking does not vary between
        // calls. Only the first LIMIT are sorted and kept.
        return a->second.items != b->second.items ? a->second.items > b->second.items : a->first < b->first;
    };
    const std::size_t kept = std::min(hits.size(), TagIndex::LIMIT);
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(kept), hits.end(), by_count);
    hits.resize(kept);
    return hits;
}

const std::vector<LibraryVocabulary::Entries::const_iterator>& LibraryVocabulary::cached_prefix(
    std::string_view query) const
{
    const std::string key(query);
    auto found = cache_.find(key);
    if (found == cache_.end()) {
        // Computed on first use and kept until forget_cached or rebuild drops it. The returned
        // reference survives later inserts, because unordered_map does not move its elements.
        found = cache_.emplace(key, ranked_prefix(query)).first;
    }
    return found->second;
}

std::vector<VocabularyHit> LibraryVocabulary::lookup(std::string_view query) const
{
    std::vector<VocabularyHit> hits;
    // An empty query would have every key as a prefix; it gets no hits instead.
    if (query.empty()) {
        return hits;
    }
    if (const auto exact = entries_.find(query); exact != entries_.end()) {
        // written views the entry's best form inside the map, so a hit is valid only until the
        // vocabulary next changes.
        hits.push_back({*exact->second.best, exact->second.items, Tier::exact});
    }
    int length = 0;
    packed_prefix(query, CACHED_PREFIX + 1, &length);
    const auto add = [&](const std::vector<Entries::const_iterator>& ranked) {
        for (const auto& at : ranked) {
            hits.push_back({*at->second.best, at->second.items, Tier::name_prefix});
        }
    };
    // Queries for which packed_prefix reports a length of at most CACHED_PREFIX go through the
    // cache; longer ones are ranked anew on each call.
    if (length <= CACHED_PREFIX) {
        add(cached_prefix(query));
    } else {
        add(ranked_prefix(query));
    }
    return hits;
}

std::int64_t LibraryVocabulary::count_of(std::string_view key) const
{
    const auto found = entries_.find(key);
    return found == entries_.end() ? 0 : found->second.items;
}

}  // namespace sorvane::completion
