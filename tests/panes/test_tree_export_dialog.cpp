// Exporting a category with all its subcategories from the category menu:
// the dialog's choice, the folder layout of a wildcard export, styles.csv and
// style JSON on disk, the questions about existing files and risky lines, and
// a failing write that leaves the old files as they were.
#include "category_tree_fixture.h"

#include "interchange/style_json.h"
#include "interchange/styles_csv.h"
#include "panes/tree_export_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRadioButton>

using namespace Qt::Literals::StringLiterals;
using namespace tree_fixture;
using sorvane::dialogs::DefaultAnswer;
using sorvane::dialogs::Kind;

namespace {

// Relative path → bytes.
using FileMap = QMap<QString, QByteArray>;

// This is the menu entry the tests pick from the category's context menu.
const QString kEntry = u"子カテゴリごとエクスポート…"_s;

// Hair with its own item and two children, one with a space in its name.
json::Object hair_items(const std::string& short_text = "bob cut")
{
    // Each record's three strings show up in the exports below as the style name, the prompt and
    // the negative prompt.
    json::Object map;
    map.set("Hair", json::Value(json::Array{record("h1", "blonde", "bad")}));
    map.set("Long Hair", json::Value(json::Array{record("l1", "long hair, wavy", "short")}));
    map.set("Short", json::Value(json::Array{record("s1", short_text, "lowres")}));
    return map;
}

// An item record whose title is not its id.
json::Value titled(const std::string& id, const std::string& title, const std::string& text)
{
    // The negative is built from the id, and the title is then set apart from it.
    json::Value item = record(id, text, "neg of " + id);
    item.mut_object().set("title", json::Value(title));
    return item;
}

// Every file under `folder`.
FileMap files_under(const QString& folder)
{
    FileMap files;
    // Hidden files are included, so any file left behind by a write would show up in the map.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are paths relative to `folder`, such as "Hair/Short.txt".
        files.insert(QDir(folder).relativeFilePath(path), fixture::read_file(path));
    }
    return files;
}

// Answers the export dialog by checking the radio buttons and boxes named in `checked`.
void answer_dialog(const QStringList& checked, bool accept = true, QStringList* seen = nullptr)
{
    // The hook captures by value, so `seen` must point to storage that outlives the hook. cleanup
    // clears it after each test. Names not found in the dialog are ignored.
    sorvane::testing::set_tree_export_dialog_hook([=](sorvane::TreeExportDialog& dialog) {
        for (const QString& name : checked) {
            auto* button = dialog.findChild<QAbstractButton*>(name);
            if (button != nullptr) {
                button->setChecked(true);
            }
        }
        if (seen != nullptr) {
            *seen << dialog.windowTitle();
        }
        // Returning false stands for a cancelled dialog.
        return accept;
    });
}

}  // namespace

class TestTreeExportDialog final : public QObject {
    Q_OBJECT

private slots:
    // QTest runs cleanup after each test function. Clearing the hooks keeps a lambda that holds a
    // finished test's locals from ever being called.
    void cleanup()
    {
        sorvane::testing::set_tree_export_dialog_hook({});
        sorvane::dialogs::testing::set_answer_hook({});
    }
    void dialog_shows_the_wildcard_options_only_for_wildcards();
    void wildcard_folder_holds_a_file_per_category_data();
    void wildcard_folder_holds_a_file_per_category();
    void styles_files_hold_the_whole_branch_data();
    void styles_files_hold_the_whole_branch();
    void questions_answered_no_write_nothing_data();
    void questions_answered_no_write_nothing();
    void failing_write_reports_and_keeps_old_files_data();
    void failing_write_reports_and_keeps_old_files();
    void repeated_style_names_offer_path_names_data();
    void repeated_style_names_offer_path_names();
};

