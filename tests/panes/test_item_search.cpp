// The search behind the item list: Unicode lower-casing, the results it
// returns, records that are not plain text, and the kept texts that are made
// again only for records that changed.
#include "../library/library_fixture.h"
#include "test_files.h"

#include "library/data_store.h"
#include "library/record_view.h"
#include "panes/item_search.h"
#include "shell/config.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

using namespace Qt::Literals::StringLiterals;
namespace json = sorvane::json;
using sorvane::DataStore;
using sorvane::ItemSearch;
using sorvane::SearchResults;

namespace {

// Every record made here has all five fields, with neg and note as empty strings; the odd-record
// test erases note to get one without it.
json::Value record(const std::string& id, const std::string& title, const std::string& text = {})
{
    json::Object item;
    item.set("id", json::Value(id));
    item.set("title", json::Value(title));
    item.set("text", json::Value(text));
    item.set("neg", json::Value(""));
    item.set("note", json::Value(""));
    return json::Value(std::move(item));
}

// A library file in a temporary folder with the given tree and items map.
struct Library {
    // The app folder is pointed at the temporary folder first, then prompts.json is written with
    // the parsed tree as categories and the map as items, and only then is the DataStore opened,
    // so it reads the finished file.
    explicit Library(const QString& tree, json::Object item_map)
    {
        sorvane::config::set_app_dir_for_testing(dir.path());
        const QString path = dir.path() + u"/prompts.json"_s;
        // pos is the start offset handed to parse_tree; 0 reads the tree string from its first
        // character.
        std::size_t pos = 0;
        json::Object root;
        root.set("categories", json::Value(fixture::parse_tree(tree.toStdString(), pos)));
        root.set("items", json::Value(std::move(item_map)));
        test_files::make_file(path, QByteArray::fromStdString(json::to_text(json::Value(std::move(root)))));
        store = std::make_unique<DataStore>(path);
    }

    // dir is declared before store, so store is destroyed first, while the folder and its file
    // still exist.
    QTemporaryDir dir;
    std::unique_ptr<DataStore> store;
};

// Each result as "path|category|id@position".
QStringList found(const SearchResults& results)
{
    QStringList texts;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // For example, the first tea record of "A(B(C))" comes out as "A/B/C|C|c1@0": path,
        // category id, the record's id, and its place in its list.
        texts << results.path(i) + u'|' + QString::fromStdString(results.category_id(i)) + u'|' +
                     QString::fromStdString(sorvane::ItemView(results.record(i)).text_of("id")) + u'@' +
                     QString::number(results.position(i));
    }
    return texts;
}

}  // namespace

class TestItemSearch final : public QObject {
    Q_OBJECT

private slots:
    void lower_casing_follows_unicode_data();
    // QTest runs this once per row added by the _data function above, fetching that row's columns.
    void lower_casing_follows_unicode();
    void results_carry_path_category_and_place();
    void odd_records_are_searched_as_their_text();
    void kept_texts_are_made_again_only_for_changed_records();
    void whole_texts_follow_searches_by_title();
};

void TestItemSearch::lower_casing_follows_unicode_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("matches");
    QTest::newRow("full-width capital") << u"ＡＢＣ"_s << u"ａｂｃ"_s << true;
    QTest::newRow("full-width query") << u"ａｂｃ"_s << u"ＡＢＣ"_s << true;
    QTest::newRow("accented") << u"Éclair"_s << u"éclair"_s << true;
    QTest::newRow("mixed text, ASCII query") << u"Café LATTE"_s << u"latte"_s << true;
    QTest::newRow("mixed text, accented query") << u"Café LATTE"_s << u"CAFÉ L"_s << true;
    QTest::newRow("Greek") << u"ΑΒΓ"_s << u"αβγ"_s << true;
    QTest::newRow("Cyrillic") << u"ПРИВЕТ мир"_s << u"привет"_s << true;
    QTest::newRow("ASCII") << u"MiXeD"_s << u"mixed"_s << true;
    // Only lower-casing is applied, with no full case folding: "STRASSE" lowers to "strasse",
    // which is not in "straße".
    QTest::newRow("no folding beyond lower case") << u"straße"_s << u"STRASSE"_s << false;
    QTest::newRow("Japanese") << u"夕焼けの空"_s << u"焼け"_s << true;
    // Kana, ideographs and Hangul syllables have no lower case; letters that
    // have one, next to them, are still lowered.
    QTest::newRow("capitals beside kana") << u"ＡＢＣかなⰀÉ"_s << u"ａｂｃかなⰰé"_s << true;
    // Ⓐ has the lower case ⓐ, so it is lowered while the kanji beside it stay as they are.
    QTest::newRow("circled capital beside kanji") << u"Ⓐ漢字"_s << u"ⓐ漢"_s << true;
    // Starts with ASCII capitals, then appends every code point from U+3000 to U+9FFF and from
    // U+AC00 to U+D7A3; the query is Qt's own toLower of the same string, so the row matches only
    // if the search lowers the title as Qt does.
    QString caseless = u"ABC"_s;
    for (const auto& [first, last] : {std::pair{0x3000u, 0x9FFFu}, std::pair{0xAC00u, 0xD7A3u}}) {
        for (char32_t c = first; c <= last; ++c) {
            caseless += QString::fromUcs4(&c, 1);
        }
    }
    QTest::newRow("every character of the CJK and Hangul blocks") << caseless << caseless.toLower() << true;
}

