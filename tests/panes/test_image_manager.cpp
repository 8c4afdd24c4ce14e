// The images folder: extensions, imported names, resolving stored references
// (also those written on Windows) and deleting only inside the folder.

#include "library/data_store.h"
#include "panes/image_manager.h"
#include "shell/config.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <optional>

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;
namespace im = sorvane::image_manager;
namespace config = sorvane::config;

namespace {

// An application folder with an images folder, and a second folder outside it.
struct AppFolder {
    // Holds the application folder; QTemporaryDir removes it with its contents when the fixture is
    // destroyed, so each test row starts from an empty folder.
    QTemporaryDir app;
    // A second temporary folder, never given to the configuration, holding import sources and the
    // files that a delete must leave alone.
    QTemporaryDir outside;

    AppFolder()
    {
        // Registered before any file is made, because the tests below expect "images/..."
        // references to resolve against this temporary folder.
        config::set_app_dir_for_testing(app.path());
        // The images folder exists from the start; tests that need it missing, or replaced by a
        // link, remove it themselves.
        test_files::make_folder(app.filePath(u"images"_s));
    }
    QString images() const { return app.filePath(u"images"_s); }
    QString in_images(const QString& name) const { return images() + u'/' + name; }
};

QString canonical(const std::optional<QString>& path)
{
    return path ? QFileInfo(*path).canonicalFilePath() : u"<none>"_s;
}

}  // namespace

// Each pair of slots named x_data and x is a data-driven test: QtTest runs x once for every row
// that x_data adds.
class TestImageManager final : public QObject {
    Q_OBJECT

private slots:
    void extension_rules_data();
    void extension_rules();
    void extensions_listed_sorted();
    void dialog_pattern_lists_the_accepted_extensions();
    void import_names_file_by_ten_hex_digits_data();
    void import_names_file_by_ten_hex_digits();
    void import_failure_is_reported();
    void images_follow_a_library_kept_elsewhere_data();
    void images_follow_a_library_kept_elsewhere();
    void resolve_reference_data();
    void resolve_reference();
    void delete_only_inside_images_data();
    void delete_only_inside_images();
    void delete_through_symlinked_images_folder();
    void file_in_use_by_another_item_is_kept_data();
    void file_in_use_by_another_item_is_kept();
};

// The rows show that extension_of takes the text from the last dot of the final path component and
// keeps its case. A dot at the start of the name does not count, so ".hidden" and "..png" give an
// empty string, while ".face.bmp" gives ".bmp".
void TestImageManager::extension_rules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("upper-case JPG") << u"/x/photo.JPG"_s << u".JPG"_s << true;
    QTest::newRow("upper-case PNG") << u"a.PNG"_s << u".PNG"_s << true;
    QTest::newRow("last dot wins") << u"archive.tar.webp"_s << u".webp"_s << true;
    // Acceptance is by a fixed list of spellings, so ".tif" is rejected while ".tiff" is accepted.
    QTest::newRow("tif is not tiff") << u"scan.tif"_s << u".tif"_s << false;
    QTest::newRow("tiff") << u"scan.tiff"_s << u".tiff"_s << true;
    QTest::newRow("no extension") << u"/x/README"_s << QString() << false;
    QTest::newRow("leading dot only") << u"/x/.hidden"_s << QString() << false;
    QTest::newRow("leading dots only") << u"..png"_s << QString() << false;
    // Only the final component counts: "dir.png/file" gives no extension even though a folder name
    // has one.
    QTest::newRow("dot in folder, not in name") << u"/x/dir.png/file"_s << QString() << false;
    QTest::newRow("hidden name with extension") << u".face.bmp"_s << u".bmp"_s << true;
}

void TestImageManager::extension_rules()
{
    QFETCH(QString, path);
    QFETCH(QString, extension);
    QFETCH(bool, accepted);
    QCOMPARE(im::extension_of(path), extension);
    QCOMPARE(im::has_image_extension(path), accepted);
}

void TestImageManager::extensions_listed_sorted()
{
    // This text is in alphabetical order, unlike the dialog pattern in the next test.
    QCOMPARE(im::supported_extensions_text(), u".bmp, .gif, .jpeg, .jpg, .png, .tiff, .webp"_s);
}

