#pragma once

#include "completion/tag_list_reader.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// Prefix lookup over the names and aliases of tag lists. Built whole from a
// TagList and never changed afterwards, so it can be built on a worker thread
// and read from any thread once handed over.
//
// Keys (names and aliases) are grouped by their first two folded characters,
// each group in falling count order. A two-letter query reads the head of its
// group; a longer one scans its group only; a one-letter query reads a list
// of the 20 most used keys kept per first character while building.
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

class TagIndex final {
public:
    // The most hits of each kind a lookup gives.
    static constexpr std::size_t LIMIT = 20;

    TagIndex() = default;
    explicit TagIndex(TagList list);

    // The exact hits, then up to LIMIT name prefixes and LIMIT alias
    // prefixes, each kind in falling count order. `query` is folded (fold_key).
    std::vector<TagHit> lookup(std::string_view query) const;

    // The tags in falling count order.
    const std::vector<TagRecord>& tags() const noexcept { return list_.records; }
    // The written text of a key (a name or an alias).
    std::string_view key_text(std::uint32_t key) const { return keys_[key].written; }
    // The rows skipped while reading the lists.
    const QStringList& problems() const noexcept { return list_.problems; }
    std::size_t key_count() const noexcept { return keys_.size(); }

private:
    struct Key {
        std::string_view written;  // as in the list
        std::string_view folded;   // the written text itself when it is ASCII
        std::uint32_t tag = 0;
        bool alias = false;
    };
    // The 20 most used names and aliases of one first character.
    struct Top {
        std::vector<std::uint32_t> keys[2];
    };

    void add_keys();
    void add_key(std::string_view written, std::uint32_t tag, bool alias, bool ascii);
    std::uint32_t bucket_of(std::string_view folded);
    std::uint32_t find_bucket(std::string_view folded) const;
    Top* top_of(std::string_view folded);
    const Top* find_top(std::string_view folded) const;
    void fill_buckets();
    void split_large_buckets(int kind);
    std::pair<const std::uint32_t*, const std::uint32_t*> scan_range(int kind, std::uint32_t bucket,
                                                                      std::string_view query) const;
    void scan_bucket(std::uint32_t bucket, std::string_view query, std::vector<TagHit>& hits) const;
    void head_of_bucket(std::uint32_t bucket, std::string_view query, std::vector<TagHit>& hits) const;
    void add_exact_short(std::string_view query, std::vector<TagHit>& hits) const;
    TagHit hit(std::uint32_t key, Tier tier) const;

    TagList list_;
    std::vector<Key> keys_;
    // While building: each key's group and third byte.
    std::vector<std::uint32_t> key_bucket_;
    std::vector<std::uint8_t> key_third_;
    std::deque<std::string> folded_;
    std::unordered_map<std::uint64_t, std::uint32_t> wide_buckets_;
    // Per bucket and kind (0 names, 1 aliases): where its keys start in members_.
    std::vector<std::uint32_t> offsets_[2];
    std::vector<std::uint32_t> members_[2];
    // Large groups once more, by their third byte: per group the index of
    // its 257 offsets in third_offsets_ (NO_SPLIT when the group is small),
    // and the keys in that order, count order kept within each third byte.
    std::vector<std::uint32_t> third_table_[2];
    std::vector<std::uint32_t> third_offsets_[2];
    std::vector<std::uint32_t> by_third_[2];
    std::array<Top, 128> ascii_top_;
    std::unordered_map<std::uint64_t, Top> wide_top_;
    // Keys of one or two characters, by their packed characters.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> short_keys_;
};

}  // namespace sorvane::completion
