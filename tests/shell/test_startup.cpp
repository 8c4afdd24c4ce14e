// The start-up sequence as a person meets it: the main window, the load
// warning, the refusal of a second copy, and the start-up failure report.
#include "shell/app.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "shell/language_dialog.h"
#include "shell/single_instance.h"
#include "shell/startup.h"
#include "test_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;
namespace lock = sorvane::single_instance;

namespace {

// What one message box showed, and whether a probe in another process could take the lock while
// the box was open.
struct SeenBox {
    QString title;
    QString text;
    bool lock_was_free = false;
};

// Exit code 1 from the forked child means it could take the lock, so nothing else holds it. The
// child releases its inherited state first, so only another process's lock counts.
bool lock_is_free()
{
    const pid_t child = fork();
    if (child == 0) {
        lock::release();
        _exit(lock::acquire() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Answers every message box that appears, recording what it said, and closes
// the main window once `close_after` boxes were seen.
class BoxWatcher final : public QObject {
public:
    // close_after is the number of boxes to see before the main window may be closed. A large
    // value such as 99 keeps the window open, for tests where no main window is expected.
    explicit BoxWatcher(int close_after) : close_after_(close_after)
    {
        connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        // Polls every 20 ms from the event loop that run_startup runs, since the boxes and the
        // window are shown from inside that call.
        timer_.start(20);
    }
    QList<SeenBox> boxes;
    bool saw_main_window = false;
    QString main_title;

private:
    void poll()
    {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // The lock probe runs while the box is still open, which is how a test can tell
            // whether the lock was released before the box appeared.
            boxes.append({box->windowTitle(), box->text(), lock_is_free()});
            // Returns after each box, so the main window is only looked at on a later poll, once
            // no modal box is active.
            box->done(QMessageBox::Ok);
            return;
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* app = qobject_cast<sorvane::App*>(widget);
            // The main window is closed only once it is visible and enough boxes have been seen.
            // Closing it is what makes run_startup return.
            if (app != nullptr && app->isVisible() && boxes.size() >= close_after_) {
                saw_main_window = true;
                main_title = app->windowTitle();
                app->close();
            }
        }
    }
    QTimer timer_;
    int close_after_;
};

}  // namespace

class TestStartup final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void start_and_close_saves_and_releases_the_lock();
    void load_warning_is_shown_after_start();
    void second_copy_is_refused_in_the_saved_language();
    void failure_during_start_is_logged_and_shown();
    void first_start_asks_for_the_language();
    void icon_comes_at_every_size();

private:
    QTemporaryDir dir_;
    // The process id of a forked lock holder, or −1 when none is running.
    pid_t holder_ = -1;
};

void TestStartup::init()
{
    // Wiping and recreating the folder removes settings, prompts, backups and the lock file left
    // by the previous test.
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    sorvane::config::set_app_dir_for_testing(dir_.path());
    lock::set_lock_path_for_testing(dir_.filePath(u"sorvane.lock"_s));
    // Unset, so the data file is looked for in the app folder set above.
    qunsetenv("PROMPTS_JSON_PATH");
    sorvane::i18n::set_language(u"ja"_s);
}

void TestStartup::cleanup()
{
    // Kills and reaps the holder forked by the second-copy test, which waits in pause() until this
    // happens.
    if (holder_ > 0) {
        kill(holder_, SIGKILL);
        waitpid(holder_, nullptr, 0);
        holder_ = -1;
    }
}

void TestStartup::start_and_close_saves_and_releases_the_lock()
{
    QVERIFY(write_file(dir_.filePath(u"settings.json"_s), R"({"language": "ja"})"));
    // With 0, the main window is closed as soon as it appears, and no box is expected.
    BoxWatcher watcher(0);
    const int status = sorvane::run_startup(*qApp);
    QCOMPARE(status, 0);
    QVERIFY(watcher.saw_main_window);
    QCOMPARE(watcher.main_title, u"Sorvane  v1.00"_s);
    QVERIFY(watcher.boxes.isEmpty());
    QVERIFY(QFileInfo(dir_.filePath(u"images"_s)).isDir());
    QVERIFY(QFile::exists(dir_.filePath(u"prompts.json"_s)));
    // Checked after run_startup returns: the lock must be free once the window has closed.
    QVERIFY(lock_is_free());
}

void TestStartup::load_warning_is_shown_after_start()
{
    QVERIFY(write_file(dir_.filePath(u"settings.json"_s), R"({"language": "en"})"));
    // Invalid JSON, so loading prompts.json fails.
    QVERIFY(write_file(dir_.filePath(u"prompts.json"_s), "{oops"));
    // Waits for the one load warning before closing the window, so the warning is seen while the
    // main window is already up.
    BoxWatcher watcher(1);
    QCOMPARE(sorvane::run_startup(*qApp), 0);
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].title, u"Loading data"_s);
    QVERIFY(watcher.boxes[0].text.startsWith(u"prompts.json could not be read.\n"_s));
    // The start-up backup copied the unreadable file; closing wrote the empty library.
    QCOMPARE(QDir(dir_.filePath(u"backups"_s)).entryList({u"prompts_*.json"_s}).size(), 1);
    QCOMPARE(QDir(dir_.filePath(u"backups"_s)).entryList({u"unreadable_*.json"_s}).size(), 1);
}