void TestTreeExportDialog::dialog_shows_the_wildcard_options_only_for_wildcards()
{
    sorvane::TreeExportDialog dialog(nullptr, u"Hair"_s);
    const sorvane::TreeExportChoice initial = dialog.choice();
    QCOMPARE(initial.format, sorvane::TreeExportFormat::Wildcards);
    QCOMPARE(initial.field, std::string("text"));
    // The dialog starts with the wildcard format, the prompt field and reference names off.
    QVERIFY(!initial.reference_names);
    auto* names = dialog.findChild<QCheckBox*>(u"reference_names"_s);
    auto* negatives = dialog.findChild<QRadioButton*>(u"field_neg"_s);
    QVERIFY(names != nullptr && negatives != nullptr);

    dialog.findChild<QRadioButton*>(u"format_style_json"_s)->setChecked(true);
    QCOMPARE(dialog.choice().format, sorvane::TreeExportFormat::StyleJson);
    // Reference names and the negative field apply only to wildcards, so choosing style JSON
    // disables them.
    QVERIFY(!names->isEnabled());
    QVERIFY(!negatives->isEnabled());
    dialog.findChild<QRadioButton*>(u"format_wildcards"_s)->setChecked(true);
    QVERIFY(names->isEnabled());
    names->setChecked(true);
    negatives->setChecked(true);
    // The field is its own choice: picking negatives keeps the wildcard format.
    const sorvane::TreeExportChoice picked = dialog.choice();
    QCOMPARE(picked.format, sorvane::TreeExportFormat::Wildcards);
    QCOMPARE(picked.field, std::string("neg"));
    QVERIFY(picked.reference_names);
}

void TestTreeExportDialog::wildcard_folder_holds_a_file_per_category_data()
{
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<FileMap>("expected");

    // The category's own items go to Hair.txt in the chosen folder, and each child becomes a file
    // in a folder named after it.
    QTest::newRow("prompts, plain names")
        << QStringList{} << FileMap{{u"Hair.txt"_s, "blonde\n"},
                                                     {u"Hair/Long Hair.txt"_s, "long hair, wavy\n"},
                                                     {u"Hair/Short.txt"_s, "bob cut\n"}};
    // With reference names on, the space in "Long Hair" becomes an underscore in the file name.
    QTest::newRow("negatives, reference names")
        << QStringList{u"reference_names"_s, u"field_neg"_s}
        << FileMap{{u"Hair.txt"_s, "bad\n"},
                                     {u"Hair/Long_Hair.txt"_s, "short\n"},
                                     {u"Hair/Short.txt"_s, "lowres\n"}};
}

void TestTreeExportDialog::wildcard_folder_holds_a_file_per_category()
{
    QFETCH(QStringList, checked);
    QFETCH(FileMap, expected);
    // "Other" is outside the right-clicked branch, so no file for it may appear.
    Pane pane(u"Hair(Long Hair,Short),Other"_s, hair_items(), open_state({"Hair"}));
    QVERIFY(pane.ok);
    // This snapshot of the library checks that exporting leaves the store unchanged.
    const std::string library = fixture::library_text(*pane.store);
    const QString dest = pane.dir.path() + u"/out"_s;
    QVERIFY(QDir().mkpath(dest));

    // Cancelling the dialog asks nothing more.
    QStringList seen;
    answer_dialog(checked, false, &seen);
    QVERIFY(choose(pane.right_click(pane.row_point("Hair")), kEntry));
    // Only the export dialog was seen. A cancel there opens no folder request and no message.
    QCOMPARE(seen, QStringList{u"エクスポート"_s});
    QVERIFY(pane.file_requests.empty() && pane.messages.empty());

    answer_dialog(checked);
    pane.chosen_path = dest;
    QVERIFY(choose(pane.right_click(pane.row_point("Hair")), kEntry));
    QCOMPARE(pane.file_requests.size(), std::size_t(1));
    QVERIFY(pane.file_requests[0].choose_folder);
    QCOMPARE(pane.file_requests[0].title, u"書き出し先のフォルダ"_s);
    QCOMPARE(pane.file_requests[0].folder, pane.dir.path());
    QCOMPARE(files_under(dest), expected);
    QCOMPARE(pane.messages.size(), std::size_t(1));
    QCOMPARE(pane.messages[0].kind, Kind::Information);
    QCOMPARE(pane.messages[0].title, u"書き出し完了"_s);
    // Three files are written, each holding one line.
    QCOMPARE(pane.messages[0].text, u"3 個のファイルに 3 行を書き出しました。\n"_s + dest);
    QCOMPARE(fixture::library_text(*pane.store), library);
    QCOMPARE(pane.steps(), std::size_t(0));
}

