// Category operations: what each does to the tree, its undo step and label,
// the saved file, the move lock, and the cases that must change nothing.
#include "library/data_store.h"
#include "library_fixture.h"
#include "shell/i18n.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using sorvane::DataStore;
namespace json = sorvane::json;

namespace {

// A tree with three levels, and items under several of its categories.
const QString kTree = u"A(A1(A1a),A2),B(B1),C"_s;
// The item spec names A, A1a and B1, so lists sit at the top, in a deep subtree and under a second
// parent.
const QString kItems = u"A:a;A1a:x;B1:y"_s;

// Undo labels the rearranging rows expect: kMove for before, after and into; kReorder for up and
// down; kPromote for promote.
const QString kMove = u"カテゴリの移動"_s;
const QString kReorder = u"カテゴリの並べ替え"_s;
const QString kPromote = u"カテゴリの階層移動"_s;

QString label_or_none(const std::optional<QString>& label)
{
    return label ? *label : u"<none>"_s;
}

// Maps a row's op name to one DataStore call. up and down ignore target and shift by one place.
void rearrange(DataStore& store, const QString& op, const std::string& dragged, const std::string& target)
{
    if (op == u"up"_s) {
        store.reorder_category(dragged, -1);
    } else if (op == u"down"_s) {
        store.reorder_category(dragged, +1);
    } else if (op == u"before"_s) {
        store.move_category_before(dragged, target);
    } else if (op == u"after"_s) {
        store.move_category_after(dragged, target);
    } else if (op == u"into"_s) {
        store.move_category_into(dragged, target);
    } else if (op == u"promote"_s) {
        store.promote_category(dragged);
    } else {
        QFAIL("unknown operation");
    }
}

// Keys in the object's iteration order. The tests use it to check that new categories' lists are
// appended after existing ones.
std::vector<std::string> keys_of(const json::Object& object)
{
    std::vector<std::string> keys;
    for (const auto& member : object) {
        keys.push_back(member.first);
    }
    return keys;
}

}  // namespace

// Each test function and each data row runs on a fresh temporary directory with a library the
// fixture writes there.
class TestCategoryOps final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void added_categories_go_last_with_an_empty_item_list();
    void adding_under_an_unknown_parent_changes_nothing();
    void rename_records_the_old_name_even_when_unchanged();
    void delete_removes_subtree_items_and_their_ui_state();
    void rearranging_data();
    void rearranging();
    void pick_order_data();
    void pick_order();
    void move_lock_refuses_only_rearranging();
    void labels_are_translated_when_recorded_data();
    void labels_are_translated_when_recorded();
    void ancestor_test();

private:
    // Replaced in init, which removes the previous directory and its files.
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

// Japanese is the starting language for every test, since most expected labels are in it.
void TestCategoryOps::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(u"prompts.json"_s);
    sorvane::i18n::set_language(u"ja"_s);
}

// Resets the language because some tests switch to English, and a later test must not inherit
// that.
void TestCategoryOps::cleanup()
{
    sorvane::i18n::set_language(u"ja"_s);
}

