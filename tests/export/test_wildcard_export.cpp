/*
 * Tests for the wildcard export, which cleans prompt text, drops empty and repeated lines and
 * writes the rest as a UTF-8 file with one line per LF. Lines come either from JSON item records,
 * taking one chosen field, or from a tray's whole text split at line breaks. Local helpers build
 * records and an independent reference cleaner, and the corpus test checks the real output against
 * that cleaner. The failure tests put blockers in the way of a folder, of the `.tmp` temporary
 * name or of the file size, and check that a `SaveError` is thrown and that the old file stays as
 * it was.
 */
#include "export/wildcard_export.h"

#include "interchange/tree_export.h"
#include "library/data_store.h"
#include "library/json_io.h"
#include "library/json_value.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace sorvane;
namespace wx = sorvane::wildcard_export;

namespace {

// Returns the whole file, or the marker text "<unreadable>" when it cannot be opened, so a
// comparison against expected bytes fails visibly instead of quietly matching an empty file.
QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray("<unreadable>");
    }
    return file.readAll();
}

// True only when the file opened, was truncated and every byte was written.
bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Every record gets the same fixed id, and "text" and "neg" are set only for non-null pointers, so
// record(nullptr, "y") models an item that has no "text" member at all.
json::Value record(const char* text, const char* neg = nullptr)
{
    json::Object object;
    object.set("id", json::Value("0123456789"));
    if (text != nullptr) {
        object.set("text", json::Value(text));
    }
    if (neg != nullptr) {
        object.set("neg", json::Value(neg));
    }
    return json::Value(std::move(object));
}

// One item per line of a file, the text being the line as it stands.
json::Array records_from_lines(const QStringList& lines)
{
    json::Array records;
    records.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines) {
        json::Object object;
        object.set("text", json::Value(line.toStdString()));
        records.emplace_back(std::move(object));
    }
    return records;
}

// The documented cleaning rules written out independently: Unicode white
// space (and the FS/GS/RS separators) collapsed to one space, then spaces,
// commas and ideographic commas stripped from both ends.
QString reference_clean(QString text)
{
    // The ranges cover TAB, LF, VT, FF and CR (9 to D) and FS, GS and RS (1C to 1E), but not the
    // unit separator 1F. The trailing + turns each whole run into one space.
    static const QRegularExpression white(
        u"[\\x{9}-\\x{D}\\x{1C}-\\x{1E}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
        u"\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]+"_s);
    static const QRegularExpression ends(u"^[ ,、]+|[ ,、]+$"_s);
    text.replace(white, u" "_s);
    text.replace(ends, QString());
    return text;
}

// Cleans each raw line, skips the empty results and keeps only the first of lines that are equal
// as case-sensitive strings, in input order.
QStringList reference_lines(const QStringList& raw)
{
    QStringList lines;
    QSet<QString> seen;
    for (const QString& text : raw) {
        const QString line = reference_clean(text);
        if (!line.isEmpty() && !seen.contains(line)) {
            seen.insert(line);
            lines.append(line);
        }
    }
    return lines;
}

// Each line gets its own LF, the last one included, and an empty list gives empty bytes.
QByteArray file_bytes(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8() + '\n';
    }
    return bytes;
}

}  // namespace

// QTest runs each slot, and each slot ending in _data supplies the rows for the slot of the same
// name without that suffix.
class WildcardExportTest : public QObject {
    Q_OBJECT

private slots:
    void clean_line_data();
    void clean_line();
    void build_lines_keeps_first_of_equal_prompts();
    void build_lines_reads_values_as_shown_data();
    void build_lines_reads_values_as_shown();
    void category_of_values_that_are_not_text_exports();
    void build_lines_from_text_data();
    void build_lines_from_text();
    void write_lines_bytes_data();
    void write_lines_bytes();
    void write_lines_creates_missing_folders();
    void export_to_file_writes_the_chosen_field();
    void folder_that_cannot_be_created_reaches_caller();
    void failed_open_keeps_old_file();
    void write_failing_half_way_keeps_old_file();
    void corpus_wildcards_round_trip();
};

