/*
 * Finds the wildcard reference being typed at the cursor and ranks wildcard names that match it.
 * wildcard_under_cursor walks back from the cursor over name characters and requires the run to
 * open with `__`. It then walks forward to the name's end and takes a closing `__` if present.
 * complete_wildcards sorts names into three ranks by where the case-folded text matches, then
 * emits `__path__` offers rank by rank up to the limit.
 */
#include "completion/wildcard_names.h"

#include <algorithm>

namespace sorvane::completion {

namespace {

// Characters that never belong to a wildcard name as prompts write it.
bool ends_name(QChar c)
{
    return c.isSpace() || QStringView(u",(){}[]<>|:").contains(c);
}

}  // namespace

std::optional<Piece> wildcard_under_cursor(const QString& text, qsizetype cursor)
{
    cursor = std::clamp<qsizetype>(cursor, 0, text.size());
    qsizetype start = cursor;
    // Example: in "cat, __an" with the cursor at the end, start stops at the `_` after the space.
    while (start > 0 && !ends_name(text[start - 1])) {
        --start;
    }
    // The run before the cursor must open with `__` and hold no other `__`:
    // "__a__" has closed its reference, and "x__a" is no reference.
    const QStringView run = QStringView(text).sliced(start, cursor - start);
    if (!run.startsWith(u"__") || run.indexOf(u"__", 2) >= 0) {
        return std::nullopt;
    }
    qsizetype end = cursor;
    // Stops at a name-ending character or at the next `__`, whichever comes first.
    while (end < text.size() && !ends_name(text[end]) && QStringView(text).sliced(end).startsWith(u"__") == false) {
        ++end;
    }
    if (QStringView(text).sliced(end).startsWith(u"__")) {
        end += 2;
    }
    // The text holds only what lies between the opening `__` and the cursor.
    return Piece{run.sliced(2).toString(), start, end};
}

std::vector<Completion> complete_wildcards(QStringView typed, const std::vector<WildcardName>& names,
                                           std::size_t limit)
{
    const QString folded = typed.toString().toCaseFolded();
    std::vector<const WildcardName*> ranked[3];
    for (const WildcardName& name : names) {
        const QString path = name.path.toCaseFolded();
        const qsizetype at = path.indexOf(folded);
        if (at < 0) {
            continue;
        }
        // For typed "an": "animals/cat" ranks 0, "pets/animal" ranks 1, and "plants" ranks 2.
        const int rank = at == 0 ? 0 : path.indexOf(u'/' + folded) >= 0 ? 1 : 2;
        ranked[rank].push_back(&name);
    }
    std::vector<Completion> offers;
    for (const auto& group : ranked) {
        for (const WildcardName* name : group) {
            // The limit is checked before each offer, so a limit of 0 returns nothing.
            if (offers.size() == limit) {
                return offers;
            }
            Completion offer;
            offer.text = QStringLiteral("__") + name->path + QStringLiteral("__");
            offer.source = Source::wildcard;
            offer.count = name->items;
            offers.push_back(std::move(offer));
        }
    }
    return offers;
}

}  // namespace sorvane::completion
