#include "panes/image_manager.h"

#include "library/atomic_file.h"
#include "library/data_store.h"
#include "library/record_view.h"
#include "shell/config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace sorvane::image_manager {

namespace {

constexpr qint64 COPY_CHUNK = 1 << 20;

QString with_slashes(const QString& reference)
{
    QString path = reference;
    path.replace(u'\\', u'/');
    return path;
}

QString last_component(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString new_file_name(const QString& source)
{
    const QString extension = extension_of(source);
    const QString stem = QUuid::createUuid().toString(QUuid::Id128).left(10);
    return stem + (extension.isEmpty() ? QStringLiteral(".png") : extension);
}

[[noreturn]] void fail(const QFile& file, const QString& path)
{
    throw ImportError(QStringLiteral("%1: %2").arg(file.errorString(), QDir::toNativeSeparators(path)));
}

// Copies the bytes of `from` into `to` through a temporary sibling that is
// flushed to disk and renamed over `to`, so neither a failure nor a crash
// leaves a half-written image under its final name.
void copy_bytes(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        fail(source, from);
    }
    try {
        AtomicFileWriter target(to);
        while (!source.atEnd()) {
            const QByteArray chunk = source.read(COPY_CHUNK);
            if (chunk.isEmpty() && source.error() != QFileDevice::NoError) {
                fail(source, from);
            }
            target.write(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
        }
        target.commit();
    } catch (const SaveError& error) {
        throw ImportError(QString::fromStdString(error.what()));
    }
}

bool is_inside(const QString& folder, const QString& path)
{
    return path == folder || path.startsWith(folder + u'/');
}

// The real path of the file a reference reaches, or empty when it reaches none.
QString canonical_file(const QString& reference)
{
    const std::optional<QString> path = resolve_path(reference);
    return path ? QFileInfo(*path).canonicalFilePath() : QString();
}

// The image references of every item record but `skipped`.
QStringList other_references(const DataStore& ds, const json::Object* skipped)
{
    QStringList references;
    for (const auto& member : ds.items()) {
        if (!member.second.is_array()) {
            continue;
        }
        for (const json::Value& record : member.second.as_array()) {
            if (!record.is_object() || &record.as_object() == skipped) {
                continue;
            }
            const QString image = ItemView(record).image();
            if (!image.isEmpty()) {
                references << image;
            }
        }
    }
    return references;
}

// Every image format taken, in the order the file dialog lists them: the
// common formats first. The other forms below are derived from this list.
const QStringList& extensions_most_common_first()
{
    static const QStringList extensions{QStringLiteral(".png"),  QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                        QStringLiteral(".webp"), QStringLiteral(".gif"), QStringLiteral(".bmp"),
                                        QStringLiteral(".tiff")};
    return extensions;
}

}  // namespace

ImportError::ImportError(const QString& message) : std::runtime_error(message.toStdString()) {}

const QStringList& IMAGE_EXTENSIONS()
{
    static const QStringList sorted = [] {
        QStringList extensions = extensions_most_common_first();
        extensions.sort();
        return extensions;
    }();
    return sorted;
}

QString image_file_patterns()
{
    QStringList patterns;
    for (const QString& extension : extensions_most_common_first()) {
        patterns << u'*' + extension;
    }
    return patterns.join(u' ');
}

QString supported_extensions_text()
{
    return IMAGE_EXTENSIONS().join(QStringLiteral(", "));
}

QString extension_of(const QString& path)
{
    const QString name = last_component(QDir::fromNativeSeparators(path));
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) {
        return {};
    }
    // ".bashrc" and "..x" have no extension: every dot stands at the very beginning.
    bool only_leading_dots = true;
    for (qsizetype i = 0; i <= dot; ++i) {
        if (name[i] != u'.') {
            only_leading_dots = false;
            break;
        }
    }
    return only_leading_dots ? QString() : name.mid(dot);
}

bool has_image_extension(const QString& path)
{
    return IMAGE_EXTENSIONS().contains(extension_of(path).toLower());
}

