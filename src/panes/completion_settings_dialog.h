#pragma once

#include "completion/completion_service.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QDoubleSpinBox;
class QSpinBox;

// The Settings menu's dialog for typing prompts: completion on or off, how
// many characters open the list, how an accepted list tag is written, and
// the steps of the emphasis keys (Ctrl+Up / Ctrl+Down).
namespace sorvane {

class CompletionSettingsDialog final : public QDialog {
    Q_OBJECT

public:
    CompletionSettingsDialog(const completion::Settings& settings, QWidget* owner);
    Q_DISABLE_COPY_MOVE(CompletionSettingsDialog)

    // What the controls say now.
    completion::Settings settings() const;

private:
    QCheckBox* enabled_ = nullptr;
    QSpinBox* min_length_ = nullptr;
    QCheckBox* underscore_ = nullptr;
    QCheckBox* escape_ = nullptr;
    QDoubleSpinBox* weight_step_ = nullptr;
    QDoubleSpinBox* network_step_ = nullptr;
};

// Shows the dialog modally; the settings when it was closed with OK.
std::optional<completion::Settings> ask_completion_settings(QWidget* owner, const completion::Settings& settings);

// Tests answer the dialog through this instead of a modal loop: it gets the
// open dialog and returns whether it was accepted. Empty to show it again.
void set_completion_settings_hook_for_testing(std::function<bool(CompletionSettingsDialog&)> hook);

}  // namespace sorvane