void TestTreeExportDialog::styles_files_hold_the_whole_branch_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QStringList>("filters");
    QTest::newRow("styles.csv") << u"format_styles_csv"_s << u"Hair.csv"_s
                                << QStringList{u"CSV ファイル (*.csv)"_s, u"すべてのファイル (*)"_s};
    QTest::newRow("style JSON") << u"format_style_json"_s << u"Hair.json"_s
                                << QStringList{u"JSON ファイル (*.json)"_s, u"すべてのファイル (*)"_s};
}

void TestTreeExportDialog::styles_files_hold_the_whole_branch()
{
    QFETCH(QString, format);
    QFETCH(QString, file_name);
    QFETCH(QStringList, filters);
    Pane pane(u"Hair(Long Hair,Short),Other"_s, hair_items(), open_state({"Hair"}));
    QVERIFY(pane.ok);
    // The wildcard-only choices are set as well, and the style output must ignore them.
    answer_dialog({format, u"reference_names"_s, u"field_neg"_s});  // wildcard options do not apply
    pane.chosen_path = pane.dir.path() + u"/"_s + file_name;
    QVERIFY(choose(pane.right_click(pane.row_point("Hair")), kEntry));

    QCOMPARE(pane.file_requests.size(), std::size_t(1));
    const auto& request = pane.file_requests[0];
    QVERIFY(request.save && !request.choose_folder);
    QCOMPARE(request.title, u"スタイルの保存先"_s);
    QCOMPARE(request.initial_name, file_name);
    QCOMPARE(request.default_suffix, QFileInfo(file_name).suffix());
    QCOMPARE(request.filters, filters);
    const QByteArray bytes = fixture::read_file(pane.chosen_path);
    if (file_name.endsWith(u".csv"_s)) {
        // The rows follow branch order with CRLF endings, and the prompt that holds a comma is
        // quoted.
        QCOMPARE(bytes, QByteArray("\xEF\xBB\xBFname,prompt,negative_prompt\r\n"
                                   "h1,blonde,bad\r\n"
                                   "l1,\"long hair, wavy\",short\r\n"
                                   "s1,bob cut,lowres\r\n"));
    } else {
        const QJsonArray styles = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(styles.size(), 3);
        const QJsonObject second = styles.at(1).toObject();
        QCOMPARE(second.value(u"name"_s).toString(), u"l1"_s);
        QCOMPARE(second.value(u"prompt"_s).toString(), u"long hair, wavy"_s);
        QCOMPARE(second.value(u"negative_prompt"_s).toString(), u"short"_s);
        QCOMPARE(styles.at(2).toObject().value(u"name"_s).toString(), u"s1"_s);
    }
    QCOMPARE(pane.messages.size(), std::size_t(1));
    QCOMPARE(pane.messages[0].title, u"書き出し完了"_s);
    QCOMPARE(pane.messages[0].text, u"3 件のスタイルを書き出しました。\n"_s + pane.chosen_path);
}

void TestTreeExportDialog::questions_answered_no_write_nothing_data()
{
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("short_text");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("files_written");
    QTest::addColumn<DefaultAnswer>("default_answer");

    const QString replace = u"ファイルの置き換え"_s;
    // Enter must not replace files: the question about them defaults to No.
    QTest::newRow("existing file") << u"Hair(Long Hair,Short)"_s << u"bob cut"_s << QStringList{u"Hair.txt"_s}
                                   << replace << u"1 個のファイルがすでにあります。置き換えますか？\nHair.txt"_s << 3
                                   << DefaultAnswer::No;
    // There are seven existing files, one for each category in this tree.
    const QStringList seven{u"Hair.txt"_s,   u"Hair/Long Hair.txt"_s, u"Hair/Short.txt"_s, u"Hair/c.txt"_s,
                            u"Hair/d.txt"_s, u"Hair/e.txt"_s,         u"Hair/f.txt"_s};
    // The question names only the first five and ends with an ellipsis.
    QTest::newRow("seven existing files, five named")
        << u"Hair(Long Hair,Short,c,d,e,f)"_s << u"bob cut"_s << seven << replace
        << u"7 個のファイルがすでにあります。置き換えますか？\n"_s + seven.mid(0, 5).join(u'\n') + u"\n…"_s << 7
        << DefaultAnswer::No;
    // "{bob|pixie" has an unmatched brace. This warning defaults to Yes, unlike the question about
    // replacing files.
    QTest::newRow("risky line") << u"Hair(Long Hair,Short)"_s << u"{bob|pixie"_s << QStringList{}
                                << u"ワイルドカードとして読めない行"_s
                                << u"1 行は、# で始まるか $ や % を含むか波括弧の対応が取れていないため、"
                                   u"ワイルドカードを読むツールで無視されるかエラーになります。\n"
                                   u"Short.txt: {bob|pixie\nこのまま書き出しますか？"_s
                                << 3 << DefaultAnswer::Yes;
}