// Each row pairs raw input with what _clean_line must return. U+200B, U+FEFF and U+001F are not
// white space and stay, and the full-width comma U+FF0C is ordinary text that is never stripped.
void WildcardExportTest::clean_line_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("plain word") << u"cat"_s << u"cat"_s;
    QTest::newRow("letter case kept") << u"Red  Hair"_s << u"Red Hair"_s;
    QTest::newRow("three lines, tabs, double spaces")
        << u"red\thair,\n  long  hair\r\n\t\tblue eyes"_s << u"red hair, long hair blue eyes"_s;
    QTest::newRow("ideographic spaces") << u"\u3000猫\u3000\u3000耳\u3000"_s << u"猫 耳"_s;
    QTest::newRow("no-break spaces") << u"\u00A0a\u00A0\u00A0b\u00A0"_s << u"a b"_s;
    QTest::newRow("other Unicode spaces")
        << u"a\u1680b\u2003c\u2009\u200Ad\u202Fe\u205Ff"_s << u"a b c d e f"_s;
    QTest::newRow("VT FF NEL LS PS inside") << u"a\vb\fc\u0085d\u2028e\u2029f"_s << u"a b c d e f"_s;
    QTest::newRow("FS GS RS inside") << u"a\u001Cb\u001Dc\u001Ed"_s << u"a b c d"_s;
    QTest::newRow("zero-width and unit separator stay")
        << u"a\u200Bb\uFEFFc\u001Fd"_s << u"a\u200Bb\uFEFFc\u001Fd"_s;
    QTest::newRow("ideographic comma first, comma and spaces last")
        << u"、blue sky, white clouds,  "_s << u"blue sky, white clouds"_s;
    QTest::newRow("mixed runs at both ends")
        << u" ,、 ,\ta,b \u3000、, ,\t"_s << u"a,b"_s;
    QTest::newRow("comma with spaces around stays inside") << u"a , b"_s << u"a , b"_s;
    QTest::newRow("trailing comma after white space") << u"a \u00A0,\n,"_s << u"a"_s;
    QTest::newRow("ideographic comma inside stays") << u"猫、犬"_s << u"猫、犬"_s;
    QTest::newRow("only commas and spaces") << u" , 、,,\u3000"_s << QString();
    QTest::newRow("only white space") << u"\u3000\t\r\n\u00A0"_s << QString();
    QTest::newRow("full-width comma is text") << u"，a，"_s << u"，a，"_s;
    QTest::newRow("emoji outside the BMP") << u"\t😀  🇯🇵 , "_s << u"😀 🇯🇵"_s;
}

void WildcardExportTest::clean_line()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(wx::_clean_line(text), expected);
}

void WildcardExportTest::build_lines_keeps_first_of_equal_prompts()
{
    // Expected "text" lines: " b \n" cleans to "b" and is dropped, "A" stays because case matters,
    // ", 、 ," cleans to empty, the value "c" and the array are skipped as non-objects, and the
    // second "long hair" repeats the first.
    json::Array records;
    records.push_back(record("b", "x"));
    records.push_back(record("a"));
    records.push_back(record(" b \n"));                      // equal to "b" once cleaned
    records.push_back(record("A"));                          // letter case differs
    records.push_back(record(", 、 ,", " x, "));
    records.push_back(record(nullptr, "y"));                 // no "text" member
    records.push_back(json::Value("c"));                     // not an object
    records.push_back(json::make_array());                   // not an object
    records.push_back(record("long\n  hair", "long hair"));
    records.push_back(record("long hair"));
    records.push_back(record("BREAK"));                      // only trays drop it

    QCOMPARE(wx::build_lines(records, "text"), (QStringList{u"b"_s, u"a"_s, u"A"_s, u"long hair"_s, u"BREAK"_s}));
    // In "neg", " x, " cleans to "x", which repeats the first record's "x", and "long hair" comes
    // only from the first record that has that value.
    QCOMPARE(wx::build_lines(records, "neg"), (QStringList{u"x"_s, u"y"_s, u"long hair"_s}));
    // An empty input gives an empty list, not an error.
    QVERIFY(wx::build_lines({}, "text").isEmpty());
}

