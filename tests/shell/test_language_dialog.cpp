// The first-run language question.
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "shell/language_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using sorvane::LanguageDialog;

namespace {

// Acts on the language dialog once it is open and modal.
void when_dialog_opens(std::function<void(LanguageDialog*)> act)
{
    // Polls every 10 ms instead of acting at once, because the dialog only becomes the active
    // modal widget after the caller under test has opened it. The timer is parented to qApp, so it
    // outlives this function. Its object name lets init() delete it if a dialog never came.
    auto* timer = new QTimer(qApp);
    timer->setObjectName(u"dialog_watch"_s);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        if (auto* dialog = qobject_cast<LanguageDialog*>(QApplication::activeModalWidget())) {
            // Stopping and scheduling deletion before act() means the action runs once only, even
            // if act() spins an event loop that would deliver more timeouts. deleteLater is needed
            // because the timer's own slot is still running.
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start(10);
}

}  // namespace

// Each test works with a fresh settings file in a private temporary folder and starts with the
// language set to ja.
class TestLanguageDialog final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void radio_labels_name_each_language();
    void placement_data();
    void placement();
    void every_way_of_closing_answers_data();
    void every_way_of_closing_answers();
    void first_run_stores_the_choice();
    void stored_language_never_asks();
    void stays_open_after_leaving_the_top();
    void qt_dialog_buttons_follow_the_language_data();
    void qt_dialog_buttons_follow_the_language();

private:
    QTemporaryDir dir_;
};

// Runs before every test row, so stale watchers, a stored language or a previous row's language
// cannot leak into the next one.
void TestLanguageDialog::init()
{
    // A watcher left by a test whose dialog never opened must not act on the next one.
    qDeleteAll(qApp->findChildren<QTimer*>(u"dialog_watch"_s, Qt::FindDirectChildrenOnly));
    sorvane::config::set_app_dir_for_testing(dir_.path());
    // With no settings file, no language is stored, which is the first-run case that
    // _choose_language asks about.
    QFile::remove(sorvane::config::settings_path());
    sorvane::i18n::set_language(u"ja"_s);
}

void TestLanguageDialog::radio_labels_name_each_language()
{
    LanguageDialog dialog;
    const QStringList expected{u"日本語  (Japanese)"_s, u"English"_s, u"简体中文  (Simplified Chinese)"_s,
                               u"한국어  (Korean)"_s};
    QStringList labels;
    // Radio buttons are found by the object name "language_" plus the code. The loop order ja, en,
    // zh, ko is the order the expected labels list.
    for (const QString& code : {u"ja"_s, u"en"_s, u"zh"_s, u"ko"_s}) {
        auto* radio = dialog.findChild<QRadioButton*>(u"language_"_s + code);
        QVERIFY(radio != nullptr);
        labels << radio->text();
    }
    QCOMPARE(labels, expected);
    // With no click made, ja is expected to be preselected.
    QCOMPARE(dialog.selected(), u"ja"_s);
    QCOMPARE(dialog.windowTitle(), u"Language / 言語"_s);
}

void TestLanguageDialog::placement_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QPoint>("expected");
    // The rows all fit x = (screen width − dialog width) / 2 and y = (screen height − dialog
    // height) / 3. Here that gives 800 − 400 = 400, halved to 200, and 600 − 300 = 300, divided by
    // 3 to 100.
    QTest::newRow("centred, a third from the top") << QSize(800, 600) << QSize(400, 300) << QPoint(200, 100);
    // A dialog wider and taller than the screen gives negative offsets, which are expected to
    // clamp to 0, 0.
    QTest::newRow("larger than the screen") << QSize(800, 600) << QSize(1000, 700) << QPoint(0, 0);
    // Integer division drops the remainder: (801 − 400) / 2 = 200 and (601 − 300) / 3 = 100.
    QTest::newRow("odd sizes round down") << QSize(801, 601) << QSize(400, 300) << QPoint(200, 100);
    // A 0×0 dialog is treated as 1×1, giving (11 − 1) / 2 = 5 and (10 − 1) / 3 = 3.
    QTest::newRow("empty size counts as 1") << QSize(11, 10) << QSize(0, 0) << QPoint(5, 3);
}

void TestLanguageDialog::placement()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, dialog);
    QFETCH(QPoint, expected);
    // _center is static, so it is tested directly without opening a dialog on a real screen.
    QCOMPARE(LanguageDialog::_center(screen.width(), screen.height(), dialog.width(), dialog.height()), expected);
}

void TestLanguageDialog::every_way_of_closing_answers_data()
{
    QTest::addColumn<QString>("pick");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expected");
    // An empty pick means no radio is clicked, so the answer is the preselected ja.
    QTest::newRow("escape untouched") << QString() << u"escape"_s << u"ja"_s;
    QTest::newRow("close button untouched") << QString() << u"close"_s << u"ja"_s;
    QTest::newRow("korean and enter") << u"ko"_s << u"enter"_s << u"ko"_s;
    QTest::newRow("chinese and ok") << u"zh"_s << u"ok"_s << u"zh"_s;
    // Escape after a click still returns the clicked language: every way of closing gives an
    // answer, not a cancel.
    QTest::newRow("english and escape") << u"en"_s << u"escape"_s << u"en"_s;
}

