// The readers on real collections written by others: the whole wildcards
// folder, the A1111 style sheets and the SDXL styler lists, each checked
// against a separate plain reading of the same files; and broken copies of
// them, which must be reported with the file and line.
#include "interchange/importer.h"
#include "library/json_io.h"
#include "library/record_view.h"
#include "plan_text.h"
#include "reference_csv.h"
#include "shell/i18n.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace Qt::Literals::StringLiterals;
using namespace sorvane::interchange;
using sorvane::t;

namespace {

// Checks read_import against separate readings of a shared corpus and against damaged copies of
// it. For the wildcards folder, expect_folder walks the disk and uses expect_file and plain_lines
// to count items, blanks, comments and repeats per path. collect then flattens the import tree
// into the same path-to-count map so the two maps can be compared whole. find_node and texts look
// inside chosen categories. broken_copy and line_of_offset build a damaged file in a temporary
// folder and work out the line the single reported problem must name.
const QString kCorpus = QStringLiteral(SORVANE_CORPUS_DIR);
// Prefix of the subtree read from YAML; the whole-folder test sets these paths aside, because
// expect_folder counts only .txt files.
const QString kYamlBranch = u"wildcards/sd-dynamic-prompts/public-prompts"_s;

// What a plain reading of the .txt files and folders expects.
struct Expected {
    // Keys are the root folder's name plus the relative path, with ".txt" dropped, so
    // "foo/bar.txt" under "wildcards" becomes "wildcards/foo/bar".
    std::map<QString, int> items_of;  // category path -> items
    QStringList empty;                // paths below the root of files and folders holding no item
    int blank = 0;
    int comment = 0;
    int duplicate = 0;
};

QStringList plain_lines(const QByteArray& bytes)
{
    // The alternation tries "\r\n" first, so a CRLF is one break and not two; the empty string
    // after a final break is then dropped, so it does not count as a blank line.
    QStringList lines = QString::fromUtf8(bytes).split(QRegularExpression(u"\r\n|\r|\n"_s));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

void expect_file(const QString& key, const QByteArray& bytes, Expected& expected)
{
    // Strips whitespace at both ends only; a '#' after other text stays part of the item.
    static const QRegularExpression ends(u"^\\s+|\\s+$"_s, QRegularExpression::UseUnicodePropertiesOption);
    // Repeats are counted only within one file; the same line in two files is an item in each.
    QSet<QString> seen;
    // operator[] creates the key at zero even when the file yields no item, so empty files get an
    // entry that the pruning in expect_folder later moves to the empty list.
    int& items = expected.items_of[key];
    for (QString line : plain_lines(bytes)) {
        line.remove(ends);
        if (line.isEmpty()) {
            ++expected.blank;
        } else if (line.startsWith(u'#')) {
            ++expected.comment;
        } else if (seen.contains(line)) {
            ++expected.duplicate;
        } else {
            seen.insert(line);
            ++items;
        }
    }
}

Expected expect_folder(const QString& root)
{
    Expected expected;
    const QString name = QFileInfo(root).fileName();
    // Seeded so the root always stays in the map, even if it and everything below it hold no item.
    expected.items_of[name] = 0;
    QDirIterator it(root, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString key = name + u'/' + QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            // try_emplace keeps a count already set; a folder "foo" next to "foo.txt" shares the
            // key "name/foo", and the file's items are kept whichever the iterator meets first.
            expected.items_of.try_emplace(key, 0);
        } else if (path.endsWith(u".txt"_s)) {
            // Files not ending in ".txt" are ignored, matching the expectation that hidden and
            // other-file skips are zero.
            expect_file(key.chopped(4), test_files::read_file(path), expected);
        }
    }
    // A category is made only where an item is, in it or below it.
    QSet<QString> holding{name};
    for (const auto& [key, items] : expected.items_of) {
        // Walks up the ancestors of each key that holds items: "w/a/b" inserts "w/a/b" and then
        // "w/a", stopping at "w", which has no '/' and is already in the set.
        for (QString at = key; items > 0 && at.contains(u'/'); at = at.section(u'/', 0, -2)) {
            holding.insert(at);
        }
    }
    for (auto it = expected.items_of.begin(); it != expected.items_of.end();) {
        if (holding.contains(it->first)) {
            ++it;
        } else {
            // Empty paths are stored without the root name and its slash, so "wildcards/x/y"
            // becomes "x/y"; std::map order keeps them sorted, like the sorted plan.empty they are
            // compared with.
            expected.empty << it->first.mid(name.size() + 1);
            it = expected.items_of.erase(it);
        }
    }
    return expected;
}

void collect(const ImportNode& node, const QString& path, std::map<QString, int>& items_of)
{
    // Every node gets an entry, including zero for categories that only hold children, so the keys
    // line up with Expected.items_of.
    items_of[path] = static_cast<int>(node.items.size());
    for (const ImportNode& child : node.children) {
        collect(child, path + u'/' + child.name, items_of);
    }
}

const ImportNode* find_node(const ImportNode& root, const QString& path)
{
    const ImportNode* node = &root;
    // The first path segment stands for the root and is skipped unchecked; the walk returns
    // nullptr at the first segment that has no matching child.
    for (const QString& part : path.split(u'/').mid(1)) {
        const auto found = std::find_if(node->children.begin(), node->children.end(),
                                        [&](const ImportNode& child) { return child.name == part; });
        if (found == node->children.end()) {
            return nullptr;
        }
        node = &*found;
    }
    return node;
}

QStringList texts(const ImportNode& node)
{
    QStringList out;
    for (const ImportItem& item : node.items) {
        out << item.text;
    }
    return out;
}

// A copy of a corpus file, changed, in a temporary folder.
QString broken_copy(const QTemporaryDir& dir, const QString& corpus_path, const std::function<void(QByteArray&)>& change)
{
    QByteArray bytes = test_files::read_file(kCorpus + u'/' + corpus_path);
    change(bytes);
    // The copy keeps the corpus file's own name, so the reader sees the same file name and
    // extension.
    const QString path = dir.filePath(QFileInfo(corpus_path).fileName());
    if (!test_files::write_file(path, bytes)) {
        // Aborts the whole test run, not just this row.
        qFatal("could not write the copy");
    }
    return path;
}

// 1-based line of a byte offset, counting LF.
int line_of_offset(const QByteArray& bytes, qsizetype offset)
{
    return 1 + static_cast<int>(bytes.left(offset).count('\n'));
}

}  // namespace

