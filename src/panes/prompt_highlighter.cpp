#include "panes/prompt_highlighter.h"

#include "prompts/wildcard_library.h"
#include "widgets/theme.h"

#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>

namespace sorvane {

namespace {

// What the problems say and mark, whatever their positions.
QStringList signature(const std::vector<prompts::Problem>& problems, const QString& text)
{
    QStringList parts;
    for (const prompts::Problem& problem : problems) {
        parts << problem.message << text.mid(problem.position, problem.length);
    }
    return parts;
}

// Shows the message of the problem under the pointer as a field's tooltip.
class ProblemTips final : public QObject {
public:
    ProblemTips(QPlainTextEdit* field, PromptProblemHighlighter* marks) : QObject(marks), field_(field), marks_(marks)
    {
        field->viewport()->installEventFilter(this);
    }
    Q_DISABLE_COPY_MOVE(ProblemTips)

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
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
    const prompts::WildcardLibrary library(store_);
    std::vector<prompts::Problem> found = prompts::find_problems(text, library);
    // Qt highlights the blocks that changed; a problem that came or went
    // elsewhere (a brace closed three lines further down) needs them all.
    // Problems that only moved with the text keep their marks, which are
    // held relative to their block.
    const bool elsewhere = checked_once_ && signature(found, text) != signature(problems_, checked_text_);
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
    if (block_marks()) {
        for (const QTextLayout::FormatRange& range : block_marks()(currentBlock())) {
            setFormat(range.start, range.length, range.format);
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
            setFormat(static_cast<int>(from - start), static_cast<int>(to - from), format);
        }
    }
}

PromptProblemHighlighter* mark_prompt_problems(QPlainTextEdit* field, const DataStore& store)
{
    auto* marks = new PromptProblemHighlighter(field->document(), store);
    new ProblemTips(field, marks);
    return marks;
}

}  // namespace sorvane
