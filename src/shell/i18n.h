#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// Translation of every user-visible text. The Japanese text is the key; the
// tables for English, Simplified Chinese and Korean map it to that language.
namespace sorvane {

struct Language {
    QString code;
    QString native_name;
    QString english_name;
};

// Named values that fill {name} placeholders.
using TValues = QList<QPair<QString, QVariant>>;

// The text in the current language. With values, {name} placeholders are
// filled ({{ and }} stand for single braces); {name|one|other} picks the
// first form when the value is 1 and the second otherwise, '#' in the form
// standing for the value (English plurals); a translation that does not fit
// the values falls back to the Japanese key with the values, then to the bare
// key. Without values the text is returned untouched. Never fails.
QString t(const QString& text, const TValues& values = {});

namespace i18n {

inline constexpr const char* DEFAULT_LANGUAGE = "ja";

// The four interface languages in menu order: ja, en, zh, ko.
const QList<Language>& LANGUAGES();

// Makes the code current when it is one of the four, else Japanese; returns the current code.
QString set_language(const QString& code);

// The code of the current interface language ("ja" until something sets it).
QString current_language();

// A fresh copy of LANGUAGES(); callers may change it.
QList<Language> available_languages();

// One catalogue entry: the Japanese key and its text in one language (UTF-8).
struct CatalogueEntry {
    const char* key;
    const char* text;
};

// The tables in catalogue order (every table holds the same keys in the same order).
const QList<CatalogueEntry>& EN();
const QList<CatalogueEntry>& ZH();
const QList<CatalogueEntry>& KO();

// Test hook: replaces the table of one code ("en", "zh", "ko") with the given entries until it
// is called again for that code with an empty list, which restores the built-in table.
void set_table_override_for_testing(const QString& code, const QList<CatalogueEntry>& entries);

}  // namespace i18n
}  // namespace sorvane
