/*
 * Builds and queries a prefix index over a tag list for completion. The constructor orders records
 * by descending count, then a Builder packs every tag's text into one string, numbers names by tag
 * and aliases after them, sorts the keys into groups by their first two folded characters, splits
 * large groups by the third byte, and turns its hash maps into sorted runs. All tables end as flat
 * arrays seen through Run members, so the same lookup code reads an index built here or one taken
 * from bytes by from_sections after sound() checks it. lookup chooses by the query's length in
 * characters between exact short hits, a first character's top list and a group scan.
 */
#include "completion/tag_index.h"

#include "completion/tag_fold.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace sorvane::completion {

namespace {

// Groups of keys whose first two characters are ASCII: first folded byte * 128 plus the second (0
// for a one-byte key), so "Ab" is group 97 * 128 + 98 = 12514. Groups of other keys are numbered
// from here up.
constexpr std::uint32_t ASCII_BUCKETS = 128 * 128;
// Groups larger than this are split once more by their third byte.
constexpr std::uint32_t SPLIT_SIZE = 64;
// Marks a group in third_table that is not split.
constexpr std::uint32_t NO_SPLIT = UINT32_MAX;
// One start for each third byte value 0 to 255, plus the end of the last.
constexpr std::size_t THIRD_SLOTS = 257;
// Tags and keys are numbered by 32 bits, with room to spare.
constexpr std::size_t MAX_TAGS = 1U << 30;
// The group of a name key left out (empty, or with no folded form).
constexpr std::uint32_t NO_GROUP = UINT32_MAX;
// PackedTag keeps field sizes, and PackedKey alias offsets and sizes, in 16 bits.
constexpr std::size_t MAX_FIELD = std::numeric_limits<std::uint16_t>::max();

unsigned third_byte(std::string_view folded)
{
    // 0 for a key of two bytes or fewer, so such keys share one slot of a split group.
    return folded.size() > 2 ? fold_byte(folded[2]) : 0;
}

// True when the key's first two characters (or its only one) are ASCII, so
// that its group is found by table.
bool ascii_head(std::string_view folded)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(folded[i]); };
    // Expects a non-empty text.
    return byte(0) < 0x80 && (folded.size() == 1 || byte(1) < 0x80);
}

std::uint32_t ascii_bucket(std::string_view folded)
{
    const unsigned second = folded.size() > 1 ? fold_byte(folded[1]) : 0;
    return fold_byte(folded[0]) * 128U + second;
}

