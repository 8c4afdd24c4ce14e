// Adding a whole category tree at once: where it lands, the records it
// creates, one undo step that restores the file exactly, one save, and a
// parent that is not a category.
#include "library/data_store.h"
#include "library_fixture.h"
#include "shell/i18n.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>

using namespace Qt::Literals::StringLiterals;
using sorvane::CategorySeed;
using sorvane::DataStore;
using sorvane::ItemSeed;
namespace json = sorvane::json;

// Exercises DataStore::add_category_tree against a small library file that init writes fresh into
// a new temporary folder before every test. Each test opens a DataStore on that file, imports a
// seed tree, and reads the result back as plain text through the fixture and the local helpers, so
// expected values are short strings. SaveCounter watches the folder with inotify to count writes
// of the library file. Data-driven tests pair each _data function with its test through QFETCH,
// and the metatype declaration lets std::optional<std::string> serve as a column type.
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

// "Animals" with items cat and dog, a child "Birds" holding "Sea" (one item)
// and an empty "Owls".
CategorySeed nested_seed()
{
    CategorySeed sea{"Sea", {{"gull", "a gull", "blurry"}}, {}};
    CategorySeed owls{"Owls", {}, {}};
    CategorySeed birds{"Birds", {}, {sea, owls}};
    // Seeds list name, items, then children; item fields are title, text and neg, so cat has an
    // empty neg.
    return CategorySeed{"Animals", {{"cat", "a cat", ""}, {"dog", "a dog, sitting", "lowres"}}, {birds}};
}

std::string field(const json::Value& record, std::string_view name)
{
    const json::Value* value = record.as_object().find(name);
    // A missing key yields "<missing>", so it stays distinguishable from a key whose value is an
    // empty string.
    return value != nullptr ? value->as_string() : "<missing>";
}

// The records of a category as "title|text|neg|note|image" lines.
QStringList records_of(const DataStore& store, std::string_view category)
{
    QStringList lines;
    // Lines follow the order get_items returns, so comparisons check item order as well as
    // content.
    for (const json::Value& record : store.get_items(category)) {
        lines << QString::fromStdString(field(record, "title") + '|' + field(record, "text") + '|' +
                                        field(record, "neg") + '|' + field(record, "note") + '|' +
                                        field(record, "image"));
    }
    return lines;
}

// The id of the child called `name` under `parent` (top level when none).
std::string child_named(const DataStore& store, const std::optional<std::string>& parent, const std::string& name)
{
    const json::Array& list =
        parent ? store.get_category(*parent)->find("children")->as_array() : store.categories();
    for (const json::Value& node : list) {
        if (field(node, "name") == name) {
            return field(node, "id");
        }
    }
    // No match gives an empty string, which the later lookups then pass on as a parent id.
    return {};
}