class TestInterchangeCorpus final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void whole_wildcards_folder_matches_a_plain_reading();
    void style_sheets_match_a_plain_reading_data();
    void style_sheets_match_a_plain_reading();
    void styler_lists_match_their_json_data();
    void styler_lists_match_their_json();
    void broken_copies_are_reported_with_file_and_line_data();
    void broken_copies_are_reported_with_file_and_line();
};

void TestInterchangeCorpus::init()
{
    // init runs before every test function, so without the corpus each test is skipped instead of
    // failing.
    if (!QDir(kCorpus + u"/wildcards"_s).exists() || !QDir(kCorpus + u"/styles"_s).exists()) {
        QSKIP("shared corpus not present");
    }
}

void TestInterchangeCorpus::whole_wildcards_folder_matches_a_plain_reading()
{
    const QString root = kCorpus + u"/wildcards"_s;
    const ImportPlan plan = read_import(root);
    QVERIFY(plan.ok());

    std::map<QString, int> found;
    collect(plan.root, plan.root.name, found);
    std::map<QString, int> from_yaml;
    // Moves the YAML-derived categories out of the map, leaving only what the .txt reading can
    // predict.
    for (auto it = found.begin(); it != found.end();) {
        if (it->first.startsWith(kYamlBranch)) {
            from_yaml.insert(*it);
            it = found.erase(it);
        } else {
            ++it;
        }
    }
    const Expected expected = expect_folder(root);
    // Comparing sizes first gives a readable failure before the full map comparison.
    QCOMPARE(found.size(), expected.items_of.size());
    QCOMPARE(found, expected.items_of);
    // The empty files (two in the collection, the placeholder of the other) are named, not made.
    QStringList empty = plan.empty;
    empty.sort();
    QCOMPARE(empty, expected.empty);
    QCOMPARE(empty, (QStringList{u"sd-dynamic-prompts/jumbo/creatures/mtg/misc"_s, u"sd-dynamic-prompts/jumbo/items/jewelry"_s,
                                 u"stable-diffusion-webui-wildcards"_s,
                                 u"stable-diffusion-webui-wildcards/put wildcards here"_s}));
    QCOMPARE(plan.skipped.blank, expected.blank);
    QCOMPARE(plan.skipped.comment, expected.comment);
    QCOMPARE(plan.skipped.duplicate, expected.duplicate);
    QCOMPARE(plan.skipped.hidden + plan.skipped.other_file, 0);
    // The collection's own description: 78,141 entries that are neither blank nor '#', 245 of them repeats.
    const ImportNode* yaml = find_node(plan.root, kYamlBranch);
    QVERIFY(yaml != nullptr);
    // All items outside the YAML branch plus the repeats that were dropped add up to every entry
    // that is neither blank nor a comment.
    QCOMPARE(count_items(plan.root) - count_items(*yaml) + std::size_t(plan.skipped.duplicate), std::size_t(78141));
    QCOMPARE(plan.skipped.duplicate, 245);
    // Makes sure the comment rule was actually exercised, not just matched at zero.
    QVERIFY(expected.comment > 300);

    // Entries the issue's comment rule makes comments; a '#' after a tab stays.
    const ImportNode* general = find_node(plan.root, u"wildcards/sd-dynamic-prompts/jumbo/medium/computergraphics/generalcomputer"_s);
    QVERIFY(general != nullptr && !general->items.empty());
    QVERIFY(!texts(*general).contains(u"#vfxfriday"_s));
    const ImportNode* film = find_node(plan.root, u"wildcards/sd-dynamic-prompts/jumbo/medium/photography/film/black_and_white"_s);
    QVERIFY(film != nullptr);
    QVERIFY(std::any_of(film->items.begin(), film->items.end(),
                        [](const ImportItem& item) { return item.text.startsWith(u"FP4 Plus\t#"_s); }));

    // The YAML collection: its keys are categories, its block prompts single items.
    QVERIFY(from_yaml.size() > 5);
    const ImportNode* soft = find_node(plan.root, kYamlBranch + u"/lighting/soft-smooth"_s);
    QVERIFY(soft != nullptr);
    QCOMPARE(texts(*soft), QStringList{u"soft smooth lighting"_s});
    const ImportNode* render = find_node(plan.root, kYamlBranch + u"/styles/3d-render"_s);
    QVERIFY(render != nullptr);
    QCOMPARE(render->items.size(), std::size_t(1));
    // Each block prompt becomes one item whose title differs from its multi-line text, which still
    // holds its own '#' lines and embedded line breaks.
    QCOMPARE(render->items[0].title, u"__public-prompts/lighting/soft-smooth__,"_s);
    QVERIFY(render->items[0].text.startsWith(u"# Usage: <object>"_s));
    QVERIFY(render->items[0].text.contains(u"\n${color_scheme:soft pastel} colors,\n"_s));
}

