// Loading, repairing, saving, backing up and recovering the library file.
#include "export/wildcard_export.h"
#include "library/data_store.h"
#include "library/json_io.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;
using sorvane::DataStore;
namespace json = sorvane::json;

namespace {

QByteArray fixture(const QString& name)
{
    // Reads a file from the fixtures folder named at build time; a missing file shows up as empty
    // bytes in the callers' checks.
    return read_file(QStringLiteral(SORVANE_FIXTURES_DIR "/") + name);
}

QStringList backups(const QString& dir, const QString& pattern)
{
    // Lists matching files in the library's backups folder sorted by name, so timestamped names
    // come out oldest first; a missing folder gives an empty list.
    return QDir(dir + u"/backups"_s).entryList({pattern}, QDir::Files, QDir::Name);
}

QByteArray library_with_items(int n, const QByteArray& tag = "x")
{
    // Builds one category c1 holding n items with ids i0 to i(n-1), all titled with tag; for n = 2
    // the list is {"id":"i0",...},{"id":"i1",...}.
    QByteArray items;
    for (int i = 0; i < n; ++i) {
        items += (i ? "," : "") + QByteArray(R"({"id":"i)") + QByteArray::number(i) + R"(","title":")" + tag + R"("})";
    }
    return R"({"categories":[{"id":"c1","name":"C","children":[]}],"items":{"c1":[)" + items + "]}}";
}

// A clock the tests move forward one second per reading.
struct SteppingClock {
    QDateTime now = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    // Each reading first adds one second, so the first name a store makes uses the start time plus
    // one second, and every later reading is one second newer.
    QDateTime operator()()
    {
        now = now.addSecs(1);
        return now;
    }
};

std::string nested_categories(int depth)
{
    // Each level adds a single category holding the next one, ids n0 to n(depth-1); for depth 2,
    // n1 sits inside n0 and has depth 2.
    std::string text = R"({"categories": )";
    for (int i = 0; i < depth; ++i) {
        text += R"([{"id": "n)" + std::to_string(i) + R"(", "name": "L", "children": )";
    }
    text += "[]";
    for (int i = 0; i < depth; ++i) {
        // Each level opened an array and an object, so each is closed with "}]" in reverse order.
        text += "}]";
    }
    text += "}";
    return text;
}

}  // namespace

class TestDataStore final : public QObject {
    Q_OBJECT

private slots:
    void init();

    void file_layout_round_trips_byte_for_byte();
    void ui_state_gets_the_five_keys_first();
    void missing_file_starts_empty_without_warning();
    void byte_order_mark_is_read_and_not_written();
    void tree_repair_data();
    void tree_repair();
    void category_path_and_depth();
    void toggle_open_twice_restores_the_set();
    void interface_state_setters_data();
    void interface_state_setters();
    void interface_state_reads_stored_shapes();
    void move_lock_persists();
    void failed_save_keeps_old_file_and_memory_data();
    void failed_save_under_file_size_limit();
    void leftover_temporary_data();
    void leftover_temporary();
    void deep_tree_loads_saves_and_reloads();
    void tree_deeper_than_the_reader_limit_is_recovered();

