// Rotating backups, recovery of an unreadable library file and the guard
// against saving an empty library over one that still holds items.
#include "library/data_store.h"

#include "library/json_io.h"
#include "shell/i18n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

QStringList sorted_entries(const QString& dir, const QStringList& patterns)
{
    QStringList names = QDir(dir).entryList(patterns, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    names.sort();
    return names;
}

// Plain copy that replaces an existing target of the same name.
bool copy_replacing(const QString& from, const QString& to)
{
    if (QFileInfo::exists(to) && !QFile::remove(to)) {
        return false;
    }
    return QFile::copy(from, to);
}

// True when both files can be read and hold the same bytes. Compared a
// block at a time, so a large library costs no copy of itself in memory.
bool same_bytes(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size()) {
        return false;
    }
    constexpr qint64 kBlock = qint64{1} << 20;
    QByteArray block_a(kBlock, Qt::Uninitialized);
    QByteArray block_b(kBlock, Qt::Uninitialized);
    while (true) {
        const qint64 got_a = first.read(block_a.data(), kBlock);
        const qint64 got_b = second.read(block_b.data(), kBlock);
        if (got_a != got_b || got_a < 0) {
            return false;
        }
        if (got_a == 0) {
            return true;
        }
        if (std::memcmp(block_a.constData(), block_b.constData(), static_cast<std::size_t>(got_a)) != 0) {
            return false;
        }
    }
}

void make_folder(const QString& dir)
{
    if (!QDir().mkpath(dir)) {
        throw std::runtime_error(QStringLiteral("cannot create the backup folder %1").arg(dir).toStdString());
    }
}

}  // namespace

QString DataStore::_backup_dir() const
{
    // Beside the file itself: behind a link, that is where the library lives.
    return QFileInfo(file_target()).absoluteDir().filePath(u"backups"_s);
}

QString DataStore::stamped_backup_path(const QString& prefix) const
{
    const QString stamp = clock_().toString(u"yyyyMMdd_HHmmss"_s);
    return QDir(_backup_dir()).filePath(prefix + stamp + u".json"_s);
}

json::Value DataStore::_read_json(const QString& path)
{
    json::Value root = json::parse_file(path);
    if (!root.is_object()) {
        throw json::ParseError("ValueError",
                               std::string("top level is ") + json::kind_name(root) + ", expected object");
    }
    return root;
}

std::optional<QString> DataStore::make_backup(int keep)
{
    if (!QFileInfo::exists(path_)) {
        return std::nullopt;
    }
    const QString dir = _backup_dir();
    make_folder(dir);
    const QStringList patterns{u"prompts_*.json"_s};
    const QStringList existing = sorted_entries(dir, patterns);
    if (!existing.isEmpty()) {
        const QString newest = QDir(dir).filePath(existing.last());
        if (same_bytes(newest, path_)) {
            return newest;
        }
    }
    const QString target = stamped_backup_path(u"prompts_"_s);
    if (!copy_replacing(path_, target)) {
        return std::nullopt;
    }
    const QStringList after = sorted_entries(dir, patterns);
    for (qsizetype i = 0; i + std::max(keep, 1) < after.size(); ++i) {
        QFile::remove(QDir(dir).filePath(after[i]));
    }
    return target;
}

void DataStore::defer_backup(int keep)
{
    // A start that could not keep its backup stops here, as it did when the
    // copy was made at once; only the reading and copying wait.
    if (QFileInfo::exists(path_)) {
        make_folder(_backup_dir());
    }
    deferred_backup_keep_ = keep;
}

std::optional<QString> DataStore::make_deferred_backup()
{
    if (!deferred_backup_keep_) {
        return std::nullopt;
    }
    // Tried once: a backup that cannot be made is reported, and does not
    // stop every later save.
    const int keep = *std::exchange(deferred_backup_keep_, std::nullopt);
    return make_backup(keep);
}

std::optional<QString> DataStore::_quarantine_unreadable()
{
    if (!QFileInfo::exists(path_)) {
        return std::nullopt;
    }
    if (!QDir().mkpath(_backup_dir())) {
        return std::nullopt;
    }
    const QString target = stamped_backup_path(u"unreadable_"_s);
    if (!copy_replacing(path_, target)) {
        return std::nullopt;
    }
    return target;
}

std::optional<std::pair<QString, json::Value>> DataStore::_newest_backup()
{
    const QString dir = _backup_dir();
    const QStringList names = sorted_entries(dir, {u"prompts_*.json"_s, u"emergency_*.json"_s});
    std::optional<std::pair<QString, json::Value>> fallback;
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        const QString candidate = QDir(dir).filePath(*it);
        json::Value root;
        try {
            root = _read_json(candidate);
        } catch (const std::exception&) {
            continue;
        }
        if (item_count_of(root) > 0) {
            return std::make_pair(candidate, std::move(root));
        }
        if (!fallback) {
            fallback = std::make_pair(candidate, std::move(root));
        }
    }
    return fallback;
}

json::Value DataStore::recover(const json::ParseError& error)
{
    const std::optional<QString> kept = _quarantine_unreadable();
    auto backup = _newest_backup();
    QString warning;
    json::Value root = json::make_object();
    if (backup) {
        warning = t(u"prompts.json を読めませんでした。\n自動バックアップから戻しました: {name}"_s,
                    {{u"name"_s, QFileInfo(backup->first).fileName()}});
        root = std::move(backup->second);
    } else {
        warning = t(u"prompts.json を読めませんでした。\n使えるバックアップも無かったため、空の状態で開いています。"_s);
    }
    if (kept) {
        warning += u'\n' + t(u"元のファイルは {name} として backups フォルダに残してあります。"_s,
                             {{u"name"_s, QFileInfo(*kept).fileName()}});
    }
    warning += u"\n("_s + QString::fromStdString(error.kind()) + u": "_s + QString::fromUtf8(error.what()) + u')';
    load_warning_ = warning;
    return root;
}

void DataStore::_guard_mass_wipe()
{
    try {
        if (item_count() > 0 || !QFileInfo::exists(path_)) {
            return;
        }
        json::Value on_disk;
        try {
            on_disk = _read_json(path_);
        } catch (const json::ParseError& error) {
            // A top level that is not an object holds no items; anything
            // unreadable was already set aside when it was loaded.
            return;
        }
        if (item_count_of(on_disk) == 0) {
            return;
        }
        if (QDir().mkpath(_backup_dir())) {
            copy_replacing(path_, stamped_backup_path(u"emergency_"_s));
        }
    } catch (const std::exception&) {
        // A safety copy never stops the save.
    }
}

}  // namespace sorvane