// The pattern keeps its own fixed order. The loop checks each entry against has_image_extension in
// upper case, and the sorted entries must equal IMAGE_EXTENSIONS. The pattern, the list and the
// predicate must therefore be changed together.
void TestImageManager::dialog_pattern_lists_the_accepted_extensions()
{
    const QString patterns = im::image_file_patterns();
    QCOMPARE(patterns, u"*.png *.jpg *.jpeg *.webp *.gif *.bmp *.tiff"_s);
    QStringList extensions;
    for (const QString& pattern : patterns.split(u' ')) {
        QVERIFY2(pattern.startsWith(u'*'), qPrintable(pattern));
        extensions << pattern.mid(1);
        // Upper-casing the extension, for example "photo.WEBP", checks that the predicate ignores
        // case.
        QVERIFY2(im::has_image_extension(u"photo"_s + pattern.mid(1).toUpper()), qPrintable(pattern));
    }
    extensions.sort();
    QCOMPARE(extensions, im::IMAGE_EXTENSIONS());
}

// The rows show that the copy keeps the source's extension verbatim, even a non-image one, and
// falls back to ".png" when the name has none, dot-files included.
void TestImageManager::import_names_file_by_ten_hex_digits_data()
{
    QTest::addColumn<QString>("source_name");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("case of the extension kept") << u"photo.JPG"_s << u".JPG"_s;
    QTest::newRow("no extension gives .png") << u"picture"_s << u".png"_s;
    QTest::newRow("dot-file gives .png") << u".thumbnail"_s << u".png"_s;
    QTest::newRow("any extension is copied") << u"notes.txt"_s << u".txt"_s;
}

void TestImageManager::import_names_file_by_ten_hex_digits()
{
    QFETCH(QString, source_name);
    QFETCH(QString, suffix);
    AppFolder folder;
    const QString source = folder.outside.filePath(source_name);
    // The length of 33 is passed explicitly so that the zero byte and the text after it are kept;
    // the byte comparisons below then show that the copy is exact for binary content.
    const QByteArray bytes("\x89PNG not really\0 with a zero byte", 33);
    QVERIFY(write_file(source, bytes));

    // Importing the same file twice must give two different names, so the name does not depend
    // only on the file's bytes.
    const QString first = im::import_image(source);
    const QString second = im::import_image(source);

    const QRegularExpression form(u"^images/[0-9a-f]{10}"_s + QRegularExpression::escape(suffix) + u'$');
    QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(form.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);
    QCOMPARE(read_file(folder.app.filePath(first)), bytes);
    QCOMPARE(read_file(folder.app.filePath(second)), bytes);
    // Importing copies the file and leaves the source in place.
    QVERIFY(QFileInfo::exists(source));
}

// There are two ways to keep the library elsewhere: the PROMPTS_JSON_PATH environment variable, or
// a prompts.json in the application folder that is a symbolic link to the file in the cloud
// folder.
void TestImageManager::images_follow_a_library_kept_elsewhere_data()
{
    QTest::addColumn<bool>("by_link");
    QTest::newRow("PROMPTS_JSON_PATH") << false;
    QTest::newRow("prompts.json a link") << true;
}

// A library in a synced folder carries its images: new ones go beside it,
// and references made before, in the application folder, still resolve.
void TestImageManager::images_follow_a_library_kept_elsewhere()
{
    QFETCH(bool, by_link);
    AppFolder folder;
    const QString cloud = folder.outside.filePath(u"cloud"_s);
    test_files::make_folder(cloud);
    QVERIFY(write_file(cloud + u"/prompts.json"_s, "{}"));
    if (by_link) {
        QVERIFY(QFile::link(cloud + u"/prompts.json"_s, folder.app.filePath(u"prompts.json"_s)));
    } else {
        qputenv("PROMPTS_JSON_PATH", QFile::encodeName(cloud + u"/prompts.json"_s));
    }
    // The guard clears the variable on every exit, including the early return of a failed QVERIFY,
    // so later tests do not see a library kept elsewhere.
    const auto unset = qScopeGuard([] { qunsetenv("PROMPTS_JSON_PATH"); });
    const QString source = folder.outside.filePath(u"sample.png"_s);
    QVERIFY(write_file(source, "new image"));
    QVERIFY(write_file(folder.in_images(u"old.png"_s), "old image"));

    const QString reference = im::import_image(source);
    QVERIFY2(reference.startsWith(u"images/"_s), qPrintable(reference));
    QCOMPARE(read_file(cloud + u'/' + reference), QByteArray("new image"));
    // The new copy exists only beside the library, not in the application's images folder.
    QVERIFY(!QFileInfo::exists(folder.app.filePath(reference)));
    QCOMPARE(canonical(im::resolve_path(reference)), QFileInfo(cloud + u'/' + reference).canonicalFilePath());
    QCOMPARE(canonical(im::resolve_path(u"images/old.png"_s)), QFileInfo(folder.in_images(u"old.png"_s)).canonicalFilePath());
    // Deleting a no longer used image works in either folder.
    im::delete_if_local(reference);
    QVERIFY(!QFileInfo::exists(cloud + u'/' + reference));
}

