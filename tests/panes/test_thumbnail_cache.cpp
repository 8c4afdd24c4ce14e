// The desktop's thumbnail cache on real files in a private XDG_CACHE_HOME:
// entry names and keys, file and folder modes, current and stale entries,
// fail marks, and a cache that cannot be written.

#include "panes/thumbnail_cache.h"
#include "shell/config.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
namespace cache = sorvane::thumbnail_cache;
using cache::Flavor;

namespace {

// A private cache folder, application folder and pictures folder for one test.
struct CacheFolders {
    // The temporary folder and all that is written under it are removed with the object.
    QTemporaryDir home;
    // Read while the members are set up, before the constructor changes the variable, and put back
    // by the destructor.
    QByteArray kept_xdg = qgetenv("XDG_CACHE_HOME");

    CacheFolders()
    {
        // Only the cache path is set here; the cache folder itself is not created.
        qputenv("XDG_CACHE_HOME", home.filePath(u"cache"_s).toUtf8());
        test_files::make_folder(home.filePath(u"app"_s));
        test_files::make_folder(home.filePath(u"pictures"_s));
        // The application folder is where the error log is written.
        sorvane::config::set_app_dir_for_testing(home.filePath(u"app"_s));
    }
    ~CacheFolders() { qputenv("XDG_CACHE_HOME", kept_xdg); }
    Q_DISABLE_COPY_MOVE(CacheFolders)

    QString picture(const QString& name) const { return home.filePath(u"pictures/"_s + name); }
    QString thumbnails() const { return home.filePath(u"cache/thumbnails"_s); }
    QString error_log() const { return home.filePath(u"app/error.log"_s); }
};

// Writes a one-colour PNG; qFatal ends the whole run on failure, and the path is returned so the
// call can be nested.
QString write_picture(const QString& path, QSize size, Qt::GlobalColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    if (!image.save(path, "PNG")) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// The file has to be open before its modification time can be set; a failed QVERIFY only leaves
// this helper.
void set_mtime(const QString& path, const QDateTime& time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Reads a PNG text key from a cache entry; the result is empty when the key or the file is
// missing.
QString key_of(const QString& entry, const QString& key)
{
    return QImage(entry, "png").text(key);
}

// Masked to the nine owner, group and other bits, because the permissions also carry user bits
// that depend on who runs the test.
QFile::Permissions mode_of(const QString& path)
{
    return QFileInfo(path).permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::WriteOther | QFile::ExeOther);
}

}  // namespace

class TestThumbnailCache final : public QObject {
    Q_OBJECT

private slots:
    void entry_is_named_keyed_and_private_data();
    void entry_is_named_keyed_and_private();
    void current_entry_is_read_instead_of_the_picture();
    void stale_entry_is_made_again();
    void picture_that_does_not_decode_gets_a_fail_mark();
    void unwritable_cache_still_gives_thumbnails_and_logs_once();
};

void TestThumbnailCache::entry_is_named_keyed_and_private_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("encoded_name");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<int>("flavor");
    QTest::addColumn<QSize>("thumbnail");

    // Normal thumbnails fit 128 pixels and large ones 256: 640 by 480 becomes 128 by 96, and 480
    // by 640 becomes 192 by 256.
    QTest::newRow("normal, landscape") << u"a.png"_s << QByteArray("a.png") << QSize(640, 480)
                                       << int(Flavor::Normal) << QSize(128, 96);
    QTest::newRow("large, portrait") << u"b.png"_s << QByteArray("b.png") << QSize(480, 640) << int(Flavor::Large)
                                     << QSize(192, 256);
    // A 100 by 50 picture already fits, so it keeps its size.
    QTest::newRow("small picture is not enlarged") << u"c.png"_s << QByteArray("c.png") << QSize(100, 50)
                                                   << int(Flavor::Large) << QSize(100, 50);
    QTest::newRow("space and non-ASCII are escaped in the URI")
        << u"猫 1.png"_s << QByteArray("%E7%8C%AB%201.png") << QSize(300, 300) << int(Flavor::Normal)
        << QSize(128, 128);
}

