// Sending a category tree out: the planned wildcard folder (names, lines,
// collisions), the names made safe, the warning about lines readers drop,
// files already there, round trips through wildcard folders, styles.csv
// (read back by a separate CSV reading) and style JSON, and style names made
// unique with the category path.
#include "export/wildcard_export.h"
#include "interchange/import_seed.h"
#include "interchange/importer.h"
#include "interchange/style_json.h"
#include "interchange/styles_csv.h"
#include "interchange/tree_export.h"
#include "library/atomic_file.h"
#include "library/data_store.h"
#include "library/json_io.h"
#include "plan_text.h"
#include "reference_csv.h"
#include "test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace sorvane;
using namespace sorvane::interchange;

namespace {

// A category for the fixture library: its name, items (title, prompt, negative) and children.
struct Cat {
    // The category's own name; node_json writes it unchanged, and the exporters turn it into a
    // file name, as ".hidden/x" becoming "_hidden_x" shows.
    std::string name;
    std::vector<ImportItem> items;
    // Children are nested in the library JSON in this order, and the plan lists their files in the
    // same order.
    std::vector<Cat> children;
};

// Builds the library JSON for `cat` and its subtree, depth first. The node (id, name, children) is
// returned, while its items go into the shared `items` object under the category's id. Categories
// and items draw on one counter, so a top with two items and one child gets c0, i1, i2, and then
// c3 for the child.
json::Value node_json(const Cat& cat, json::Object& items, int& next_id)
{
    // The id is taken before the items are numbered, so a category's id is always lower than those
    // of its own items and its children.
    const std::string id = "c" + std::to_string(next_id++);
    json::Array records;
    for (const ImportItem& item : cat.items) {
        json::Object record;
        record.set("id", json::Value("i" + std::to_string(next_id++)));
        record.set("title", json::Value(item.title.toStdString()));
        record.set("text", json::Value(item.text.toStdString()));
        record.set("neg", json::Value(item.neg.toStdString()));
        records.emplace_back(std::move(record));
    }
    // Every category gets an entry here, an empty array when it has no items.
    items.set(id, json::Value(std::move(records)));
    json::Array children;
    for (const Cat& child : cat.children) {
        // The recursion shares `items` and `next_id`, so ids stay unique over the whole tree.
        children.push_back(node_json(child, items, next_id));
    }
    json::Object node;
    node.set("id", json::Value(id));
    node.set("name", json::Value(cat.name));
    node.set("children", json::Value(std::move(children)));
    return json::Value(std::move(node));
}

// A DataStore over a library file holding `top` as its one top-level category (id "c0").
std::unique_ptr<DataStore> make_store(const QTemporaryDir& dir, const Cat& top)
{
    json::Object items;
    int next_id = 0;
    // Numbering starts at 0 with the top node, so its id is "c0", the id the tests hand to the
    // exporters.
    json::Array categories{node_json(top, items, next_id)};
    json::Object root;
    root.set("categories", json::Value(std::move(categories)));
    root.set("items", json::Value(std::move(items)));
    const QString path = dir.filePath(u"prompts.json"_s);
    // qFatal ends the test run rather than letting a test go on over a library file that was never
    // written.
    if (!test_files::write_file(path, QByteArray::fromStdString(json::to_text(json::Value(std::move(root)))))) {
        qFatal("could not write the library");
    }
    return std::make_unique<DataStore>(path);
}

// Gives an item whose title and prompt are both `line` and whose negative is empty. A wildcard
// file then gets the line itself, and a style sheet names the style after its prompt.
ImportItem same(const char* line)
{
    return {QString::fromUtf8(line), QString::fromUtf8(line), {}};
}

// The fixture tree as an import tree, to compare in the notation of plan_text::tree.
ImportNode cat_node(const Cat& cat)
{
    // Items are copied unchanged, so after prune_empty the node can be compared with what an
    // import of the exported folder reads back.
    ImportNode node{QString::fromStdString(cat.name), cat.items, {}};
    for (const Cat& child : cat.children) {
        node.children.push_back(cat_node(child));
    }
    return node;
}

// Styles of every kind a sheet must carry through: separators, quotes, line
// breaks, spaces at the ends, emoji, placeholders, empty fields.
Cat styles_tree()
{
    // Five styles in all, in tree order: three on the top, one in "Sub / 3D", none in "Empty" and
    // one in its child "Deep".
    return {"Styles",
            {{u"Plain"_s, u"red, blue"_s, u"ugly"_s},
             {u"Quote \"q\""_s, u"say \"hi\", then {prompt}"_s, u""_s},
             {u"Camera Close-Up 🎥"_s, u"line one\nline two"_s, u"  spaced  "_s}},
            {{"Sub / 3D", {{u"❌ NSFW "_s, u""_s, u"nsfw, nude"_s}}, {}},
             {"Empty", {}, {{"Deep", {{u"<lora:x:0.5>"_s, u"\\style\\"_s, u"n"_s}}, {}}}}}};
}

}  // namespace

