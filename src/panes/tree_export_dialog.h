#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QCheckBox;
class QRadioButton;
class QVBoxLayout;

namespace sorvane {

class DataStore;

// The file formats a category tree can be exported to.
enum class TreeExportFormat { Wildcards, StylesCsv, StyleJson };

// What the user picked in the export dialog.
struct TreeExportChoice {
    TreeExportFormat format = TreeExportFormat::Wildcards;
    // Wildcard folders only: names that work inside `__folder/name__` references.
    bool reference_names = false;
    // Wildcard folders only: "text" for prompts, "neg" for negative prompts.
    std::string field = "text";
};

// Asks how a category and all its subcategories are exported: the format
// and, for a wildcard folder, the names and the field written.
class TreeExportDialog final : public QDialog {
    Q_OBJECT

public:
    TreeExportDialog(QWidget* parent, const QString& category_name);
    Q_DISABLE_COPY_MOVE(TreeExportDialog)

    // The choice the widgets show now.
    TreeExportChoice choice() const;

private:
    void build_choices(QVBoxLayout* root);
    void build_buttons(QVBoxLayout* root);
    QRadioButton* add_radio(const QString& text, const QString& name);
    void _update_wildcard_options();

    QRadioButton* wildcards_ = nullptr;
    QRadioButton* csv_ = nullptr;
    QRadioButton* json_ = nullptr;
    QCheckBox* reference_names_ = nullptr;
    QRadioButton* prompts_ = nullptr;
    QRadioButton* negatives_ = nullptr;
};

// Exports the category with all its subcategories, the one flow behind the
// File menu and the category menu: the format, then the folder or file, a
// question when planned files exist (No by default), a warning about lines
// wildcard readers drop or about style names used twice (with names that
// carry the category path on offer), the write, and a box with what was
// written or why it failed.
// The library is never changed.
void export_category_tree(QWidget* parent, const DataStore& store, const std::string& category_id);

namespace testing {

// Answers the export dialog without its modal loop: receives the built dialog
// (whose widgets the test may set) and returns true for OK.
using TreeExportDialogHook = std::function<bool(TreeExportDialog& dialog)>;
// Routes every later export dialog through hook; an empty hook restores the dialog. For tests only.
void set_tree_export_dialog_hook(TreeExportDialogHook hook);

}  // namespace testing

}  // namespace sorvane
