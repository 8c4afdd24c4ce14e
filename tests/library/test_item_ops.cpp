// Item operations: what each does to the item lists, its undo step and label,
// the saved file, the move lock, image reference counting and the wipe guard.
#include "library/data_store.h"
#include "library_fixture.h"
#include "shell/i18n.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using sorvane::DataStore;
using sorvane::ItemRef;
namespace json = sorvane::json;

namespace {

QString label_or_none(const std::optional<QString>& label)
{
    return label ? *label : u"<none>"_s;
}

// Collects member names in the object's iteration order; the comparisons below expect that order
// to be the order members were set, so a test checks both which fields exist and where they sit.
std::vector<std::string> keys_of(const json::Object& object)
{
    std::vector<std::string> keys;
    for (const auto& member : object) {
        keys.push_back(member.first);
    }
    return keys;
}

// Returns "<missing>" when the record pointer is null or the member is absent, so a failed lookup
// is told apart from a member holding an empty string (the checks on "neg" and "image" expect the
// empty string).
std::string field(const json::Object* record, std::string_view name)
{
    const json::Value* value = record != nullptr ? record->find(name) : nullptr;
    return value != nullptr ? value->as_string() : std::string("<missing>");
}

// "C/a,D/x" -> the item references (C, a), (D, x).
std::vector<ItemRef> refs(const QString& text)
{
    // Empty text gives an empty vector, because SkipEmptyParts drops the lone empty part; the
    // "none" pick row relies on that.
    std::vector<ItemRef> items;
    for (const QString& ref : text.split(u',', Qt::SkipEmptyParts)) {
        // section(u'/', 1) keeps everything after the first slash, so "D/x/y" would give category
        // D and item "x/y".
        items.push_back({ref.section(u'/', 0, 0).toStdString(), ref.section(u'/', 1).toStdString()});
    }
    return items;
}

// Every item list in map order, in the notation of fixture::parse_items.
QString lists_text(const DataStore& store)
{
    // Each category with a list contributes "id:titles", so a library with C holding a, b and an
    // emptied D prints "C:a,b;D:"; an empty list still appears with nothing after the colon.
    QStringList parts;
    for (const auto& [category, list] : store.items()) {
        parts << QString::fromStdString(category) + u':' + fixture::titles(store, category);
    }
    return parts.join(u';');
}

bool is_item_id(const std::string& id)
{
    // Checks only the shape of a generated id, exactly ten lowercase hex characters, since the
    // tests cannot know its value in advance.
    return QRegularExpression(u"^[0-9a-f]{10}$"_s).match(QString::fromStdString(id)).hasMatch();
}

// A clock that moves one second on with every reading.
struct SteppingClock {
    // Each call to operator() first steps one second forward and then returns, so no two readings
    // are ever equal and no reading equals the starting value.
    QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    QDateTime operator()()
    {
        now = now.addSecs(1);
        return now;
    }
};

}  // namespace

// Qt Test runs every private slot as a test; init and cleanup run around each one, and each *_data
// slot supplies the rows for the slot of the same name without the suffix.
class TestItemOps final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void add_appends_and_creates_the_list();
    void add_items_is_one_step_and_one_save_data();
    void add_items_is_one_step_and_one_save();
    void add_items_changes_nothing_without_items_or_category();
    void edit_writes_fields_in_place_and_merges_repeats();
    void renames_of_one_item_form_one_step();
    void duplicate_inserts_a_copy_after_the_source();
    void delete_removes_every_record_with_the_id();
    void reorder_data();
    void reorder();
    void move_to_category_data();
    void move_to_category();
    void move_to_category_that_has_no_list_or_is_the_same();
    void move_items_data();
    void move_items();
    void reorder_items_by_pick_data();
    void reorder_items_by_pick();
    void move_lock_refuses_only_moves();
    void count_image_refs_data();
    void count_image_refs();
    void deleting_the_last_item_sets_the_file_aside_once();
    void labels_are_translated_when_recorded_data();
    void labels_are_translated_when_recorded();

private:
    // Held through unique_ptr so that init can replace it with a fresh directory before every
    // test; replacing or destroying it removes the previous directory and the library file inside
    // it.
    std::unique_ptr<QTemporaryDir> dir_;
    // Full path of the library file inside dir_; tests write it with the fixture helpers and then
    // open a DataStore on it.
    QString path_;
};

void TestItemOps::init()
{
    // A new directory per test keeps files, backups and saves from one test out of the next.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(u"prompts.json"_s);
    // Most expected labels below are Japanese; cleanup sets Japanese again because some tests
    // switch to English part-way through.
    sorvane::i18n::set_language(u"ja"_s);
}

void TestItemOps::cleanup()
{
    sorvane::i18n::set_language(u"ja"_s);
}