template <class T>
std::string_view bytes_of(const std::vector<T>& values)
{
    // A byte view of the vector's storage, valid only while the vector is unchanged.
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

template <class T>
void point(Run<T>& run, std::string_view bytes)
{
    // The division drops a trailing partial element; from_sections refuses such sizes before this.
    run = {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

// The entry of a sorted run whose `field` equals `value`, or null.
template <class T, class F>
const T* find_sorted(const Run<T>& run, std::uint64_t value, F field)
{
    // The run must be sorted by `field`; lower_bound finds the first entry not below `value`,
    // which is returned only when its field is equal.
    const T* found = std::lower_bound(run.begin(), run.end(), value,
                                      [&](const T& entry, std::uint64_t v) { return field(entry) < v; });
    return found != run.end() && field(*found) == value ? found : nullptr;
}

}  // namespace

TagRecord TagTable::operator[](std::size_t tag) const
{
    const PackedTag& packed = tags_[tag];
    // Within the text, also for an index read from a made-up file.
    std::size_t at = std::min<std::size_t>(packed.text, text_size_);
    const auto next = [&](std::size_t size) {
        // Each field is cut at the end of the text, and the next starts where this one ended, as
        // name, aliases and note are stored back to back.
        const std::string_view field(text_ + at, std::min(size, text_size_ - at));
        at += field.size();
        return field;
    };
    TagRecord record;
    record.name = next(packed.name_size);
    record.aliases = next(packed.aliases_size);
    record.note = next(packed.note_size);
    record.count = packed.count;
    // Counts that do not fit below BIG_COUNT are kept apart in big_counts_, sorted by tag; a
    // missing entry reads as 0.
    if (packed.count == PackedTag::BIG_COUNT) {
        const BigCount* big = find_sorted(big_counts_, tag, [](const BigCount& entry) { return entry.tag; });
        record.count = big != nullptr ? big->count : 0;
    }
    // The ASCII flag shares the category field as a high bit.
    record.category = packed.category & ~PackedTag::ASCII;
    record.ascii = (packed.category & PackedTag::ASCII) != 0;
    return record;
}

// The arrays of a built index.
struct TagIndex::Arrays {
    // Each tag's name, aliases and note in turn, then the folded texts of non-ASCII keys.
    std::string text;
    std::vector<PackedTag> tags;
    std::vector<BigCount> big_counts;
    std::vector<PackedKey> keys;
    std::vector<WideKey> wide_keys;
    // In each of these pairs, index 0 holds names and 1 aliases.
    std::vector<std::uint32_t> offsets[2];
    std::vector<std::uint32_t> members[2];
    std::vector<std::uint32_t> third_table[2];
    std::vector<std::uint32_t> third_offsets[2];
    std::vector<std::uint32_t> by_third[2];
    std::vector<TopEntry> tops;
    std::vector<std::uint32_t> top_keys;
    std::vector<WideGroup> wide_groups;
    std::vector<ShortEntry> shorts;
    std::vector<std::uint32_t> short_keys;

    // This order must match point_at, TagIndex::sections and the tables in from_sections.
    std::vector<std::string_view> sections() const
    {
        return {text,
                bytes_of(tags),
                bytes_of(big_counts),
                bytes_of(keys),
                bytes_of(wide_keys),
                bytes_of(offsets[0]),
                bytes_of(offsets[1]),
                bytes_of(members[0]),
                bytes_of(members[1]),
                bytes_of(third_table[0]),
                bytes_of(third_table[1]),
                bytes_of(third_offsets[0]),
                bytes_of(third_offsets[1]),
                bytes_of(by_third[0]),
                bytes_of(by_third[1]),
                bytes_of(tops),
                bytes_of(top_keys),
                bytes_of(wide_groups),
                bytes_of(shorts),
                bytes_of(short_keys)};
    }
};

// Fills the arrays from a list in one pass over its tags and one counting
// sort of the keys; what it needs only while building stays here.
struct TagIndex::Builder {
    struct Top {
        // The keys of each kind gathered for one first character, at most LIMIT.
        std::vector<std::uint32_t> keys[2];
    };

    Arrays& out;
    std::string wide_text;  // folded texts of keys that are not ASCII, counted from here in wide_keys
    std::uint32_t tag_count = 0;             // names are keys 0 to tag_count - 1
    std::vector<std::uint32_t> key_bucket;  // each key's group (NO_GROUP for a name left out)
    std::vector<std::uint8_t> key_third;    // and third byte
    // First two code points packed, to the group number given when first seen.
    std::unordered_map<std::uint64_t, std::uint32_t> wide_buckets;
    std::array<Top, 128> ascii_top;
    std::unordered_map<std::uint64_t, Top> wide_top;
    // Packed first three code points of keys of at most two characters, to those keys.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> short_keys;

    void add_tags(const std::vector<TagRecord>& records);
    void add_key(std::uint32_t tag, std::size_t at, std::size_t size, bool alias, bool ascii);
    void place_key(std::uint32_t key, std::string_view folded, bool alias, bool wide);
    std::uint32_t bucket_of(std::string_view folded);
    Top& top_of(std::string_view folded);
    void fill_buckets();
    void split_large_buckets(int kind);
    void flatten_tables();
};

void TagIndex::Builder::add_tags(const std::vector<TagRecord>& records)
{
    // Every record is counted, kept or not, so the reserve below is never too small.
    std::size_t text_size = 0;
    for (const TagRecord& record : records) {
        text_size += record.name.size() + record.aliases.size() + record.note.size();
    }
    // Fields past the 16-bit sizes are past any row the reader takes.
    std::size_t kept_text = 0;
    std::vector<bool> kept(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TagRecord& record = records[i];
        const std::size_t size = record.name.size() + record.aliases.size() + record.note.size();
        // A record is dropped when a field overflows 16 bits, its category would reach the ASCII
        // bit, the kept text would pass UINT32_MAX / 2 or MAX_TAGS tags are already kept.
        kept[i] = record.name.size() <= MAX_FIELD && record.aliases.size() <= MAX_FIELD &&
                  record.note.size() <= MAX_FIELD && record.category >= 0 && record.category < PackedTag::ASCII &&
                  kept_text + size < UINT32_MAX / 2 && tag_count < MAX_TAGS;
        kept_text += kept[i] ? size : 0;
        tag_count += kept[i] ? 1 : 0;
    }
    // With this capacity no append in the loop below reallocates, so views into out.text taken by
    // add_key stay valid.
    out.text.reserve(text_size);
    out.tags.reserve(tag_count);
    // Names are keys by their tag's number; aliases follow.
    key_bucket.assign(tag_count, NO_GROUP);
    key_third.assign(tag_count, 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TagRecord& record = records[i];
        if (!kept[i]) {
            continue;
        }
        const auto tag = static_cast<std::uint32_t>(out.tags.size());
        const auto start = static_cast<std::uint32_t>(out.text.size());
        out.text.append(record.name).append(record.aliases).append(record.note);
        // Negative counts go to big_counts too; entries are pushed in tag order, which keeps
        // big_counts sorted for find_sorted.
        const bool big = record.count < 0 || record.count >= PackedTag::BIG_COUNT;
        if (big) {
            out.big_counts.push_back({tag, record.count});
        }
        out.tags.push_back({start, big ? PackedTag::BIG_COUNT : static_cast<std::uint32_t>(record.count),
                            static_cast<std::uint16_t>(record.name.size()),
                            static_cast<std::uint16_t>(record.aliases.size()),
                            static_cast<std::uint16_t>(record.note.size()),
                            static_cast<std::uint16_t>(record.category | (record.ascii ? PackedTag::ASCII : 0))});
        add_key(tag, 0, record.name.size(), false, record.ascii);
        std::size_t at = record.name.size();
        const std::size_t end = at + record.aliases.size();
        // Aliases are split at commas, e.g. "x,,yz" gives "x", "" and "yz", and add_key skips the
        // empty piece. Without a further comma the piece runs to the end and `at` passes it,
        // ending the loop.
        while (at < end) {
            const void* found = std::memchr(out.text.data() + start + at, ',', end - at);
            const std::size_t comma =
                found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - out.text.data()) - start
                                 : end;
            add_key(tag, at, comma - at, true, record.ascii);
            at = comma + 1;
        }
    }
    // The folded texts of the keys that are not ASCII follow the tags' texts.
    const auto base = static_cast<std::uint32_t>(out.text.size());
    out.text += wide_text;
    // These offsets were counted from the start of wide_text and are moved past the tags' texts.
    for (WideKey& key : out.wide_keys) {
        key.folded += base;
    }
    // Name keys are tag numbers and alias keys come after all of them, but both were pushed tag by
    // tag, so the order is restored for find_sorted.
    std::sort(out.wide_keys.begin(), out.wide_keys.end(),
              [](const WideKey& a, const WideKey& b) { return a.key < b.key; });
}

void TagIndex::Builder::add_key(std::uint32_t tag, std::size_t at, std::size_t size, bool alias, bool ascii)
{
    if (size == 0) {
        return;
    }
    // Alias keys are numbered densely after the names; an alias dropped below takes no number, as
    // it never reaches out.keys.
    const auto key = alias ? static_cast<std::uint32_t>(tag_count + out.keys.size()) : tag;
    // Still the written text; ASCII keys are folded byte by byte wherever they are read.
    std::string_view folded(out.text.data() + out.tags[tag].text + at, size);
    std::string wide;
    // A record marked ascii is folded byte by byte without its bytes being checked.
    if (!ascii && !is_ascii(folded)) {
        wide = fold_key(folded);
        // A text that folds to nothing, or to more than a 16-bit size holds, gets no key.
        if (wide.empty() || wide.size() > MAX_FIELD) {
            return;
        }
        out.wide_keys.push_back({key, static_cast<std::uint32_t>(wide_text.size()),
                                 static_cast<std::uint32_t>(wide.size()), 0});
        wide_text += wide;
        // `folded` now views the local `wide`, which lives until place_key returns.
        folded = wide;
    }
    if (alias) {
        out.keys.push_back({tag, static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(size)});
        key_bucket.push_back(bucket_of(folded));
        key_third.push_back(static_cast<std::uint8_t>(third_byte(folded)));
    } else {
        key_bucket[key] = bucket_of(folded);
        key_third[key] = static_cast<std::uint8_t>(third_byte(folded));
    }
    place_key(key, folded, alias, !wide.empty());
}

// Puts a key among the short keys and the most used of its first character.
void TagIndex::Builder::place_key(std::uint32_t key, std::string_view folded, bool alias, bool wide)
{
    int length = static_cast<int>(std::min<std::size_t>(folded.size(), 3));
    // An ASCII key of three or more bytes is neither short nor packed, and its length of 3 is all
    // that is used below. Otherwise length becomes the count of code points, e.g. 2 for "ab", and
    // prefix the packed first three.
    const std::uint64_t prefix = !wide && length == 3 ? 0 : packed_prefix(folded, 3, &length);
    if (length <= 2) {
        short_keys[prefix].push_back(key);
    }
    // A one-character key is only ever an exact hit, found above.
    if (Top& top = top_of(folded); length > 1 && top.keys[alias].size() < LIMIT) {
        top.keys[alias].push_back(key);
    }
}

std::uint32_t TagIndex::Builder::bucket_of(std::string_view folded)
{
    if (ascii_head(folded)) {
        return ascii_bucket(folded);
    }
    // A new wide group is numbered after all groups so far; try_emplace returns the existing
    // number when these two code points were seen before.
    const auto next = static_cast<std::uint32_t>(ASCII_BUCKETS + wide_buckets.size());
    return wide_buckets.try_emplace(packed_prefix(folded, 2), next).first->second;
}

TagIndex::Builder::Top& TagIndex::Builder::top_of(std::string_view folded)
{
    // An ASCII first character is indexed by its folded byte, which equals its packed
    // one-code-point prefix, so find_top reads both kinds from one sorted run.
    if (static_cast<unsigned char>(folded[0]) < 0x80) {
        return ascii_top[fold_byte(folded[0])];
    }
    return wide_top[packed_prefix(folded, 1)];
}

// Counting sort of the keys by group, names and aliases apart, keeping their
// count order inside each group.
void TagIndex::Builder::fill_buckets()
{
    const std::size_t buckets = ASCII_BUCKETS + wide_buckets.size();
    for (int kind = 0; kind < 2; ++kind) {
        out.offsets[kind].assign(buckets + 1, 0);
    }
    const std::size_t keys = key_bucket.size();
    for (std::size_t key = 0; key < keys; ++key) {
        if (key_bucket[key] != NO_GROUP) {
            // Counts go one slot up, so that after the running sum offsets[b] is where group b
            // begins and offsets[b + 1] where it ends.
            ++out.offsets[key >= tag_count ? 1 : 0][key_bucket[key] + 1];
        }
    }
    for (int kind = 0; kind < 2; ++kind) {
        for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
            out.offsets[kind][bucket + 1] += out.offsets[kind][bucket];
        }
        out.members[kind].resize(out.offsets[kind][buckets]);
    }
    std::vector<std::uint32_t> next[2] = {out.offsets[0], out.offsets[1]};
    // Keys are placed in increasing number, so names inside a group stay in tag order, most used
    // first, and aliases in the order of their tags.
    for (std::uint32_t key = 0; key < keys; ++key) {
        if (key_bucket[key] != NO_GROUP) {
            const int kind = key >= tag_count ? 1 : 0;
            out.members[kind][next[kind][key_bucket[key]]++] = key;
        }
    }
    split_large_buckets(0);
    split_large_buckets(1);
}

