#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>

class QCheckBox;
class QRadioButton;
class QVBoxLayout;

namespace sorvane {

// What the user chose before an import goes into the library.
struct ImportChoice {
    // A category of the same name already where the import goes is brought up
    // to date (the prompts it lacks are added); otherwise the import goes
    // beside it under a name of its own ("Name (2)").
    bool update = false;
    // Lines repeated within a file are imported as often as they are there.
    bool keep_repeats = false;
};

// Asks what an import does where it has something to decide: categories of
// the same names are already there (update them, or add beside them), and
// files repeat lines (keep the repeats, or drop them as by default). Each
// part shows only when it applies.
class ImportOptionsDialog final : public QDialog {
    Q_OBJECT

public:
    // `existing`: names of imported categories already there; `new_names`:
    // the names they would be added under instead; `repeats`: repeated lines.
    ImportOptionsDialog(QWidget* parent, const QStringList& existing, const QStringList& new_names,
                        std::size_t repeats);
    Q_DISABLE_COPY_MOVE(ImportOptionsDialog)

    // The choice the widgets show now.
    ImportChoice choice() const;

private:
    void build_same_name(QVBoxLayout* root, const QStringList& existing, const QStringList& new_names);
    void build_repeats(QVBoxLayout* root, std::size_t repeats);
    void build_buttons(QVBoxLayout* root);

    QRadioButton* update_ = nullptr;
    QRadioButton* as_new_ = nullptr;
    QCheckBox* keep_repeats_ = nullptr;
};

// Shows the dialog; nullopt when the user cancels (the import then changes nothing).
std::optional<ImportChoice> ask_import_choice(QWidget* parent, const QStringList& existing,
                                              const QStringList& new_names, std::size_t repeats);

namespace testing {

// Answers the import's question without its modal loop: receives the built
// dialog (whose widgets the test may set) and returns true for Import.
using ImportOptionsDialogHook = std::function<bool(ImportOptionsDialog& dialog)>;
// Routes every later question through hook; an empty hook restores the dialog. For tests only.
void set_import_options_dialog_hook(ImportOptionsDialogHook hook);

}  // namespace testing

}  // namespace sorvane
