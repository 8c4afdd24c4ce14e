#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace sorvane {

class DataStore;

// The Try window: the prompts a field's text produces with the library as its
// wildcards, before any GPU time is spent on them. Random mode shows `count`
// prompts from a seed that is shown and may be typed, and Re-roll draws a new
// seed; every-combination mode shows the total (counted, never listed) and
// the first prompts up to a limit. Rows can be picked, copied, copied all at
// once (one a line) or sent to the tray. An error shows its message and
// marks its place in the text.
class PromptTryDialog final : public QDialog {
    Q_OBJECT

public:
    // Receives the prompts of "Add to Tray", in list order.
    using AddToTray = std::function<void(const QStringList& prompts)>;

    // Reads the library anew for every listing, so edits made meanwhile count.
    PromptTryDialog(QWidget* parent, const DataStore& store, const QString& text, AddToTray add_to_tray = {});
    Q_DISABLE_COPY_MOVE(PromptTryDialog)

    // The prompts the list shows, in order.
    QStringList prompts() const;
    // The picked rows in list order; every row when none is picked.
    QStringList chosen_prompts() const;
    // The seed of the random prompts; nullopt while the seed field holds no valid seed.
    std::optional<std::uint64_t> seed() const;
    void set_seed(std::uint64_t seed);
    // The error shown, or empty.
    QString error_text() const;

    // Switches to random mode, or to every combination.
    void show_random();
    void show_all();
    // Draws a new seed and shows its prompts.
    void reroll();
    // Puts the picked rows, or all of them, on the clipboard, one a line.
    void copy_chosen();
    void copy_all();
    // Hands the picked rows (every row when none is picked) to the tray.
    void add_to_tray();

private:
    void build_text(QVBoxLayout* root);
    void build_modes(QVBoxLayout* root);
    void build_list(QVBoxLayout* root);
    void build_buttons(QVBoxLayout* root);
    void connect_controls();
    // Lists the prompts of the current mode and settings again.
    void _refresh();
    void _list(const QStringList& prompts);
    void _show_error(const QString& message, qsizetype position, qsizetype length);
    void _update_buttons();

    const DataStore& store_;
    QString text_;
    AddToTray add_to_tray_;
    QPlainTextEdit* text_view_ = nullptr;
    QRadioButton* random_mode_ = nullptr;
    QRadioButton* all_mode_ = nullptr;
    QSpinBox* count_ = nullptr;
    QLineEdit* seed_ = nullptr;
    QPushButton* reroll_ = nullptr;
    QSpinBox* limit_ = nullptr;
    QLabel* total_ = nullptr;
    QListWidget* list_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* copy_all_ = nullptr;
    QPushButton* add_ = nullptr;
};

// Opens the Try window for `text` and waits until it is closed. While a test
// hook is set, the hook receives the window instead.
void open_prompt_try(QWidget* parent, const DataStore& store, const QString& text,
                     PromptTryDialog::AddToTray add_to_tray);

// One random expansion of `text` on the clipboard, as a tray's Ctrl+Shift+C
// copies it for tools that do not expand wildcards themselves. Returns the
// error message (and copies nothing) when the text cannot be expanded, else
// an empty text.
QString copy_random_expansion(const DataStore& store, const QString& text);

namespace testing {

// Receives the built Try window in place of its modal loop.
using PromptTryHook = std::function<void(PromptTryDialog& dialog)>;
// Routes every later Try window through hook; an empty hook restores the window. For tests only.
void set_prompt_try_hook(PromptTryHook hook);

}  // namespace testing

}  // namespace sorvane
