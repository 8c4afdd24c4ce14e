/*
 * Finds the comma- or line-separated pieces of a prompt that are not known tags, and proposes the
 * known tags closest to a piece. The SpellIndex constructor packs each folded name and alias into
 * one string. It then builds three lookups over the key ids: a list sorted by text for exact
 * lookups, a list grouped by length, and a map from each letter pair to the keys holding it.
 * suggest() counts how many of the query's pairs each candidate shares and measures a bounded edit
 * distance only for candidates that share enough. checked_words cuts a prompt into words, and
 * find_misspellings keeps those that neither the index nor the caller's callback accepts.
 */
#include "completion/tag_spelling.h"

#include "completion/library_vocabulary.h"
#include "completion/tag_fold.h"
#include "shell/app_settings.h"

#include <algorithm>
#include <array>
#include <limits>

namespace sorvane::completion {

namespace {

// Settings key that load_ignore_list and save_ignore_list both use, so the two must agree on it.
constexpr std::string_view IGNORE_KEY = "spelling_ignore";
// Lengths at and past this share the last length group.
constexpr std::size_t LENGTH_GROUPS = 256;
// Marks the first letter's pair and the last letter's pair so word edges count as pairs too: "ab"
// gives (START_MARK,a), (a,b), (b,END_MARK).
constexpr unsigned char START_MARK = 0x01;
constexpr unsigned char END_MARK = 0x02;
// One edit changes at most this many letter pairs of a text (a swap of two
// neighbours: "xaby" -> "xbay" loses xa, ab and by).
constexpr int PAIRS_PER_EDIT = 3;

// Clamps a length to a group index, so a length of 300 falls in group 255 together with every
// longer key.
std::size_t length_group(std::size_t size)
{
    return std::min(size, LENGTH_GROUPS - 1);
}

// The distinct letter pairs of a key, the start and end marked; how many
// pairs it had before duplicates were dropped goes to `total`.
void letter_pairs(std::string_view key, std::vector<std::uint16_t>& pairs, int* total = nullptr)
{
    // Cleared first because callers reuse one vector as scratch across keys.
    pairs.clear();
    unsigned char previous = START_MARK;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        // Packs the previous byte into the high 8 bits and the current byte into the low 8 bits,
        // so a key of n bytes yields n + 1 pairs.
        pairs.push_back(static_cast<std::uint16_t>(previous << 8 | byte));
        previous = byte;
    }
    pairs.push_back(static_cast<std::uint16_t>(previous << 8 | END_MARK));
    if (total != nullptr) {
        *total = static_cast<int>(pairs.size());
    }
    // Sorting and removing duplicates leaves each pair once: "aaa" has total 4 but keeps only 3
    // pairs, because (a,a) appears twice.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// Each alias of a comma-separated alias field.
template <class F>
void for_each_alias(std::string_view aliases, F&& f)
{
    // Empty entries are skipped, so "a,,b," calls `f` for "a" and "b" only.
    while (!aliases.empty()) {
        const std::size_t comma = aliases.find(',');
        const std::string_view alias = aliases.substr(0, comma);
        if (!alias.empty()) {
            f(alias);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        aliases.remove_prefix(comma + 1);
    }
}

bool is_space(QChar c)
{
    return c.isSpace();
}

bool is_ascii_letter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// An odd run of backslashes escapes the character at `at`. Two backslashes before `at` escape each
// other, so the character itself is not escaped.
bool escaped_at(QStringView text, qsizetype at)
{
    qsizetype backslashes = 0;
    for (qsizetype i = at - 1; i >= 0 && text[i] == u'\\'; --i) {
        ++backslashes;
    }
    return backslashes % 2 == 1;
}

// Cuts a trailing `:number` (the emphasis weight) off [start, end).
qsizetype without_weight(QStringView text, qsizetype start, qsizetype end)
{
    // Walks back over digits, dots and spaces and cuts only if that run held a digit and a colon
    // precedes it: "cat:1.2" ends at the colon, while "cat:." and "cat 1" stay whole.
    qsizetype i = end;
    bool digits = false;
    while (i > start && (text[i - 1].isDigit() || text[i - 1] == u'.' || text[i - 1] == u' ')) {
        digits = digits || text[i - 1].isDigit();
        --i;
    }
    if (digits && i > start && text[i - 1] == u':') {
        return i - 1;
    }
    return end;
}

// Narrows [start, end) of one piece to its word: spaces, unescaped opening
// brackets in front and as many unescaped closing ones behind, and the weight.
void narrow_to_word(QStringView text, qsizetype& start, qsizetype& end)
{
    const auto trim = [&] {
        while (start < end && is_space(text[start])) {
            ++start;
        }
        while (end > start && is_space(text[end - 1])) {
            --end;
        }
    };
    trim();
    int opened = 0;
    // Opening brackets are counted so that no more closing brackets than that are stripped below.
    // An escaped opener begins with a backslash, so it is never taken here.
    while (start < end && (text[start] == u'(' || text[start] == u'[')) {
        ++start;
        ++opened;
        trim();
    }
    // Example: "((cat:1.2))" has opened = 2, both closers go, then the weight, leaving "cat". In
    // "(cat\)" the escaped closer stays.
    for (; opened > 0 && end > start && (text[end - 1] == u')' || text[end - 1] == u']') && !escaped_at(text, end - 1);
         --opened) {
        --end;
        trim();
    }
    end = without_weight(text, start, end);
    trim();
}

bool checkable(QStringView word)
{
    // BREAK and AND are compared with case, so "break" is still checked. At least one ASCII letter
    // is required below.
    if (word.isEmpty() || word.contains(u"__") || word == u"BREAK" || word == u"AND") {
        return false;
    }
    bool letter = false;
    for (const QChar c : word) {
        if (QStringView(u"{}|$<>").contains(c)) {
            return false;
        }
        letter = letter || is_ascii_letter(c);
    }
    return letter;
}

}  // namespace

// Optimal string alignment kept in three rolling rows and limited to a diagonal band. Example:
// "ab" vs "ba" gives 1 through the swap case.
int edit_distance(std::string_view a, std::string_view b, int limit)
{
    const auto la = static_cast<int>(a.size());
    const auto lb = static_cast<int>(b.size());
    // When the lengths alone differ by more than `limit`, no table is needed.
    if (std::abs(la - lb) > limit) {
        return limit + 1;
    }
    // Three rows of the table: the one before last (for swaps), last, this.
    constexpr int BIG = std::numeric_limits<int>::max() / 2;
    // BIG is half of int's maximum, so adding 1 to an unfilled cell cannot overflow.
    std::vector<int> rows(3 * static_cast<std::size_t>(lb + 1), BIG);
    int* before = rows.data();
    int* last = before + lb + 1;
    int* row = last + lb + 1;
    for (int j = 0; j <= lb; ++j) {
        last[j] = j;
    }
    for (int i = 1; i <= la; ++i) {
        // Only the band |i - j| <= limit can stay within the limit.
        const int from = std::max(1, i - limit);
        const int to = std::min(lb, i + limit);
        // The row that was rotated in still holds values from two passes ago. Resetting it stops
        // cells outside the band from keeping them.
        std::fill(row, row + lb + 1, BIG);
        row[0] = i;
        // Column 0 counts toward the row's best only when the band reaches column 1.
        int best = from > 1 ? BIG : row[0];
        for (int j = from; j <= to; ++j) {
            const int cost = a[static_cast<std::size_t>(i - 1)] == b[static_cast<std::size_t>(j - 1)] ? 0 : 1;
            int value = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            // A swap of neighbours: the two letters match crosswise, so the value can come from
            // two rows back.
            if (i > 1 && j > 1 && a[static_cast<std::size_t>(i - 1)] == b[static_cast<std::size_t>(j - 2)] &&
                a[static_cast<std::size_t>(i - 2)] == b[static_cast<std::size_t>(j - 1)]) {
                value = std::min(value, before[j - 2] + 1);
            }
            row[j] = value;
            best = std::min(best, value);
        }
        // Once no cell of this row stays within the limit, the function returns limit + 1 without
        // filling the rest.
        if (best > limit) {
            return limit + 1;
        }
        // Rotating by one row turns last into before and row into last. The oldest row becomes the
        // new row, to be overwritten on the next pass.
        std::rotate(rows.begin(), rows.begin() + (lb + 1), rows.end());
        before = rows.data();
        last = before + lb + 1;
        row = last + lb + 1;
    }
    // After the final rotate, `last` holds the final row. With an empty `a` the loop never runs,
    // and this yields lb clamped.
    return std::min(last[lb], limit + 1);
}

SpellIndex::SpellIndex(const TagIndex& tags) : tags_(tags)
{
    const TagTable& table = tags.tags();
    for (std::size_t t = 0; t < table.size(); ++t) {
        const TagRecord record = table[t];
        const auto add = [&](std::string_view written) {
            const std::string folded = fold_key(written);
            // Empty keys are skipped, and so are keys too long for Key::size's 16 bits.
            if (folded.empty() || folded.size() > std::numeric_limits<std::uint16_t>::max()) {
                return;
            }
            // Each key records its offset and length in folded_ and its tag's index. A tag adds
            // one key for its name and one for each alias.
            keys_.push_back({static_cast<std::uint32_t>(folded_.size()), static_cast<std::uint16_t>(folded.size()),
                             static_cast<std::uint32_t>(t)});
            folded_ += folded;
        };
        add(record.name);
        for_each_alias(record.aliases, add);
    }
    const auto key_total = static_cast<std::uint32_t>(keys_.size());

    sorted_.resize(key_total);
    for (std::uint32_t k = 0; k < key_total; ++k) {
        sorted_[k] = k;
    }
    // Keys sharing a text from different tags all stay, and knows() only needs one of them.
    std::sort(sorted_.begin(), sorted_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return text_of(a) < text_of(b); });

