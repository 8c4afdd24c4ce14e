#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLineEdit;

// A modal dialog that asks for one line of text (a category name, an item title).
namespace sorvane {

class TextInputDialog final : public QDialog {
    Q_OBJECT

public:
    // Builds the dialog over master; an empty label_text means "名前:".
    TextInputDialog(QWidget* master, const QString& title_text, const QString& label_text = {},
                    const QString& initial = {}, int width = 70);
    Q_DISABLE_COPY_MOVE(TextInputDialog)

    // The accepted text, trimmed; absent until OK succeeds.
    const std::optional<QString>& result_text() const { return result_; }

    // The current text of the field.
    QString var() const;

    // The single-line field.
    QLineEdit* entry() const { return entry_; }

private:
    void _on_ok();
    void _place_over(QWidget* master);

    std::optional<QString> result_;
    QLineEdit* entry_ = nullptr;
};

// Shows a TextInputDialog, waits until it closes and returns the accepted text
// (trimmed at both ends), or absent when the user cancelled.
std::optional<QString> ask_text(QWidget* master, const QString& title_text, const QString& label_text = {},
                                const QString& initial = {}, int width = 70);

namespace testing {

// Answers ask_text without a dialog: receives (title_text, label text as shown,
// initial) and returns what the user would type, or absent for Cancel. The
// answer is trimmed like the dialog's; a blank one comes back as absent.
using AskTextHook =
    std::function<std::optional<QString>(const QString& title_text, const QString& label_text, const QString& initial)>;

// Routes every later ask_text through hook; an empty hook restores the dialog. For tests only.
void set_ask_text_hook(AskTextHook hook);

}  // namespace testing

}  // namespace sorvane
