// What the library tells its listeners: one notice per operation (one per
// batch), describing the categories and item lists it changed; undo as a
// replacement; and the pending-edits gate that runs before any operation.
#include "library/data_store.h"
#include "library/record_view.h"
#include "shell/i18n.h"
#include "data_store_test_access.h"
#include "library_fixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using sorvane::DataStore;
using sorvane::DataStoreTestAccess;
using sorvane::ItemRef;
using sorvane::LibraryChange;

namespace {

// A notice in a short form: "replaced", "categories", then per category
// "id:+added-removed~changed" with "^" for a reordered list.
QString describe(const LibraryChange& change)
{
    // Items print in the order the notice's map yields them, and each category prints all added
    // ids, then all removed, then all changed, with "^" last; a move of x1 into A that also
    // reorders A prints "A:+x1^ A1:-x1".
    QStringList parts;
    if (change.replaced) {
        parts << u"replaced"_s;
    }
    if (change.categories) {
        parts << u"categories"_s;
    }
    for (const auto& [category, list] : change.items) {
        QString part = QString::fromStdString(category) + u':';
        // The pointers spare copying the id lists; the braced list fixes the mark order '+', '-',
        // '~' that every expected string in the data table relies on.
        for (const auto& [mark, ids] : {std::pair{u'+', &list.added}, {u'-', &list.removed}, {u'~', &list.changed}}) {
            for (const std::string& id : *ids) {
                part += mark + QString::fromStdString(id);
            }
        }
        if (list.reordered) {
            part += u'^';
        }
        parts << part;
    }
    return parts.join(u' ');
}

using Operation = std::function<void(DataStore&)>;

}  // namespace

// Registers the std::function type with Qt's meta-type system so the data table can hold one
// operation per row as a column value.
Q_DECLARE_METATYPE(Operation)

class TestChangeNotices final : public QObject {
    Q_OBJECT

    // A store over A(A1),B with A: a1,a2,a3 and A1: x1, hearing every notice.
    std::unique_ptr<DataStore> open_store();

    // One temporary folder for the whole test object; open_store writes prompts.json into it again
    // for each test that opens a store.
    QTemporaryDir dir_;
    // The short form of every notice heard, in arrival order; init empties it before each test, so
    // a test sees only its own notices.
    QStringList heard_;
    // The handle that keeps open_store's listener registered; cleanup resets it after each test,
    // by which time the test's store may already be gone.
    sorvane::StoreSubscription listening_;

private slots:
    // The undo label compared in typed_text_is_written_before_the_operation_reads is the Japanese
    // text, so the language is set once before any test runs.
    void initTestCase() { sorvane::i18n::set_language(u"ja"_s); }
    void init() { heard_.clear(); }
    void cleanup() { listening_.reset(); }
    void each_operation_reports_what_it_changed_once_data();
    void each_operation_reports_what_it_changed_once();
    void a_batch_reports_once_at_its_end();
    void a_change_without_a_scope_is_reported_by_the_next_save();
    void typed_text_is_written_before_the_operation_reads();
    void the_gate_runs_once_and_never_inside_an_operation();
    void registrations_end_with_their_handles_and_outlive_the_store();
    void a_listener_may_end_another_while_hearing();
};

std::unique_ptr<DataStore> TestChangeNotices::open_store()
{
    const QString path = dir_.filePath(u"prompts.json"_s);
    // A null store tells the caller the fixture could not be written, and each test stops at
    // QVERIFY(store).
    if (!fixture::write_library(path, u"A(A1),B"_s, u"A:a1,a2,a3;A1:x1"_s)) {
        return nullptr;
    }
    auto store = std::make_unique<DataStore>(path);
    // The listener is added after the constructor returns, so anything the store does while
    // loading is never heard; only notices from the test's own calls reach heard_.
    listening_ = store->subscribe([this](const LibraryChange& change) { heard_ << describe(change); });
    return store;
}