// Each slot is a Qt Test case; a slot ending in _data supplies the rows that its namesake runs
// once per row.
class TestInterchangeExport final : public QObject {
    Q_OBJECT

private slots:
    void safe_names_data();
    void safe_names();
    void risky_lines_data();
    void risky_lines();
    void dynamic_prompts_collection_is_not_risky();
    void plan_lays_out_folders_and_files_data();
    void plan_lays_out_folders_and_files();
    void existing_files_are_listed_and_failures_reported();
    void wildcard_folder_round_trip();
    void styles_csv_round_trip();
    void style_json_round_trip();
    void style_names_with_the_category_path_data();
    void style_names_with_the_category_path();
    void real_style_sheets_get_unique_path_names();
};

void TestInterchangeExport::safe_names_data()
{
    QTest::addColumn<QString>("name");
    // `reference` selects the stricter naming; `safe` is the file name expected from
    // safe_file_name.
    QTest::addColumn<bool>("reference");
    QTest::addColumn<QString>("safe");

    // Plain naming replaces the slash and keeps the spaces around it.
    QTest::newRow("slash") << u"Animation 2D / 3D"_s << false << u"Animation 2D _ 3D"_s;
    // Each control character (NUL, tab, DEL and the C1 character U+0085) becomes one underscore.
    QTest::newRow("NUL, tab, DEL, C1") << u"a\0b\tc\x7f" "d\u0085e"_s << false << u"a_b_c_d_e"_s;
    QTest::newRow("leading dot would hide it") << u".hidden"_s << false << u"_hidden"_s;
    // Only the leading dot is replaced, which is enough to keep ".." from naming the parent
    // folder.
    QTest::newRow("dot dot") << u".."_s << false << u"_."_s;
    // An empty name still yields a one-character file name.
    QTest::newRow("empty") << QString() << false << u"_"_s;
    QTest::newRow("plain keeps spaces, colons, emoji") << u"Character: Robot 🎥"_s << false
                                                       << u"Character: Robot 🎥"_s;
    // Reference naming also turns spaces into underscores.
    QTest::newRow("reference: spaces") << u"European Art"_s << true << u"European_Art"_s;
    // Brackets, parentheses, '*', '?', braces, '$' and '#' are replaced as well. A run of them
    // ends as a single underscore, as the trailing "$#" shows.
    QTest::newRow("reference: special characters")
        << u"a [b] (c)*?{d}$#"_s << true << u"a_b_c_d_"_s;
    // Runs of underscores, whether given or made, collapse to one: "__x__ y" becomes "_x_y".
    QTest::newRow("reference: runs of underscores") << u"__x__ y"_s << true << u"_x_y"_s;
    // The ideographic space U+3000 counts as a space too.
    QTest::newRow("reference: ideographic space") << u"日本\u3000画"_s << true << u"日本_画"_s;
    QTest::newRow("reference: slash and dot too") << u".a/b"_s << true << u"_a_b"_s;
}

void TestInterchangeExport::safe_names()
{
    QFETCH(QString, name);
    QFETCH(bool, reference);
    QFETCH(QString, safe);
    QCOMPARE(safe_file_name(name, reference), safe);
}

