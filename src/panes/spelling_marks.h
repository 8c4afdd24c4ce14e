#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>

#include <functional>

class QPlainTextEdit;
class QTextBlock;

// Tag spelling in prompt fields: words that are no tag of the loaded lists
// are underlined as misspelt (through the field's prompt highlighter, or one
// of their own where the field has none), and the field's right-click menu
// on such a word offers the nearest tags and "ignore this word".
namespace sorvane {

// Checks the spelling of `field` from now on, with the window's completion
// service; the highlighter and the right-click menu are taken up once the
// field is built (on the next turn of the event loop).
void enable_spelling(QPlainTextEdit* field);

// The stored text of the item `field` edits, whose own use of a phrase does
// not make it one of the library's (it would accept every typo once saved).
void set_spelling_own_text(QPlainTextEdit* field, std::function<QString()> stored);

// The misspelt words of one block as underline ranges; none when the block's
// field does not check spelling or no tag list is loaded.
QList<QTextLayout::FormatRange> spelling_ranges(const QTextBlock& block);

}  // namespace sorvane
