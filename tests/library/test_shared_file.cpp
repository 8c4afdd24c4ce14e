// The library file shared with other writers: saving through symbolic links,
// and what the store does when another program, device or sync client writes
// the file under it (reload, merge, an unreadable file kept before a save).
#include "library/data_store.h"
#include "library/json_io.h"
#include "library/record_view.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/i18n.h"

#include "library_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace sorvane;
using namespace Qt::Literals::StringLiterals;

namespace {

// Top-level "Cats" (id C) with two items, and "Dogs" (id D) with one.
const char* const kLibrary = R"({
  "categories": [
    {"id": "C", "name": "Cats", "children": []},
    {"id": "D", "name": "Dogs", "children": []}
  ],
  "items": {
    "C": [
      {"id": "c1", "title": "tabby", "text": "tabby cat", "neg": "", "note": "", "image": ""},
      {"id": "c2", "title": "siamese", "text": "siamese cat", "neg": "", "note": "", "image": ""}
    ],
    "D": [
      {"id": "d1", "title": "pug", "text": "pug", "neg": "", "note": "", "image": ""}
    ]
  },
  "ui_state": {"selected_category": "C"}
}
)";

QByteArray library_with(const QByteArray& extra_item_title)
{
    QByteArray text(kLibrary);
    return text.replace(R"({"id": "d1", "title": "pug")",
                        R"({"id": "d9", "title": ")" + extra_item_title +
                            R"(", "text": "x", "neg": "", "note": "", "image": ""},
      {"id": "d1", "title": "pug")");
}

// Writes like a sync client: the finished file renamed over the old one.
bool replace_by_rename(const QString& path, const QByteArray& bytes)
{
    const QString part = path + u".part"_s;
    return fixture::write_file(part, bytes) && std::rename(QFile::encodeName(part).constData(),
                                                           QFile::encodeName(path).constData()) == 0;
}

QStringList titles(const DataStore& store, std::string_view category)
{
    QStringList out;
    for (const json::Value& record : store.get_items(category)) {
        out << ItemView(record).title();
    }
    return out;
}

}  // namespace

class TestSharedFile : public QObject {
    Q_OBJECT

private slots:
    void init();
    void saving_follows_links_data();
    void saving_follows_links();
    void another_writer_is_taken_in_data();
    void another_writer_is_taken_in();
    void a_save_never_overwrites_unread_bytes_data();
    void a_save_never_overwrites_unread_bytes();
    void a_file_that_stays_the_same_is_not_reloaded();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestSharedFile::init()
{
    i18n::set_language(u"ja"_s);
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    config::set_app_dir_for_testing(dir_->path());
    path_ = dir_->filePath(u"prompts.json"_s);
    QVERIFY(fixture::write_file(path_, kLibrary));
}

void TestSharedFile::saving_follows_links_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("relative link") << u"relative"_s;
    QTest::newRow("absolute link") << u"absolute"_s;
    QTest::newRow("chain of two links") << u"chain"_s;
    QTest::newRow("link into another file system") << u"tmpfs"_s;
}

