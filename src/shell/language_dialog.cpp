/*
 * Implements the first-run language question and the start-up step that uses it. The dialog lists
 * the languages as radio buttons with Japanese checked; every way of closing it copies the checked
 * button's code into result_. ask_language shows the dialog modally near the top third of the
 * primary screen and returns that code. _choose_language asks only when no language is stored,
 * then makes the answer current in i18n and writes it to the settings file.
 */
#include "shell/language_dialog.h"

#include "shell/app_settings.h"
#include "shell/i18n.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Avoids labels like "English  (English)" when the native and English names are the same.
QString radio_label(const Language& language)
{
    if (language.native_name == language.english_name) {
        return language.native_name;
    }
    return language.native_name + u"  ("_s + language.english_name + u')';
}

QLabel* left_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

// Changes the application-wide font, not the widget's own. The first candidate found among
// installed families wins; with none installed the font stays as it was.
void _use_cjk_font(QWidget* widget)
{
    Q_UNUSED(widget);
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : {u"Yu Gothic UI"_s, u"Meiryo UI"_s, u"Segoe UI"_s, u"MS Gothic"_s,
                                  u"Arial Unicode MS"_s}) {
        if (installed.contains(family)) {
            QFont font = QApplication::font();
            font.setFamily(family);
            QApplication::setFont(font);
            return;
        }
    }
}

LanguageDialog::LanguageDialog(QWidget* owner) : QDialog(owner)
{
    _use_cjk_font(this);
    setObjectName(u"language_dialog"_s);
    setWindowTitle(u"Language / 言語"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);

    auto* heading = left_label(u"Choose a language / 言語を選択 / 选择语言 / 언어 선택"_s, this);
    QFont heading_font = QApplication::font();
    heading_font.setPointSize(12);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    layout->addWidget(heading);
    layout->addSpacing(6);
    layout->addWidget(left_label(u"Please choose the language to use.\n使用する言語を選んでください。\n"
                                 u"请选择要使用的语言。\n사용할 언어를 선택해 주세요."_s,
                                 this));
    layout->addSpacing(12);

    group_ = new QButtonGroup(this);
    // Each button carries its code in the "code" property that selected() reads back, and gets the
    // object name language_<code>.
    for (const Language& language : i18n::available_languages()) {
        auto* radio = new QRadioButton(radio_label(language), this);
        radio->setObjectName(u"language_"_s + language.code);
        radio->setProperty("code", language.code);
        radio->setChecked(language.code == QString::fromLatin1(i18n::DEFAULT_LANGUAGE));
        group_->addButton(radio);
        layout->addSpacing(2);
        layout->addWidget(radio, 0, Qt::AlignLeft);
        layout->addSpacing(2);
    }
    layout->addSpacing(12);
    auto* note = left_label(u"You can change this later under Settings → Language.\n"
                            u"この設定は後から「設定 → 言語」で変更できます。"_s,
                            this);
    note->setStyleSheet(u"color: %1;"_s.arg(theme::colours().note_text.name()));
    layout->addWidget(note);
    layout->addSpacing(16);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(u"OK"_s, this);
    ok->setObjectName(u"ok"_s);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &LanguageDialog::_ok);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // With a fixed size constraint the dialog keeps its size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The keyboard starts on the selected language, so arrow keys change it.
    if (QAbstractButton* checked = group_->checkedButton()) {
        checked->setFocus(Qt::OtherFocusReason);
    }
}

QString LanguageDialog::selected() const
{
    const QAbstractButton* checked = group_->checkedButton();
    // Falls back to Japanese when no button is checked.
    return checked != nullptr ? checked->property("code").toString() : QString::fromLatin1(i18n::DEFAULT_LANGUAGE);
}

QPoint LanguageDialog::_center(int screen_w, int screen_h, int w, int h)
{
    w = std::max(w, 1);
    h = std::max(h, 1);
    // Example: on a 1920x1080 screen a 400x300 dialog goes to (760, 260). A dialog larger than the
    // screen is clamped to 0, and sizes below 1 are treated as 1.
    return {std::max(0, (screen_w - w) / 2), std::max(0, (screen_h - h) / 3)};
}

void LanguageDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // Escape, which would normally reject a QDialog, answers with the selection here, like OK.
    case Qt::Key_Escape:
        _ok();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

void LanguageDialog::closeEvent(QCloseEvent* event)
{
    // Keeps a result already set by _ok(); a close from the window frame takes the current
    // selection. accept() then ends exec() as answered.
    if (!result_) {
        result_ = selected();
    }
    event->accept();
    QDialog::closeEvent(event);
    accept();
}

void LanguageDialog::_ok()
{
    result_ = selected();
    accept();
}

QString ask_language(QWidget* owner)
{
    // The owner is used only while visible. _choose_language hides root before calling, so there
    // the dialog has no parent.
    QPointer<LanguageDialog> dialog = new LanguageDialog(owner != nullptr && owner->isVisible() ? owner : nullptr);
    dialog->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        dialog->move(area.topLeft() + LanguageDialog::_center(area.width(), area.height(), dialog->width(),
                                                             dialog->height()));
    }
    // In front when it comes up, without staying on top afterwards.
    // The hint is dropped on the native window: changing the widget's flags
    // would hide the dialog, and hiding a dialog ends its exec() as if it had
    // been answered.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The QPointer check and the dialog as the timer's context guard against the dialog being gone
    // when the 400 ms timer fires.
    QTimer::singleShot(400, dialog, [dialog] {
        if (dialog == nullptr) {
            return;
        }
        if (QWindow* window = dialog->windowHandle()) {
            window->setFlags(window->flags() & ~Qt::WindowStaysOnTopHint);
        }
    });
    dialog->raise();
    dialog->activateWindow();
    dialog->exec();
    QString code = QString::fromLatin1(i18n::DEFAULT_LANGUAGE);
    // The QPointer is null if the dialog was destroyed during exec(); Japanese is returned then.
    if (dialog) {
        code = dialog->result().value_or(code);
        delete dialog.data();
    }
    return code;
}

void _choose_language(QWidget* root, const std::optional<QString>& stored)
{
    // A stored language means nothing is asked.
    if (stored) {
        return;
    }
    try {
        if (root != nullptr) {
            root->hide();
        }
        QString code;
        // Any exception, standard or not, shows root again before it is rethrown. Only
        // std::exception is handled below; others leave this function.
        try {
            code = ask_language(root);
        } catch (...) {
            if (root != nullptr) {
                root->show();
            }
            throw;
        }
        if (root != nullptr) {
            root->show();
        }
        i18n::set_language(code);
        // The returned bool is not checked; if the file was not written, no language is stored, so
        // the question comes again at the next start.
        app_settings::set_language(code);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "language choice failed: %s\n", error.what());
        // After a failure Japanese is made current, and nothing is stored.
        i18n::set_language(QString::fromLatin1(i18n::DEFAULT_LANGUAGE));
        if (root != nullptr) {
            root->show();
        }
    }
}

}  // namespace sorvane
