// The save dialog as the user meets it: a name typed without an extension gets
// the default one from the dialog itself, a file that already exists under
// that full name is met by the dialog's own overwrite question, and "All files"
// lists every file of the folder, names without a dot too.

#include "widgets/dialogs.h"
#include "test_files.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
namespace dialogs = sorvane::dialogs;

namespace {

// What the user saw while saving: the dialog's filters and suffix, whether the
// file already there was listed under the last filter, and any overwrite question.
struct Session {
    QStringList filters;
    QString default_suffix;
    bool listed_under_last_filter = false;
    QString question;
};

// True when the dialog's file list shows a file of that name.
bool lists(const QFileDialog* dialog, const QString& name)
{
    const auto* view = dialog->findChild<QListView*>(u"listView"_s);
    if (view == nullptr || view->model() == nullptr) {
        return false;
    }
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        if (model->index(row, 0, view->rootIndex()).data().toString() == name) {
            return true;
        }
    }
    return false;
}

// Picks the dialog's last filter at the first look and is true once `existing`
// shows in its list; the list is filtered anew only when the event loop runs,
// so each look is one turn of the timer. Back at the first filter when done.
bool look_under_last_filter(QFileDialog* dialog, const QString& existing, int looks, Session& seen)
{
    constexpr int max_looks = 300;  // three seconds for the folder to be read
    if (looks == 0) {
        dialog->selectNameFilter(dialog->nameFilters().constLast());
        return false;
    }
    seen.listed_under_last_filter = lists(dialog, existing);
    if (!seen.listed_under_last_filter && looks < max_looks) {
        return false;
    }
    dialog->selectNameFilter(dialog->nameFilters().constFirst());
    return true;
}

// Opens the real save dialog for text files, first looks for `existing` (when
// given) under its last filter, then types `typed` into its name field and
// presses Save. An overwrite question is answered with `replace`; a refused one
// leaves the dialog open, and the user then cancels it. Two timers stand in for
// the user, one for each window, as a timer does not fire again while its handler runs.
QString save_as(const QString& folder, const QString& existing, const QString& typed, bool replace, Session& seen)
{
    int looks = 0;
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
        if (!existing.isEmpty() && !look_under_last_filter(dialog, existing, looks++, seen)) {
            return;
        }
        on_dialog.stop();
        seen.filters = dialog->nameFilters();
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
    return dialogs::save_file_name(nullptr, u"Save"_s, folder, u"start.txt"_s, dialogs::text_file_filters(),
                                   QString::fromLatin1(dialogs::TEXT_FILE_SUFFIX));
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
    const QString chosen = save_as(dir.path(), existing, typed, replace, seen);

    QCOMPARE(seen.filters, (QStringList{u"テキストファイル (*.txt)"_s, u"すべてのファイル (*)"_s}));
    QCOMPARE(seen.default_suffix, u"txt"_s);
    QCOMPARE(seen.listed_under_last_filter, !existing.isEmpty());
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
