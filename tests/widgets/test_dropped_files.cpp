// Files dropped from a file manager: only local files count, in the order given.

#include "widgets/dropped_files.h"

#include <QMimeData>
#include <QTest>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

class TestDroppedFiles final : public QObject {
    Q_OBJECT

private slots:
    void local_files_in_their_order_data();
    void local_files_in_their_order();
    void no_data_carries_no_files();
};

void TestDroppedFiles::local_files_in_their_order_data()
{
    // Each row gives the URLs put on the drop, text offered beside them, and the paths expected
    // back.
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("text");  // offered beside the links, or empty
    QTest::addColumn<QStringList>("paths");

    const QUrl png = QUrl::fromLocalFile(u"/home/u/b picture.png"_s);
    const QUrl txt = QUrl::fromLocalFile(u"/home/u/a notes.txt"_s);
    const QUrl cjk = QUrl::fromLocalFile(u"/home/u/画像/夕焼け.webp"_s);
    const QUrl web = QUrl(u"https://example.com/c.png"_s);
    const QUrl remote = QUrl(u"sftp://host/home/u/d.png"_s);
    // Sorting by name would put "a notes.txt" first; the result keeps the drop order.
    QTest::newRow("files in drop order, not sorted")
        << QList<QUrl>{png, txt, cjk} << QString()
        << QStringList{u"/home/u/b picture.png"_s, u"/home/u/a notes.txt"_s, u"/home/u/画像/夕焼け.webp"_s};
    // https and sftp links are not local files and are dropped; the local files keep their order
    // relative to each other.
    QTest::newRow("links elsewhere left out, order of the rest kept")
        << QList<QUrl>{web, txt, remote, png} << QString()
        << QStringList{u"/home/u/a notes.txt"_s, u"/home/u/b picture.png"_s};
    QTest::newRow("only links elsewhere") << QList<QUrl>{web, remote} << QString() << QStringList();
    // A path offered only as text yields nothing: only URLs are read.
    QTest::newRow("text without links") << QList<QUrl>{} << u"/home/u/a notes.txt"_s << QStringList();
}

void TestDroppedFiles::local_files_in_their_order()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, text);
    QFETCH(QStringList, paths);
    QMimeData data;
    // Empty lists and texts are not set at all, so the text-only row carries no URL list.
    if (!urls.isEmpty()) {
        data.setUrls(urls);
    }
    if (!text.isEmpty()) {
        data.setText(text);
    }
    QCOMPARE(sorvane::dropped_file_paths(&data), paths);
}

void TestDroppedFiles::no_data_carries_no_files()
{
    // Null mime data gives an empty list.
    QCOMPARE(sorvane::dropped_file_paths(nullptr), QStringList());
}

QTEST_MAIN(TestDroppedFiles)
#include "test_dropped_files.moc"