// A counting sort of each large group by the keys' third byte.
void TagIndex::Builder::split_large_buckets(int kind)
{
    const std::size_t buckets = out.offsets[kind].size() - 1;
    out.third_table[kind].assign(buckets, NO_SPLIT);
    out.by_third[kind].reserve(out.members[kind].size());
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
        const std::uint32_t begin = out.offsets[kind][bucket];
        const std::uint32_t end = out.offsets[kind][bucket + 1];
        // A group of up to SPLIT_SIZE keys is scanned whole.
        if (end - begin <= SPLIT_SIZE) {
            continue;
        }
        // Where this group's THIRD_SLOTS starts begin in third_offsets.
        out.third_table[kind][bucket] = static_cast<std::uint32_t>(out.third_offsets[kind].size());
        std::uint32_t starts[THIRD_SLOTS] = {};
        for (std::uint32_t at = begin; at < end; ++at) {
            // Counted one slot up again: after the running sum, starts[b] is the first position of
            // third byte b and starts[b + 1] its end, both counted from the start of by_third.
            ++starts[key_third[out.members[kind][at]] + 1];
        }
        auto position = static_cast<std::uint32_t>(out.by_third[kind].size());
        for (std::size_t slot = 0; slot < THIRD_SLOTS; ++slot) {
            position += starts[slot];
            starts[slot] = position;
            // E.g. for a group of 70 keys the 257 values rise from the group's start in by_third
            // to that start plus 70.
            out.third_offsets[kind].push_back(position);
        }
        out.by_third[kind].resize(out.by_third[kind].size() + (end - begin));
        for (std::uint32_t at = begin; at < end; ++at) {
            const std::uint32_t key = out.members[kind][at];
            out.by_third[kind][starts[key_third[key]]++] = key;
        }
    }
}