void TestInterchangeCorpus::style_sheets_match_a_plain_reading_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("styles");
    QTest::newRow("styles.csv: long fields, CRLF") << u"styles/a1111-styles.csv/styles.csv"_s << 10;
    QTest::newRow("ref.csv: BOM, CRLF, emoji names") << u"styles/a1111-styles.csv/src/csv/ref.csv"_s << 577;
    QTest::newRow("test.csv: LF, no final break") << u"styles/a1111-styles.csv/src/csv/test.csv"_s << 26;
}

void TestInterchangeCorpus::style_sheets_match_a_plain_reading()
{
    QFETCH(QString, file);
    QFETCH(int, styles);
    const QString path = kCorpus + u'/' + file;
    const ImportPlan plan = read_import(path);
    QVERIFY(plan.ok());

    // The reference reader supplies the expected rows; the first record must be the three-column
    // header.
    const QList<QStringList> records = reference_csv::parse(QString::fromUtf8(test_files::read_file(path)));
    QCOMPARE(records.first(), (QStringList{u"name"_s, u"prompt"_s, u"negative_prompt"_s}));
    std::vector<ImportItem> expected;
    for (const QStringList& record : records.mid(1)) {
        expected.push_back({record.value(0), record.value(1), record.value(2)});
    }
    QCOMPARE(static_cast<int>(expected.size()), styles);
    QCOMPARE(plan.root.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Comparing through item_text covers title, prompt, negative and note together and shows
        // newlines as "\n" in a failure message.
        QCOMPARE(plan_text::item_text(plan.root.items[i]), plan_text::item_text(expected[i]));
    }
}

void TestInterchangeCorpus::styler_lists_match_their_json_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("styles");
    QTest::newRow("base") << u"styles/sdxl_prompt_styler/sdxl_styles_base.json"_s << 1;
    QTest::newRow("sai") << u"styles/sdxl_prompt_styler/sdxl_styles_sai.json"_s << 17;
    QTest::newRow("twri") << u"styles/sdxl_prompt_styler/sdxl_styles_twri.json"_s << 89;
}

