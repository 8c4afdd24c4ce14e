// The undo history: its limit, merged edits, batches, what an undo restores
// and clears, and snapshots that share unchanged data with the library.
#include "library/data_store.h"
#include "library_fixture.h"
#include "shell/i18n.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using sorvane::DataStore;
namespace json = sorvane::json;

namespace {

QString label_or_none(const std::optional<QString>& label)
{
    return label ? *label : u"<none>"_s;
}

// Dereferences the item and its "text" field without checks, so callers pass only an item known to
// exist and to hold a string text.
const std::string& text_of(const DataStore& store, std::string_view category, std::string_view item)
{
    return store.get_item(category, item)->find("text")->as_string();
}

}  // namespace

class TestUndo final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void history_keeps_the_newest_fifty_steps();
    void empty_history_undoes_nothing();
    void edits_merge_data();
    void edits_merge();
    void other_steps_and_undo_break_a_merge();
    void batch_is_one_step_with_its_label_data();
    void batch_is_one_step_with_its_label();
    void nested_batches_record_only_the_outermost();
    void batch_closes_when_its_block_fails();
    void moved_batch_closes_once();
    void undo_clears_state_of_vanished_categories_only();
    void undo_leaves_trays_and_move_lock_alone();
    void every_undo_restores_the_exact_earlier_state();
    void snapshots_share_unchanged_data();

private:
    // A new temporary directory per test function gives each test a library file of its own;
    // replacing the pointer in init destroys the previous QTemporaryDir, which removes its
    // directory by default.
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestUndo::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(u"prompts.json"_s);
    // Every expected undo label below is a Japanese string made through i18n, so Japanese is set
    // before each test.
    sorvane::i18n::set_language(u"ja"_s);
}

void TestUndo::cleanup()
{
    // Puts the language back after tests that switch it, such as the English row of
    // batch_is_one_step_with_its_label; QtTest runs cleanup even when a comparison has failed part
    // way.
    sorvane::i18n::set_language(u"ja"_s);
}

void TestUndo::history_keeps_the_newest_fifty_steps()
{
    DataStore store(path_);
    // Runs UNDO_LIMIT + 1 times and adds c0 through c50, one step more than the history holds; the
    // label check on c50 below shows the limit is 50.
    for (int i = 0; i <= sorvane::UNDO_LIMIT; ++i) {
        store.add_parent_category("c" + std::to_string(i));
    }
    QCOMPARE(store.undo_snapshots().size(), std::size_t{50});
    QCOMPARE(label_or_none(store.peek_undo_label()), u"カテゴリ「c50」の追加"_s);
    // Undoing all 50 kept steps removes c50 down to c1; the snapshot from before c0 was dropped as
    // the oldest, so c0 stays.
    for (int i = 0; i < sorvane::UNDO_LIMIT; ++i) {
        QVERIFY(store.undo().has_value());
    }
    // The step before the first operation fell off: its result stays.
    QCOMPARE(fixture::tree_text(store), u"c0"_s);
    // After the last undo nothing is left to undo, the index still checks out and the saved file
    // agrees with the store.
    QVERIFY(!store.can_undo());
    QCOMPARE(fixture::index_problem(store), QString());
    QVERIFY(fixture::file_matches(store));
}

void TestUndo::empty_history_undoes_nothing()
{
    // Starts from a saved library with one category, so the empty history is not merely an empty
    // library.
    QVERIFY(fixture::write_library(path_, u"A"_s));
    DataStore store(path_);
    QVERIFY(fixture::age_file(path_));
    QVERIFY(!store.can_undo());
    QVERIFY(!store.peek_undo_label().has_value());
    QVERIFY(!store.undo().has_value());
    // None of the calls above may write the library file when nothing is recorded.
    QVERIFY(!fixture::was_saved(path_));
    QCOMPARE(fixture::tree_text(store), u"A"_s);
}

