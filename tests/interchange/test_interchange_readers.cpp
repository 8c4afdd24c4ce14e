// Reading files into an import plan: the line rules of wildcard files, the
// layouts of styles.csv, style JSON and YAML/JSON collections, folders, bad
// input reported with its file and line, and the bounds against hostile input.
#include "interchange/import_seed.h"
#include "interchange/importer.h"
#include "interchange/read_context.h"
#include "interchange/import_text.h"
#include "plan_text.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace sorvane::interchange;
using sorvane::t;

namespace {

// Formats each problem as "file:line: message", one per line, so a failing QVERIFY2 shows what the
// reader reported.
QString problems_text(const ImportPlan& plan)
{
    QStringList lines;
    for (const ImportProblem& problem : plan.problems) {
        lines << QStringLiteral("%1:%2: %3").arg(problem.file).arg(problem.line).arg(problem.message);
    }
    return lines.join(u'\n');
}

// A seed written out like plan_text::tree.
QString seed_text(const sorvane::CategorySeed& seed)
{
    // The items go through an ImportNode so plan_text::tree renders them, notes included; the
    // children are rendered by recursion instead.
    ImportNode node{QString::fromStdString(seed.name), {}, {}};
    for (const sorvane::ItemSeed& item : seed.items) {
        node.items.push_back({QString::fromStdString(item.title), QString::fromStdString(item.text),
                              QString::fromStdString(item.neg), QString::fromStdString(item.note)});
    }
    QString text = plan_text::tree(node);
    // Children follow in parentheses, separated by commas, and a seed without children gets none.
    // So "w[a|b]" and "c(a(b[x]))" come out as plan_text::tree would write them.
    if (!seed.children.empty()) {
        QStringList children;
        for (const sorvane::CategorySeed& child : seed.children) {
            children << seed_text(child);
        }
        text += u'(' + children.join(u',') + u')';
    }
    return text;
}

// Writes `bytes` as `name` in the folder and reads it as an import.
ImportPlan import_bytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    if (!test_files::write_file(path, bytes)) {
        // qFatal ends the run, so no test reads a fixture that was never written.
        qFatal("could not write the fixture");
    }
    return read_import(path);
}

}  // namespace

// Each slot is a Qt Test case; a slot ending in _data supplies the rows its namesake runs.
class TestInterchangeReaders final : public QObject {
    Q_OBJECT

private slots:
    void files_read_as_trees_data();
    void files_read_as_trees();
    void bad_input_names_file_and_line_data();
    void bad_input_names_file_and_line();
    void weighted_entries_keep_their_weight_data();
    void weighted_entries_keep_their_weight();
    void repeats_are_kept_aside_where_they_stood_data();
    void repeats_are_kept_aside_where_they_stood();
    void folder_becomes_category_tree();
    void folder_reads_style_sheets_and_leaves_out_empty_categories();
    void folder_leaves_out_links_to_the_apps_own_files();
    void folder_reports_bad_files_and_keeps_the_rest();
    void progress_counts_bytes_and_can_cancel();
    void hostile_input_stays_within_bounds();
    void format_follows_path_data();
    void format_follows_path();
    void line_count_stops_at_the_limit_data();
    void line_count_stops_at_the_limit();
    void cancel_is_seen_inside_a_file_data();
    void cancel_is_seen_inside_a_file();
};