// The tables kept in hash maps while building become sorted runs.
void TagIndex::Builder::flatten_tables()
{
    const auto add_top = [&](std::uint64_t first, const Top& top) {
        TopEntry entry{first, {}, {}};
        for (int kind = 0; kind < 2; ++kind) {
            entry.begin[kind] = static_cast<std::uint32_t>(out.top_keys.size());
            out.top_keys.insert(out.top_keys.end(), top.keys[kind].begin(), top.keys[kind].end());
            entry.end[kind] = static_cast<std::uint32_t>(out.top_keys.size());
        }
        out.tops.push_back(entry);
    };
    for (std::uint64_t c = 0; c < ascii_top.size(); ++c) {
        // An ASCII first character with no key gets no entry.
        if (!ascii_top[c].keys[0].empty() || !ascii_top[c].keys[1].empty()) {
            add_top(c, ascii_top[c]);
        }
    }
    for (const auto& [first, top] : wide_top) {
        add_top(first, top);
    }
    // Hash map order is unspecified; each run is sorted for the binary searches of find_sorted.
    std::sort(out.tops.begin(), out.tops.end(), [](const TopEntry& a, const TopEntry& b) { return a.first < b.first; });
    for (const auto& [head, bucket] : wide_buckets) {
        out.wide_groups.push_back({head, bucket});
    }
    std::sort(out.wide_groups.begin(), out.wide_groups.end(),
              [](const WideGroup& a, const WideGroup& b) { return a.head < b.head; });
    for (const auto& [packed, keys] : short_keys) {
        const auto begin = static_cast<std::uint32_t>(out.short_keys.size());
        out.short_keys.insert(out.short_keys.end(), keys.begin(), keys.end());
        out.shorts.push_back({packed, begin, static_cast<std::uint32_t>(out.short_keys.size())});
    }
    std::sort(out.shorts.begin(), out.shorts.end(),
              [](const ShortEntry& a, const ShortEntry& b) { return a.packed < b.packed; });
}