void TestItemOps::add_appends_and_creates_the_list()
{
    // Two categories but only C1 has an item list, so the add below must create the C2 list, and
    // keys_of must then show C1 before C2.
    QVERIFY(fixture::write_library(path_, u"C1,C2"_s, u"C1:a"_s));
    DataStore store(path_);
    const std::string before = fixture::library_text(store);
    // The short form leaves neg, note and image unset; the record still gets all six members, with
    // those three as empty strings.
    const std::string id = store.add_item("C2", "新規", "1girl, smile");
    QVERIFY(is_item_id(id));
    QCOMPARE(store.get_items("C2").size(), std::size_t{1});
    QCOMPARE(keys_of(store.items()), (std::vector<std::string>{"C1", "C2"}));
    const json::Object* record = store.get_item("C2", id);
    QVERIFY(record != nullptr);
    QCOMPARE(keys_of(*record), (std::vector<std::string>{"id", "title", "text", "neg", "note", "image"}));
    QCOMPARE(field(record, "text"), std::string("1girl, smile"));
    QCOMPARE(field(record, "neg"), std::string());
    QCOMPARE(field(record, "image"), std::string());
    // The undo label quotes the new item's title, here 「新規」.
    QCOMPARE(label_or_none(store.peek_undo_label()), u"「新規」の登録"_s);

    // The full form takes neg, note and image as well; the new item is appended after "a", the
    // last item of C1.
    const std::string second = store.add_item("C1", "t", "p", "n", "o", "images/x.png");
    QCOMPARE(fixture::titles(store, "C1"), u"a,t"_s);
    QCOMPARE(field(store.get_item("C1", second), "note"), std::string("o"));
    QCOMPARE(field(store.get_item("C1", second), "image"), std::string("images/x.png"));
    // file_matches confirms that the save on disk agrees with the store in memory after both
    // additions.
    QVERIFY(fixture::file_matches(store));

    // Each add is its own undo step, so two undos are needed to get back to the text captured in
    // before.
    QVERIFY(store.undo().has_value());
    QVERIFY(store.undo().has_value());
    QCOMPARE(fixture::library_text(store), before);
    QVERIFY(fixture::file_matches(store));
}

void TestItemOps::add_items_is_one_step_and_one_save_data()
{
    QTest::addColumn<bool>("locked");
    QTest::newRow("unlocked") << false;
    // Adding moves nothing, so the move lock does not refuse it.
    QTest::newRow("under the move lock") << true;
}

void TestItemOps::add_items_is_one_step_and_one_save()
{
    QFETCH(bool, locked);
    json::Object ui;
    // The move lock is stored in the file's ui object, so the store reads it on opening.
    ui.set("move_lock", json::Value::boolean(locked));
    QVERIFY(fixture::write_library(path_, u"C,D"_s, u"C:a"_s, ui));
    DataStore store(path_);
    // Ageing the file lets was_saved tell afterwards whether the store wrote it again.
    QVERIFY(fixture::age_file(path_));
    const std::string before = fixture::library_text(store);
    // NewItem fields run title, text, neg, note, image, as the per-field checks in the loop below
    // assume; empty strings are stored as given.
    std::vector<sorvane::NewItem> items{
        {"one", "1girl", "lowres", "Steps: 20\nA1111", "images/1.png"},
        {"two", "", "", "", "images/2.png"},
        {"three", "cat", "", "ComfyUI", ""},
    };
    // The caller supplies the undo label, and it is recorded verbatim rather than built from
    // titles.
    const std::vector<std::string> ids = store.add_items("C", items, u"画像から 3 件を登録"_s);
    QCOMPARE(ids.size(), std::size_t{3});
    // The new items are appended in the given order after the existing "a".
    QCOMPARE(fixture::titles(store, "C"), u"a,one,two,three"_s);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        QVERIFY(is_item_id(ids[i]));
        const json::Object* record = store.get_item("C", ids[i]);
        QVERIFY(record != nullptr);
        QCOMPARE(keys_of(*record), (std::vector<std::string>{"id", "title", "text", "neg", "note", "image"}));
        QCOMPARE(field(record, "title"), items[i].title);
        QCOMPARE(field(record, "text"), items[i].text);
        QCOMPARE(field(record, "neg"), items[i].neg);
        QCOMPARE(field(record, "note"), items[i].note);
        QCOMPARE(field(record, "image"), items[i].image);
    }
    // Ids generated within one call must differ pairwise, even though all three are created in the
    // same step.
    QVERIFY(ids[0] != ids[1] && ids[1] != ids[2] && ids[0] != ids[2]);
    // Three items, one snapshot: the whole batch is undone at once, and the file is written once.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QCOMPARE(label_or_none(store.peek_undo_label()), u"画像から 3 件を登録"_s);
    QVERIFY(fixture::was_saved(path_));
    QVERIFY(fixture::file_matches(store));

    QCOMPARE(label_or_none(store.undo()), u"画像から 3 件を登録"_s);
    QCOMPARE(fixture::library_text(store), before);
    // can_undo becomes false once the single batch step has been undone.
    QVERIFY(!store.can_undo());
    QVERIFY(fixture::file_matches(store));
}

void TestItemOps::add_items_changes_nothing_without_items_or_category()
{
    QVERIFY(fixture::write_library(path_, u"C"_s, u"C:a"_s));
    DataStore store(path_);
    QVERIFY(fixture::age_file(path_));
    const std::string before = fixture::library_text(store);
    // An empty batch returns no ids and records nothing.
    QVERIFY(store.add_items("C", {}, u"x"_s).empty());
    // A category id that is not in the library also returns no ids, even with a valid item given.
    QVERIFY(store.add_items("missing", {{"t", "p", "", "", ""}}, u"x"_s).empty());
    QCOMPARE(fixture::library_text(store), before);
    QVERIFY(!store.can_undo());
    // Neither refused call wrote the file.
    QVERIFY(!fixture::was_saved(path_));
}

