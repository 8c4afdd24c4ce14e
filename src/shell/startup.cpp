#include "shell/startup.h"

#include "shell/app.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/error_log.h"
#include "shell/i18n.h"
#include "shell/single_instance.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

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
    QMessageBox::warning(nullptr, t(u"既に起動しています"_s),
                         t(u"このアプリは同時に1つしか起動できません。"_s) + u'\n' + close_other_copy_line());
}

// Start-up failure report: error.log entry with the start-up marker and a box.
int report_startup_failure(const QString& report, const QString& message)
{
    error_log::append(report, true);
    std::fputs(report.toLocal8Bit().constData(), stderr);
    try {
        if (QApplication::instance() != nullptr) {
            QMessageBox::critical(nullptr, u"起動できませんでした"_s,
                                  message + u"\n\n"_s + config::error_log_path());
        }
    } catch (...) {
        // The report never raises a second error.
    }
    return EXIT_FAILURE;
}

int run_locked(QApplication& app, const std::optional<QString>& saved_language)
{
    struct ReleaseGuard {
        ~ReleaseGuard() { single_instance::release(); }
    } guard;
    if (!saved_language) {
        // No language chosen yet: Japanese until the user picks one.
        i18n::set_language(QString::fromLatin1(i18n::DEFAULT_LANGUAGE));
    }
    auto window = std::make_unique<App>();
    window->show();
    return app.exec();
}

}  // namespace

int run_main(int argc, char** argv)
{
    if (!display_available()) {
        std::fputs("sorvane: no display found (DISPLAY is not set). Start it from a desktop session, "
                   "or without one under a virtual display: xvfb-run -a make run\n",
                   stderr);
        return EXIT_FAILURE;
    }
    QApplication app(argc, argv);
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
        return run_locked(app, saved_language);
    } catch (const std::exception& error) {
        return report_startup_failure(error_log::describe(error), QString::fromUtf8(error.what()));
    } catch (...) {
        return report_startup_failure(error_log::describe_unknown(), u"unknown error"_s);
    }
}

}  // namespace sorvane