void TestItemSearch::lower_casing_follows_unicode()
{
    QFETCH(QString, title);
    QFETCH(QString, query);
    QFETCH(bool, matches);
    json::Object map;
    map.set("A", json::Value(json::Array{record("x", title.toStdString())}));
    Library library(u"A"_s, map);
    ItemSearch search;
    // The third argument true limits the search to titles, as the next test shows; with empty text
    // both modes must agree on every row.
    QCOMPARE(search.run(*library.store, query, true).size(), matches ? std::size_t{1} : std::size_t{0});
    QCOMPARE(search.run(*library.store, query, false).size(), matches ? std::size_t{1} : std::size_t{0});
}

void TestItemSearch::results_carry_path_category_and_place()
{
    json::Object map;
    map.set("C", json::Value(json::Array{record("c1", "tea"), record("c2", "green tea")}));
    // "gone" is in the items map but not in the tree, so its records have an empty path.
    map.set("gone", json::Value(json::Array{record("g1", "tea leaves")}));
    // a1 has "tea" only in its text, so only the search over whole texts finds it.
    map.set("A", json::Value(json::Array{record("a1", "coffee", "with tea")}));
    Library library(u"A(B(C))"_s, map);
    ItemSearch search;
    // Upper-case "TEA" still finds the lower-case titles.
    QCOMPARE(found(search.run(*library.store, u"TEA"_s, true)),
             (QStringList{u"A/B/C|C|c1@0"_s, u"A/B/C|C|c2@1"_s, u"|gone|g1@0"_s}));
    QCOMPARE(found(search.run(*library.store, u"TEA"_s, false)),
             (QStringList{u"A/B/C|C|c1@0"_s, u"A/B/C|C|c2@1"_s, u"|gone|g1@0"_s, u"A|A|a1@0"_s}));
    // The path joins the title with one space; an orphaned list's empty path still has its space.
    QCOMPARE(found(search.run(*library.store, u"b/c green"_s, false)), QStringList{u"A/B/C|C|c2@1"_s});
    QCOMPARE(found(search.run(*library.store, u" tea leaves"_s, false)), QStringList{u"|gone|g1@0"_s});
    // Two spaces between path and title never occur, so this finds nothing.
    QCOMPARE(found(search.run(*library.store, u"c  tea"_s, false)), QStringList{});
}

void TestItemSearch::odd_records_are_searched_as_their_text()
{
    // The title becomes an integer, the text an array, and note is erased, so none of these fields
    // is a plain string.
    json::Object odd = record("n", "").as_object();
    odd.set("title", json::Value::integer(1234));
    odd.set("text", json::Value(json::Array{json::Value("red")}));
    odd.erase("note");
    json::Object map;
    // The list holds a bare string, the odd object and a default value, at positions 0, 1 and 2.
    map.set("A", json::Value(json::Array{json::Value("junk"), json::Value(std::move(odd)), json::Value()}));
    Library library(u"A"_s, map);
    ItemSearch search;
    // The integer title is searched as its digits.
    QCOMPARE(found(search.run(*library.store, u"1234"_s, true)), QStringList{u"A|A|n@1"_s});
    // The array text is searched as its JSON text, quotes included.
    QCOMPARE(found(search.run(*library.store, u"\"red\""_s, false)), QStringList{u"A|A|n@1"_s});
    // A string record is not searched by its content.
    QCOMPARE(search.run(*library.store, u"junk"_s, false).size(), std::size_t{0});
    // Records that are no objects have empty fields: only the path finds them.
    QCOMPARE(found(search.run(*library.store, u"a "_s, false)), (QStringList{u"A|A|@0"_s, u"A|A|n@1"_s, u"A|A|@2"_s}));
}

