#include "panes/thumbnail_cache.h"

#include "shell/error_log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryFile>
#include <QUrl>

#include <atomic>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::thumbnail_cache {

namespace {

// The folder of this program's fail marks, as the layout asks: the program's name and version.
constexpr auto FAIL_FOLDER = "fail/sorvane-1.0";

const QFile::Permissions PRIVATE_FOLDER = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions PRIVATE_FILE = QFile::ReadOwner | QFile::WriteOwner;

// Whether a cache write failure was already reported in this session.
std::atomic<bool> reported{false};

QString flavor_folder(Flavor flavor)
{
    return flavor == Flavor::Normal ? u"normal"_s : u"large"_s;
}

// The image's facts the cache entries are checked against.
struct Source {
    QByteArray uri;
    QByteArray mtime;
    QByteArray size;
};

Source source_of(const QFileInfo& info)
{
    return {uri_of(info.absoluteFilePath()), QByteArray::number(info.lastModified().toSecsSinceEpoch()),
            QByteArray::number(info.size())};
}

// The entry's image when it belongs to this version of the source; absent otherwise.
std::optional<QImage> read_entry(const QString& entry, const Source& source)
{
    if (!QFileInfo::exists(entry)) {
        return std::nullopt;
    }
    // The keys are read with the image: QImageReader::text() splits keys at
    // their first colon, and these keys hold two.
    QImage image(entry, "png");
    if (image.isNull() || image.text(u"Thumb::URI"_s).toUtf8() != source.uri ||
        image.text(u"Thumb::MTime"_s).toUtf8() != source.mtime) {
        return std::nullopt;  // stale, unreadable, or another file's entry under a clashing name
    }
    return image;
}

// Makes each folder from the cache's root down to `folder` that is missing, private to the user.
bool make_folders(const QString& folder)
{
    const QString top = root();
    const QFileInfo above(QFileInfo(top).absolutePath());
    if (!above.isDir() && !QDir().mkpath(above.filePath())) {
        return false;
    }
    QString path = top;
    const QStringList parts = QDir(top).relativeFilePath(folder).split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = -1; i < parts.size(); ++i) {
        if (i >= 0) {
            path += u'/' + parts[i];
        }
        // Another worker may make the same folder at the same moment.
        if (!QFileInfo(path).isDir() && !QDir().mkdir(path, PRIVATE_FOLDER) && !QFileInfo(path).isDir()) {
            return false;
        }
    }
    return true;
}

// Writes the image with the source's keys under `entry`: a private temporary
// file in the same folder renamed over it, so a reader never sees half a file.
bool write_entry(const QString& entry, QImage image, const Source& source)
{
    if (!make_folders(QFileInfo(entry).absolutePath())) {
        return false;
    }
    image.setText(u"Thumb::URI"_s, QString::fromUtf8(source.uri));
    image.setText(u"Thumb::MTime"_s, QString::fromUtf8(source.mtime));
    image.setText(u"Thumb::Size"_s, QString::fromUtf8(source.size));
    image.setText(u"Software"_s, u"Sorvane"_s);
    QTemporaryFile file(entry + u".XXXXXX"_s);
    if (!file.open() || !file.setPermissions(PRIVATE_FILE)) {
        return false;
    }
    QImageWriter writer(&file, "png");
    if (!writer.write(image) || !file.flush()) {
        return false;
    }
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(entry).constData()) != 0) {
        return false;
    }
    file.setAutoRemove(false);  // it is the entry now
    return true;
}

void report_unwritable(const QString& entry)
{
    if (reported.exchange(true)) {
        return;
    }
    error_log::append(u"The thumbnail cache cannot be written; thumbnails are kept in memory only: "_s +
                          QDir::toNativeSeparators(QFileInfo(entry).absolutePath()) + u'\n',
                      false);
}

}  // namespace

int pixels(Flavor flavor)
{
    return flavor == Flavor::Normal ? 128 : 256;
}

QString root()
{
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    const QString base = QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + u"/.cache"_s;
    return QDir::cleanPath(base + u"/thumbnails"_s);
}

QByteArray uri_of(const QString& path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
}

QString file_name(const QString& path)
{
    return QString::fromLatin1(QCryptographicHash::hash(uri_of(path), QCryptographicHash::Md5).toHex()) +
           u".png"_s;
}

QString entry_path(const QString& path, Flavor flavor)
{
    return root() + u'/' + flavor_folder(flavor) + u'/' + file_name(path);
}

QString fail_path(const QString& path)
{
    return root() + u'/' + QString::fromLatin1(FAIL_FOLDER) + u'/' + file_name(path);
}

QImage decode_scaled(const QString& path, Flavor flavor)
{
    QImageReader reader(path);
    const QSize size = reader.size();
    const QSize box(pixels(flavor), pixels(flavor));
    if (size.isValid() && (size.width() > box.width() || size.height() > box.height())) {
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    return reader.read();
}

Thumbnail thumbnail(const QString& path, Flavor flavor)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        return {};
    }
    const Source source = source_of(info);
    const QString entry = entry_path(path, flavor);
    if (std::optional<QImage> cached = read_entry(entry, source)) {
        return {std::move(*cached), true};
    }
    const QString fail = fail_path(path);
    if (read_entry(fail, source)) {
        return {QImage(), true};
    }
    QImage image = decode_scaled(path, flavor);
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    const bool written = image.isNull() ? write_entry(fail, mark, source) : write_entry(entry, image, source);
    if (!written) {
        report_unwritable(image.isNull() ? fail : entry);
    }
    return {std::move(image), false};
}

}  // namespace sorvane::thumbnail_cache