// New top-level categories go after existing ones, and an empty name is accepted. Two children may
// share a name yet get different ids, each 8 lowercase hex digits. Four adds give four undo steps,
// the latest labelled with the last child's name.
void TestCategoryOps::added_categories_go_last_with_an_empty_item_list()
{
    QVERIFY(fixture::write_library(path_, u"Old"_s, u"Old:o"_s));
    DataStore store(path_);
    const std::string a = store.add_parent_category("風景");
    const std::string b = store.add_parent_category("");
    const std::optional<std::string> a1 = store.add_child_category(a, "A1");
    const std::optional<std::string> a2 = store.add_child_category(a, "A1");
    QVERIFY(a1 && a2);
    QVERIFY(QRegularExpression(u"^[0-9a-f]{8}$"_s).match(QString::fromStdString(a)).hasMatch());
    QVERIFY(a != b && *a1 != *a2);

    // b's empty name shows as nothing after the final comma.
    QCOMPARE(fixture::tree_text(store), u"Old,風景(A1,A1),"_s);
    // items() keys follow creation order, with one list per new category.
    QCOMPARE(keys_of(store.items()), (std::vector<std::string>{"Old", a, b, *a1, *a2}));
    QVERIFY(store.get_items(*a2).empty());
    QCOMPARE(store.get_parent_id(*a2), std::optional<std::string>(a));
    QCOMPARE(keys_of(*store.get_category(a)), (std::vector<std::string>{"id", "name", "children"}));
    QCOMPARE(fixture::index_problem(store), QString());
    QCOMPARE(store.undo_snapshots().size(), std::size_t{4});
    QCOMPARE(label_or_none(store.peek_undo_label()), u"カテゴリ「A1」の追加"_s);

    // The saved file holds the new nodes, their empty lists and readable names.
    QVERIFY(fixture::file_matches(store));
    QVERIFY(fixture::read_file(path_).contains(u"\"name\": \"風景\""_s.toUtf8()));
    // The new child's key is in the saved file with an empty list.
    QVERIFY(fixture::read_file(path_).contains("\"" + QByteArray::fromStdString(*a2) + "\": []"));

    // undo returns the label of the step it removed. The category leaves the tree, items() and
    // has_category together.
    QCOMPARE(label_or_none(store.undo()), u"カテゴリ「A1」の追加"_s);
    QCOMPARE(fixture::tree_text(store), u"Old,風景(A1),"_s);
    QVERIFY(!store.items().contains(*a2));
    QVERIFY(!store.has_category(*a2));
    QVERIFY(fixture::file_matches(store));
}

// An unknown parent yields nullopt and leaves the library text, the undo stack and the file
// untouched. age_file runs first so that was_saved can tell whether anything wrote the file
// afterwards.
void TestCategoryOps::adding_under_an_unknown_parent_changes_nothing()
{
    QVERIFY(fixture::write_library(path_, kTree, kItems));
    DataStore store(path_);
    QVERIFY(fixture::age_file(path_));
    const std::string before = fixture::library_text(store);
    QVERIFY(!store.add_child_category("missing", "N").has_value());
    QCOMPARE(fixture::library_text(store), before);
    QVERIFY(!store.can_undo());
    QVERIFY(!fixture::was_saved(path_));
}

// The rename label names the category by its old name. Renaming to the same name still records a
// step and saves. An unknown id records nothing and does not save.
void TestCategoryOps::rename_records_the_old_name_even_when_unchanged()
{
    QVERIFY(fixture::write_library(path_, kTree, kItems));
    DataStore store(path_);
    store.rename_category("A1", "新しい名前");
    QCOMPARE(fixture::tree_text(store), u"A(新しい名前(A1a),A2),B(B1),C"_s);
    QCOMPARE(label_or_none(store.peek_undo_label()), u"カテゴリ「A1」の名前変更"_s);
    QCOMPARE(store.get_category_path("A1a"), std::string("A/新しい名前/A1a"));
    QCOMPARE(fixture::index_problem(store), QString());
    QVERIFY(fixture::file_matches(store));

    QVERIFY(fixture::age_file(path_));
    store.rename_category("B", "B");
    // Two steps: the first rename and the unchanged one.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{2});
    QCOMPARE(label_or_none(store.peek_undo_label()), u"カテゴリ「B」の名前変更"_s);
    QVERIFY(fixture::was_saved(path_));

    QVERIFY(fixture::age_file(path_));
    store.rename_category("missing", "X");
    QCOMPARE(store.undo_snapshots().size(), std::size_t{2});
    QVERIFY(!fixture::was_saved(path_));

    // The first undo removes the same-name step. The second returns the first rename's label.
    QVERIFY(store.undo().has_value());
    QCOMPARE(label_or_none(store.undo()), u"カテゴリ「A1」の名前変更"_s);
    QCOMPARE(fixture::tree_text(store), kTree);
    QVERIFY(fixture::file_matches(store));
}