void TestChangeNotices::each_operation_reports_what_it_changed_once_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("notice");
    // Each row pairs an operation with the notices it should produce, joined with '|' when there
    // are several; an empty string means no notice at all.
    const auto row = [](const char* name, Operation operation, const QString& notice) {
        QTest::newRow(name) << operation << notice;
    };
    row("add parent category", [](DataStore& s) { (void)s.add_parent_category("C"); }, u"categories"_s);
    row("add child category", [](DataStore& s) { (void)s.add_child_category("B", "B1"); }, u"categories"_s);
    row("rename category", [](DataStore& s) { s.rename_category("B", "Bee"); }, u"categories"_s);
    // Deleting A also removes its child A1, so one notice lists the removed items of both lists.
    row("delete category with items", [](DataStore& s) { s.delete_category("A"); },
        u"categories A:-a1-a2-a3 A1:-x1"_s);
    row("reorder category", [](DataStore& s) { s.reorder_category("B", -1); }, u"categories"_s);
    row("move category into", [](DataStore& s) { s.move_category_into("B", "A"); }, u"categories"_s);
    row("promote category", [](DataStore& s) { s.promote_category("A1"); }, u"categories"_s);
    row("sort categories by pick", [](DataStore& s) { s.reorder_categories_by_pick({"B", "A"}); },
        u"categories"_s);
    row("import a tree",
        [](DataStore& s) {
            sorvane::CategorySeed seed{"Imported", {{"t", "p", ""}}, {}};
            (void)s.add_category_tree(std::move(seed), std::string("B"));
        },
        u"categories"_s);  // plus the new list, checked below
    // B has no item list in the fixture, yet the notice still names B with the new item's id.
    row("add item to a category without a list", [](DataStore& s) { (void)s.add_item("B", "t", "p"); },
        u"B:+new"_s);
    // Two seeds give two fresh ids, and each becomes "+new" after the test function rewrites them.
    row("add items", [](DataStore& s) { (void)s.add_items("A", {{"t1", "p1", "", "", ""}, {"t2", "p2", "", "", ""}}, u"x"_s); },
        u"A:+new+new"_s);
    row("edit item", [](DataStore& s) { s.edit_item("A", "a2", {{"text", sorvane::json::Value("new")}}); },
        u"A:~a2"_s);
    row("rename item", [](DataStore& s) { s.rename_item("A", "a1", "t"); }, u"A:~a1"_s);
    row("duplicate item", [](DataStore& s) { (void)s.duplicate_item("A", "a1"); }, u"A:+new"_s);
    row("delete item", [](DataStore& s) { s.delete_item("A", "a2"); }, u"A:-a2"_s);
    // A reorder changes no item, so the notice carries only the reordered mark for A.
    row("reorder item", [](DataStore& s) { s.reorder_item("A", "a3", -1); }, u"A:^"_s);
    row("move item to category", [](DataStore& s) { s.move_item_to_category("A", "a1", "A1"); },
        u"A:-a1 A1:+a1"_s);
    // x1 comes in from A1 while a3 already sits in A, so A both gains x1 and is reordered, and A1
    // loses x1.
    row("move items", [](DataStore& s) { s.move_items({{"A1", "x1"}, {"A", "a3"}}, "A", "a1", false); },
        u"A:+x1^ A1:-x1"_s);
    row("sort items by pick", [](DataStore& s) { s.reorder_items_by_pick({{"A", "a3"}, {"A", "a1"}}); }, u"A:^"_s);
    // Two notices are expected: the deletion, then undo's notice, marked as a replacement, that
    // brings a2 back.
    row("undo", [](DataStore& s) {
            s.delete_item("A", "a2");
            (void)s.undo();
        },
        u"A:-a2|replaced A:+a2"_s);
    // The lock refusal is thrown and caught inside the row, so the expected result is silence and,
    // checked in the test, an unchanged library.
    row("refused by the move lock", [](DataStore& s) {
            s.set_move_lock(true);
            try {
                s.reorder_item("A", "a3", -1);
            } catch (const sorvane::MoveLockError&) {
            }
        },
        QString());
    // Deleting an id that is not there must neither notify nor change the file's text.
    row("no such item", [](DataStore& s) { s.delete_item("A", "zz"); }, QString());
}

