/*
 * Builds the About box: an icon beside a rich-text label with the program name, translated version
 * line, data folder link and linked libraries with their licences, above a Close button.
 * show_about runs the box modally, unless a test hook is set, which then receives the built box
 * instead. The label's own link opening is off, so its linkActivated handler opens the folder.
 */
#include "shell/about_dialog.h"

#include "shell/config.h"
#include "shell/i18n.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// A function-local static, so the hook exists on first use whatever the order of static
// initialisation; it stays empty until a test sets it.
std::function<void(AboutDialog&)>& dialog_hook()
{
    static std::function<void(AboutDialog&)> hook;
    return hook;
}

// The libraries linked into the program and their licences (as in the
// package's copyright file).
QString libraries_html()
{
    const QStringList lines{
        u"Qt %1 — LGPL-3.0"_s.arg(QString::fromLatin1(qVersion())),
        u"simdjson — Apache-2.0 / MIT"_s,
        u"yaml-cpp — MIT"_s,
        u"zlib — Zlib"_s,
    };
    return lines.join(u"<br>"_s);
}

QString about_html()
{
    const QString folder = config::app_dir();
    // The folder appears twice: as a fully encoded file URL for the href and as plain text for the
    // link. Both are HTML-escaped, so a path holding '<' or '&' cannot break the markup.
    return u"<p><b>%1</b> %2<br>%3<br>%4</p><p>%5<br><a href=\"%6\">%7</a></p><p>%8<br>%9</p>"_s.arg(
        QString::fromLatin1(config::APP_NAME),
        t(u"バージョン {version}"_s, {{u"version"_s, QString::fromLatin1(config::APP_VERSION)}}),
        t(u"プロンプトライブラリ"_s), t(u"MIT ライセンスのフリーソフトウェア"_s), t(u"データフォルダ"_s),
        QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toHtmlEscaped(), folder.toHtmlEscaped(),
        t(u"使用しているライブラリとライセンス"_s), libraries_html());
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(u"about_dialog"_s);
    setWindowTitle(t(u"バージョン情報"_s));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(QSize(64, 64)));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    text_ = new QLabel(about_html(), this);
    text_->setObjectName(u"about_text"_s);
    text_->setTextFormat(Qt::RichText);
    text_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The file manager opens the folder through the desktop's handler of file
    // URLs; no command line is built from the path.
    text_->setOpenExternalLinks(false);
    connect(text_, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    row->addWidget(text_, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void show_about(QWidget* parent)
{
    AboutDialog dialog(parent);
    // With a hook set, the box goes to it and is destroyed when the hook returns, without exec.
    if (dialog_hook()) {
        dialog_hook()(dialog);
        return;
    }
    dialog.exec();
}

namespace testing {

void set_about_dialog_hook(std::function<void(AboutDialog& dialog)> hook)
{
    // Setting an empty function clears the hook and brings back the modal box.
    dialog_hook() = std::move(hook);
}

}  // namespace testing

}  // namespace sorvane