// Counts the times a file in one folder is replaced by an atomic write (renamed into place).
class SaveCounter {
public:
    SaveCounter(const QString& folder, const QString& name) : name_(name.toStdString())
    {
        // IN_NONBLOCK makes read fail at once when no events are queued, which is what ends the
        // loop in take(); if init fails, fd_ stays negative and valid() reports it.
        fd_ = inotify_init1(IN_NONBLOCK);
        if (fd_ >= 0) {
            // An atomic save shows up as IN_MOVED_TO under the target name; IN_CLOSE_WRITE also
            // counts a direct in-place write of that name.
            inotify_add_watch(fd_, folder.toLocal8Bit().constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
        }
    }
    ~SaveCounter()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SaveCounter(const SaveCounter&) = delete;
    SaveCounter& operator=(const SaveCounter&) = delete;

    bool valid() const { return fd_ >= 0; }

    // Writes of the file seen since the last call.
    int take()
    {
        int count = 0;
        // The alignment lets the buffer be read as inotify_event records; reads repeat until the
        // queue is empty, so no event is missed.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t size = read(fd_, buffer, sizeof buffer);
            if (size <= 0) {
                return count;
            }
            for (ssize_t pos = 0; pos < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
                // Only events that carry a name matching the watched file count; a temporary file
                // renamed into place is seen under its own name on close and is ignored.
                if (event->len > 0 && name_ == event->name) {
                    ++count;
                }
                // Each record is the fixed header plus len bytes of padded name, so the next one
                // starts right after the name.
                pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_ = -1;
    std::string name_;
};

}  // namespace

class TestImportOp final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void adds_the_tree_under_its_parent_data();
    void adds_the_tree_under_its_parent();
    void is_one_undo_step_restoring_the_file_data();
    void is_one_undo_step_restoring_the_file();
    void saves_once_data();
    void saves_once();
    void unknown_parent_changes_nothing();
    void works_under_the_move_lock();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestImportOp::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(u"prompts.json"_s);
    QVERIFY(fixture::write_library(path_, u"A(A1,A2),B"_s, u"A:a1;A1:x;B:b1"_s));
    // Several tests depend on the language of labels, and one test changes it, so init and cleanup
    // both reset it to ja.
    sorvane::i18n::set_language(u"ja"_s);
}

void TestImportOp::cleanup()
{
    sorvane::i18n::set_language(u"ja"_s);
}

void TestImportOp::adds_the_tree_under_its_parent_data()
{
    QTest::addColumn<std::optional<std::string>>("parent");
    QTest::addColumn<QString>("tree");
    QTest::newRow("top level") << std::optional<std::string>() << u"A(A1,A2),B,Animals(Birds(Sea,Owls))"_s;
    QTest::newRow("under a top category") << std::optional<std::string>("B")
                                          << u"A(A1,A2),B(Animals(Birds(Sea,Owls)))"_s;
    QTest::newRow("under a subcategory, after its siblings")
        << std::optional<std::string>("A") << u"A(A1,A2,Animals(Birds(Sea,Owls))),B"_s;
    QTest::newRow("under a nested one") << std::optional<std::string>("A1")
                                        << u"A(A1(Animals(Birds(Sea,Owls))),A2),B"_s;
}

void TestImportOp::adds_the_tree_under_its_parent()
{
    QFETCH(std::optional<std::string>, parent);
    QFETCH(QString, tree);
    DataStore store(path_);
    // Captured first so the test can show that importing under A leaves A's own records untouched.
    const std::string before_a = fixture::titles(store, "A").toStdString();

    const std::optional<std::string> id = store.add_category_tree(nested_seed(), parent);
    QVERIFY(id.has_value());
    QCOMPARE(fixture::tree_text(store), tree);
    // For the top-level row the expected parent is an empty optional, so get_parent_id must also
    // report no parent there.
    QCOMPARE(store.get_parent_id(*id), parent);
    QCOMPARE(child_named(store, parent, "Animals"), *id);
    QCOMPARE(fixture::index_problem(store), QString());

    const std::string birds = child_named(store, *id, "Birds");
    const std::string sea = child_named(store, birds, "Sea");
    const std::string owls = child_named(store, birds, "Owls");
    // The seed sets no note and no image, so those two fields come back empty.
    QCOMPARE(records_of(store, *id), QStringList({u"cat|a cat|||"_s, u"dog|a dog, sitting|lowres||"_s}));
    QCOMPARE(records_of(store, sea), QStringList({u"gull|a gull|blurry||"_s}));
    // Every new category has its own (possibly empty) list in the item map.
    for (const std::string& category : {*id, birds, sea, owls}) {
        QVERIFY2(store.items().find(category) != nullptr, category.c_str());
    }
    QVERIFY(store.get_items(birds).empty() && store.get_items(owls).empty());
    // Fresh ids: every category and item id differs from every other.
    std::set<std::string> ids{*id, birds, sea, owls, "A", "A1", "A2", "B"};
    QCOMPARE(ids.size(), std::size_t{8});
    for (const std::string& category : {*id, sea}) {
        for (const json::Value& record : store.get_items(category)) {
            // Each item id must be newly inserted, so the three new items differ from all
            // categories and from each other.
            QVERIFY(ids.insert(field(record, "id")).second);
        }
    }
    QCOMPARE(fixture::titles(store, "A").toStdString(), before_a);
    QVERIFY(fixture::file_matches(store));
}

void TestImportOp::is_one_undo_step_restoring_the_file_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("label");
    QTest::newRow("ja") << u"ja"_s << u"インポート: Animals"_s;
    QTest::newRow("en") << u"en"_s << u"Import: Animals"_s;
    QTest::newRow("zh") << u"zh"_s << u"导入：Animals"_s;
    QTest::newRow("ko") << u"ko"_s << u"가져오기: Animals"_s;
}