void TestItemOps::edit_writes_fields_in_place_and_merges_repeats()
{
    QVERIFY(fixture::write_library(path_, u"C"_s, u"C:a,b,c"_s));
    DataStore store(path_);
    const std::string before = fixture::library_text(store);
    // Existing members are overwritten where they stand; "seed", which the record did not have, is
    // appended after "image".
    store.edit_item("C", "b", {{"text", json::Value("new prompt")}, {"seed", json::Value::integer(5)}});
    const json::Object* record = store.get_item("C", "b");
    QCOMPARE(keys_of(*record), (std::vector<std::string>{"id", "title", "text", "neg", "note", "image", "seed"}));
    QCOMPARE(field(record, "text"), std::string("new prompt"));
    QCOMPARE(record->find("seed")->as_int(), std::int64_t{5});
    QCOMPARE(label_or_none(store.peek_undo_label()), u"「b」の編集"_s);
    QVERIFY(fixture::file_matches(store));

    // The same fields again, even with the same values: merged, but saved.
    QVERIFY(fixture::age_file(path_));
    // Editing the same item with the same set of fields right after the last edit merges into that
    // step; the order of the pairs does not matter, and the file is still saved though nothing
    // changed.
    store.edit_item("C", "b", {{"seed", json::Value::integer(5)}, {"text", json::Value("new prompt")}});
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QVERIFY(fixture::was_saved(path_));

    // The label names the title before the change.
    store.edit_item("C", "b", {{"title", json::Value("renamed")}});
    // A different set of fields ("title" alone) starts a new step instead of merging.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{2});
    // The label is made before the change, so it still quotes the old title "b".
    QCOMPARE(label_or_none(store.peek_undo_label()), u"「b」の編集"_s);
    QCOMPARE(fixture::titles(store, "C"), u"a,renamed,c"_s);

    QVERIFY(fixture::age_file(path_));
    // An unknown item id records nothing and leaves the file unsaved.
    store.edit_item("C", "missing", {{"text", json::Value("x")}});
    QCOMPARE(store.undo_snapshots().size(), std::size_t{2});
    QVERIFY(!fixture::was_saved(path_));

    // Two steps were recorded (the merged text and seed edit, then the title edit), so two undos
    // restore before.
    QVERIFY(store.undo().has_value());
    QVERIFY(store.undo().has_value());
    QCOMPARE(fixture::library_text(store), before);
}

void TestItemOps::renames_of_one_item_form_one_step()
{
    QVERIFY(fixture::write_library(path_, u"C"_s, u"C:a,b"_s));
    DataStore store(path_);
    // A rename is recorded like an edit of the title, so a second rename of the same item merges
    // into the first.
    store.rename_item("C", "a", "first");
    store.rename_item("C", "a", "second");
    QCOMPARE(fixture::titles(store, "C"), u"second,b"_s);
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    // The merged step keeps the label of its first rename, quoting the original title "a", and one
    // undo reverts both renames.
    QCOMPARE(label_or_none(store.undo()), u"「a」の編集"_s);
    QCOMPARE(fixture::titles(store, "C"), u"a,b"_s);
}

void TestItemOps::duplicate_inserts_a_copy_after_the_source()
{
    // Raw JSON gives item b a non-standard "seed" member, so the test can check that a copy keeps
    // members beyond the six standard ones.
    QVERIFY(fixture::write_file(path_, R"({"categories": [{"id": "C", "name": "C", "children": []}],
        "items": {"C": [
          {"id": "a", "title": "a", "text": "ta", "neg": "", "note": "", "image": ""},
          {"id": "b", "title": "b", "text": "tb", "neg": "nb", "note": "", "image": "images/b.png", "seed": 42},
          {"id": "c", "title": "c", "text": "tc", "neg": "", "note": "", "image": ""}]}})"));
    DataStore store(path_);
    const std::string before = fixture::library_text(store);
    // The copy gets a new id and is inserted directly after its source; in Japanese its title is
    // the source title followed by " のコピー".
    const std::optional<std::string> copy = store.duplicate_item("C", "b");
    QVERIFY(copy.has_value());
    QVERIFY(is_item_id(*copy));
    QCOMPARE(fixture::titles(store, "C"), u"a,b,b のコピー,c"_s);
    // Index 2 is the slot right after b, which sits at index 1.
    QCOMPARE(field(&store.get_items("C")[2].as_object(), "id"), *copy);
    const json::Object* record = store.get_item("C", *copy);
    // The copy has the same members in the same order as its source.
    QCOMPARE(keys_of(*record), keys_of(*store.get_item("C", "b")));
    QCOMPARE(field(record, "image"), std::string("images/b.png"));
    QCOMPARE(field(record, "neg"), std::string("nb"));
    QCOMPARE(record->find("seed")->as_int(), std::int64_t{42});
    QCOMPARE(label_or_none(store.peek_undo_label()), u"「b」の複製"_s);
    QVERIFY(fixture::file_matches(store));

    // Both items now point at the same image.
    QCOMPARE(store.count_image_refs("images/b.png"), std::size_t{2});
    // Leaving one referrer out of the count gives 1, whichever of the two is left out.
    QCOMPARE(store.count_image_refs("images/b.png", ItemRef{"C", "b"}), std::size_t{1});
    QCOMPARE(store.count_image_refs("images/b.png", ItemRef{"C", *copy}), std::size_t{1});

    // The copy suffix is read when the copy is made, so in English the title of a copy of "a"
    // becomes "a copy".
    sorvane::i18n::set_language(u"en"_s);
    const std::optional<std::string> english = store.duplicate_item("C", "a");
    QCOMPARE(field(store.get_item("C", *english), "title"), std::string("a copy"));

    QVERIFY(fixture::age_file(path_));
    // An unknown id returns nullopt, records no step and leaves the file unsaved.
    QVERIFY(!store.duplicate_item("C", "missing").has_value());
    QCOMPARE(store.undo_snapshots().size(), std::size_t{2});
    QVERIFY(!fixture::was_saved(path_));

    // Two duplicates were recorded, so two undos restore the original three items.
    QVERIFY(store.undo().has_value());
    QVERIFY(store.undo().has_value());
    QCOMPARE(fixture::library_text(store), before);
}

