// Message translation with arbitrary texts, named values and language codes.
// `t` must never fail, and its documented fallbacks must hold in every language.
//
// Input: NUL-separated UTF-8 pieces: the text, one more language code to try,
// then up to four name/value pairs. A value starting with '#' is passed as an
// integer, with '%' as a floating-point number, with '?' as a boolean (true
// when anything follows), otherwise as text.
#include "fuzz_check.h"

#include "shell/i18n.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>

using sorvane::TValues;
using sorvane::fuzz::require;
namespace i18n = sorvane::i18n;

namespace {

constexpr qsizetype kMaxPairs = 4;

using Table = QHash<QString, QString>;

Table table_of(const QList<i18n::CatalogueEntry>& entries)
{
    Table table;
    for (const i18n::CatalogueEntry& entry : entries) {
        table.insert(QString::fromUtf8(entry.key), QString::fromUtf8(entry.text));
    }
    return table;
}

// The published catalogue of a language code; empty for Japanese.
const Table& catalogue(const QString& code)
{
    static const Table en = table_of(i18n::EN());
    static const Table zh = table_of(i18n::ZH());
    static const Table ko = table_of(i18n::KO());
    static const Table none;
    if (code == u"en") {
        return en;
    }
    if (code == u"zh") {
        return zh;
    }
    if (code == u"ko") {
        return ko;
    }
    return none;
}

bool is_language(const QString& code)
{
    for (const sorvane::Language& language : i18n::LANGUAGES()) {
        if (language.code == code) {
            return true;
        }
    }
    return false;
}

bool has_brace(const QString& text)
{
    return text.contains(u'{') || text.contains(u'}');
}

// The text with every brace doubled, which substitution turns back into the text.
QString escaped(QString text)
{
    return text.replace(u'{', QStringLiteral("{{")).replace(u'}', QStringLiteral("}}"));
}

QVariant value_of(const QString& piece)
{
    const QString rest = piece.mid(1);
    if (piece.startsWith(u'#')) {
        return QVariant(rest.toLongLong());
    }
    if (piece.startsWith(u'%')) {
        return QVariant(rest.toDouble());
    }
    if (piece.startsWith(u'?')) {
        return QVariant(!rest.isEmpty());
    }
    return QVariant(piece);
}

void check_language(const QString& code, const QString& text, const TValues& values)
{
    const QString current = i18n::set_language(code);
    require(current == (is_language(code) ? code : QStringLiteral("ja")), "set_language result");
    require(i18n::current_language() == current, "current_language differs from set_language");

    const Table& table = catalogue(current);
    const QString candidate = table.value(text, text);
    // Without values the text in the current language comes back untouched,
    // braces included; a text the catalogue lacks comes back as it is.
    require(sorvane::t(text) == candidate, "t without values is not the catalogue text or the key");
    if (values.isEmpty()) {
        return;
    }

    const QString filled = sorvane::t(text, values);
    // Nothing to fill: the candidate itself.
    if (!has_brace(candidate)) {
        require(filled == candidate, "t of a text without placeholders changed it");
    }
    // A name holding '}' can never be named by a placeholder, so passing it changes nothing.
    TValues more = values;
    more.append({QStringLiteral("}"), QVariant(QStringLiteral("unused"))});
    require(sorvane::t(text, more) == filled, "a value the text does not name changed the result");
    // Doubled braces stand for single ones.
    const QString doubled = escaped(text);
    if (!table.contains(doubled)) {
        require(sorvane::t(doubled, values) == text, "doubled braces do not stand for single ones");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<QString> pieces = input.split(QChar(u'\0'));
    const QString text = pieces.value(0);
    const QString extra_code = pieces.value(1);
    TValues values;
    for (qsizetype i = 2; i + 1 < pieces.size() && values.size() < kMaxPairs; i += 2) {
        values.append({pieces.at(i), value_of(pieces.at(i + 1))});
    }

    static const QList<QString> codes = {
        QStringLiteral("ja"), QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ko"),
        QString(), QStringLiteral("EN"), QStringLiteral("en_US"), QStringLiteral(" ja"), QStringLiteral("xx"),
    };
    for (const QString& code : codes) {
        check_language(code, text, values);
    }
    check_language(extra_code, text, values);
    check_language(text, text, values);

    // The next input starts in the default language again.
    i18n::set_language(QStringLiteral("ja"));
    return 0;
}