// Deleting A1 also removes A1a and both item lists. Both ids leave open_categories while the
// others keep their order. The selection clears because A1a lay inside the subtree.
void TestCategoryOps::delete_removes_subtree_items_and_their_ui_state()
{
    json::Object ui;
    ui.set("open_categories", json::Value(json::Array{json::Value("A1"), json::Value("B"), json::Value("A1a"),
                                                      json::Value("A")}));
    ui.set("selected_category", json::Value("A1a"));
    QVERIFY(fixture::write_library(path_, kTree, u"A:a;A1:b;A1a:x;B1:y"_s, ui));
    DataStore store(path_);
    const std::string before = fixture::library_text(store);

    store.delete_category("A1");
    QCOMPARE(fixture::tree_text(store), u"A(A2),B(B1),C"_s);
    QCOMPARE(keys_of(store.items()), (std::vector<std::string>{"A", "B1"}));
    QCOMPARE(store.open_categories(), (std::vector<std::string>{"B", "A"}));
    QVERIFY(!store.selected_category().has_value());
    QVERIFY(!store.has_category("A1a"));
    QCOMPARE(label_or_none(store.peek_undo_label()), u"カテゴリ「A1」の削除"_s);
    QCOMPARE(fixture::index_problem(store), QString());
    QVERIFY(fixture::file_matches(store));

    // One undo brings back the subtree and its items, not the interface state.
    QVERIFY(store.undo().has_value());
    QCOMPARE(fixture::library_text(store), before);
    QCOMPARE(store.open_categories(), (std::vector<std::string>{"B", "A"}));
    QVERIFY(!store.selected_category().has_value());
    QCOMPARE(fixture::index_problem(store), QString());

    // A selection outside the deleted subtree stays.
    store.set_selected_category("B1");
    // Deleting A drops it from the open categories, leaving only B, while B1 stays selected.
    store.delete_category("A");
    QCOMPARE(store.selected_category(), std::optional<std::string>("B1"));
    QCOMPARE(store.open_categories(), (std::vector<std::string>{"B"}));

    QVERIFY(fixture::age_file(path_));
    store.delete_category("missing");
    // One step remains: the A1 deletion was undone, deleting A added one, and the unknown id added
    // none.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QVERIFY(!fixture::was_saved(path_));
}