    // Key ids by length group, ids rising within each.
    length_offsets_.assign(LENGTH_GROUPS + 1, 0);
    for (const Key& key : keys_) {
        // Counting sort: each key is counted at slot group + 1, and the prefix sums below turn the
        // counts into start offsets.
        ++length_offsets_[length_group(key.size) + 1];
    }
    for (std::size_t g = 0; g < LENGTH_GROUPS; ++g) {
        length_offsets_[g + 1] += length_offsets_[g];
    }
    by_length_.resize(key_total);
    {
        // Uses a copy of the start offsets as write cursors. Ids go in ascending order, so each
        // group keeps ascending ids.
        std::vector<std::uint32_t> next(length_offsets_.begin(), length_offsets_.end() - 1);
        for (std::uint32_t k = 0; k < key_total; ++k) {
            by_length_[next[length_group(keys_[k].size)]++] = k;
        }
    }

    // The pair lists, filled in by_length_ order so each runs by length.
    constexpr std::size_t PAIRS = 1 << 16;
    // A pair fits in 16 bits, so there are 65536 lists, laid out with the same
    // count-then-prefix-sum scheme.
    pair_offsets_.assign(PAIRS + 1, 0);
    std::vector<std::uint16_t> pairs;
    for (std::uint32_t k = 0; k < key_total; ++k) {
        letter_pairs(text_of(k), pairs);
        for (const std::uint16_t pair : pairs) {
            ++pair_offsets_[pair + 1u];
        }
    }
    for (std::size_t p = 0; p < PAIRS; ++p) {
        pair_offsets_[p + 1] += pair_offsets_[p];
    }
    pair_keys_.resize(pair_offsets_[PAIRS]);
    std::vector<std::uint32_t> next(pair_offsets_.begin(), pair_offsets_.end() - 1);
    // Filling in by_length_ order makes each pair's list run by length group, which the
    // lower_bound in suggest() relies on.
    for (const std::uint32_t k : by_length_) {
        letter_pairs(text_of(k), pairs);
        for (const std::uint16_t pair : pairs) {
            pair_keys_[next[pair]++] = k;
        }
    }
    // One counter per key for suggest(), kept at zero between calls.
    shared_.assign(key_total, 0);
}

std::string_view SpellIndex::text_of(std::uint32_t key) const
{
    return std::string_view(folded_).substr(keys_[key].text, keys_[key].size);
}

bool SpellIndex::knows(std::string_view key) const
{
    // Binary search over ids ordered by their text, compared as folded bytes.
    const auto found = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                                        [this](std::uint32_t k, std::string_view text) { return text_of(k) < text; });
    return found != sorted_.end() && text_of(*found) == key;
}

