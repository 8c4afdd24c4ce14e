/*
 * Builds a modal dialog from a completion::Settings value and reads its check boxes and spin boxes
 * back into a new Settings on request. ask_completion_settings creates the dialog on the stack and
 * either runs its modal loop or hands it to the installed hook. It returns the settings only when
 * the dialog was accepted, so the caller's value is left alone on Cancel. The hook is a single
 * function-local static that every call shares until it is replaced.
 */
#include "panes/completion_settings_dialog.h"

#include "shell/i18n.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// A function-local static is built on first use, so no static initialisation order can reach it
// early. While it is empty, the real modal loop runs.
std::function<bool(CompletionSettingsDialog&)>& dialog_hook()
{
    static std::function<bool(CompletionSettingsDialog&)> hook;
    return hook;
}

QCheckBox* make_check(const QString& label, bool checked, const QString& name, QWidget* parent)
{
    auto* check = new QCheckBox(label, parent);
    check->setObjectName(name);
    check->setChecked(checked);
    return check;
}

// The range is set before the value because setValue clamps to whichever range is current; with
// the order swapped, the default range would clip the stored step. Arrow presses move the value by
// 0.01 with two decimals shown.
QDoubleSpinBox* make_step(double value, const QString& name, QWidget* parent)
{
    auto* step = new QDoubleSpinBox(parent);
    step->setObjectName(name);
    step->setDecimals(2);
    step->setRange(completion::MIN_STEP, completion::MAX_STEP);
    step->setSingleStep(0.01);
    step->setValue(value);
    return step;
}

}  // namespace

CompletionSettingsDialog::CompletionSettingsDialog(const completion::Settings& settings, QWidget* owner)
    : QDialog(owner)
{
    setObjectName(u"completion_settings_dialog"_s);
    setWindowTitle(t(u"プロンプト編集"_s));
    auto* layout = new QVBoxLayout(this);
    enabled_ = make_check(t(u"入力中にタグの候補を表示する"_s), settings.enabled, u"completion_enabled"_s, this);
    layout->addWidget(enabled_);

    auto* form = new QFormLayout;
    min_length_ = new QSpinBox(this);
    min_length_->setObjectName(u"completion_min_length"_s);
    // A stored min_length outside 1..MAX_MIN_LENGTH is clamped by setValue, so the dialog always
    // starts inside the range.
    min_length_->setRange(1, completion::MAX_MIN_LENGTH);
    min_length_->setValue(settings.min_length);
    form->addRow(t(u"候補を出すまでの文字数"_s), min_length_);
    layout->addLayout(form);

    underscore_ = make_check(t(u"タグの _ を空白にして入力する"_s), settings.underscore_to_space,
                             u"completion_underscore"_s, this);
    escape_ = make_check(t(u"タグの ( ) を \\( \\) にして入力する"_s), settings.escape_brackets,
                         u"completion_escape"_s, this);
    layout->addWidget(underscore_);
    layout->addWidget(escape_);

    // The emphasis keys work whether completion is on or not.
    auto* steps = new QFormLayout;
    weight_step_ = make_step(settings.weight_step, u"emphasis_step"_s, this);
    network_step_ = make_step(settings.network_step, u"emphasis_network_step"_s, this);
    steps->addRow(t(u"Ctrl+↑/↓ で ( ) の重みを変える幅"_s), weight_step_);
    steps->addRow(t(u"Ctrl+↑/↓ で <lora:…> の重みを変える幅"_s), network_step_);
    layout->addLayout(steps);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(t(u"キャンセル"_s));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The other controls follow the switch: they mean nothing while it is off.
    const auto follow = [this] {
        // The two emphasis step boxes are not in this list, so they stay usable while completion
        // is switched off.
        for (QWidget* control : std::initializer_list<QWidget*>{min_length_, underscore_, escape_}) {
            control->setEnabled(enabled_->isChecked());
        }
    };
    connect(enabled_, &QCheckBox::toggled, this, follow);
    // Called once here so the controls start in step with the loaded setting, not only after the
    // first toggle.
    follow();
}

completion::Settings CompletionSettingsDialog::settings() const
{
    // Positional initialisation: the values must follow the member order of completion::Settings,
    // the same order the constructor reads them in.
    return {enabled_->isChecked(), min_length_->value(),  underscore_->isChecked(),
            escape_->isChecked(),  weight_step_->value(), network_step_->value()};
}

std::optional<completion::Settings> ask_completion_settings(QWidget* owner, const completion::Settings& settings)
{
    CompletionSettingsDialog dialog(settings, owner);
    // With a hook installed, the modal loop is never entered; the hook's true stands for OK and
    // false for Cancel.
    const bool accepted = dialog_hook() ? dialog_hook()(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted) {
        return std::nullopt;
    }
    return dialog.settings();
}

void set_completion_settings_hook_for_testing(std::function<bool(CompletionSettingsDialog&)> hook)
{
    // This replaces the shared hook for every later call; passing an empty function brings back
    // the modal dialog.
    dialog_hook() = std::move(hook);
}

}  // namespace sorvane