// The usual recipe for moving an application's data into a synced folder:
// the files become links. Saving must update the targets and keep the links.
void TestSharedFile::saving_follows_links()
{
    QFETCH(QString, kind);
    std::unique_ptr<QTemporaryDir> other_fs;
    QString cloud = dir_->filePath(u"cloud"_s);
    if (kind == u"tmpfs"_s) {
        if (!QFileInfo(u"/dev/shm"_s).isDir()) {
            QSKIP("no tmpfs at /dev/shm");
        }
        other_fs = std::make_unique<QTemporaryDir>(u"/dev/shm/sorvane-test-XXXXXX"_s);
        QVERIFY(other_fs->isValid());
        cloud = other_fs->path();
    }
    QVERIFY(QDir().mkpath(cloud));
    const QString library_target = QDir(cloud).filePath(u"prompts.json"_s);
    const QString settings_target = QDir(cloud).filePath(u"settings.json"_s);
    QVERIFY(QFile::rename(path_, library_target));
    QVERIFY(fixture::write_file(settings_target, "{\"language\": \"ja\", \"kept\": 1}\n"));

    const QString settings_link = config::settings_path();
    const auto make_link = [&](const QString& target, const QString& link) {
        if (kind == u"relative"_s) {
            return QFile::link(QDir(QFileInfo(link).path()).relativeFilePath(target), link);
        }
        if (kind == u"chain"_s) {
            const QString middle = link + u".middle"_s;
            return QFile::link(target, middle) && QFile::link(QFileInfo(middle).fileName(), link);
        }
        return QFile::link(target, link);
    };
    QVERIFY(make_link(library_target, path_));
    QVERIFY(make_link(settings_target, settings_link));

    {
        DataStore store(path_);
        QCOMPARE(titles(store, "C"), QStringList({u"tabby"_s, u"siamese"_s}));
        QVERIFY(store.make_backup().has_value());
        store.add_item("C", "maine coon", "maine coon cat");
        QVERIFY(app_settings::set_value("theme", json::Value("dark")));
    }
    QVERIFY(QFileInfo(path_).isSymLink());
    QVERIFY(QFileInfo(settings_link).isSymLink());
    QCOMPARE(QFileInfo(path_).canonicalFilePath(), QFileInfo(library_target).canonicalFilePath());
    QVERIFY(fixture::read_file(library_target).contains("maine coon"));
    const QByteArray settings = fixture::read_file(settings_target);
    QVERIFY(settings.contains("\"theme\": \"dark\""));
    QVERIFY(settings.contains("\"kept\": 1"));
    // Backups live beside the library itself, no temporary file is left.
    QCOMPARE(QDir(QDir(cloud).filePath(u"backups"_s)).entryList({u"prompts_*.json"_s}, QDir::Files).size(), 1);
    QVERIFY(!QFileInfo::exists(library_target + u".tmp"_s));
    QVERIFY(!QFileInfo::exists(dir_->filePath(u"backups"_s)));
    // Read back through the link, as the next start does.
    DataStore again(path_);
    QCOMPARE(titles(again, "C"), QStringList({u"tabby"_s, u"siamese"_s, u"maine coon"_s}));
}

void TestSharedFile::another_writer_is_taken_in_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("renamed over") << u"rename"_s;
    QTest::newRow("rewritten in place") << u"in place"_s;
    QTest::newRow("deleted, then created again") << u"recreate"_s;
}

// Nothing changed in the window: the file is read in as one undo step,
// the listeners hear of a replaced library, and the step takes it back.
void TestSharedFile::another_writer_is_taken_in()
{
    QFETCH(QString, how);
    DataStore store(path_);
    int replaced = 0;
    const StoreSubscription subscription =
        store.subscribe([&](const LibraryChange& change) { replaced += change.replaced ? 1 : 0; });
    std::vector<ExternalChange::Kind> reported;
    store.set_external_change_listener([&](const ExternalChange& change) { reported.push_back(change.kind); });
    store.set_selected_category(std::string("D"));

    const QByteArray theirs = library_with("beagle");
    if (how == u"rename"_s) {
        QVERIFY(replace_by_rename(path_, theirs));
    } else if (how == u"in place"_s) {
        QVERIFY(fixture::write_file(path_, theirs));
    } else {
        QVERIFY(QFile::remove(path_));
        // Between the delete and the new file there is nothing to read.
        QCOMPARE(store.check_disk().kind, ExternalChange::Kind::unreadable);
        QCOMPARE(titles(store, "D"), QStringList({u"pug"_s}));
        QVERIFY(fixture::write_file(path_, theirs));
    }

    const ExternalChange change = store.check_disk();
    QCOMPARE(change.kind, ExternalChange::Kind::reloaded);
    // What came in, for the notice.
    QCOMPARE(change.summary.items_added, 1);
    QCOMPARE(change.summary.items_changed + change.summary.items_removed + change.summary.other_copies, 0);
    QCOMPARE(change.summary.details, std::vector<QString>{u"+ Dogs: beagle"_s});
    QCOMPARE(titles(store, "D"), QStringList({u"beagle"_s, u"pug"_s}));
    QCOMPARE(replaced, 1);
    QCOMPARE(reported, std::vector<ExternalChange::Kind>{ExternalChange::Kind::reloaded});
    // The window's own interface state stays.
    QCOMPARE(store.selected_category(), std::optional<std::string>("D"));
    // Nothing was written: the file is still the other writer's.
    QCOMPARE(fixture::read_file(path_), theirs);
    QCOMPARE(store.peek_undo_label(), std::optional<QString>(u"外部の変更を読み込み"_s));

    // Looking again finds nothing new.
    QCOMPARE(store.check_disk().kind, ExternalChange::Kind::none);

    QCOMPARE(store.undo(), std::optional<QString>(u"外部の変更を読み込み"_s));
    QCOMPARE(titles(store, "D"), QStringList({u"pug"_s}));
    QVERIFY(!fixture::read_file(path_).contains("beagle"));
    QCOMPARE(store.check_disk().kind, ExternalChange::Kind::none);
}

