#include "completion/tag_index.h"

#include "completion/tag_fold.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace sorvane::completion {

namespace {

constexpr std::uint32_t ASCII_BUCKETS = 128 * 128;
// Groups larger than this are split once more by their third byte.
constexpr std::uint32_t SPLIT_SIZE = 64;
constexpr std::uint32_t NO_SPLIT = UINT32_MAX;
constexpr std::size_t THIRD_SLOTS = 257;
constexpr std::uint32_t ALIAS_BIT = 1U << 31;
constexpr std::size_t MAX_FIELD = std::numeric_limits<std::uint16_t>::max();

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

template <class T>
std::string_view bytes_of(const std::vector<T>& values)
{
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)};
}

template <class T>
void point(Run<T>& run, std::string_view bytes)
{
    run = {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
}

// The entry of a sorted run whose `field` equals `value`, or null.
template <class T, class F>
const T* find_sorted(const Run<T>& run, std::uint64_t value, F field)
{
    const T* found = std::lower_bound(run.begin(), run.end(), value,
                                      [&](const T& entry, std::uint64_t v) { return field(entry) < v; });
    return found != run.end() && field(*found) == value ? found : nullptr;
}

bool all_below(const Run<std::uint32_t>& values, std::size_t limit)
{
    return std::all_of(values.begin(), values.end(), [&](std::uint32_t v) { return v < limit; });
}

}  // namespace

TagRecord TagTable::operator[](std::size_t tag) const
{
    const PackedTag& packed = tags_[tag];
    const char* text = text_ + packed.text;
    TagRecord record;
    record.name = {text, packed.name_size};
    record.aliases = {text + packed.name_size, packed.aliases_size};
    record.note = {text + packed.name_size + packed.aliases_size, packed.note_size};
    record.count = packed.count;
    record.category = packed.category;
    record.ascii = packed.ascii != 0;
    return record;
}

// The arrays of a built index.
struct TagIndex::Arrays {
    std::string text;
    std::vector<PackedTag> tags;
    std::vector<PackedKey> keys;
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

    std::vector<std::string_view> sections() const
    {
        return {text,
                bytes_of(tags),
                bytes_of(keys),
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
        std::vector<std::uint32_t> keys[2];
    };

    Arrays& out;
    std::string wide_text;                  // folded texts of keys that are not ASCII
    std::vector<std::uint32_t> wide_keys;   // those keys, whose folded offset counts from wide_text
    std::vector<std::uint32_t> key_bucket;  // each key's group
    std::vector<std::uint8_t> key_third;    // and third byte
    std::unordered_map<std::uint64_t, std::uint32_t> wide_buckets;
    std::array<Top, 128> ascii_top;
    std::unordered_map<std::uint64_t, Top> wide_top;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> short_keys;

    void add_tags(const std::vector<TagRecord>& records);
    void add_key(std::uint32_t written, std::uint16_t size, std::uint32_t tag, bool alias, bool ascii);
    std::uint32_t bucket_of(std::string_view folded);
    Top& top_of(std::string_view folded);
    void fill_buckets();
    void split_large_buckets(int kind);
    void flatten_tables();
};

void TagIndex::Builder::add_tags(const std::vector<TagRecord>& records)
{
    std::size_t text_size = 0;
    for (const TagRecord& record : records) {
        text_size += record.name.size() + record.aliases.size() + record.note.size();
    }
    out.text.reserve(text_size);
    out.tags.reserve(records.size());
    // Most tags have no alias or one: room for a quarter more keys than tags.
    const std::size_t expected = records.size() + records.size() / 4;
    out.keys.reserve(expected);
    key_bucket.reserve(expected);
    key_third.reserve(expected);
    for (const TagRecord& record : records) {
        const bool fits = record.name.size() <= MAX_FIELD && record.aliases.size() <= MAX_FIELD &&
                          record.note.size() <= MAX_FIELD && record.category >= 0 &&
                          record.category <= static_cast<int>(MAX_FIELD);
        const std::size_t size = record.name.size() + record.aliases.size() + record.note.size();
        if (!fits || out.text.size() + size >= UINT32_MAX / 2 || out.tags.size() >= ALIAS_BIT - 1) {
            continue;
        }
        const auto tag = static_cast<std::uint32_t>(out.tags.size());
        const auto start = static_cast<std::uint32_t>(out.text.size());
        out.text.append(record.name).append(record.aliases).append(record.note);
        out.tags.push_back({record.count, start, static_cast<std::uint16_t>(record.name.size()),
                            static_cast<std::uint16_t>(record.aliases.size()),
                            static_cast<std::uint16_t>(record.note.size()),
                            static_cast<std::uint16_t>(record.category), record.ascii ? 1U : 0U});
        add_key(start, static_cast<std::uint16_t>(record.name.size()), tag, false, record.ascii);
        std::size_t at = start + record.name.size();
        const std::size_t end = at + record.aliases.size();
        while (at < end) {
            const void* found = std::memchr(out.text.data() + at, ',', end - at);
            const std::size_t comma =
                found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - out.text.data()) : end;
            add_key(static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(comma - at), tag, true, record.ascii);
            at = comma + 1;
        }
    }
    // The folded texts of the keys that are not ASCII follow the tags' texts.
    const auto base = static_cast<std::uint32_t>(out.text.size());
    out.text += wide_text;
    for (const std::uint32_t key : wide_keys) {
        out.keys[key].folded += base;
    }
}