void TestImageManager::import_failure_is_reported()
{
    AppFolder folder;
    const QString missing = folder.outside.filePath(u"gone.png"_s);
    try {
        im::import_image(missing);
        QFAIL("a missing source was imported");
    } catch (const im::ImportError& error) {
        // The error message names the source path that could not be read.
        QVERIFY2(error.message().contains(missing), qPrintable(error.message()));
    }

    const QString source = folder.outside.filePath(u"ok.png"_s);
    QVERIFY(write_file(source, "png"));
    // With the images folder gone the copy has nowhere to go. The check after the throw shows that
    // import_image does not create the folder again.
    QVERIFY(QDir(folder.images()).removeRecursively());
    QVERIFY_THROWS_EXCEPTION(im::ImportError, im::import_image(source));
    QVERIFY(!QFileInfo::exists(folder.images()));
}

void TestImageManager::resolve_reference_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("expected");  // relative to the application folder; "<none>" for nothing

    // The rows show the lookup order: first the reference as given, relative to the application
    // folder; then its last component inside images. Backslashes count as separators.
    QTest::newRow("empty") << QString() << u"<none>"_s;
    QTest::newRow("imported reference") << u"images/x.png"_s << u"images/x.png"_s;
    QTest::newRow("written on Windows") << u"images\\x.png"_s << u"images/x.png"_s;
    QTest::newRow("bare name in images") << u"x.png"_s << u"images/x.png"_s;
    // "sub/y.png" exists relative to the application folder and is taken as it is.
    // "elsewhere/x.png" in the next row does not exist, so only its name "x.png" is looked up in
    // images.
    QTest::newRow("relative to the app folder first") << u"sub/y.png"_s << u"sub/y.png"_s;
    QTest::newRow("last component in images") << u"elsewhere/x.png"_s << u"images/x.png"_s;
    // This Windows path cannot exist here, so only its last component is searched for in images.
    QTest::newRow("Windows absolute path, found by name") << u"C:\\Users\\me\\images\\x.png"_s << u"images/x.png"_s;
    QTest::newRow("missing file") << u"images/none.png"_s << u"<none>"_s;
    QTest::newRow("absolute existing") << u"<abs>/outside.png"_s << u"<abs>/outside.png"_s;
    QTest::newRow("absolute missing") << u"<abs>/missing.png"_s << u"<none>"_s;
}

void TestImageManager::resolve_reference()
{
    QFETCH(QString, reference);
    QFETCH(QString, expected);
    AppFolder folder;
    QVERIFY(write_file(folder.in_images(u"x.png"_s), "x"));
    QVERIFY(write_file(folder.app.filePath(u"sub/y.png"_s), "y"));
    QVERIFY(write_file(folder.outside.filePath(u"outside.png"_s), "o"));
    // The placeholders are replaced at run time, because the temporary paths are known only then.
    reference.replace(u"<abs>"_s, folder.outside.path());
    expected.replace(u"<abs>"_s, folder.outside.path());

    const std::optional<QString> resolved = im::resolve_path(reference);
    // The expected path is canonicalised the same way as the result, so a link anywhere in the
    // temporary path cannot make equal files compare unequal.
    const QString want = expected == u"<none>"_s
                             ? expected
                             : QFileInfo(QDir::isAbsolutePath(expected) ? expected : folder.app.filePath(expected))
                                   .canonicalFilePath();
    QCOMPARE(canonical(resolved), want);
}