// Each row runs on kTree with kItems. A row whose expected and label are both empty must leave the
// library exactly as it was.
void TestCategoryOps::rearranging_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");  // empty: the tree stays as it is
    QTest::addColumn<QString>("label");     // empty: no step is recorded

    // The tree is A(A1(A1a),A2),B(B1),C.
    QTest::newRow("up: second") << u"up"_s << u"B"_s << QString() << u"B(B1),A(A1(A1a),A2),C"_s << kReorder;
    // Within A, A1 swaps with A2 and keeps its child.
    QTest::newRow("down: child") << u"down"_s << u"A1"_s << QString() << u"A(A2,A1(A1a)),B(B1),C"_s << kReorder;
    QTest::newRow("up: first") << u"up"_s << u"A"_s << QString() << QString() << QString();
    QTest::newRow("down: last") << u"down"_s << u"C"_s << QString() << QString() << QString();
    QTest::newRow("up: only child") << u"up"_s << u"A1a"_s << QString() << QString() << QString();
    QTest::newRow("up: unknown id") << u"up"_s << u"X"_s << QString() << QString() << QString();

    QTest::newRow("after: first after last") << u"after"_s << u"A"_s << u"C"_s << u"B(B1),C,A(A1(A1a),A2)"_s
                                             << kMove;
    QTest::newRow("before: last before first") << u"before"_s << u"C"_s << u"A"_s << u"C,A(A1(A1a),A2),B(B1)"_s
                                               << kMove;
    QTest::newRow("after: first after second") << u"after"_s << u"A"_s << u"B"_s << u"B(B1),A(A1(A1a),A2),C"_s
                                               << kMove;
    // Dropping B after the sibling just above gives the same tree, yet a move step is still
    // recorded and saved. The next row does the same from the other side.
    QTest::newRow("after: the sibling just above") << u"after"_s << u"B"_s << u"A"_s << kTree << kMove;
    QTest::newRow("before: the sibling just below") << u"before"_s << u"A"_s << u"B"_s << kTree << kMove;
    QTest::newRow("before: a child of another") << u"before"_s << u"C"_s << u"B1"_s << u"A(A1(A1a),A2),B(C,B1)"_s
                                                << kMove;
    QTest::newRow("before: keeps the subtree") << u"before"_s << u"A"_s << u"B1"_s << u"B(A(A1(A1a),A2),B1),C"_s
                                               << kMove;
    // A1 leaves A and becomes a top-level sibling right after it, carrying A1a.
    QTest::newRow("after: its own parent") << u"after"_s << u"A1"_s << u"A"_s << u"A(A2),A1(A1a),B(B1),C"_s
                                           << kMove;
    // A1a goes to the top level after C, leaving A1 without children.
    QTest::newRow("after: third level to top") << u"after"_s << u"A1a"_s << u"C"_s << u"A(A1,A2),B(B1),C,A1a"_s
                                               << kMove;
    // Refused rows change nothing: the category itself, its own descendants as targets, and
    // unknown ids.
    QTest::newRow("before: itself") << u"before"_s << u"A"_s << u"A"_s << QString() << QString();
    QTest::newRow("before: own grandchild") << u"before"_s << u"A"_s << u"A1a"_s << QString() << QString();
    QTest::newRow("after: own grandchild") << u"after"_s << u"A"_s << u"A1a"_s << QString() << QString();
    QTest::newRow("after: own child") << u"after"_s << u"A1"_s << u"A1a"_s << QString() << QString();
    QTest::newRow("after: unknown dragged") << u"after"_s << u"X"_s << u"A"_s << QString() << QString();
    QTest::newRow("before: unknown target") << u"before"_s << u"A"_s << u"X"_s << QString() << QString();

    // Moving into the current parent puts the category at the end of that parent's children.
    QTest::newRow("into: current parent") << u"into"_s << u"A1"_s << u"A"_s << u"A(A2,A1(A1a)),B(B1),C"_s << kMove;
    QTest::newRow("into: a leaf") << u"into"_s << u"C"_s << u"B1"_s << u"A(A1(A1a),A2),B(B1(C))"_s << kMove;
    QTest::newRow("into: with subtree") << u"into"_s << u"B"_s << u"A2"_s << u"A(A1(A1a),A2(B(B1))),C"_s << kMove;
    // Dropped into its grandparent, A1a is appended after A's other children.
    QTest::newRow("into: the grandparent") << u"into"_s << u"A1a"_s << u"A"_s << u"A(A1,A2,A1a),B(B1),C"_s
                                           << kMove;
    QTest::newRow("into: itself") << u"into"_s << u"A"_s << u"A"_s << QString() << QString();
    QTest::newRow("into: own child") << u"into"_s << u"A"_s << u"A1"_s << QString() << QString();
    QTest::newRow("into: own grandchild") << u"into"_s << u"A"_s << u"A1a"_s << QString() << QString();
    QTest::newRow("into: unknown target") << u"into"_s << u"A"_s << u"X"_s << QString() << QString();

    // Promote places the category right after its former parent, one level up. A top-level
    // category or an unknown id is refused.
    QTest::newRow("promote: second level") << u"promote"_s << u"A1"_s << QString() << u"A(A2),A1(A1a),B(B1),C"_s
                                           << kPromote;
    QTest::newRow("promote: third level") << u"promote"_s << u"A1a"_s << QString() << u"A(A1,A1a,A2),B(B1),C"_s
                                          << kPromote;
    QTest::newRow("promote: last child") << u"promote"_s << u"B1"_s << QString() << u"A(A1(A1a),A2),B,B1,C"_s
                                         << kPromote;
    QTest::newRow("promote: top level") << u"promote"_s << u"B"_s << QString() << QString() << QString();
    QTest::newRow("promote: unknown id") << u"promote"_s << u"X"_s << QString() << QString() << QString();
}