void TestUndo::edits_merge_data()
{
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<int>("steps");
    // Each edit is "item:field+field"; "item:rename" renames the item.
    QTest::newRow("three saves of the text") << QStringList{u"a:text"_s, u"a:text"_s, u"a:text"_s} << 1;
    // Alternating fields gives a new step each time: text, note, text make three steps although
    // the first and last touch the same field.
    QTest::newRow("text, note, text") << QStringList{u"a:text"_s, u"a:note"_s, u"a:text"_s} << 3;
    // A later edit that adds a field has a different field set, so it starts a step of its own:
    // two steps.
    QTest::newRow("text, then text with note") << QStringList{u"a:text"_s, u"a:text+note"_s} << 2;
    // Merging compares the set of fields, not their order: text+note followed by note+text is one
    // step.
    QTest::newRow("same fields in another order") << QStringList{u"a:text+note"_s, u"a:note+text"_s} << 1;
    // "text+text" names the set {text}, the same set as the first edit, so both merge into one
    // step.
    QTest::newRow("repeated field name") << QStringList{u"a:text"_s, u"a:text+text"_s} << 1;
    // An edit of item b between two edits of a breaks the run, giving three steps.
    QTest::newRow("another item between") << QStringList{u"a:text"_s, u"b:text"_s, u"a:text"_s} << 3;
    // Title edits and renames of the same item are expected to merge: three calls, one step.
    QTest::newRow("renames merge with title edits") << QStringList{u"a:title"_s, u"a:rename"_s, u"a:rename"_s}
                                                    << 1;
}

void TestUndo::edits_merge()
{
    QFETCH(QStringList, edits);
    QFETCH(int, steps);
    // Category C holds items a and b, the only items the rows edit.
    QVERIFY(fixture::write_library(path_, u"C"_s, u"C:a,b"_s));
    DataStore store(path_);
    // Captured before any edit, so undoing every recorded step can be compared with it.
    const std::string original = fixture::library_text(store);
    int value = 0;
    for (const QString& edit : edits) {
        // section(':', 0, 0) takes the text before the first colon as the item id and section(':',
        // 1) everything after it; "a:text+note" gives "a" and "text+note".
        const std::string item = edit.section(u':', 0, 0).toStdString();
        const QString what = edit.section(u':', 1);
        // Each edit writes a distinct value v1, v2, …, so a merged step that held a later state
        // instead of the one before the run would fail the final comparison.
        const std::string text = "v" + std::to_string(++value);
        if (what == u"rename"_s) {
            // The rename uses the same running value as the new name; continue skips the field
            // edit for this entry.
            store.rename_item("C", item, text);
            continue;
        }
        sorvane::ItemFields fields;
        // Each name between '+' signs gets the same value; "text+text" adds the field twice.
        for (const QString& field : what.split(u'+')) {
            fields.emplace_back(field.toStdString(), json::Value(text));
        }
        store.edit_item("C", item, fields);
    }
    QCOMPARE(store.undo_snapshots().size(), std::size_t(steps));
    // The merged step holds the state before the whole run of edits.
    QCOMPARE(label_or_none(store.undo_snapshots().front().label), u"「a」の編集"_s);
    // Undoing exactly `steps` times must bring back the original text, which also shows no step
    // was left over.
    for (int i = 0; i < steps; ++i) {
        QVERIFY(store.undo().has_value());
    }
    QCOMPARE(fixture::library_text(store), original);
}

void TestUndo::other_steps_and_undo_break_a_merge()
{
    QVERIFY(fixture::write_library(path_, u"C"_s, u"C:a"_s));
    DataStore store(path_);
    store.edit_item("C", "a", {{"text", json::Value("one")}});
    // A category addition between two edits of the same field breaks the merge, so three steps are
    // recorded.
    store.add_parent_category("X");
    store.edit_item("C", "a", {{"text", json::Value("two")}});
    QCOMPARE(store.undo_snapshots().size(), std::size_t{3});

    // After an undo the next edit of the same field is a step of its own,
    // not a part of the step now on top.
    QVERIFY(store.undo().has_value());
    // The undo removed the second edit, leaving the value of the first.
    QCOMPARE(text_of(store, "C", "a"), std::string("one"));
    store.edit_item("C", "a", {{"text", json::Value("three")}});
    // The new edit adds a step on top of the two left; had it merged into the first edit's step
    // the count would be 2 and the undo below would return the file's original text instead of
    // "one".
    QCOMPARE(store.undo_snapshots().size(), std::size_t{3});
    QCOMPARE(label_or_none(store.undo()), u"「a」の編集"_s);
    QCOMPARE(text_of(store, "C", "a"), std::string("one"));
    // The step adding X is untouched by these calls, so the tree still shows C and X.
    QCOMPARE(fixture::tree_text(store), u"C,X"_s);
}

void TestUndo::batch_is_one_step_with_its_label_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("label");
    // The label source is Japanese with an {n} placeholder; t renders it in the language active
    // when the batch opens.
    QTest::newRow("ja") << u"ja"_s << u"30 件の削除"_s;
    QTest::newRow("en") << u"en"_s << u"deleting 30 items"_s;
}

