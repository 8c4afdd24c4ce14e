#pragma once

#include "completion/tag_list_reader.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Prefix lookup over the names and aliases of tag lists. Built whole from a
// TagList (or read back from a cache file, see tag_index_cache.h) and never
// changed afterwards, so it can be built on a worker thread and read from
// any thread once handed over.
//
// Everything the index holds lives in a few flat arrays of numbers and one
// run of text, addressed by offsets: a build fills them in one pass, and a
// cache file holds them as they are, so reading it back copies nothing.
//
// Keys (names and aliases) are grouped by their first two folded characters,
// each group in falling count order. A two-letter query reads the head of its
// group; a longer one scans its group only (large groups once more split by
// the third byte); a one-letter query reads a list of the 20 most used keys
// kept per first character while building.
namespace sorvane::completion {

// How a key matched the query: the whole key, or a prefix of a name or of an alias.
enum class Tier : std::uint8_t { exact = 0, name_prefix = 1, alias_prefix = 2 };

// One matching key of the index.
struct TagHit {
    std::uint32_t tag = 0;     // index into TagIndex::tags()
    std::uint32_t key = 0;     // index of the matching key
    Tier tier = Tier::exact;
    bool alias = false;        // the key is an alias of the tag
};

// A run of values the index reads: its own arrays after a build, or a part
// of a cache file's bytes.
template <class T>
struct Run {
    const T* data = nullptr;
    std::size_t size = 0;
    const T& operator[](std::size_t i) const { return data[i]; }
    const T* begin() const { return data; }
    const T* end() const { return data + size; }
};

// One tag as the index stores it: its texts follow each other from `text`
// on (name, aliases, note). A count too large for 32 bits is BIG_COUNT here
// and kept among the few large counts.
struct PackedTag {
    static constexpr std::uint32_t BIG_COUNT = UINT32_MAX;
    static constexpr std::uint16_t ASCII = 0x8000;  // in category: the row is ASCII

    std::uint32_t text = 0;
    std::uint32_t count = 0;
    std::uint16_t name_size = 0;
    std::uint16_t aliases_size = 0;
    std::uint16_t note_size = 0;
    std::uint16_t category = 0;
};

// A count that did not fit a PackedTag.
struct BigCount {
    std::uint64_t tag = 0;
    std::int64_t count = 0;
};

// The tags of an index in falling count order, read like a vector of
// TagRecord (each record made on access from the packed form).
class TagTable final {
public:
    class iterator {
    public:
        iterator(const TagTable* table, std::size_t at) : table_(table), at_(at) {}
        TagRecord operator*() const { return (*table_)[at_]; }
        iterator& operator++() { ++at_; return *this; }
        bool operator==(const iterator& other) const { return at_ == other.at_; }
    private:
        const TagTable* table_;
        std::size_t at_;
    };

    std::size_t size() const noexcept { return tags_.size; }
    bool empty() const noexcept { return tags_.size == 0; }
    TagRecord operator[](std::size_t tag) const;
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, tags_.size}; }

private:
    friend class TagIndex;
    const char* text_ = nullptr;
    std::size_t text_size_ = 0;
    Run<PackedTag> tags_;
    Run<BigCount> big_counts_;  // sorted by tag
};

class TagIndex final {
public:
    // The most hits of each kind a lookup gives.
    static constexpr std::size_t LIMIT = 20;

    TagIndex() = default;
    explicit TagIndex(TagList list);
    TagIndex(TagIndex&&) noexcept = default;
    TagIndex& operator=(TagIndex&&) noexcept = default;
    TagIndex(const TagIndex&) = delete;
    TagIndex& operator=(const TagIndex&) = delete;

    // The exact hits, then up to LIMIT name prefixes and LIMIT alias
    // prefixes, each kind in falling count order. `query` is folded (fold_key).
    std::vector<TagHit> lookup(std::string_view query) const;