void TestInterchangeReaders::files_read_as_trees_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("tree");
    // `skipped` is plan_text::skipped's five counts; the rows show the first three to be blank
    // lines, comment lines and repeats.
    QTest::addColumn<QString>("skipped");

    // The last line needs no line break.
    QTest::newRow("txt: LF, last line without break") << u"w.txt"_s << "a\nb\nc"_ba << u"w[a|b|c]"_s << u"0,0,0,0,0"_s;
    // CR LF and a lone CR each end one line.
    QTest::newRow("txt: CRLF and CR") << u"w.txt"_s << "a\r\nb\rc\r\n"_ba << u"w[a|b|c]"_s << u"0,0,0,0,0"_s;
    // The UTF-8 BOM is dropped, not read into the first line.
    QTest::newRow("txt: BOM dropped") << u"w.txt"_s << "\xEF\xBB\xBF" "a\nb\n"_ba << u"w[a|b]"_s << u"0,0,0,0,0"_s;
    // A line of only whitespace counts as blank, Unicode whitespace included. The tab line, the
    // ideographic space (E3 80 80) and the no-break space (C2 A0) make four blank lines with the
    // empty one.
    QTest::newRow("txt: blank and Unicode-white lines")
        << u"w.txt"_s << "a\n\n \t\n\xE3\x80\x80\n\xC2\xA0\nb\n"_ba << u"w[a|b]"_s << u"4,0,0,0,0"_s;
    // Whitespace, the ideographic space included, is stripped from the ends only; the two spaces
    // inside "a  b" stay.
    QTest::newRow("txt: ends stripped, inside kept")
        << u"w.txt"_s << "  a  b\t\n\xE3\x80\x80x\xE3\x80\x80\n"_ba << u"w[a  b|x]"_s << u"0,0,0,0,0"_s;
    // A line whose first non-space character is '#' is a comment, so "#vfxfriday" goes too: three
    // comments.
    QTest::newRow("txt: comments, indented ones too, and #tags")
        << u"w.txt"_s << "# source\n  ## Japan\n#vfxfriday\nphoto\n"_ba << u"w[photo]"_s << u"0,3,0,0,0"_s;
    // A '#' after other text stays in the line.
    QTest::newRow("txt: # after a tab stays in the line")
        << u"w.txt"_s << "FP4 Plus\t# Medium speed\n"_ba << u"w[FP4 Plus\t# Medium speed]"_s << u"0,0,0,0,0"_s;
    // After stripping, " a" and "a " equal "a" and count as two repeats, while "A" differs by case
    // and is kept.
    QTest::newRow("txt: duplicates after stripping, case kept")
        << u"w.txt"_s << "a\n a\nA\na \n"_ba << u"w[a|A]"_s << u"0,0,2,0,0"_s;
    // Wildcard and variant syntax is kept as plain text.
    QTest::newRow("txt: wildcard syntax is plain text")
        << u"w.txt"_s << "__artists/x__\n{Raffaello Santini|Raphael}\n"_ba << u"w[__artists/x__|{Raffaello Santini|Raphael}]"_s
        << u"0,0,0,0,0"_s;
    // U+2028 does not break the line.
    QTest::newRow("txt: line separator stays inside a line")
        << u"w.txt"_s << "a\xE2\x80\xA8" "b\n"_ba << u"w[a\u2028b]"_s << u"0,0,0,0,0"_s;
    // An empty file still gives its category, shown as a bare name.
    QTest::newRow("txt: empty file") << u"w.txt"_s << QByteArray() << u"w"_s << u"0,0,0,0,0"_s;
    // The breaks here are CR, CR, CR LF, CR LF and CR: five lines, three of them blank.
    QTest::newRow("txt: blank lines between CRs, CR LF as one break")
        << u"w.txt"_s << "\r\ra\r\n\r\nb\r"_ba << u"w[a|b]"_s << u"3,0,0,0,0"_s;
    // Characters of two, three and four bytes sit amid long ASCII runs at differing offsets, so
    // the decoding must hold wherever they fall.
    QTest::newRow("txt: characters of two to four bytes amid long ASCII runs")
        << u"w.txt"_s << "abcdefg\xC3\xA9hijklmnopqrstu\xE3\x81\x82vwxyz0123\xF0\x9F\x98\x80" "456789ABCDEF\n"_ba
        << u"w[abcdefg\u00E9hijklmnopqrstu\u3042vwxyz0123\U0001F600456789ABCDEF]"_s << u"0,0,0,0,0"_s;

    // A style reads "name=>prompt -- negative"; an empty negative is left out of the notation.
    QTest::newRow("csv: A1111 with BOM and CRLF")
        << u"s.csv"_s << "\xEF\xBB\xBF" "name,prompt,negative_prompt\r\nA,\"{prompt}, red\",ugly\r\nB,blue,\r\n"_ba
        << u"s[A=>{prompt}, red -- ugly|B=>blue]"_s << u"0,0,0,0,0"_s;
    // A "name,text" header is accepted, and the last row needs no break.
    QTest::newRow("csv: old name,text, no break at the end")
        << u"s.csv"_s << "name,text\nA,one\nB,two"_ba << u"s[A=>one|B=>two]"_s << u"0,0,0,0,0"_s;
    // Columns are found by their header names, positive_prompt stands for prompt, and unknown
    // columns are ignored.
    QTest::newRow("csv: InvokeAI columns in another order")
        << u"s.csv"_s << "negative_prompt,positive_prompt,name,extra\nbad,good,N,x\n"_ba << u"s[N=>good -- bad]"_s
        << u"0,0,0,0,0"_s;
    // Quoted CR LF and lone CR both become LF (shown as "\n"), and a doubled quote is one quote.
    QTest::newRow("csv: quoted line breaks become LF, doubled quotes")
        << u"s.csv"_s << "name,prompt,negative_prompt\n\"A\",\"x\r\ny\rz\",\"say \"\"hi\"\"\"\n"_ba
        << u"s[A=>x\\ny\\nz -- say \"hi\"]"_s << u"0,0,0,0,0"_s;
    // "#off" and "  # off" are comment rows, and the empty line and ",," are blank rows. "A,p"
    // lacks its last field yet equals "A,p,", which is the one repeat. "A,p,n" differs by its
    // negative and is kept: 2,2,1.
    QTest::newRow("csv: # names, blank rows, repeated rows, short rows")
        << u"s.csv"_s << "name,prompt,negative_prompt\n#off,x,\n  # off,y,\n\n,,\nA,p\nA,p,\nA,p,n\n"_ba
        << u"s[A=>p|A=>p -- n]"_s << u"2,2,1,0,0"_s;
    // Unlike a wildcard line, a CSV name keeps its trailing spaces, and a quote that doesn't open
    // a field is text.
    QTest::newRow("csv: names keep their spaces, a quote inside a bare field is text")
        << u"s.csv"_s << "name,prompt\nReverse  ,a \"b\" c\n"_ba << u"s[Reverse  =>a \"b\" c]"_s << u"0,0,0,0,0"_s;
    // Text only in an unknown column makes a blank row, but a name with an empty prompt is kept.
    QTest::newRow("csv: text only in other columns is a blank row")
        << u"s.csv"_s << "name,prompt,extra\n,,x\nA,,\n"_ba << u"s[A=>]"_s << u"1,0,0,0,0"_s;
    // A header alone gives an empty category.
    QTest::newRow("csv: only a header") << u"s.csv"_s << "name,prompt,negative_prompt\r\n"_ba << u"s"_s << u"0,0,0,0,0"_s;

    // positive_prompt is accepted, a null negative reads as empty, and extra keys are ignored. The
    // identical third style is a repeat.
    QTest::newRow("json: style list, positive_prompt, null negative, repeat")
        << u"s.json"_s
        << R"([{"name": "A", "prompt": "{prompt} x", "negative_prompt": "n"},
               {"name": "B", "positive_prompt": "y", "negative_prompt": null, "extra": 1},
               {"name": "A", "prompt": "{prompt} x", "negative_prompt": "n"}])"_ba
        << u"s[A=>{prompt} x -- n|B=>y]"_s << u"0,0,1,0,0"_s;
    // An empty list reads as an empty style list.
    QTest::newRow("json: empty style list") << u"s.json"_s << "[]"_ba << u"s"_s << u"0,0,0,0,0"_s;
    // Keys become categories and lists become their items. A bare string makes a one-item
    // category, while a null and an empty list leave none. Items are trimmed, "#tag" stays because
    // there are no comments here, and the second "x" is a repeat.
    QTest::newRow("json: collection: nested keys, lists, a bare value")
        << u"c.json"_s << R"({"a": {"b": ["x", " y ", "x", "#tag"], "c": []}, "d": "z", "e": null})"_ba
        << u"c(a(b[x|y|#tag]),d[z])"_s << u"0,0,1,0,0"_s;
    // Numbers and booleans in a list read as their text.
    QTest::newRow("json: list of texts") << u"c.json"_s << R"(["x", 1, true])"_ba << u"c[x|1|true]"_s << u"0,0,0,0,0"_s;
    // The YAML comment is ignored. The block item keeps all its lines as its text, comment line
    // included, and here takes "3d, blender render," as its title, past the comment and the blank
    // line. The null key "empty" leaves no category, the quoted "#quoted" is an item, and a scalar
    // value makes a one-item category.
    QTest::newRow("yaml: collection with a block prompt")
        << u"c.yaml"_s
        << "# a YAML comment\n"
           "top:\n"
           "  styles:\n"
           "    - |\n"
           "      # Usage: __top/styles__\n"
           "\n"
           "      3d, blender render,\n"
           "      ${scheme:soft} colors\n"
           "    - \"#quoted\"\n"
           "  empty:\n"
           "  one: single\n"_ba
        << u"c(top(styles[3d, blender render,=># Usage: __top/styles__\\n\\n3d, blender render,\\n${scheme:soft} colors|#quoted],one[single]))"_s
        << u"0,0,0,0,0"_s;
    // A repeated key merges into the first: its children join, and the category keeps its first
    // place.
    QTest::newRow("yaml: a key given twice is one category")
        << u"c.yml"_s << "a:\n  b: [x]\nc: [y]\na:\n  d: [z]\n"_ba << u"c(a(b[x],d[z]),c[y])"_s << u"0,0,0,0,0"_s;
    // An empty YAML file gives only the root.
    QTest::newRow("yaml: empty") << u"c.yaml"_s << QByteArray() << u"c"_s << u"0,0,0,0,0"_s;
}