void TestImageManager::delete_only_inside_images_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("target");  // the file the reference reaches
    QTest::addColumn<bool>("deleted");

    QTest::newRow("imported file") << u"images/x.png"_s << u"<app>/images/x.png"_s << true;
    QTest::newRow("written on Windows") << u"images\\x.png"_s << u"<app>/images/x.png"_s << true;
    QTest::newRow("in a subfolder of images") << u"images/deep/z.png"_s << u"<app>/images/deep/z.png"_s << true;
    QTest::newRow("absolute path inside images") << u"<app>/images/x.png"_s << u"<app>/images/x.png"_s << true;
    QTest::newRow("absolute path outside") << u"<out>/keep.png"_s << u"<out>/keep.png"_s << false;
    // The reference starts with "images/", yet ".." leads out to prompts.json, which must be kept;
    // the text of the reference alone does not decide.
    QTest::newRow("dot-dot out of images") << u"images/../prompts.json"_s << u"<app>/prompts.json"_s << false;
    QTest::newRow("file beside the images folder") << u"prompts.json"_s << u"<app>/prompts.json"_s << false;
    // "images/link" is made below as a link to the outside folder, so a file reached through it
    // lies outside and is kept.
    QTest::newRow("through a symlinked folder") << u"images/link/keep.png"_s << u"<out>/keep.png"_s << false;
    // The target is written as "<out>/../secret.png", with ".." applied after following the link,
    // which makes it the outside folder's secret.png; that file is kept too.
    QTest::newRow("dot-dot behind a symlinked folder") << u"images/link/../secret.png"_s << u"<out>/../secret.png"_s
                                                     << false;
}

void TestImageManager::delete_only_inside_images()
{
    QFETCH(QString, reference);
    QFETCH(QString, target);
    QFETCH(bool, deleted);
    AppFolder folder;
    // The outside folder gets its own parent so that "<out>/.." is a folder of this test.
    QVERIFY(QDir(folder.outside.path()).mkpath(u"inner"_s));
    const QString out = folder.outside.filePath(u"inner"_s);
    QVERIFY(write_file(folder.in_images(u"x.png"_s), "x"));
    QVERIFY(write_file(folder.in_images(u"deep/z.png"_s), "z"));
    QVERIFY(write_file(folder.app.filePath(u"prompts.json"_s), "{}"));
    QVERIFY(write_file(out + u"/keep.png"_s, "k"));
    QVERIFY(write_file(folder.outside.filePath(u"secret.png"_s), "s"));
    QVERIFY(QFile::link(out, folder.in_images(u"link"_s)));
    reference.replace(u"<app>"_s, folder.app.path()).replace(u"<out>"_s, out);
    target.replace(u"<app>"_s, folder.app.path()).replace(u"<out>"_s, out);
    // The target exists before the call, so a false "deleted" shows that the file was kept, not
    // that it was missing.
    QVERIFY(QFileInfo::exists(target));

    im::delete_if_local(reference);

    QCOMPARE(!QFileInfo::exists(target), deleted);
    // No row may remove the images folder itself.
    QVERIFY(QFileInfo(folder.images()).isDir());
}

void TestImageManager::delete_through_symlinked_images_folder()
{
    // The images folder may itself be a link to another disk; its files are still its own.
    AppFolder folder;
    QVERIFY(QDir(folder.images()).removeRecursively());
    // With images replaced by a link, "images/mine.png" lies on the outside folder's disk but
    // still counts as inside images.
    QVERIFY(QFile::link(folder.outside.path(), folder.images()));
    QVERIFY(write_file(folder.outside.filePath(u"mine.png"_s), "m"));
    im::delete_if_local(u"images/mine.png"_s);
    QVERIFY(!QFileInfo::exists(folder.outside.filePath(u"mine.png"_s)));

    // A link inside the folder loses only the link, never the file it points to.
    QVERIFY(write_file(folder.app.filePath(u"prompts.json"_s), "{}"));
    QVERIFY(QFile::link(folder.app.filePath(u"prompts.json"_s), folder.outside.filePath(u"alias.png"_s)));
    im::delete_if_local(u"images/alias.png"_s);
    // isSymLink looks at the link itself; QFileInfo::exists would follow it to prompts.json, which
    // still exists.
    QVERIFY(!QFileInfo(folder.outside.filePath(u"alias.png"_s)).isSymLink());
    QCOMPARE(read_file(folder.app.filePath(u"prompts.json"_s)), QByteArray("{}"));

    // Nothing to resolve, or the folder itself: nothing happens and nothing is reported.
    im::delete_if_local(QString());
    im::delete_if_local(u"images/never.png"_s);
    // "images" reaches the folder itself, which must survive.
    im::delete_if_local(u"images"_s);
    QVERIFY(QFileInfo(folder.images()).isDir());
}

