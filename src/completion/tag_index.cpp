#include "completion/tag_index.h"

#include "completion/tag_fold.h"

#include <algorithm>

namespace sorvane::completion {

namespace {

constexpr std::uint32_t ASCII_BUCKETS = 128 * 128;
// Groups larger than this are split once more by their third byte.
constexpr std::uint32_t SPLIT_SIZE = 64;
constexpr std::uint32_t NO_SPLIT = UINT32_MAX;
constexpr std::size_t THIRD_SLOTS = 257;

unsigned third_byte(std::string_view folded)
{
    return folded.size() > 2 ? fold_byte(folded[2]) : 0;
}

// True when the key's first two characters (or its only one) are ASCII, so
// that its group is found by table.
bool ascii_head(std::string_view folded)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(folded[i]); };
    return byte(0) < 0x80 && (folded.size() == 1 || byte(1) < 0x80);
}

std::uint32_t ascii_bucket(std::string_view folded)
{
    const unsigned second = folded.size() > 1 ? fold_byte(folded[1]) : 0;
    return fold_byte(folded[0]) * 128U + second;
}

}  // namespace

TagIndex::TagIndex(TagList list)
    : list_(std::move(list))
{
    // Lists are usually written most used first; order them so only when not.
    auto& records = list_.records;
    const auto by_count = [](const TagRecord& a, const TagRecord& b) { return a.count > b.count; };
    if (!std::is_sorted(records.begin(), records.end(), by_count)) {
        std::stable_sort(records.begin(), records.end(), by_count);
    }
    add_keys();
    fill_buckets();
}

void TagIndex::add_keys()
{
    // Most tags have no alias or one: room for a quarter more keys than tags.
    const std::size_t expected = list_.records.size() + list_.records.size() / 4;
    keys_.reserve(expected);
    key_bucket_.reserve(expected);
    key_third_.reserve(expected);
    for (std::uint32_t tag = 0; tag < list_.records.size(); ++tag) {
        const TagRecord& record = list_.records[tag];
        add_key(record.name, tag, false, record.ascii);
        std::string_view aliases = record.aliases;
        while (!aliases.empty()) {
            const std::size_t comma = std::min(aliases.find(','), aliases.size());
            add_key(aliases.substr(0, comma), tag, true, record.ascii);
            aliases.remove_prefix(std::min(comma + 1, aliases.size()));
        }
    }
}

void TagIndex::add_key(std::string_view written, std::uint32_t tag, bool alias, bool ascii)
{
    if (written.empty()) {
        return;
    }
    std::string_view folded = written;
    if (!ascii && !is_ascii(written)) {
        folded = folded_.emplace_back(fold_key(written));
        ascii = false;
        if (folded.empty()) {
            return;
        }
    }
    const auto key = static_cast<std::uint32_t>(keys_.size());
    keys_.push_back({written, folded, tag, alias});
    key_bucket_.push_back(bucket_of(folded));
    key_third_.push_back(static_cast<std::uint8_t>(third_byte(folded)));
    int length = static_cast<int>(std::min<std::size_t>(folded.size(), 3));
    const std::uint64_t packed = ascii && length == 3 ? 0 : packed_prefix(folded, 3, &length);
    if (length <= 2) {
        short_keys_[packed].push_back(key);
    }
    // A one-character key is only ever an exact hit, found above.
    if (Top* top = top_of(folded); length > 1 && top->keys[alias].size() < LIMIT) {
        top->keys[alias].push_back(key);
    }
}

std::uint32_t TagIndex::bucket_of(std::string_view folded)
{
    if (ascii_head(folded)) {
        return ascii_bucket(folded);
    }
    const auto next = static_cast<std::uint32_t>(ASCII_BUCKETS + wide_buckets_.size());
    return wide_buckets_.try_emplace(packed_prefix(folded, 2), next).first->second;
}

// The group of a folded text, or UINT32_MAX when no key starts like it.
std::uint32_t TagIndex::find_bucket(std::string_view folded) const
{
    if (ascii_head(folded)) {
        return ascii_bucket(folded);
    }
    const auto found = wide_buckets_.find(packed_prefix(folded, 2));
    return found == wide_buckets_.end() ? UINT32_MAX : found->second;
}

TagIndex::Top* TagIndex::top_of(std::string_view folded)
{
    if (static_cast<unsigned char>(folded[0]) < 0x80) {
        return &ascii_top_[fold_byte(folded[0])];
    }
    return &wide_top_[packed_prefix(folded, 1)];
}

const TagIndex::Top* TagIndex::find_top(std::string_view folded) const
{
    if (static_cast<unsigned char>(folded[0]) < 0x80) {
        return &ascii_top_[fold_byte(folded[0])];
    }
    const auto found = wide_top_.find(packed_prefix(folded, 1));
    return found == wide_top_.end() ? nullptr : &found->second;
}

// Counting sort of the keys by group, names and aliases apart, keeping their
// count order inside each group.
void TagIndex::fill_buckets()
{
    const std::size_t buckets = ASCII_BUCKETS + wide_buckets_.size();
    for (int kind = 0; kind < 2; ++kind) {
        offsets_[kind].assign(buckets + 1, 0);
    }
    for (std::size_t key = 0; key < keys_.size(); ++key) {
        ++offsets_[keys_[key].alias][key_bucket_[key] + 1];
    }
    for (int kind = 0; kind < 2; ++kind) {
        for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
            offsets_[kind][bucket + 1] += offsets_[kind][bucket];
        }
        members_[kind].resize(offsets_[kind][buckets]);
    }
    std::vector<std::uint32_t> next[2] = {offsets_[0], offsets_[1]};
    for (std::uint32_t key = 0; key < keys_.size(); ++key) {
        const int kind = keys_[key].alias ? 1 : 0;
        members_[kind][next[kind][key_bucket_[key]]++] = key;
    }
    key_bucket_ = {};
    split_large_buckets(0);
    split_large_buckets(1);
    key_third_ = {};
}

