/*
 * Implements two text widgets that insert dropped text at the insertion cursor rather than at the
 * drop point. PromptTextEdit sends each drop through accepts(): local files go to the optional
 * file handler, and other text is inserted. Paste and the toolkit's own drops go through
 * plain_text_of(), so only plain text gets in. The same widget turns Ctrl+Up/Down into one
 * emphasis edit computed by prompts::change_emphasis, and rewrites Shift+Enter as a plain Enter.
 * DropLineEdit applies the same drop rules to a one-line field but has no file handling; both
 * widgets size themselves in widths of the digit '0'.
 */
#include "panes/text_field.h"

#include "completion/completion_service.h"
#include "panes/completion_popup.h"
#include "panes/spelling_marks.h"
#include "prompts/emphasis.h"
#include "widgets/dropped_files.h"
#include "widgets/safe_paste.h"

#include <QDropEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <optional>

namespace sorvane {

namespace {

// One column is the advance of '0' in the widget's font, so 40 columns with an 8 px digit give 320
// px of text width.
int char_width(const QWidget* widget)
{
    return widget->fontMetrics().horizontalAdvance(u'0');
}

void accept_copy(QDropEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Text dropped from another application. Local files are not text here,
// although Qt offers their URLs as text too.
bool carries_text(const QMimeData* data)
{
    return data != nullptr && data->hasText() && dropped_file_paths(data).isEmpty();
}

}  // namespace

bool is_emphasis_key(const QKeyEvent* event)
{
    // Only these four modifiers are compared, so flags such as the keypad flag on arrow keys are
    // ignored; Ctrl+Shift+Up does not count.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    return mods == Qt::ControlModifier && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down);
}

// --- PromptTextEdit ---------------------------------------------------------

PromptTextEdit::PromptTextEdit(int columns, int rows, QWidget* parent)
    : QPlainTextEdit(parent)
    , columns_(columns)
    , rows_(rows)
{
    setWordWrapMode(QTextOption::WordWrap);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    setAcceptDrops(true);
    guard_paste_keys(this);
}

void PromptTextEdit::set_file_drop_handler(std::function<void(const QStringList& paths)> handler)
{
    file_drop_handler_ = std::move(handler);
}

QString PromptTextEdit::text() const
{
    // toPlainText() would also turn no-break spaces into spaces; the raw text
    // keeps what was typed and only its block separators become line breaks.
    QString raw = document()->toRawText();
    // Each block boundary is one ParagraphSeparator and becomes one '\n', so offsets into this
    // text match document positions one to one, which change_emphasis relies on.
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

void PromptTextEdit::enable_completion()
{
    // The null check makes repeated calls harmless: each field gets one pop-up and one spelling
    // setup.
    if (completion_popup_ == nullptr) {
        completion_popup_ = new CompletionPopup(this);
        enable_spelling(this);
    }
}

void PromptTextEdit::enable_emphasis_keys()
{
    emphasis_keys_ = true;
}

void PromptTextEdit::change_emphasis(bool up)
{
    if (isReadOnly()) {
        return;
    }
    if (completion_popup_ != nullptr) {
        completion_popup_->close();
    }
    // When no completion service is active, the default-constructed step sizes are used.
    prompts::EmphasisSteps steps;
    if (const completion::Service* service = completion::Service::active()) {
        steps = {service->settings().weight_step, service->settings().network_step};
    }
    const QTextCursor before = textCursor();
    // The edit's offsets (from, removed, the new anchor and position) all index text(); for
    // example from 4, removed 3 and a five-character insert replace positions 4 to 7.
    const prompts::EmphasisEdit edit = prompts::change_emphasis(text(), before.anchor(), before.position(), up, steps);
    if (!edit.changed) {
        return;
    }
    // An edit that only moves the selection changes no text, so no empty undo step is recorded.
    if (edit.removed > 0 || !edit.inserted.isEmpty()) {
        // Only the span that changed is replaced, in one edit block: one
        // undo step, and the rest of the text keeps its layout and marks.
        QTextCursor change(document());
        change.beginEditBlock();
        change.setPosition(static_cast<int>(edit.from));
        change.setPosition(static_cast<int>(edit.from + edit.removed), QTextCursor::KeepAnchor);
        change.insertText(edit.inserted);
        change.endEditBlock();
    }
    QTextCursor after(document());
    // The anchor is set first and the position is set with KeepAnchor, so a selection made right
    // to left keeps its direction.
    after.setPosition(static_cast<int>(edit.anchor));
    after.setPosition(static_cast<int>(edit.position), QTextCursor::KeepAnchor);
    setTextCursor(after);
    ensureCursorVisible();
}

QSize PromptTextEdit::sizeHint() const
{
    // The document margin and the frame are counted on both sides.
    const int margins = 2 * static_cast<int>(document()->documentMargin()) + 2 * frameWidth();
    int width = columns_ * char_width(this) + margins;
    // Only an always-on scroll bar is added; an as-needed one takes its width from the text area.
    if (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) {
        width += verticalScrollBar()->sizeHint().width();
    }
    // For example, 3 rows with a line spacing of 17 and margins of 12 give a height of 63.
    const int height = rows_ * fontMetrics().lineSpacing() + margins;
    return {width, height};
}

bool PromptTextEdit::event(QEvent* event)
{
    // The emphasis keys belong to the field while it has the focus, before
    // any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride && emphasis_keys_ &&
        is_emphasis_key(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QPlainTextEdit::event(event);
}

void PromptTextEdit::keyPressEvent(QKeyEvent* event)
{
    if (emphasis_keys_ && is_emphasis_key(event)) {
        change_emphasis(event->key() == Qt::Key_Up);
        event->accept();
        return;
    }
    // The toolkit turns Shift+Enter into a LINE SEPARATOR inside the line;
    // here it is an ordinary line break, the same key press without Shift.
    if (event->matches(QKeySequence::InsertLineSeparator)) {
        // The copy keeps the key, text, auto-repeat and count and drops only Shift; its accepted
        // state is passed back to the original event.
        QKeyEvent enter(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text(),
                        event->isAutoRepeat(), event->count());
        QPlainTextEdit::keyPressEvent(&enter);
        event->setAccepted(enter.isAccepted());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool PromptTextEdit::canInsertFromMimeData(const QMimeData* source) const
{
    // Returning false when no plain text can be taken from the data makes paste and drops of it
    // unavailable.
    return !isReadOnly() && plain_text_of(source).has_value();
}

void PromptTextEdit::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly()) {
        return;
    }
    if (const std::optional<QString> text = plain_text_of(source)) {
        insertPlainText(*text);
        ensureCursorVisible();
    }
}

bool PromptTextEdit::accepts(const QDropEvent* event) const
{
    const QMimeData* data = event->mimeData();
    if (data == nullptr) {
        return false;
    }
    // Files win only when a handler is set; without one, carries_text refuses local files.
    if (file_drop_handler_ && !dropped_file_paths(data).isEmpty()) {
        return true;
    }
    return carries_text(data);
}

void PromptTextEdit::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->source() == this) {
        // A drag that starts in this field keeps the base behaviour, which moves the selection to
        // the drop point.
        QPlainTextEdit::dragEnterEvent(event);  // moving a selection inside the field
        return;
    }
    if (accepts(event)) {
        accept_copy(event);
    } else {
        event->ignore();
    }
}

void PromptTextEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->source() == this) {
        QPlainTextEdit::dragMoveEvent(event);
        return;
    }
    if (accepts(event)) {
        accept_copy(event);
    } else {
        event->ignore();
    }
}