// A prompt stored as a number, true/false or null is written as every pane
// shows it: a number or boolean as its JSON text, null as nothing.
void WildcardExportTest::build_lines_reads_values_as_shown_data()
{
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QStringList>("expected");

    // The string "5" is dropped because the number 5 already wrote "5". The value 0 is kept, so
    // zero does not count as empty.
    QTest::newRow("numbers") << QByteArray(R"([{"text": 5}, {"text": 2.5}, {"text": -3}, {"text": "5"}, {"text": 0}])")
                             << QStringList{u"5"_s, u"2.5"_s, u"-3"_s, u"0"_s};
    // The string "true" repeats the boolean true and is dropped.
    QTest::newRow("true and false") << QByteArray(R"([{"text": true}, {"text": false}, {"text": "true"}])")
                                    << QStringList{u"true"_s, u"false"_s};
    // Null gives no line at all, not the word "null".
    QTest::newRow("null among texts") << QByteArray(R"([{"text": null}, {"text": "a"}, {"text": null}])")
                                      << QStringList{u"a"_s};
    // {"neg": 7} has no "text" member, so this row gives nothing.
    QTest::newRow("only nulls") << QByteArray(R"([{"text": null}, {"neg": 7}])") << QStringList{};
    QTest::newRow("numbers in the negative field")
        << QByteArray(R"([{"text": "x", "neg": 1}, {"neg": true}])") << QStringList{u"x"_s};
}

void WildcardExportTest::build_lines_reads_values_as_shown()
{
    QFETCH(QByteArray, records);
    QFETCH(QStringList, expected);
    // The fixture strings are JSON arrays, so as_array() holds for every row.
    const json::Value parsed = json::parse(records.toStdString());
    QCOMPARE(wx::build_lines(parsed.as_array(), "text"), expected);
}

// A category whose prompts are all numbers or booleans has something to
// export, in the category export and the folder export alike, and its lines
// are the prompts the styles export writes.
void WildcardExportTest::category_of_values_that_are_not_text_exports()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString library = dir.filePath(u"prompts.json"_s);
    // Writes a library file with one category whose three items hold a number, a boolean and a
    // fraction as "text", and null, false and 12 as "neg".
    QVERIFY(test_files::write_file(library, QByteArray(R"({
  "categories": [{"id": "c1", "name": "Numbers", "children": []}],
  "items": {"c1": [
    {"id": "i1", "title": "one", "text": 1, "neg": null},
    {"id": "i2", "title": "yes", "text": true, "neg": false},
    {"id": "i3", "title": "half", "text": 0.5, "neg": 12}
  ]},
  "ui_state": {}
})")));
    const DataStore store(library);
    const json::Array& items = store.get_items("c1");
    QCOMPARE(items.size(), std::size_t(3));

    QCOMPARE(wx::build_lines(items, "text"), (QStringList{u"1"_s, u"true"_s, u"0.5"_s}));
    // null in "neg" gives no line, while false and 12 are written as their JSON text.
    QCOMPARE(wx::build_lines(items, "neg"), (QStringList{u"false"_s, u"12"_s}));
    QStringList styles;
    // The styles export must produce the same texts, in the same order, as build_lines does for
    // "text".
    for (const interchange::ImportItem& style : interchange::collect_styles(store, "c1")) {
        styles << style.text;
    }
    QCOMPARE(styles, wx::build_lines(items, "text"));

    const QString out = dir.filePath(u"out"_s);
    // Plans one file for the single category, and the output file takes its name from the category
    // name "Numbers".
    const std::vector<interchange::ExportFile> plan = interchange::plan_wildcard_export(store, "c1", out);
    QCOMPARE(plan.size(), std::size_t(1));
    // The expected result of 3 matches the three lines written, and the file then holds those
    // lines, each ending in LF.
    QCOMPARE(interchange::write_wildcard_export(plan), 3);
    QCOMPARE(read_bytes(out + u"/Numbers.txt"_s), QByteArray("1\ntrue\n0.5\n"));
}