// Every row checks that item lists are unchanged and that fixture::index_problem finds nothing. A
// recorded row must also save, carry its label and undo back to the exact earlier text.
void TestCategoryOps::rearranging()
{
    QFETCH(QString, op);
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    QFETCH(QString, label);
    const bool recorded = !label.isEmpty();

    QVERIFY(fixture::write_library(path_, kTree, kItems));
    DataStore store(path_);
    QVERIFY(fixture::age_file(path_));
    const std::string before = fixture::library_text(store);
    const json::Value items_before(store.items());

    rearrange(store, op, dragged.toStdString(), target.toStdString());

    QCOMPARE(fixture::tree_text(store), expected.isEmpty() ? kTree : expected);
    QCOMPARE(store.undo_snapshots().size(), std::size_t(recorded ? 1 : 0));
    QCOMPARE(fixture::was_saved(path_), recorded);
    QCOMPARE(fixture::index_problem(store), QString());
    // Items are compared as JSON values copied before the call, so rearranging must not touch any
    // record.
    QVERIFY(json::Value(store.items()) == items_before);
    if (!recorded) {
        QCOMPARE(fixture::library_text(store), before);
        return;
    }
    QCOMPARE(label_or_none(store.peek_undo_label()), label);
    QVERIFY(fixture::file_matches(store));

    QCOMPARE(label_or_none(store.undo()), label);
    QCOMPARE(fixture::library_text(store), before);
    QCOMPARE(fixture::index_problem(store), QString());
    QVERIFY(fixture::file_matches(store));
}

// The rows expect the picked children under each parent to gather in pick order where the earliest
// of them stood, with the rest keeping their order. Example: picks D, B at the top; B stood first,
// at slot 1, so D, B go there, giving A, D, B, C, E. A repeated id counts at its last pick, and
// unknown ids do not affect order.
void TestCategoryOps::pick_order_data()
{
    QTest::addColumn<QStringList>("picks");
    QTest::addColumn<QString>("expected");  // empty: nothing recorded, tree unchanged
    // n is the length of the pick list, counting repeats and unknown ids, and the label reports
    // it. Picks already in order still record a step.
    QTest::addColumn<int>("n");

    // The tree is A(A1,A2,A3),B,C(C1,C2),D,E.
    QTest::newRow("D then B") << QStringList{u"D"_s, u"B"_s} << u"A(A1,A2,A3),D,B,C(C1,C2),E"_s << 2;
    QTest::newRow("already in order") << QStringList{u"A"_s, u"B"_s} << u"A(A1,A2,A3),B,C(C1,C2),D,E"_s << 2;
    QTest::newRow("two parents") << QStringList{u"C2"_s, u"A3"_s, u"C1"_s, u"A1"_s}
                                 << u"A(A3,A1,A2),B,C(C2,C1),D,E"_s << 4;
    QTest::newRow("repeated id counts last") << QStringList{u"B"_s, u"D"_s, u"B"_s}
                                             << u"A(A1,A2,A3),D,B,C(C1,C2),E"_s << 3;
    QTest::newRow("unknown ids are counted") << QStringList{u"X"_s, u"E"_s, u"A"_s}
                                             << u"E,A(A1,A2,A3),B,C(C1,C2),D"_s << 3;
    QTest::newRow("only unknown ids") << QStringList{u"X"_s, u"Y"_s} << QString() << 0;
    QTest::newRow("nothing picked") << QStringList() << QString() << 0;
}

