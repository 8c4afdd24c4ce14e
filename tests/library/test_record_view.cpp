// Reading records through the views: one rule for every kind of stored value.
#include "library/json_io.h"
#include "library/record_view.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
namespace json = sorvane::json;
using sorvane::CategoryView;
using sorvane::ItemView;

// Qt Test runs each private slot as a test; a slot ending in _data fills the rows that the slot of
// the same name reads back with QFETCH.
class TestRecordView final : public QObject {
    Q_OBJECT

private slots:
    void values_read_as_text_data();
    void values_read_as_text();
    void ids_name_only_as_text();
    void children_of_odd_nodes_are_empty();
};

void TestRecordView::values_read_as_text_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("expected");
    // Non-ASCII text must come through unchanged both as QString and as UTF-8 bytes.
    QTest::newRow("text") << QByteArray(R"({"name": "森 forest"})") << u"森 forest"_s;
    // Empty text, a missing key and null all read as the empty string, so callers need no separate
    // check for absence.
    QTest::newRow("empty text") << QByteArray(R"({"name": ""})") << QString();
    QTest::newRow("missing") << QByteArray(R"({})") << QString();
    QTest::newRow("null") << QByteArray(R"({"name": null})") << QString();
    // Numbers and booleans read as their JSON spelling, for example 1.5 as "1.5" and true as
    // "true".
    QTest::newRow("integer") << QByteArray(R"({"name": 5})") << u"5"_s;
    QTest::newRow("negative") << QByteArray(R"({"name": -12})") << u"-12"_s;
    QTest::newRow("fraction") << QByteArray(R"({"name": 1.5})") << u"1.5"_s;
    QTest::newRow("true") << QByteArray(R"({"name": true})") << u"true"_s;
    QTest::newRow("false") << QByteArray(R"({"name": false})") << u"false"_s;
    // Lists and objects read as JSON indented by two spaces with one element per line, so [1, "a"]
    // becomes three lines.
    QTest::newRow("list") << QByteArray(R"({"name": [1, "a"]})") << u"[\n  1,\n  \"a\"\n]"_s;
    QTest::newRow("object") << QByteArray(R"({"name": {"k": "v"}})") << u"{\n  \"k\": \"v\"\n}"_s;
}

// The category name and every item field follow the same rule, as QString and
// as UTF-8; lists and objects read as their JSON text in the file layout.
void TestRecordView::values_read_as_text()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, expected);
    const json::Value category = json::parse(std::string_view(record.constData(), record.size()));
    QCOMPARE(CategoryView(category).name(), expected);
    QCOMPARE(QString::fromStdString(CategoryView(category).name_utf8()), expected);

    // The same record is reused as an item by renaming only the quoted key "name" to "note", so
    // one table checks both views.
    QByteArray as_item = record;
    as_item.replace("\"name\"", "\"note\"");
    const json::Value item = json::parse(std::string_view(as_item.constData(), as_item.size()));
    QCOMPARE(ItemView(item).note(), expected);
    QCOMPARE(QString::fromStdString(ItemView(item).text_of("note")), expected);
    // view_of takes a scratch string, and its returned view is copied into a std::string before
    // the comparison.
    std::string scratch;
    QCOMPARE(QString::fromStdString(std::string(ItemView(item).view_of("note", scratch))), expected);
    // A field the item lacks reads as empty, as in the "missing" row.
    QCOMPARE(ItemView(item).title(), QString());
}

void TestRecordView::ids_name_only_as_text()
{
    const json::Value text_id = json::parse(R"({"id": "a1"})");
    QCOMPARE(ItemView(text_id).id(), std::string("a1"));
    QVERIFY(ItemView(text_id).has_id("a1"));
    QVERIFY(!ItemView(text_id).has_id("a2"));

    // An id is read only when it is text: the number 7 gives an empty id, and has_id then matches
    // neither "7" nor the empty string.
    const json::Value number_id = json::parse(R"({"id": 7})");
    QCOMPARE(ItemView(number_id).id(), std::string());
    QVERIFY(!ItemView(number_id).has_id("7"));
    QVERIFY(!ItemView(number_id).has_id(""));
}

void TestRecordView::children_of_odd_nodes_are_empty()
{
    // Four nodes: a real children list, children given as a string, no children key at all, and a
    // bare number that is not an object.
    const json::Value nodes = json::parse(
        R"([{"children": [{"id": "c"}]}, {"children": "x"}, {}, 3])");
    const json::Array& list = nodes.as_array();
    QCOMPARE(CategoryView(list[0]).children().size(), std::size_t(1));
    QCOMPARE(CategoryView(CategoryView(list[0]).children()[0]).id(), std::string("c"));
    QVERIFY(CategoryView(list[1]).children().empty());
    QVERIFY(CategoryView(list[2]).children().empty());
    // Even a node that is not an object yields no children and an empty name.
    QVERIFY(CategoryView(list[3]).children().empty());
    QCOMPARE(CategoryView(list[3]).name(), QString());
}

QTEST_GUILESS_MAIN(TestRecordView)
#include "test_record_view.moc"