void TestInterchangeReaders::files_read_as_trees()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, tree);
    QFETCH(QString, skipped);
    QTemporaryDir dir;
    const ImportPlan plan = import_bytes(dir, name, bytes);
    QVERIFY2(plan.ok(), qPrintable(problems_text(plan)));
    QCOMPARE(plan_text::tree(plan.root), tree);
    QCOMPARE(plan_text::skipped(plan.skipped), skipped);
}

void TestInterchangeReaders::bad_input_names_file_and_line_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");

    // The expected messages are source strings; the test passes them through t() before comparing
    // them with what the reader reports.
    const QString not_utf8 = u"UTF-8 のテキストではありません"_s;
    const QString shape = u"読み込めない形です。入れ子のキーと文字列のリストだけを読み込めます"_s;
    const QString style = u"スタイルは name・prompt・negative_prompt が文字列のオブジェクトでなければなりません"_s;
    QTest::newRow("txt: Latin-1 byte on line 3 (CRLF)") << u"w.txt"_s << "a\r\nb\r\nca\xE9\r\nd"_ba << 3 << not_utf8;
    // A lone CR also ends a line; the overlong form C0 AF is refused.
    QTest::newRow("txt: overlong form on line 2 (CR)") << u"w.txt"_s << "a\r\xC0\xAF\r"_ba << 2 << not_utf8;
    // A surrogate encoded in UTF-8 is refused.
    QTest::newRow("txt: encoded surrogate") << u"w.txt"_s << "\xED\xA0\x80"_ba << 1 << not_utf8;
    // A sequence cut short by the end of the file is refused on the line where it starts.
    QTest::newRow("txt: sequence cut off at the end") << u"w.txt"_s << "a\nb\n\xE3\x81"_ba << 3 << not_utf8;
    // Long ASCII runs before the bad byte, which sits inside an eight-byte word.
    QTest::newRow("txt: bad byte mid-word after long ASCII lines")
        << u"w.txt"_s << "0123456789abcdef\nghijklmnopqrstuv\nwxyz0\x80" "12345678\n"_ba << 3 << not_utf8;
    // Fifteen ASCII bytes put FF in sixteenth place, the last byte of the second eight-byte word.
    QTest::newRow("txt: bad byte as the last of a word")
        << u"w.txt"_s << "abcdefghijklmno\xFF\n"_ba << 1 << not_utf8;
    // The problem is given at the line where the unclosed quote opened, not where the file ends.
    QTest::newRow("csv: quote never closed, opened on line 3")
        << u"s.csv"_s << "name,prompt\nA,x\nB,\"y,\nz\n"_ba << 3 << u"引用符が閉じられていません"_s;
    QTest::newRow("csv: text after a closing quote on line 2")
        << u"s.csv"_s << "name,prompt\n\"A\"B,x\n"_ba << 2 << u"閉じた引用符の後に文字があります"_s;
    QTest::newRow("csv: quoted line break moves the line on")
        << u"s.csv"_s << "name,prompt\n\"A\n\",\"x\"y\n"_ba << 3 << u"閉じた引用符の後に文字があります"_s;
    QTest::newRow("csv: header without prompt column")
        << u"s.csv"_s << "\n\ntitle,body\nA,x\n"_ba << 3 << u"見出し行に name と prompt の列がありません"_s;
    QTest::newRow("csv: invalid UTF-8 on line 2") << u"s.csv"_s << "name,prompt\nA,\xFF\n"_ba << 2 << not_utf8;
    // The problem points to the line of the entry that breaks the shape: the fourth line, where
    // the third entry has "title" in place of "name".
    QTest::newRow("style json: third entry has no name")
        << u"s.json"_s << "[\n  {\"name\": \"a\"},\n  {\"name\": \"b\"},\n  {\"title\": \"c\"}\n]"_ba << 4 << style;
    // A prompt that is not a string is refused too.
    QTest::newRow("style json: prompt is a number")
        << u"s.json"_s << "[\n  {\"name\": \"a\",\n   \"prompt\": 1}]"_ba << 2 << style;
    // A list inside a list is refused at the line where the inner list opens.
    QTest::newRow("json collection: list inside a list")
        << u"c.json"_s << "{\n  \"a\": [\"x\",\n    [\"y\"]]\n}"_ba << 3 << shape;
    QTest::newRow("json: top level is a number") << u"c.json"_s << "\n\n42"_ba << 3 << shape;
    // Invalid UTF-8 inside a JSON string is reported as such, on its own line.
    QTest::newRow("json: invalid UTF-8 inside a string")
        << u"c.json"_s << "{\n\"a\": [\"\xC3\x28\"]}"_ba << 2 << not_utf8;
    // A map inside a list, a bare scalar at the top and a key that is a list are all refused as
    // shapes.
    QTest::newRow("yaml: a map inside a list") << u"c.yaml"_s << "a:\n  - x\n  - k: v\n"_ba << 3 << shape;
    QTest::newRow("yaml: a bare value at the top") << u"c.yaml"_s << "just text\n"_ba << 1 << shape;
    QTest::newRow("yaml: a list as a key") << u"c.yaml"_s << "? [a, b]\n: [x]\n"_ba << 2 << shape;
    // Dynamic Prompts' own test of a file that must stay refused.
    QTest::newRow("yaml: invalid.yaml, a bare word at the top")
        << u"invalid.yaml"_s << "# invalid YAML file (top level has to be a dict or a list)\nhello\n"_ba << 2 << shape;
    // A weighted map may hold only its weight and its text; a third member makes it a shape error.
    QTest::newRow("yaml: a weighted entry with another member")
        << u"c.yaml"_s << "a:\n  - x\n  - {weight: 1, text: y, tags: z}\n"_ba << 3 << shape;
    // The weight must be a number.
    QTest::newRow("yaml: a weight that is no number")
        << u"c.yaml"_s << "a:\n  - {weight: heavy, text: y}\n"_ba << 2 << shape;
    // A negative weight is refused as well.
    QTest::newRow("yaml: a negative weight") << u"c.yaml"_s << "a:\n  - {weight: -2, text: y}\n"_ba << 2 << shape;
    // A map with a weight but no text is refused.
    QTest::newRow("json: a weighted entry without its text")
        << u"c.json"_s << "{\"a\": [\n  {\"weight\": 1}]}"_ba << 2 << shape;
}

