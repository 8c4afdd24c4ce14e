#pragma once

#include "prompts/prompt_expander.h"

#include <QColor>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextLayout>

#include <functional>

#include <vector>

class QPlainTextEdit;
class QTextDocument;

namespace sorvane {

class DataStore;

// The colour of a problem's mark and message in the scheme shown now:
// readable on the window's and the field's background, light or dark.
QColor problem_colour();
// The background of a problem's place where it is marked as a block.
QColor problem_background();

// Colours the parts of a prompt field's text — weighted (x:1.2) and [x]
// groups, extra networks <lora:…>, __wildcards__, {a|b} variants and ${x}
// variables — underlines a bracket without its partner, and marks with a red
// wavy underline where the text refers to something that is not there: an
// unknown, ambiguous or empty wildcard, or braces that do not pair. It looks
// at the text's own references only (the Try window checks what they bring
// in), and Qt hands it only the lines that changed, so it keeps up with typing.
class PromptProblemHighlighter final : public QSyntaxHighlighter {
    Q_OBJECT

public:
    // `store` must outlive the highlighter.
    PromptProblemHighlighter(QTextDocument* document, const DataStore& store);
    Q_DISABLE_COPY_MOVE(PromptProblemHighlighter)

    // Looks at the text again with the library as it is now (after the
    // library changed; a change of the text is seen by itself).
    void recheck();

    // Marks of other features (the tag spelling) for a block of any prompt
    // field; the problem marks go over them. Empty to stop.
    using BlockMarks = std::function<QList<QTextLayout::FormatRange>(const QTextBlock& block)>;
    static void set_block_marks(BlockMarks marks);

    // The problems of the whole text as it was last highlighted.
    const std::vector<prompts::Problem>& problems() const { return problems_; }
    // How many characters were coloured so far: what typing costs, line by line.
    qint64 coloured_characters() const { return coloured_characters_; }
    // The message of the problem at a position of the text, or empty (for a tooltip).
    QString message_at(qsizetype position) const;

protected:
    void highlightBlock(const QString& text) override;

private:
    // Finds the problems of the whole text again when it changed since the last time.
    void _update_problems();
    // Colours the groups, networks, wildcards, variants and variables of one
    // line and underlines its brackets without a partner.
    void _colour_constructs(const QString& text);
    void _underline(int start, int count, const QTextCharFormat& underline);

    const DataStore& store_;
    std::vector<prompts::Problem> problems_;
    QString checked_text_;
    bool checked_once_ = false;
    qint64 coloured_characters_ = 0;
};

// Marks `field`'s parts and problems with a new highlighter, shows a
// problem's message as the tooltip over its mark and the partner of the
// bracket at the cursor (an extra selection), and colours again when the
// scheme changes. The highlighter belongs to the
// field's document; `store` must outlive it.
PromptProblemHighlighter* mark_prompt_problems(QPlainTextEdit* field, const DataStore& store);

}  // namespace sorvane