TagIndex::TagIndex(TagList list)
{
    // Lists are usually written most used first; order them so only when not.
    auto& records = list.records;
    // Order matters: groups and top lists are filled in record order and the LIMIT cut-offs keep
    // the first keys. stable_sort keeps the list's order among equal counts.
    const auto by_count = [](const TagRecord& a, const TagRecord& b) { return a.count > b.count; };
    if (!std::is_sorted(records.begin(), records.end(), by_count)) {
        std::stable_sort(records.begin(), records.end(), by_count);
    }
    auto arrays = std::make_shared<Arrays>();
    // add_tags must come first: fill_buckets needs every key's group and the number of wide
    // groups, and flatten_tables the finished maps.
    Builder builder{*arrays, {}, 0, {}, {}, {}, {}, {}, {}};
    builder.add_tags(records);
    builder.fill_buckets();
    builder.flatten_tables();
    // Views are taken only once every vector is final; storage_ then keeps the arrays alive as
    // long as the index.
    point_at(arrays->sections());
    storage_ = std::move(arrays);
    problems_ = std::move(list.problems);
}

void TagIndex::point_at(const std::vector<std::string_view>& sections)
{
    std::size_t at = 0;
    point(text_, sections[at++]);
    point(table_.tags_, sections[at++]);
    point(table_.big_counts_, sections[at++]);
    // The table shares the text run, to slice names, aliases and notes.
    table_.text_ = text_.data;
    table_.text_size_ = text_.size;
    point(keys_, sections[at++]);
    point(wide_keys_, sections[at++]);
    // Each pair is names then aliases, in the order of Arrays::sections.
    for (Run<std::uint32_t>* runs : {offsets_, members_, third_table_, third_offsets_, by_third_}) {
        point(runs[0], sections[at++]);
        point(runs[1], sections[at++]);
    }
    point(tops_, sections[at++]);
    point(top_keys_, sections[at++]);
    point(wide_groups_, sections[at++]);
    point(shorts_, sections[at++]);
    point(short_keys_, sections[at++]);
}