    void corpus_files_as_library_data();
    void corpus_files_as_library();
    void backup_is_not_repeated_without_change();
    void backups_rotate_to_twenty();
    void deferred_backup_is_made_before_the_first_save_data();
    void deferred_backup_is_made_before_the_first_save();
    void recovery_prefers_backup_with_items();
    void recovery_without_backups_opens_empty();
    void top_level_array_is_unreadable();
    void recovery_skips_a_backup_of_the_bad_file();
    void emergency_copy_only_when_no_rotating_backup_has_items();
    void wipe_guard_copies_once();
    void backups_follow_a_library_elsewhere();

private:
    QTemporaryDir dir_;
    QString path_;
};

void TestDataStore::init()
{
    // Each test starts from an empty folder so backups and leftovers from the test before cannot
    // change counts; settings and language are set again because a test may have changed them.
    QVERIFY(dir_.isValid());
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    path_ = dir_.filePath(u"prompts.json"_s);
    sorvane::config::set_app_dir_for_testing(dir_.path());
    sorvane::i18n::set_language(u"ja"_s);
}

void TestDataStore::file_layout_round_trips_byte_for_byte()
{
    // The fixture is already in the layout the store writes, so a load followed by a save must
    // reproduce it exactly.
    const QByteArray original = fixture(u"library_layout.json"_s);
    QVERIFY(!original.isEmpty());
    QVERIFY(write_file(path_, original));
    DataStore store(path_);
    QVERIFY(!store.load_warning());
    store.save();
    QCOMPARE(read_file(path_), original);
    // A successful save leaves no temporary file next to the library.
    QVERIFY(!QFile::exists(path_ + u".tmp"_s));
}

void TestDataStore::ui_state_gets_the_five_keys_first()
{
    QVERIFY(write_file(path_, fixture(u"ui_state_order.json"_s)));
    DataStore store(path_);
    // The fixture stores the move lock as on, and the store reads it while loading.
    QVERIFY(store.is_locked());
    store.save();
    // The save puts the ui_state keys in the order kept in the expected fixture, so an unordered
    // file is rewritten to match it.
    QCOMPARE(read_file(path_), fixture(u"ui_state_order.expected.json"_s));
}

void TestDataStore::missing_file_starts_empty_without_warning()
{
    DataStore store(path_);
    QVERIFY(!store.load_warning());
    QVERIFY(store.categories().empty());
    // With no file there is nothing to copy: make_backup returns nothing and creates neither the
    // backups folder nor the library file.
    QVERIFY(!store.make_backup());
    QVERIFY(!QDir(dir_.filePath(u"backups"_s)).exists());
    QVERIFY(!QFile::exists(path_));
}

void TestDataStore::byte_order_mark_is_read_and_not_written()
{
    // The file starts with the three UTF-8 byte order mark bytes before the JSON object.
    QVERIFY(write_file(path_, "\xEF\xBB\xBF" R"({"categories":[{"id":"a","name":"日本","children":[]}]})"));
    DataStore store(path_);
    QVERIFY(!store.load_warning());
    QCOMPARE(store.get_category_path("a"), std::string("日本"));
    store.save();
    const QByteArray saved = read_file(path_);
    // The saved file starts straight with the indented object, without a byte order mark.
    QVERIFY(saved.startsWith("{\n"));
    QVERIFY(saved.contains("\"name\": \"日本\""));
}

void TestDataStore::tree_repair_data()
{
    QTest::addColumn<QByteArray>("categories");
    QTest::addColumn<QStringList>("expected_ids");
    // Id a appears again inside b; the second a and its child z are dropped, and the first a and b
    // stay.
    QTest::newRow("repeated id drops the later subtree")
        << QByteArray(R"([{"id":"a","children":[{"id":"b","children":[{"id":"a","children":[{"id":"z"}]}]}]}])")
        << QStringList{u"a"_s, u"b"_s};
    // A numeric id drops its category together with its child x, an empty id drops its category,
    // and only ok remains.
    QTest::newRow("numeric and empty ids")
        << QByteArray(R"([{"id":5,"children":[{"id":"x"}]},{"id":"","name":"e"},{"id":"ok"}])")
        << QStringList{u"ok"_s};
    // Non-object elements are skipped; k stays, and its non-list children value is replaced with a
    // list, as the loop in tree_repair checks.
    QTest::newRow("non-record elements") << QByteArray(R"([1,"s",null,[],{"id":"k","children":"bad"}])")
                                         << QStringList{u"k"_s};
    // A categories value that is not a list leaves an empty tree.
    QTest::newRow("categories not a list") << QByteArray(R"({"id":"a"})") << QStringList{};
    QTest::newRow("missing id") << QByteArray(R"([{"name":"no id"},{"id":"y","children":[]}])")
                                << QStringList{u"y"_s};
}

void TestDataStore::tree_repair()
{
    QFETCH(QByteArray, categories);
    QFETCH(QStringList, expected_ids);
    // The item list is stored under z, which in the first row is a dropped id; dropping a category
    // must not drop its items.
    QVERIFY(write_file(path_, R"({"categories":)" + categories + R"(,"items":{"z":[{"id":"i","title":"kept"}]}})"));
    DataStore store(path_);
    QStringList ids;
    for (const std::string& id : store.category_ids_in_order()) {
        ids << QString::fromStdString(id);
        const json::Object* node = store.get_category(id);
        QVERIFY(node != nullptr);
        // Every category that stays has children as a JSON array, whatever the file held.
        QVERIFY(node->find("children") != nullptr && node->find("children")->is_array());
    }
    QCOMPARE(ids, expected_ids);
    store.save();
    // The repaired tree is what is written; item lists of dropped ids stay.
    const DataStore reloaded(path_);
    QCOMPARE(reloaded.category_ids_in_order(), store.category_ids_in_order());
    QCOMPARE(reloaded.get_items("z").size(), std::size_t{1});
    QCOMPARE(reloaded.find_item_category("i"), std::optional<std::string>("z"));
}

void TestDataStore::category_path_and_depth()
{
    QVERIFY(write_file(path_, R"({"categories":[{"id":"a","name":"A","children":[{"id":"b","name":"B","children":[{"id":"c","name":"C","children":[]}]}]},{"id":"n","children":[]}]})"));
    const DataStore store(path_);
    QCOMPARE(store.get_category_path("c"), std::string("A/B/C"));
    // A category without a name gets an empty path, as does an unknown id.
    QCOMPARE(store.get_category_path("n"), std::string(""));
    QCOMPARE(store.get_category_path("missing"), std::string(""));
    QCOMPARE(store.depth_of(std::string("a")), 1);
    QCOMPARE(store.depth_of(std::string("b")), 2);
    QCOMPARE(store.depth_of(std::string("c")), 3);
    // An unknown id counts as top level with depth 1, while no id at all gives depth 0.
    QCOMPARE(store.depth_of(std::string("missing")), 1);
    QCOMPARE(store.depth_of(std::nullopt), 0);
    QCOMPARE(store.get_parent_id("c"), std::optional<std::string>("b"));
    QCOMPARE(store.get_parent_id("a"), std::nullopt);
    QCOMPARE(store.get_parent_id("missing"), std::nullopt);
}

void TestDataStore::toggle_open_twice_restores_the_set()
{
    QVERIFY(write_file(path_, R"({"categories":[{"id":"a","children":[]},{"id":"b","children":[]}],"ui_state":{"open_categories":["b"]}})"));
    DataStore store(path_);
    // The newly opened category is appended after the ones already open.
    store.toggle_open("a");
    QCOMPARE(store.open_categories(), (std::vector<std::string>{"b", "a"}));
    // toggle_open writes the file at once: the new "a" already closes the list in the saved
    // indented layout, with no save call.
    QVERIFY(read_file(path_).contains("\"a\"\n    ]"));
    store.toggle_open("a");
    QCOMPARE(store.open_categories(), (std::vector<std::string>{"b"}));
    // A fresh store reads the file and finds only b open after the second toggle.
    QCOMPARE(DataStore(path_).open_categories(), (std::vector<std::string>{"b"}));
}

void TestDataStore::interface_state_setters_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("stored");
    // Each row names a change, the ui_state key it writes and the JSON that key should then hold.
    QTest::newRow("name only off") << u"search_name_only off"_s << QByteArray("search_name_only") << QByteArray("false");
    QTest::newRow("name only on") << u"search_name_only on"_s << QByteArray("search_name_only") << QByteArray("true");
    QTest::newRow("geometry") << u"window_geometry"_s << QByteArray("window_geometry")
                              << QByteArray(R"("800x600+10+-20")");
    QTest::newRow("zoomed") << u"window_zoomed"_s << QByteArray("window_zoomed") << QByteArray("true");
    // The divider positions are stored under the key sash_positions_v2.
    QTest::newRow("dividers") << u"sash_positions"_s << QByteArray("sash_positions_v2") << QByteArray("[210, 550]");
    QTest::newRow("open list replaced") << u"open_categories"_s << QByteArray("open_categories")
                                        << QByteArray(R"(["c", "a"])");
    QTest::newRow("one opened") << u"open a"_s << QByteArray("open_categories") << QByteArray(R"(["b", "a"])");
    // Opening a category that is already open adds no duplicate.
    QTest::newRow("opened twice") << u"open b"_s << QByteArray("open_categories") << QByteArray(R"(["b"])");
    QTest::newRow("one closed") << u"close b"_s << QByteArray("open_categories") << QByteArray("[]");
}

