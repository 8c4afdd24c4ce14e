#pragma once

#include "completion/completion.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

// Completion of wildcard references: after `__` a prompt field offers the
// library's categories as `__path__`, in the names the wildcard export
// writes them under (interchange::wildcard_reference_names).
namespace sorvane::completion {

// A category as a wildcard: its reference path and how many items it holds.
struct WildcardName {
    QString path;
    std::int64_t items = 0;
};

// The wildcard reference being typed at the cursor: `__` and the name after
// it up to the cursor, with nothing between them that ends a name (white
// space, `,`, brackets, `|`, another `__`). Piece::text is the part typed
// after `__`; [start, end) covers the `__`, the whole name past the cursor
// and a closing `__` already there. Nothing when the cursor is in no
// reference, or right after a closed one.
std::optional<Piece> wildcard_under_cursor(const QString& text, qsizetype cursor);

// The names that match what was typed, letter case aside: those whose path
// starts with it, then those with a part of the path (after a '/') starting
// with it, then those holding it anywhere; library order within each; at
// most `limit`. Each offer's text is `__path__` and its count the items.
std::vector<Completion> complete_wildcards(QStringView typed, const std::vector<WildcardName>& names,
                                           std::size_t limit = 50);

}  // namespace sorvane::completion
