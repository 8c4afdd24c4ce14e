#include "panes/prompt_highlighter.h"

#include "prompts/prompt_syntax.h"
#include "prompts/wildcard_library.h"
#include "widgets/theme.h"

#include <QHash>
#include <QHelpEvent>
#include <QSet>
#include <QStringTokenizer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <optional>

namespace sorvane {

namespace {

// A problem's mark as the line holding it sees it: the line's text (by its
// hash), and where the mark starts in it and how long it is there. A line
// that an edit did not touch has the same text before and after it,
// wherever it moved.
struct LineMark {
    size_t line = 0;
    qsizetype offset = 0;
    qsizetype length = 0;

    friend auto operator<=>(const LineMark&, const LineMark&) = default;
};

// The start of each line of `text`.
std::vector<qsizetype> line_starts(QStringView text)
{
    std::vector<qsizetype> starts{0};
    for (qsizetype at = text.indexOf(u'\n'); at >= 0; at = text.indexOf(u'\n', at + 1)) {
        starts.push_back(at + 1);
    }
    return starts;
}

// The marks of `problems` line by line (a mark over several lines gives one a line).
std::vector<LineMark> line_marks(const std::vector<prompts::Problem>& problems, QStringView text)
{
    std::vector<LineMark> marks;
    if (problems.empty()) {
        return marks;
    }
    const std::vector<qsizetype> starts = line_starts(text);
    QHash<qsizetype, size_t> hashes;  // of the lines with marks, by their start
    for (const prompts::Problem& problem : problems) {
        const qsizetype to = std::min(problem.position + std::max<qsizetype>(problem.length, 1), text.size());
        qsizetype from = std::clamp<qsizetype>(problem.position, 0, text.size());
        auto line = std::upper_bound(starts.begin(), starts.end(), from) - 1;
        do {
            const qsizetype start = *line;
            const qsizetype end = std::next(line) == starts.end() ? text.size() : *std::next(line) - 1;
            auto hash = hashes.find(start);
            if (hash == hashes.end()) {
                hash = hashes.insert(start, qHash(text.mid(start, end - start)));
            }
            marks.push_back({*hash, from - start, std::min(to, end) - from});
            from = end + 1;
            ++line;
        } while (from < to && line != starts.end());
    }
    return marks;
}

// The marks of `marks` on lines that `other` also has, sorted.
std::vector<LineMark> marks_on_lines_of(std::vector<LineMark> marks, QStringView other)
{
    if (marks.empty()) {
        return marks;
    }
    QSet<size_t> lines;
    for (const QStringView line : QStringTokenizer(other, u'\n')) {
        lines.insert(qHash(line));
    }
    std::erase_if(marks, [&](const LineMark& mark) { return !lines.contains(mark.line); });
    std::sort(marks.begin(), marks.end());
    return marks;
}

// True when a line that the edit from `before` to `after` left as it was
// needs its problem marks drawn again: a problem came, went or moved on it.
// Lines the edit changed are highlighted again by Qt anyway, and a message
// that only names a new line or column does not change a mark.
bool marks_changed_on_other_lines(const std::vector<prompts::Problem>& before_problems, QStringView before,
                                  const std::vector<prompts::Problem>& after_problems, QStringView after)
{
    if (before_problems.empty() && after_problems.empty()) {
        return false;
    }
    return marks_on_lines_of(line_marks(before_problems, before), after) !=
           marks_on_lines_of(line_marks(after_problems, after), before);
}

bool is_opening(QChar c)
{
    return c == u'(' || c == u'[' || c == u'{' || c == u'<';
}

bool is_closing(QChar c)
{
    return c == u')' || c == u']' || c == u'}' || c == u'>';
}

QChar partner_of(QChar c)
{
    switch (c.unicode()) {
    case u'(': return u')';
    case u')': return u'(';
    case u'[': return u']';
    case u']': return u'[';
    case u'{': return u'}';
    case u'}': return u'{';
    case u'<': return u'>';
    default: return u'<';
    }
}

// True when the character at `index` follows an odd run of backslashes: it is text.
bool is_escaped(QStringView text, qsizetype index)
{
    qsizetype slashes = 0;
    for (qsizetype i = index - 1; i >= 0 && text.at(i) == u'\\'; --i) {
        ++slashes;
    }
    return slashes % 2 == 1;
}

// A coloured part of one line: a bracketed group (inner ones drawn over
// outer ones) or a wildcard.
struct Span {
    qsizetype start = 0;
    qsizetype length = 0;
    int depth = 0;
    QColor colour;
};

QColor group_colour(QStringView line, qsizetype open)
{
    const theme::Colours& colours = theme::colours();
    switch (line.at(open).unicode()) {
    case u'(': return colours.prompt_weight;
    case u'[': return colours.prompt_lowered;
    case u'<': return colours.prompt_network;
    default: return open > 0 && line.at(open - 1) == u'$' ? colours.prompt_variable : colours.prompt_variant;
    }
}

// The groups of a line and the brackets in it without a partner. Brackets
// pair within the line: a prompt's line is read on its own as it is typed.
void scan_brackets(QStringView line, std::vector<Span>& spans, std::vector<qsizetype>& unmatched)
{
    std::vector<qsizetype> open;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'\\') {
            ++i;  // the next character is text
        } else if (is_opening(c)) {
            open.push_back(i);
        } else if (is_closing(c)) {
            if (!open.empty() && line.at(open.back()) == partner_of(c)) {
                const qsizetype start = open.back();
                open.pop_back();
                const bool variable = line.at(start) == u'{' && start > 0 && line.at(start - 1) == u'$';
                const qsizetype from = variable ? start - 1 : start;
                spans.push_back({from, i + 1 - from, static_cast<int>(open.size()), group_colour(line, start)});
            } else {
                unmatched.push_back(i);
            }
        }
    }
    unmatched.insert(unmatched.end(), open.begin(), open.end());
}