// Each setter writes its key in the file's shape, records no undo step and
// leaves the file alone until the next save; keys the program does not know
// keep their place and value through the save and a reload.
void TestDataStore::interface_state_setters()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, stored);
    // zeta and omega are keys the program does not know, placed around a key it does, to show that
    // unknown keys keep their place and value.
    const QByteArray original =
        R"({"categories":[{"id":"a","name":"A","children":[]},{"id":"b","name":"B","children":[]}],)"
        R"("items":{},"ui_state":{"zeta":{"keep":[1,"x"]},"open_categories":["b"],"omega":null}})";
    QVERIFY(write_file(path_, original));
    DataStore store(path_);
    // The first save puts the file in the store's own layout, so the byte comparison after the
    // change tests only whether the setter wrote.
    store.save();
    const QByteArray before = read_file(path_);

    const std::map<QString, std::function<void(DataStore&)>> changes{
        {u"search_name_only off"_s, [](DataStore& s) { s.set_search_name_only(false); }},
        {u"search_name_only on"_s, [](DataStore& s) { s.set_search_name_only(true); }},
        {u"window_geometry"_s, [](DataStore& s) { s.set_window_geometry("800x600+10+-20"); }},
        {u"window_zoomed"_s, [](DataStore& s) { s.set_window_zoomed(true); }},
        {u"sash_positions"_s, [](DataStore& s) { s.set_sash_positions({210, 550}); }},
        {u"open_categories"_s, [](DataStore& s) { s.set_open_categories({"c", "a"}); }},
        {u"open a"_s, [](DataStore& s) { s.set_category_open("a", true); }},
        {u"open b"_s, [](DataStore& s) { s.set_category_open("b", true); }},
        {u"close b"_s, [](DataStore& s) { s.set_category_open("b", false); }},
    };
    changes.at(change)(store);
    // Interface state is not an undoable edit.
    QVERIFY(!store.can_undo());
    // The setter changed memory only; the file stays as the first save left it.
    QCOMPARE(read_file(path_), before);

    store.save();
    // Round one reads what this store saved; round two reads what a fresh store wrote back after
    // reloading it.
    for (int round = 0; round < 2; ++round) {
        const json::Value saved = json::parse(read_file(path_).toStdString());
        const json::Object& state = saved.as_object().find("ui_state")->as_object();
        const json::Value* written = state.find(key.toStdString());
        QVERIFY(written != nullptr);
        QCOMPARE(*written, json::parse(stored.toStdString()));
        QCOMPARE(*state.find("zeta"), json::parse(R"({"keep": [1, "x"]})"));
        QVERIFY(state.find("omega") != nullptr && state.find("omega")->is_null());
        // Unknown keys keep their order relative to each other through both saves.
        QVERIFY(state.index_of("zeta") < state.index_of("omega"));
        DataStore(path_).save();  // the second round reads what a reload wrote back
    }
}