void TestInterchangeReaders::bad_input_names_file_and_line()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const ImportPlan plan = import_bytes(dir, name, bytes);
    // A bad file yields exactly one problem, naming its full path.
    QCOMPARE(plan.problems.size(), std::size_t(1));
    QCOMPARE(plan.problems[0].file, dir.filePath(name));
    QCOMPARE(plan.problems[0].line, line);
    QCOMPARE(plan.problems[0].message, t(message));
    // Nothing of a bad file is in the plan.
    QCOMPARE(count_items(plan.root), std::size_t(0));
    QCOMPARE(count_categories(plan.root), std::size_t(1));
}

void TestInterchangeReaders::weighted_entries_keep_their_weight_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("tree");
    // `weighted` is the number of entries read with a weight.
    QTest::addColumn<int>("weighted");

    // The shapes of weighted.yaml in Dynamic Prompts' own tests.
    QTest::newRow("yaml: weight::entry and weight maps")
        << u"weighted.yaml"_s
        << "weighted-animals:\n"
           "  heavy:\n"
           "    - 50::elephant\n"
           "    - 20.5::rhino\n"
           "    - plain\n"
           "  light:\n"
           "    - { weight: 1, text: mouse }\n"
           "    - { weight: 3, content: cat }\n"
           "    - { text: no weight }\n"_ba
        << u"weighted(weighted-animals(heavy[elephant ## weight: 50|rhino ## weight: 20.5|plain],"
           u"light[mouse ## weight: 1|cat ## weight: 3|no weight]))"_s
        << 4;
    // A JSON collection reads the same shapes, and the text of a map is trimmed.
    QTest::newRow("json: the same in a JSON collection")
        << u"c.json"_s << R"({"a": ["2::x", {"weight": 0.5, "text": " y "}, {"content": "z"}]})"_ba
        << u"c(a[x ## weight: 2|y ## weight: 0.5|z])"_s << 2;
    // A list whose first member is a weight map is read as a collection list rather than a style
    // list.
    QTest::newRow("json: a list that starts with a weight map is no style list")
        << u"c.json"_s << R"([{"weight": 2, "text": "x"}, "y"])"_ba << u"c[x ## weight: 2|y]"_s << 1;
    // Only a number before "::" with text after it makes a weight, so "a::b", "1.5::", "3 ::
    // spaced" and "x::1" all stay as written.
    QTest::newRow("yaml: '::' that is no weight stays in the text")
        << u"c.yaml"_s << "- a::b\n- '1.5::'\n- '3 :: spaced'\n- x::1\n"_ba << u"c[a::b|1.5::|3 :: spaced|x::1]"_s << 0;
    // In a block, the prefix comes off the first line only. The title is that first line, and the
    // text keeps both lines.
    QTest::newRow("yaml: a weighted multi-line entry keeps its lines")
        << u"c.yaml"_s << "- |\n  2::first\n  second\n"_ba << u"c[first=>first\\nsecond ## weight: 2]"_s << 1;
    // The weight is not part of an entry's identity: "3::x" and "x" are repeats of "2::x", which
    // keeps its weight.
    QTest::newRow("yaml: the same text with another weight is a repeat")
        << u"c.yaml"_s << "- 2::x\n- 3::x\n- x\n"_ba << u"c[x ## weight: 2]"_s << 1;
}