void TestItemOps::delete_removes_every_record_with_the_id()
{
    // A real file is placed at the referenced path so the test can show that deleting an item
    // leaves the image file on disk.
    QVERIFY(QDir(dir_->path()).mkpath(u"images"_s));
    const QString image = dir_->filePath(u"images/b.png"_s);
    QVERIFY(fixture::write_file(image, "not really a picture"));
    // Two records share the id "b"; only the first has a title used in the label and an image.
    QVERIFY(fixture::write_file(path_, R"({"categories": [{"id": "C", "name": "C", "children": []}],
        "items": {"C": [
          {"id": "a", "title": "a"},
          {"id": "b", "title": "first b", "image": "images/b.png"},
          {"id": "c", "title": "c"},
          {"id": "b", "title": "second b"}]}})"));
    DataStore store(path_);
    const std::string before = fixture::library_text(store);
    // Every record with the id is removed, so both b records go and "a,c" remain.
    store.delete_item("C", "b");
    QCOMPARE(fixture::titles(store, "C"), u"a,c"_s);
    // The label quotes the title of the first matching record, "first b".
    QCOMPARE(label_or_none(store.peek_undo_label()), u"「first b」の削除"_s);
    QVERIFY(fixture::file_matches(store));
    QVERIFY(QFileInfo::exists(image));

    QVERIFY(fixture::age_file(path_));
    // Deleting an id that no longer exists, and deleting from an unknown category, each record
    // nothing and write nothing.
    store.delete_item("C", "b");
    store.delete_item("missing", "a");
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QVERIFY(!fixture::was_saved(path_));

    QVERIFY(store.undo().has_value());
    QCOMPARE(fixture::library_text(store), before);
}

void TestItemOps::reorder_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("direction");
    // Direction -1 moves the item one place toward the front and +1 one place toward the end.
    QTest::addColumn<QString>("expected");  // empty: nothing changes, nothing is recorded

    QTest::newRow("second up") << u"b"_s << -1 << u"b,a,c"_s;
    QTest::newRow("second down") << u"b"_s << +1 << u"a,c,b"_s;
    QTest::newRow("first down") << u"a"_s << +1 << u"b,a,c"_s;
    // Moves past either end and unknown ids are no-ops rather than wraps or errors.
    QTest::newRow("first up") << u"a"_s << -1 << QString();
    QTest::newRow("last down") << u"c"_s << +1 << QString();
    QTest::newRow("missing item") << u"z"_s << +1 << QString();
}

void TestItemOps::reorder()
{
    QFETCH(QString, item);
    QFETCH(int, direction);
    QFETCH(QString, expected);
    // D is present so the test shows that a reorder in C leaves other lists alone.
    QVERIFY(fixture::write_library(path_, u"C,D"_s, u"C:a,b,c;D:d"_s));
    DataStore store(path_);
    QVERIFY(fixture::age_file(path_));
    const std::string before = fixture::library_text(store);

    store.reorder_item("C", item.toStdString(), direction);

    // An empty expected value in the data row means the call must change nothing, record nothing
    // and save nothing.
    const bool recorded = !expected.isEmpty();
    QCOMPARE(fixture::titles(store, "C"), recorded ? expected : u"a,b,c"_s);
    QCOMPARE(store.undo_snapshots().size(), std::size_t(recorded ? 1 : 0));
    QCOMPARE(fixture::was_saved(path_), recorded);
    if (!recorded) {
        return;
    }
    QVERIFY(fixture::file_matches(store));
    // Every single-item reorder carries the same fixed label, without the item's title.
    QCOMPARE(label_or_none(store.undo()), u"アイテムの並べ替え"_s);
    QCOMPARE(fixture::library_text(store), before);
}

