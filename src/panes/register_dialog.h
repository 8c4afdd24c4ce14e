#pragma once

#include "library/json_value.h"

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;
class QPushButton;

namespace sorvane {

class DataStore;
class PromptTextEdit;

// The four texts of an item as the editor dialog gives them back.
struct ItemTexts {
    QString title;  // trimmed
    QString text;
    QString neg;
    QString note;

    friend bool operator==(const ItemTexts&, const ItemTexts&) = default;
};

// The modal window in which one item is entered as a whole: registered name,
// prompt, negative prompt and note. It never changes the library (it reads
// it, when given one, to colour the prompt fields and mark wildcards that
// name no category); the caller reads result() after it has closed.
class RegisterDialog final : public QDialog {
    Q_OBJECT

public:
    // Builds the dialog over owner, filled from record (title, text, neg, note;
    // nullptr = all empty). With `library` (which must outlive the dialog) the
    // prompt and negative fields are coloured as in the detail pane.
    RegisterDialog(QWidget* owner, const QString& window_title, const json::Object* record = nullptr,
                   const DataStore* library = nullptr);
    Q_DISABLE_COPY_MOVE(RegisterDialog)

    // Shows the dialog modally, waits until it closes and returns its result.
    static std::optional<ItemTexts> ask(QWidget* owner, const QString& window_title,
                                        const json::Object* record = nullptr, const DataStore* library = nullptr);

    // The confirmed texts; absent until OK succeeds.
    const std::optional<ItemTexts>& result() const { return result_; }

    // The fields and buttons, for the caller's checks and for tests.
    QLineEdit* title_field() const { return title_field_; }
    PromptTextEdit* text_field() const { return text_field_; }
    PromptTextEdit* neg_field() const { return neg_field_; }
    PromptTextEdit* note_field() const { return note_field_; }
    QPushButton* ok_button() const { return ok_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

protected:
    // Enter and Escape do nothing special here: no key confirms or cancels the dialog.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _on_ok();
    void _place_over(QWidget* owner);

    std::optional<ItemTexts> result_;
    QLineEdit* title_field_ = nullptr;
    PromptTextEdit* text_field_ = nullptr;
    PromptTextEdit* neg_field_ = nullptr;
    PromptTextEdit* note_field_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace sorvane
