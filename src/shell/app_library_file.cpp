// The window's side of a library file that others write too: it watches the
// file and its folder, asks the store to look when they change and when the
// window is activated, tells the user what came in (a notice that does not
// take the focus), looks again at a file a sync client is still writing, and
// offers the conflict copies that sync clients leave beside the file.
#include "shell/app.h"

#include "library/json_io.h"
#include "library/library_merge.h"
#include "shell/error_log.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Changes come in bursts (a sync client writes, renames, sets the time):
// one look after they settle.
constexpr int kSettleMs = 300;
// An unreadable file is looked at again this often, this many times, before
// the window's library is saved over it (its bytes kept first).
constexpr int kUnreadableRetryMs = 500;
constexpr int kUnreadableRetries = 8;
// How long any other save waits for an unreadable file.
constexpr int kSaveWaitMs = 3000;

}  // namespace

void App::_watch_library_file()
{
    if (library_watcher_ == nullptr) {
        library_watcher_ = new QFileSystemWatcher(this);
        connect(library_watcher_, &QFileSystemWatcher::fileChanged, this, [this] { _schedule_file_check(kSettleMs); });
        connect(library_watcher_, &QFileSystemWatcher::directoryChanged, this,
                [this] { _schedule_file_check(kSettleMs); });
    }
    // An atomic replace drops the watch on the file, so the folders are
    // watched too and the file is watched again after every look.
    QStringList wanted;
    const QString target = ds_->file_target();
    for (const QString& path : {target, QFileInfo(target).absolutePath(), QFileInfo(ds_->path()).absolutePath()}) {
        if (QFileInfo::exists(path) && !wanted.contains(path)) {
            wanted << path;
        }
    }
    QStringList missing;
    const QStringList watched = library_watcher_->files() + library_watcher_->directories();
    for (const QString& path : wanted) {
        if (!watched.contains(path)) {
            missing << path;
        }
    }
    if (!missing.isEmpty()) {
        library_watcher_->addPaths(missing);
    }
}

void App::_schedule_file_check(int delay_ms)
{
    if (file_check_timer_ == nullptr) {
        file_check_timer_ = new QTimer(this);
        file_check_timer_->setSingleShot(true);
        connect(file_check_timer_, &QTimer::timeout, this, &App::check_library_file);
    }
    if (!file_check_timer_->isActive() || file_check_timer_->remainingTime() > delay_ms) {
        file_check_timer_->start(delay_ms);
    }
}

void App::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        _schedule_file_check(0);
    }
}

void App::check_library_file()
{
    if (closed_) {
        return;
    }
    // An import or a dialog of the window's own holds references into the
    // library for its own loop: look once it is over.
    if (importing_ || QApplication::activeModalWidget() != nullptr) {
        _schedule_file_check(kUnreadableRetryMs);
        return;
    }
    try {
        const ExternalChange change = ds_->check_disk();
        if (change.kind == ExternalChange::Kind::unreadable) {
            if (++unreadable_checks_ <= kUnreadableRetries) {
                _schedule_file_check(kUnreadableRetryMs);
            } else {
                // Still unreadable: the library is written again, the bytes
                // found there kept first (the store's save does that).
                unreadable_checks_ = 0;
                ds_->set_unreadable_wait(0);
                const auto restore = qScopeGuard([this] { ds_->set_unreadable_wait(kSaveWaitMs); });
                ds_->save();
            }
        } else {
            unreadable_checks_ = 0;
        }
    } catch (const std::exception& error) {
        _report_error(error_log::describe(error), QString::fromUtf8(error.what()));
    }
    _watch_library_file();
    _offer_conflict_copies();
}

QMessageBox* App::external_notice() const
{
    return external_notice_ != nullptr && external_notice_->isVisible() ? external_notice_.data() : nullptr;
}