// New ids are random: "new" stands for any id the library did not hold.
void TestChangeNotices::each_operation_reports_what_it_changed_once()
{
    QFETCH(Operation, operation);
    QFETCH(QString, notice);
    auto store = open_store();
    QVERIFY(store);
    const std::string before = fixture::library_text(*store);
    operation(*store);
    QStringList heard;
    // text is taken by value because replace changes the string in place, and heard_ itself must
    // stay as it was heard.
    for (QString text : heard_) {
        // Only a '+' followed by exactly ten hex digits and a word boundary is rewritten, so
        // fixture ids such as "+a1" or "+x1" stay as they are.
        static const QRegularExpression fresh(u"\\+[0-9a-f]{10}\\b"_s);
        heard << text.replace(fresh, u"+new"_s);
    }
    // The imported category's id is random and is not printed after a '+', so this row checks only
    // the shape: one notice naming categories and a list with a fresh item.
    if (QTest::currentDataTag() == QByteArray("import a tree")) {
        QCOMPARE(heard.size(), 1);
        QVERIFY2(heard.front().startsWith(u"categories "_s) && heard.front().contains(u":+new"_s),
                 qPrintable(heard.front()));
        return;
    }
    // Joining all notices into one string also catches an operation that notified twice, since the
    // extra "|..." would not match.
    QCOMPARE(heard.join(u'|'), notice);
    // A silent row must also leave the library text exactly as it was before the operation.
    if (notice.isEmpty()) {
        QCOMPARE(fixture::library_text(*store), before);
    }
}

void TestChangeNotices::a_batch_reports_once_at_its_end()
{
    auto store = open_store();
    QVERIFY(store);
    {
        const sorvane::UndoBatch batch = store->batch(u"two"_s);
        store->delete_item("A", "a1");
        {
            // The inner batch ends inside the outer one, and its end must not notify.
            const sorvane::UndoBatch inner = store->batch(u"inner"_s);
            store->rename_category("B", "Bee");
        }
        QVERIFY(heard_.isEmpty());
        store->delete_item("A", "a2");
        QVERIFY(heard_.isEmpty());
    }
    // One notice at the end of the outer batch merges the category change with both deletions from
    // A.
    QCOMPARE(heard_, QStringList{u"categories A:-a1-a2"_s});
    // The nested batch records no snapshot of its own: the whole batch is a single undo step.
    QCOMPARE(store->undo_snapshots().size(), std::size_t{1});
}

// An operation written later without a scope of its own still reaches the
// listeners, at its save.
void TestChangeNotices::a_change_without_a_scope_is_reported_by_the_next_save()
{
    auto store = open_store();
    QVERIFY(store);
    // Appending through the test access goes around every operation, so no notice can come from
    // the append itself.
    DataStoreTestAccess::item_list(*store, "B").push_back(fixture::item("b1"));
    QVERIFY(heard_.isEmpty());
    // The save finds B's new item and reports it, so a change made outside any operation still
    // reaches the listeners.
    store->save();
    QCOMPARE(heard_, QStringList{u"B:+b1"_s});
    // A second save with nothing new must stay silent.
    store->save();
    QCOMPARE(heard_.size(), 1);
}