void TestTreeExportDialog::questions_answered_no_write_nothing()
{
    QFETCH(QString, tree);
    QFETCH(QString, short_text);
    QFETCH(QStringList, existing);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, files_written);
    QFETCH(DefaultAnswer, default_answer);
    Pane pane(tree, hair_items(short_text.toStdString()), open_state({"Hair"}));
    QVERIFY(pane.ok);
    std::vector<DefaultAnswer> defaults;
    // The hook also records each message's default answer, so each row can check it.
    sorvane::dialogs::testing::set_message_hook([&](const sorvane::dialogs::testing::Message& m) {
        pane.messages.push_back({m.kind, m.title, m.text});
        defaults.push_back(m.default_answer);
        return pane.answer_yes;
    });
    const QString dest = pane.dir.path() + u"/out"_s;
    // The Hair subfolder is created so that existing child files can be placed in it.
    QVERIFY(QDir().mkpath(dest + u"/Hair"_s));
    FileMap before;
    for (const QString& name : existing) {
        QVERIFY(fixture::write_file(dest + u'/' + name, "old\n"));
        before.insert(name, "old\n");
    }
    answer_dialog({});
    pane.chosen_path = dest;
    // Answering No to the first question must leave every file as it was.
    pane.answer_yes = false;
    QVERIFY(choose(pane.right_click(pane.row_point("Hair")), kEntry));
    QCOMPARE(pane.messages.size(), std::size_t(1));
    QCOMPARE(pane.messages[0].kind, Kind::Question);
    QCOMPARE(pane.messages[0].title, title);
    QCOMPARE(pane.messages[0].text, text);
    QCOMPARE(defaults.front(), default_answer);
    QCOMPARE(files_under(dest), before);

    // Yes goes on and writes every file.
    pane.messages.clear();
    pane.answer_yes = true;
    QVERIFY(choose(pane.right_click(pane.row_point("Hair")), kEntry));
    QCOMPARE(pane.messages.size(), std::size_t(2));
    QCOMPARE(pane.messages[1].title, u"書き出し完了"_s);
    QCOMPARE(files_under(dest).value(u"Hair.txt"_s), QByteArray("blonde\n"));
    // Yes writes one file per category, three or seven depending on the row.
    QCOMPARE(files_under(dest).size(), files_written);
}

void TestTreeExportDialog::failing_write_reports_and_keeps_old_files_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("target");
    QTest::newRow("wildcard folder") << u"format_wildcards"_s << u"out/Hair.txt"_s;
    QTest::newRow("styles.csv") << u"format_styles_csv"_s << u"out/Hair.csv"_s;
    QTest::newRow("style JSON") << u"format_style_json"_s << u"out/Hair.json"_s;
}

void TestTreeExportDialog::failing_write_reports_and_keeps_old_files()
{
    QFETCH(QString, format);
    QFETCH(QString, target);
    Pane pane(u"Hair(Long Hair,Short)"_s, hair_items(), open_state({"Hair"}));
    QVERIFY(pane.ok);
    const QString path = pane.dir.path() + u'/' + target;
    // A folder where the temporary file of the atomic write would go makes the write fail.
    QVERIFY(QDir().mkpath(path + u".tmp"_s));
    QVERIFY(fixture::write_file(path, "old\n"));
    // A file inside the .tmp folder keeps that folder from being removed or replaced during the
    // write.
    QVERIFY(fixture::write_file(path + u".tmp/keep"_s, "x"));
    answer_dialog({format});
    // For the wildcard format the dialog returns a folder; for the other formats it returns the
    // file path.
    pane.chosen_path = format == u"format_wildcards"_s ? QFileInfo(path).path() : path;
    QVERIFY(choose(pane.right_click(pane.row_point("Hair")), kEntry));

    QVERIFY(!pane.messages.empty());
    const auto& last = pane.messages.back();
    QCOMPARE(last.kind, Kind::Critical);
    QCOMPARE(last.title, u"書き出しに失敗しました"_s);
    QVERIFY(!last.text.isEmpty());
    // After the failure the old target file still holds its old bytes.
    QCOMPARE(fixture::read_file(path), QByteArray("old\n"));
}