// The __wildcards__ of a line, drawn over the groups around them.
void scan_wildcards(QStringView line, std::vector<Span>& spans)
{
    qsizetype from = 0;
    while ((from = line.indexOf(u"__", from)) >= 0) {
        const qsizetype end = line.indexOf(u"__", from + 2);
        if (end < 0) {
            return;
        }
        if (end > from + 2) {
            spans.push_back({from, end + 2 - from, prompts::kMaxNesting + 1, theme::colours().prompt_wildcard});
        }
        from = end + 2;
    }
}

// The partner of the bracket just before or after `column` of a line: the
// positions of both in the line, or nothing.
std::optional<std::pair<qsizetype, qsizetype>> bracket_pair(QStringView line, qsizetype column)
{
    for (const qsizetype at : {column - 1, column}) {
        if (at < 0 || at >= line.size() || is_escaped(line, at)) {
            continue;
        }
        const QChar c = line.at(at);
        if (!is_opening(c) && !is_closing(c)) {
            continue;
        }
        const qsizetype step = is_opening(c) ? 1 : -1;
        int depth = 0;
        for (qsizetype i = at; i >= 0 && i < line.size(); i += step) {
            if (is_escaped(line, i)) {
                continue;
            }
            if (line.at(i) == c) {
                ++depth;
            } else if (line.at(i) == partner_of(c) && --depth == 0) {
                return std::pair{at, i};
            }
        }
    }
    return std::nullopt;
}

// Shows the message of the problem under the pointer as a field's tooltip,
// the partner of the bracket at the cursor, and the colours of the scheme
// shown now.
class ProblemTips final : public QObject {
public:
    ProblemTips(QPlainTextEdit* field, PromptProblemHighlighter* marks) : QObject(marks), field_(field), marks_(marks)
    {
        field->viewport()->installEventFilter(this);
        field->installEventFilter(this);
        connect(field, &QPlainTextEdit::cursorPositionChanged, this, &ProblemTips::show_partner);
    }
    Q_DISABLE_COPY_MOVE(ProblemTips)

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == field_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
                                  event->type() == QEvent::ApplicationPaletteChange)) {
            marks_->rehighlight();  // the colours of the other scheme
            return false;
        }
        if (event->type() != QEvent::ToolTip || watched != field_->viewport()) {
            return false;
        }
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString message = marks_->message_at(field_->cursorForPosition(help->pos()).position());
        if (message.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(help->globalPos(), message, field_->viewport());
        }
        return true;
    }

private:
    void show_partner()
    {
        const QTextCursor cursor = field_->textCursor();
        QList<QTextEdit::ExtraSelection> marks;
        const QTextBlock block = cursor.block();
        if (const auto pair = bracket_pair(block.text(), cursor.positionInBlock()); pair && !cursor.hasSelection()) {
            for (const qsizetype at : {pair->first, pair->second}) {
                QTextEdit::ExtraSelection mark;
                mark.cursor = QTextCursor(block);
                mark.cursor.setPosition(block.position() + static_cast<int>(at));
                mark.cursor.setPosition(block.position() + static_cast<int>(at) + 1, QTextCursor::KeepAnchor);
                mark.format.setBackground(theme::colours().bracket_partner);
                marks << mark;
            }
        }
        if (!marks.isEmpty() || !field_->extraSelections().isEmpty()) {
            field_->setExtraSelections(marks);
        }
    }

    QPlainTextEdit* field_;
    PromptProblemHighlighter* marks_;
};

