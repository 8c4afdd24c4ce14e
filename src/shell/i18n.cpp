#include "shell/i18n.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

namespace sorvane {

namespace {

using Table = QHash<QString, QString>;

QString& current_code()
{
    static QString code = QString::fromLatin1(i18n::DEFAULT_LANGUAGE);
    return code;
}

Table build_table(const QList<i18n::CatalogueEntry>& entries)
{
    Table table;
    table.reserve(entries.size());
    for (const i18n::CatalogueEntry& entry : entries) {
        table.insert(QString::fromUtf8(entry.key), QString::fromUtf8(entry.text));
    }
    return table;
}

// Tables installed by the test hook, by language code.
QHash<QString, Table>& overrides()
{
    static QHash<QString, Table> tables;
    return tables;
}

// The lookup table of a language, built once on first use; null for Japanese and unknown codes.
const Table* table_for(const QString& code)
{
    const auto override_it = overrides().constFind(code);
    if (override_it != overrides().constEnd()) {
        return &override_it.value();
    }
    static const Table en = build_table(i18n::EN());
    static const Table zh = build_table(i18n::ZH());
    static const Table ko = build_table(i18n::KO());
    if (code == u"en") {
        return &en;
    }
    if (code == u"zh") {
        return &zh;
    }
    if (code == u"ko") {
        return &ko;
    }
    return nullptr;
}

// A floating-point number as Python's str() writes it: the shortest digits that read back
// exactly, fixed notation for decimal exponents from -4 to 15 (always with a fraction part),
// scientific notation with a signed, at least two-digit exponent otherwise.
template <typename Float>
QString float_text(Float value)
{
    if (std::isnan(value)) {
        return QStringLiteral("nan");
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    }
    std::array<char, 64> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    if (error != std::errc{}) {
        return QString::number(double(value));
    }
    const QString scientific = QString::fromLatin1(buffer.data(), end - buffer.data());
    const qsizetype e_pos = scientific.indexOf(u'e');
    QString mantissa = scientific.left(e_pos);
    const int exponent = scientific.mid(e_pos + 1).toInt();
    QString sign;
    if (mantissa.startsWith(u'-')) {
        sign = QStringLiteral("-");
        mantissa.remove(0, 1);
    }
    const QString digits = mantissa.remove(u'.');
    const qsizetype point = exponent + 1;  // digits before the decimal point
    if (exponent < -4 || exponent >= 16) {
        QString text = sign + digits.left(1);
        if (digits.size() > 1) {
            text += u'.' + digits.mid(1);
        }
        const QString magnitude = QString::number(std::abs(exponent)).rightJustified(2, u'0');
        return text + u'e' + (exponent < 0 ? u'-' : u'+') + magnitude;
    }
    if (point <= 0) {
        return sign + QStringLiteral("0.") + QString(-point, u'0') + digits;
    }
    if (point >= digits.size()) {
        return sign + digits + QString(point - digits.size(), u'0') + QStringLiteral(".0");
    }
    return sign + digits.left(point) + u'.' + digits.mid(point);
}

// The ordinary text form of a value: numbers in decimal, booleans as True/False, text as itself.
QString value_text(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
        return float_text(value.toDouble());
    case QMetaType::Float:
        return float_text(value.toFloat());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return value.toString();
    }
}

const QVariant* find_value(const TValues& values, QStringView name)
{
    for (const auto& [value_name, value] : values) {
        if (value_name == name) {
            return &value;
        }
    }
    return nullptr;
}

// A placeholder that names a value: not empty, not a position number, and without the
// attribute, index, conversion or format parts that this substitution does not support.
bool is_named_field(QStringView field)
{
    if (field.isEmpty()) {
        return false;
    }
    bool all_digits = true;
    for (const QChar c : field) {
        if (c == u'.' || c == u'[' || c == u']' || c == u'!' || c == u':' || c == u'{') {
            return false;
        }
        all_digits = all_digits && c.isDigit();
    }
    return !all_digits;
}

// True when a value counts as exactly one; text never does.
bool is_one(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() == 1.0;
    case QMetaType::QString:
    case QMetaType::Bool:
        return false;
    default: {
        bool whole = false;
        return value.toLongLong(&whole) == 1 && whole;
    }
    }
}