void TestInterchangeCorpus::styler_lists_match_their_json()
{
    QFETCH(QString, file);
    QFETCH(int, styles);
    const QString path = kCorpus + u'/' + file;
    const ImportPlan plan = read_import(path);
    QVERIFY(plan.ok());
    const sorvane::json::Array list = sorvane::json::parse_file(path).as_array();
    QCOMPARE(static_cast<int>(list.size()), styles);
    QCOMPARE(plan.root.items.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const sorvane::RecordView entry(list[i]);
        const ImportItem& item = plan.root.items[i];
        // Each list entry must map field by field, in the same order, onto the imported items.
        QCOMPARE(item.title, entry.qtext_of("name"));
        QCOMPARE(item.text, entry.qtext_of("prompt"));
        QCOMPARE(item.neg, entry.qtext_of("negative_prompt"));
        QVERIFY(item.text.contains(u"{prompt}"_s));
    }
}

void TestInterchangeCorpus::broken_copies_are_reported_with_file_and_line_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("message");
    // Passed as int through the data column; the test body then compares against 0 and 1 directly,
    // so the order of these values matters.
    enum { OpenQuote, BadByte, NoName };
    const QString ref = u"styles/a1111-styles.csv/src/csv/ref.csv"_s;
    QTest::newRow("ref.csv: a quote left open at the end") << ref << int(OpenQuote) << u"引用符が閉じられていません"_s;
    QTest::newRow("ref.csv: a Latin-1 byte") << ref << int(BadByte) << u"UTF-8 のテキストではありません"_s;
    QTest::newRow("wildcard file: a Latin-1 byte")
        << u"wildcards/sd-dynamic-prompts/devilkkw/emoji/emoji.txt"_s << int(BadByte)
        << u"UTF-8 のテキストではありません"_s;
    QTest::newRow("styler JSON: an entry without a name")
        << u"styles/sdxl_prompt_styler/sdxl_styles_twri.json"_s << int(NoName)
        << u"スタイルは name・prompt・negative_prompt が文字列のオブジェクトでなければなりません"_s;
}

void TestInterchangeCorpus::broken_copies_are_reported_with_file_and_line()
{
    QFETCH(QString, file);
    QFETCH(int, change);
    QFETCH(QString, message);
    QTemporaryDir dir;
    int line = 0;
    const QString path = broken_copy(dir, file, [&](QByteArray& bytes) {
        // If the file lacks a final line break, one is added first so the open quote starts its
        // own line; with 3 complete lines, line_of_offset at the end gives 4, the new row.
        if (change == 0) {  // a last row whose quoted name never closes
            if (!bytes.endsWith('\n')) {
                bytes += "\r\n";
            }
            line = line_of_offset(bytes, bytes.size());
            bytes += "\"broken,x,y\r\n";
        } else if (change == 1) {  // in the middle of a line half-way down
            // Finds the first LF at or after the midpoint and steps 3 bytes on, 2 bytes into the
            // following line; a lone 0xE9 byte is not valid UTF-8.
            const qsizetype at = bytes.indexOf('\n', bytes.size() / 2) + 3;
            line = line_of_offset(bytes, at);
            bytes.insert(at, '\xE9');
        } else {  // the tenth entry loses its name
            qsizetype at = -1;
            // Each search starts one byte past the last match, so the loop ends on the tenth
            // "name" key.
            for (int i = 0; i < 10; ++i) {
                at = bytes.indexOf("\"name\":", at + 1);
            }
            // The replacement has the same length, so no other offsets move; the expected line is
            // that of the nearest '{' before the key, where the entry opens.
            bytes.replace(at, 7, "\"nome\":");
            line = line_of_offset(bytes, bytes.lastIndexOf('{', at));
        }
    });
    const ImportPlan plan = read_import(path);
    // Exactly one problem must be reported, tied to the copy's path and the computed line.
    QCOMPARE(plan.problems.size(), std::size_t(1));
    QCOMPARE(plan.problems[0].file, path);
    QCOMPARE(plan.problems[0].line, line);
    // The data column holds the source string passed to t, so the comparison holds whichever
    // language is active.
    QCOMPARE(plan.problems[0].message, t(message));
    // A damaged file must import nothing at all, not a partial tree.
    QCOMPARE(count_items(plan.root), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestInterchangeCorpus)
#include "test_interchange_corpus.moc"
