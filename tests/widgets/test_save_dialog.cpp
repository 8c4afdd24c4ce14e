// The save dialog as the user meets it: a name typed without an extension gets
// the default one from the dialog itself, and a file that already exists under
// that full name is met by the dialog's own overwrite question.

#include "widgets/dialogs.h"
#include "test_files.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
namespace dialogs = sorvane::dialogs;

namespace {

// What the user saw while saving: the dialog's suffix and any overwrite question.
struct Session {
    QString default_suffix;
    QString question;
};

// Opens the real save dialog, types `typed` into its name field and presses Save.
// An overwrite question is answered with `replace`; a refused one leaves the
// dialog open, and the user then cancels it. Two timers stand in for the user,
// one for each window, as a timer does not fire again while its handler runs.
QString save_as(const QString& folder, const QString& typed, bool replace, Session& seen)
{
    QTimer on_box;
    QObject::connect(&on_box, &QTimer::timeout, &on_box, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.question = box->text();
            box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
        }
    });
    QTimer on_dialog;
    QObject::connect(&on_dialog, &QTimer::timeout, &on_dialog, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        on_dialog.stop();
        seen.default_suffix = dialog->defaultSuffix();
        auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(u"buttonBox"_s);
        QPushButton* save = buttons != nullptr ? buttons->button(QDialogButtonBox::Save) : nullptr;
        if (name != nullptr && save != nullptr) {
            name->setText(typed);
            save->click();
        }
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
    on_box.start(10);
    on_dialog.start(10);
    return dialogs::save_file_name(nullptr, u"Save"_s, folder, u"start.txt"_s,
                                   {u"Text files (*.txt)"_s, u"All files (*)"_s}, u"txt"_s);
}

}  // namespace

class TestSaveDialog final : public QObject {
    Q_OBJECT

private slots:
    void save_dialog_adds_the_suffix_and_asks_before_overwriting_data();
    void save_dialog_adds_the_suffix_and_asks_before_overwriting();
};

void TestSaveDialog::save_dialog_adds_the_suffix_and_asks_before_overwriting_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("existing");  // a file already in the folder, or empty
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("result");    // file name returned, empty for none
    QTest::addColumn<bool>("asked");

    QTest::newRow("bare name gets .txt once") << u"hair"_s << QString() << false << u"hair.txt"_s << false;
    QTest::newRow("name with .txt not doubled") << u"hair.txt"_s << QString() << false << u"hair.txt"_s << false;
    QTest::newRow("own extension kept") << u"list.csv"_s << QString() << false << u"list.csv"_s << false;
    QTest::newRow("bare name of an existing file: kept") << u"hair"_s << u"hair.txt"_s << false << QString() << true;
    QTest::newRow("bare name of an existing file: replaced") << u"hair"_s << u"hair.txt"_s << true << u"hair.txt"_s
                                                             << true;
    QTest::newRow("other file with the bare name") << u"hair"_s << u"hair"_s << false << u"hair.txt"_s << false;
}

void TestSaveDialog::save_dialog_adds_the_suffix_and_asks_before_overwriting()
{
    QFETCH(QString, typed);
    QFETCH(QString, existing);
    QFETCH(bool, replace);
    QFETCH(QString, result);
    QFETCH(bool, asked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!existing.isEmpty()) {
        QVERIFY(test_files::write_file(dir.filePath(existing), "old\n"));
    }

    Session seen;
    const QString chosen = save_as(dir.path(), typed, replace, seen);

    QCOMPARE(seen.default_suffix, u"txt"_s);
    QCOMPARE(chosen, result.isEmpty() ? QString() : dir.filePath(result));
    QCOMPARE(!seen.question.isEmpty(), asked);
    if (asked) {
        QVERIFY2(seen.question.contains(existing), qPrintable(seen.question));
    }
    if (!existing.isEmpty()) {
        QCOMPARE(test_files::read_file(dir.filePath(existing)), QByteArray("old\n"));  // the dialog writes nothing
    }
}

QTEST_MAIN(TestSaveDialog)
#include "test_save_dialog.moc"