void TestInterchangeExport::risky_lines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("risky");

    // A line that begins with '#' is reported, since wildcard readers drop it as a comment.
    QTest::newRow("comment") << u"#vfxfriday"_s << true;
    // The keycap emoji starts with the '#' character, so it is reported just like a comment.
    QTest::newRow("keycap emoji") << u"#⃣"_s << true;
    // A '#' that comes after the start of the line is not a comment.
    QTest::newRow("# inside") << u"FP4 Plus # note"_s << false;
    // Dynamic Prompts' variables, as its own folders use them, are read.
    QTest::newRow("variable with default") << u"${color_scheme:soft pastel} colors"_s << false;
    QTest::newRow("variable") << u"a ${figure} on ${background:white}"_s << false;
    QTest::newRow("assignment") << u"${season=!{summer|winter}} in ${season}"_s << false;
    QTest::newRow("assignment keeping a value") << u"${x?=a} ${x}"_s << false;
    QTest::newRow("spaces around the name") << u"${ my-var_2 }"_s << false;
    QTest::newRow("nested in a default") << u"${a:${b:c}}"_s << false;
    // Inside braces, "$$" marks a count of variants to pick, not a stray dollar.
    QTest::newRow("variant bounds") << u"{2$$red|blue|green}"_s << false;
    // A range of counts and a separator between two "$$" marks are read too.
    QTest::newRow("bounds and separator") << u"{1-2$$ and $$cat|dog}"_s << false;
    // A '%' that opens "%{...}" is read as a wrap.
    QTest::newRow("wrap") << u"%{best, ... , detailed $$ {cat|dog}}"_s << false;
    // A '$' or '%' that starts none of those stops the parser.
    QTest::newRow("dollar amount") << u"$5 bill"_s << true;
    // A '$' with nothing after it is reported.
    QTest::newRow("dollar at the end") << u"paid in $"_s << true;
    // One good variable does not excuse a later bare '$'.
    QTest::newRow("dollar after a variable") << u"${a} $b"_s << true;
    // These four rows require a variable name to be non-empty, to start with something other than
    // a digit, to be one word, and to be ASCII.
    QTest::newRow("empty variable") << u"${} x"_s << true;
    QTest::newRow("name starting with a digit") << u"${5}"_s << true;
    QTest::newRow("two words as a name") << u"${a b}"_s << true;
    QTest::newRow("non-ASCII name") << u"${色}"_s << true;
    // "$$" is read only inside braces.
    QTest::newRow("double dollar outside a variant") << u"a $$ b"_s << true;
    QTest::newRow("percent") << u"50% grey"_s << true;
    QTest::newRow("percent at the end") << u"100%"_s << true;
    // An unclosed "${" is reported.
    QTest::newRow("variable left open") << u"${a:b"_s << true;
    QTest::newRow("variants") << u"{Raffaello Santini|Raphael}"_s << false;
    QTest::newRow("nested variants") << u"{a|{b|c}}"_s << false;
    // Unbalanced braces are reported, whether a brace is left open or is closed before it was
    // opened.
    QTest::newRow("open brace") << u"a {b"_s << true;
    QTest::newRow("close first") << u"}a{"_s << true;
    // Wildcard references and weighted tags pass.
    QTest::newRow("wildcard reference") << u"__artists/x__"_s << false;
    QTest::newRow("tags") << u"masterpiece, (best quality:1.2)"_s << false;
}

void TestInterchangeExport::risky_lines()
{
    QFETCH(QString, line);
    QFETCH(bool, risky);
    QCOMPARE(is_risky_wildcard_line(line), risky);
    // The risky line appears twice among safe ones. `count` counts both, while `first`, with the
    // limit 1 given here, holds it once.
    const LineCheck check = check_wildcard_lines(QStringList{u"safe"_s, line, line, u"also safe"_s}, 1);
    QCOMPARE(check.count, risky ? 2 : 0);
    QCOMPARE(check.first, risky ? QStringList{line} : QStringList{});
}

