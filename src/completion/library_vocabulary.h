#pragma once

#include "completion/tag_index.h"

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvane {
class DataStore;
}

// The user's own vocabulary: every comma-separated piece of every prompt and
// negative prompt in the library, counted by how many items use it. Pieces
// match without their emphasis brackets and `:weight`; the form the user
// wrote most often is the one offered for insertion. Kept current item by
// item, so an edit never rescans the library. Used from one thread.
namespace sorvane::completion {

// One matching piece.
struct VocabularyHit {
    std::string_view written;  // the piece as the user wrote it most often
    std::int64_t count = 0;    // how many items use it
    Tier tier = Tier::exact;
};

// The form a piece is matched by: trimmed, the emphasis brackets around it
// and a trailing `:weight` taken off, `\(` `\)` read as brackets, then
// folded. Empty for a piece of nothing but brackets and spaces.
std::string match_key(std::string_view piece);

class LibraryVocabulary final {
public:
    // Replaces the vocabulary by the pieces of every item of the store.
    void rebuild(const DataStore& store);
    // Counts or uncounts the pieces of one item's prompt and negative prompt;
    // an edit is item_removed with the old texts and item_added with the new.
    void item_added(std::string_view text, std::string_view neg);
    void item_removed(std::string_view text, std::string_view neg);
    void item_added(const QString& text, const QString& neg);
    void item_removed(const QString& text, const QString& neg);

    // The piece equal to the folded query, then up to TagIndex::LIMIT pieces
    // it is a prefix of, most used first.
    std::vector<VocabularyHit> lookup(std::string_view query) const;
    // How many items use pieces of this match key (0 when none).
    std::int64_t count_of(std::string_view key) const;
    // The number of different pieces.
    std::size_t size() const noexcept { return entries_.size(); }

private:
    struct Entry {
        std::int64_t items = 0;
        std::map<std::string, std::int64_t, std::less<>> forms;
        const std::string* best = nullptr;  // the most used form
    };
    using Entries = std::map<std::string, Entry, std::less<>>;

    void change_item(std::string_view text, std::string_view neg, int delta);
    void change_entry(const std::string& key, const std::vector<std::string_view>& forms, int delta);
    void forget_cached(std::string_view key);
    std::vector<Entries::const_iterator> ranked_prefix(std::string_view query) const;
    const std::vector<Entries::const_iterator>& cached_prefix(std::string_view query) const;

    Entries entries_;
    // The ranked prefix hits of short queries, dropped when a piece starting
    // with that prefix changes.
    mutable std::unordered_map<std::string, std::vector<Entries::const_iterator>> cache_;
};

}  // namespace sorvane::completion