void TestLanguageDialog::every_way_of_closing_answers()
{
    QFETCH(QString, pick);
    QFETCH(QString, how);
    QFETCH(QString, expected);
    when_dialog_opens([pick, how](LanguageDialog* dialog) {
        if (!pick.isEmpty()) {
            QTest::mouseClick(dialog->findChild<QRadioButton*>(u"language_"_s + pick), Qt::LeftButton);
        }
        if (how == u"escape"_s) {
            QTest::keyClick(dialog, Qt::Key_Escape);
        } else if (how == u"enter"_s) {
            QTest::keyClick(dialog, Qt::Key_Return);
        } else if (how == u"ok"_s) {
            QTest::mouseClick(dialog->findChild<QPushButton*>(u"ok"_s), Qt::LeftButton);
        } else {
            // The "close" row closes the dialog as the window's close button would.
            dialog->close();
        }
    });
    // ask_language blocks in the dialog's modal loop. The watcher set up above acts from inside
    // that loop, and the call returns the final selection.
    QCOMPARE(sorvane::ask_language(nullptr), expected);
}

void TestLanguageDialog::first_run_stores_the_choice()
{
    when_dialog_opens([](LanguageDialog* dialog) {
        QTest::mouseClick(dialog->findChild<QRadioButton*>(u"language_ko"_s), Qt::LeftButton);
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    // std::nullopt stands for "no stored language", so the dialog is shown. The choice must then
    // become both the current language and the stored setting.
    sorvane::_choose_language(nullptr, std::nullopt);
    QCOMPARE(sorvane::i18n::current_language(), u"ko"_s);
    QCOMPARE(sorvane::app_settings::get_language(), std::optional<QString>(u"ko"_s));
}

void TestLanguageDialog::stored_language_never_asks()
{
    bool asked = false;
    when_dialog_opens([&asked](LanguageDialog* dialog) {
        asked = true;
        dialog->close();
    });
    // A stored value, even one outside the four offered codes, skips the question and is neither
    // stored again nor applied. The language therefore stays at init's ja.
    sorvane::_choose_language(nullptr, u"fr"_s);
    // Gives the 10 ms watcher several chances to fire in case a dialog had opened. The watcher
    // that is left running is removed by the next init().
    QTest::qWait(50);
    QVERIFY(!asked);
    QVERIFY(!sorvane::app_settings::get_language());
    QCOMPARE(sorvane::i18n::current_language(), u"ja"_s);
}

void TestLanguageDialog::stays_open_after_leaving_the_top()
{
    // The picker is on top only for its first moments; dropping the hint must
    // not close it, and the person's later choice is the answer.
    bool on_top_at_first = false;
    bool open_later = false;
    // Starts true so the final check fails if the delayed action never runs.
    bool on_top_later = true;
    when_dialog_opens([&](LanguageDialog* dialog) {
        on_top_at_first = dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
        // Acts from the dialog's own event loop (not a nested wait), as a person would.
        QTimer::singleShot(700, dialog, [&, dialog] {
            open_later = dialog->isVisible() && QApplication::activeModalWidget() == dialog;
            on_top_later = dialog->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
            QTest::mouseClick(dialog->findChild<QRadioButton*>(u"language_zh"_s), Qt::LeftButton);
            QTest::keyClick(dialog, Qt::Key_Return);
        });
    });
    QCOMPARE(sorvane::ask_language(nullptr), u"zh"_s);
    QVERIFY(on_top_at_first);
    QVERIFY(open_later);
    QVERIFY(!on_top_later);
}

void TestLanguageDialog::qt_dialog_buttons_follow_the_language_data()
{
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("yes");
    QTest::addColumn<QString>("no");
    QTest::newRow("ja") << QStringList{u"ja"_s} << u"はい"_s << u"いいえ"_s;
    QTest::newRow("zh") << QStringList{u"zh"_s} << u"是"_s << u"否"_s;
    QTest::newRow("ko") << QStringList{u"ko"_s} << u"예"_s << u"아니요"_s;
    QTest::newRow("en") << QStringList{u"en"_s} << u"Yes"_s << u"No"_s;
    // Several switches in a row check that the last language wins and that earlier translations
    // are replaced, not stacked.
    QTest::newRow("ja then en") << QStringList{u"ja"_s, u"en"_s} << u"Yes"_s << u"No"_s;
    QTest::newRow("ko then ja") << QStringList{u"ko"_s, u"ja"_s} << u"はい"_s << u"いいえ"_s;
}

void TestLanguageDialog::qt_dialog_buttons_follow_the_language()
{
    QFETCH(QStringList, codes);
    QFETCH(QString, yes);
    QFETCH(QString, no);
    for (const QString& code : codes) {
        sorvane::i18n::set_language(code);
    }
    QMessageBox box(QMessageBox::Question, u"t"_s, u"q"_s, QMessageBox::Yes | QMessageBox::No);
    // Mnemonic ampersands are removed, and startsWith is used, so a styled or longer label still
    // matches on its translated word.
    const auto shown = [](QAbstractButton* button) { return button->text().remove(u'&'); };
    QVERIFY(shown(box.button(QMessageBox::Yes)).startsWith(yes));
    QVERIFY(shown(box.button(QMessageBox::No)).startsWith(no));
}

QTEST_MAIN(TestLanguageDialog)
#include "test_language_dialog.moc"