    // The tags in falling count order.
    const TagTable& tags() const noexcept { return table_; }
    // The written text of a key (a name or an alias).
    std::string_view key_text(std::uint32_t key) const;
    // The rows skipped while reading the lists.
    const QStringList& problems() const noexcept { return problems_; }
    std::size_t key_count() const noexcept;

    // The index's arrays as bytes, in a fixed order, for the cache file.
    std::vector<std::string_view> sections() const;
    // An index over sections read back from a cache file, kept alive by
    // `bytes`; null when its tables do not fit together (sizes, group
    // offsets out of order or past their arrays). Each tag, key and member
    // is checked as it is read instead (the arrays are large and a lookup
    // reads few of them), so a made-up file is never read past its end.
    static std::unique_ptr<TagIndex> from_sections(const std::vector<std::string_view>& sections,
                                                   QStringList problems, std::shared_ptr<const void> bytes);

    // Keys are numbered: the name of tag t is key t, the aliases follow as
    // PackedKey (their tag, and where their text is among its texts). The
    // folded text of an ASCII key is the written one, compared through the
    // fold table; the others have theirs apart, as a WideKey.
    struct PackedKey {
        std::uint32_t tag = 0;
        std::uint16_t at = 0;
        std::uint16_t size = 0;
    };
    struct WideKey {
        std::uint32_t key = 0;
        std::uint32_t folded = 0;
        std::uint32_t size = 0;
        std::uint32_t unused = 0;
    };
    // The most used keys of one first character: [begin, end) in top_keys
    // for names and for aliases.
    struct TopEntry {
        std::uint64_t first = 0;
        std::uint32_t begin[2] = {0, 0};
        std::uint32_t end[2] = {0, 0};
    };
    // A group whose first two characters are not both ASCII.
    struct WideGroup {
        std::uint64_t head = 0;
        std::uint64_t bucket = 0;
    };
    // The keys of one or two characters with the same packed characters.
    struct ShortEntry {
        std::uint64_t packed = 0;
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
    };

private:
    struct Arrays;
    struct Builder;

    std::string_view folded_of(std::uint32_t key) const;
    std::uint32_t find_bucket(std::string_view folded) const;
    const TopEntry* find_top(std::string_view folded) const;
    std::pair<const std::uint32_t*, const std::uint32_t*> scan_range(int kind, std::uint32_t bucket,
                                                                      std::string_view query) const;
    void scan_bucket(std::uint32_t bucket, std::string_view query, std::vector<TagHit>& hits) const;
    void head_of_bucket(std::uint32_t bucket, std::string_view query, std::vector<TagHit>& hits) const;
    void add_exact_short(std::string_view query, std::vector<TagHit>& hits) const;
    TagHit hit(std::uint32_t key, Tier tier) const;
    void add_hit(std::vector<TagHit>& hits, std::uint32_t key, Tier tier) const;
    std::uint32_t tag_of(std::uint32_t key) const;
    void point_at(const std::vector<std::string_view>& sections);
    bool sound() const;

    // What keeps the arrays alive: the built arrays, or a cache file's bytes.
    std::shared_ptr<const void> storage_;
    QStringList problems_;
    TagTable table_;
    Run<char> text_;
    Run<PackedKey> keys_;     // the aliases
    Run<WideKey> wide_keys_;  // sorted by key
    // Per group and kind (0 names, 1 aliases): where its keys start in members_.
    Run<std::uint32_t> offsets_[2];
    Run<std::uint32_t> members_[2];
    // Large groups once more, by their third byte: per group the index of
    // its 257 offsets in third_offsets_ (NO_SPLIT when the group is small),
    // and the keys in that order, count order kept within each third byte.
    Run<std::uint32_t> third_table_[2];
    Run<std::uint32_t> third_offsets_[2];
    Run<std::uint32_t> by_third_[2];
    Run<TopEntry> tops_;  // sorted by first
    Run<std::uint32_t> top_keys_;
    Run<WideGroup> wide_groups_;  // sorted by head
    Run<ShortEntry> shorts_;      // sorted by packed
    Run<std::uint32_t> short_keys_;
};

}  // namespace sorvane::completion