void TestImageManager::file_in_use_by_another_item_is_kept_data()
{
    QTest::addColumn<QString>("own");  // the reference of the item whose image is removed
    QTest::addColumn<QString>("other");  // another item's reference ("<app>": the application folder)
    QTest::addColumn<bool>("deleted");

    // The rows show that references are compared by the file they reach, not by their text.
    QTest::newRow("same text") << u"images/a.png"_s << u"images/a.png"_s << false;
    QTest::newRow("other written on Windows") << u"images/a.png"_s << u"images\\a.png"_s << false;
    QTest::newRow("own written on Windows") << u"images\\a.png"_s << u"images/a.png"_s << false;
    QTest::newRow("other as absolute path") << u"images/a.png"_s << u"<app>/images/a.png"_s << false;
    QTest::newRow("own as absolute path") << u"<app>/images/a.png"_s << u"images/a.png"_s << false;
    QTest::newRow("other by bare file name") << u"images/a.png"_s << u"a.png"_s << false;
    // "<app>/link" is made below as a link to images, so this spelling reaches the same a.png.
    QTest::newRow("other through a symlinked folder") << u"images/a.png"_s << u"<app>/link/a.png"_s << false;
    QTest::newRow("no other reference") << u"images/a.png"_s << QString() << true;
    QTest::newRow("another file") << u"images/a.png"_s << u"images/b.png"_s << true;
    // This file shares the name but is a different file, so the image is still deleted.
    QTest::newRow("same name in another folder") << u"images/a.png"_s << u"<app>/other/a.png"_s << true;
    // A reference to a file that does not exist is no use of a.png.
    QTest::newRow("other's file is missing") << u"images/a.png"_s << u"images/gone.png"_s << true;
}

// Removing an item's image deletes the file only when no other item refers to
// the same file, however that other reference is spelled.
void TestImageManager::file_in_use_by_another_item_is_kept()
{
    QFETCH(QString, own);
    QFETCH(QString, other);
    QFETCH(bool, deleted);
    AppFolder folder;
    own.replace(u"<app>"_s, folder.app.path());
    other.replace(u"<app>"_s, folder.app.path());
    QVERIFY(write_file(folder.in_images(u"a.png"_s), "a"));
    QVERIFY(write_file(folder.in_images(u"b.png"_s), "b"));
    QVERIFY(write_file(folder.app.filePath(u"other/a.png"_s), "not the image"));
    QVERIFY(QFile::link(folder.images(), folder.app.filePath(u"link"_s)));

    // The store sits on prompts.json in the application folder. The "plain" item with an empty
    // reference checks that an empty reference counts as no use.
    sorvane::DataStore store(folder.app.filePath(u"prompts.json"_s));
    const std::string cat = store.add_parent_category("C");
    const std::string owner = store.add_item(cat, "own", "", "", "", own.toStdString());
    store.add_item(cat, "other", "", "", "", other.toStdString());
    store.add_item(cat, "plain", "", "", "", "");

    // The item named here is left out of the search; the "no other reference" row shows that its
    // own reference does not keep the file.
    im::delete_if_unused(store, own, sorvane::ItemRef{cat, owner});

    QCOMPARE(!QFileInfo::exists(folder.in_images(u"a.png"_s)), deleted);
    QVERIFY(QFileInfo::exists(folder.in_images(u"b.png"_s)));
    QVERIFY(QFileInfo::exists(folder.app.filePath(u"other/a.png"_s)));
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication. The moc include is needed because a
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestImageManager)
#include "test_image_manager.moc"