void WildcardExportTest::build_lines_from_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << QString() << QStringList{};
    // "  " cleans to empty, "BREAK " cleans to "BREAK", which the tray export drops, and the
    // second "a" repeats the first.
    QTest::newRow("blank, BREAK and repeated lines")
        << u"a\n\n  \nBREAK \nb\na\n\nc"_s << QStringList{u"a"_s, u"b"_s, u"c"_s};
    // Every one of these lines cleans to exactly "BREAK", so the drop happens after cleaning, not
    // on the raw line.
    QTest::newRow("BREAK dropped after cleaning")
        << u"BREAK\n, BREAK ,\n\tBREAK\u3000\n、BREAK、\nx"_s << QStringList{u"x"_s};
    // Only the whole upper-case line "BREAK" is dropped. Other case, longer text or text around it
    // keeps the line.
    QTest::newRow("BREAK variants that stay")
        << u"break\nBREAK cat\nBREAK, dog\nBREAKS\nBreak"_s
        << QStringList{u"break"_s, u"BREAK cat"_s, u"BREAK, dog"_s, u"BREAKS"_s, u"Break"_s};
    // CR, LF, VT, FF, FS, GS, RS, NEL, LS and PS each end a line, so twelve letters give twelve
    // lines.
    QTest::newRow("every line break")
        << u"a\rb\r\nc\nd\ve\ff\u001Cg\u001Dh\u001Ei\u0085j\u2028k\u2029l"_s
        << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s,
                       u"g"_s, u"h"_s, u"i"_s, u"j"_s, u"k"_s, u"l"_s};
    // Empty lines are dropped, so whether a CR LF pair counts as one break or two does not change
    // the result.
    QTest::newRow("CR LF pairs and lone CR") << u"a\r\n\r\nb\r\rc\r\n"_s << QStringList{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("unit separator is not a break") << u"a\u001Fb"_s << QStringList{u"a\u001Fb"_s};
    // Commas never split a line, and only the trailing ", " is stripped.
    QTest::newRow("comma-mode tray is one line") << u"a, b, c, "_s << QStringList{u"a, b, c"_s};
    QTest::newRow("equal after cleaning")
        << u"a b\na  b\n a\tb ,\nA B"_s << QStringList{u"a b"_s, u"A B"_s};
    QTest::newRow("no final line break") << u"x\ny"_s << QStringList{u"x"_s, u"y"_s};
}

void WildcardExportTest::build_lines_from_text()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(wx::build_lines_from_text(text), expected);
}

void WildcardExportTest::write_lines_bytes_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("expected");

    // Every line, the last one included, ends in a single LF.
    QTest::newRow("two lines") << QStringList{u"a"_s, u"b"_s} << QByteArray("a\nb\n");
    QTest::newRow("one line") << QStringList{u"red hair, blue eyes"_s} << QByteArray("red hair, blue eyes\n");
    QTest::newRow("no lines") << QStringList{} << QByteArray();
    // The expected bytes start without a BOM, and the emoji is written as its four-byte UTF-8
    // sequence.
    QTest::newRow("UTF-8 without BOM, outside the BMP")
        << QStringList{u"猫耳"_s, u"😀"_s}
        << QByteArray("\xE7\x8C\xAB\xE8\x80\xB3\n\xF0\x9F\x98\x80\n");
}