void SpellIndex::measure(std::uint32_t key, std::string_view query, std::vector<Suggestion>& found) const
{
    ++measured_;
    // The distance is capped at MAX_DISTANCE, so farther keys return early and are not kept.
    const int distance = edit_distance(query, text_of(key), MAX_DISTANCE);
    if (distance > MAX_DISTANCE) {
        return;
    }
    const std::uint32_t tag = keys_[key].tag;
    found.push_back({tag, distance, tags_.tags()[tag].count});
}

std::vector<Suggestion> SpellIndex::suggest(std::string_view key, std::size_t limit) const
{
    measured_ = 0;
    std::vector<Suggestion> found;
    if (key.empty() || keys_.empty()) {
        return found;
    }
    // No key is empty, so the lowest length is 1. A 10-byte query searches lengths 8 to 12, and a
    // 1-byte query searches 1 to 3.
    const std::size_t low = key.size() > MAX_DISTANCE ? key.size() - MAX_DISTANCE : 1;
    const std::size_t high = key.size() + MAX_DISTANCE;
    if (low >= LENGTH_GROUPS) {
        return found;  // longer than any group holds apart; long keys are not told apart further
    }
    std::vector<std::uint16_t> pairs;
    int total = 0;
    letter_pairs(key, pairs, &total);
    // Each edit loses at most PAIRS_PER_EDIT of the query's pairs; counting
    // distinct pairs loses the query's repeated ones as well.
    const int needed = total - PAIRS_PER_EDIT * MAX_DISTANCE - (total - static_cast<int>(pairs.size()));
    if (needed <= 0) {
        // Only groups up to 255 exist, so `high` is capped there.
        for (std::size_t g = low; g <= std::min(high, LENGTH_GROUPS - 1); ++g) {
            for (std::uint32_t i = length_offsets_[g]; i < length_offsets_[g + 1]; ++i) {
                measure(by_length_[i], key, found);
            }
        }
    } else {
        touched_.clear();
        for (const std::uint16_t pair : pairs) {
            const auto first = pair_keys_.begin() + pair_offsets_[pair];
            const auto last = pair_keys_.begin() + pair_offsets_[pair + 1u];
            // The keys of lengths low..high only.
            auto it = std::lower_bound(first, last, low, [this](std::uint32_t k, std::size_t length) {
                return length_group(keys_[k].size) < length;
            });
            for (; it != last && length_group(keys_[*it].size) <= high; ++it) {
                // Counts the query pairs each key shares, and records the key in touched_ on its
                // first hit so the reset below can find it.
                if (shared_[*it]++ == 0) {
                    touched_.push_back(*it);
                }
            }
        }
        for (const std::uint32_t k : touched_) {
            if (shared_[k] >= needed) {
                measure(k, key, found);
            }
            // Resets every touched counter so the next call starts from zero.
            shared_[k] = 0;
        }
    }
    // One entry per tag (a name and an alias may both come near), the closest.
    std::sort(found.begin(), found.end(), [](const Suggestion& a, const Suggestion& b) {
        // Grouping by tag with the closest entry first lets unique keep the best distance of each
        // tag.
        return a.tag != b.tag ? a.tag < b.tag : a.distance < b.distance;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const Suggestion& a, const Suggestion& b) { return a.tag == b.tag; }),
                found.end());
    // Tags run in falling count order, so a lower index is the more used one.
    std::sort(found.begin(), found.end(), [](const Suggestion& a, const Suggestion& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.tag < b.tag;
    });
    if (found.size() > limit) {
        found.resize(limit);
    }
    return found;
}

