// The limit on how deep categories nest: every operation that puts categories
// under others (adding a child, the three moves, an import, an import into
// existing categories) works up to MAX_CATEGORY_DEPTH levels and is refused
// one level past it, changing nothing; the deepest library the operations can
// make is read back; and recovery passes over a start-up backup that copied an
// unreadable file.
#include "library/data_store.h"
#include "library/json_io.h"
#include "shell/i18n.h"
#include "test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>

using namespace Qt::Literals::StringLiterals;
using sorvane::CategoryAddition;
using sorvane::CategorySeed;
using sorvane::DataStore;
using sorvane::DepthLimitError;
using sorvane::MAX_CATEGORY_DEPTH;
using test_files::read_file;
using test_files::write_file;

namespace {

// A chain of `depth` categories n1 > n2 > … (n1 at the top level), then the
// top-level leaf "x" and the top-level "p" with its child "q".
QByteArray chain_library(int depth)
{
    std::string text = R"({"categories": [)";
    for (int i = 1; i <= depth; ++i) {
        text += R"({"id": "n)" + std::to_string(i) + R"(", "name": "L", "children": [)";
    }
    for (int i = 1; i <= depth; ++i) {
        text += "]}";
    }
    text += R"(, {"id": "x", "name": "x", "children": []})";
    text += R"(, {"id": "p", "name": "p", "children": [{"id": "q", "name": "q", "children": []}]}], "items": {}})";
    return QByteArray::fromStdString(text);
}

std::string n(int level)
{
    return "n" + std::to_string(level);
}

// A seed of `levels` nested categories.
CategorySeed seed_of_height(int levels)
{
    CategorySeed seed{"s" + std::to_string(levels), {{"t", "prompt", ""}}, {}};
    if (levels > 1) {
        seed.children.push_back(seed_of_height(levels - 1));
    }
    return seed;
}

using Operation = std::function<void(DataStore&)>;

}  // namespace

Q_DECLARE_METATYPE(Operation)

class TestNestingLimit final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void operations_stop_at_the_limit_data();
    void operations_stop_at_the_limit();
    void deepest_library_reads_back();
    void recovery_passes_over_an_unreadable_start_up_backup();

private:
    QTemporaryDir dir_;
    QString path_;
};

void TestNestingLimit::init()
{
    QVERIFY(dir_.isValid());
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    path_ = dir_.filePath(u"prompts.json"_s);
    sorvane::i18n::set_language(u"ja"_s);
}

void TestNestingLimit::operations_stop_at_the_limit_data()
{
    QTest::addColumn<int>("chain");  // levels of the chain in the library
    QTest::addColumn<Operation>("operation");
    // The level of the deepest category afterwards, or the one a refused operation would have made.
    QTest::addColumn<int>("reached");
    QTest::addColumn<bool>("refused");

    const int limit = MAX_CATEGORY_DEPTH;
    const auto rows = [](const char* name, int chain, Operation operation, int reached,
                         bool refused = false) { QTest::newRow(name) << chain << operation << reached << refused; };
    const bool refused = true;
    rows("add child: at the limit", limit - 1, [](DataStore& s) { s.add_child_category(n(MAX_CATEGORY_DEPTH - 1), "c"); },
         limit);
    rows("add child: one past", limit, [](DataStore& s) { s.add_child_category(n(MAX_CATEGORY_DEPTH), "c"); },
         limit + 1, refused);
    rows("move a leaf into: at the limit", limit - 1,
         [](DataStore& s) { s.move_category_into("x", n(MAX_CATEGORY_DEPTH - 1)); }, limit);
    rows("move a leaf into: one past", limit, [](DataStore& s) { s.move_category_into("x", n(MAX_CATEGORY_DEPTH)); },
         limit + 1, refused);
    rows("move two levels into: at the limit", limit,
         [](DataStore& s) { s.move_category_into("p", n(MAX_CATEGORY_DEPTH - 2)); }, limit);
    rows("move two levels into: one past", limit,
         [](DataStore& s) { s.move_category_into("p", n(MAX_CATEGORY_DEPTH - 1)); }, limit + 1, refused);
    rows("move two levels after: at the limit", limit,
         [](DataStore& s) { s.move_category_after("p", n(MAX_CATEGORY_DEPTH - 1)); }, limit);
    rows("move two levels after: one past", limit,
         [](DataStore& s) { s.move_category_after("p", n(MAX_CATEGORY_DEPTH)); }, limit + 1, refused);
    rows("move two levels before: one past", limit,
         [](DataStore& s) { s.move_category_before("p", n(MAX_CATEGORY_DEPTH)); }, limit + 1, refused);
    rows("import three levels: at the limit", limit,
         [](DataStore& s) { s.add_category_tree(seed_of_height(3), n(MAX_CATEGORY_DEPTH - 3)); }, limit);
    rows("import three levels: one past", limit,
         [](DataStore& s) { s.add_category_tree(seed_of_height(3), n(MAX_CATEGORY_DEPTH - 2)); }, limit + 1, refused);
    rows("import into existing categories: at the limit", limit, [](DataStore& s) {
        s.add_to_categories({CategoryAddition{n(MAX_CATEGORY_DEPTH - 2), {{"t", "new", ""}}, {seed_of_height(2)}}},
                            u"L"_s);
    }, limit);
    rows("import into existing categories: one past", limit, [](DataStore& s) {
        s.add_to_categories({CategoryAddition{"x", {{"t", "new", ""}}, {}},
                             CategoryAddition{n(MAX_CATEGORY_DEPTH - 1), {}, {seed_of_height(2)}}},
                            u"L"_s);
    }, limit + 1, refused);
    // A library made deeper elsewhere stays workable: what makes nothing deeper passes.
    rows("over the limit already: a move up passes", limit + 200,
         [](DataStore& s) { s.move_category_into(n(MAX_CATEGORY_DEPTH + 200), n(10)); }, limit + 199);
    rows("over the limit already: adding below is refused", limit + 200,
         [](DataStore& s) { s.add_child_category(n(MAX_CATEGORY_DEPTH + 200), "c"); }, limit + 201, refused);
}