void WildcardExportTest::write_lines_bytes()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"out.txt"_s);
    // A longer old file must be replaced entirely, not overwritten in part.
    QVERIFY(write_bytes(path, QByteArray("an older and much longer wildcard file\nwith two lines\n")));

    // write_lines returns the number of lines it wrote.
    QCOMPARE(wx::write_lines(lines, path), lines.size());
    QCOMPARE(read_bytes(path), expected);
    // Only out.txt remains, with Hidden included so that a leftover temporary or dot-file would
    // also show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"out.txt"_s});
}

void WildcardExportTest::write_lines_creates_missing_folders()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Three folder levels are missing, one of them with a non-ASCII name, and write_lines must
    // create them all.
    const QString path = dir.filePath(u"wildcards/new folder/深い/out.txt"_s);
    QCOMPARE(wx::write_lines({u"a"_s}, path), 1);
    QCOMPARE(read_bytes(path), QByteArray("a\n"));
    // An existing folder is fine as well.
    QCOMPARE(wx::write_lines({u"b"_s}, dir.filePath(u"wildcards/other.txt"_s)), 1);
    QCOMPARE(read_bytes(dir.filePath(u"wildcards/other.txt"_s)), QByteArray("b\n"));
}

void WildcardExportTest::export_to_file_writes_the_chosen_field()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    json::Array records;
    // "1girl,\n solo" cleans to "1girl, solo", so the second record's text is a repeat, and the
    // empty third text is dropped, which leaves 1 prompt line.
    records.push_back(record("1girl,\n solo", "lowres"));
    // "bad hands, " loses its trailing comma and space, and the third "lowres" repeats the first,
    // which leaves 2 negative lines.
    records.push_back(record("1girl, solo", "bad hands, "));
    records.push_back(record("", "lowres"));

    const QString prompts = dir.filePath(u"Hair.txt"_s);
    const QString negatives = dir.filePath(u"Hair_neg.txt"_s);
    QCOMPARE(wx::export_to_file(records, prompts, "text"), 1);
    QCOMPARE(wx::export_to_file(records, negatives, "neg"), 2);
    QCOMPARE(read_bytes(prompts), QByteArray("1girl, solo\n"));
    QCOMPARE(read_bytes(negatives), QByteArray("lowres\nbad hands\n"));

    // Nothing to write still gives a file: an empty one.
    QCOMPARE(wx::export_to_file(records, negatives, "note"), 0);
    // A field that no record has writes 0 lines and truncates the earlier negatives file to zero
    // bytes.
    QCOMPARE(QFileInfo(negatives).size(), 0);
}

void WildcardExportTest::folder_that_cannot_be_created_reaches_caller()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A regular file where a folder is needed fails for every user, root included.
    QVERIFY(write_bytes(dir.filePath(u"plain"_s), QByteArray("not a folder\n")));
    // The path needs "plain" to be a folder, but it is a regular file.
    const QString path = dir.filePath(u"plain/sub/out.txt"_s);
    try {
        wx::write_lines({u"a"_s}, path);
        QFAIL("write_lines did not fail");
    } catch (const SaveError& error) {
        // The error message must name the path that blocked the folder creation.
        QVERIFY2(QString::fromUtf8(error.what()).contains(dir.filePath(u"plain"_s)), error.what());
    }
    json::Array records;
    records.push_back(record("a"));
    // export_to_file throws the same SaveError when the file's parent is a regular file.
    QVERIFY_THROWS_EXCEPTION(SaveError, wx::export_to_file(records, dir.filePath(u"plain/out.txt"_s), "text"));
    // The blocking file is left untouched.
    QCOMPARE(read_bytes(dir.filePath(u"plain"_s)), QByteArray("not a folder\n"));
}

void WildcardExportTest::failed_open_keeps_old_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"tray.txt"_s);
    const QByteArray old("old line\nsecond old line\n");
    QVERIFY(write_bytes(path, old));
    // A folder holding a file sits at the temporary name: opening it fails even for root.
    QVERIFY(QDir(dir.path()).mkpath(u"tray.txt.tmp"_s));
    // The file inside keeps the folder at the temporary name from being empty.
    QVERIFY(write_bytes(dir.filePath(u"tray.txt.tmp/keep"_s), QByteArray("x")));

    QVERIFY_THROWS_EXCEPTION(SaveError, wx::write_lines({u"new"_s}, path));
    // After the failed open, the target still holds its old content.
    QCOMPARE(read_bytes(path), old);
}

