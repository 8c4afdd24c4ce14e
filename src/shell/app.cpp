#include "shell/app.h"

#include "library/data_store.h"
#include "shell/config.h"
#include "shell/error_log.h"
#include "shell/i18n.h"

#include <QCloseEvent>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

App::App(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(t(u"Sorvane"_s) + u"  v"_s + QString::fromLatin1(config::APP_VERSION));
    resize(1400, 900);
    QDir().mkpath(config::local_images_dir());
    store_ = std::make_unique<DataStore>();
    store_->make_backup();
    QTimer::singleShot(100, this, &App::show_load_warning);
}

App::~App() = default;

void App::show_load_warning()
{
    if (!store_->load_warning()) {
        return;
    }
    const QString warning = *store_->load_warning();
    store_->clear_load_warning();
    QMessageBox::warning(this, t(u"データの読み込み"_s), warning);
}

void App::_report_error(const QString& report, const QString& message)
{
    error_log::append(report, false);
    std::fputs(report.toLocal8Bit().constData(), stderr);
    QMessageBox::critical(this, u"Error"_s, message);
}

void App::on_close()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    try {
        store_->save();
    } catch (const std::exception& error) {
        _report_error(error_log::describe(error), QString::fromUtf8(error.what()));
    }
}

void App::closeEvent(QCloseEvent* event)
{
    on_close();
    event->accept();
}

}  // namespace sorvane