// A writer that holds typed text for a1 writes it before any operation: the
// duplicate copies the typed text, the edit is a step of its own, and undo
// takes back the duplicate only.
void TestChangeNotices::typed_text_is_written_before_the_operation_reads()
{
    auto store = open_store();
    QVERIFY(store);
    std::optional<std::string> typed = "typed";
    DataStore* raw = store.get();
    // The writer stands for an editor holding unsaved text, and the store calls it before an
    // operation runs.
    const sorvane::StoreSubscription writer = store->add_pending_edits_writer([&typed, raw] {
        if (typed) {
            // std::exchange empties typed, so only the first call writes; later gate runs find
            // nothing to write.
            const std::string text = *std::exchange(typed, std::nullopt);
            // The edit is a full operation of its own, which is why it makes its own notice and
            // undo step before the duplicate's.
            raw->edit_item("A", "a1", {{"text", sorvane::json::Value(text)}});
        }
    });
    // The gate runs before duplicate_item reads a1, so the copy holds the typed text and not the
    // fixture's.
    const std::optional<std::string> copy = store->duplicate_item("A", "a1");
    QVERIFY(copy);
    QCOMPARE(sorvane::ItemView(store->get_item("A", *copy)).text(), u"typed"_s);
    // Order matters: the edit's notice comes first, then the duplicate's with its new id.
    QCOMPARE(heard_, (QStringList{u"A:~a1"_s, u"A:+"_s + QString::fromStdString(*copy)}));
    QCOMPARE(store->peek_undo_label(), std::optional<QString>(u"「a1」の複製"_s));
    QCOMPARE(store->undo_snapshots().size(), std::size_t{2});
    // The typed text has already been saved to disk, not only held in memory.
    QVERIFY(fixture::read_file(store->path()).contains("\"text\": \"typed\""));
}

void TestChangeNotices::the_gate_runs_once_and_never_inside_an_operation()
{
    auto store = open_store();
    QVERIFY(store);
    int calls = 0;
    const sorvane::StoreSubscription writer = store->add_pending_edits_writer([&] {
        ++calls;
        // Calling the gate from inside a writer must not run the writers again; a recursion would
        // push calls above the counts checked below.
        store->write_pending_edits();  // a writer calling back does not recurse
    });
    {
        const sorvane::UndoBatch batch = store->batch(u"x"_s);
        store->delete_item("A", "a1");
        // Within the batch, neither the explicit gate call nor the save runs the writer a second
        // time.
        store->write_pending_edits();
        store->save();
    }
    QCOMPARE(calls, 1);
    // Outside any operation, a save runs the gate again, so calls rises to 2.
    store->save();
    QCOMPARE(calls, 2);
    (void)store->undo();
    // Undo also runs the gate first, so calls rises to 3.
    QCOMPARE(calls, 3);
}

void TestChangeNotices::registrations_end_with_their_handles_and_outlive_the_store()
{
    auto store = open_store();
    QVERIFY(store);
    int heard = 0;
    {
        // scoped ends its registration when it leaves this block, after hearing exactly one
        // deletion.
        const sorvane::StoreSubscription scoped = store->subscribe([&](const LibraryChange&) { ++heard; });
        store->delete_item("A", "a1");
    }
    store->delete_item("A", "a2");
    QCOMPARE(heard, 1);
    // listening_ heard both deletions while the scoped listener heard only the first.
    QCOMPARE(heard_.size(), 2);
    sorvane::StoreSubscription outliving = store->subscribe([&](const LibraryChange&) { ++heard; });
    // The store is destroyed while outliving still holds a registration; resetting the handles
    // afterwards must be harmless.
    store.reset();
    outliving.reset();  // the store is gone: nothing to end, nothing to crash
    listening_.reset();
}

void TestChangeNotices::a_listener_may_end_another_while_hearing()
{
    auto store = open_store();
    QVERIFY(store);
    sorvane::StoreSubscription second;
    int second_heard = 0;
    // first is registered before second, so it runs first and ends second during the same notice.
    const sorvane::StoreSubscription first = store->subscribe([&](const LibraryChange&) { second.reset(); });
    second = store->subscribe([&](const LibraryChange&) { ++second_heard; });
    store->delete_item("A", "a1");
    // The ended listener is not called for the notice that was being delivered when it was ended.
    QCOMPARE(second_heard, 0);
    // open_store's own listener, registered earlier, still hears the deletion once.
    QCOMPARE(heard_.size(), 1);
}

// The tests need no window, so the main function starts Qt without a GUI application.
QTEST_GUILESS_MAIN(TestChangeNotices)
#include "test_change_notices.moc"