std::vector<std::string_view> TagIndex::sections() const
{
    const auto raw = [](const auto& run) {
        // Byte views of the runs, in the order from_sections expects.
        return std::string_view(reinterpret_cast<const char*>(run.data), run.size * sizeof(*run.data));
    };
    std::vector<std::string_view> out{raw(text_), raw(table_.tags_), raw(table_.big_counts_), raw(keys_),
                                      raw(wide_keys_)};
    for (const Run<std::uint32_t>* runs : {offsets_, members_, third_table_, third_offsets_, by_third_}) {
        out.push_back(raw(runs[0]));
        out.push_back(raw(runs[1]));
    }
    for (const std::string_view section : {raw(tops_), raw(top_keys_), raw(wide_groups_), raw(shorts_),
                                           raw(short_keys_)}) {
        out.push_back(section);
    }
    return out;
}

std::unique_ptr<TagIndex> TagIndex::from_sections(const std::vector<std::string_view>& sections,
                                                  QStringList problems, std::shared_ptr<const void> bytes)
{
    constexpr std::size_t alignments[] = {1, alignof(PackedTag), alignof(BigCount), alignof(PackedKey),
                                          alignof(WideKey), 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                          alignof(TopEntry), 4, alignof(WideGroup), alignof(ShortEntry), 4};
    constexpr std::size_t sizes[] = {1, sizeof(PackedTag), sizeof(BigCount), sizeof(PackedKey), sizeof(WideKey),
                                     4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                     sizeof(TopEntry), 4, sizeof(WideGroup), sizeof(ShortEntry), 4};
    static_assert(std::size(sizes) == std::size(alignments));
    if (sections.size() != std::size(sizes)) {
        return nullptr;
    }
    // Each section must start at its type's alignment and hold whole elements before its bytes are
    // viewed as that type.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (reinterpret_cast<std::uintptr_t>(sections[i].data()) % alignments[i] != 0 ||
            sections[i].size() % sizes[i] != 0) {
            return nullptr;
        }
    }
    auto index = std::make_unique<TagIndex>();
    index->point_at(sections);
    if (!index->sound()) {
        return nullptr;
    }
    // The views point into `bytes`, so it is held for the life of the index.
    index->storage_ = std::move(bytes);
    index->problems_ = std::move(problems);
    return index;
}

