/*
 * Works out the folder where the program keeps its data and builds every data path from it.
 * app_dir() computes the folder once through app_dir_for_program_in and caches it in a
 * function-local static, which set_app_dir_for_testing can overwrite. Most paths are app_dir()
 * joined with a fixed name; the library file alone can be moved by PROMPTS_JSON_PATH. images_dir
 * follows the library's real folder, so images travel with a library kept elsewhere.
 */
#include "shell/config.h"

#include "library/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace sorvane::config {

namespace {

// The cached application folder; empty means not yet computed, which is how app_dir() knows to
// fill it on first use.
QString& app_dir_storage()
{
    static QString dir;
    return dir;
}

// An installed program sits in PREFIX/bin beside PREFIX/share/applications/APP_ID.desktop.
bool is_installed_layout(const QString& exe_dir)
{
    // For example /usr/bin counts as installed only when
    // /usr/share/applications/app.sorvane.Sorvane.desktop exists; a folder named bin without that
    // file is treated as portable.
    const QDir dir(exe_dir);
    return dir.dirName() == u"bin" &&
           QFileInfo::exists(dir.filePath(QStringLiteral("../share/applications/%1.desktop")
                                              .arg(QString::fromLatin1(APP_ID))));
}

}  // namespace

QString app_dir_for_program_in(const QString& exe_dir)
{
    // The portable layout needs both conditions: not an installed layout, and the folder writable
    // for the current user according to access(W_OK).
    if (!is_installed_layout(exe_dir) && ::access(QFile::encodeName(exe_dir).constData(), W_OK) == 0) {
        return exe_dir;
    }
    // Installed (even where the folder is writable, as for root or a staged
    // tree) or somewhere read-only: keep the user's data in the XDG data folder.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, so the fallback ~/.local/share is used just as when the
    // variable is unset.
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/share");
    }
    const QString dir = base + QStringLiteral("/sorvane");
    QDir().mkpath(dir);
    return dir;
}

QStringList ui_font_candidates()
{
    return {QStringLiteral("Yu Gothic UI"), QStringLiteral("Meiryo UI"), QStringLiteral("MS Gothic"),
            QStringLiteral("Segoe UI")};
}

QString app_dir()
{
    QString& dir = app_dir_storage();
    // Needs a running QCoreApplication for applicationDirPath() unless set_app_dir_for_testing has
    // already filled the cache.
    if (dir.isEmpty()) {
        dir = app_dir_for_program_in(QDir(QCoreApplication::applicationDirPath()).absolutePath());
    }
    return dir;
}

QString prompts_json_path()
{
    const QString env = qEnvironmentVariable("PROMPTS_JSON_PATH");
    if (!env.isEmpty()) {
        return QFileInfo(env).absoluteFilePath();
    }
    return QDir(app_dir()).filePath(QStringLiteral("prompts.json"));
}

QString local_images_dir()
{
    return QDir(app_dir()).filePath(QStringLiteral("images"));
}

QString library_dir()
{
    return QFileInfo(save_target(prompts_json_path())).absolutePath();
}

QString images_dir()
{
    // canonicalFilePath() resolves links and gives an empty string for a missing path. So a
    // missing library folder, or a library that sits in app_dir itself, falls back to
    // app_dir()/images. With PROMPTS_JSON_PATH=/sync/lib/prompts.json the result is
    // /sync/lib/images.
    const QString library = QFileInfo(library_dir()).canonicalFilePath();
    const QString app = QFileInfo(app_dir()).canonicalFilePath();
    if (library.isEmpty() || library == app) {
        return local_images_dir();
    }
    return QDir(library).filePath(QStringLiteral("images"));
}

QString settings_path()
{
    return QDir(app_dir()).filePath(QStringLiteral("settings.json"));
}

QString error_log_path()
{
    return QDir(app_dir()).filePath(QStringLiteral("error.log"));
}

QString tags_dir()
{
    return QDir(app_dir()).filePath(QStringLiteral("tags"));
}

QString tag_cache_path()
{
    return QDir(app_dir()).filePath(QStringLiteral("cache/tag_index.bin"));
}

QStringList wildcard_export_dirs()
{
    return {QDir(app_dir()).filePath(QStringLiteral("wildcards"))};
}

QString default_wildcard_dir()
{
    const QStringList dirs = wildcard_export_dirs();
    // The list is in order of preference, so the first existing folder wins; when none exists the
    // application folder is offered.
    for (const QString& dir : dirs) {
        if (QFileInfo(dir).isDir()) {
            return dir;
        }
    }
    return app_dir();
}

void set_app_dir_for_testing(const QString& dir)
{
    app_dir_storage() = QDir(dir).absolutePath();
}

}  // namespace sorvane::config
