// The JSON reader and writer: conformance on real parser test files, the
// exact file layout, and deep nesting without stack overflow.
#include "library/json_io.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using sorvane::json::Value;

class TestJson final : public QObject {
    Q_OBJECT

private slots:
    void writes_the_python_layout_data();
    void writes_the_python_layout();
    void numbers_data();
    void numbers();
    void repeated_key_keeps_first_place_and_last_value();
    void byte_order_mark_is_skipped();
    void conformance_suite();
    void nesting_at_the_limit_round_trips();
    void nesting_beyond_the_limit_is_refused();
    void copy_on_write_leaves_the_other_copy_alone();
};

// Each row pairs compact input with the exact bytes expected back: two-space indent, a space after
// each colon, empty containers written as [] and {}, and a scalar at the top level written with no
// line breaks.
void TestJson::writes_the_python_layout_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("empty containers") << QByteArray(R"({"a":[],"b":{}})")
                                      << QByteArray("{\n  \"a\": [],\n  \"b\": {}\n}");
    QTest::newRow("nested") << QByteArray(R"([1,[true,null],{"k":"v"}])")
                            << QByteArray("[\n  1,\n  [\n    true,\n    null\n  ],\n  {\n    \"k\": \"v\"\n  }\n]");
    QTest::newRow("escapes") << QByteArray(R"(["\"\\\n\r\t\b\f\u0001\u001f\u007f"])")
                             << QByteArray("[\n  \"\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\"\n]");
    QTest::newRow("non-ascii as itself") << QByteArray(R"(["日本語 \u00e9 \u2028 😀"])")
                                         << QByteArray("[\n  \"日本語 é \xE2\x80\xA8 😀\"\n]");
    // An escaped solidus is read as a plain '/' and written without the backslash.
    QTest::newRow("slash not escaped") << QByteArray(R"(["a\/b"])") << QByteArray("[\n  \"a/b\"\n]");
    QTest::newRow("scalar top level") << QByteArray("\"x\"") << QByteArray("\"x\"");
}

// Parses the row's input and checks that the writer's output matches the expected bytes exactly,
// not just as an equal value.
void TestJson::writes_the_python_layout()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const Value value = sorvane::json::parse(std::string_view(input.constData(), input.size()));
    QCOMPARE(QByteArray::fromStdString(sorvane::json::to_text(value)), expected);
}

// Integers keep integer form up to 2^64-1. An integral float keeps its ".0". Exponent form is used
// below 1e-4 and from 1e16 up, with a sign and at least two exponent digits: 0.0001 stays fixed,
// 0.00001 becomes 1e-05.
void TestJson::numbers_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    // What Python's json module writes for the same input.
    QTest::newRow("int") << QByteArray("123") << QByteArray("123");
    QTest::newRow("negative int") << QByteArray("-7") << QByteArray("-7");
    QTest::newRow("big unsigned") << QByteArray("18446744073709551615") << QByteArray("18446744073709551615");
    QTest::newRow("float") << QByteArray("1.5") << QByteArray("1.5");
    QTest::newRow("integral float") << QByteArray("1.0") << QByteArray("1.0");
    // A float written with an exponent but inside the fixed range is written back in fixed form
    // with ".0", so 1E2 comes out as 100.0.
    QTest::newRow("exponent becomes fixed") << QByteArray("1E2") << QByteArray("100.0");
    QTest::newRow("small") << QByteArray("0.0001") << QByteArray("0.0001");
    QTest::newRow("smaller") << QByteArray("0.00001") << QByteArray("1e-05");
    QTest::newRow("large") << QByteArray("1e16") << QByteArray("1e+16");
    // 1234567890123456 is just under 1e16, so it stays in fixed notation; compare the 1e16 row
    // above.
    QTest::newRow("below 1e16") << QByteArray("1234567890123456.0") << QByteArray("1234567890123456.0");
    QTest::newRow("shortest repr") << QByteArray("0.1") << QByteArray("0.1");
    // The exponent is padded to two digits, so -7 is written as e-07.
    QTest::newRow("mantissa with exponent") << QByteArray("1.25e-7") << QByteArray("1.25e-07");
    QTest::newRow("huge") << QByteArray("1.5e300") << QByteArray("1.5e+300");
}

void TestJson::numbers()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const Value value = sorvane::json::parse(std::string_view(input.constData(), input.size()));
    QCOMPARE(QByteArray::fromStdString(sorvane::json::to_text(value)), expected);
}

// When a key repeats, the first key keeps its position and the last value wins: "a" stays ahead of
// "b" but holds 3.
void TestJson::repeated_key_keeps_first_place_and_last_value()
{
    const Value value = sorvane::json::parse(R"({"a":1,"b":2,"a":3})");
    QCOMPARE(QByteArray::fromStdString(sorvane::json::to_text(value)), QByteArray("{\n  \"a\": 3,\n  \"b\": 2\n}"));
}