void WildcardExportTest::write_failing_half_way_keeps_old_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"big.txt"_s);
    const QByteArray old("old line\n");
    QVERIFY(write_bytes(path, old));
    QStringList lines;
    // Each line is about forty bytes, so the whole text is well over 100 KB, far past the
    // 4096-byte limit that the child sets below.
    for (int i = 0; i < 4000; ++i) {
        lines.append(u"prompt number %1, with some padding text"_s.arg(i));
    }

    // In a child process the file size limit makes write() fail part-way
    // through (EFBIG, SIGXFSZ ignored); the limit binds root as well.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits of 4096 bytes on the size of any file the child writes.
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(3);
        }
        try {
            // _exit leaves the child without running exit handlers or flushing the parent's copied
            // state, and only its status code reports the result.
            wx::write_lines(lines, path);
        } catch (const SaveError&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    int status = 0;
    // Waits for this child only and requires a normal exit with status 0, which means write_lines
    // threw SaveError.
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);  // 1: the write succeeded, 2: another exception, 3: no limit
    // The failed partial write must leave the old file intact and must not leave its ".tmp" file
    // behind.
    QCOMPARE(read_bytes(path), old);
    QVERIFY(!QFile::exists(path + u".tmp"_s));
}

void WildcardExportTest::corpus_wildcards_round_trip()
{
    // SORVANE_CORPUS_DIR is a string macro, so the literal joins onto it at compile time. Without
    // the folder the test is skipped.
    const QString root = QStringLiteral(SORVANE_CORPUS_DIR "/wildcards");
    if (!QFileInfo(root).isDir()) {
        QSKIP("wildcard corpus not present");
    }
    // These named files are each used below for one property of the source, such as emoji, tabs,
    // CR LF endings, no final line break, empty content or CJK text.
    const QString emoji = u"sd-dynamic-prompts/devilkkw/emoji/emoji.txt"_s;
    const QString tabs = u"sd-dynamic-prompts/jumbo/medium/photography/film/black_and_white.txt"_s;
    const QString crlf = u"sd-dynamic-prompts/devilkkw/animals/animals_categories.txt"_s;
    const QString no_final = u"sd-dynamic-prompts/artists/European Art/medieval/medieval.txt"_s;
    const QString empty = u"sd-dynamic-prompts/jumbo/creatures/mtg/misc.txt"_s;
    const QString empty_spaces = u"stable-diffusion-webui-wildcards/put wildcards here.txt"_s;
    const QString cjk = u"sd-dynamic-prompts/artists/illustrations/anime.txt"_s;

    QStringList all;
    QDirIterator it(root, {u"*.txt"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        all.append(QDir(root).relativeFilePath(it.next()));
    }
    all.sort();
    QStringList sample;
    // Every tenth file of the sorted list, so the sample is the same on every run.
    for (qsizetype i = 0; i < all.size(); i += 10) {
        sample.append(all.at(i));
    }
    sample << emoji << tabs << crlf << no_final << empty << empty_spaces << cjk;
    // A named file may already have been picked by the every-tenth rule.
    sample.removeDuplicates();
    // Fewer than 151 files means the corpus is too thin to trust, and the test fails.
    QVERIFY2(sample.size() > 150, qPrintable(QString::number(sample.size())));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QString& rel : sample) {
        QVERIFY2(QFileInfo(QDir(root).filePath(rel)).isFile(), qPrintable(rel));
        const QByteArray raw = read_bytes(QDir(root).filePath(rel));
        const QString text = QString::fromUtf8(raw);
        // Items are the file's LF-separated lines as they stand, CR included.
        const QStringList raw_lines = text.split(u'\n');
        const QStringList expected = reference_lines(raw_lines);
        const QString out = dir.filePath(u"out/"_s + rel);

        // Each raw line becomes one record, and the export's count and bytes must match the
        // reference cleaner.
        const int count = wx::export_to_file(records_from_lines(raw_lines), out, "text");
        const QByteArray written = read_bytes(out);
        QVERIFY2(count == expected.size(), qPrintable(rel));
        QVERIFY2(written == file_bytes(expected), qPrintable(u"bytes differ: "_s + rel));
        // Output never holds a CR and never begins with a UTF-8 BOM.
        QVERIFY2(!written.contains('\r') && !written.startsWith("\xEF\xBB\xBF"), qPrintable(rel));

        // The tray export of the whole text agrees (trays also drop "BREAK").
        QStringList tray_expected = expected;
        tray_expected.removeAll(u"BREAK"_s);
        // build_lines_from_text splits at every break, CR included, so it must reach the same
        // lines as the LF split plus cleaning.
        QVERIFY2(wx::build_lines_from_text(text) == tray_expected, qPrintable(u"tray differs: "_s + rel));
    }

    const auto output = [&](const QString& rel) { return read_bytes(dir.filePath(u"out/"_s + rel)); };
    const auto output_lines = [&](const QString& rel) {
        // The split leaves an empty last piece after the final LF, which does no harm in a
        // membership set.
        const QList<QByteArray> lines = output(rel).split('\n');
        return QSet<QByteArray>(lines.begin(), lines.end());
    };

    // Every emoji line, with its 4-byte UTF-8 sequences, survives byte for byte.
    const QSet<QByteArray> emoji_out = output_lines(emoji);
    int non_bmp_lines = 0;
    for (const QByteArray& line : read_bytes(QDir(root).filePath(emoji)).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        // A byte of 0xF0 or more starts a four-byte UTF-8 sequence, so such a line holds a
        // character outside the BMP.
        const bool non_bmp = std::any_of(trimmed.begin(), trimmed.end(),
                                         [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
        if (non_bmp) {
            ++non_bmp_lines;
            QVERIFY2(emoji_out.contains(trimmed), trimmed.constData());
        }
    }
    // Requiring over 1000 such lines shows that the emoji file was really exercised.
    QVERIFY2(non_bmp_lines > 1000, qPrintable(QString::number(non_bmp_lines)));
    QVERIFY(emoji_out.contains(QByteArray("#\xE2\x83\xA3")));  // the keycap entry "#⃣"

    QVERIFY(read_bytes(QDir(root).filePath(tabs)).contains('\t'));
    // The source has tabs, but the output has none, because each run of white space became one
    // space.
    QVERIFY(!output(tabs).contains('\t'));
    QVERIFY(output_lines(tabs).contains(
        "FP4 Plus # Medium speed, fine grain, normal constrast, wide exposure latitude"));

    QVERIFY(read_bytes(QDir(root).filePath(crlf)).contains("\r\n"));
    // The CR LF source still gives LF-ended output with more than two distinct lines.
    QVERIFY(output(crlf).endsWith('\n') && output_lines(crlf).size() > 2);

    QVERIFY(!read_bytes(QDir(root).filePath(no_final)).endsWith('\n'));
    // A source without a final line break still gets one on its last line.
    QVERIFY(output(no_final).endsWith('\n'));

    QVERIFY(output_lines(cjk).contains(u"Chako Abeno (阿倍野ちゃこ)"_s.toUtf8()));

    for (const QString& rel : {empty, empty_spaces}) {
        // Sources with no usable line still produce an output file, and it is empty.
        QVERIFY(QFileInfo::exists(dir.filePath(u"out/"_s + rel)));
        QCOMPARE(QFileInfo(dir.filePath(u"out/"_s + rel)).size(), 0);
    }
}

QTEST_GUILESS_MAIN(WildcardExportTest)
#include "test_wildcard_export.moc"
