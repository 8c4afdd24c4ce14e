#include "widgets/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace sorvane::dialogs {

namespace {

std::function<bool(const testing::Message&)>& message_hook()
{
    static std::function<bool(const testing::Message&)> hook;
    return hook;
}

std::function<QString(const testing::FileRequest&)>& file_hook()
{
    static std::function<QString(const testing::FileRequest&)> hook;
    return hook;
}

bool show(Kind kind, QWidget* parent, const QString& title, const QString& text)
{
    if (message_hook()) {
        return message_hook()(testing::Message{kind, title, text});
    }
    switch (kind) {
    case Kind::Information:
        QMessageBox::information(parent, title, text);
        return true;
    case Kind::Warning:
        QMessageBox::warning(parent, title, text);
        return true;
    case Kind::Critical:
        QMessageBox::critical(parent, title, text);
        return true;
    case Kind::Question:
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
               QMessageBox::Yes;
    }
    return false;
}

}  // namespace

void information(QWidget* parent, const QString& title, const QString& text)
{
    show(Kind::Information, parent, title, text);
}

void warning(QWidget* parent, const QString& title, const QString& text)
{
    show(Kind::Warning, parent, title, text);
}

void critical(QWidget* parent, const QString& title, const QString& text)
{
    show(Kind::Critical, parent, title, text);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text)
{
    return show(Kind::Question, parent, title, text);
}

QString save_file_name(QWidget* parent, const QString& title, const QString& folder, const QString& initial_name,
                       const QStringList& filters, const QString& default_suffix)
{
    if (file_hook()) {
        return file_hook()(testing::FileRequest{true, title, folder, initial_name, filters, default_suffix});
    }
    const QString start = initial_name.isEmpty() ? folder : folder + QLatin1Char('/') + initial_name;
    QFileDialog dialog(parent, title, start, filters.join(QStringLiteral(";;")));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(default_suffix);
    if (dialog.exec() != QDialog::Accepted) {
        return QString();
    }
    return dialog.selectedFiles().value(0);
}

QString open_file_name(QWidget* parent, const QString& title, const QString& folder, const QStringList& filters)
{
    if (file_hook()) {
        return file_hook()(testing::FileRequest{false, title, folder, QString(), filters, QString()});
    }
    return QFileDialog::getOpenFileName(parent, title, folder, filters.join(QStringLiteral(";;")));
}

namespace testing {

void set_message_hook(std::function<bool(const Message&)> hook)
{
    message_hook() = std::move(hook);
}

void set_file_hook(std::function<QString(const FileRequest&)> hook)
{
    file_hook() = std::move(hook);
}

}  // namespace testing
}  // namespace sorvane::dialogs
