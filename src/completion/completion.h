#pragma once

#include "completion/library_vocabulary.h"
#include "completion/tag_index.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

// What the prompt fields offer while typing: the piece under the cursor,
// looked up in the tag lists and the library vocabulary, ranked and merged;
// and the text that accepting an offer writes.
namespace sorvane::completion {

enum class Source : std::uint8_t { library, list, wildcard };

// One offer of the pop-up.
struct Completion {
    QString text;   // what is inserted: the tag as listed, or the piece as written
    QString alias;  // the alias that matched, when one did ("alias → tag")
    QString note;   // words a list gives instead of a count
    Source source = Source::list;
    std::int64_t count = 0;  // posts of a list tag, items of a library piece
    int category = -1;       // the list's category (its colour); -1 for library pieces
};

// The lists and the library merged: exact matches, then name prefixes, then
// alias prefixes, each by falling count; one offer per tag; at most `limit`.
// Either source may be missing.
std::vector<Completion> complete(QStringView piece, const TagIndex* lists, const LibraryVocabulary* library,
                                 std::size_t limit = TagIndex::LIMIT);

// The piece being typed: the text between the last `,` or line start and
// the cursor, trimmed and without opening emphasis brackets; and the range
// [start, end) that accepting replaces (the piece runs on past the cursor up
// to the next `,`, `:`, closing bracket or line end).
struct Piece {
    QString text;
    qsizetype start = 0;
    qsizetype end = 0;
};
Piece piece_under_cursor(const QString& text, qsizetype cursor);

struct AcceptOptions {
    bool underscore_to_space = true;
    bool escape_brackets = true;
};

// The text an accepted list tag is written as: `_` as spaces and `(` `)` as
// `\(` `\)` when the options say so. A library piece is written as the user
// wrote it.
QString accepted_text(const Completion& completion, const AcceptOptions& options);

// The field's text after accepting: the piece's range replaced by the
// accepted text and ", " (left out when a separator or closing bracket
// already follows), and where the cursor goes.
struct Accepted {
    QString text;
    qsizetype cursor = 0;
};
Accepted accept(const QString& text, const Piece& piece, const Completion& completion,
                const AcceptOptions& options);

// Reads every *.csv of the folder (by name) into one index. Slow for large
// lists: run it on a worker thread and hand the finished index over; nobody
// changes it afterwards. Its problems() hold the rows that were skipped.
std::shared_ptr<const TagIndex> load_tag_lists(const QString& dir);

// The same through a cache file at `cache_path` (config::tag_cache_path()):
// when the folder's lists are unchanged since the file was written, the
// index is read back from it in one read; else the lists are parsed and the
// file written anew for the next start. A missing, stale, damaged or
// unwritable cache only means parsing. An empty path uses no cache.
std::shared_ptr<const TagIndex> load_tag_lists(const QString& dir, const QString& cache_path);

}  // namespace sorvane::completion
