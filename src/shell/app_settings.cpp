/*
 * Keeps the application's settings as one JSON object in the settings file, with no copy held
 * between calls. Each getter loads the whole file again, and each setter loads it, changes one key
 * and writes the whole object back atomically. A missing, unopenable or unparseable file reads as
 * an empty object, so getters return their defaults and setters report failure through a false
 * result instead of throwing.
 */
#include "shell/app_settings.h"

#include "library/atomic_file.h"
#include "library/json_io.h"
#include "shell/config.h"
#include "shell/i18n.h"

#include <QFile>

#include <algorithm>
#include <array>

namespace sorvane::app_settings {

json::Object load()
{
    QFile file(config::settings_path());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    try {
        const json::Value value =
            json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        return value.as_object();
    } catch (const json::ParseError&) {
        // Because of this, a setter that meets an unparseable file writes back an object holding
        // only its own key.
        return {};
    }
}

bool save(const json::Object& settings)
{
    try {
        write_file_atomically(config::settings_path(), json::to_text(json::Value(settings)));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

json::Value get(std::string_view key, const json::Value& fallback)
{
    const json::Object settings = load();
    const json::Value* value = settings.find(key);
    return value != nullptr ? *value : fallback;
}

bool set_value(std::string_view key, const json::Value& value)
{
    json::Object settings = load();
    settings.set(key, value);
    return save(settings);
}

std::optional<QString> get_language()
{
    const json::Value value = get("language");
    // A missing, non-string or empty value all count as no saved language.
    if (!value.is_string() || value.as_string().empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(value.as_string());
}

bool set_language(const QString& code)
{
    return set_value("language", json::Value(code.toStdString()));
}

namespace {

// The values of the "theme" key, in the order of ThemeChoice.
constexpr std::array<std::string_view, 3> THEME_NAMES{"system", "light", "dark"};

}  // namespace

bool get_item_view_grid()
{
    const json::Value value = get("item_view");
    // Anything other than the string "grid", including a missing key, means the list view.
    return value.is_string() && value.as_string() == "grid";
}

bool set_item_view_grid(bool grid)
{
    return set_value("item_view", json::Value(grid ? "grid" : "list"));
}

ThemeChoice get_theme()
{
    const json::Value value = get("theme");
    if (value.is_string()) {
        const auto found = std::ranges::find(THEME_NAMES, std::string_view(value.as_string()));
        if (found != THEME_NAMES.end()) {
            // The position in THEME_NAMES is the enum value: "dark" is found at index 2, so
            // ThemeChoice 2 is returned.
            return static_cast<ThemeChoice>(found - THEME_NAMES.begin());
        }
    }
    return ThemeChoice::System;
}

bool set_theme(ThemeChoice choice)
{
    // at() throws std::out_of_range for a choice outside the three names, before anything is
    // written.
    return set_value("theme", json::Value(THEME_NAMES.at(static_cast<std::size_t>(choice))));
}

std::optional<QString> _apply_saved_language()
{
    // The saved language is applied to i18n before it is returned; with none saved, nothing
    // changes.
    const std::optional<QString> code = get_language();
    if (code) {
        i18n::set_language(*code);
    }
    return code;
}

}  // namespace sorvane::app_settings
