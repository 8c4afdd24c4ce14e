#pragma once

#include "library/data_store.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace sorvane {

class PromptProblemHighlighter;
class PromptTextEdit;

// A prompt tray: a text box in which prompts are assembled one line at a time
// (or comma-joined on one line), with buttons for BREAK, copy, clear and saving
// as a wildcard file. Every change of its text is reported to the listener.
class TrayPanel final : public QWidget {
    Q_OBJECT

public:
    using ChangeListener = std::function<void(const QString& text)>;

    // A tray titled t(title_key) ("Tray" or "ネガTray") that reports changes to on_change.
    TrayPanel(QWidget* parent, const QString& title_key, ChangeListener on_change = {});
    Q_DISABLE_COPY_MOVE(TrayPanel)

    // Adds one prompt at the cursor (as its own line, or after ", "), unless it is
    // empty after normalising or already one of the tray's comma-separated parts.
    void insert_prompt_line(const QString& prompt);
    // Adds the prompts in order with the same result as insert_prompt_line for
    // each of them, reading the text once, changing it once (one undo step)
    // and reporting once, so that thousands of prompts go in at once.
    void insert_prompt_lines(const QStringList& prompts);
    // Inserts "BREAK " at the cursor.
    void insert_break();
    // Puts the whole text on the clipboard.
    void copy_all();
    // Empties the tray.
    void clear();
    // Saves the tray's lines as a wildcard file chosen by the user, asking before overwriting.
    void save_wildcard();
    // The whole text, without the field's own final line break.
    QString get_text() const;
    // Replaces the whole text without calling the listener; the cursor goes to the end.
    void set_text(const QString& text);
    // Shows the library's stored tray text (`stored` reads it) and takes it
    // again whenever the library is replaced with another one (a reload).
    // The library is also the wildcards of Try and of the copy of one random
    // expansion, and the marks on the text are checked again after each of
    // its changes.
    void follow(DataStore& store, std::function<std::string()> stored);
    // Opens the Try window on the tray's text (Ctrl+E); its Add to Tray adds
    // to this tray. Nothing happens before follow.
    void try_text();
    // Puts one random expansion of the text on the clipboard (Ctrl+Shift+C);
    // a text that cannot be expanded is reported in a message box instead.
    void copy_expanded();

    // The title key and its translation.
    const QString& key() const { return key_; }
    const QString& title() const { return title_; }
    // True in one-per-line mode (the "1行ずつ" box ticked).
    bool one_per_line() const;

    // The text field (the main window may route file drops from it), header, check box and save button.
    PromptTextEdit* text() const { return text_; }
    QLabel* header() const { return header_; }
    QCheckBox* one_per_line_box() const { return one_per_line_box_; }
    QPushButton* save_button() const { return save_button_; }
    // The marks on the text where it refers to something unknown; null before follow.
    PromptProblemHighlighter* problem_marks() const { return marks_; }

private:
    void _build_header(QVBoxLayout* column);
    void _build_buttons(QVBoxLayout* column);
    void _on_modified();
    void _notify_change();
    void _update_count();

    QString key_;
    QString title_;
    ChangeListener on_change_;
    StoreSubscription following_;
    const DataStore* store_ = nullptr;
    PromptProblemHighlighter* marks_ = nullptr;
    // Set while the text changes without the field's own change report (set_text, bulk insertion).
    bool quiet_ = false;
    QLabel* header_ = nullptr;
    QCheckBox* one_per_line_box_ = nullptr;
    PromptTextEdit* text_ = nullptr;
    QPushButton* save_button_ = nullptr;
};

}  // namespace sorvane