void TestThumbnailCache::entry_is_named_keyed_and_private()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, encoded_name);
    QFETCH(QSize, picture);
    QFETCH(int, flavor);
    QFETCH(QSize, thumbnail);
    const CacheFolders folders;
    const QString path = write_picture(folders.picture(name), picture, Qt::darkCyan);

    // The first call makes the entry, so the thumbnail does not come from the cache.
    const cache::Thumbnail made = cache::thumbnail(path, Flavor(flavor));
    QCOMPARE(made.image.size(), thumbnail);
    QVERIFY(!made.cached);

    // The URI written out by hand: the folder needs no escaping, the name does.
    const QByteArray uri = "file://" + QFileInfo(folders.picture(u"x"_s)).absolutePath().toUtf8() + '/' + encoded_name;
    // The entry's name is the hex MD5 of the URI, with .png added, in the normal or large folder.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex());
    const QString folder = folders.thumbnails() + (Flavor(flavor) == Flavor::Normal ? u"/normal"_s : u"/large"_s);
    const QString entry = folder + u'/' + md5 + u".png"_s;
    QVERIFY2(QFileInfo::exists(entry), qPrintable(entry));
    QCOMPARE(key_of(entry, u"Thumb::URI"_s).toUtf8(), uri);
    // MTime is stored as whole seconds since the epoch and Size as the file's length in bytes.
    QCOMPARE(key_of(entry, u"Thumb::MTime"_s),
             QString::number(QFileInfo(path).lastModified().toSecsSinceEpoch()));
    QCOMPARE(key_of(entry, u"Thumb::Size"_s), QString::number(QFileInfo(path).size()));
    QCOMPARE(QImage(entry).size(), thumbnail);

    // The entry is owner read and write only, and both folders are owner only.
    QCOMPARE(mode_of(entry), QFile::ReadOwner | QFile::WriteOwner);
    for (const QString& dir : {folders.thumbnails(), folder}) {
        QCOMPARE(mode_of(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Nothing but the entry is left in the folder (no temporary file).
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{md5 + u".png"_s});
}

// The red image carries only the URI and MTime keys, without Size, and is still taken as current.
void TestThumbnailCache::current_entry_is_read_instead_of_the_picture()
{
    const CacheFolders folders;
    const QString path = write_picture(folders.picture(u"p.png"_s), {640, 480}, Qt::darkCyan);
    QVERIFY(!cache::thumbnail(path, Flavor::Normal).cached);

    // Another program's entry for the same version of the picture, in another colour.
    const QString entry = cache::entry_path(path, Flavor::Normal);
    QImage theirs(128, 96, QImage::Format_RGB32);
    theirs.fill(Qt::red);
    theirs.setText(u"Thumb::URI"_s, key_of(entry, u"Thumb::URI"_s));
    theirs.setText(u"Thumb::MTime"_s, key_of(entry, u"Thumb::MTime"_s));
    QVERIFY(theirs.save(entry, "PNG"));

    const cache::Thumbnail again = cache::thumbnail(path, Flavor::Normal);
    QVERIFY(again.cached);
    QCOMPARE(again.image.pixelColor(5, 5), QColor(Qt::red));
}

void TestThumbnailCache::stale_entry_is_made_again()
{
    const CacheFolders folders;
    const QString path = write_picture(folders.picture(u"p.png"_s), {640, 480}, Qt::darkCyan);
    // Fixed times so the stored MTime changes when the picture does.
    set_mtime(path, QDateTime::fromSecsSinceEpoch(1'600'000'000));
    QCOMPARE(cache::thumbnail(path, Flavor::Normal).image.pixelColor(5, 5), QColor(Qt::darkCyan));

    // The picture is replaced by another one of the same size.
    write_picture(path, {640, 480}, Qt::yellow);
    set_mtime(path, QDateTime::fromSecsSinceEpoch(1'700'000'000));

    const cache::Thumbnail remade = cache::thumbnail(path, Flavor::Normal);
    // The changed MTime makes the old entry stale, so the picture is decoded again, the entry is
    // rewritten with the new time, and the next call is served from the cache.
    QVERIFY(!remade.cached);
    QCOMPARE(remade.image.pixelColor(5, 5), QColor(Qt::yellow));
    const QString entry = cache::entry_path(path, Flavor::Normal);
    QCOMPARE(key_of(entry, u"Thumb::MTime"_s), u"1700000000"_s);
    QCOMPARE(QImage(entry).pixelColor(5, 5), QColor(Qt::yellow));
    QVERIFY(cache::thumbnail(path, Flavor::Normal).cached);
}

void TestThumbnailCache::picture_that_does_not_decode_gets_a_fail_mark()
{
    const CacheFolders folders;
    const QString path = folders.picture(u"broken.png"_s);
    // The PNG signature followed by text, 30 bytes in all, so decoding fails.
    test_files::make_file(path, QByteArray("\x89PNG\r\n\x1a\n this is not a picture", 30));
    set_mtime(path, QDateTime::fromSecsSinceEpoch(1'600'000'000));

    const cache::Thumbnail first = cache::thumbnail(path, Flavor::Normal);
    QVERIFY(first.image.isNull());
    QVERIFY(!first.cached);
    const QString mark = cache::fail_path(path);
    // Fail marks go in a folder of their own under the cache, not next to the normal entries.
    QCOMPARE(QFileInfo(mark).absolutePath(), folders.thumbnails() + u"/fail/sorvane-1.0"_s);
    QCOMPARE(key_of(mark, u"Thumb::URI"_s).toUtf8(), cache::uri_of(path));
    QCOMPARE(key_of(mark, u"Thumb::MTime"_s), u"1600000000"_s);
    QVERIFY(!QFileInfo::exists(cache::entry_path(path, Flavor::Normal)));

    // Not read again while it stays the same...
    const cache::Thumbnail second = cache::thumbnail(path, Flavor::Normal);
    QVERIFY(second.image.isNull());
    // With the picture unchanged, the mark is served from the cache and the picture is not decoded
    // again.
    QVERIFY(second.cached);

    // ...and read again once it changes: now it is a picture.
    write_picture(path, {64, 64}, Qt::green);
    set_mtime(path, QDateTime::fromSecsSinceEpoch(1'700'000'000));
    // The new MTime makes the mark stale; the 64 by 64 picture fits and keeps its size.
    const cache::Thumbnail fixed = cache::thumbnail(path, Flavor::Normal);
    QVERIFY(!fixed.cached);
    QCOMPARE(fixed.image.size(), QSize(64, 64));
}

void TestThumbnailCache::unwritable_cache_still_gives_thumbnails_and_logs_once()
{
    const CacheFolders folders;
    // A file where the cache's folder belongs: no folder can be made there,
    // whoever runs the test (permission bits do not stop root).
    test_files::make_folder(folders.home.filePath(u"cache"_s));
    // Creating the thumbnails folder must fail, so nothing can be cached.
    test_files::make_file(folders.thumbnails(), "not a folder");

    for (const QString& name : {u"one.png"_s, u"two.png"_s}) {
        const QString path = write_picture(folders.picture(name), {640, 480}, Qt::blue);
        // Each picture still gives a 128 by 96 thumbnail, and it never comes from the cache.
        const cache::Thumbnail made = cache::thumbnail(path, Flavor::Normal);
        QCOMPARE(made.image.size(), QSize(128, 96));
        QVERIFY(!made.cached);
    }
    const QString log = QString::fromUtf8(test_files::read_file(folders.error_log()));
    // Two failed writes produce only one log message.
    QCOMPARE(log.count(u"thumbnail cache"_s), 1);
    // The blocking file is left as it was.
    QCOMPARE(test_files::read_file(folders.thumbnails()), QByteArray("not a folder"));
}

// No GUI application is needed, since QImage and the file work run without one.
QTEST_GUILESS_MAIN(TestThumbnailCache)
#include "test_thumbnail_cache.moc"
