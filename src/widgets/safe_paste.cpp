/*
 * Pastes clipboard text into line edits and text areas as plain text, reading the clipboard
 * through one function that a test source can replace. guard_paste_keys installs one named key
 * filter per field. The filter turns each key matching the paste sequence into paste_plain_text,
 * in clipboard or selection mode, and swallows the key so the widget's own paste never runs. A
 * field receives text only when plain_text_of finds some that is not empty.
 */
#include "widgets/safe_paste.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <utility>

namespace sorvane {

namespace {

const QString FILTER_NAME = QStringLiteral("paste_key_filter");

std::function<const QMimeData*(QClipboard::Mode)>& clipboard_source()
{
    // A function-local static, so it exists before any call and stays empty until a test sets it.
    static std::function<const QMimeData*(QClipboard::Mode)> source;
    return source;
}

const QMimeData* clipboard_data(QClipboard::Mode mode)
{
    if (clipboard_source()) {
        return clipboard_source()(mode);
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Asking for the selection on a platform without one gives null rather than reaching the
    // toolkit.
    if (clipboard == nullptr || (mode == QClipboard::Selection && !clipboard->supportsSelection())) {
        return nullptr;
    }
    return clipboard->mimeData(mode);
}

// The clipboard a paste key asks for: Ctrl+Shift+Insert pastes the X11
// selection where there is one, as the toolkit's fields do.
QClipboard::Mode mode_of(const QKeyEvent* event)
{
    const bool selection_key =
        event->key() == Qt::Key_Insert && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool has_selection = clipboard != nullptr && clipboard->supportsSelection();
    return selection_key && has_selection ? QClipboard::Selection : QClipboard::Clipboard;
}

// QPlainTextEdit and QTextEdit alike.
template <typename TextArea>
void paste_into_area(TextArea* area, QClipboard::Mode mode)
{
    if (area->isReadOnly()) {
        return;
    }
    // When the text is absent, the area and its selection stay as they are.
    if (const std::optional<QString> text = clipboard_text(mode)) {
        area->insertPlainText(*text);
        area->ensureCursorVisible();
    }
}

class PasteKeyFilter final : public QObject {
public:
    // guard_paste_keys finds an already installed filter among the field's children by this object
    // name.
    explicit PasteKeyFilter(QWidget* field) : QObject(field) { setObjectName(FILTER_NAME); }
    Q_DISABLE_COPY_MOVE(PasteKeyFilter)

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->matches(QKeySequence::Paste)) {
            return false;
        }
        // watched is the field that guard_paste_keys installed this filter on, so the cast to
        // QWidget holds.
        paste_plain_text(static_cast<QWidget*>(watched), mode_of(key));
        key->accept();
        return true;
    }
};

}  // namespace

std::optional<QString> plain_text_of(const QMimeData* data)
{
    // hasText() also says yes to a bare URL list, whose text() is empty.
    if (data == nullptr || !data->hasText()) {
        return std::nullopt;
    }
    QString text = data->text();
    // Empty text counts as none, so pasting it cannot delete the field's selected text.
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> clipboard_text(QClipboard::Mode mode)
{
    return plain_text_of(clipboard_data(mode));
}

void paste_plain_text(QWidget* field, QClipboard::Mode mode)
{
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        if (line->isReadOnly()) {
            return;
        }
        if (const std::optional<QString> text = clipboard_text(mode)) {
            line->insert(*text);
        }
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        paste_into_area(plain, mode);
    } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        paste_into_area(rich, mode);
    }
}

void guard_paste_keys(QWidget* field)
{
    // A second call on the same field finds the named child and installs nothing, so one key never
    // pastes twice.
    if (field->findChild<QObject*>(FILTER_NAME, Qt::FindDirectChildrenOnly) == nullptr) {
        field->installEventFilter(new PasteKeyFilter(field));
    }
}

namespace testing {

void set_clipboard_source(std::function<const QMimeData*(QClipboard::Mode)> source)
{
    clipboard_source() = std::move(source);
}

}  // namespace testing

}  // namespace sorvane