PromptProblemHighlighter::BlockMarks& block_marks()
{
    static PromptProblemHighlighter::BlockMarks marks;
    return marks;
}

}  // namespace

void PromptProblemHighlighter::set_block_marks(BlockMarks marks)
{
    block_marks() = std::move(marks);
}

QColor problem_colour()
{
    return theme::current_scheme() == theme::Scheme::Dark ? QColor(0xff, 0x80, 0x80) : QColor(0xc0, 0x18, 0x20);
}

QColor problem_background()
{
    return theme::current_scheme() == theme::Scheme::Dark ? QColor(0x6b, 0x2a, 0x2a) : QColor(0xff, 0xd6, 0xd6);
}

PromptProblemHighlighter::PromptProblemHighlighter(QTextDocument* document, const DataStore& store) :
    QSyntaxHighlighter(document), store_(store)
{
}

void PromptProblemHighlighter::recheck()
{
    checked_once_ = false;
    rehighlight();
}

QString PromptProblemHighlighter::message_at(qsizetype position) const
{
    for (const prompts::Problem& problem : problems_) {
        if (position >= problem.position && position < problem.position + std::max<qsizetype>(problem.length, 1)) {
            return problem.message;
        }
    }
    return {};
}

void PromptProblemHighlighter::_update_problems()
{
    const QString text = document()->toPlainText();
    if (checked_once_ && text == checked_text_) {
        return;
    }
    // The library is read again for every change of the text: a category
    // added or renamed meanwhile counts at once.
    // Text with nothing the template language reads has no problem to find.
    std::vector<prompts::Problem> found;
    if (!prompts::is_plain_text(text)) {
        const prompts::WildcardLibrary library(store_);
        found = prompts::find_problems(text, library);
    }
    // Qt highlights the blocks that changed; a problem that came or went
    // elsewhere (a brace closed three lines further down) needs them all.
    // Problems that only moved with the text keep their marks, which are
    // held relative to their block.
    const bool elsewhere = checked_once_ && marks_changed_on_other_lines(problems_, checked_text_, found, text);
    problems_ = std::move(found);
    checked_text_ = text;
    checked_once_ = true;
    if (elsewhere) {
        QMetaObject::invokeMethod(this, &QSyntaxHighlighter::rehighlight, Qt::QueuedConnection);
    }
}

void PromptProblemHighlighter::highlightBlock(const QString& text)
{
    _update_problems();
    _colour_constructs(text);
    if (block_marks()) {
        // Over the colours, keeping them: the underline is added to each character's format.
        for (const QTextLayout::FormatRange& range : block_marks()(currentBlock())) {
            const int from = std::clamp(range.start, 0, static_cast<int>(text.size()));
            const int to = std::clamp(range.start + range.length, from, static_cast<int>(text.size()));
            _underline(from, to - from, range.format);
        }
    }
    QTextCharFormat format;
    format.setUnderlineStyle(QTextCharFormat::WaveUnderline);
    format.setUnderlineColor(problem_colour());
    const qsizetype start = currentBlock().position();
    const qsizetype end = start + text.size();
    for (const prompts::Problem& problem : problems_) {
        const qsizetype from = std::max(problem.position, start);
        const qsizetype to = std::min(problem.position + std::max<qsizetype>(problem.length, 1), end);
        if (from < to) {
            _underline(static_cast<int>(from - start), static_cast<int>(to - from), format);
        }
    }
}

void PromptProblemHighlighter::_colour_constructs(const QString& text)
{
    coloured_characters_ += text.size();
    std::vector<Span> spans;
    std::vector<qsizetype> unmatched;
    scan_brackets(text, spans, unmatched);
    scan_wildcards(text, spans);
    // Outer groups first, so the inner ones show over them.
    std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.depth < b.depth; });
    for (const Span& span : spans) {
        setFormat(static_cast<int>(span.start), static_cast<int>(span.length), span.colour);
    }
    QTextCharFormat alone;
    alone.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    alone.setUnderlineColor(problem_colour());
    for (const qsizetype at : unmatched) {
        _underline(static_cast<int>(at), 1, alone);
    }
}

void PromptProblemHighlighter::_underline(int start, int count, const QTextCharFormat& underline)
{
    // Keeps each character's colour under the underline.
    for (int i = start; i < start + count; ++i) {
        QTextCharFormat merged = format(i);
        merged.merge(underline);
        setFormat(i, 1, merged);
    }
}

PromptProblemHighlighter* mark_prompt_problems(QPlainTextEdit* field, const DataStore& store)
{
    auto* marks = new PromptProblemHighlighter(field->document(), store);
    new ProblemTips(field, marks);
    return marks;
}

}  // namespace sorvane
