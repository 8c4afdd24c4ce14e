#include "shell/startup.h"

#include "library/library_lock.h"
#include "panes/import_flow.h"
#include "shell/app.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/error_log.h"
#include "shell/heap_tuning.h"
#include "shell/i18n.h"
#include "shell/language_dialog.h"
#include "shell/single_instance.h"
#include "shell/theme_control.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Second line of the "already running" box; it is not a catalogue text.
QString close_other_copy_line()
{
    const QString lang = i18n::current_language();
    if (lang == u"en"_s) {
        return u"Close the window that is already open (including one started from another folder), then start the app again."_s;
    }
    if (lang == u"zh"_s) {
        return u"请关闭已经打开的窗口（包括从其他文件夹启动的），然后重新启动本应用。"_s;
    }
    if (lang == u"ko"_s) {
        return u"이미 열려 있는 창(다른 폴더에서 실행한 것 포함)을 닫은 뒤 다시 실행해 주세요."_s;
    }
    return u"既に開いているウィンドウ（別のフォルダから起動したものを含む）を閉じてから、もう一度起動してください。"_s;
}

bool display_available()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return true;
    }
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void refuse_second_copy()
{
    dialogs::warning(nullptr, t(u"既に起動しています"_s),
                     t(u"このアプリは同時に1つしか起動できません。"_s) + u'\n' + close_other_copy_line());
}

// Start-up failure report: error.log entry with the start-up marker and a box.
int report_startup_failure(const QString& report, const QString& message)
{
    error_log::append(report, true);
    std::fputs(report.toLocal8Bit().constData(), stderr);
    try {
        if (QApplication::instance() != nullptr) {
            dialogs::critical(nullptr, u"起動できませんでした"_s, message + u"\n\n"_s + config::error_log_path());
        }
    } catch (...) {
        // The report never raises a second error.
    }
    return EXIT_FAILURE;
}

// Errors that escape an event handler go to the main window's error report;
// the application keeps running.
class SorvaneApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            report(error_log::describe(error), QString::fromUtf8(error.what()));
        } catch (...) {
            report(error_log::describe_unknown(), u"unknown error"_s);
        }
        return false;
    }

private:
    static void report(const QString& report, const QString& message)
    {
        if (App* app = App::instance()) {
            app->_report_error(report, message);
        } else {
            error_log::append(report, false);
            std::fputs(report.toLocal8Bit().constData(), stderr);
        }
    }
};

int signal_pipe[2] = {-1, -1};

void on_terminate_signal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signal_pipe[1], &byte, 1);
}

// After a signal no one is there to answer a box: a failed save goes to
// error.log and the standard error stream only. True when everything was saved.
bool save_on_signal(App& window)
{
    QString report;
    try {
        window.save_for_close();
        return true;
    } catch (const std::exception& error) {
        report = error_log::describe(error);
    } catch (...) {
        report = error_log::describe_unknown();
    }
    report =
        u"Ending on a signal: the library could not be saved, the data file keeps its previous content.\n"_s + report;
    error_log::append(report, false);
    std::fputs(report.toLocal8Bit().constData(), stderr);
    return false;
}

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C) end the program at
// any moment with the close button's sequence: pending edits are written and
// the library saved. An import under way is given up first and changes
// nothing. The program then leaves every event loop, those of open dialogs
// and of an import included: QApplication::exit, not quit, which asks the
// windows to close and would let one refuse. When the save fails the process
// ends with a failure status.
void close_on_signals(App& window)
{
    if (signal_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signal_pipe[0], &byte, 1);
        abandon_import();
        QApplication::exit(save_on_signal(window) ? EXIT_SUCCESS : EXIT_FAILURE);
    });
    struct sigaction action {};
    action.sa_handler = on_terminate_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(sig, &action, nullptr);
    }
}

// The process's resident memory in KiB (VmRSS), or -1 when unreadable.
long resident_kib()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// For the memory benchmark: types `query` into the item list's search box,
// so the search keeps every record's text, lets the list show the matches,
// and prints the resident memory as "resident_kib=N".
void report_resident(QWidget& window, const QString& query)
{
    if (auto* entry = window.findChild<QLineEdit*>(u"search_entry"_s); entry != nullptr && !query.isEmpty()) {
        entry->setText(query);
        QCoreApplication::processEvents();
    }
    std::printf("resident_kib=%ld\n", resident_kib());
    std::fflush(stdout);
}

// For the start-up and memory benchmarks: prints one line once the main
// window's first frame has been drawn (its first paint, then back in the
// event loop); with SORVANE_REPORT_RESIDENT set, then its resident memory.
class FirstPaintReporter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            auto* window = qobject_cast<QWidget*>(watched);
            QTimer::singleShot(0, this, [window] {
                std::fputs("first_paint\n", stdout);
                std::fflush(stdout);
                if (window != nullptr && qEnvironmentVariableIsSet("SORVANE_REPORT_RESIDENT")) {
                    report_resident(*window, qEnvironmentVariable("SORVANE_REPORT_RESIDENT"));
                }
            });
        }
        return false;
    }
};

int run_locked(QApplication& app, const std::optional<QString>& saved_language)
{
    struct ReleaseGuard {
        ~ReleaseGuard() { single_instance::release(); }
    } guard;
    // The stored theme comes first, so that the language box shows in it too.
    ThemeControl::instance().apply_stored();
    // First run: ask for the interface language before the window exists.
    _choose_language(nullptr, saved_language);
    auto window = std::make_unique<App>();
    release_free_heap();
    close_on_signals(*window);
    if (qEnvironmentVariableIsSet("SORVANE_REPORT_FIRST_PAINT")) {
        window->installEventFilter(new FirstPaintReporter(window.get()));
    }
    window->show();
    return app.exec();
}

}  // namespace

QIcon app_icon()
{
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

int run_main(int argc, char** argv)
{
    if (!display_available()) {
        std::fputs("sorvane: no display found (DISPLAY is not set). Start it from a desktop session, "
                   "or without one under a virtual display: xvfb-run -a make run\n",
                   stderr);
        return EXIT_FAILURE;
    }
    SorvaneApplication app(argc, argv);
    // The desktop matches the window to its entry (and icon) by this id.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(config::APP_ID));
    QApplication::setWindowIcon(app_icon());
    return run_startup(app);
}

int run_startup(QApplication& app)
{
    try {
        const std::optional<QString> saved_language = app_settings::_apply_saved_language();
        if (!single_instance::acquire()) {
            refuse_second_copy();
            return EXIT_SUCCESS;
        }
        // The per-user lock above misses a copy started with another runtime
        // folder, as another user or through a link to the same file; the
        // library's own lock beside the file catches those too.
        const LibraryLock library_lock(config::prompts_json_path());
        if (!library_lock.acquired()) {
            single_instance::release();
            refuse_second_copy();
            return EXIT_SUCCESS;
        }
        return run_locked(app, saved_language);
    } catch (const std::exception& error) {
        return report_startup_failure(error_log::describe(error), QString::fromUtf8(error.what()));
    } catch (...) {
        return report_startup_failure(error_log::describe_unknown(), u"unknown error"_s);
    }
}

}  // namespace sorvane