// True when the tables fit together: sizes, group offsets in order and
// inside their arrays. Tags, keys and members are checked as they are read.
bool TagIndex::sound() const
{
    const std::size_t tags = table_.tags_.size;
    // tag_of sends an alias naming no tag to tag 0, so keys need at least one tag.
    if (text_.size >= UINT32_MAX || tags >= MAX_TAGS || keys_.size >= MAX_TAGS || (keys_.size > 0 && tags == 0)) {
        return false;
    }
    const std::size_t buckets = ASCII_BUCKETS + wide_groups_.size;
    for (int kind = 0; kind < 2; ++kind) {
        const Run<std::uint32_t>& offsets = offsets_[kind];
        // Together these give offsets[b] <= offsets[b + 1] <= members size for every group b, so
        // each group's slice stays inside members.
        if (offsets.size != buckets + 1 || offsets[0] != 0 || offsets[buckets] != members_[kind].size ||
            !std::is_sorted(offsets.begin(), offsets.end()) || third_table_[kind].size != buckets) {
            return false;
        }
        for (const std::uint32_t table : third_table_[kind]) {
            if (table == NO_SPLIT) {
                continue;
            }
            // A split group reads THIRD_SLOTS starts from `table`; sorted and ending inside
            // by_third, any slot[0] to slot[1] lies within it.
            if (std::size_t{table} + THIRD_SLOTS > third_offsets_[kind].size) {
                return false;
            }
            const std::uint32_t* starts = third_offsets_[kind].data + table;
            if (!std::is_sorted(starts, starts + THIRD_SLOTS) || starts[THIRD_SLOTS - 1] > by_third_[kind].size) {
                return false;
            }
        }
    }
    const auto in_range = [](std::uint32_t begin, std::uint32_t end, std::size_t size) {
        return begin <= end && end <= size;
    };
    for (const TopEntry& top : tops_) {
        if (!in_range(top.begin[0], top.end[0], top_keys_.size) || !in_range(top.begin[1], top.end[1], top_keys_.size)) {
            return false;
        }
    }
    for (const ShortEntry& entry : shorts_) {
        if (!in_range(entry.begin, entry.end, short_keys_.size)) {
            return false;
        }
    }
    // Wide groups must fall after the ASCII groups and inside offsets.
    return std::all_of(wide_groups_.begin(), wide_groups_.end(),
                       [&](const WideGroup& group) { return group.bucket >= ASCII_BUCKETS && group.bucket < buckets; });
}

// The tag of a key; the first tag for an alias naming none, which only an
// index read from a made-up file has.
std::uint32_t TagIndex::tag_of(std::uint32_t key) const
{
    const std::size_t tags = table_.tags_.size;
    if (key < tags) {
        return key;
    }
    const std::uint32_t tag = keys_[key - tags].tag;
    // keys_[key - tags] needs key < key_count, which callers check.
    return tag < tags ? tag : 0;
}

std::size_t TagIndex::key_count() const noexcept
{
    return table_.tags_.size + keys_.size;
}

std::string_view TagIndex::key_text(std::uint32_t key) const
{
    const TagRecord tag = table_[tag_of(key)];
    if (key < table_.tags_.size) {
        return tag.name;
    }
    // Within the tag's name and aliases, also in an index read from a made-up file.
    const PackedKey& packed = keys_[key - table_.tags_.size];
    const std::size_t room = tag.name.size() + tag.aliases.size();
    // `at` counts from the start of the name, which the aliases follow.
    const std::size_t at = std::min<std::size_t>(packed.at, room);
    return {tag.name.data() + at, std::min<std::size_t>(packed.size, room - at)};
}

// The folded text of a key: its written text when it is ASCII, else the
// folded text kept for it.
std::string_view TagIndex::folded_of(std::uint32_t key) const
{
    if ((table_.tags_[tag_of(key)].category & PackedTag::ASCII) != 0) {
        return key_text(key);
    }
    const WideKey* wide = find_sorted(wide_keys_, key, [](const WideKey& entry) { return entry.key; });
    // A key of a non-ASCII record whose own text was ASCII has no folded entry and reads its
    // written text.
    if (wide == nullptr) {
        return key_text(key);
    }
    const std::size_t at = std::min<std::size_t>(wide->folded, text_.size);
    return {text_.data + at, std::min<std::size_t>(wide->size, text_.size - at)};
}

TagHit TagIndex::hit(std::uint32_t key, Tier tier) const
{
    return {tag_of(key), key, tier, key >= table_.tags_.size};
}