void TestNestingLimit::operations_stop_at_the_limit()
{
    QFETCH(int, chain);
    QFETCH(Operation, operation);
    QFETCH(int, reached);
    QFETCH(bool, refused);
    QVERIFY(write_file(path_, chain_library(chain)));
    DataStore store(path_);
    QVERIFY(!store.load_warning());
    const QByteArray before = read_file(path_);
    const std::size_t steps = store.undo_snapshots().size();

    try {
        operation(store);
        QVERIFY2(!refused, "the operation went through");
    } catch (const DepthLimitError& error) {
        QVERIFY2(refused, "the operation was refused");
        QCOMPARE(error.text(), sorvane::t(u"カテゴリの入れ子は {limit} 段までです。この操作では {depth} 段になるため、何も変更していません。"_s,
                                          {{u"limit"_s, MAX_CATEGORY_DEPTH}, {u"depth"_s, reached}}));
        QCOMPARE(read_file(path_), before);
        QCOMPARE(store.undo_snapshots().size(), steps);
        QCOMPARE(store.category_ids_in_order().size(), std::size_t(chain + 3));
        return;
    }
    QCOMPARE(store.undo_snapshots().size(), steps + 1);
    QVERIFY(read_file(path_) != before);
    int deepest = 0;
    for (const std::string& id : store.category_ids_in_order()) {
        deepest = std::max(deepest, store.depth_of(id));
    }
    QCOMPARE(deepest, reached);
}

void TestNestingLimit::deepest_library_reads_back()
{
    // A chain at the limit with the deepest import beside its last level:
    // what the operations can write, the reader reads.
    QVERIFY(write_file(path_, chain_library(MAX_CATEGORY_DEPTH - 3)));
    {
        DataStore store(path_);
        store.add_category_tree(seed_of_height(3), n(MAX_CATEGORY_DEPTH - 3));
        store.add_child_category(n(MAX_CATEGORY_DEPTH - 3), "c");
    }
    DataStore again(path_);
    QVERIFY2(!again.load_warning(), qPrintable(again.load_warning().value_or(QString())));
    QCOMPARE(again.category_ids_in_order().size(), std::size_t(MAX_CATEGORY_DEPTH - 3 + 3 + 3 + 1));
    int deepest = 0;
    for (const std::string& id : again.category_ids_in_order()) {
        deepest = std::max(deepest, again.depth_of(id));
    }
    QCOMPARE(deepest, MAX_CATEGORY_DEPTH);
    // The reader has room to spare beyond the deepest library the operations write.
    QVERIFY(2 * MAX_CATEGORY_DEPTH + 1 < int(sorvane::json::MAX_DEPTH));
}

void TestNestingLimit::recovery_passes_over_an_unreadable_start_up_backup()
{
    // A library nested deeper than the reader accepts, as one written before
    // the limit could be; the start-up backup of the run that found it is a
    // copy of it, and an older backup holds the items.
    const int too_deep = int(sorvane::json::MAX_DEPTH) / 2 + 62;
    QByteArray unreadable = chain_library(too_deep);
    unreadable.replace(R"("items": {})", R"("items": {"n1": [{"id": "i", "title": "deep"}]})");
    QVERIFY(write_file(path_, unreadable));
    const QString backups = dir_.filePath(u"backups"_s);
    QVERIFY(write_file(backups + u"/prompts_20260101_000000.json"_s,
                       R"({"categories": [{"id": "c", "name": "C", "children": []}], "items": {"c": [{"id": "i", "title": "kept"}]}})"));
    QVERIFY(write_file(backups + u"/prompts_20260102_000000.json"_s, unreadable));
    QVERIFY(write_file(backups + u"/emergency_20260103_000000.json"_s, unreadable));

    DataStore store(path_);
    QVERIFY(store.load_warning());
    QVERIFY2(store.load_warning()->contains(u"prompts_20260101_000000.json"_s), qPrintable(*store.load_warning()));
    QCOMPARE(store.item_count(), std::size_t(1));
    QVERIFY(store.has_category("c"));
}

QTEST_GUILESS_MAIN(TestNestingLimit)
#include "test_nesting_limit.moc"