// The text of a placeholder `field`: a passed value, or for {name|one|other}
// the form that fits the value's number (the first for exactly 1, the second
// otherwise, also for a value that is not a whole number), with '#' standing
// for the value. Absent when the name is not passed or the form is malformed.
std::optional<QString> field_text(QStringView field, const TValues& values)
{
    const qsizetype bar = field.indexOf(u'|');
    const QStringView name = bar < 0 ? field : field.left(bar);
    const QVariant* value = is_named_field(name) ? find_value(values, name) : nullptr;
    if (value == nullptr) {
        return std::nullopt;
    }
    if (bar < 0) {
        return value_text(*value);
    }
    const QList<QStringView> forms = field.mid(bar + 1).split(u'|');
    if (forms.size() != 2) {
        return std::nullopt;
    }
    return (is_one(*value) ? forms[0] : forms[1]).toString().replace(u'#', value_text(*value));
}

// Fills the {name} placeholders of the text; absent when a placeholder is not a passed name
// or a brace is unmatched. {{ and }} stand for single braces.
std::optional<QString> substitute(const QString& text, const TValues& values)
{
    QString out;
    out.reserve(text.size() + 16);
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text.at(i);
        const bool doubled = i + 1 < size && text.at(i + 1) == c;
        if (c == u'{' && !doubled) {
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close < 0) {
                return std::nullopt;
            }
            const std::optional<QString> filled = field_text(QStringView(text).mid(i + 1, close - i - 1), values);
            if (!filled) {
                return std::nullopt;
            }
            out += *filled;
            i = close + 1;
        } else if (c == u'}' && !doubled) {
            return std::nullopt;
        } else {
            out += c;
            i += (c == u'{' || c == u'}') ? 2 : 1;
        }
    }
    return out;
}

}  // namespace

QString t(const QString& text, const TValues& values)
{
    const Table* table = table_for(current_code());
    const QString candidate = table != nullptr ? table->value(text, text) : text;
    if (values.isEmpty()) {
        return candidate;
    }
    if (std::optional<QString> filled = substitute(candidate, values)) {
        return *filled;
    }
    if (std::optional<QString> filled = substitute(text, values)) {
        return *filled;
    }
    return text;
}

namespace i18n {

const QList<Language>& LANGUAGES()
{
    static const QList<Language> languages = {
        {QStringLiteral("ja"), QStringLiteral("日本語"), QStringLiteral("Japanese")},
        {QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("English")},
        {QStringLiteral("zh"), QStringLiteral("简体中文"), QStringLiteral("Simplified Chinese")},
        {QStringLiteral("ko"), QStringLiteral("한국어"), QStringLiteral("Korean")},
    };
    return languages;
}

namespace {

// Qt's own texts (standard dialog buttons, the text fields' context menus)
// follow the interface language through Qt's translation of qtbase.
void install_qt_translation(const QString& code)
{
    QCoreApplication* const app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    // One translator, owned by the application, reloaded when the language changes.
    static QPointer<QTranslator> translator;
    static QString loaded_code;
    if (translator == nullptr) {
        translator = new QTranslator(app);
    } else if (loaded_code == code) {
        return;
    }
    QCoreApplication::removeTranslator(translator);
    loaded_code = code;
    const QString file = code == u"zh" ? QStringLiteral("qtbase_zh_CN") : QStringLiteral("qtbase_") + code;
    if (code != u"en" && translator->load(file, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
}

}  // namespace

QString set_language(const QString& code)
{
    bool known = false;
    for (const Language& language : LANGUAGES()) {
        known = known || language.code == code;
    }
    current_code() = known ? code : QString::fromLatin1(DEFAULT_LANGUAGE);
    install_qt_translation(current_code());
    return current_code();
}

QString current_language()
{
    return current_code();
}

QList<Language> available_languages()
{
    return LANGUAGES();
}

void set_table_override_for_testing(const QString& code, const QList<CatalogueEntry>& entries)
{
    if (entries.isEmpty()) {
        overrides().remove(code);
    } else {
        overrides().insert(code, build_table(entries));
    }
}

}  // namespace i18n
}  // namespace sorvane