void TagIndex::Builder::add_key(std::uint32_t written, std::uint16_t size, std::uint32_t tag, bool alias,
                                bool ascii)
{
    if (size == 0) {
        return;
    }
    const auto key = static_cast<std::uint32_t>(out.keys.size());
    PackedKey packed{written, written, size, size, tag | (alias ? ALIAS_BIT : 0U)};
    std::string_view folded(out.text.data() + written, size);
    if (!ascii && !is_ascii(folded)) {
        const std::string wide = fold_key(folded);
        if (wide.empty() || wide.size() > MAX_FIELD) {
            return;
        }
        packed.folded = static_cast<std::uint32_t>(wide_text.size());
        packed.folded_size = static_cast<std::uint16_t>(wide.size());
        wide_text += wide;
        wide_keys.push_back(key);
        // Views into wide_text would move as it grows: use the copy.
        key_bucket.push_back(bucket_of(wide));
        key_third.push_back(static_cast<std::uint8_t>(third_byte(wide)));
        int length = 0;
        const std::uint64_t prefix = packed_prefix(wide, 3, &length);
        if (length <= 2) {
            short_keys[prefix].push_back(key);
        }
        if (Top& top = top_of(wide); length > 1 && top.keys[alias].size() < LIMIT) {
            top.keys[alias].push_back(key);
        }
        out.keys.push_back(packed);
        return;
    }
    out.keys.push_back(packed);
    key_bucket.push_back(bucket_of(folded));
    key_third.push_back(static_cast<std::uint8_t>(third_byte(folded)));
    const int length = static_cast<int>(std::min<std::size_t>(folded.size(), 3));
    if (length <= 2) {
        short_keys[packed_prefix(folded, 3)].push_back(key);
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
    const auto next = static_cast<std::uint32_t>(ASCII_BUCKETS + wide_buckets.size());
    return wide_buckets.try_emplace(packed_prefix(folded, 2), next).first->second;
}

TagIndex::Builder::Top& TagIndex::Builder::top_of(std::string_view folded)
{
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
    for (std::size_t key = 0; key < out.keys.size(); ++key) {
        ++out.offsets[(out.keys[key].tag_alias & ALIAS_BIT) != 0][key_bucket[key] + 1];
    }
    for (int kind = 0; kind < 2; ++kind) {
        for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
            out.offsets[kind][bucket + 1] += out.offsets[kind][bucket];
        }
        out.members[kind].resize(out.offsets[kind][buckets]);
    }
    std::vector<std::uint32_t> next[2] = {out.offsets[0], out.offsets[1]};
    for (std::uint32_t key = 0; key < out.keys.size(); ++key) {
        const int kind = (out.keys[key].tag_alias & ALIAS_BIT) != 0 ? 1 : 0;
        out.members[kind][next[kind][key_bucket[key]]++] = key;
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
        if (end - begin <= SPLIT_SIZE) {
            continue;
        }
        out.third_table[kind][bucket] = static_cast<std::uint32_t>(out.third_offsets[kind].size());
        std::uint32_t starts[THIRD_SLOTS] = {};
        for (std::uint32_t at = begin; at < end; ++at) {
            ++starts[key_third[out.members[kind][at]] + 1];
        }
        auto position = static_cast<std::uint32_t>(out.by_third[kind].size());
        for (std::size_t slot = 0; slot < THIRD_SLOTS; ++slot) {
            position += starts[slot];
            starts[slot] = position;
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
        if (!ascii_top[c].keys[0].empty() || !ascii_top[c].keys[1].empty()) {
            add_top(c, ascii_top[c]);
        }
    }
    for (const auto& [first, top] : wide_top) {
        add_top(first, top);
    }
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
    const auto by_count = [](const TagRecord& a, const TagRecord& b) { return a.count > b.count; };
    if (!std::is_sorted(records.begin(), records.end(), by_count)) {
        std::stable_sort(records.begin(), records.end(), by_count);
    }
    auto arrays = std::make_shared<Arrays>();
    Builder builder{*arrays, {}, {}, {}, {}, {}, {}, {}, {}};
    builder.add_tags(records);
    builder.fill_buckets();
    builder.flatten_tables();
    point_at(arrays->sections());
    storage_ = std::move(arrays);
    problems_ = std::move(list.problems);
}

void TagIndex::point_at(const std::vector<std::string_view>& sections)
{
    std::size_t at = 0;
    point(text_, sections[at++]);
    point(table_.tags_, sections[at++]);
    table_.text_ = text_.data;
    point(keys_, sections[at++]);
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
        return std::string_view(reinterpret_cast<const char*>(run.data), run.size * sizeof(*run.data));
    };
    std::vector<std::string_view> out{raw(text_), raw(table_.tags_), raw(keys_)};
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
    constexpr std::size_t alignments[] = {1, alignof(PackedTag), alignof(PackedKey), 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                          alignof(TopEntry), 4, alignof(WideGroup), alignof(ShortEntry), 4};
    constexpr std::size_t sizes[] = {1, sizeof(PackedTag), sizeof(PackedKey), 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                     sizeof(TopEntry), 4, sizeof(WideGroup), sizeof(ShortEntry), 4};
    static_assert(std::size(sizes) == std::size(alignments));
    if (sections.size() != std::size(sizes)) {
        return nullptr;
    }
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
    index->storage_ = std::move(bytes);
    index->problems_ = std::move(problems);
    return index;
}

