#include "interchange/import_text.h"

#include "shell/i18n.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace sorvane::interchange {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t sequence_length(std::string_view bytes, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (i + length > bytes.size() || byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

// 1-based line of a byte position; LF, CR LF and CR each end a line.
int byte_line(std::string_view bytes, std::size_t pos)
{
    int line = 1;
    for (std::size_t i = 0; i < pos; ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

// At most `limit` bytes, in pieces, so neither a small file nor a file that
// grows while it is read makes a buffer of the whole bound.
std::optional<QByteArray> read_at_most(QFile& file, qint64 limit)
{
    QByteArray bytes;
    bytes.reserve(std::min(file.size(), limit));
    char buffer[64 * 1024];
    while (bytes.size() < limit) {
        const qint64 n = file.read(buffer, std::min<qint64>(sizeof buffer, limit - bytes.size()));
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, n);
    }
    return bytes;
}

}  // namespace

std::optional<QByteArray> read_file_bytes(const QString& path, std::vector<ImportProblem>& problems)
{
    const auto fail = [&](const QString& message) {
        problems.push_back({path, 0, message});
        return std::nullopt;
    };
    const QString too_large =
        t(u"ファイルが大きすぎます（上限 {limit} MiB）"_s, {{u"limit"_s, MAX_FILE_BYTES / (1024 * 1024)}});
    const QFileInfo info(path);
    // Folders, pipes and devices are refused before opening: a pipe would wait for a writer.
    if (info.exists() && !info.isFile()) {
        return fail(t(u"ファイルではありません"_s));
    }
    if (info.size() > MAX_FILE_BYTES) {
        return fail(too_large);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(t(u"ファイルを読めませんでした: {reason}"_s, {{u"reason"_s, file.errorString()}}));
    }
    // One byte past the bound: a file that grew after the size check is still refused.
    std::optional<QByteArray> bytes = read_at_most(file, MAX_FILE_BYTES + 1);
    if (!bytes) {
        return fail(t(u"ファイルを読めませんでした: {reason}"_s, {{u"reason"_s, file.errorString()}}));
    }
    if (bytes->size() > MAX_FILE_BYTES) {
        return fail(too_large);
    }
    return bytes;
}

std::optional<QString> decode_utf8(std::string_view bytes, const QString& path, std::vector<ImportProblem>& problems)
{
    if (bytes.substr(0, kBom.size()) == kBom) {
        bytes.remove_prefix(kBom.size());
    }
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sequence_length(bytes, i);
        if (length == 0) {
            problems.push_back({path, byte_line(bytes, i), t(u"UTF-8 のテキストではありません"_s)});
            return std::nullopt;
        }
        i += length;
    }
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::optional<QString> read_text_file(const QString& path, std::vector<ImportProblem>& problems)
{
    const std::optional<QByteArray> bytes = read_file_bytes(path, problems);
    if (!bytes) {
        return std::nullopt;
    }
    return decode_utf8(std::string_view(bytes->constData(), static_cast<std::size_t>(bytes->size())), path,
                       problems);
}

QStringList split_lines(const QString& text)
{
    QStringList lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\n' && c != u'\r') {
            continue;
        }
        lines.append(text.mid(begin, i - begin));
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            ++i;
        }
        begin = i + 1;
    }
    if (begin < text.size()) {
        lines.append(text.mid(begin));
    }
    return lines;
}

QString strip_white(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace()) {
        ++begin;
    }
    while (end > begin && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.mid(begin, end - begin).toString();
}

int line_at(QStringView text, qsizetype pos)
{
    int line = 1;
    for (qsizetype i = 0; i < pos && i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || (c == u'\r' && (i + 1 >= text.size() || text.at(i + 1) != u'\n'))) {
            ++line;
        }
    }
    return line;
}

bool too_long(QStringView text, const QString& path, int line, std::vector<ImportProblem>& problems)
{
    if (text.size() <= MAX_LINE_CHARS) {
        return false;
    }
    problems.push_back({path, line, t(u"行が長すぎます（上限 {limit} 文字）"_s, {{u"limit"_s, MAX_LINE_CHARS}})});
    return true;
}

}  // namespace sorvane::interchange