// A counting sort of each large group by the keys' third byte.
void TagIndex::split_large_buckets(int kind)
{
    const std::size_t buckets = offsets_[kind].size() - 1;
    third_table_[kind].assign(buckets, NO_SPLIT);
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
        const std::uint32_t begin = offsets_[kind][bucket];
        const std::uint32_t end = offsets_[kind][bucket + 1];
        if (end - begin <= SPLIT_SIZE) {
            continue;
        }
        third_table_[kind][bucket] = static_cast<std::uint32_t>(third_offsets_[kind].size());
        std::uint32_t starts[THIRD_SLOTS] = {};
        for (std::uint32_t at = begin; at < end; ++at) {
            ++starts[key_third_[members_[kind][at]] + 1];
        }
        auto position = static_cast<std::uint32_t>(by_third_[kind].size());
        for (std::size_t slot = 0; slot < THIRD_SLOTS; ++slot) {
            position += starts[slot];
            starts[slot] = position;
            third_offsets_[kind].push_back(position);
        }
        by_third_[kind].resize(by_third_[kind].size() + (end - begin));
        for (std::uint32_t at = begin; at < end; ++at) {
            const std::uint32_t key = members_[kind][at];
            by_third_[kind][starts[key_third_[key]]++] = key;
        }
    }
}

TagHit TagIndex::hit(std::uint32_t key, Tier tier) const
{
    return {keys_[key].tag, key, tier, keys_[key].alias};
}

std::vector<TagHit> TagIndex::lookup(std::string_view query) const
{
    std::vector<TagHit> hits;
    if (query.empty() || keys_.empty()) {
        return hits;
    }
    int length = 0;
    packed_prefix(query, 3, &length);
    if (length <= 2) {
        add_exact_short(query, hits);
    }
    if (length == 1) {
        if (const Top* top = find_top(query)) {
            for (int kind = 0; kind < 2; ++kind) {
                for (const std::uint32_t key : top->keys[kind]) {
                    hits.push_back(hit(key, kind == 0 ? Tier::name_prefix : Tier::alias_prefix));
                }
            }
        }
        return hits;
    }
    const std::uint32_t bucket = find_bucket(query);
    if (bucket == UINT32_MAX || bucket + 1 >= offsets_[0].size()) {
        return hits;
    }
    if (length == 2) {
        head_of_bucket(bucket, query, hits);
    } else {
        scan_bucket(bucket, query, hits);
    }
    return hits;
}

void TagIndex::add_exact_short(std::string_view query, std::vector<TagHit>& hits) const
{
    const auto found = short_keys_.find(packed_prefix(query, 3));
    if (found == short_keys_.end()) {
        return;
    }
    for (const std::uint32_t key : found->second) {
        hits.push_back(hit(key, Tier::exact));
    }
}

// Every key of a two-character group starts with the two-character query:
// the first LIMIT of each kind that are longer than it are the prefix hits.
void TagIndex::head_of_bucket(std::uint32_t bucket, std::string_view query, std::vector<TagHit>& hits) const
{
    for (int kind = 0; kind < 2; ++kind) {
        std::size_t taken = 0;
        for (std::uint32_t at = offsets_[kind][bucket]; at < offsets_[kind][bucket + 1] && taken < LIMIT; ++at) {
            const std::uint32_t key = members_[kind][at];
            if (keys_[key].folded.size() != query.size()) {
                hits.push_back(hit(key, kind == 0 ? Tier::name_prefix : Tier::alias_prefix));
                ++taken;
            }
        }
    }
}

// The keys of a group that a query of three or more characters can match:
// the whole group when it is small, else the keys sharing its third byte.
std::pair<const std::uint32_t*, const std::uint32_t*> TagIndex::scan_range(int kind, std::uint32_t bucket,
                                                                             std::string_view query) const
{
    const std::uint32_t table = third_table_[kind][bucket];
    if (table == NO_SPLIT) {
        const std::uint32_t* members = members_[kind].data();
        return {members + offsets_[kind][bucket], members + offsets_[kind][bucket + 1]};
    }
    const std::uint32_t* slot = third_offsets_[kind].data() + table + third_byte(query);
    const std::uint32_t* keys = by_third_[kind].data();
    return {keys + slot[0], keys + slot[1]};
}

// A longer query reads its part of the group: the first LIMIT prefix hits of
// each kind, and every key equal to the query however rarely used.
void TagIndex::scan_bucket(std::uint32_t bucket, std::string_view query, std::vector<TagHit>& hits) const
{
    for (int kind = 0; kind < 2; ++kind) {
        std::size_t taken = 0;
        const auto [begin, end] = scan_range(kind, bucket, query);
        for (const std::uint32_t* at = begin; at != end; ++at) {
            const std::string_view folded = keys_[*at].folded;
            if (!key_starts_with(folded, query)) {
                continue;
            }
            if (folded.size() == query.size()) {
                hits.push_back(hit(*at, Tier::exact));
            } else if (taken < LIMIT) {
                hits.push_back(hit(*at, kind == 0 ? Tier::name_prefix : Tier::alias_prefix));
                ++taken;
            }
        }
    }
}

}  // namespace sorvane::completion
