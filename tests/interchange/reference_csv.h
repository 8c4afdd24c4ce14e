#pragma once

// RFC 4180 read plainly, to check the CSV reader and writer against: records
// of fields; records end at CR LF or LF outside quotes; a byte-order mark and
// a last record without a line break are fine.
#include <QList>
#include <QString>
#include <QStringList>

namespace reference_csv {

inline QList<QStringList> parse(QString text)
{
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    const auto end_record = [&] {
        record << field;
        records << record;
        record.clear();
        field.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted && c == u'"' && i + 1 < text.size() && text.at(i + 1) == u'"') {
            field += u'"';
            ++i;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && c == u',') {
            record << field;
            field.clear();
        } else if (!quoted && c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            end_record();
            ++i;
        } else if (!quoted && c == u'\n') {
            end_record();
        } else {
            field += c;
        }
    }
    if (!field.isEmpty() || !record.isEmpty()) {
        end_record();
    }
    return records;
}

}  // namespace reference_csv