void TestItemOps::move_to_category_data()
{
    // given false passes nullopt, which appends at the end, as does a position of exactly the list
    // length.
    QTest::addColumn<bool>("given");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("expected");

    // The destination holds x, y.
    QTest::newRow("no position") << false << 0 << u"x,y,b"_s;
    QTest::newRow("first") << true << 0 << u"b,x,y"_s;
    QTest::newRow("middle") << true << 1 << u"x,b,y"_s;
    QTest::newRow("the length") << true << 2 << u"x,y,b"_s;
    // Out-of-range positions, negative or past the end, also append rather than fail.
    QTest::newRow("negative") << true << -1 << u"x,y,b"_s;
    QTest::newRow("beyond the length") << true << 3 << u"x,y,b"_s;
}

void TestItemOps::move_to_category()
{
    QFETCH(bool, given);
    QFETCH(int, position);
    QFETCH(QString, expected);
    QVERIFY(fixture::write_library(path_, u"C,D"_s, u"C:a,b,c;D:x,y"_s));
    DataStore store(path_);
    const std::string before = fixture::library_text(store);
    // A copy is taken before the move so the record can be compared member for member after it
    // lands in D.
    const json::Value record(*store.get_item("C", "b"));

    store.move_item_to_category("C", "b", "D", given ? std::optional<std::ptrdiff_t>(position) : std::nullopt);

    QCOMPARE(fixture::titles(store, "C"), u"a,c"_s);
    QCOMPARE(fixture::titles(store, "D"), expected);
    // The moved record keeps its id and every member unchanged.
    QVERIFY(json::Value(*store.get_item("D", "b")) == record);
    QCOMPARE(label_or_none(store.peek_undo_label()), u"「b」の移動"_s);
    QVERIFY(fixture::file_matches(store));

    // Undo puts it back at its former place.
    QVERIFY(store.undo().has_value());
    // Undo returns b to index 1 of C, not to the end.
    QCOMPARE(fixture::titles(store, "C"), u"a,b,c"_s);
    QCOMPARE(fixture::library_text(store), before);
}

void TestItemOps::move_to_category_that_has_no_list_or_is_the_same()
{
    // E is a category without an item list; moving into it creates the list, and the new key sorts
    // after C and D.
    QVERIFY(fixture::write_library(path_, u"C,D,E"_s, u"C:a,b;D:d"_s));
    DataStore store(path_);
    // Position 5 is beyond the length of the new, empty list, so b lands as its only item.
    store.move_item_to_category("C", "a", "E", 5);
    QCOMPARE(keys_of(store.items()), (std::vector<std::string>{"C", "D", "E"}));
    QCOMPARE(fixture::titles(store, "E"), u"a"_s);
    QVERIFY(fixture::file_matches(store));

    QVERIFY(fixture::age_file(path_));
    // Moving to the item's own category and moving an unknown item both change nothing and record
    // nothing.
    store.move_item_to_category("C", "b", "C");
    store.move_item_to_category("C", "missing", "D");
    QCOMPARE(fixture::titles(store, "C"), u"b"_s);
    QCOMPARE(fixture::titles(store, "D"), u"d"_s);
    // The single snapshot is the earlier move into E.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QVERIFY(!fixture::was_saved(path_));
}

void TestItemOps::move_items_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("destination");
    // An empty target means no anchor row, so the items go to the end of the destination.
    QTest::addColumn<QString>("target");  // empty: none
    // With after true the items go below the target row, otherwise above it.
    QTest::addColumn<bool>("after");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("label");

    // The library holds C:a,b,c,d;D:x,y;E:p,q, and a category F without a list.
    const QString one = u"アイテムの並べ替え"_s;
    // d leaves its place and lands above b: a,d,b,c. A single item uses the plain reorder label.
    QTest::newRow("one above a row") << u"C/d"_s << u"C"_s << u"b"_s << false << u"C:a,d,b,c;D:x,y;E:p,q"_s << one;
    QTest::newRow("one below a row") << u"C/a"_s << u"C"_s << u"c"_s << true << u"C:b,c,a,d;D:x,y;E:p,q"_s << one;
    QTest::newRow("below the last row") << u"C/a"_s << u"C"_s << u"d"_s << true << u"C:b,c,d,a;D:x,y;E:p,q"_s << one;
    // Items keep the order given, not their list order, so d then a land below b: b,d,a,c; with
    // two or more the label counts them.
    QTest::newRow("in the order given") << u"C/d,C/a"_s << u"C"_s << u"b"_s << true << u"C:b,d,a,c;D:x,y;E:p,q"_s
                                        << u"2 件の並べ替え"_s;
    // Items from C and D are taken out of their lists and placed above q in E, in the given order.
    QTest::newRow("from two categories onto a row of a third")
        << u"C/b,D/x,C/a"_s << u"E"_s << u"q"_s << false << u"C:c,d;D:y;E:p,b,x,a,q"_s << u"3 件の並べ替え"_s;
    // p already lives in E but still moves with the batch to the end, after q.
    QTest::newRow("mixed, to the end") << u"E/p,C/c"_s << u"E"_s << QString() << true << u"C:a,b,d;D:x,y;E:q,p,c"_s
                                       << u"2 件の並べ替え"_s;
    // A target that is not in the destination list places the items at the end instead of failing.
    QTest::newRow("target not in the list: the end")
        << u"C/a"_s << u"D"_s << u"zz"_s << false << u"C:b,c,d;D:x,y,a;E:p,q"_s << one;
    // When the target is itself being moved it cannot anchor, so the batch goes to the end:
    // c,d,a,b.
    QTest::newRow("target among the moving: the end")
        << u"C/a,C/b"_s << u"C"_s << u"b"_s << false << u"C:c,d,a,b;D:x,y;E:p,q"_s << u"2 件の並べ替え"_s;
    // F gets a new list, while D keeps an empty list rather than losing its key, hence "D:" in the
    // text.
    QTest::newRow("into a category without a list")
        << u"D/y,D/x"_s << u"F"_s << QString() << true << u"C:a,b,c,d;D:;E:p,q;F:y,x"_s << u"2 件の並べ替え"_s;
    // Even when the result equals the start, one step is recorded and the file is saved.
    QTest::newRow("same order: still one step") << u"C/a"_s << u"C"_s << u"b"_s << false
                                                << u"C:a,b,c,d;D:x,y;E:p,q"_s << one;
}