// The Dynamic Prompts collection of the shared data writes its prompts as
// blocks of '#' comment lines followed by the prompt, with ${name:default}
// variables. The prompt part as one wildcard line is what Dynamic Prompts
// reads, so the warning leaves it out; the whole block as one line begins
// with '#', which its reader does drop as a comment, and stays named.
void TestInterchangeExport::dynamic_prompts_collection_is_not_risky()
{
    // SORVANE_CORPUS_DIR is pasted in by the preprocessor, and the test skips itself when the
    // shared file is absent.
    const QString yaml = QStringLiteral(SORVANE_CORPUS_DIR "/wildcards/sd-dynamic-prompts/publicprompts.yaml");
    if (!QFileInfo(yaml).isFile()) {
        QSKIP("shared corpus not present");
    }
    const ImportPlan plan = read_import(yaml);
    QVERIFY(plan.ok());
    QStringList texts;
    // A generic lambda can't name itself, so it receives itself as `self` to recurse over every
    // node; the texts come out depth first.
    const auto collect = [&](const auto& self, const ImportNode& node) -> void {
        for (const ImportItem& item : node.items) {
            texts << item.text;
        }
        for (const ImportNode& child : node.children) {
            self(self, child);
        }
    };
    collect(collect, plan.root);

    int variables = 0;
    for (const QString& text : texts) {
        QStringList prompt;
        // Every line whose trimmed text starts with '#' is dropped, leaving the prompt part of the
        // block.
        for (const QString& line : text.split(u'\n')) {
            if (!line.trimmed().startsWith(u'#')) {
                prompt << line;
            }
        }
        // Both the prompt part and the whole block pass through wildcard_export::_clean_line
        // before they are checked.
        const QString line = wildcard_export::_clean_line(prompt.join(u'\n'));
        // Counts the prompts that still carry a "${" variable after cleaning.
        variables += line.contains(u"${"_s) ? 1 : 0;
        QVERIFY2(!is_risky_wildcard_line(line), qPrintable(line));
        const QString whole = wildcard_export::_clean_line(text);
        // The whole block is reported exactly when its cleaned text starts with '#'.
        QCOMPARE(is_risky_wildcard_line(whole), whole.startsWith(u'#'));
    }
    // At least ten prompts with variables must have passed, so the check above covered the
    // variable syntax and not only plain prompts.
    QVERIFY2(variables >= 10, qPrintable(QString::number(variables)));
}

void TestInterchangeExport::plan_lays_out_folders_and_files_data()
{
    QTest::addColumn<bool>("reference");
    QTest::addColumn<QStringList>("files");

    // Each entry reads "path under dest: lines joined by |". On Top, "red, " is trimmed to "red",
    // and the second "red" is then dropped. " blue" is trimmed, the empty line is left out, and
    // "#tag" and "x $y" stay. The second "Child A" becomes "Child A_2", and "child a", differing
    // only by case, becomes "child a_3". "Only children" gets a folder but no file, and
    // ".hidden/x" becomes "_hidden_x".
    QTest::newRow("plain names") << false
                                 << QStringList{u"Top.txt: red|blue|#tag|x $y"_s,
                                                u"Top/Child A.txt: a1"_s,
                                                u"Top/Child A/Grand.txt: g1"_s,
                                                u"Top/Child A_2.txt: a2"_s,
                                                u"Top/child a_3.txt: "_s,
                                                u"Top/Only children/Leaf.txt: l1"_s,
                                                u"Top/_hidden_x.txt: h1"_s};
    // Reference naming changes only the spaces here; the collision numbers stay the same.
    QTest::newRow("reference names") << true
                                     << QStringList{u"Top.txt: red|blue|#tag|x $y"_s,
                                                    u"Top/Child_A.txt: a1"_s,
                                                    u"Top/Child_A/Grand.txt: g1"_s,
                                                    u"Top/Child_A_2.txt: a2"_s,
                                                    u"Top/child_a_3.txt: "_s,
                                                    u"Top/Only_children/Leaf.txt: l1"_s,
                                                    u"Top/_hidden_x.txt: h1"_s};
}

void TestInterchangeExport::plan_lays_out_folders_and_files()
{
    QFETCH(bool, reference);
    QFETCH(QStringList, files);
    QTemporaryDir dir;
    // Two categories named "Child A" and one named "child a" collide; "Only children" has a child
    // but no items of its own.
    const Cat top{"Top",
                  {same("red, "), same("red"), same(" blue"), same("#tag"), same(""), same("x $y")},
                  {{"Child A", {same("a1")}, {{"Grand", {same("g1")}, {}}}},
                   {"Child A", {same("a2")}, {}},
                   {"child a", {}, {}},
                   {"Only children", {}, {{"Leaf", {same("l1")}, {}}}},
                   {".hidden/x", {same("h1")}, {}}}};
    const auto store = make_store(dir, top);
    const QString dest = dir.filePath(u"out"_s);
    WildcardExportOptions options;
    options.reference_names = reference;
    // Files come in tree order, with a category's file before those of its subfolder. A category
    // without items gets a file when it has no children ("child a"), but not when it has some
    // ("Only children").
    const std::vector<ExportFile> plan = plan_wildcard_export(*store, "c0", dest, options);
    QStringList actual;
    for (const ExportFile& file : plan) {
        // Paths are made relative to dest so the expected rows don't depend on the temporary
        // folder.
        actual << QDir(dest).relativeFilePath(file.path) + u": "_s + file.lines.join(u'|');
    }
    QCOMPARE(actual, files);

    const LineCheck check = check_wildcard_lines(plan);
    // Of the cleaned lines, only "#tag" and "x $y" are reported, each tagged with its file.
    QCOMPARE(check.count, 2);
    QCOMPARE(check.first, (QStringList{u"Top.txt: #tag"_s, u"Top.txt: x $y"_s}));

    // The writer's return value for this plan of seven files is pinned at 9.
    QCOMPARE(write_wildcard_export(plan), 9);
    // Lines are written with LF, and the last one is ended too.
    QCOMPARE(test_files::read_file(dest + u"/Top.txt"_s), "red\nblue\n#tag\nx $y\n"_ba);
    // plan[4] is "child a_3", which has no lines yet is written as an empty file.
    QVERIFY(QFileInfo(plan[4].path).isFile());
    QCOMPARE(QFileInfo(plan[4].path).size(), 0);
    // An id that names no category gives an empty plan.
    QVERIFY(plan_wildcard_export(*store, "missing", dest, options).empty());
}