void TestTreeExportDialog::repeated_style_names_offer_path_names_data()
{
    QTest::addColumn<QString>("format");
    // The answer hook returns the index of the chosen answer, and -1 cancels.
    QTest::addColumn<int>("answer");  // 0 path names, 1 as they are, -1 cancel
    QTest::addColumn<QStringList>("names");
    // Path names are relative to the exported category. Hair's own item keeps plain "soft", and
    // child items gain their category as a prefix.
    const QStringList paths{u"soft"_s, u"Long Hair/soft"_s, u"Long Hair/wavy"_s, u"Short/soft"_s};
    const QStringList titles{u"soft"_s, u"soft"_s, u"wavy"_s, u"soft"_s};
    QTest::newRow("styles.csv with path names") << u"format_styles_csv"_s << 0 << paths;
    QTest::newRow("style JSON with path names") << u"format_style_json"_s << 0 << paths;
    QTest::newRow("styles.csv as they are") << u"format_styles_csv"_s << 1 << titles;
    QTest::newRow("cancelled") << u"format_style_json"_s << -1 << QStringList{};
}

void TestTreeExportDialog::repeated_style_names_offer_path_names()
{
    QFETCH(QString, format);
    QFETCH(int, answer);
    QFETCH(QStringList, names);
    json::Object map;
    map.set("Hair", json::Value(json::Array{titled("h1", "soft", "soft hair")}));
    // "soft" is used three times and "wavy" once, so only one name repeats.
    map.set("Long Hair", json::Value(json::Array{titled("l1", "soft", "long soft"), titled("l2", "wavy", "waves")}));
    map.set("Short", json::Value(json::Array{titled("s1", "soft", "short soft")}));
    Pane pane(u"Hair(Long Hair,Short)"_s, map, open_state({"Hair"}));
    QVERIFY(pane.ok);
    std::vector<sorvane::dialogs::testing::Message> questions;
    sorvane::dialogs::testing::set_answer_hook([&](const sorvane::dialogs::testing::Message& m) {
        questions.push_back(m);
        // The hook's return value picks the answer, as laid out in the data columns.
        return answer;
    });
    answer_dialog({format});
    const bool csv = format == u"format_styles_csv"_s;
    pane.chosen_path = pane.dir.path() + (csv ? u"/Hair.csv"_s : u"/Hair.json"_s);
    QVERIFY(choose(pane.right_click(pane.row_point("Hair")), kEntry));

    // The warning names each repeated name once and offers the two ways on.
    QCOMPARE(questions.size(), std::size_t(1));
    QCOMPARE(questions[0].title, u"同じ名前のスタイル"_s);
    QVERIFY2(questions[0].text.startsWith(u"1 個の名前が複数のスタイルに使われています。"_s), qPrintable(questions[0].text));
    QVERIFY2(questions[0].text.contains(u"\nsoft\n"_s), qPrintable(questions[0].text));
    QCOMPARE(questions[0].answers, QStringList({u"パス付きの名前で書き出す"_s, u"このまま書き出す"_s}));
    if (answer < 0) {
        // A cancel writes no file and shows no message.
        QVERIFY(!QFileInfo::exists(pane.chosen_path));
        QVERIFY(pane.messages.empty());
        return;
    }
    // The written file is read back with the matching importer, and its titles are compared in
    // order.
    const sorvane::interchange::ImportPlan plan = csv ? sorvane::interchange::read_styles_csv(pane.chosen_path)
                                                      : sorvane::interchange::read_style_json(pane.chosen_path);
    QVERIFY(plan.ok());
    QStringList written;
    for (const auto& style : plan.root.items) {
        written << style.title;
    }
    QCOMPARE(written, names);
    QCOMPARE(pane.messages.back().text, u"4 件のスタイルを書き出しました。\n"_s + pane.chosen_path);
}

QTEST_MAIN(TestTreeExportDialog)
#include "test_tree_export_dialog.moc"
