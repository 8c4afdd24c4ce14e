#include "interchange/import_text.h"

#include "shell/i18n.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The position after the run of ASCII bytes that starts at `i`, taking eight
// bytes at a time while it can: most imported text is ASCII, and a byte below
// 0x80 is always a whole character.
std::size_t skip_ascii(std::string_view bytes, std::size_t i)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (i + 8 <= bytes.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if ((word & kHighBits) != 0) {
            break;
        }
        i += 8;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) {
        ++i;
    }
    return i;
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

// The file's bytes up to `limit`, read straight into the result; `expected`
// (the size it had when it was checked) sizes the buffer, so a file that has
// not changed is read in one call and its end seen in a second. A file that
// grows meanwhile is still read only up to the limit. nullopt, with errno set,
// when reading fails.
std::optional<QByteArray> read_at_most(int fd, qint64 expected, qint64 limit)
{
    QByteArray bytes;
    bytes.resize(std::min(expected + 1, limit));
    qint64 size = 0;
    while (size < limit) {
        if (size == bytes.size()) {
            bytes.resize(std::min(limit, size * 2 + 64 * 1024));
        }
        const ssize_t n = ::read(fd, bytes.data() + size, static_cast<std::size_t>(bytes.size() - size));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        size += n;
    }
    bytes.resize(size);
    return bytes;
}

// Closes the file when it leaves the scope.
struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

}  // namespace

std::optional<QByteArray> read_file_bytes(const QString& path, std::vector<ImportProblem>& problems)
{
    const auto fail = [&](const QString& message) {
        problems.push_back({path, 0, message});
        return std::nullopt;
    };
    const auto unreadable = [&](int error) {
        return fail(t(u"ファイルを読めませんでした: {reason}"_s, {{u"reason"_s, qt_error_string(error)}}));
    };
    const QString too_large =
        t(u"ファイルが大きすぎます（上限 {limit} MiB）"_s, {{u"limit"_s, MAX_FILE_BYTES / (1024 * 1024)}});
    const QByteArray native = QFile::encodeName(path);
    // Folders, pipes and devices are refused before opening: a pipe would wait for a writer.
    struct stat info = {};
    if (::stat(native.constData(), &info) != 0) {
        return unreadable(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(t(u"ファイルではありません"_s));
    }
    if (info.st_size > MAX_FILE_BYTES) {
        return fail(too_large);
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return unreadable(errno);
    }
    const FileCloser closer{fd};
    // One byte past the bound: a file that grew after the size check is still refused.
    std::optional<QByteArray> bytes = read_at_most(fd, info.st_size, MAX_FILE_BYTES + 1);
    if (!bytes) {
        return unreadable(errno);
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
    for (std::size_t i = skip_ascii(bytes, 0); i < bytes.size(); i = skip_ascii(bytes, i)) {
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
    return strip_white_view(text).toString();
}

QStringView strip_white_view(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace()) {
        ++begin;
    }
    while (end > begin && text.at(end - 1).isSpace()) {
        --end;
    }
    return text.sliced(begin, end - begin);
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
