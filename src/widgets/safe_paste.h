#pragma once

#include <QClipboard>
#include <QString>

#include <functional>
#include <optional>

class QMimeData;
class QWidget;

// Pasting into text fields as plain text only, whatever the clipboard holds.
// On X11 the clipboard may have no owner (the program that copied last has
// exited): Qt then hands out data that is empty, or none at all, and its own
// paste path must never be reached with it.
namespace sorvane {

// The plain text that data carries, or absent when it is null or holds no text.
std::optional<QString> plain_text_of(const QMimeData* data);

// The clipboard's plain text, or absent when nothing with text is on it.
std::optional<QString> clipboard_text(QClipboard::Mode mode = QClipboard::Clipboard);

// Inserts the clipboard's plain text at the insertion cursor of a QLineEdit,
// QPlainTextEdit or QTextEdit, replacing its selection, as the field's own paste would;
// does nothing when the clipboard holds no text or the field is read-only.
void paste_plain_text(QWidget* field, QClipboard::Mode mode = QClipboard::Clipboard);

// Routes the field's paste keys (Ctrl+V, Shift+Insert, Ctrl+Shift+Insert for
// the selection) to paste_plain_text instead of the toolkit's paste.
void guard_paste_keys(QWidget* field);

namespace testing {

// Reads the clipboard through source instead of the toolkit (it may return
// null, as an X11 clipboard without owner can); empty to restore. For tests only.
void set_clipboard_source(std::function<const QMimeData*(QClipboard::Mode)> source);

}  // namespace testing

}  // namespace sorvane