void TestStartup::second_copy_is_refused_in_the_saved_language()
{
    QVERIFY(write_file(dir_.filePath(u"settings.json"_s), R"({"language": "en"})"));
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    // The child takes the lock and reports back through the pipe. The parent's read then blocks
    // until the lock is really held, so the test does not race with the child.
    holder_ = fork();
    if (holder_ == 0) {
        lock::release();
        const char answer = lock::acquire() ? '1' : '0';
        [[maybe_unused]] auto written = write(ready[1], &answer, 1);
        // Keeps the lock held until cleanup() kills this child.
        pause();
        _exit(0);
    }
    char answer = 0;
    QCOMPARE(read(ready[0], &answer, 1), 1);
    QCOMPARE(answer, '1');
    // 99 is never reached, so a main window, if one appeared, would stay open. The test expects
    // none.
    BoxWatcher watcher(99);
    QCOMPARE(sorvane::run_startup(*qApp), 0);
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].title, u"Already running"_s);
    QVERIFY(watcher.boxes[0].text.startsWith(u"Only one copy of this app can run at a time.\n"_s));
    QVERIFY(!watcher.saw_main_window);
    // The refused copy must not have created the data file.
    QVERIFY(!QFile::exists(dir_.filePath(u"prompts.json"_s)));
}

void TestStartup::first_start_asks_for_the_language()
{
    bool asked = false;
    QTimer picker;
    // The picker keeps firing, but it acts only while a LanguageDialog is the active modal widget.
    // Because init removed settings.json, that dialog is expected to appear.
    connect(&picker, &QTimer::timeout, this, [&] {
        if (auto* dialog = qobject_cast<sorvane::LanguageDialog*>(QApplication::activeModalWidget())) {
            asked = true;
            QTest::mouseClick(dialog->findChild<QRadioButton*>(u"language_en"_s), Qt::LeftButton);
            QTest::keyClick(dialog, Qt::Key_Return);
        }
    });
    picker.start(10);
    BoxWatcher watcher(0);
    QCOMPARE(sorvane::run_startup(*qApp), 0);
    QVERIFY(asked);
    QVERIFY(watcher.saw_main_window);
    QCOMPARE(sorvane::i18n::current_language(), u"en"_s);
    QFile settings(sorvane::config::settings_path());
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // The exact bytes fix the written settings as two-space indented JSON holding only the
    // language.
    QCOMPARE(settings.readAll(), QByteArray("{\n  \"language\": \"en\"\n}"));
}

void TestStartup::failure_during_start_is_logged_and_shown()
{
    QVERIFY(write_file(dir_.filePath(u"settings.json"_s), R"({"language": "ja"})"));
    QVERIFY(write_file(dir_.filePath(u"prompts.json"_s), R"({"categories": []})"));
    // A file where the backup folder belongs makes the start-up backup fail.
    QVERIFY(write_file(dir_.filePath(u"backups"_s), "in the way"));
    BoxWatcher watcher(99);
    // A failed start returns 1 and shows one box. Its title is in the ja language named by
    // settings.json.
    QCOMPARE(sorvane::run_startup(*qApp), 1);
    QCOMPARE(watcher.boxes.size(), 1);
    QCOMPARE(watcher.boxes[0].title, u"起動できませんでした"_s);
    const QString log_path = sorvane::config::error_log_path();
    // The report ends with a blank line followed by the error log path, so the path stands on its
    // own line.
    QVERIFY(watcher.boxes[0].text.endsWith(u"\n\n"_s + log_path));
    QVERIFY(watcher.boxes[0].text.contains(u"backup folder"_s));
    // The lock was already free when the failure box was shown, so a new copy could start while it
    // is open.
    QVERIFY(watcher.boxes[0].lock_was_free);
    QFile log(log_path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(log.readAll());
    QVERIFY(entry.startsWith(u"\n===== "_s));
    // section(…, 1, 1) takes the header line after the entry's leading newline. The header starts
    // with "===== " and must end with this marker.
    QVERIFY(entry.section(u'\n', 1, 1).endsWith(u" (起動時) ====="_s));
    QVERIFY(entry.contains(u"backup folder"_s));
}

void TestStartup::icon_comes_at_every_size()
{
    const QIcon icon = sorvane::app_icon();
    QList<QSize> expected;
    // The sizes are expected in ascending order, square, from 16 to 256 pixels.
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        expected << QSize(size, size);
    }
    QCOMPARE(icon.availableSizes(), expected);
    // Drawn, not blank: the corner is clear and the middle is not.
    const QImage image = icon.pixmap(QSize(48, 48)).toImage();
    QCOMPARE(image.size(), QSize(48, 48));
    // A 48×48 image: the corner pixel (0, 0) is fully transparent and the centre (24, 24) is fully
    // opaque.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(24, 24)), 255);
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
