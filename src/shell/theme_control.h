#pragma once

#include "shell/app_settings.h"
#include "widgets/theme.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class QDBusVariant;

namespace sorvane {

// The desktop's colour-scheme preference as the freedesktop settings portal
// gives it: 1 dark, 2 light, 0 (no preference) light. The value may come
// wrapped in D-Bus variants, as the portal's Read returns it; anything that
// is not one of those numbers gives nullopt.
std::optional<theme::Scheme> scheme_from_portal(const QVariant& value);

// Which scheme the program shows: the one chosen under Settings → Theme, or
// for System the desktop's preference, read from the settings portal at start
// and followed while the program runs. Without a session bus or a portal the
// desktop counts as light.
class ThemeControl final : public QObject {
    Q_OBJECT

public:
    // The program's one control, made on first use.
    static ThemeControl& instance();
    Q_DISABLE_COPY_MOVE(ThemeControl)

    // Shows the scheme of the choice stored in settings.json.
    void apply_stored();
    app_settings::ThemeChoice choice() const { return choice_; }
    // Stores `choice` and shows its scheme at once.
    void choose(app_settings::ThemeChoice choice);
    theme::Scheme desktop_scheme() const { return desktop_; }

signals:
    // The scheme shown has just changed.
    void scheme_changed();

public slots:
    // The portal's SettingChanged signal: a new colour scheme is followed while the choice is System.
    void on_setting_changed(const QString& group, const QString& key, const QDBusVariant& value);

private:
    ThemeControl();
    void read_desktop();
    void show_choice();

    app_settings::ThemeChoice choice_ = app_settings::ThemeChoice::System;
    theme::Scheme desktop_ = theme::Scheme::Light;
};

}  // namespace sorvane
