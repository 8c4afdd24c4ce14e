/*
 * Turns a typed fragment into ranked completions from the tag lists and the library's vocabulary,
 * and splices a chosen completion back into the prompt text. piece_under_cursor finds the span
 * around the cursor. complete looks up the fragment's match key in both sources, ranks the hits
 * and drops duplicates, and accept replaces the span with the text accepted_text gives the choice.
 * load_tag_lists builds the tag index from a folder of CSV files, going through a cache file when
 * a path is given.
 */
#include "completion/completion.h"

#include "completion/tag_fold.h"
#include "completion/tag_index_cache.h"

#include <QDir>

#include <algorithm>
#include <unordered_set>

namespace sorvane::completion {

namespace {

QString qstring(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A hit before it becomes a Completion: enough to rank and to tell tags apart.
struct Candidate {
    Tier tier = Tier::exact;
    std::int64_t count = 0;
    Source source = Source::list;
    const TagHit* tag = nullptr;
    const VocabularyHit* piece = nullptr;
};

Completion from_list(const TagIndex& lists, const TagHit& hit)
{
    const TagRecord& record = lists.tags()[hit.tag];
    Completion completion{qstring(record.name), {}, qstring(record.note), Source::list, record.count,
                          record.category};
    // For a hit reached through an alias, the alias key's text is kept alongside the tag's own
    // name.
    if (hit.alias) {
        completion.alias = qstring(lists.key_text(hit.key));
    }
    return completion;
}

Completion from_library(const VocabularyHit& hit)
{
    // Library words carry no note and category -1.
    return {qstring(hit.written), {}, {}, Source::library, hit.count, -1};
}

bool is_separator(QChar c)
{
    return c == u',' || c == u'\n';
}

bool ends_piece(QChar c)
{
    return is_separator(c) || c == u':' || c == u')' || c == u']' || c == u'}';
}

}  // namespace

std::vector<Completion> complete(QStringView piece, const TagIndex* lists, const LibraryVocabulary* library,
                                 std::size_t limit)
{
    const std::string query = match_key(piece.toUtf8().toStdString());
    const std::vector<TagHit> tag_hits = lists != nullptr ? lists->lookup(query) : std::vector<TagHit>{};
    const std::vector<VocabularyHit> piece_hits =
        library != nullptr ? library->lookup(query) : std::vector<VocabularyHit>{};
    std::vector<Candidate> candidates;
    for (const TagHit& hit : tag_hits) {
        candidates.push_back({hit.tier, lists->tags()[hit.tag].count, Source::list, &hit, nullptr});
    }
    for (const VocabularyHit& hit : piece_hits) {
        candidates.push_back({hit.tier, hit.count, Source::library, nullptr, &hit});
    }
    // Lower tier comes first, then higher count. Stable sorting keeps list hits ahead of library
    // hits on full ties, since they were pushed first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.tier != b.tier ? a.tier < b.tier : a.count > b.count;
    });
    std::vector<Completion> offers;
    std::unordered_set<std::string> offered;
    for (const Candidate& candidate : candidates) {
        if (offers.size() >= limit) {
            break;
        }
        const std::string written(candidate.tag != nullptr ? lists->tags()[candidate.tag->tag].name
                                                           : candidate.piece->written);
        // Duplicates are decided by match key, so a library word with the same key as a
        // better-ranked tag is dropped. The limit counts offers made, so a limit of 0 returns
        // nothing.
        if (offered.insert(match_key(written)).second) {
            offers.push_back(candidate.tag != nullptr ? from_list(*lists, *candidate.tag)
                                                      : from_library(*candidate.piece));
        }
    }
    return offers;
}

// For example, in "cat, (blue sky:1.2)" with the cursor at 9, just after "blu", start walks back
// to the comma, then past the space and bracket to 6. end runs forward to the colon at 14. The
// result is text "blu" with span 6..14, so accepting replaces "blue sky".
Piece piece_under_cursor(const QString& text, qsizetype cursor)
{
    cursor = std::clamp<qsizetype>(cursor, 0, text.size());
    qsizetype start = cursor;
    while (start > 0 && !is_separator(text[start - 1])) {
        --start;
    }
    while (start < cursor && (text[start].isSpace() || text[start] == u'(' || text[start] == u'[' ||
                              text[start] == u'{')) {
        ++start;
    }
    qsizetype end = cursor;
    while (end < text.size() && !ends_piece(text[end])) {
        ++end;
    }
    while (end > cursor && text[end - 1].isSpace()) {
        --end;
    }
    return {text.mid(start, cursor - start).trimmed(), start, end};
}

QString accepted_text(const Completion& completion, const AcceptOptions& options)
{
    if (completion.source == Source::library) {
        return completion.text;
    }
    QString text = completion.text;
    if (options.underscore_to_space) {
        text.replace(u'_', u' ');
    }
    if (options.escape_brackets) {
        QString escaped;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A bracket already preceded by a backslash is left alone. With both options,
            // "foo_(bar)" becomes "foo \(bar\)".
            const bool already = i > 0 && text[i - 1] == u'\\';
            if ((text[i] == u'(' || text[i] == u')') && !already) {
                escaped += u'\\';
            }
            escaped += text[i];
        }
        text = escaped;
    }
    return text;
}

Accepted accept(const QString& text, const Piece& piece, const Completion& completion,
                const AcceptOptions& options)
{
    const qsizetype start = std::clamp<qsizetype>(piece.start, 0, text.size());
    const qsizetype end = std::clamp<qsizetype>(piece.end, start, text.size());
    const QString tail = text.mid(end);
    const QString after = tail.trimmed();
    // When the next non-space character already ends the piece, as ':' does in the example above,
    // no ", " is added; otherwise one is appended. The returned cursor sits right after the
    // inserted text.
    const bool closed = !after.isEmpty() && ends_piece(after[0]);
    const QString inserted = accepted_text(completion, options) + (closed ? QString() : QStringLiteral(", "));
    return {text.left(start) + inserted + tail, start + inserted.size()};
}

std::shared_ptr<const TagIndex> load_tag_lists(const QString& dir)
{
    TagList all;
    const QDir folder(dir);
    // Only readable regular .csv files are read, in name order, and their tags are appended in
    // that order.
    for (const QString& name : folder.entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::Readable, QDir::Name)) {
        all.append(read_tag_list_file(folder.filePath(name)));
    }
    return std::make_shared<const TagIndex>(std::move(all));
}

std::shared_ptr<const TagIndex> load_tag_lists(const QString& dir, const QString& cache_path)
{
    if (cache_path.isEmpty()) {
        return load_tag_lists(dir);
    }
    // The lists are looked at before they are read: a list changed while
    // being read leaves a cache keyed by its older state, which the next
    // start finds stale.
    const QByteArray sources = tag_sources_key(dir);
    const std::string_view key(sources.constData(), static_cast<std::size_t>(sources.size()));
    // A cache whose key matches the folder's current state is returned without reading the lists.
    if (std::shared_ptr<const TagIndex> cached = read_tag_cache_file(cache_path, key)) {
        return cached;
    }
    std::shared_ptr<const TagIndex> index = load_tag_lists(dir);
    // The cache is only written when a key could be formed for the folder.
    if (!sources.isEmpty()) {
        write_tag_cache_file(cache_path, *index, key);
    }
    return index;
}

}  // namespace sorvane::completion