void TestUndo::batch_is_one_step_with_its_label()
{
    QFETCH(QString, language);
    QFETCH(QString, label);
    QStringList ids;
    for (int i = 0; i < 30; ++i) {
        ids << u"i%1"_s.arg(i);
    }
    // Category C holds the 30 items i0 … i29, D holds d.
    QVERIFY(fixture::write_library(path_, u"C,D"_s, u"C:"_s + ids.join(u',') + u";D:d"_s));
    DataStore store(path_);
    const std::string original = fixture::library_text(store);
    // Switching before the batch opens makes t produce the row's language.
    sorvane::i18n::set_language(language);
    {
        // scope lives until the closing brace, so all 30 deletions fall inside one batch.
        const auto scope = store.batch(sorvane::t(u"{n} 件の削除"_s, {{u"n"_s, 30}}));
        for (const QString& id : ids) {
            store.delete_item("C", id.toStdString());
        }
    }
    // After the block the deletions are in the store and already saved, and they form a single
    // step.
    QCOMPARE(store.get_items("C").size(), std::size_t{0});
    QVERIFY(fixture::file_matches(store));
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    // Japanese is set again before the undo; the English row still gets its English label, so the
    // label is kept as the text made when the batch opened, not translated again.
    sorvane::i18n::set_language(u"ja"_s);
    QCOMPARE(label_or_none(store.undo()), label);
    // One undo restores all 30 items.
    QCOMPARE(fixture::library_text(store), original);
    QVERIFY(fixture::file_matches(store));
}

void TestUndo::nested_batches_record_only_the_outermost()
{
    // No library file is written first, so the store starts without categories, as the empty tree
    // at the end confirms.
    DataStore store(path_);
    {
        const auto outer = store.batch(u"outer"_s);
        store.add_parent_category("A");
        {
            // The inner batch opens and closes inside the outer one and leaves no step or label of
            // its own.
            const auto inner = store.batch(u"inner"_s);
            store.add_parent_category("B");
        }
        // Still inside the outer batch.
        store.add_parent_category("C");
    }
    // A, B and C form one step carrying the outer label.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QCOMPARE(label_or_none(store.peek_undo_label()), u"outer"_s);
    // D is outside any batch and gets its own step with its own label.
    store.add_parent_category("D");
    QCOMPARE(store.undo_snapshots().size(), std::size_t{2});

    // A batch without a label gives an empty label, not a missing one.
    {
        // A batch opened without a label and with no change in it still adds a step; the first
        // undo below returns it.
        const auto unnamed = store.batch();
    }
    QCOMPARE(label_or_none(store.undo()), QString());
    QCOMPARE(label_or_none(store.undo()), u"カテゴリ「D」の追加"_s);
    QCOMPARE(label_or_none(store.undo()), u"outer"_s);
    // The three undos remove the empty step, then D, then A, B and C together.
    QCOMPARE(fixture::tree_text(store), QString());
}