void TestItemOps::move_items()
{
    QFETCH(QString, items);
    QFETCH(QString, destination);
    QFETCH(QString, target);
    QFETCH(bool, after);
    QFETCH(QString, expected);
    QFETCH(QString, label);
    QVERIFY(fixture::write_library(path_, u"C,D,E,F"_s, u"C:a,b,c,d;D:x,y;E:p,q"_s));
    DataStore store(path_);
    QVERIFY(fixture::age_file(path_));
    const std::string before = fixture::library_text(store);
    // The first listed item is snapshotted before the move; the check after it lands compares
    // against this copy.
    const json::Value moved(*store.get_item(refs(items).front().category_id, refs(items).front().item_id));

    // An empty target becomes nullopt, the no-anchor case.
    store.move_items(refs(items), destination.toStdString(),
                     target.isEmpty() ? std::nullopt : std::optional(target.toStdString()), after);

    QCOMPARE(lists_text(store), expected);
    // A record keeps every member and its id wherever it lands.
    QVERIFY(json::Value(*store.get_item(destination.toStdString(), refs(items).front().item_id)) == moved);
    // The whole batch, across categories, is one undo step.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QCOMPARE(label_or_none(store.peek_undo_label()), label);
    QVERIFY(fixture::was_saved(path_));
    QVERIFY(fixture::file_matches(store));

    QVERIFY(store.undo().has_value());
    QCOMPARE(fixture::library_text(store), before);
    QVERIFY(fixture::file_matches(store));
}

void TestItemOps::reorder_items_by_pick_data()
{
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("expected");  // empty: nothing changes, nothing is recorded
    QTest::addColumn<QString>("label");

    // The library holds C:a,b,c,d,e;D:x,y,z.
    QTest::newRow("third, first, second") << u"C/c,C/a,C/b"_s << u"C:c,a,b,d,e;D:x,y,z"_s
                                          << u"3 件を選んだ順に並べ替え"_s;
    QTest::newRow("the block stands where the topmost stood")
        << u"C/d,C/b"_s << u"C:a,d,b,c,e;D:x,y,z"_s << u"2 件を選んだ順に並べ替え"_s;
    QTest::newRow("two categories, each on its own")
        << u"D/z,C/e,D/x,C/b"_s << u"C:a,e,b,c,d;D:z,x,y"_s << u"4 件を選んだ順に並べ替え"_s;
    QTest::newRow("already in pick order: still one step")
        << u"C/a,C/b"_s << u"C:a,b,c,d,e;D:x,y,z"_s << u"2 件を選んだ順に並べ替え"_s;
    // Fewer than two picks is a no-op with no label, no step and no save.
    QTest::newRow("one item") << u"C/c"_s << QString() << QString();
    QTest::newRow("none") << QString() << QString() << QString();
}

void TestItemOps::reorder_items_by_pick()
{
    QFETCH(QString, picked);
    QFETCH(QString, expected);
    QFETCH(QString, label);
    QVERIFY(fixture::write_library(path_, u"C,D"_s, u"C:a,b,c,d,e;D:x,y,z"_s));
    DataStore store(path_);
    QVERIFY(fixture::age_file(path_));
    const std::string before = fixture::library_text(store);

    store.reorder_items_by_pick(refs(picked));

    const bool recorded = !expected.isEmpty();
    QCOMPARE(lists_text(store), recorded ? expected : u"C:a,b,c,d,e;D:x,y,z"_s);
    QCOMPARE(store.undo_snapshots().size(), std::size_t(recorded ? 1 : 0));
    QCOMPARE(fixture::was_saved(path_), recorded);
    if (!recorded) {
        return;
    }
    QCOMPARE(label_or_none(store.peek_undo_label()), label);
    QVERIFY(fixture::file_matches(store));
    QVERIFY(store.undo().has_value());
    QCOMPARE(fixture::library_text(store), before);
}