void TagIndex::add_hit(std::vector<TagHit>& hits, std::uint32_t key, Tier tier) const
{
    // Keys from top_keys and short_keys are checked here, as an index read from bytes may hold any
    // number.
    if (key < key_count()) {
        hits.push_back(hit(key, tier));
    }
}

// The group of a folded text, or UINT32_MAX when no key starts like it.
std::uint32_t TagIndex::find_bucket(std::string_view folded) const
{
    // An ASCII group always has its place in the table, even empty; a wide one is found only if
    // some key starts with its two code points.
    if (ascii_head(folded)) {
        return ascii_bucket(folded);
    }
    const WideGroup* group =
        find_sorted(wide_groups_, packed_prefix(folded, 2), [](const WideGroup& g) { return g.head; });
    return group == nullptr ? UINT32_MAX : static_cast<std::uint32_t>(group->bucket);
}

const TagIndex::TopEntry* TagIndex::find_top(std::string_view folded) const
{
    return find_sorted(tops_, packed_prefix(folded, 1), [](const TopEntry& top) { return top.first; });
}

std::vector<TagHit> TagIndex::lookup(std::string_view query) const
{
    std::vector<TagHit> hits;
    if (query.empty() || key_count() == 0) {
        return hits;
    }
    int length = 0;
    // `length` is the query's count of code points, capped at 3.
    packed_prefix(query, 3, &length);
    if (length <= 2) {
        add_exact_short(query, hits);
    }
    // A one-character query reads only its character's top list: its exact hits came from the
    // short list, and no one-character key is in a top list.
    if (length == 1) {
        if (const TopEntry* top = find_top(query)) {
            for (int kind = 0; kind < 2; ++kind) {
                for (std::uint32_t at = top->begin[kind]; at < top->end[kind]; ++at) {
                    add_hit(hits, top_keys_[at], kind == 0 ? Tier::name_prefix : Tier::alias_prefix);
                }
            }
        }
        return hits;
    }
    const std::uint32_t bucket = find_bucket(query);
    // Also guards against a group number beyond the offsets of an index read from bytes.
    if (bucket == UINT32_MAX || bucket + 1 >= offsets_[0].size) {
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
    // Packs the query as place_key packed short keys, e.g. "ab" as 'a' << 42 | 'b' << 21, so an
    // equal number is an exact match.
    const ShortEntry* found =
        find_sorted(shorts_, packed_prefix(query, 3), [](const ShortEntry& entry) { return entry.packed; });
    if (found == nullptr) {
        return;
    }
    for (std::uint32_t at = found->begin; at < found->end; ++at) {
        add_hit(hits, short_keys_[at], Tier::exact);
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
            if (key >= key_count()) {
                continue;
            }
            // A key as long as the query equals it and was already reported by add_exact_short.
            if (folded_of(key).size() != query.size()) {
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
        const std::uint32_t* members = members_[kind].data;
        return {members + offsets_[kind][bucket], members + offsets_[kind][bucket + 1]};
    }
    // Keys with the query's third byte lie from this slot's start to the next slot's.
    const std::uint32_t* slot = third_offsets_[kind].data + table + third_byte(query);
    const std::uint32_t* keys = by_third_[kind].data;
    return {keys + slot[0], keys + slot[1]};
}

// A longer query reads its part of the group: the first LIMIT prefix hits of
// each kind, and every key equal to the query however rarely used.
void TagIndex::scan_bucket(std::uint32_t bucket, std::string_view query, std::vector<TagHit>& hits) const
{
    for (int kind = 0; kind < 2; ++kind) {
        std::size_t taken = 0;
        const auto [begin, end] = scan_range(kind, bucket, query);
        // `taken` limits prefix hits alone, so the scan goes on past LIMIT to reach exact keys
        // further on, which are no more used than those before.
        for (const std::uint32_t* at = begin; at != end; ++at) {
            if (*at >= key_count()) {
                continue;
            }
            const std::string_view folded = folded_of(*at);
            if (!key_starts_with(folded, query)) {
                continue;
            }
            // For three or more characters exact hits come only from here, as short keys hold at
            // most two.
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