std::vector<Misspelling> checked_words(QStringView text)
{
    std::vector<Misspelling> words;
    qsizetype start = 0;
    // The loop runs one step past the end so the last piece, which has no separator after it, is
    // handled too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u',' && text[i] != u'\n' && text[i] != QChar::ParagraphSeparator) {
            continue;
        }
        qsizetype from = start;
        qsizetype to = i;
        // The next piece starts after the separator, whatever narrowing does to this one.
        start = i + 1;
        narrow_to_word(text, from, to);
        // `from` and `to` stay offsets into `text`, so a Misspelling points at the word in the
        // caller's text.
        const QStringView word = text.sliced(from, to - from);
        if (!checkable(word)) {
            continue;
        }
        // Words whose key comes out empty are dropped.
        std::string key = match_key(word.toUtf8().toStdString());
        if (!key.empty()) {
            words.push_back({from, to - from, std::move(key)});
        }
    }
    return words;
}

std::vector<Misspelling> find_misspellings(QStringView text, const SpellIndex* index,
                                           const std::function<bool(std::string_view key)>& accepted)
{
    std::vector<Misspelling> found;
    if (index == nullptr) {
        return found;
    }
    for (Misspelling& word : checked_words(text)) {
        // An empty `accepted` is skipped rather than called.
        if (!index->knows(word.key) && !(accepted && accepted(word.key))) {
            found.push_back(std::move(word));
        }
    }
    return found;
}

IgnoreList::IgnoreList(const QStringList& words)
{
    for (const QString& word : words) {
        add(word);
    }
}

bool IgnoreList::add(const QString& word)
{
    // Duplicates are judged by match_key, so adding a word that folds to a present key fails, and
    // the first spelling stays in words_.
    std::string key = match_key(word.toUtf8().toStdString());
    if (key.empty() || contains(key)) {
        return false;
    }
    keys_.insert(std::move(key));
    words_ << word;
    return true;
}

IgnoreList load_ignore_list()
{
    const json::Value stored = app_settings::get(IGNORE_KEY);
    QStringList words;
    if (stored.is_array()) {
        // Entries that are not strings are skipped, as are duplicates once add() sees them.
        for (const json::Value& word : stored.as_array()) {
            if (word.is_string()) {
                words << QString::fromStdString(word.as_string());
            }
        }
    }
    return IgnoreList(words);
}

bool save_ignore_list(const IgnoreList& list)
{
    json::Array words;
    // Stores the words as the user wrote them, not their keys, so loading folds them again.
    for (const QString& word : list.words()) {
        words.emplace_back(word.toStdString());
    }
    return app_settings::set_value(IGNORE_KEY, json::Value(std::move(words)));
}

}  // namespace sorvane::completion