void TestItemOps::move_lock_refuses_only_moves()
{
    json::Object ui;
    ui.set("move_lock", json::Value::boolean(true));
    // The lock is written into the file so the store is locked from the moment it opens.
    QVERIFY(fixture::write_library(path_, u"C,D"_s, u"C:a,b,c;D:d"_s, ui));
    DataStore store(path_);
    QVERIFY(fixture::age_file(path_));
    // The raw bytes are kept so the end of the test can show the file is untouched byte for byte.
    const QByteArray bytes = fixture::read_file(path_);
    const std::string before = fixture::library_text(store);

    // The lock is checked first, also for moves that would change nothing.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"down", [&] { store.reorder_item("C", "a", +1); }},
        {"up at the top", [&] { store.reorder_item("C", "a", -1); }},
        {"to another category", [&] { store.move_item_to_category("C", "a", "D"); }},
        {"to its own category", [&] { store.move_item_to_category("C", "a", "C"); }},
        {"several to a row", [&] { store.move_items({{"C", "a"}, {"D", "d"}}, "C", "c"); }},
        {"several, none given", [&] { store.move_items({}, "D"); }},
        {"to pick order", [&] { store.reorder_items_by_pick({{"C", "c"}, {"C", "a"}}); }},
    };
    // Each operation must throw MoveLockError; if nothing is thrown, message stays empty and
    // QVERIFY2 fails and names the case.
    for (const auto& [name, operation] : refused) {
        QString message;
        try {
            operation();
        } catch (const sorvane::MoveLockError& error) {
            message = error.text();
        }
        QVERIFY2(message == u"移動ロック中です"_s, name);
    }
    // Refused calls leave the memory state, the undo history and the file unchanged.
    QCOMPARE(fixture::library_text(store), before);
    QVERIFY(!store.can_undo());
    QVERIFY(!fixture::was_saved(path_));
    QCOMPARE(fixture::read_file(path_), bytes);

    // Operations that move nothing still work under the lock.
    const std::string added = store.add_item("C", "new", "p");
    store.edit_item("C", "a", {{"text", json::Value("edited")}});
    store.rename_item("C", "b", "renamed");
    QVERIFY(store.duplicate_item("C", "c").has_value());
    store.delete_item("C", added);
    // The added item was deleted again, and the duplicate of c was inserted after it, at the end.
    QCOMPARE(fixture::titles(store, "C"), u"a,renamed,c,c のコピー"_s);
    // Five separate steps: the edit of a and the rename of b touch different items, so they do not
    // merge.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{5});
    QVERIFY(fixture::file_matches(store));
}

void TestItemOps::count_image_refs_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("leave_out");  // "category/item", or empty
    QTest::addColumn<int>("count");

    // Four records name exactly images/p.png: A/a, B/e and both D/f records; non-object entries in
    // B and the non-list C are skipped.
    QTest::newRow("every match") << u"images/p.png"_s << QString() << 4;
    QTest::newRow("leaving one out") << u"images/p.png"_s << u"A/a"_s << 3;
    QTest::newRow("leaving out in another list") << u"images/p.png"_s << u"B/e"_s << 3;
    // B/a names a different image, so leaving it out removes nothing from the count.
    QTest::newRow("same item id, other category") << u"images/p.png"_s << u"B/a"_s << 4;
    QTest::newRow("missing item") << u"images/p.png"_s << u"A/zz"_s << 4;
    // Only the first record with a repeated id is left out, so one of the two D/f references still
    // counts.
    QTest::newRow("repeated id: only the first is left out") << u"images/p.png"_s << u"D/f"_s << 3;
    // Matching is on the exact text, so the backslash form matches only A/d.
    QTest::newRow("no path normalisation") << u"images\\p.png"_s << QString() << 1;
    // An empty reference counts 0 even though A/b stores an empty image.
    QTest::newRow("empty reference") << QString() << QString() << 0;
    // images/q.png is not matched by B/a's "images/q"; no partial or prefix match is made.
    QTest::newRow("unused reference") << u"images/q.png"_s << QString() << 0;
}

void TestItemOps::count_image_refs()
{
    QFETCH(QString, image);
    QFETCH(QString, leave_out);
    QFETCH(int, count);
    QVERIFY(fixture::write_file(path_, R"({"categories": [], "items": {
        "A": [{"id": "a", "image": "images/p.png"}, {"id": "b", "image": ""}, {"id": "c"},
              {"id": "d", "image": "images\\p.png"}],
        "B": [5, "text", {"id": "e", "image": "images/p.png"}, {"id": "a", "image": "images/q"}],
        "C": "not a list",
        "D": [{"id": "f", "image": "images/p.png"}, {"id": "f", "image": "images/p.png"}]}})"));
    // const shows count_image_refs can be called on a read-only store.
    const DataStore store(path_);
    std::optional<ItemRef> skipped;
    if (!leave_out.isEmpty()) {
        // "A/a" becomes the reference (A, a) to leave out of the count.
        skipped = ItemRef{leave_out.section(u'/', 0, 0).toStdString(), leave_out.section(u'/', 1).toStdString()};
    }
    QCOMPARE(store.count_image_refs(image.toStdString(), skipped), std::size_t(count));
}