void TestCategoryOps::pick_order()
{
    QFETCH(QStringList, picks);
    QFETCH(QString, expected);
    QFETCH(int, n);
    const QString tree = u"A(A1,A2,A3),B,C(C1,C2),D,E"_s;
    QVERIFY(fixture::write_library(path_, tree, u"A2:a;C:c"_s));
    DataStore store(path_);
    QVERIFY(fixture::age_file(path_));
    const std::string before = fixture::library_text(store);

    std::vector<std::string> ids;
    for (const QString& pick : picks) {
        ids.push_back(pick.toStdString());
    }
    // One call for the whole list, so at most one undo step results.
    store.reorder_categories_by_pick(ids);

    const bool recorded = !expected.isEmpty();
    QCOMPARE(fixture::tree_text(store), recorded ? expected : tree);
    QCOMPARE(store.undo_snapshots().size(), std::size_t(recorded ? 1 : 0));
    QCOMPARE(fixture::was_saved(path_), recorded);
    // Nothing changed parent, so the index is still right without a rebuild.
    QCOMPARE(fixture::index_problem(store), QString());
    if (!recorded) {
        return;
    }
    QVERIFY(fixture::file_matches(store));
    // The label counts every pick, so "unknown ids are counted" expects 3 although only two ids
    // exist.
    const QString label = u"%1 件を選んだ順に並べ替え"_s.arg(n);
    QCOMPARE(label_or_none(store.undo()), label);
    QCOMPARE(fixture::library_text(store), before);
}

// With move_lock set in the ui state, every rearranging call throws MoveLockError, even one that
// would change nothing. Library, undo stack and file bytes stay as they were, while add, rename
// and delete still record steps.
void TestCategoryOps::move_lock_refuses_only_rearranging()
{
    json::Object ui;
    ui.set("move_lock", json::Value::boolean(true));
    QVERIFY(fixture::write_library(path_, kTree, kItems, ui));
    DataStore store(path_);
    QVERIFY(store.is_locked());
    QVERIFY(fixture::age_file(path_));
    const QByteArray bytes = fixture::read_file(path_);
    const std::string before = fixture::library_text(store);

    // The lock is checked first, also for moves that would change nothing.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"down", [&] { store.reorder_category("A", +1); }},
        {"up at the top", [&] { store.reorder_category("A", -1); }},
        {"before", [&] { store.move_category_before("C", "A"); }},
        {"after", [&] { store.move_category_after("A", "C"); }},
        {"after itself", [&] { store.move_category_after("A", "A"); }},
        {"into", [&] { store.move_category_into("C", "B"); }},
        {"into own child", [&] { store.move_category_into("A", "A1"); }},
        {"pick order", [&] { store.reorder_categories_by_pick({"C", "A"}); }},
        {"promote", [&] { store.promote_category("A1"); }},
        {"promote at the top", [&] { store.promote_category("A"); }},
    };
    // message stays empty when nothing is thrown, so QVERIFY2 fails and names the row.
    for (const auto& [name, operation] : refused) {
        QString message;
        try {
            operation();
        } catch (const sorvane::MoveLockError& error) {
            message = error.text();
        }
        QVERIFY2(message == u"移動ロック中です"_s, name);
    }
    sorvane::i18n::set_language(u"en"_s);
    // Only the exception type is checked here. The English text comes from the reorder call below.
    QVERIFY_THROWS_EXCEPTION(sorvane::MoveLockError, store.promote_category("A1"));
    QString english;
    try {
        store.reorder_category("B", -1);
    } catch (const sorvane::MoveLockError& error) {
        english = error.text();
    }
    QCOMPARE(english, u"Move lock is on"_s);
    QCOMPARE(fixture::library_text(store), before);
    QVERIFY(!store.can_undo());
    QVERIFY(!fixture::was_saved(path_));
    // The file's bytes are compared as well, beyond was_saved.
    QCOMPARE(fixture::read_file(path_), bytes);

    // Adding, renaming and deleting still work.
    sorvane::i18n::set_language(u"ja"_s);
    store.add_parent_category("N");
    QVERIFY(store.add_child_category("B1", "N2").has_value());
    store.rename_category("A", "Z");
    store.delete_category("A1");
    // N goes last at the top and N2 under B1. A is renamed Z, and deleting A1 takes A1a. That
    // makes four steps while the lock stays on.
    QCOMPARE(fixture::tree_text(store), u"Z(A2),B(B1(N2)),C,N"_s);
    QCOMPARE(store.undo_snapshots().size(), std::size_t{4});
    QVERIFY(store.is_locked());
    QVERIFY(fixture::file_matches(store));
}