// The getters read what the window and the search keep: absent keys give the
// defaults, and values of another shape give what the window can use.
void TestDataStore::interface_state_reads_stored_shapes()
{
    // tray holds a string and is read as it is, while neg_tray holds a number and reads as an
    // empty string.
    QVERIFY(write_file(path_, R"({"ui_state":{"tray":"t","neg_tray":3}})"));
    const DataStore fresh(path_);
    // Without the key, search by name only is on.
    QVERIFY(fresh.search_name_only());
    QVERIFY(!fresh.window_zoomed());
    QCOMPARE(fresh.window_geometry(), std::nullopt);
    QVERIFY(fresh.sash_positions().empty());
    QCOMPARE(fresh.tray(), std::string("t"));
    QCOMPARE(fresh.neg_tray(), std::string());

    QVERIFY(write_file(path_, R"({"ui_state":{"search_name_only":0,"window_zoomed":"yes",)"
                              R"("window_geometry":640,"sash_positions_v2":["x",300,null,410]}})"));
    const DataStore odd(path_);
    // 0 reads as off and "yes" as on, a numeric geometry reads as none, and only the whole numbers
    // of the divider list are kept, so ["x",300,null,410] gives {300, 410}.
    QVERIFY(!odd.search_name_only());
    QVERIFY(odd.window_zoomed());
    QCOMPARE(odd.window_geometry(), std::nullopt);
    QCOMPARE(odd.sash_positions(), (std::vector<int>{300, 410}));

    QVERIFY(write_file(path_, R"({"ui_state":{"window_geometry":"300x200+1+2","sash_positions_v2":[]}})"));
    // A string geometry is returned as stored; the empty divider list next to it does not affect
    // it.
    QCOMPARE(DataStore(path_).window_geometry(), std::optional<std::string>("300x200+1+2"));
}

void TestDataStore::move_lock_persists()
{
    DataStore store(path_);
    QVERIFY(!store.is_locked());
    // While the lock is off, the check returns without throwing.
    store._require_unlocked();
    store.set_move_lock(true);
    // set_move_lock writes the file at once, so a new store opened on it sees the lock.
    QVERIFY(DataStore(path_).is_locked());
    try {
        store._require_unlocked();
        QFAIL("the move lock did not refuse");
    } catch (const sorvane::MoveLockError& error) {
        // The refusal's text is in Japanese while Japanese is the language.
        QCOMPARE(error.text(), u"移動ロック中です"_s);
    }
    sorvane::i18n::set_language(u"en"_s);
    try {
        store._require_unlocked();
        QFAIL("the move lock did not refuse");
    } catch (const sorvane::MoveLockError& error) {
        // After switching to English, a new refusal from the same store carries the English text.
        QCOMPARE(error.text(), u"Move lock is on"_s);
    }
}

void TestDataStore::failed_save_keeps_old_file_and_memory_data()
{
    QVERIFY(write_file(path_, library_with_items(1)));
    const QByteArray before = read_file(path_);
    DataStore store(path_);
    store.set_tray("kept in memory");
    // A folder in the way of the temporary file makes the write fail, even as root.
    QVERIFY(QDir().mkpath(path_ + u".tmp"_s));
    QVERIFY_THROWS_EXCEPTION(sorvane::SaveError, store.save());
    // The failed save leaves the file on disk exactly as it was.
    QCOMPARE(read_file(path_), before);
    QDir(path_ + u".tmp"_s).removeRecursively();
    store.save();
    // The in-memory change survived the failure and is written once the obstacle is gone.
    QVERIFY(read_file(path_).contains("kept in memory"));
}