void TestUndo::batch_closes_when_its_block_fails()
{
    QVERIFY(fixture::write_library(path_, u"A,B"_s));
    DataStore store(path_);
    // The exception unwinds the block and destroys scope, which closes the batch; D below is
    // therefore a step of its own and the count is 2.
    try {
        const auto scope = store.batch(u"failing"_s);
        store.add_parent_category("C");
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    store.add_parent_category("D");
    QCOMPARE(store.undo_snapshots().size(), std::size_t{2});

    // A batch refused by the move lock keeps its step, which restores the
    // state at its opening (here: unchanged).
    store.set_move_lock(true);
    const std::string before = fixture::library_text(store);
    bool refused = false;
    try {
        const auto scope = store.batch(u"locked"_s);
        // Under the lock this call throws MoveLockError; scope is destroyed during unwinding and
        // closes the batch.
        store.move_category_after("A", "B");
    } catch (const sorvane::MoveLockError&) {
        refused = true;
    }
    QVERIFY(refused);
    // The refused batch still adds a step, three in all.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{3});
    QCOMPARE(label_or_none(store.undo()), u"locked"_s);
    // Undoing it restores the state at its opening, which is the state before the refused move.
    QCOMPARE(fixture::library_text(store), before);
    QCOMPARE(label_or_none(store.undo()), u"カテゴリ「D」の追加"_s);
    QCOMPARE(label_or_none(store.undo()), u"failing"_s);
    // Undoing "failing" returns the tree to A and B, removing C with it.
    QCOMPARE(fixture::tree_text(store), u"A,B"_s);
}

void TestUndo::moved_batch_closes_once()
{
    DataStore store(path_);
    // outer stays open until the function returns, so every change below belongs to it.
    const auto outer = store.batch(u"outer"_s);
    {
        std::optional<sorvane::UndoBatch> held;
        // Optionals let each batch object be destroyed at a chosen point through reset.
        held.emplace(store.batch(u"inner"_s));
        // After the move, held keeps a moved-from batch; only moved is to close the inner batch.
        std::optional<sorvane::UndoBatch> moved(std::move(*held));
        // The moved-from batch is destroyed first and must close nothing.
        held.reset();
        moved.reset();
    }
    // Had the moved-from batch closed as well, the outer one would be closed now.
    store.add_parent_category("A");
    // A falls into the still open outer batch: one step labelled outer. Had any destruction closed
    // a batch twice, the outer batch would be closed and A would add a second step with its own
    // label.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QCOMPARE(label_or_none(store.peek_undo_label()), u"outer"_s);
}

void TestUndo::undo_clears_state_of_vanished_categories_only()
{
    json::Object ui;
    // The saved UI state lists Q before P; the undo below must keep that order.
    ui.set("open_categories", json::Value(json::Array{json::Value("Q"), json::Value("P")}));
    QVERIFY(fixture::write_library(path_, u"P,Q"_s, {}, ui));
    DataStore store(path_);
    // std::optional::value throws if the child was not added, ending the test.
    const std::string id = store.add_child_category("P", "N").value();
    // Opening and selecting N are not undo steps: the next undo still reverses the addition of N.
    store.toggle_open(id);
    store.set_selected_category(id);
    QCOMPARE(label_or_none(store.undo()), u"カテゴリ「N」の追加"_s);
    // N is dropped from the open list while Q and P keep their order.
    QCOMPARE(store.open_categories(), (std::vector<std::string>{"Q", "P"}));
    // The selection pointed at N, which no longer exists, so it is cleared.
    QVERIFY(!store.selected_category().has_value());
    QVERIFY(fixture::file_matches(store));

    // A selection that still exists after the undo stays.
    store.set_selected_category("Q");
    // M is added and undone while Q is selected; Q still exists, so the selection stays.
    store.add_parent_category("M");
    QVERIFY(store.undo().has_value());
    QCOMPARE(store.selected_category(), std::optional<std::string>("Q"));
    QCOMPARE(store.open_categories(), (std::vector<std::string>{"Q", "P"}));
}

void TestUndo::undo_leaves_trays_and_move_lock_alone()
{
    QVERIFY(fixture::write_library(path_, u"A,B"_s));
    DataStore store(path_);
    // The rename is the only undo step; trays and lock are set after it.
    store.rename_category("A", "Z");
    store.set_tray("prompt line");
    store.set_neg_tray("negative line");
    store.set_move_lock(true);
    // The undo reverts the rename yet keeps both trays and the lock, and the saved file matches
    // that state.
    QVERIFY(store.undo().has_value());
    QCOMPARE(fixture::tree_text(store), u"A,B"_s);
    QCOMPARE(store.ui_state().find("tray")->as_string(), std::string("prompt line"));
    QCOMPARE(store.ui_state().find("neg_tray")->as_string(), std::string("negative line"));
    QVERIFY(store.is_locked());
    QVERIFY(fixture::file_matches(store));
}

void TestUndo::every_undo_restores_the_exact_earlier_state()
{
    // A holds A1 (with child A1a) and A2, B holds B1, C has no children; items a1, a2, a3 sit in
    // A, x in A1a and y in B1.
    QVERIFY(fixture::write_library(path_, u"A(A1(A1a),A2),B(B1),C"_s, u"A:a1,a2,a3;A1a:x;B1:y"_s));
    DataStore store(path_);
    // Captured by reference, so the later edit of the added item uses the id add_item returned at
    // run time.
    std::string new_item;
    // Each operation must add exactly one step; the two edit_item calls touch different items and
    // have other steps between them, so they do not merge.
    const std::vector<std::function<void()>> steps = {
        [&] { store.add_parent_category("N"); },
        [&] { store.add_child_category("A1", "N2"); },
        [&] { store.rename_category("A2", "R"); },
        [&] { store.reorder_category("C", -1); },
        [&] { store.move_category_before("C", "A"); },
        [&] { store.move_category_after("A1a", "B1"); },
        [&] { store.move_category_into("A2", "C"); },
        [&] { store.reorder_categories_by_pick({"B", "A"}); },
        [&] { store.promote_category("A1"); },
        [&] { new_item = store.add_item("A", "new", "prompt"); },
        [&] { store.edit_item("A", "a2", {{"text", json::Value("changed")}, {"seed", json::Value::integer(7)}}); },
        [&] { store.duplicate_item("A", "a1"); },
        [&] { store.reorder_item("A", "a3", -1); },
        [&] { store.move_item_to_category("A", "a1", "B1", 0); },
        [&] { store.delete_item("B1", "y"); },
        [&] { store.edit_item("A", new_item, {{"title", json::Value("renamed")}}); },
        [&] { store.delete_category("A"); },
    };
    std::vector<std::string> states;
    std::vector<QString> labels;
    for (const auto& step : steps) {
        // The state before each operation is recorded; after the push states.size() equals the
        // number of steps expected.
        states.push_back(fixture::library_text(store));
        step();
        // One step per operation: none merged with the step before.
        QCOMPARE(store.undo_snapshots().size(), states.size());
        QCOMPARE(fixture::index_problem(store), QString());
        // The label is read right after its operation, to be matched by the undo that reverses it.
        labels.push_back(label_or_none(store.peek_undo_label()));
    }
    QVERIFY(fixture::file_matches(store));
    // Undoing in reverse must return each recorded label and the exact text of the state before
    // that operation, with a consistent index and a matching file at every point.
    while (!states.empty()) {
        QCOMPARE(label_or_none(store.undo()), labels.back());
        QCOMPARE(fixture::library_text(store), states.back());
        QCOMPARE(fixture::index_problem(store), QString());
        QVERIFY(fixture::file_matches(store));
        states.pop_back();
        labels.pop_back();
    }
    // After all 17 undos the tree is the one written at the start.
    QCOMPARE(fixture::tree_text(store), u"A(A1(A1a),A2),B(B1),C"_s);
}

void TestUndo::snapshots_share_unchanged_data()
{
    // A holds a and b, B holds c; A1 and B1 are their children.
    QVERIFY(fixture::write_library(path_, u"A(A1),B(B1)"_s, u"A:a,b;B:c"_s));
    DataStore store(path_);
    // Only item a changes.
    store.edit_item("A", "a", {{"text", json::Value("new text")}});
    {
        const sorvane::UndoSnapshot& snapshot = store.undo_snapshots().back();
        const json::Object& before = snapshot.items.as_object();
        // The categories were untouched, so the snapshot holds the very array object the store
        // uses, compared by address.
        QCOMPARE(&snapshot.categories.as_array(), &store.categories());
        // The items object differs because A's list changed.
        QVERIFY(&before != &store.items());
        // B's list is unchanged and still shared between snapshot and store.
        QVERIFY(before.find("B")->shares_with(*store.items().find("B")));
        const json::Array& old_list = before.find("A")->as_array();
        const json::Array& new_list = store.items().find("A")->as_array();
        // A's list is a new array; b at index 1 is shared with it, a at index 0 was replaced.
        QVERIFY(&old_list != &new_list);
        QVERIFY(old_list[1].shares_with(new_list[1]));
        QVERIFY(!old_list[0].shares_with(new_list[0]));
        // The old a keeps the text write_library gave it.
        QCOMPARE(old_list[0].as_object().find("text")->as_string(), std::string("text of a"));
    }

    // Renaming A1 changes only the subtree of A.
    store.rename_category("A1", "renamed");
    {
        const sorvane::UndoSnapshot& snapshot = store.undo_snapshots().back();
        const json::Array& old_tree = snapshot.categories.as_array();
        const json::Array& new_tree = store.categories();
        // Index 1, B's subtree, is shared; index 0, A's subtree, was replaced.
        QVERIFY(old_tree[1].shares_with(new_tree[1]));
        QVERIFY(!old_tree[0].shares_with(new_tree[0]));
        // The rename left items alone, so snapshot and store hold the same items object.
        QCOMPARE(&snapshot.items.as_object(), &store.items());
        // The snapshot still shows the old name.
        QCOMPARE(fixture::tree_text(old_tree), u"A(A1),B(B1)"_s);
    }

    // An undo takes the snapshot's data over as they are.
    const json::Object* snapshot_items = &store.undo_snapshots().front().items.as_object();
    QVERIFY(store.undo().has_value());
    QVERIFY(store.undo().has_value());
    // After two undos the store's items are that same object, taken over without a copy.
    QCOMPARE(&store.items(), snapshot_items);
    QCOMPARE(text_of(store, "A", "a"), std::string("text of a"));
    QCOMPARE(fixture::index_problem(store), QString());
}

QTEST_GUILESS_MAIN(TestUndo)
#include "test_undo.moc"