// Adds one Japanese and one English row per operation, named by language and op.
void TestCategoryOps::labels_are_translated_when_recorded_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("label");

    const struct {
        const char16_t* op;
        QString ja;
        QString en;
    } rows[] = {
        {u"add top-level", u"カテゴリ「新」の追加"_s, u"adding category “新”"_s},
        {u"add child", u"カテゴリ「新」の追加"_s, u"adding category “新”"_s},
        {u"rename", u"カテゴリ「A」の名前変更"_s, u"renaming category “A”"_s},
        {u"delete", u"カテゴリ「A」の削除"_s, u"deleting category “A”"_s},
        {u"reorder", u"カテゴリの並べ替え"_s, u"reordering categories"_s},
        {u"move", u"カテゴリの移動"_s, u"moving a category"_s},
        {u"pick order", u"3 件を選んだ順に並べ替え"_s, u"Reorder 3 items to pick order"_s},
        {u"promote", u"カテゴリの階層移動"_s, u"changing a category's level"_s},
    };
    for (const auto& row : rows) {
        // op is converted with QString::fromUtf16 when the rows are added.
        const QString op = QString::fromUtf16(row.op);
        QTest::addRow("ja %s", qPrintable(op)) << u"ja"_s << op << row.ja;
        QTest::addRow("en %s", qPrintable(op)) << u"en"_s << op << row.en;
    }
}

// The language is set after loading and before the operation, and the label must be in it.
// Switching afterwards must leave the recorded label as it was, which undo returns.
void TestCategoryOps::labels_are_translated_when_recorded()
{
    QFETCH(QString, language);
    QFETCH(QString, op);
    QFETCH(QString, label);
    QVERIFY(fixture::write_library(path_, u"A(A1),B"_s));
    DataStore store(path_);
    sorvane::i18n::set_language(language);

    // Each operation records exactly one step on A(A1),B. The pick list B, A, X has three entries,
    // which the expected labels count.
    const std::map<QString, std::function<void()>> operations = {
        {u"add top-level"_s, [&] { store.add_parent_category("新"); }},
        {u"add child"_s, [&] { store.add_child_category("A", "新"); }},
        {u"rename"_s, [&] { store.rename_category("A", "Z"); }},
        {u"delete"_s, [&] { store.delete_category("A"); }},
        {u"reorder"_s, [&] { store.reorder_category("B", -1); }},
        {u"move"_s, [&] { store.move_category_into("B", "A"); }},
        {u"pick order"_s, [&] { store.reorder_categories_by_pick({"B", "A", "X"}); }},
        {u"promote"_s, [&] { store.promote_category("A1"); }},
    };
    operations.at(op)();
    QCOMPARE(label_or_none(store.peek_undo_label()), label);

    // A later language switch leaves the recorded label as it was.
    sorvane::i18n::set_language(language == u"ja"_s ? u"en"_s : u"ja"_s);
    QCOMPARE(label_or_none(store.undo()), label);
}

// _is_ancestor holds only for proper ancestors at any depth, as A over A1a two levels down. It is
// false for a category itself, the reverse direction, other branches and an unknown id on either
// side. It is called on a const store.
void TestCategoryOps::ancestor_test()
{
    QVERIFY(fixture::write_library(path_, u"A(A1(A1a)),B"_s));
    const DataStore store(path_);
    QVERIFY(store._is_ancestor("A", "A1a"));
    QVERIFY(store._is_ancestor("A1", "A1a"));
    QVERIFY(store._is_ancestor("A", "A1"));
    QVERIFY(!store._is_ancestor("A", "A"));
    QVERIFY(!store._is_ancestor("A1a", "A"));
    QVERIFY(!store._is_ancestor("B", "A1a"));
    QVERIFY(!store._is_ancestor("X", "A1"));
    QVERIFY(!store._is_ancestor("A", "X"));
}

// Builds a main without a GUI application. The moc include compiles the Q_OBJECT code of a class
// declared in this source file.
QTEST_GUILESS_MAIN(TestCategoryOps)
#include "test_category_ops.moc"
