#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include <functional>

class QKeyEvent;
class QMimeData;

// Text fields of the item editor, the detail pane and the trays. They take text
// dropped from other applications at the insertion cursor (not at the drop
// point); dropped files are not text: a field hands them to its file handler
// when it has one and refuses them otherwise.
namespace sorvane {

class CompletionPopup;

// A multi-line field sized in characters and lines that wraps at word boundaries.
// It takes plain text only, however it arrives (paste keys, the selection's
// middle click, the toolkit's own drops), and Shift+Enter breaks the line as
// Enter does, so its text never holds a LINE SEPARATOR that was typed.
class PromptTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    // A field that asks for `columns` characters by `rows` lines of space.
    PromptTextEdit(int columns, int rows, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(PromptTextEdit)

    // Dropped files go to handler instead of being inserted as text; empty to stop.
    void set_file_drop_handler(std::function<void(const QStringList& paths)> handler);

    // The whole content exactly as typed, without a final line break of the widget's own.
    QString text() const;

    // Offers tags while typing (prompt fields): the pop-up of this field from now on.
    void enable_completion();
    // The field's pop-up; nullptr when completion is not enabled for it.
    CompletionPopup* completion_popup() const { return completion_popup_; }

    // Ctrl+Up / Ctrl+Down raise and lower the weight of the selection or of
    // the part under the cursor (prompt fields), each press one undo step.
    void enable_emphasis_keys();
    bool emphasis_keys_enabled() const { return emphasis_keys_; }
    // One press of Ctrl+Up (`up`) or Ctrl+Down, with the window's step sizes.
    void change_emphasis(bool up);

    // Room for the columns and rows asked for at construction.
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool accepts(const QDropEvent* event) const;

    int columns_;
    int rows_;
    std::function<void(const QStringList&)> file_drop_handler_;
    CompletionPopup* completion_popup_ = nullptr;
    bool emphasis_keys_ = false;
};

// Ctrl+Up or Ctrl+Down: the keys that change a weight in a prompt field.
bool is_emphasis_key(const QKeyEvent* event);

// A one-line field sized in characters that takes dropped text at its insertion cursor.
class DropLineEdit final : public QLineEdit {
    Q_OBJECT

public:
    // A field holding text that asks for `columns` characters of width.
    DropLineEdit(const QString& text, int columns, QWidget* parent = nullptr);
    Q_DISABLE_COPY_MOVE(DropLineEdit)

    // Room for the columns asked for at construction.
    QSize sizeHint() const override;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    int columns_;
};

}  // namespace sorvane