void TestJson::byte_order_mark_is_skipped()
{
    // The UTF-8 byte order mark ahead of the object must be skipped rather than rejected as a
    // stray byte.
    const Value value = sorvane::json::parse("\xEF\xBB\xBF{\"k\": \"v\"}");
    QVERIFY(value.is_object());
    // find returns a pointer to the member; the is_object check just above guards the as_object
    // call.
    QCOMPARE(value.as_object().find("k")->as_string(), std::string("v"));
}

// Reads every .json file in the corpus directory given by the SORVANE_CORPUS_DIR build define, and
// skips when the directory is absent. Files starting with y_ must parse, files starting with n_
// must fail, and any other file may go either way. Whatever parses must write and read back
// stably.
void TestJson::conformance_suite()
{
    const QDir dir(QStringLiteral(SORVANE_CORPUS_DIR "/json/test_parsing"));
    if (!dir.exists()) {
        QSKIP("JSON test corpus not present");
    }
    const QStringList names = dir.entryList({u"*.json"_s}, QDir::Files, QDir::Name);
    // Guards against a wrong or nearly empty directory passing without testing anything.
    QVERIFY(names.size() > 300);
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        bool accepted = true;
        Value value;
        try {
            value = sorvane::json::parse(std::string_view(bytes.constData(), bytes.size()));
        } catch (const sorvane::json::ParseError& error) {
            accepted = false;
            // Each refusal must carry a non-empty kind and message, so errors can be reported.
            QVERIFY2(!error.kind().empty() && std::string(error.what()).size() > 0, qPrintable(name));
        }
        if (name.startsWith(u"y_"_s)) {
            QVERIFY2(accepted, qPrintable(name));
        } else if (name.startsWith(u"n_"_s)) {
            QVERIFY2(!accepted, qPrintable(name));
        }
        if (accepted) {
            // What is read is written and reads back to the same value and bytes.
            const std::string text = sorvane::json::to_text(value);
            Value again;
            try {
                again = sorvane::json::parse(text);
            } catch (const sorvane::json::ParseError& error) {
                QFAIL(qPrintable(name + u": written text does not read back: "_s + QString::fromUtf8(error.what())));
            }
            // Either the reread value equals the first value, or its rewritten text matches. The
            // next check then requires the written text to be stable after one round trip.
            QVERIFY2(again == value || text == sorvane::json::to_text(again), qPrintable(name));
            QCOMPARE(sorvane::json::to_text(again), text);
        }
    }
}

// Builds exactly MAX_DEPTH nested empty arrays; with a depth of 3 the text is "[[[]]]". Both the
// reader and the writer must handle the deepest allowed value.
void TestJson::nesting_at_the_limit_round_trips()
{
    const std::size_t depth = sorvane::json::MAX_DEPTH;
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    const Value value = sorvane::json::parse(text);
    const std::string written = sorvane::json::to_text(value);
    const Value again = sorvane::json::parse(written);
    QCOMPARE(sorvane::json::to_text(again), written);
}

void TestJson::nesting_beyond_the_limit_is_refused()
{
    // One level past the limit and a very deep 100000 must both be refused with a ParseError
    // instead of being read.
    for (const std::size_t depth : {sorvane::json::MAX_DEPTH + 1, std::size_t{100000}}) {
        const std::string text = std::string(depth, '[') + std::string(depth, ']');
        QVERIFY_THROWS_EXCEPTION(sorvane::json::ParseError, sorvane::json::parse(text));
    }
}

// Copies of a Value share their data. The mut_ accessors detach only the nodes on the path to the
// edit: root, "list" and list[0] become private to the original, while "other" and list[1] stay
// shared with the snapshot.
void TestJson::copy_on_write_leaves_the_other_copy_alone()
{
    Value original = sorvane::json::parse(R"({"list":[{"t":"a"},{"t":"b"}],"other":[1]})");
    const Value snapshot = original;
    // root and list are references into the original's now-unshared nodes; the snapshot's copies
    // are left as they were.
    sorvane::json::Object& root = original.mut_object();
    sorvane::json::Array& list = root.find_mut("list")->mut_array();
    list[0].mut_object().set("t", Value("changed"));
    QCOMPARE(snapshot.as_object().find("list")->as_array()[0].as_object().find("t")->as_string(), std::string("a"));
    QCOMPARE(list[0].as_object().find("t")->as_string(), std::string("changed"));
    // Untouched parts are still shared, not copied.
    QVERIFY(root.find("other")->shares_with(*snapshot.as_object().find("other")));
    QVERIFY(list[1].shares_with(snapshot.as_object().find("list")->as_array()[1]));
    QVERIFY(!list[0].shares_with(snapshot.as_object().find("list")->as_array()[0]));
}

QTEST_APPLESS_MAIN(TestJson)
#include "test_json.moc"