void TestItemSearch::kept_texts_are_made_again_only_for_changed_records()
{
    json::Object map;
    map.set("A", json::Value(json::Array{record("a1", "one", "first prompt"), record("a2", "two", "second prompt"),
                                         record("a3", "three", "third prompt")}));
    map.set("B", json::Value(json::Array{record("b1", "four", "fourth prompt")}));
    Library library(u"A,B"_s, map);
    DataStore& store = *library.store;
    ItemSearch search;

    // The first search over whole texts builds one text for each of the four records.
    QCOMPARE(search.run(store, u"prompt"_s, false).size(), std::size_t{4});
    QCOMPARE(search.texts_made(), std::size_t{4});
    QCOMPARE(search.run(store, u"t"_s, true).size(), std::size_t{2});
    // Still 4: the title search builds none and the kept texts are reused.
    QCOMPARE(search.texts_made(), std::size_t{4});

    // An edit, and a second edit of the same field merged into the same undo step.
    store.edit_item("A", "a2", {{"text", json::Value("brand new words")}});
    QCOMPARE(found(search.run(store, u"brand new"_s, false)), QStringList{u"A|A|a2@1"_s});
    // 5: only the edited a2 was built again.
    QCOMPARE(search.texts_made(), std::size_t{5});
    store.edit_item("A", "a2", {{"text", json::Value("newer words")}});
    // The second edit of the same field is merged, so there is still one undo step.
    QCOMPARE(store.undo_snapshots().size(), std::size_t{1});
    QCOMPARE(found(search.run(store, u"newer"_s, false)), QStringList{u"A|A|a2@1"_s});
    // The kept text of a2 was replaced, so its first edit's words are gone.
    QCOMPARE(search.run(store, u"brand"_s, false).size(), std::size_t{0});
    QCOMPARE(search.texts_made(), std::size_t{6});

    // Moves and renames change no record: nothing is made again, and paths follow.
    store.reorder_item("A", "a1", +1);
    store.move_item_to_category("A", "a3", "B");
    store.rename_category("B", "Bee");
    QCOMPARE(found(search.run(store, u"bee three"_s, false)), QStringList{u"Bee|B|a3@1"_s});
    // a2's text no longer says "prompt"; A comes first, then Bee with b1 at 0 and a3 at 1.
    QCOMPARE(found(search.run(store, u"prompt"_s, false)),
             (QStringList{u"A|A|a1@1"_s, u"Bee|B|b1@0"_s, u"Bee|B|a3@1"_s}));
    QCOMPARE(search.texts_made(), std::size_t{6});

    // Undo brings back records as they were; removed ones are forgotten.
    store.undo();
    store.undo();
    store.undo();
    store.undo();
    QCOMPARE(found(search.run(store, u"second prompt"_s, false)), QStringList{u"A|A|a2@1"_s});
    store.delete_item("A", "a1");
    // The query does not matter; the run drops kept texts of records no longer in the store.
    search.run(store, u"x"_s, false);
    // 3 left: a2, a3 and b1, with the deleted a1 forgotten.
    QCOMPARE(search.cached_records(), std::size_t{3});
}

// A library first searched by title alone, then by its whole text, after
// edits in between: each search sees the records as they are then.
void TestItemSearch::whole_texts_follow_searches_by_title()
{
    json::Object map;
    map.set("A", json::Value(json::Array{record("a1", "One", "First PROMPT"), record("a2", "Two", "second prompt")}));
    Library library(u"A"_s, map);
    DataStore& store = *library.store;
    ItemSearch search;

    // No title says "prompt", so the title-only search finds nothing.
    QCOMPARE(found(search.run(store, u"prompt"_s, true)), QStringList());
    store.edit_item("A", "a2", {{"text", json::Value("Brand new words")}});
    QCOMPARE(found(search.run(store, u"two"_s, true)), QStringList{u"A|A|a2@1"_s});
    // The whole-text search sees a2's edit made before it: only a1 still says "prompt", found
    // despite its capitals.
    QCOMPARE(found(search.run(store, u"prompt"_s, false)), QStringList{u"A|A|a1@0"_s});
    // "two brand" spans the title "Two" and the text "Brand new words", so title and text are
    // joined by one space.
    QCOMPARE(found(search.run(store, u"two brand"_s, false)), QStringList{u"A|A|a2@1"_s});
    // Once kept, the whole texts follow later edits and new records.
    store.edit_item("A", "a1", {{"note", json::Value("A Note")}});
    // add_item returns the new record's id; the record goes to the end of A, at position 2.
    const QString three = QString::fromStdString(store.add_item("A", "Three", "third prompt"));
    QCOMPARE(found(search.run(store, u"three"_s, true)), QStringList{u"A|A|"_s + three + u"@2"_s});
    // The note field is part of the whole text, and the edit to it is seen.
    QCOMPARE(found(search.run(store, u"a note"_s, false)), QStringList{u"A|A|a1@0"_s});
    // 2: a1 and the new record; a2 no longer says "prompt".
    QCOMPARE(search.run(store, u"prompt"_s, false).size(), std::size_t{2});
}

QTEST_MAIN(TestItemSearch)
#include "test_item_search.moc"