void TestInterchangeReaders::weighted_entries_keep_their_weight()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, tree);
    QFETCH(int, weighted);
    QTemporaryDir dir;
    const ImportPlan plan = import_bytes(dir, name, bytes);
    QVERIFY2(plan.ok(), qPrintable(problems_text(plan)));
    QCOMPARE(plan_text::tree(plan.root), tree);
    QCOMPARE(plan.weighted, weighted);
    // The weight goes on to the library as the item's note.
    QCOMPARE(seed_text(to_seed(plan.root)), tree);
}

void TestInterchangeReaders::repeats_are_kept_aside_where_they_stood_data()
{
    QTest::addColumn<QVariantMap>("files");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("tree");  // the plan, repeats left out
    QTest::addColumn<QString>("kept");  // the seed with the repeats taken back

    // " a" strips to "a", so the repeats are "a" and "b" in the middle and "b" at the end. The
    // kept seed puts them back where they stood.
    QTest::newRow("txt: repeats between and after the others")
        << QVariantMap{{u"w.txt"_s, "a\nb\n a\nc\nb\nb"_ba}} << u"w.txt"_s << u"w[a|b|c]"_s << u"w[a|b|a|c|b|b]"_s;
    // The comment "#c" is skipped, not repeated, so it does not come back.
    QTest::newRow("txt: a repeat before anything new")
        << QVariantMap{{u"w.txt"_s, "a\na\n#c\na\n"_ba}} << u"w.txt"_s << u"w[a]"_s << u"w[a|a|a]"_s;
    QTest::newRow("csv: a repeated row")
        << QVariantMap{{u"s.csv"_s, "name,prompt\nA,x\nB,y\nA,x\n"_ba}} << u"s.csv"_s << u"s[A=>x|B=>y]"_s
        << u"s[A=>x|B=>y|A=>x]"_s;
    QTest::newRow("style json: a repeated style")
        << QVariantMap{{u"s.json"_s, R"([{"name":"A","prompt":"x"},{"name":"A","prompt":"x"}])"_ba}} << u"s.json"_s
        << u"s[A=>x]"_s << u"s[A=>x|A=>x]"_s;
    // "y" repeats "2::y", and the kept seed restores it without a weight.
    QTest::newRow("yaml: a repeated entry with its weight")
        << QVariantMap{{u"c.yaml"_s, "k: [x, 2::y, y]\n"_ba}} << u"c.yaml"_s << u"c(k[x|y ## weight: 2])"_s
        << u"c(k[x|y ## weight: 2|y])"_s;
    // x.txt and the list x.yaml are one category: the repeats of the second
    // follow the items of the first.
    QTest::newRow("folder: a file and a collection of one name")
        << QVariantMap{{u"lib/x.txt"_s, "a\na\nb\n"_ba}, {u"lib/x.yaml"_s, "[c, c, a]"_ba}} << u"lib"_s
        << u"lib(x[a|b|c|a])"_s << u"lib(x[a|a|b|c|c|a])"_s;
}

void TestInterchangeReaders::repeats_are_kept_aside_where_they_stood()
{
    QFETCH(QVariantMap, files);
    QFETCH(QString, path);
    QFETCH(QString, tree);
    QFETCH(QString, kept);
    QTemporaryDir dir;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QVERIFY(test_files::write_file(dir.filePath(it.key()), it.value().toByteArray()));
    }
    const ImportPlan plan = read_import(dir.filePath(path));
    QVERIFY2(plan.ok(), qPrintable(problems_text(plan)));
    QCOMPARE(plan_text::tree(plan.root), tree);
    // Every repeat counted in skipped.duplicate is kept aside in the tree, where count_repeats
    // finds it.
    QCOMPARE(std::size_t(plan.skipped.duplicate), count_repeats(plan.root));
    // to_seed leaves the repeats out by default; passing true puts them back.
    QCOMPARE(seed_text(to_seed(plan.root)), tree);
    QCOMPARE(seed_text(to_seed(plan.root, true)), kept);
}

void TestInterchangeReaders::folder_becomes_category_tree()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(u"lib"_s);
    const std::pair<const char*, QByteArray> files[] = {
        {"b.txt", "b1\nb2\n"},
        {"a/x.txt", "x1\n#note\nx1\n"},
        {"a.txt", "a1\n"},  // the same category as the folder a/
        {"a/y/z.txt", "z1"},
        {"a/empty.txt", ""},
        {".git/config.txt", "hidden\n"},
        {"a/.draft.txt", "hidden\n"},
        {"README.md", "not a wildcard\n"},
        {"c.yaml", "a:\n  fromyaml: [k]\nq: [r]\n"},  // its keys join the folder's categories where it stands
        {"l.json", "[\"j1\", \"j2\"]"},
    };
    for (const auto& [name, bytes] : files) {
        QVERIFY(test_files::write_file(root + u'/' + QString::fromUtf8(name), bytes));
    }
    const ImportPlan plan = read_import(root);
    QVERIFY2(plan.ok(), qPrintable(problems_text(plan)));
    // a.txt and the folder a/ make one category, with a1 from the file and x, y and fromyaml as
    // children. c.yaml adds no category of its own: its key a joins a, and q stands where c.yaml
    // does, between b and l. Hidden entries and README.md give nothing.
    QCOMPARE(plan_text::tree(plan.root), u"lib(a[a1](x[x1],y(z[z1]),fromyaml[k]),b[b1|b2],q[r],l[j1|j2])"_s);
    // The 1s in second and third place are the #note line and the repeated x1.
    QCOMPARE(plan_text::skipped(plan.skipped), u"0,1,1,2,1"_s);
    // a/empty.txt is reported by its path without the extension and is not made a category.
    QCOMPARE(plan.empty, QStringList{u"a/empty"_s});
}