void TestImportOp::is_one_undo_step_restoring_the_file()
{
    QFETCH(QString, language);
    QFETCH(QString, label);
    sorvane::i18n::set_language(language);
    DataStore store(path_);
    // Adding b2 first leaves an earlier undo step, and the file snapshot taken afterwards is what
    // undo must reproduce byte for byte.
    store.add_item("B", "b2", "text of b2");
    const QByteArray before = fixture::read_file(path_);
    const std::string library_before = fixture::library_text(store);
    const std::size_t steps = store.undo_snapshots().size();

    QVERIFY(store.add_category_tree(nested_seed(), std::string("A")).has_value());
    // Four categories and three items still add exactly one snapshot.
    QCOMPARE(store.undo_snapshots().size(), steps + 1);
    QCOMPARE(store.peek_undo_label(), std::optional<QString>(label));

    QCOMPARE(store.undo(), std::optional<QString>(label));
    QCOMPARE(fixture::read_file(path_), before);
    QCOMPARE(fixture::library_text(store), library_before);
    QCOMPARE(fixture::index_problem(store), QString());
    // The step before the import is still the next one.
    QCOMPARE(store.peek_undo_label(), std::optional<QString>(sorvane::t(u"「{title}」の登録"_s, {{u"title"_s, u"b2"_s}})));
}

void TestImportOp::saves_once_data()
{
    QTest::addColumn<int>("categories");
    QTest::addColumn<int>("items_each");
    QTest::newRow("empty category") << 0 << 0;
    QTest::newRow("small tree") << 3 << 4;
    // 100 categories of 1000 items each is 100000 items, all of which must still be written in one
    // save.
    QTest::newRow("100k items") << 100 << 1000;
}

void TestImportOp::saves_once()
{
    QFETCH(int, categories);
    QFETCH(int, items_each);
    CategorySeed root{"big", {}, {}};
    for (int c = 0; c < categories; ++c) {
        CategorySeed child{"c" + std::to_string(c), {}, {}};
        for (int i = 0; i < items_each; ++i) {
            const std::string n = std::to_string(c) + '.' + std::to_string(i);
            // For c = 2 and i = 5 this gives title "t2.5", text "prompt 2.5" and neg "neg 2.5".
            child.items.push_back(ItemSeed{"t" + n, "prompt " + n, "neg " + n});
        }
        root.children.push_back(std::move(child));
    }
    DataStore store(path_);
    const std::size_t items_before = store.item_count();
    // The watch starts only after the store is opened, so only writes caused by the import are
    // counted.
    SaveCounter counter(dir_->path(), u"prompts.json"_s);
    QVERIFY(counter.valid());

    const std::optional<std::string> id = store.add_category_tree(root);
    QVERIFY(id.has_value());
    QCOMPARE(counter.take(), 1);
    // categories * items_each is at most 100000, well within int before the cast.
    QCOMPARE(store.item_count(), items_before + static_cast<std::size_t>(categories * items_each));
    QCOMPARE(store.get_category(*id)->find("children")->as_array().size(), static_cast<std::size_t>(categories));
    QVERIFY(store.items().find(*id) != nullptr);
    QVERIFY(fixture::file_matches(store));
}

void TestImportOp::unknown_parent_changes_nothing()
{
    DataStore store(path_);
    const std::string before = fixture::library_text(store);
    // The file is aged so that was_saved at the end can tell whether any rejected import wrote it.
    QVERIFY(fixture::age_file(path_));

    // "a1" is an item id, not a category.
    for (const std::string& parent : {std::string("nope"), std::string("a1"), std::string()}) {
        QCOMPARE(store.add_category_tree(nested_seed(), parent), std::optional<std::string>());
    }
    QCOMPARE(fixture::library_text(store), before);
    // A rejected import must also leave no undo step behind.
    QVERIFY(!store.can_undo());
    QVERIFY(!fixture::was_saved(path_));
}

void TestImportOp::works_under_the_move_lock()
{
    DataStore store(path_);
    store.set_move_lock(true);
    // The lock is on while importing, yet the tree still lands under A2 and the lock stays set
    // afterwards.
    const std::optional<std::string> id = store.add_category_tree(nested_seed(), std::string("A2"));
    QVERIFY(id.has_value());
    QCOMPARE(fixture::tree_text(store), u"A(A1,A2(Animals(Birds(Sea,Owls)))),B"_s);
    QVERIFY(store.is_locked());
    QVERIFY(fixture::file_matches(store));
}

QTEST_GUILESS_MAIN(TestImportOp)
#include "test_import_op.moc"
