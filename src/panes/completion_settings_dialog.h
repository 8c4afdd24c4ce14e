#pragma once

#include "completion/completion_service.h"

#include <QDialog>

#include <functional>
#include <optional>

class QCheckBox;
class QSpinBox;

// The Settings menu's dialog for completion while typing prompts: on or off,
// how many characters open the list, and how an accepted list tag is written.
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
};

// Shows the dialog modally; the settings when it was closed with OK.
std::optional<completion::Settings> ask_completion_settings(QWidget* owner, const completion::Settings& settings);

// Tests answer the dialog through this instead of a modal loop: it gets the
// open dialog and returns whether it was accepted. Empty to show it again.
void set_completion_settings_hook_for_testing(std::function<bool(CompletionSettingsDialog&)> hook);

}  // namespace sorvane