// Only links and entries named like one of the program's own files are
// resolved: links under other names to the library, the settings and the
// images folder are still left out, and a file of the folder that merely
// shares the library's name is read.
void TestInterchangeReaders::folder_leaves_out_links_to_the_apps_own_files()
{
    QTemporaryDir dir;
    const QString app = dir.filePath(u"app"_s);
    const QString root = dir.filePath(u"lib"_s);
    // The app folder is pointed at a temporary one. Restore sets it back in its destructor, so a
    // failing QVERIFY that returns early still restores it.
    const QString previous_app_dir = sorvane::config::app_dir();
    sorvane::config::set_app_dir_for_testing(app);
    struct Restore {
        QString dir;
        ~Restore() { sorvane::config::set_app_dir_for_testing(dir); }
    } restore{previous_app_dir};
    QVERIFY(test_files::write_file(app + u"/prompts.json"_s, R"({"categories": [], "items": {}})"));
    QVERIFY(test_files::write_file(app + u"/settings.json"_s, R"({"language": "en"})"));
    QVERIFY(test_files::write_file(app + u"/images/list.txt"_s, "picture\n"));
    QVERIFY(test_files::write_file(root + u"/colors.txt"_s, "red\n"));
    // A file of the folder that is merely named prompts.json is read as usual.
    QVERIFY(test_files::write_file(root + u"/prompts.json"_s, R"(["p1"])"));
    // The three links, under other names, point at the library, the settings and the images
    // folder.
    QVERIFY(QFile::link(app + u"/prompts.json"_s, root + u"/mine.json"_s));
    QVERIFY(QFile::link(app + u"/settings.json"_s, root + u"/conf.json"_s));
    QVERIFY(QFile::link(app + u"/images"_s, root + u"/pics"_s));
    const ImportPlan plan = read_import(root);
    QVERIFY2(plan.ok(), qPrintable(problems_text(plan)));
    QCOMPARE(plan_text::tree(plan.root), u"lib(colors[red],prompts[p1])"_s);
    // Each of the three links counts once as app data.
    QCOMPARE(plan.skipped.app_data, 3);
}

void TestInterchangeReaders::folder_reads_style_sheets_and_leaves_out_empty_categories()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(u"lib"_s);
    const std::pair<const char*, QByteArray> files[] = {
        {"styles.csv", "\xEF\xBB\xBF" "name,prompt,negative_prompt\r\nA,a,na\r\n"},
        {"more/invoke.csv", "name,positive_prompt,negative_prompt\nB,b,\n"},
        {"more/tags.csv", "1girl,0,5000,\"\"\nsolo,0,4000,\n"},  // a tag list: no style header
        {"styler.json", R"([{"name": "S", "prompt": "{prompt} s", "negative_prompt": ""}])"},
        {"words.json", R"(["w1"])"},
        {"empty.txt", ""},
        {"blank/lines.txt", "\n# only a note\n\n"},
        {"broken/only.csv", "name,prompt\n\"open,x\n"},
        {"keys.yaml", "k:\nfull: [f]\n"},
    };
    for (const auto& [name, bytes] : files) {
        QVERIFY(test_files::write_file(root + u'/' + QString::fromUtf8(name), bytes));
    }
    QVERIFY(QDir().mkpath(root + u"/nothing"_s));

    const ImportPlan plan = read_import(root);
    // keys.yaml's "full" joins the top level, while its null "k" gives no category. tags.csv has
    // no style header and gives nothing and no problem, and broken/only.csv gives nothing.
    QCOMPARE(plan_text::tree(plan.root), u"lib(full[f],more(invoke[B=>b]),styler[S=>{prompt} s],styles[A=>a -- na],words[w1])"_s);
    // Each style sheet reads as it reads alone.
    QCOMPARE(read_import(root + u"/styles.csv"_s).root.items, plan.root.children[3].items);
    QCOMPARE(read_import(root + u"/styler.json"_s).root.items, plan.root.children[2].items);
    // Reported as empty: blank/lines before its folder blank, then broken, whose only file failed,
    // then the empty file, the null key k and the empty folder nothing.
    QCOMPARE(plan.empty, (QStringList{u"blank/lines"_s, u"blank"_s, u"broken"_s, u"empty"_s, u"k"_s, u"nothing"_s}));
    QCOMPARE(plan_text::skipped(plan.skipped), u"2,1,0,0,1"_s);
    QCOMPARE(plan.problems.size(), std::size_t(1));
    QCOMPARE(plan.problems[0].file, root + u"/broken/only.csv"_s);
    QCOMPARE(plan.problems[0].line, 2);
}

void TestInterchangeReaders::folder_reports_bad_files_and_keeps_the_rest()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(u"lib"_s);
    QVERIFY(test_files::write_file(root + u"/good.txt"_s, "g\n"));
    QVERIFY(test_files::write_file(root + u"/sub/bad.txt"_s, "ok\nnot \xFF ok\n"));
    QVERIFY(test_files::write_file(root + u"/sub/bad.yaml"_s, "a: [x\n"));
    QVERIFY(test_files::write_file(root + u"/sub/fine.txt"_s, "f\n"));
    const ImportPlan plan = read_import(root);
    // Both bad files are left out whole, including the good line of bad.txt, and the rest of sub
    // is kept.
    QCOMPARE(plan_text::tree(plan.root), u"lib(good[g],sub(fine[f]))"_s);
    QCOMPARE(plan.problems.size(), std::size_t(2));
    // Problems come in path order, each with the line it was found on.
    QCOMPARE(plan.problems[0].file, root + u"/sub/bad.txt"_s);
    QCOMPARE(plan.problems[0].line, 2);
    QCOMPARE(plan.problems[1].file, root + u"/sub/bad.yaml"_s);
    QVERIFY(plan.problems[1].line > 0);
    // The message is built with an empty reason, so only the text before the reason is compared.
    QVERIFY(plan.problems[1].message.startsWith(t(u"YAML として読めませんでした: {reason}"_s, {{u"reason"_s, QString()}})));
    // Any problem makes the plan not ok.
    QVERIFY(!plan.ok());
}