void TestSharedFile::a_save_never_overwrites_unread_bytes_data()
{
    QTest::addColumn<QByteArray>("unreadable");
    QTest::newRow("half a file, as a sync client writes it") << QByteArray(kLibrary).left(120);
    QTest::newRow("not JSON") << QByteArray("\x89PNG\r\n\x1a\n binary");
    QTest::newRow("nested ten thousand deep") << QByteArray(10'000, '[');
    QTest::newRow("an array at the top") << QByteArray("[1, 2, 3]\n");
    QTest::newRow("huge and not JSON") << QByteArray(std::size_t{48} << 20, 'x');
}

// A file that stays unreadable is kept as a numbered copy beside the
// backups before the window's library is written over it.
void TestSharedFile::a_save_never_overwrites_unread_bytes()
{
    QFETCH(QByteArray, unreadable);
    DataStore store(path_);
    store.set_unreadable_wait(0);
    store.set_clock([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); });
    std::vector<ExternalChange> reported;
    store.set_external_change_listener([&](const ExternalChange& change) { reported.push_back(change); });

    QVERIFY(replace_by_rename(path_, unreadable));
    const ExternalChange looked = store.check_disk();
    QCOMPARE(looked.kind, ExternalChange::Kind::unreadable);
    QVERIFY(!looked.reason.isEmpty());
    QVERIFY(reported.empty());
    QCOMPARE(titles(store, "C"), QStringList({u"tabby"_s, u"siamese"_s}));

    // Two saves over two unreadable files: each kept under its own name.
    store.add_item("C", "sphynx", "sphynx cat");
    QVERIFY(replace_by_rename(path_, unreadable + "2"));
    store.add_item("C", "bengal", "bengal cat");

    QCOMPARE(reported.size(), std::size_t{2});
    const QString backups = dir_->filePath(u"backups"_s);
    QCOMPARE(reported[0].kind, ExternalChange::Kind::kept_unreadable);
    QCOMPARE(reported[0].kept_copy, QDir(backups).filePath(u"unreadable_20260102_030405.json"_s));
    QCOMPARE(reported[1].kept_copy, QDir(backups).filePath(u"unreadable_20260102_030405_2.json"_s));
    QCOMPARE(fixture::read_file(reported[0].kept_copy), unreadable);
    QCOMPARE(fixture::read_file(reported[1].kept_copy), unreadable + "2");
    DataStore again(path_);
    QCOMPARE(titles(again, "C"), QStringList({u"tabby"_s, u"siamese"_s, u"sphynx"_s, u"bengal"_s}));
}

void TestSharedFile::a_file_that_stays_the_same_is_not_reloaded()
{
    DataStore store(path_);
    store.add_item("C", "sphynx", "sphynx cat");
    const std::size_t steps = store.undo_snapshots().size();
    // Copied back with the same bytes (a new inode and time): nothing to take in.
    QVERIFY(replace_by_rename(path_, fixture::read_file(path_)));
    QCOMPARE(store.check_disk().kind, ExternalChange::Kind::none);
    QCOMPARE(store.undo_snapshots().size(), steps);

    // A folder where the file was: reported, and the window keeps its library.
    QVERIFY(QFile::remove(path_));
    QVERIFY(QDir().mkdir(path_));
    store.set_unreadable_wait(0);
    QCOMPARE(store.check_disk().kind, ExternalChange::Kind::unreadable);
    QVERIFY_THROWS_EXCEPTION(SaveError, store.add_item("C", "bengal", "bengal cat"));
    QCOMPARE(titles(store, "C"), QStringList({u"tabby"_s, u"siamese"_s, u"sphynx"_s, u"bengal"_s}));

    // A link loop where the file was holds nothing: the library is written as a file again.
    QVERIFY(QDir().rmdir(path_));
    QVERIFY(QFile::link(path_ + u".b"_s, path_) && QFile::link(path_, path_ + u".b"_s));
    QCOMPARE(store.check_disk().kind, ExternalChange::Kind::unreadable);
    store.add_item("C", "manx", "manx cat");
    QVERIFY(!QFileInfo(path_).isSymLink());
    DataStore again(path_);
    QCOMPARE(titles(again, "C"), QStringList({u"tabby"_s, u"siamese"_s, u"sphynx"_s, u"bengal"_s, u"manx"_s}));
}

QTEST_GUILESS_MAIN(TestSharedFile)
#include "test_shared_file.moc"