void TestInterchangeExport::existing_files_are_listed_and_failures_reported()
{
    QTemporaryDir dir;
    // Top with children A and B plans three files: Top.txt, Top/A.txt and Top/B.txt.
    const auto store = make_store(dir, {"Top", {same("t")}, {{"A", {same("a")}, {}}, {"B", {same("b")}, {}}}});
    const QString dest = dir.filePath(u"out"_s);
    const std::vector<ExportFile> plan = plan_wildcard_export(*store, "c0", dest);
    QCOMPARE(plan.size(), std::size_t(3));
    // Nothing has been written to dest yet.
    QVERIFY(existing_files(plan).isEmpty());
    QVERIFY(test_files::write_file(dest + u"/Top/B.txt"_s, "old\n"));
    // Only the planned file that now exists is listed, by its full path.
    QCOMPARE(existing_files(plan), QStringList{dest + u"/Top/B.txt"_s});

    // A file where the export needs a folder: the write fails and says so.
    QVERIFY(test_files::write_file(dir.filePath(u"blocked/Top"_s), "a file, not a folder\n"));
    const std::vector<ExportFile> blocked = plan_wildcard_export(*store, "c0", dir.filePath(u"blocked"_s));
    // The write stops with SaveError when a folder it needs can't be made.
    QVERIFY_THROWS_EXCEPTION(SaveError, write_wildcard_export(blocked));
    // The style writers don't create missing parent folders either; they raise SaveError.
    QVERIFY_THROWS_EXCEPTION(SaveError, write_styles_csv({same("x")}, dir.filePath(u"no/such/dir/s.csv"_s)));
    QVERIFY_THROWS_EXCEPTION(SaveError, write_style_json({same("x")}, dir.filePath(u"no/such/dir/s.json"_s)));
}

void TestInterchangeExport::wildcard_folder_round_trip()
{
    QTemporaryDir dir;
    // A folder keeps no order of its own: readers list it by name, so the
    // subcategories here are in name order already.
    const Cat top{"Top",
                  {same("red, blue"), same("{a|b} __x/y__"), same("日本語 🎥")},
                  {{"Empty leaf", {}, {}},
                   {"Only children", {}, {{"Leaf", {same("l1")}, {}}}},
                   {"Same name as file", {same("s1")}, {{"Inner", {same("i1"), same("i2")}, {}}}}}};
    const auto store = make_store(dir, top);
    const QString dest = dir.filePath(u"wildcards"_s);
    // The writer's result is ignored; the read-back below checks the files.
    write_wildcard_export(plan_wildcard_export(*store, "c0", dest));

    const ImportPlan plan = read_import(dest);
    QVERIFY(plan.ok());
    // Top.txt and the Top folder read back as a single category under the import root.
    QCOMPARE(plan.root.children.size(), std::size_t(1));
    // All but the empty leaf, whose empty file the import names instead of making a category.
    ImportNode expected = cat_node(top);
    QStringList empty;
    // prune_empty drops the categories without content from the expected tree and records their
    // names.
    prune_empty(expected, empty);
    QCOMPARE(empty, QStringList{u"Empty leaf"_s});
    // Apart from the empty leaf, titles, order and nesting match the fixture. "Same name as file"
    // keeps both its items and its child "Inner".
    QCOMPARE(plan_text::tree(plan.root.children[0]), plan_text::tree(expected));
    // The import reports the empty file by its path within the folder, without the extension.
    QCOMPARE(plan.empty, QStringList{u"Top/Empty leaf"_s});
}