void TestInterchangeReaders::progress_counts_bytes_and_can_cancel()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(u"lib"_s);
    QVERIFY(test_files::write_file(root + u"/a.txt"_s, "1234\n"));
    QVERIFY(test_files::write_file(root + u"/b.txt"_s, "12\n"));
    QVERIFY(test_files::write_file(root + u"/c.txt"_s, "1\n"));
    QList<QPair<qint64, qint64>> calls;
    // The callback gets the bytes read and the total. Files of 5, 3 and 2 bytes, read in name
    // order, give 5/10, 8/10 and 10/10.
    const ImportPlan all = read_import(root, [&](qint64 done, qint64 total) {
        calls.append({done, total});
        return true;
    });
    QVERIFY(all.ok());
    QCOMPARE(calls, (QList<QPair<qint64, qint64>>{{5, 10}, {8, 10}, {10, 10}}));

    // The first question comes after a.txt, at 5 bytes, and is answered "stop". The plan is marked
    // cancelled and keeps a.txt's items.
    const ImportPlan stopped = read_import(root, [](qint64 done, qint64) { return done < 5; });
    QVERIFY(stopped.cancelled);
    QVERIFY(!stopped.ok());
    QCOMPARE(plan_text::tree(stopped.root), u"lib(a[1234])"_s);
}

void TestInterchangeReaders::hostile_input_stays_within_bounds()
{
    QTemporaryDir dir;
    const QString depth = t(u"入れ子が深すぎます（上限 {limit} 段）"_s, {{u"limit"_s, MAX_DEPTH}});

    // Maps nested one level deeper than allowed.
    QByteArray deep_yaml;
    for (int i = 0; i <= MAX_DEPTH; ++i) {
        deep_yaml += QByteArray(i * 2, ' ') + "k:\n";
    }
    deep_yaml += QByteArray((MAX_DEPTH + 1) * 2, ' ') + "- x\n";
    ImportPlan plan = import_bytes(dir, u"deep.yaml"_s, deep_yaml);
    QCOMPARE(plan.problems.size(), std::size_t(1));
    QCOMPARE(plan.problems[0].message, depth);
    // The problem is reported at the last key, line MAX_DEPTH+1.
    QCOMPARE(plan.problems[0].line, MAX_DEPTH + 1);

    // Folders nested deeper than allowed are reported, not walked.
    QString folder = dir.filePath(u"tower"_s);
    // Builds a path MAX_DEPTH+1 folders deep beneath tower.
    for (int i = 0; i <= MAX_DEPTH; ++i) {
        folder += u"/d"_s;
    }
    QVERIFY(test_files::write_file(folder + u"/w.txt"_s, "x\n"));
    plan = read_import(dir.filePath(u"tower"_s));
    QCOMPARE(plan.problems.size(), std::size_t(1));
    // The problem names the deepest folder rather than the file inside it.
    QCOMPARE(plan.problems[0].file, folder);
    QCOMPARE(plan.problems[0].message, depth);

    // Aliases that would repeat a map a billion times stop at the item bound.
    QByteArray bomb = "a: &a {k0: [x], k1: [x], k2: [x], k3: [x], k4: [x], k5: [x], k6: [x], k7: [x], k8: [x], k9: [x]}\n";
    // Each map from b to j holds ten aliases of the one before, so j stands for 10^10 lists of one
    // item each.
    for (char c = 'b'; c <= 'j'; ++c) {
        bomb += QByteArray(1, c) + ": &" + QByteArray(1, c) + " {";
        for (int i = 0; i < 10; ++i) {
            bomb += (i ? ", k" : "k") + QByteArray::number(i) + ": *" + QByteArray(1, static_cast<char>(c - 1));
        }
        bomb += "}\n";
    }
    plan = import_bytes(dir, u"bomb.yaml"_s, bomb);
    QCOMPARE(plan.problems.size(), std::size_t(1));
    QCOMPARE(plan.problems[0].message, t(u"項目が多すぎます（上限 {limit} 件）。ここで読み込みを止めました"_s,
                                         {{u"limit"_s, static_cast<qulonglong>(MAX_ITEMS)}}));
    // Nothing of the file is kept once the bound is hit.
    QCOMPARE(count_items(plan.root), std::size_t(0));

    // Flow lists nested far deeper than any stack allows are refused, not followed.
    plan = import_bytes(dir, u"flow.yaml"_s, QByteArray(100000, '['));
    QCOMPARE(plan.problems.size(), std::size_t(1));
    QCOMPARE(count_items(plan.root), std::size_t(0));

    // A line past the bound, and a file past the size bound (sparse, so cheap).
    plan = import_bytes(dir, u"long.txt"_s, "ok\n" + QByteArray(MAX_LINE_CHARS + 1, 'x'));
    QCOMPARE(plan.problems.size(), std::size_t(1));
    QCOMPARE(plan.problems[0].line, 2);
    QFile big(dir.filePath(u"big.txt"_s));
    // resize extends the file without writing its bytes.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(MAX_FILE_BYTES + 1));
    big.close();
    plan = read_import(big.fileName());
    QCOMPARE(plan.problems.size(), std::size_t(1));
    // The message names the limit as 64 MiB.
    QCOMPARE(plan.problems[0].message, t(u"ファイルが大きすぎます（上限 {limit} MiB）"_s, {{u"limit"_s, 64}}));

    // A pipe would wait for a writer and a device never ends: both are refused unopened.
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath(u"pipe.txt"_s)).constData(), 0600) == 0);
    // A link with an import extension points at a device.
    QVERIFY(QFile::link(u"/dev/zero"_s, dir.filePath(u"zero.csv"_s)));
    for (const QString& name : {u"pipe.txt"_s, u"zero.csv"_s}) {
        plan = read_import(dir.filePath(name));
        QCOMPARE(plan.problems.size(), std::size_t(1));
        QCOMPARE(plan.problems[0].message, t(u"ファイルではありません"_s));
    }
}