void PromptTextEdit::dropEvent(QDropEvent* event)
{
    if (event->source() == this) {
        QPlainTextEdit::dropEvent(event);
        return;
    }
    if (!accepts(event)) {
        event->ignore();
        return;
    }
    accept_copy(event);
    const QStringList files = dropped_file_paths(event->mimeData());
    if (file_drop_handler_ && !files.isEmpty()) {
        file_drop_handler_(files);
        return;
    }
    // Dropped text goes where the insertion cursor is, like typing.
    QTextCursor cursor = textCursor();
    // Clearing the selection keeps the cursor where it is, so the dropped text is inserted there
    // and does not replace the selected text.
    cursor.clearSelection();
    cursor.insertText(event->mimeData()->text());
    setTextCursor(cursor);
}

// --- DropLineEdit -----------------------------------------------------------

DropLineEdit::DropLineEdit(const QString& text, int columns, QWidget* parent)
    : QLineEdit(text, parent)
    , columns_(columns)
{
    setAcceptDrops(true);
    guard_paste_keys(this);
}

QSize DropLineEdit::sizeHint() const
{
    // QLineEdit's own hint is 17 'x' wide; keep its frame and margins, change the text width.
    QSize hint = QLineEdit::sizeHint();
    // The frame is the base hint minus 17 'x' advances, clamped at 0 in case the style's hint is
    // narrower. With a base of 170 and 8 px glyphs, the frame is 34, and 20 columns give 194.
    const int frame = hint.width() - 17 * fontMetrics().horizontalAdvance(u'x');
    hint.setWidth(std::max(frame, 0) + columns_ * char_width(this));
    return hint;
}

void DropLineEdit::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->source() == this) {
        QLineEdit::dragEnterEvent(event);
    } else if (carries_text(event->mimeData())) {
        accept_copy(event);
    } else {
        event->ignore();
    }
}

void DropLineEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->source() == this) {
        QLineEdit::dragMoveEvent(event);
    } else if (carries_text(event->mimeData())) {
        accept_copy(event);
    } else {
        event->ignore();
    }
}

void DropLineEdit::dropEvent(QDropEvent* event)
{
    if (event->source() == this) {
        QLineEdit::dropEvent(event);
        return;
    }
    if (!carries_text(event->mimeData())) {
        event->ignore();
        return;
    }
    accept_copy(event);
    // Deselecting first makes insert() add the text at the cursor instead of replacing a
    // selection.
    deselect();
    insert(event->mimeData()->text());
}

}  // namespace sorvane