void TestDataStore::failed_save_under_file_size_limit()
{
    QVERIFY(write_file(path_, library_with_items(2)));
    const QByteArray before = read_file(path_);
    // The file size limit is set only in the forked child, so the parent test process keeps
    // writing normally.
    const pid_t child = fork();
    if (child == 0) {
        // The child saves a library larger than its file size limit.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits of 64 bytes, far below the saved library with a 10000-byte tray.
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        DataStore store(path_);
        store.set_tray(std::string(10000, 'x'));
        try {
            store.save();
        } catch (const sorvane::SaveError&) {
            // Exit code 0 means the save threw SaveError, 1 means it reported success; an uncaught
            // exception would end the child abnormally and fail WIFEXITED.
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // The parent sees the old file intact and no temporary file left behind by the child.
    QCOMPARE(read_file(path_), before);
    QVERIFY(!QFile::exists(path_ + u".tmp"_s));
}

void TestDataStore::leftover_temporary_data()
{
    QTest::addColumn<QString>("writer");  // library, settings or wildcard
    QTest::addColumn<QString>("obstacle");  // what stands at the temporary name
    QTest::addColumn<bool>("saved");

    // Three writers times four obstacles give twelve rows, named like "library, folder".
    for (const QString& writer : {u"library"_s, u"settings"_s, u"wildcard"_s}) {
        const auto row = [&](const char* name) -> QTestData& {
            return QTest::addRow("%s, %s", qPrintable(writer), name);
        };
        row("file left by an interrupted save") << writer << u"file"_s << true;
        row("symlink to an existing file") << writer << u"symlink"_s << true;
        row("dangling symlink") << writer << u"dangling"_s << true;
        row("folder") << writer << u"folder"_s << false;
    }
}

// Whatever an interrupted save or someone else left at the temporary name,
// the save replaces it and writes the file, never writing through a symlink;
// only a folder there still makes the save fail, and it is left alone.
void TestDataStore::leftover_temporary()
{
    QFETCH(QString, writer);
    QFETCH(QString, obstacle);
    QFETCH(bool, saved);
    // The wildcard writer targets tray.txt unless the writer is the library or the settings.
    QString target = dir_.filePath(u"tray.txt"_s);
    QByteArray old("old line\n");
    if (writer == u"library"_s) {
        target = path_;
        old = library_with_items(1);
    } else if (writer == u"settings"_s) {
        // The settings file sits in the application folder set in init.
        target = sorvane::config::settings_path();
        old = R"({"language": "ja"})";
    }
    QVERIFY(write_file(target, old));
    const QString tmp = target + u".tmp"_s;
    const QString elsewhere = dir_.filePath(u"elsewhere.txt"_s);
    if (obstacle == u"file"_s) {
        QVERIFY(write_file(tmp, "half-writ"));
    } else if (obstacle == u"symlink"_s) {
        QVERIFY(write_file(elsewhere, "not ours"));
        QVERIFY(QFile::link(elsewhere, tmp));
    } else if (obstacle == u"dangling"_s) {
        // A link to elsewhere.txt, which does not exist, so anything written through it would
        // create that file.
        QVERIFY(QFile::link(elsewhere, tmp));
    } else {
        // Writing a file inside makes tmp a non-empty folder that the test later expects to be
        // left as it is.
        QVERIFY(write_file(tmp + u"/inside"_s, "kept"));
    }

    bool written = false;
    try {
        if (writer == u"library"_s) {
            DataStore store(path_);
            store.set_tray("fresh");
            store.save();
            written = true;
        } else if (writer == u"settings"_s) {
            // set_language reports whether the settings file was written.
            written = sorvane::app_settings::set_language(u"en"_s);
        } else {
            // write_lines returns how many lines it wrote; one means the single line reached the
            // file.
            written = sorvane::wildcard_export::write_lines({u"fresh"_s}, target) == 1;
        }
    } catch (const sorvane::SaveError&) {
        written = false;
    }

    QCOMPARE(written, saved);
    const QByteArray now = read_file(target);
    // Whatever stood at the temporary name, the target itself must not end up as a link.
    QVERIFY(!QFileInfo(target).isSymLink());
    if (saved) {
        QVERIFY2(now.contains(writer == u"settings"_s ? QByteArray(R"("en")") : QByteArray("fresh")), now.constData());
        // After a successful save nothing is left at the temporary name, neither a file nor a
        // link.
        QVERIFY(!QFileInfo(tmp).exists() && !QFileInfo(tmp).isSymLink());
    } else {
        // When the save fails, the old content stays and the folder keeps what was inside it.
        QCOMPARE(now, old);
        QCOMPARE(read_file(tmp + u"/inside"_s), QByteArray("kept"));
    }
    // Nothing was written through a link.
    if (obstacle == u"symlink"_s) {
        // The link's target must keep its content, so nothing was written through the link.
        QCOMPARE(read_file(elsewhere), QByteArray("not ours"));
    } else {
        // For the other obstacles elsewhere.txt must still not exist, which also shows the
        // dangling link was not written through.
        QVERIFY(!QFileInfo::exists(elsewhere));
    }
}

void TestDataStore::deep_tree_loads_saves_and_reloads()
{
    // One thousand nested categories stay within the reader's nesting limit, so the file loads
    // without warning.
    const std::string text = nested_categories(1000);
    QVERIFY(write_file(path_, QByteArray::fromStdString(text)));
    DataStore store(path_);
    QVERIFY(!store.load_warning());
    QCOMPARE(store.category_ids_in_order().size(), std::size_t{1000});
    QCOMPARE(store.depth_of(std::string("n999")), 1000);
    store.save();
    const QByteArray saved = read_file(path_);
    DataStore reloaded(path_);
    QVERIFY(!reloaded.load_warning());
    QCOMPARE(reloaded.depth_of(std::string("n999")), 1000);
    reloaded.save();
    // A second save after reloading must give the same bytes, so the deep tree is written the same
    // way each time.
    QCOMPARE(read_file(path_), saved);
}

void TestDataStore::tree_deeper_than_the_reader_limit_is_recovered()
{
    // Each category level adds an array and an object, so MAX_DEPTH categories nest well past
    // MAX_DEPTH JSON levels.
    QVERIFY(write_file(path_, QByteArray::fromStdString(nested_categories(static_cast<int>(json::MAX_DEPTH)))));
    DataStore store(path_);
    QVERIFY(store.load_warning());
    // The last warning line ends with the reader's depth message, and the store opens empty.
    QVERIFY(store.load_warning()->endsWith(u"levels)"_s));
    QVERIFY(store.categories().empty());
}

void TestDataStore::corpus_files_as_library_data()
{
    QTest::addColumn<QString>("file");
    // Each JSON file in the test-parsing corpus becomes a row; the corpus location is set at build
    // time.
    const QDir dir(QStringLiteral(SORVANE_CORPUS_DIR "/json/test_parsing"));
    for (const QString& name : dir.entryList({u"*.json"_s}, QDir::Files, QDir::Name)) {
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
    }
    if (dir.entryList({u"*.json"_s}, QDir::Files).isEmpty()) {
        // A placeholder row, so the test can skip instead of running with no data.
        QTest::newRow("no corpus") << QString();
    }
}

void TestDataStore::corpus_files_as_library()
{
    QFETCH(QString, file);
    if (file.isEmpty()) {
        QSKIP("JSON test corpus not present");
    }
    const QByteArray bytes = read_file(file);
    QVERIFY(write_file(path_, bytes));
    bool is_object = false;
    try {
        // Only a parseable top-level object counts as a readable library; parse errors and other
        // top-level values take the recovery path below.
        is_object = json::parse(std::string_view(bytes.constData(), bytes.size())).is_object();
    } catch (const json::ParseError&) {
    }
    DataStore store(path_);
    if (is_object) {
        QVERIFY(!store.load_warning());
        // A readable file leaves no unreadable copy, and saving it twice over a reload gives the
        // same bytes.
        QVERIFY(backups(dir_.path(), u"unreadable_*"_s).isEmpty());
        store.save();
        const QByteArray saved = read_file(path_);
        DataStore reloaded(path_);
        reloaded.save();
        QCOMPARE(read_file(path_), saved);
        return;
    }
    QVERIFY(store.load_warning());
    // The store does not touch an unreadable file on disk; it keeps one copy of it in backups.
    QCOMPARE(read_file(path_), bytes);
    const QStringList copies = backups(dir_.path(), u"unreadable_*.json"_s);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(read_file(dir_.filePath(u"backups/"_s + copies.first())), bytes);
    const QStringList lines = store.load_warning()->split(u'\n');
    // The warning's first line names the file that could not be read, and another line names the
    // kept copy.
    QCOMPARE(lines.first(), u"prompts.json を読めませんでした。"_s);
    QVERIFY(lines.contains(u"元のファイルは "_s + copies.first() + u" として backups フォルダに残してあります。"_s));
    // The last line has the shape "(Kind: message)".
    QVERIFY2(lines.last().startsWith(u'(') && lines.last().endsWith(u')') && lines.last().contains(u": "_s),
             qPrintable(lines.last()));
}

void TestDataStore::backup_is_not_repeated_without_change()
{
    QVERIFY(write_file(path_, library_with_items(1)));
    DataStore first(path_);
    // make_backup returns the path of the copy it made.
    const auto made = first.make_backup();
    QVERIFY(made);
    DataStore second(path_);
    // A second store on an unchanged file gets the existing copy's path back and adds no second
    // file.
    QCOMPARE(second.make_backup(), made);
    QCOMPARE(backups(dir_.path(), u"prompts_*.json"_s).size(), 1);
    QCOMPARE(read_file(*made), read_file(path_));
}

void TestDataStore::deferred_backup_is_made_before_the_first_save_data()
{
    QTest::addColumn<bool>("made_after_paint");
    QTest::newRow("the first save comes first") << false;
    QTest::newRow("made after the first paint") << true;
}

// The window puts the start-up backup off until it has painted: whichever
// of that call and the first save comes first copies the file as it was
// loaded, once, and the other adds no second copy.
void TestDataStore::deferred_backup_is_made_before_the_first_save()
{
    QFETCH(bool, made_after_paint);
    const QByteArray loaded = library_with_items(2, "loaded");
    QVERIFY(write_file(path_, loaded));
    DataStore store(path_);
    // defer_backup postpones the start-up backup until make_deferred_backup or the first save.
    store.defer_backup();
    QVERIFY(store.backup_deferred());
    QVERIFY(backups(dir_.path(), u"prompts_*.json"_s).isEmpty());
    std::optional<QString> made;
    if (made_after_paint) {
        made = store.make_deferred_backup();
        QVERIFY(made);
    }
    // Adding a category saves, so a pending backup must copy the loaded file before this save
    // overwrites it.
    QVERIFY(!store.add_parent_category("new").empty());
    QVERIFY(!store.backup_deferred());
    // The save did overwrite the loaded content, yet the single copy still holds the loaded bytes.
    QVERIFY(read_file(path_) != loaded);
    const QStringList copies = backups(dir_.path(), u"prompts_*.json"_s);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(read_file(dir_.filePath(u"backups/"_s + copies.first())), loaded);
    if (made) {
        // When the early call made the copy, the save added none and returned that same file.
        QCOMPARE(QFileInfo(*made).fileName(), copies.first());
    }
    // Nothing is pending any more: a later call and a later save copy nothing.
    QVERIFY(!store.make_deferred_backup());
    store.save();
    QCOMPARE(backups(dir_.path(), u"prompts_*.json"_s).size(), 1);
}

void TestDataStore::backups_rotate_to_twenty()
{
    SteppingClock clock;
    QStringList made;
    // Twenty-five starts, each over different file content, with one clock shared by all stores so
    // each backup gets a name one second newer.
    for (int start = 0; start < 25; ++start) {
        QVERIFY(write_file(path_, library_with_items(1, QByteArray::number(start))));
        DataStore store(path_);
        // The store reads the clock through a lambda so all stores share the one SteppingClock.
        store.set_clock([&clock] { return clock(); });
        const auto backup = store.make_backup();
        QVERIFY(backup);
        made << QFileInfo(*backup).fileName();
    }
    // The first name is one second after the clock's start, so each backup read the clock exactly
    // once.
    QCOMPARE(made.first(), u"prompts_20260102_030406.json"_s);
    // Only the newest twenty copies remain: names sort by time, so the list equals the made names
    // without the first five.
    QCOMPARE(backups(dir_.path(), u"prompts_*.json"_s), made.mid(5));
}

void TestDataStore::recovery_prefers_backup_with_items()
{
    QVERIFY(QDir().mkpath(dir_.filePath(u"backups"_s)));
    // Three backups: the oldest holds two items, a newer one is empty and the newest cannot be
    // parsed.
    QVERIFY(write_file(dir_.filePath(u"backups/prompts_20260101_000000.json"_s), library_with_items(2, "old")));
    QVERIFY(write_file(dir_.filePath(u"backups/prompts_20260102_000000.json"_s), R"({"categories":[],"items":{}})"));
    QVERIFY(write_file(dir_.filePath(u"backups/prompts_20260103_000000.json"_s), "{broken"));
    QVERIFY(write_file(path_, "{\"categories\": ["));
    DataStore store(path_);
    QVERIFY(store.load_warning());
    const QStringList lines = store.load_warning()->split(u'\n');
    // The warning has four lines, and the second names the backup it restored: the empty and
    // broken ones are passed over for the one with items.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[1], u"自動バックアップから戻しました: prompts_20260101_000000.json"_s);
    QVERIFY(lines[3].startsWith(u"(JSONDecodeError: "_s));
    QCOMPARE(store.item_count(), std::size_t{2});
    // The broken file stays on disk as it was; only the restored data is in memory.
    QCOMPARE(read_file(path_), QByteArray("{\"categories\": ["));
    QCOMPARE(backups(dir_.path(), u"unreadable_*.json"_s).size(), 1);
}

void TestDataStore::recovery_without_backups_opens_empty()
{
    sorvane::i18n::set_language(u"en"_s);
    QVERIFY(write_file(path_, "not json"));
    DataStore store(path_);
    QVERIFY(store.load_warning());
    const QStringList lines = store.load_warning()->split(u'\n');
    QCOMPARE(lines[0], u"prompts.json could not be read."_s);
    QCOMPARE(lines[1], u"No usable backup was found either, so the app has opened empty."_s);
    // value(0) gives an empty name if no copy exists, which then fails the line comparison.
    const QString kept = backups(dir_.path(), u"unreadable_*.json"_s).value(0);
    QCOMPARE(lines[2], u"The original file is kept in the backups folder as "_s + kept + u"."_s);
    QVERIFY(store.categories().empty());
}

void TestDataStore::top_level_array_is_unreadable()
{
    QVERIFY(write_file(path_, "[1, 2]"));
    DataStore store(path_);
    QVERIFY(store.load_warning());
    // A top-level array parses as JSON but is still unreadable, and the last warning line gives
    // the reason.
    QCOMPARE(store.load_warning()->split(u'\n').last(), u"(ValueError: top level is array, expected object)"_s);
}

void TestDataStore::recovery_skips_a_backup_of_the_bad_file()
{
    SteppingClock clock;
    QVERIFY(QDir().mkpath(dir_.filePath(u"backups"_s)));
    QVERIFY(write_file(dir_.filePath(u"backups/prompts_20250101_000000.json"_s), library_with_items(1, "good")));
    QVERIFY(write_file(path_, "{bad"));
    {
        DataStore store(path_);
        // The clock gives the start-up backup a name other than the existing good backup's.
        store.set_clock([&clock] { return clock(); });
        QVERIFY(store.load_warning()->contains(u"prompts_20250101_000000.json"_s));
        // The start-up backup copies the unreadable file as it is.
        const auto made = store.make_backup();
        QVERIFY(made);
        // make_backup copies the unreadable file byte for byte into a newer rotating backup.
        QCOMPARE(read_file(*made), QByteArray("{bad"));
    }
    DataStore again(path_);
    // On the next start, the newer backup holding the bad file gives no items, so recovery again
    // picks the older good one.
    QVERIFY(again.load_warning()->contains(u"prompts_20250101_000000.json"_s));
    QCOMPARE(again.item_count(), std::size_t{1});
}

void TestDataStore::emergency_copy_only_when_no_rotating_backup_has_items()
{
    QVERIFY(QDir().mkpath(dir_.filePath(u"backups"_s)));
    // The emergency copy is newer and holds three items; the rotating backup holds one.
    QVERIFY(write_file(dir_.filePath(u"backups/emergency_20260301_000000.json"_s), library_with_items(3, "emergency")));
    QVERIFY(write_file(dir_.filePath(u"backups/prompts_20260101_000000.json"_s), library_with_items(1, "rotating")));
    QVERIFY(write_file(path_, "{"));
    {
        DataStore store(path_);
        // A rotating backup with items is used even when an emergency copy is newer.
        QVERIFY(store.load_warning()->contains(u"prompts_20260101_000000.json"_s));
    }
    // With the rotating backup emptied, recovery falls back to the emergency copy's three items.
    QVERIFY(write_file(dir_.filePath(u"backups/prompts_20260101_000000.json"_s), R"({"items":{}})"));
    DataStore store(path_);
    QVERIFY(store.load_warning()->contains(u"emergency_20260301_000000.json"_s));
    QCOMPARE(store.item_count(), std::size_t{3});
}

void TestDataStore::wipe_guard_copies_once()
{
    QVERIFY(write_file(path_, library_with_items(1)));
    const QByteArray before = read_file(path_);
    DataStore store(path_);
    store.delete_item("c1", "i0");
    // Saving a library that has lost all its items first copies the previous file to an emergency
    // backup.
    store.save();
    QCOMPARE(backups(dir_.path(), u"emergency_*.json"_s).size(), 1);
    QCOMPARE(read_file(dir_.filePath(u"backups/"_s + backups(dir_.path(), u"emergency_*.json"_s).first())), before);
    store.set_selected_category(std::nullopt);
    // A later save that still finds no items makes no second emergency copy.
    store.save();
    QCOMPARE(backups(dir_.path(), u"emergency_*.json"_s).size(), 1);
    // The copy did not block the save: the file now holds no items.
    QCOMPARE(DataStore(path_).item_count(), std::size_t{0});
}

void TestDataStore::backups_follow_a_library_elsewhere()
{
    const QString elsewhere = dir_.filePath(u"other/place"_s);
    QVERIFY(QDir().mkpath(elsewhere));
    const QString other = elsewhere + u"/mine.json"_s;
    QVERIFY(write_file(other, library_with_items(1)));
    // The environment variable sets the library path used by DataStore's default constructor.
    qputenv("PROMPTS_JSON_PATH", other.toUtf8());
    {
        DataStore store;
        QCOMPARE(store.path(), other);
        // The start-up backup goes into a backups folder next to mine.json.
        QVERIFY(store.make_backup());
        store.delete_item("c1", "i0");
        // Removing the only item and saving makes the emergency copy in that same folder.
        store.save();
    }
    // Garbage in the file makes the next store keep an unreadable copy and restore from the
    // rotating backup with its one item.
    QVERIFY(write_file(other, "garbage"));
    DataStore recovered;
    // The variable is removed once the store has been built, so later tests use the default path.
    qunsetenv("PROMPTS_JSON_PATH");
    QCOMPARE(backups(elsewhere, u"prompts_*.json"_s).size(), 1);
    QCOMPARE(backups(elsewhere, u"emergency_*.json"_s).size(), 1);
    QCOMPARE(backups(elsewhere, u"unreadable_*.json"_s).size(), 1);
    // Nothing was written to the backups folder of the application folder.
    QVERIFY(!QDir(dir_.filePath(u"backups"_s)).exists());
    QCOMPARE(recovered.item_count(), std::size_t{1});
    // The warning begins with "prompts.json " even though this library's file is named mine.json.
    QVERIFY(recovered.load_warning()->startsWith(u"prompts.json "_s));
}

QTEST_GUILESS_MAIN(TestDataStore)
#include "test_data_store.moc"