void TestItemOps::deleting_the_last_item_sets_the_file_aside_once()
{
    QVERIFY(fixture::write_library(path_, u"C"_s, u"C:a"_s));
    const QByteArray with_item = fixture::read_file(path_);
    DataStore store(path_);
    // Every clock reading differs from the last, so any time-based names made during the test
    // cannot repeat.
    store.set_clock(SteppingClock());
    // Removing the last item in the library makes the store set a copy of the file aside in
    // backups before it saves.
    store.delete_item("C", "a");
    const QDir backups(dir_->filePath(u"backups"_s));
    const QStringList copies = backups.entryList({u"emergency_*.json"_s}, QDir::Files);
    QCOMPARE(copies.size(), 1);
    // The set-aside copy is the file as it was, still holding the item.
    QCOMPARE(fixture::read_file(backups.filePath(copies.first())), with_item);
    // A fresh store opened on the path sees no items, so the deletion itself was saved.
    QCOMPARE(DataStore(path_).item_count(), std::size_t{0});

    // The file on disk is empty of items now: later saves copy nothing more.
    store.add_parent_category("N");
    // The file now holds no items, so these later saves must not set another copy aside.
    store.rename_category("C", "renamed");
    QCOMPARE(backups.entryList({u"emergency_*.json"_s}, QDir::Files), copies);
}

void TestItemOps::labels_are_translated_when_recorded_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("label");

    // Each operation lists its expected label in Japanese and in English; two rows are made from
    // each.
    const struct {
        const char16_t* op;
        QString ja;
        QString en;
    } rows[] = {
        {u"add", u"「新規」の登録"_s, u"adding “新規”"_s},
        {u"edit", u"「a」の編集"_s, u"editing “a”"_s},
        {u"rename", u"「a」の編集"_s, u"editing “a”"_s},
        {u"duplicate", u"「a」の複製"_s, u"duplicating “a”"_s},
        {u"delete", u"「a」の削除"_s, u"deleting “a”"_s},
        {u"delete untitled", u"「」の削除"_s, u"deleting “”"_s},
        {u"reorder", u"アイテムの並べ替え"_s, u"reordering items"_s},
        {u"move", u"「a」の移動"_s, u"moving “a”"_s},
        {u"move several", u"2 件の並べ替え"_s, u"reordering 2 items"_s},
        {u"move one of several", u"アイテムの並べ替え"_s, u"reordering items"_s},
        {u"pick order", u"2 件を選んだ順に並べ替え"_s, u"Reorder 2 items to pick order"_s},
    };
    for (const auto& row : rows) {
        const QString op = QString::fromUtf16(row.op);
        // Row names combine the language and the operation, for example "en move".
        QTest::addRow("ja %s", qPrintable(op)) << u"ja"_s << op << row.ja;
        QTest::addRow("en %s", qPrintable(op)) << u"en"_s << op << row.en;
    }
}

void TestItemOps::labels_are_translated_when_recorded()
{
    QFETCH(QString, language);
    QFETCH(QString, op);
    QFETCH(QString, label);
    // Item "u" has no title, which yields empty quotes in the delete label; D has no list, so
    // moves to it create one.
    QVERIFY(fixture::write_file(path_, R"({"categories": [{"id": "C", "name": "C", "children": []},
        {"id": "D", "name": "D", "children": []}],
        "items": {"C": [{"id": "a", "title": "a"}, {"id": "u", "text": "no title"}]}})"));
    DataStore store(path_);
    // The language is set after opening the store, so labels follow the language current when each
    // step is recorded.
    sorvane::i18n::set_language(language);

    const std::map<QString, std::function<void()>> operations = {
        {u"add"_s, [&] { store.add_item("C", "新規", ""); }},
        {u"edit"_s, [&] { store.edit_item("C", "a", {{"note", json::Value("n")}}); }},
        {u"rename"_s, [&] { store.rename_item("C", "a", "z"); }},
        {u"duplicate"_s, [&] { store.duplicate_item("C", "a"); }},
        {u"delete"_s, [&] { store.delete_item("C", "a"); }},
        {u"delete untitled"_s, [&] { store.delete_item("C", "u"); }},
        {u"reorder"_s, [&] { store.reorder_item("C", "a", +1); }},
        {u"move"_s, [&] { store.move_item_to_category("C", "a", "D"); }},
        {u"move several"_s, [&] { store.move_items({{"C", "u"}, {"C", "a"}}, "D"); }},
        {u"move one of several"_s, [&] { store.move_items({{"C", "a"}}, "C", "u"); }},
        {u"pick order"_s, [&] { store.reorder_items_by_pick({{"C", "u"}, {"C", "a"}}); }},
    };
    // std::map::at throws for an operation name that has no entry.
    operations.at(op)();
    QCOMPARE(label_or_none(store.peek_undo_label()), label);

    // A later language switch leaves the recorded label as it was.
    sorvane::i18n::set_language(language == u"ja"_s ? u"en"_s : u"ja"_s);
    // Undo returns the label as it was recorded, in the earlier language, not in the one now set.
    QCOMPARE(label_or_none(store.undo()), label);
}

// Runs the tests under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestItemOps)
#include "test_item_ops.moc"
