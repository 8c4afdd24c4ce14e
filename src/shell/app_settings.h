#pragma once

#include "library/json_value.h"

#include <QString>

#include <optional>
#include <string_view>

// The installation's preferences in settings.json beside the program. The
// file is read afresh on every call; unknown keys are kept in their order.
namespace sorvane::app_settings {

// The object in the file; an empty one when it is missing, unreadable or not an object.
json::Object load();
// Writes the whole object (through a .tmp file renamed over the target); false on failure.
bool save(const json::Object& settings);
// The stored value, or `fallback` when the key is absent.
json::Value get(std::string_view key, const json::Value& fallback = {});
// Stores one key; true when the file was written.
bool set_value(std::string_view key, const json::Value& value);
// The stored interface language when it is a non-empty text.
std::optional<QString> get_language();
bool set_language(const QString& code);

// The colour theme chosen under Settings → Theme; System follows the desktop.
enum class ThemeChoice { System, Light, Dark };
// The stored theme: System when absent or not one of "system", "light", "dark".
ThemeChoice get_theme();
bool set_theme(ThemeChoice choice);

// Whether the item list shows the grid (View → Grid view): "item_view" is "grid"; the list otherwise.
bool get_item_view_grid();
bool set_item_view_grid(bool grid);

// Start-up step: makes the stored language current; returns it (absent when none is stored).
std::optional<QString> _apply_saved_language();

}  // namespace sorvane::app_settings