// True when every offset and index of the arrays stays inside them, so no
// lookup reads past an end however the arrays were made.
bool TagIndex::sound() const
{
    const std::size_t text = text_.size;
    const std::size_t tags = table_.tags_.size;
    const std::size_t keys = keys_.size;
    if (text >= UINT32_MAX || tags >= ALIAS_BIT || keys >= UINT32_MAX) {
        return false;
    }
    for (const PackedTag& tag : table_.tags_) {
        if (std::size_t{tag.text} + tag.name_size + tag.aliases_size + tag.note_size > text) {
            return false;
        }
    }
    for (const PackedKey& key : keys_) {
        if (std::size_t{key.written} + key.written_size > text || std::size_t{key.folded} + key.folded_size > text ||
            key.folded_size == 0 || (key.tag_alias & ~ALIAS_BIT) >= tags) {
            return false;
        }
    }
    const std::size_t buckets = ASCII_BUCKETS + wide_groups_.size;
    for (int kind = 0; kind < 2; ++kind) {
        const Run<std::uint32_t>& offsets = offsets_[kind];
        if (offsets.size != buckets + 1 || offsets[0] != 0 || offsets[buckets] != members_[kind].size ||
            !std::is_sorted(offsets.begin(), offsets.end()) || !all_below(members_[kind], keys) ||
            !all_below(by_third_[kind], keys) || third_table_[kind].size != buckets) {
            return false;
        }
        for (const std::uint32_t table : third_table_[kind]) {
            if (table == NO_SPLIT) {
                continue;
            }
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
    return std::all_of(wide_groups_.begin(), wide_groups_.end(),
                       [&](const WideGroup& group) { return group.bucket >= ASCII_BUCKETS && group.bucket < buckets; }) &&
           all_below(top_keys_, keys) && all_below(short_keys_, keys);
}

std::string_view TagIndex::key_text(std::uint32_t key) const
{
    const PackedKey& packed = keys_[key];
    return {text_.data + packed.written, packed.written_size};
}

std::string_view TagIndex::folded_of(const PackedKey& key) const
{
    return {text_.data + key.folded, key.folded_size};
}

TagHit TagIndex::hit(std::uint32_t key, Tier tier) const
{
    const std::uint32_t tag_alias = keys_[key].tag_alias;
    return {tag_alias & ~ALIAS_BIT, key, tier, (tag_alias & ALIAS_BIT) != 0};
}

// The group of a folded text, or UINT32_MAX when no key starts like it.
std::uint32_t TagIndex::find_bucket(std::string_view folded) const
{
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
    if (query.empty() || keys_.size == 0) {
        return hits;
    }
    int length = 0;
    packed_prefix(query, 3, &length);
    if (length <= 2) {
        add_exact_short(query, hits);
    }
    if (length == 1) {
        if (const TopEntry* top = find_top(query)) {
            for (int kind = 0; kind < 2; ++kind) {
                for (std::uint32_t at = top->begin[kind]; at < top->end[kind]; ++at) {
                    hits.push_back(hit(top_keys_[at], kind == 0 ? Tier::name_prefix : Tier::alias_prefix));
                }
            }
        }
        return hits;
    }
    const std::uint32_t bucket = find_bucket(query);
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
    const ShortEntry* found =
        find_sorted(shorts_, packed_prefix(query, 3), [](const ShortEntry& entry) { return entry.packed; });
    if (found == nullptr) {
        return;
    }
    for (std::uint32_t at = found->begin; at < found->end; ++at) {
        hits.push_back(hit(short_keys_[at], Tier::exact));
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
            if (keys_[key].folded_size != query.size()) {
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
        for (const std::uint32_t* at = begin; at != end; ++at) {
            const std::string_view folded = folded_of(keys_[*at]);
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
