#pragma once

#include "completion/tag_index.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Spelling of prompt tags: the comma-separated pieces of a prompt that are
// neither a tag nor an alias of the loaded lists, nor otherwise accepted (a
// phrase of the library's own, a word the user chose to ignore), and the
// known tags closest to such a piece.
//
// Keys are compared in the vocabulary's form (match_key): emphasis brackets
// and a trailing `:weight` taken off, `\(` `\)` read as brackets, case
// folded, `_` as a space. Distances are counted in UTF-8 bytes (the tags of
// the lists are ASCII) as optimal string alignment: an insertion, deletion,
// substitution or swap of two neighbours is one edit.
namespace sorvane::completion {

// One suggested replacement.
struct Suggestion {
    std::uint32_t tag = 0;  // index into TagIndex::tags()
    int distance = 0;
    std::int64_t count = 0;
};

// The tags and aliases of a TagIndex, looked up whole and by closeness.
// Closeness uses an index of the keys' letter pairs grouped by key length: a
// key within two edits of the query has a length within two of the query's
// and shares most of its letter pairs, so only keys of those lengths that
// share enough pairs are measured. Queries with too few pairs to filter by
// (up to five bytes, or runs of one letter) measure every key of a length
// within two of theirs instead.
// Built whole and never changed; suggest() uses scratch space, so one index
// serves one thread at a time.
class SpellIndex final {
public:
    static constexpr int MAX_DISTANCE = 2;
    static constexpr std::size_t MAX_SUGGESTIONS = 5;

    // `tags` must outlive the index.
    explicit SpellIndex(const TagIndex& tags);

    // True when the folded key is a tag's name or alias.
    bool knows(std::string_view key) const;
    // The tags within MAX_DISTANCE of the folded key, the closest first and
    // among equally close ones the most used, one entry per tag, at most `limit`.
    std::vector<Suggestion> suggest(std::string_view key, std::size_t limit = MAX_SUGGESTIONS) const;

    const TagIndex& tags() const noexcept { return tags_; }
    std::size_t key_count() const noexcept { return keys_.size(); }
    // How many keys the last suggest() measured the distance to.
    std::size_t last_measured() const noexcept { return measured_; }

private:
    struct Key {
        std::uint32_t text = 0;  // offset in folded_
        std::uint16_t size = 0;
        std::uint32_t tag = 0;
    };
    std::string_view text_of(std::uint32_t key) const;
    void measure(std::uint32_t key, std::string_view query, std::vector<Suggestion>& found) const;

    const TagIndex& tags_;
    std::string folded_;
    std::vector<Key> keys_;
    std::vector<std::uint32_t> sorted_;  // key ids by folded text
    // Letter pairs (with a start and an end mark) -> [offset, next offset) in
    // pair_keys_, whose key ids run by key length, then id.
    std::vector<std::uint32_t> pair_offsets_;
    std::vector<std::uint32_t> pair_keys_;
    // Key ids by length: by_length_[offsets[len], offsets[len + 1]).
    std::vector<std::uint32_t> length_offsets_;
    std::vector<std::uint32_t> by_length_;
    mutable std::vector<std::uint8_t> shared_;
    mutable std::vector<std::uint32_t> touched_;
    mutable std::size_t measured_ = 0;
};

// The optimal-string-alignment distance of two texts, or limit + 1 when it
// is larger than `limit`.
int edit_distance(std::string_view a, std::string_view b, int limit);

// A piece of a prompt that is not a known tag: [start, start + length) is
// the word itself in the text, without the spaces, emphasis brackets and
// `:weight` around it.
struct Misspelling {
    qsizetype start = 0;
    qsizetype length = 0;
    std::string key;  // its match_key
};

// The word of each comma- or line-separated piece of `text`, as Misspelling
// ranges with their keys. Pieces the lists cannot speak for are left out:
// those holding wildcard, variant, variable or extra-network syntax
// (`__`, `{`, `}`, `|`, `$`, `<`, `>`), keywords (BREAK, AND), and those
// without a Latin letter (prose in other scripts, numbers).
std::vector<Misspelling> checked_words(QStringView text);

// The words of `text` that the index does not know and `accepted` (the
// library's phrases, the ignore list) does not take. Nothing without an index.
std::vector<Misspelling> find_misspellings(QStringView text, const SpellIndex* index,
                                           const std::function<bool(std::string_view key)>& accepted);

// The words the user told the spelling to leave alone, kept in settings.json.
class IgnoreList final {
public:
    IgnoreList() = default;
    explicit IgnoreList(const QStringList& words);

    bool contains(std::string_view key) const { return keys_.find(key) != keys_.end(); }
    // Adds the word; false when it was there already.
    bool add(const QString& word);
    const QStringList& words() const noexcept { return words_; }

private:
    QStringList words_;
    std::set<std::string, std::less<>> keys_;
};

// The stored ignore list; empty when absent or not a list of texts.
IgnoreList load_ignore_list();
// Writes the list, other keys kept; false on failure.
bool save_ignore_list(const IgnoreList& list);

}  // namespace sorvane::completion