void TestInterchangeReaders::format_follows_path_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");  // -1: none

    // The path of an existing folder reads as a wildcard folder.
    QTest::newRow("folder") << u"."_s << int(ImportFormat::WildcardFolder);
    // Extensions are matched regardless of case.
    QTest::newRow("txt") << u"a.TXT"_s << int(ImportFormat::WildcardFile);
    QTest::newRow("csv") << u"styles.csv"_s << int(ImportFormat::StylesCsv);
    // .json maps to Json, and the reader then tells a style list from a collection, as the rows
    // above show.
    QTest::newRow("json") << u"x.json"_s << int(ImportFormat::Json);
    QTest::newRow("yaml") << u"x.yaml"_s << int(ImportFormat::Collection);
    QTest::newRow("yml") << u"x.yml"_s << int(ImportFormat::Collection);
    QTest::newRow("png goes to the image handler") << u"x.png"_s << -1;
    QTest::newRow("no extension") << u"notes"_s << -1;
}

void TestInterchangeReaders::format_follows_path()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const std::optional<ImportFormat> found = import_format_of(path);
    QCOMPARE(found ? int(*found) : -1, format);
    // An unknown kind is still read, and it is refused with a problem.
    if (format < 0) {
        QVERIFY(test_files::write_file(path, "x"));
        const ImportPlan plan = read_import(path);
        QCOMPARE(plan.problems.size(), std::size_t(1));
        QCOMPARE(plan.problems[0].message, t(u"読み込めない種類のファイルです"_s));
    }
}

void TestInterchangeReaders::line_count_stops_at_the_limit_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("expected");
    // A last line without a break still counts.
    QTest::newRow("LF, last line without an end") << u"a.txt"_s << QByteArray("a\nb\nc") << qint64(100) << qint64(3);
    QTest::newRow("CR LF counts once") << u"a.txt"_s << QByteArray("a\r\nb\r\n") << qint64(100) << qint64(2);
    QTest::newRow("CR alone ends a line") << u"a.csv"_s << QByteArray("a\rb\rc\r") << qint64(100) << qint64(3);
    QTest::newRow("blank lines count") << u"a.yaml"_s << QByteArray("\n\n\n") << qint64(100) << qint64(3);
    QTest::newRow("the limit caps the count") << u"a.txt"_s << QByteArray("x\n").repeated(500) << qint64(10)
                                              << qint64(10);
    // A file that is not of an import kind counts 0.
    QTest::newRow("not an import file") << u"a.png"_s << QByteArray("a\nb\n") << qint64(100) << qint64(0);
}

void TestInterchangeReaders::line_count_stops_at_the_limit()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, limit);
    QFETCH(qint64, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(test_files::write_file(path, bytes));
    QCOMPARE(count_lines_up_to(path, limit), expected);

    // In a folder: beside other files, in a sub-folder, and never in hidden ones.
    const QString folder = dir.filePath(u"folder"_s);
    QVERIFY(test_files::write_file(folder + u"/sub/"_s + name, bytes));
    QVERIFY(test_files::write_file(folder + u"/.hidden/more.txt"_s, QByteArray("h\n").repeated(50)));
    QVERIFY(test_files::write_file(folder + u"/notes.md"_s, QByteArray("n\n").repeated(50)));
    // Files in subfolders are counted; hidden folders and other kinds of file are not.
    QCOMPARE(count_lines_up_to(folder, limit), expected);
    QVERIFY(test_files::write_file(folder + u"/two.txt"_s, "1\n2\n"));
    // two.txt adds two lines, and the limit still caps the sum.
    QCOMPARE(count_lines_up_to(folder, limit), std::min(limit, expected + 2));
}

void TestInterchangeReaders::cancel_is_seen_inside_a_file_data()
{
    // Each file holds far more lines or entries than a reader walks between
    // two questions, so a reader that asks only between files (or at a
    // file's end) is told to stop only once the whole file is read.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("in_folder");
    QByteArray lines;
    QByteArray csv = "name,prompt,negative_prompt\n";
    QByteArray yaml;
    QByteArray json = "[";
    // Each format gets three times STOP_CHECK_EVERY entries, so a reader that asks as it goes must
    // ask inside the file.
    for (int i = 0; i < 3 * STOP_CHECK_EVERY; ++i) {
        const QByteArray n = QByteArray::number(i);
        lines += "line " + n + "\n";
        csv += "style " + n + ",prompt " + n + ",\n";
        yaml += "- entry " + n + "\n";
        json += (i > 0 ? "," : "") + QByteArray(R"({"name": "s)") + n + R"(", "prompt": "p", "negative_prompt": ""})";
    }
    json += "]";
    QTest::newRow("wildcard file") << u"big.txt"_s << lines << false;
    QTest::newRow("styles.csv") << u"styles.csv"_s << csv << false;
    QTest::newRow("YAML collection") << u"big.yaml"_s << yaml << false;
    QTest::newRow("style JSON list") << u"styles.json"_s << json << false;
    // In the folder, zz_second.txt sorts after big.txt, so the big file is read first.
    QTest::newRow("the first file of a folder") << u"big.txt"_s << lines << true;
}

void TestInterchangeReaders::cancel_is_seen_inside_a_file()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, in_folder);
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"pack"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString file = (in_folder ? folder : dir.path()) + u'/' + name;
    QVERIFY(test_files::write_file(file, bytes));
    if (in_folder) {
        QVERIFY(test_files::write_file(folder + u"/zz_second.txt"_s, "a\nb\n"));
    }
    // The user cancels before the reading starts: every question is answered "stop".
    QList<qint64> asked_at;
    const ImportPlan plan = read_import(in_folder ? folder : file, [&asked_at](qint64 done, qint64) {
        asked_at << done;
        return false;
    });
    QVERIFY(plan.cancelled);
    // Asked once, before any file was read to its end, and nothing was kept.
    QCOMPARE(asked_at, QList<qint64>{0});
    // Cancelling keeps nothing and is not reported as a problem.
    QVERIFY(!has_content(plan.root));
    QVERIFY(plan.problems.empty());
}

QTEST_GUILESS_MAIN(TestInterchangeReaders)
#include "test_interchange_readers.moc"