void TestInterchangeExport::styles_csv_round_trip()
{
    QTemporaryDir dir;
    const auto store = make_store(dir, styles_tree());
    // collect_styles flattens the items under c0 in tree order: 3 + 1 + 0 + 1 = 5.
    const std::vector<ImportItem> styles = collect_styles(*store, "c0");
    QCOMPARE(styles.size(), std::size_t(5));
    QCOMPARE(styles[3].title, u"❌ NSFW "_s);  // the subcategories' items follow in tree order
    const QString path = dir.filePath(u"styles.csv"_s);
    write_styles_csv(styles, path);

    const QByteArray bytes = test_files::read_file(path);
    // The sheet opens with a UTF-8 BOM, uses CRLF, and quotes a field that holds a comma.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF" "name,prompt,negative_prompt\r\nPlain,\"red, blue\",ugly\r\n"));
    QVERIFY(bytes.endsWith("\r\n"));
    QList<QStringList> expected{{u"name"_s, u"prompt"_s, u"negative_prompt"_s}};
    for (const ImportItem& style : styles) {
        expected << QStringList{style.title, style.text, style.neg};
    }
    // A separate CSV reader gets back the header and every field exactly, including quotes, line
    // breaks and spaces at the ends.
    QCOMPARE(reference_csv::parse(QString::fromUtf8(bytes)), expected);

    const ImportPlan plan = read_import(path);
    QVERIFY(plan.ok());
    // Importing the sheet gives back the same styles in the same order.
    QCOMPARE(plan.root.items, styles);
}

void TestInterchangeExport::style_json_round_trip()
{
    QTemporaryDir dir;
    const auto store = make_store(dir, styles_tree());
    const std::vector<ImportItem> styles = collect_styles(*store, "c0");
    const QString path = dir.filePath(u"styles.json"_s);
    write_style_json(styles, path);

    const json::Value list = json::parse_file(path);
    QCOMPARE(list.as_array().size(), styles.size());
    for (std::size_t i = 0; i < styles.size(); ++i) {
        const json::Object& object = list.as_array()[i].as_object();
        // Each style is written as an object with exactly the keys name, prompt and
        // negative_prompt.
        QCOMPARE(object.size(), std::size_t(3));
        QCOMPARE(QString::fromStdString(object.find("name")->as_string()), styles[i].title);
        QCOMPARE(QString::fromStdString(object.find("prompt")->as_string()), styles[i].text);
        QCOMPARE(QString::fromStdString(object.find("negative_prompt")->as_string()), styles[i].neg);
    }
    // Unlike the CSV sheet, the JSON file carries no BOM.
    QVERIFY(!test_files::read_file(path).startsWith("\xEF\xBB\xBF"));

    const ImportPlan plan = read_import(path);
    QVERIFY(plan.ok());
    QCOMPARE(plan.root.items, styles);
}

void TestInterchangeExport::style_names_with_the_category_path_data()
{
    QTest::addColumn<Cat>("top");
    QTest::addColumn<QStringList>("repeated");
    QTest::addColumn<QStringList>("path_names");
    // "soft" stands on Top, in A and in B. With paths, items on the top keep their bare title, and
    // deeper ones are prefixed with their category path below the top.
    QTest::newRow("one title in three categories")
        << Cat{"Top", {same("soft")}, {{"A", {same("soft"), same("glow")}, {}}, {"B", {same("soft")}, {}}}}
        << QStringList{u"soft"_s} << QStringList{u"soft"_s, u"A/soft"_s, u"A/glow"_s, u"B/soft"_s};
    // The path runs through every level below the top: "A/B/x".
    QTest::newRow("deeper paths") << Cat{"Top", {}, {{"A", {}, {{"B", {same("x")}, {}}}}, {"C", {same("x")}, {}}}}
                                  << QStringList{u"x"_s} << QStringList{u"A/B/x"_s, u"C/x"_s};
    // Within one category the path can't tell repeats apart, so the second "x" gets " (2)".
    QTest::newRow("one title twice in a category")
        << Cat{"Top", {same("x"), same("y"), same("x")}, {}} << QStringList{u"x"_s}
        << QStringList{u"x"_s, u"y"_s, u"x (2)"_s};
    // "x (2)" is already a title, so the second "x" moves on to "x (3)".
    QTest::newRow("the numbered name is taken")
        << Cat{"Top", {same("x"), same("x"), same("x (2)")}, {}} << QStringList{u"x"_s}
        << QStringList{u"x"_s, u"x (3)"_s, u"x (2)"_s};
    // The titles differ, so nothing repeats by title. But the top's "A/soft" and A's "soft" give
    // the same path name, and the later one is numbered.
    QTest::newRow("a title that reads as a path")
        << Cat{"Top", {same("A/soft")}, {{"A", {same("soft")}, {}}}} << QStringList{}
        << QStringList{u"A/soft"_s, u"A/soft (2)"_s};
    QTest::newRow("no repeats") << Cat{"Top", {same("a")}, {{"S", {same("b")}, {}}}} << QStringList{}
                                << QStringList{u"a"_s, u"S/b"_s};
}