std::optional<QString> resolve_path(const QString& reference)
{
    if (reference.isEmpty()) {
        return std::nullopt;
    }
    if (QDir::isAbsolutePath(reference)) {
        if (QFileInfo::exists(reference)) {
            return reference;
        }
        const QString slashed = with_slashes(reference);
        if (QFileInfo::exists(slashed)) {
            return slashed;
        }
        return std::nullopt;
    }
    const QString relative = with_slashes(reference);
    // Beside the library first (where new images go when it lives
    // elsewhere), then the application folder, where older ones are.
    const QDir library(config::library_dir());
    const QDir library_images(config::images_dir());
    const QDir app(config::app_dir());
    const QDir images(config::local_images_dir());
    const QString candidates[] = {library.filePath(relative),        library_images.filePath(relative),
                                  library_images.filePath(last_component(relative)), app.filePath(relative),
                                  images.filePath(relative),         images.filePath(last_component(relative))};
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

namespace {

// The references import_image has returned since the program started.
QStringList& session_copies()
{
    static QStringList copies;
    return copies;
}

}  // namespace

QString import_image(const QString& source)
{
    const QString name = new_file_name(source);
    const QDir images(config::images_dir());
    // The application's own images folder is made at start; one beside a
    // library kept elsewhere is made when first needed.
    if (images.path() != QDir(config::local_images_dir()).path()) {
        QDir().mkpath(images.path());
    }
    copy_bytes(source, images.filePath(name));
    QString reference = QString::fromLatin1(IMAGES_FOLDER) + u'/' + name;
    session_copies() << reference;
    return reference;
}

void remove_unused_copies(const DataStore& ds)
{
    QStringList copies = std::exchange(session_copies(), {});
    if (copies.isEmpty()) {
        return;
    }
    // The files the library refers to, each spelling resolved once.
    QSet<QString> used;
    QSet<QString> spellings;
    for (const QString& reference : other_references(ds, nullptr)) {
        if (!spellings.contains(reference)) {
            spellings.insert(reference);
            used.insert(canonical_file(reference));
        }
    }
    for (const QString& copy : std::as_const(copies)) {
        const QString file = canonical_file(copy);
        if (!file.isEmpty() && !spellings.contains(copy) && !used.contains(file)) {
            delete_if_local(copy);
        }
    }
}

void delete_if_local(const QString& reference)
{
    const std::optional<QString> path = resolve_path(reference);
    if (!path) {
        return;
    }
    const QFileInfo file(*path);
    if (file.isDir()) {
        return;
    }
    // Compare real folders: a ".." or a symlinked folder on the way must not
    // lead out of the images folder. The entry itself is removed as it is, so
    // a symlink inside the folder loses only the link, never its target.
    // The folder part is resolved by the system as written (no lexical
    // clean-up, which would misread "link/..").
    const qsizetype slash = path->lastIndexOf(u'/');
    const QString folder_part = slash < 0 ? QStringLiteral(".") : path->left(std::max<qsizetype>(slash, 1));
    const QString name = path->mid(slash + 1);
    const QString folder = QFileInfo(folder_part).canonicalFilePath();
    const auto inside = [&folder](const QString& images_folder) {
        const QString images = QFileInfo(images_folder).canonicalFilePath();
        return !images.isEmpty() && is_inside(images, folder);
    };
    if (folder.isEmpty() || !(inside(config::local_images_dir()) || inside(config::images_dir()))) {
        return;
    }
    QFile::remove(folder + u'/' + name);
}

void delete_if_unused(const DataStore& ds, const QString& reference, const ItemRef& owner)
{
    const QString file = canonical_file(reference);
    if (file.isEmpty()) {
        return;
    }
    // The owner is the first record with its id in its category, as everywhere else.
    const json::Object* skipped = ds.get_item(owner.category_id, owner.item_id);
    // Each spelling is resolved once, however many items share it.
    QSet<QString> checked;
    for (const QString& other : other_references(ds, skipped)) {
        if (other == reference || (!checked.contains(other) && canonical_file(other) == file)) {
            return;
        }
        checked.insert(other);
    }
    delete_if_local(reference);
}

}  // namespace sorvane::image_manager
