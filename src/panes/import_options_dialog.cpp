/*
 * Builds the import question from only the parts that apply: the same-name choice when some
 * imported names already exist, the repeats check box when `repeats` is above zero, then the OK
 * and Cancel buttons. choice() reads whichever widgets were built and treats a part that was never
 * built as false. ask_import_choice shows the dialog modally, or, when a test hook is set, hands
 * the built dialog to the hook and takes its answer instead.
 */
#include "panes/import_options_dialog.h"

#include "shell/i18n.h"
#include "widgets/dialogs.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Held in a function-local static so it exists on first use; while it is empty, ask_import_choice
// runs the real modal loop.
testing::ImportOptionsDialogHook& dialog_hook()
{
    static testing::ImportOptionsDialogHook hook;
    return hook;
}

QString joined(const QStringList& names)
{
    return names.join(u", "_s);
}

}  // namespace

ImportOptionsDialog::ImportOptionsDialog(QWidget* parent, const QStringList& existing, const QStringList& new_names,
                                         std::size_t repeats)
    : QDialog(parent)
{
    setObjectName(u"import_options_dialog"_s);
    setWindowTitle(t(u"インポート"_s));
    auto* root = new QVBoxLayout(this);
    if (!existing.isEmpty()) {
        build_same_name(root, existing, new_names);
    }
    if (repeats > 0) {
        build_repeats(root, repeats);
    }
    build_buttons(root);
}

void ImportOptionsDialog::build_same_name(QVBoxLayout* root, const QStringList& existing, const QStringList& new_names)
{
    auto* label = new QLabel(t(u"同じ名前のカテゴリがすでにあります: {names}"_s, {{u"names"_s, joined(existing)}}), this);
    label->setWordWrap(true);
    root->addWidget(label);
    update_ = new QRadioButton(t(u"そのカテゴリを更新する（無いプロンプトだけを足し、今あるアイテムはそのまま残す）"_s), this);
    update_->setObjectName(u"update_existing"_s);
    as_new_ = new QRadioButton(t(u"別のカテゴリとして追加する: {names}"_s, {{u"names"_s, joined(new_names)}}), this);
    as_new_->setObjectName(u"add_as_new"_s);
    auto* group = new QButtonGroup(this);
    group->addButton(update_);
    group->addButton(as_new_);
    // Updating is the default; choice() reads only update_, so picking as_new_ counts simply by
    // unchecking update_.
    update_->setChecked(true);
    root->addWidget(update_);
    root->addWidget(as_new_);
}

void ImportOptionsDialog::build_repeats(QVBoxLayout* root, std::size_t repeats)
{
    keep_repeats_ =
        new QCheckBox(t(u"同じファイル内で繰り返す行を残す（{count} 行）"_s, {{u"count"_s, qulonglong(repeats)}}), this);
    keep_repeats_->setObjectName(u"keep_repeats"_s);
    auto* note = new QLabel(t(u"ワイルドカードを読むツールは、繰り返す行ほど多く選びます。残さなければ、各行を1つずつ取り込みます。"_s), this);
    note->setWordWrap(true);
    note->setContentsMargins(24, 0, 0, 0);
    root->addWidget(keep_repeats_);
    root->addWidget(note);
}

void ImportOptionsDialog::build_buttons(QVBoxLayout* root)
{
    dialogs::add_ok_cancel(this, root, t(u"インポート"_s));
}

ImportChoice ImportOptionsDialog::choice() const
{
    ImportChoice choice;
    // The null checks cover parts the constructor skipped: with no existing names, update is
    // false; with no repeats, keep_repeats is false.
    choice.update = update_ != nullptr && update_->isChecked();
    choice.keep_repeats = keep_repeats_ != nullptr && keep_repeats_->isChecked();
    return choice;
}

std::optional<ImportChoice> ask_import_choice(QWidget* parent, const QStringList& existing,
                                              const QStringList& new_names, std::size_t repeats)
{
    ImportOptionsDialog dialog(parent, existing, new_names, repeats);
    // The hook's true stands for Accepted; either way the answer is read from the same dialog's
    // widgets.
    const bool accepted = dialog_hook() ? dialog_hook()(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted) {
        return std::nullopt;
    }
    return dialog.choice();
}

namespace testing {

void set_import_options_dialog_hook(ImportOptionsDialogHook hook)
{
    dialog_hook() = std::move(hook);
}

}  // namespace testing

}  // namespace sorvane