void TestInterchangeExport::style_names_with_the_category_path()
{
    QFETCH(Cat, top);
    QFETCH(QStringList, repeated);
    QFETCH(QStringList, path_names);
    QTemporaryDir dir;
    const auto store = make_store(dir, top);
    const std::vector<ImportItem> titled = collect_styles(*store, "c0");
    // repeated_style_names lists each title that occurs more than once, and lists it once.
    QCOMPARE(repeated_style_names(titled), repeated);
    const std::vector<ImportItem> pathed = collect_styles(*store, "c0", StyleNames::CategoryPaths);
    QCOMPARE(pathed.size(), titled.size());
    QStringList names;
    for (std::size_t i = 0; i < pathed.size(); ++i) {
        names << pathed[i].title;
        // Only the names change.
        QCOMPARE(pathed[i].text, titled[i].text);
    }
    QCOMPARE(names, path_names);
    // After naming by path, no name repeats.
    QCOMPARE(repeated_style_names(pathed), QStringList());
}

void TestInterchangeExport::real_style_sheets_get_unique_path_names()
{
    // The corpus path names a folder that holds the collection's three sheets.
    const QString folder = QStringLiteral(SORVANE_CORPUS_DIR) + u"/styles/a1111-styles.csv"_s;
    // Skips when the corpus macro is empty or the folder is absent.
    if (QStringLiteral(SORVANE_CORPUS_DIR).isEmpty() || !QFileInfo::exists(folder)) {
        QSKIP("the shared style sheets are not here");
    }
    // The three sheets of one collection, side by side under one category.
    ImportNode top{u"A1111 styles"_s, {}, {}};
    for (const QString& name : {u"styles.csv"_s, u"src/csv/test.csv"_s, u"src/csv/ref.csv"_s}) {
        const ImportPlan plan = read_styles_csv(folder + u'/' + name);
        QVERIFY2(plan.ok(), qPrintable(name));
        // Each sheet's root becomes one child of `top`, in the order listed.
        top.children.push_back(plan.root);
    }
    QTemporaryDir dir;
    // An empty library to receive the tree.
    QVERIFY(test_files::write_file(dir.filePath(u"prompts.json"_s), "{\"categories\": [], \"items\": {}}"));
    DataStore store(dir.filePath(u"prompts.json"_s));
    // With no parent given, the tree is added at the top level and its new category id is
    // returned.
    const std::optional<std::string> id = store.add_category_tree(to_seed(top), std::nullopt);
    QVERIFY(id.has_value());

    const std::vector<ImportItem> titled = collect_styles(store, *id);
    // 10, 26 and 577 styles from the three sheets.
    QCOMPARE(titled.size(), std::size_t(10 + 26 + 577));
    // Three titles repeat across the sheets, listed in this order.
    QCOMPARE(repeated_style_names(titled),
             QStringList({u"AI Tweet"_s, u"Dark Fantasy"_s, u"Abstract Expressionism"_s}));
    const std::vector<ImportItem> pathed = collect_styles(store, *id, StyleNames::CategoryPaths);
    QCOMPARE(repeated_style_names(pathed), QStringList());
    // The first style comes from the first sheet, whose category is named "styles", so its path
    // name is "styles/" plus its title.
    QCOMPARE(pathed.front().title, u"styles/"_s + titled.front().title);
}

QTEST_GUILESS_MAIN(TestInterchangeExport)
#include "test_interchange_export.moc"