void App::_show_external_notice(const ExternalChange& change, const QString& headline)
{
    QString text;
    QStringList details;
    switch (change.kind) {
    case ExternalChange::Kind::reloaded:
        if (change.summary.empty()) {
            return;
        }
        text = t(u"ライブラリのファイルが他のプログラムで変更されたため、読み込み直しました。"_s);
        break;
    case ExternalChange::Kind::merged:
        text = headline.isEmpty()
                   ? t(u"ライブラリのファイルが他のプログラムでも変更されていたため、両方の変更を統合して保存しました。"_s)
                   : headline;
        break;
    case ExternalChange::Kind::kept_unreadable:
        text = t(u"ライブラリのファイルを読めなかったため、{name} として backups フォルダに残してから保存しました。"_s,
                 {{u"name"_s, QFileInfo(change.kept_copy).fileName()}});
        details << change.reason;
        break;
    case ExternalChange::Kind::none:
    case ExternalChange::Kind::unreadable:
        return;
    }
    if (change.kind != ExternalChange::Kind::kept_unreadable) {
        if (const QString summary = merge_summary_text(change.summary); !summary.isEmpty()) {
            text += u"\n"_s + summary;
        }
        text += u"\n"_s + t(u"元に戻す (Ctrl+Z) で取り消せます。"_s);
        details.append(QStringList(change.summary.details.begin(), change.summary.details.end()));
        if (!change.summary.rename_conflicts.empty()) {
            details << t(u"両方で名前が変わったカテゴリ（この画面の名前を残しました）:"_s);
            details.append(QStringList(change.summary.rename_conflicts.begin(), change.summary.rename_conflicts.end()));
        }
    }
    // Shown beside the window without taking the focus from what the user
    // is typing; a newer notice replaces an older one.
    if (external_notice_ == nullptr) {
        external_notice_ = new QMessageBox(this);
        external_notice_->setObjectName(u"external_change_notice"_s);
        external_notice_->setIcon(QMessageBox::Information);
        external_notice_->setWindowModality(Qt::NonModal);
        external_notice_->setAttribute(Qt::WA_ShowWithoutActivating);
        external_notice_->setStandardButtons(QMessageBox::Ok);
    }
    external_notice_->setWindowTitle(t(u"ライブラリの変更"_s));
    external_notice_->setText(text);
    external_notice_->setDetailedText(details.join(u'\n'));
    external_notice_->show();
}

void App::_offer_conflict_copies()
{
    if (closed_ || importing_) {
        return;
    }
    for (const QString& path : find_conflict_copies(ds_->file_target())) {
        if (offered_conflict_copies_.contains(path)) {
            continue;
        }
        // Asked once per copy and session: a "no" is not asked again until the next start.
        offered_conflict_copies_ << path;
        const QString date = QLocale().toString(conflict_copy_date(path), QLocale::ShortFormat);
        const bool merge = dialogs::ask_choice(
            this, app_name_,
            t(u"同期ツールが残した競合コピーがあります:\n{name}（{date}）\n\nこのライブラリに統合しますか? 統合したコピーは backups フォルダに移します。"_s,
              {{u"name"_s, QFileInfo(path).fileName()}, {u"date"_s, date}}),
            t(u"統合する"_s), t(u"統合しない"_s));
        if (merge) {
            _merge_conflict_copy(path);
        }
    }
}

void App::_merge_conflict_copy(const QString& path)
{
    json::Value theirs;
    try {
        theirs = DataStore::_read_json(path);
    } catch (const std::exception& error) {
        dialogs::warning(this, app_name_,
                         t(u"競合コピーを読めないため統合しませんでした: {name}\n{reason}"_s,
                           {{u"name"_s, QFileInfo(path).fileName()}, {u"reason"_s, QString::fromUtf8(error.what())}}));
        return;
    }
    try {
        const QFileInfo library(ds_->file_target());
        const std::optional<json::Value> base =
            choose_merge_base(ds_->_backup_dir(), ds_->current_root(), library.lastModified(), theirs,
                              QFileInfo(path).lastModified());
        ExternalChange change;
        change.kind = ExternalChange::Kind::merged;
        change.summary = ds_->merge_in(theirs, base ? &*base : nullptr);
        // The copy is kept, never deleted: it moves in with the backups.
        const QDir backups(ds_->_backup_dir());
        QDir().mkpath(backups.path());
        QFile::rename(path, free_numbered_path(backups, QFileInfo(path).completeBaseName()));
        _show_external_notice(change, t(u"競合コピー {name} を統合して保存しました。"_s,
                                        {{u"name"_s, QFileInfo(path).fileName()}}));
    } catch (const std::exception& error) {
        _report_error(error_log::describe(error), QString::fromUtf8(error.what()));
    }
}

}  // namespace sorvane
