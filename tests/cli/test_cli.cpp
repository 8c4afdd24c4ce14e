// The command line: exit codes, list and search output, imports into a
// category path, refusal while the program runs, folders with unreadable
// files, exports read back, templates expanded (every combination, by seed,
// from standard input), and the real program running without a display.
#include "cli/cli.h"
#include "image_builders.h"
#include "interchange/importer.h"
#include "interchange/style_json.h"
#include "interchange/styles_csv.h"
#include "library/data_store.h"
#include "library/library_lock.h"
#include "library/record_view.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "shell/single_instance.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

using namespace Qt::Literals::StringLiterals;
using sorvane::DataStore;
namespace cli = sorvane::cli;
namespace interchange = sorvane::interchange;

namespace {

// A(A1: "red fox", "blue sky"), B: "green tree", and "x/y" (a name holding
// '/') with the child z: "fox glove". Written with ' for " to stay readable.
const char* const kLibrary =
    "{'categories': ["
    "  {'id': 'A', 'name': 'A', 'children': [{'id': 'A1', 'name': 'A1', 'children': []}]},"
    "  {'id': 'B', 'name': 'B', 'children': []},"
    "  {'id': 'XY', 'name': 'x/y', 'children': [{'id': 'Z', 'name': 'z', 'children': []}]}],"
    " 'items': {"
    "  'A': [],"
    "  'A1': [{'id': 'i1', 'title': 'red fox', 'text': 'red fox, forest', 'neg': 'blurry', 'note': '', 'image': ''},"
    "         {'id': 'i2', 'title': 'blue sky', 'text': 'blue sky, \\'clouds\\'', 'neg': '', 'note': '', 'image': ''}],"
    "  'B': [{'id': 'i3', 'title': 'green tree', 'text': 'green tree', 'neg': 'lowres', 'note': '', 'image': ''}],"
    "  'XY': [],"
    "  'Z': [{'id': 'i4', 'title': 'fox glove', 'text': 'foxglove flower', 'neg': '', 'note': '', 'image': ''}]},"
    " 'ui_state': {}}\n";

// Looks holds "soft" and has the subcategories Warm ("soft", "glow") and
// Cool ("soft"): one title for three styles.
const char* const kLooks =
    "{'categories': [{'id': 'L', 'name': 'Looks', 'children': ["
    "  {'id': 'W', 'name': 'Warm', 'children': []}, {'id': 'C', 'name': 'Cool', 'children': []}]}],"
    " 'items': {"
    "  'L': [{'id': 'l1', 'title': 'soft', 'text': 'soft light', 'neg': '', 'note': '', 'image': ''}],"
    "  'W': [{'id': 'w1', 'title': 'soft', 'text': 'warm soft light', 'neg': 'cold', 'note': '', 'image': ''},"
    "        {'id': 'w2', 'title': 'glow', 'text': 'warm glow', 'neg': '', 'note': '', 'image': ''}],"
    "  'C': [{'id': 'c1', 'title': 'soft', 'text': 'cool soft light', 'neg': '', 'note': '', 'image': ''}]},"
    " 'ui_state': {}}\n";

// One command's outcome. The code starts at -1 so that a run which never sets it cannot look like
// success (0); out and err hold everything the command wrote to standard output and standard
// error.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

// Runs the command line inside the test process, with both streams writing into the result's
// strings. QTextStream buffers its writes, so both are flushed before returning; without that, the
// strings could miss the last lines.
Result run(const QStringList& args)
{
    Result result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    result.code = cli::run_cli(args, out, err);
    out.flush();
    err.flush();
    return result;
}

// An unreadable or missing file gives an empty array. The tests take a copy of the library before
// a command that must change nothing, then compare it with the copy taken after.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, so one call can write a nested path such as mixed/bad.txt or
// colors/cool/blue.txt. It returns true only when the file opened and every byte was written.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The titles of a category's items, comma-joined.
QString titles(const DataStore& store, std::string_view id)
{
    // Titles come out in stored order, so comparisons against these strings also check item order.
    // A category with no items gives an empty string, which is what the merge test expects for Z
    // after its only item is deleted.
    QStringList parts;
    for (const sorvane::json::Value& record : store.get_items(id)) {
        parts << sorvane::ItemView(record).title();
    }
    return parts.join(u',');
}

// A read-back style as "title|prompt|negative".
QStringList style_lines(const std::vector<interchange::ImportItem>& items)
{
    // An empty negative leaves a trailing bar. A wildcard line read back as "red fox, forest"
    // becomes "red fox, forest|red fox, forest|", because the title and the prompt are the same
    // text and there is no negative.
    QStringList lines;
    for (const interchange::ImportItem& item : items) {
        lines << item.title + u'|' + item.text + u'|' + item.neg;
    }
    return lines;
}

}  // namespace

// Most tests call cli::run_cli in-process against a fresh temporary library. A few start the built
// program (SORVANE_BINARY) as a child process instead, to check display handling, environment
// languages, standard input and locking across processes. Expected exit codes, as used below: 0
// for success, 1 for usage errors, 2 for missing, unreadable or refused input, and 3 when the
// running program holds the library.
class TestCli final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void exit_codes_data();
    void exit_codes();
    void list_and_search_output_data();
    void list_and_search_output();
    void import_into_a_category_path();
    void import_refused_while_the_program_runs();
    void import_refused_while_another_process_holds_the_library_data();
    void import_refused_while_another_process_holds_the_library();
    void folder_with_unreadable_files_data();
    void folder_with_unreadable_files();
    void export_reads_back_data();
    void export_reads_back();
    void export_replaces_files_only_when_forced_data();
    void export_replaces_files_only_when_forced();
    void repeated_style_names_warn_or_take_the_path_data();
    void repeated_style_names_warn_or_take_the_path();
    void program_runs_a_command_without_a_display();
    void expand_lists_every_combination_data();
    void expand_lists_every_combination();
    void expand_picks_by_seed();
    void expand_reads_standard_input();
    void image_info_prints_one_line_per_readable_file();
    void merge_takes_in_another_version_data();
    void merge_takes_in_another_version();
    void merge_refused_while_the_program_runs();
    void program_refuses_unknown_words_without_a_window_data();
    void program_refuses_unknown_words_without_a_window();
    void program_speaks_the_environment_language_data();
    void program_speaks_the_environment_language();
    void import_again_asks_for_update_or_as_new_data();
    void import_again_asks_for_update_or_as_new();
    void folders_of_other_tools_import_data();
    void folders_of_other_tools_import();
    void repeated_lines_survive_a_round_trip();
    void summary_counts_in_plural_forms_data();
    void summary_counts_in_plural_forms();
    void import_stops_at_the_nesting_limit_data();
    void import_stops_at_the_nesting_limit();
    void image_info_says_why_an_image_has_no_data();

private:
    // The program installed in a folder of its own, so that its settings.json is the test's.
    QString install_program();
    // Runs the installed program with `args` in `env`; false when it does not end.
    bool run_program(const QStringList& args, const QProcessEnvironment& env, Result& result);

    // Recreated by init for every test function and every data row, so each starts from the same
    // library. Replacing the unique_ptr destroys the previous QTemporaryDir, which removes its
    // folder.
    std::unique_ptr<QTemporaryDir> dir_;
    // Full path of prompts.json inside dir_, the file every command reads or writes.
    QString library_;
    // Lives as long as the test object, so the copied program is made once. Only settings.json is
    // cleared between runs.
    QTemporaryDir install_;
};

void TestCli::init()
{
    // The app folder and the single-instance lock path both point into the fresh folder, so each
    // test's configuration and lock sit beside its own library.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    sorvane::config::set_app_dir_for_testing(dir_->path());
    sorvane::single_instance::set_lock_path_for_testing(dir_->filePath(u"sorvane.lock"_s));
    // With the variable cleared, the library path comes from the app folder; the comparison that
    // follows checks that it resolves to library_.
    qunsetenv("PROMPTS_JSON_PATH");
    library_ = dir_->filePath(u"prompts.json"_s);
    QCOMPARE(sorvane::config::prompts_json_path(), library_);
    // Replacing every ' with " turns kLibrary into JSON. This includes the escaped quotes around
    // clouds: the C source \\' becomes \' in the text and then \", a JSON escape inside the
    // string.
    QVERIFY(write_file(library_, QByteArray(kLibrary).replace('\'', '"')));
    // Japanese is the language set for each test, which is why most expected messages below are in
    // Japanese.
    sorvane::i18n::set_language(u"ja"_s);
}

void TestCli::cleanup()
{
    // QtTest calls cleanup after a test function even when one of its checks failed and returned
    // early, so a lock acquired by a refusing test is always given back here. The language is
    // reset because summary_counts_in_plural_forms changes it.
    sorvane::single_instance::release();
    sorvane::i18n::set_language(u"ja"_s);
}

void TestCli::exit_codes_data()
{
    // out_has and err_has are substrings. An empty QString is contained in every string, so an
    // empty cell checks nothing about that stream.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out_has");
    QTest::addColumn<QString>("err_has");
    QTest::newRow("help") << QStringList{u"--help"_s} << 0 << u"sorvane export CATEGORY_PATH"_s << QString();
    QTest::newRow("version") << QStringList{u"--version"_s} << 0 << u"Sorvane 1.00\n"_s << QString();
    QTest::newRow("nothing") << QStringList{} << 1 << QString() << u"sorvane import PATH"_s;
    QTest::newRow("unknown command") << QStringList{u"frobnicate"_s} << 1 << QString() << u"frobnicate"_s;
    // list takes at most one category path; a second is a usage error (1), not a lookup failure
    // (2).
    QTest::newRow("too many paths") << QStringList{u"list"_s, u"A"_s, u"B"_s} << 1 << QString() << QString();
    QTest::newRow("import without path") << QStringList{u"import"_s} << 1 << QString() << QString();
    // --into given as the last word, with no value after it.
    QTest::newRow("option without value") << QStringList{u"import"_s, u"x.txt"_s, u"--into"_s} << 1 << QString()
                                          << u"--into"_s;
    QTest::newRow("unknown option") << QStringList{u"list"_s, u"--all"_s} << 1 << QString() << u"--all"_s;
    QTest::newRow("unknown format") << QStringList{u"export"_s, u"A"_s, u"--format"_s, u"xml"_s, u"--out"_s, u"o"_s}
                                    << 1 << QString() << u"--format"_s;
    QTest::newRow("export without out") << QStringList{u"export"_s, u"A"_s, u"--format"_s, u"styles-csv"_s} << 1
                                        << QString() << u"--out"_s;
    // A category path that does not resolve is code 2 and is named in the message, unlike the
    // usage errors above.
    QTest::newRow("list unknown category") << QStringList{u"list"_s, u"A/nope"_s} << 2 << QString() << u"A/nope"_s;
    QTest::newRow("export unknown category")
        << QStringList{u"export"_s, u"Q"_s, u"--format"_s, u"styles-csv"_s, u"--out"_s, u"o.csv"_s} << 2 << QString()
        << u"Q"_s;
    QTest::newRow("import missing file") << QStringList{u"import"_s, u"/nonexistent/none.txt"_s} << 2 << QString()
                                         << u"ファイルもフォルダもありません: /nonexistent/none.txt\n"_s;
    // A path without an extension gets the same message as a missing file, rather than being
    // guessed to be a folder.
    QTest::newRow("import missing path without an extension")
        << QStringList{u"import"_s, u"/nonexistent"_s} << 2 << QString()
        << u"ファイルもフォルダもありません: /nonexistent\n"_s;
    QTest::newRow("unknown option in place of a command")
        << QStringList{u"--frobnicate"_s} << 1 << QString() << u"不明なオプションです: --frobnicate\n使い方:"_s;
    // "{dir}" is replaced by the test folder in exit_codes, where ok.txt exists, so only the clash
    // between the two options can cause the refusal.
    QTest::newRow("update and as-new together")
        << QStringList{u"import"_s, u"{dir}/ok.txt"_s, u"--update"_s, u"--as-new"_s} << 1 << QString()
        << u"--update と --as-new"_s;
    // The file exists, but A/B does not resolve, since B is a top-level category and not a child
    // of A, so the run ends with code 2.
    QTest::newRow("import into unknown category")
        << QStringList{u"import"_s, u"{dir}/ok.txt"_s, u"--into"_s, u"A/B"_s}
        << 2 << QString() << u"A/B"_s;
    QTest::newRow("search") << QStringList{u"search"_s, u"tree"_s} << 0 << u"B\tgreen tree\n"_s << QString();
    // {a|a} offers a twice, so whatever seed 3 picks, the output starts with "a " followed by one
    // of A1's prompts.
    QTest::newRow("expand") << QStringList{u"expand"_s, u"--seed"_s, u"3"_s, u"{a|a} __A1__"_s} << 0 << u"a "_s
                            << QString();
    QTest::newRow("expand unknown wildcard") << QStringList{u"expand"_s, u"--all"_s, u"x __nope__"_s} << 2
                                             << QString() << u"__nope__"_s;
    QTest::newRow("expand syntax error") << QStringList{u"expand"_s, u"a {b"_s} << 2 << QString()
                                         << u"1 行 3 文字目"_s;
    QTest::newRow("expand count not a number") << QStringList{u"expand"_s, u"--count"_s, u"x"_s, u"a"_s} << 1
                                               << QString() << u"--count"_s;
    // 18446744073709551616 is one more than the largest 64-bit unsigned value, so the seed is
    // rejected as a usage error.
    QTest::newRow("expand seed out of range")
        << QStringList{u"expand"_s, u"--seed"_s, u"18446744073709551616"_s, u"a"_s} << 1 << QString() << u"--seed"_s;
    QTest::newRow("expand without template") << QStringList{u"expand"_s, u"--all"_s} << 1 << QString() << QString();
    QTest::newRow("merge without file") << QStringList{u"merge"_s} << 1 << QString() << u"sorvane merge FILE"_s;
    QTest::newRow("merge unknown option") << QStringList{u"merge"_s, u"{dir}/ok.txt"_s, u"--force"_s} << 1 << QString()
                                          << u"--force"_s;
    QTest::newRow("merge missing file") << QStringList{u"merge"_s, u"/nonexistent/other.json"_s} << 2 << QString()
                                        << u"other.json"_s;
    QTest::newRow("merge a file that is not JSON") << QStringList{u"merge"_s, u"{dir}/ok.txt"_s} << 2 << QString()
                                                   << u"ok.txt"_s;
    // list.json holds "[1]", valid JSON but an array where a library object is expected, so it is
    // refused even in a dry run.
    QTest::newRow("merge a JSON list") << QStringList{u"merge"_s, u"{dir}/list.json"_s, u"--dry-run"_s} << 2
                                       << QString() << u"list.json"_s;
    // Merging the library with itself finds no differences, exits 0 and reports that nothing was
    // taken in.
    QTest::newRow("merge the library with itself")
        << QStringList{u"merge"_s, u"{dir}/prompts.json"_s} << 0 << u"取り込む変更はありませんでした"_s << QString();
}

void TestCli::exit_codes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out_has);
    QFETCH(QString, err_has);
    // "{dir}" stands for the test's folder, which holds ok.txt.
    args.replaceInStrings(u"{dir}"_s, dir_->path());
    // Written for every row, before the run, so that paths built from {dir} point to real files.
    QVERIFY(write_file(dir_->filePath(u"ok.txt"_s), "fine\n"));
    QVERIFY(write_file(dir_->filePath(u"list.json"_s), "[1]"));
    // Every row must leave the library's bytes as they were: each command here only reads, fails
    // before writing, or finds nothing to merge.
    const QByteArray before = read_file(library_);
    const Result result = run(args);
    QCOMPARE(result.code, code);
    QVERIFY2(result.out.contains(out_has), qPrintable(result.out));
    QVERIFY2(result.err.contains(err_has), qPrintable(result.err));
    // Only successful runs print results; every failure says why.
    QCOMPARE(result.err.isEmpty(), code == 0);
    QCOMPARE(read_file(library_), before);
}

void TestCli::list_and_search_output_data()
{
    // name_only is the stored search scope, set in the library before the command runs.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("name_only");
    QTest::addColumn<QString>("out");
    // Categories are listed depth-first in library order, with "/" between names; x/y is one name
    // that holds a slash.
    QTest::newRow("every category") << QStringList{u"list"_s} << true << u"A\nA/A1\nB\nx/y\nx/y/z\n"_s;
    QTest::newRow("items of a subcategory") << QStringList{u"list"_s, u"A/A1"_s} << true << u"red fox\nblue sky\n"_s;
    // x/y/z resolves to category z under the category named x/y, not to a chain of three names.
    QTest::newRow("a name holding a slash") << QStringList{u"list"_s, u"x/y/z"_s} << true << u"fox glove\n"_s;
    QTest::newRow("empty category") << QStringList{u"list"_s, u"A"_s} << true << QString();
    // Search is case-insensitive and prints "path<TAB>title" for each match, in library order.
    QTest::newRow("search by name, any case") << QStringList{u"search"_s, u"FOX"_s} << true
                                              << u"A/A1\tred fox\nx/y/z\tfox glove\n"_s;
    // forest appears only in red fox's prompt text, so a name-only search finds nothing, while the
    // next row, searching every field, finds it.
    QTest::newRow("search in names only") << QStringList{u"search"_s, u"forest"_s} << true << QString();
    QTest::newRow("search in every field") << QStringList{u"search"_s, u"forest"_s} << false << u"A/A1\tred fox\n"_s;
    // With every field searched, the category path itself matches: fox glove is found because its
    // path contains x/y.
    QTest::newRow("search the category path") << QStringList{u"search"_s, u"x/y"_s} << false
                                              << u"x/y/z\tfox glove\n"_s;
    QTest::newRow("nothing found") << QStringList{u"search"_s, u"zebra"_s} << false << QString();
}

void TestCli::list_and_search_output()
{
    QFETCH(QStringList, args);
    QFETCH(bool, name_only);
    QFETCH(QString, out);
    {
        // The search scope is the one the search field last used.
        DataStore store(library_);
        store.set_search_name_only(name_only);
        store.save();
    }
    const Result result = run(args);
    QCOMPARE(result.err, QString());
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, out);
}

void TestCli::import_into_a_category_path()
{
    const QString source = dir_->filePath(u"colors"_s);
    // The UTF-8 byte order mark, the CRLF ending, the comment line, the blank line and the
    // surrounding spaces must all drop out, leaving the items red and orange.
    QVERIFY(write_file(source + u"/warm.txt"_s, "\xEF\xBB\xBFred\r\n# a comment\n\n  orange  \n"));
    // A lone carriage return also separates lines, so the file gives navy and teal.
    QVERIFY(write_file(source + u"/cool/blue.txt"_s, "navy\rteal"));

    // The folder becomes a category colors under A1, with warm and cool/blue below it as
    // subcategories built from files and sub-folders.
    const Result result = run({u"import"_s, source, u"--into"_s, u"A/A1"_s});
    QCOMPARE(result.code, 0);
    // The import summary goes to standard error. It counts four items: red, orange, navy and teal.
    QVERIFY2(result.err.contains(u"4"_s), qPrintable(result.err));

    DataStore store(library_);
    const std::optional<std::string> colors = cli::find_category_path(store, u"A/A1/colors"_s);
    QVERIFY(colors.has_value());
    // colors is placed under A1 itself, which confirms that --into resolved the whole path.
    QCOMPARE(store.get_parent_id(*colors), std::optional<std::string>("A1"));
    const std::optional<std::string> warm = cli::find_category_path(store, u"A/A1/colors/warm"_s);
    const std::optional<std::string> blue = cli::find_category_path(store, u"A/A1/colors/cool/blue"_s);
    QVERIFY(warm && blue);
    QCOMPARE(titles(store, *warm), u"red,orange"_s);
    QCOMPARE(titles(store, *blue), u"navy,teal"_s);
    // Importing into A1 leaves its own items in place and in order.
    QCOMPARE(titles(store, "A1"), u"red fox,blue sky"_s);
    // The lock is given back: a second import runs.
    QCOMPARE(run({u"import"_s, source + u"/warm.txt"_s}).code, 0);
    // The second import had no --into, so its category warm is at the top level, and the path warm
    // names it rather than A/A1/colors/warm.
    QCOMPARE(run({u"list"_s, u"warm"_s}).out, u"red\norange\n"_s);
}

void TestCli::import_refused_while_the_program_runs()
{
    const QString source = dir_->filePath(u"one.txt"_s);
    QVERIFY(write_file(source, "alpha\n"));
    const QByteArray before = read_file(library_);
    // Holds the single-instance lock in this process, as the open window would.
    QVERIFY(sorvane::single_instance::acquire());

    const Result refused = run({u"import"_s, source});
    // Code 3 marks a command refused because the program holds the library, distinct from usage
    // errors and missing input.
    QCOMPARE(refused.code, 3);
    QVERIFY(!refused.err.isEmpty());
    QCOMPARE(read_file(library_), before);
    // Reading commands go on while the program runs.
    const Result listed = run({u"list"_s, u"B"_s});
    QCOMPARE(listed.code, 0);
    QCOMPARE(listed.out, u"green tree\n"_s);

    // After the release, the same import succeeds; the category one is named after one.txt.
    sorvane::single_instance::release();
    QCOMPARE(run({u"import"_s, source}).code, 0);
    QCOMPARE(run({u"list"_s, u"one"_s}).out, u"alpha\n"_s);
}

void TestCli::import_refused_while_another_process_holds_the_library_data()
{
    QTest::addColumn<bool>("through_link");
    QTest::newRow("the file itself") << false;
    QTest::newRow("through a link to it") << true;
}

// A command run by cron, su or another session has its own runtime and
// temporary folders, so the per-user lock cannot see the window; the lock
// beside the library file does, whichever path leads to the file.
void TestCli::import_refused_while_another_process_holds_the_library()
{
    QFETCH(bool, through_link);
    const QString source = dir_->filePath(u"one.txt"_s);
    QVERIFY(write_file(source, "alpha\n"));
    // Through a link, the child reaches the library by another path while the lock below is taken
    // on the real file.
    QString library = library_;
    if (through_link) {
        library = dir_->filePath(u"elsewhere/prompts.json"_s);
        QVERIFY(QDir().mkpath(QFileInfo(library).path()));
        // The target ../prompts.json is resolved from the link's own folder elsewhere, so it leads
        // to library_.
        QVERIFY(QFile::link(u"../prompts.json"_s, library));
    }
    const QByteArray before = read_file(library_);
    // The child gets its own runtime and temporary folders, so a per-user lock kept there cannot
    // be the one that refuses it.
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PROMPTS_JSON_PATH"_s, library);
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    env.insert(u"TMPDIR"_s, runtime.path());
    // LANG=C keeps the child's messages in English, as program_speaks_the_environment_language
    // shows for the C locale.
    env.insert(u"LANG"_s, u"C"_s);
    const auto import = [&] {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(SORVANE_BINARY), {u"import"_s, source});
        // A child that does not finish within 60 seconds gives -1, which matches neither expected
        // code.
        return process.waitForFinished(60'000) ? process.exitCode() : -1;
    };
    {
        // What the window holds for its whole life.
        const sorvane::LibraryLock window(library_);
        QCOMPARE(window.state(), sorvane::LibraryLock::State::held);
        QCOMPARE(import(), 3);
        QCOMPARE(read_file(library_), before);
        // While refused, the link is still there and still points to the library.
        QVERIFY(!QFileInfo(library).isSymLink() || QFileInfo(library).symLinkTarget() == library_);
    }
    QCOMPARE(import(), 0);
    QVERIFY(read_file(library_).contains("alpha"));
    // After a successful import, a link is still a link, so the save wrote through it instead of
    // replacing it with a regular file.
    QVERIFY(QFileInfo(library).isSymLink() == through_link);
}

void TestCli::folder_with_unreadable_files_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("skip_bad");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("imported");
    // Without --skip-bad, one unreadable file refuses the whole folder with code 2 and changes
    // nothing.
    QTest::newRow("folder") << u"mixed"_s << false << 2 << QString();
    QTest::newRow("folder, skipping bad files") << u"mixed"_s << true << 0 << u"good\nfine\n"_s;
    // Even with --skip-bad, a single file that cannot be read leaves nothing to import, so the run
    // still ends with code 2.
    QTest::newRow("one bad file, skipping") << u"mixed/bad.txt"_s << true << 2 << QString();
}

void TestCli::folder_with_unreadable_files()
{
    QFETCH(QString, source);
    QFETCH(bool, skip_bad);
    QFETCH(int, code);
    QFETCH(QString, imported);
    QVERIFY(write_file(dir_->filePath(u"mixed/ok.txt"_s), "good\nfine\n"));
    QVERIFY(write_file(dir_->filePath(u"mixed/bad.txt"_s), "fine\nbro\xFFken\n"));
    // The JSON is cut off inside an array, so the file cannot be parsed.
    QVERIFY(write_file(dir_->filePath(u"mixed/broken.json"_s), "{\"a\": [\"x\",\n"));
    const QByteArray before = read_file(library_);
    QStringList args{u"import"_s, dir_->filePath(source)};
    if (skip_bad) {
        args << u"--skip-bad"_s;
    }

    const Result result = run(args);
    QCOMPARE(result.code, code);
    // Each unreadable file is named with its line.
    QVERIFY2(result.err.contains(u"bad.txt:2:"_s), qPrintable(result.err));
    // Only the folder rows read broken.json; the single-file row never sees it.
    if (!source.endsWith(u".txt"_s)) {
        QVERIFY2(result.err.contains(u"broken.json"_s), qPrintable(result.err));
    }
    if (code != 0) {
        QCOMPARE(read_file(library_), before);
        return;
    }
    QCOMPARE(run({u"list"_s, u"mixed/ok"_s}).out, imported);
    // Only ok.txt became a category: mixed and mixed/ok are appended at the top level, and the bad
    // files left no trace.
    QCOMPARE(run({u"list"_s}).out, u"A\nA/A1\nB\nx/y\nx/y/z\nmixed\nmixed/ok\n"_s);
}

void TestCli::export_reads_back_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("wildcards") << u"wildcards"_s;
    QTest::newRow("styles-csv") << u"styles-csv"_s;
    QTest::newRow("styles-json") << u"styles-json"_s;
}

void TestCli::export_reads_back()
{
    QFETCH(QString, format);
    // For wildcards, out names a folder to write into; for the two style formats it names the file
    // itself.
    const QString out = dir_->filePath(u"out-"_s + format);
    const QByteArray before = read_file(library_);
    const Result result = run({u"export"_s, u"A"_s, u"--format"_s, format, u"--out"_s, out});
    QCOMPARE(result.err, QString());
    QCOMPARE(result.code, 0);
    QCOMPARE(read_file(library_), before);

    if (format == u"wildcards"_s) {
        // Category A becomes folder A with A1.txt inside, one prompt per line; quotes are written
        // as they are, with no escaping.
        QCOMPARE(read_file(out + u"/A/A1.txt"_s), QByteArray("red fox, forest\nblue sky, \"clouds\"\n"));
        // Wildcard lines carry no titles or negatives, so each read-back title equals its prompt
        // and blurry is lost; the style formats below keep all three fields.
        const interchange::ImportPlan plan = interchange::read_import(out + u"/A"_s);
        QVERIFY(plan.ok());
        QCOMPARE(plan.root.children.size(), std::size_t{1});
        QCOMPARE(plan.root.children[0].name, u"A1"_s);
        QCOMPARE(style_lines(plan.root.children[0].items),
                 QStringList({u"red fox, forest|red fox, forest|"_s, u"blue sky, \"clouds\"|blue sky, \"clouds\"|"_s}));
        return;
    }
    const QByteArray bytes = read_file(out);
    if (format == u"styles-csv"_s) {
        // The CSV starts with a UTF-8 byte order mark and the header, and uses CRLF line endings.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFname,prompt,negative_prompt\r\n"));
        // A field holding a comma or quotes is quoted, and each inner quote is doubled.
        QVERIFY(bytes.contains("\"blue sky, \"\"clouds\"\"\""));
    }
    const interchange::ImportPlan plan =
        format == u"styles-csv"_s ? interchange::read_styles_csv(out) : interchange::read_style_json(out);
    QVERIFY(plan.ok());
    // Only A1 has items below A, so the style file holds exactly these two styles in stored order.
    QCOMPARE(style_lines(plan.root.items),
             QStringList({u"red fox|red fox, forest|blurry"_s, u"blue sky|blue sky, \"clouds\"|"_s}));
}

void TestCli::export_replaces_files_only_when_forced_data()
{
    QTest::addColumn<QString>("format");
    // Both lists are paths relative to the test folder.
    QTest::addColumn<QStringList>("existing");  // below the test's folder
    QTest::addColumn<QStringList>("written");   // what a forced export writes there
    // The three files a wildcard export of Looks writes: Looks.txt for its own item, and one file
    // each for Warm and Cool.
    const QStringList wildcard_files{u"out/Looks.txt"_s, u"out/Looks/Warm.txt"_s, u"out/Looks/Cool.txt"_s};
    // Only the last file to be written exists, so the clash must be found before Looks.txt and
    // Warm.txt are written; the check after the refusal proves they were not.
    QTest::newRow("wildcards, the last file there") << u"wildcards"_s << QStringList{u"out/Looks/Cool.txt"_s}
                                                    << wildcard_files;
    QTest::newRow("wildcards, two files there")
        << u"wildcards"_s << QStringList{u"out/Looks/Warm.txt"_s, u"out/Looks/Cool.txt"_s} << wildcard_files;
    QTest::newRow("styles-csv") << u"styles-csv"_s << QStringList{u"out.csv"_s} << QStringList{u"out.csv"_s};
    QTest::newRow("styles-json") << u"styles-json"_s << QStringList{u"out.json"_s} << QStringList{u"out.json"_s};
}

void TestCli::export_replaces_files_only_when_forced()
{
    QFETCH(QString, format);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, written);
    QVERIFY(write_file(library_, QByteArray(kLooks).replace('\'', '"')));
    for (const QString& name : existing) {
        QVERIFY(write_file(dir_->filePath(name), "old\n"));
    }
    // For wildcards, --out is the folder out; for the others it is the single file named in
    // written.
    const QString out = dir_->filePath(format == u"wildcards"_s ? u"out"_s : written.first());
    const QStringList args{u"export"_s, u"Looks"_s, u"--format"_s, format, u"--out"_s, out};

    const Result refused = run(args);
    // Code 2 for a refusal because a file already exists.
    QCOMPARE(refused.code, 2);
    // The first file that would be replaced is named, and nothing is written.
    QVERIFY2(refused.err.contains(dir_->filePath(existing.first())), qPrintable(refused.err));
    QVERIFY2(refused.err.contains(u"--force"_s), qPrintable(refused.err));
    // Files that did not exist before must still be absent, which shows that every clash is found
    // before any write.
    for (const QString& name : written) {
        QCOMPARE(QFileInfo::exists(dir_->filePath(name)), existing.contains(name));
    }
    for (const QString& name : existing) {
        QCOMPARE(read_file(dir_->filePath(name)), QByteArray("old\n"));
    }

    // With --force, every file is replaced, including those that did not clash.
    const Result forced = run(args + QStringList{u"--force"_s});
    QCOMPARE(forced.code, 0);
    for (const QString& name : written) {
        QVERIFY2(!read_file(dir_->filePath(name)).startsWith("old"), qPrintable(name));
    }
    if (format == u"wildcards"_s) {
        // Cool holds one style, so its file is that prompt followed by a line break.
        QCOMPARE(read_file(dir_->filePath(u"out/Looks/Cool.txt"_s)), QByteArray("cool soft light\n"));
    }
}

void TestCli::repeated_style_names_warn_or_take_the_path_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("path_names");
    QTest::addColumn<QStringList>("names");
    // kLooks yields styles in the order Looks, Warm (soft, glow), Cool, so soft is repeated three
    // times.
    const QStringList titles{u"soft"_s, u"soft"_s, u"glow"_s, u"soft"_s};
    // With path names, each style is named by its path below the exported category; Looks's own
    // item keeps its bare title.
    const QStringList paths{u"soft"_s, u"Warm/soft"_s, u"Warm/glow"_s, u"Cool/soft"_s};
    QTest::newRow("styles-csv, titles") << u"styles-csv"_s << false << titles;
    QTest::newRow("styles-csv, path names") << u"styles-csv"_s << true << paths;
    QTest::newRow("styles-json, titles") << u"styles-json"_s << false << titles;
    QTest::newRow("styles-json, path names") << u"styles-json"_s << true << paths;
}

void TestCli::repeated_style_names_warn_or_take_the_path()
{
    QFETCH(QString, format);
    QFETCH(bool, path_names);
    QFETCH(QStringList, names);
    QVERIFY(write_file(library_, QByteArray(kLooks).replace('\'', '"')));
    const QString out = dir_->filePath(u"looks."_s + (format == u"styles-csv"_s ? u"csv"_s : u"json"_s));
    QStringList args{u"export"_s, u"Looks"_s, u"--format"_s, format, u"--out"_s, out};
    if (path_names) {
        args << u"--path-names"_s;
    }
    const Result result = run(args);
    QCOMPARE(result.code, 0);
    // Titles used twice are written as they are, with a warning that names them and the way out.
    if (path_names) {
        QCOMPARE(result.err, QString());
    } else {
        QVERIFY2(result.err.contains(u"--path-names"_s), qPrintable(result.err));
        // The warning lists each repeated title once, on its own indented line; glow occurs once
        // and is not listed.
        QVERIFY2(result.err.contains(u"\n  soft\n"_s), qPrintable(result.err));
        QVERIFY2(!result.err.contains(u"glow"_s), qPrintable(result.err));
    }
    const interchange::ImportPlan plan =
        format == u"styles-csv"_s ? interchange::read_styles_csv(out) : interchange::read_style_json(out);
    QVERIFY(plan.ok());
    QStringList read_names;
    for (const interchange::ImportItem& style : plan.root.items) {
        read_names << style.title;
    }
    QCOMPARE(read_names, names);
    // The second style is Warm's soft, which checks that order is kept and that each prompt stays
    // with its own name.
    QCOMPARE(plan.root.items[1].text, u"warm soft light"_s);
}

void TestCli::program_runs_a_command_without_a_display()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these variables no display platform is chosen, so the list command must run without
    // ever needing one.
    for (const QString& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s}) {
        env.remove(name);
    }
    env.insert(u"PROMPTS_JSON_PATH"_s, library_);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(SORVANE_BINARY), {u"list"_s, u"A/A1"_s});
    QVERIFY(process.waitForFinished(60'000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), u"red fox\nblue sky\n"_s);

    // A missing category gives code 2 in the real program too, the same as in-process.
    process.start(QStringLiteral(SORVANE_BINARY), {u"list"_s, u"A/nope"_s});
    QVERIFY(process.waitForFinished(60'000));
    QCOMPARE(process.exitCode(), 2);
}

void TestCli::expand_lists_every_combination_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // Ten choices. Repeated 25 times it gives 10^25 combinations, past the 64-bit limit of about
    // 1.8×10^19; repeated 310 times it gives 10^310, past the ceiling the count is told in.
    const QString ten = u"{0|1|2|3|4|5|6|7|8|9}"_s;
    // Combinations run with the leftmost choice changing slowest: a with both of A1's prompts,
    // then b with both.
    QTest::newRow("a variant and a category")
        << QStringList{u"--all"_s, u"{a|b}: __A1__"_s}
        << u"a: red fox, forest\na: blue sky, \"clouds\"\nb: red fox, forest\nb: blue sky, \"clouds\"\n"_s << QString();
    // __z__ matches a category by the last part of its path; __x_y/z__ reaches the same category
    // through the name x/y written as x_y; __B__ is an ordinary top-level name.
    QTest::newRow("a path end and an export name")
        << QStringList{u"--all"_s, u"__z__ / __x_y/z__ / __B__"_s} << u"foxglove flower / foxglove flower / green tree\n"_s
        << QString();
    // The glob matches the categories below A. A has no items of its own, so only A1's two prompts
    // appear.
    QTest::newRow("a glob") << QStringList{u"--all"_s, u"__A/*__"_s}
                            << u"red fox, forest\nblue sky, \"clouds\"\n"_s << QString();
    // With --limit 3 the first three of the four combinations are printed, and the total goes to
    // standard error.
    QTest::newRow("up to the limit, the total told")
        << QStringList{u"--all"_s, u"--limit"_s, u"3"_s, u"{a|b}{1|2}"_s} << u"a1\na2\nb1\n"_s
        << u"4 通りのうち最初の 3 通りを表示しました\n"_s;
    // The first combination takes the first choice everywhere, giving 25 zeros. The total, 10^25,
    // is printed in full rather than rounded.
    QTest::newRow("a total past 64 bits")
        << QStringList{u"--all"_s, u"--limit"_s, u"1"_s, ten.repeated(25)} << QString(25, u'0') + u'\n'
        << u"1"_s + QString(25, u'0') + u" 通りのうち最初の 1 通りを表示しました\n"_s;
    // Past the ceiling, the total is printed as a bound, "1.00×10^300" with a suffix, instead of
    // the exact count.
    QTest::newRow("a total past the ceiling")
        << QStringList{u"--all"_s, u"--limit"_s, u"1"_s, ten.repeated(310)} << QString(310, u'0') + u'\n'
        << u"1.00×10^300 通り以上のうち最初の 1 通りを表示しました\n"_s;
    // With --json, each expansion is one JSON string per line, with the quote, line break and tab
    // escaped.
    QTest::newRow("one JSON text a line") << QStringList{u"--all"_s, u"--json"_s, u"{x|\"y\"}\n\tz"_s}
                                          << u"\"x\\n\\tz\"\n\"\\\"y\\\"\\n\\tz\"\n"_s << QString();
}

void TestCli::expand_lists_every_combination()
{
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Result result = run(QStringList{u"expand"_s} + args);
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out, out);
    // Standard error must match exactly, so rows that expect an empty string also prove that no
    // seed note or limit note was printed.
    QCOMPARE(result.err, err);
}

void TestCli::expand_picks_by_seed()
{
    // 5 × 3 × 9 = 135 combinations, enough that five draws are unlikely to all be the same.
    const QString text = u"{red|green|blue|white|black} {fox|sky|tree} {1|2|3|4|5|6|7|8|9}"_s;
    const Result five = run({u"expand"_s, u"--seed"_s, u"40"_s, u"--count"_s, u"5"_s, text});
    QCOMPARE(five.code, 0);
    const QStringList lines = five.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    // The five prompts are not all identical, so each draw moves on rather than repeating the
    // first.
    QVERIFY(QSet<QString>(lines.begin(), lines.end()).size() > 1);
    // Fewer prompts from the same seed are the first ones.
    QCOMPARE(run({u"expand"_s, u"--seed"_s, u"40"_s, u"--count"_s, u"2"_s, text}).out, lines.mid(0, 2).join(u'\n') + u'\n');
    // Without --count, exactly one prompt is printed: the first of the five.
    QCOMPARE(run({u"expand"_s, u"--seed"_s, u"40"_s, text}).out, lines[0] + u'\n');
    // The same seed and count give byte-identical output.
    QCOMPARE(run({u"expand"_s, u"--seed"_s, u"40"_s, u"--count"_s, u"5"_s, text}).out, five.out);

    // Without a seed one is drawn and told, so the prompt can be had again.
    const Result drawn = run({u"expand"_s, text});
    // Standard error holds exactly one line, a label followed by the drawn seed in decimal.
    static const QRegularExpression told(u"^シード: (\\d+)\n$"_s);
    const QRegularExpressionMatch match = told.match(drawn.err);
    QVERIFY2(match.hasMatch(), qPrintable(drawn.err));
    // Passing the told seed back reproduces the drawn output.
    QCOMPARE(run({u"expand"_s, u"--seed"_s, match.captured(1), text}).out, drawn.out);
}

void TestCli::expand_reads_standard_input()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"PROMPTS_JSON_PATH"_s, library_);
    QProcess process;
    process.setProcessEnvironment(env);
    // "-" in place of the template makes expand read the template from standard input.
    process.start(QStringLiteral(SORVANE_BINARY), {u"expand"_s, u"--all"_s, u"-"_s});
    QVERIFY(process.waitForStarted(60'000));
    process.write(u"{p|q} __B__,\nnext line\n"_s.toUtf8());
    // Closing the write channel ends standard input, so the program stops reading and can finish.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(60'000));
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    QCOMPARE(process.exitCode(), 0);
    // The input's last line break is not part of the template.
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()),
             u"p green tree,\nnext line\nq green tree,\nnext line\n"_s);
}

QString TestCli::install_program()
{
    // The copy is made once per test object. Later calls reuse it, since install_ lives as long as
    // the test object.
    const QString program = install_.filePath(u"sorvane"_s);
    if (!QFileInfo::exists(program)) {
        QFile::copy(QStringLiteral(SORVANE_BINARY), program);
        // Copying may not keep the execute bit, so the owner's permissions are set explicitly
        // before the copy is started.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Removed on every call, so a test that wants settings must write them after calling this, as
    // program_speaks_the_environment_language does.
    QFile::remove(install_.filePath(u"settings.json"_s));
    return program;
}

bool TestCli::run_program(const QStringList& args, const QProcessEnvironment& env, Result& result)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(install_program(), args);
    // After 30 seconds the process is killed and waited for, so no stray child is left behind, and
    // false tells the caller it never ended.
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished(10'000);
        return false;
    }
    // A crash is reported as -1 rather than as whatever exit code a crashed process reports.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return true;
}

void TestCli::program_refuses_unknown_words_without_a_window_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err_has");
    QTest::newRow("unknown command") << QStringList{u"frobnicate"_s} << 1 << u"Unknown command: frobnicate\n"_s;
    QTest::newRow("unknown option") << QStringList{u"--frobnicate"_s} << 1 << u"Unknown option: --frobnicate\n"_s;
    // -platform is normally an option for the toolkit; here it must be refused like any other
    // unknown word, not passed on to open a window.
    QTest::newRow("a Qt option") << QStringList{u"-platform"_s} << 1 << u"Unknown option: -platform\n"_s;
    QTest::newRow("unknown option after a command")
        << QStringList{u"list"_s, u"--all"_s} << 1 << u"Unknown option: --all\n"_s;
    QTest::newRow("import of a path that does not exist")
        << QStringList{u"import"_s, u"/nonexistent"_s} << 2 << u"No such file or folder: /nonexistent\n"_s;
}

void TestCli::program_refuses_unknown_words_without_a_window()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, err_has);
    // A display is there: a window that opened would wait for its user and never end.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // A runtime folder inside the test folder keeps the child's per-user files away from the real
    // session.
    env.insert(u"XDG_RUNTIME_DIR"_s, dir_->path());
    env.insert(u"PROMPTS_JSON_PATH"_s, library_);
    // LC_ALL fixes the messages to English whatever the host's locale.
    env.insert(u"LC_ALL"_s, u"en_US.UTF-8"_s);
    const QByteArray before = read_file(library_);
    Result result;
    QVERIFY2(run_program(args, env, result), "the program did not end: a window opened");
    QCOMPARE(result.code, code);
    QVERIFY2(result.err.startsWith(err_has), qPrintable(result.err));
    // A usage error also prints the usage text, which includes the import line.
    if (code == 1) {
        QVERIFY2(result.err.contains(u"sorvane import PATH"_s), qPrintable(result.err));
    }
    // A refused command prints nothing on standard output.
    QCOMPARE(result.out, QString());
    QCOMPARE(read_file(library_), before);
}

void TestCli::program_speaks_the_environment_language_data()
{
    // Each entry is one environment variable given as NAME=value.
    QTest::addColumn<QStringList>("env");  // NAME=value
    QTest::addColumn<QByteArray>("settings");  // settings.json, none when empty
    QTest::addColumn<QString>("message");
    const QString ja = u"カテゴリが見つかりません: nope\n"_s;
    const QString en = u"Category not found: nope\n"_s;
    QTest::newRow("English locale") << QStringList{u"LANG=en_US.UTF-8"_s} << QByteArray() << en;
    // Languages without a translation, such as German, fall back to English.
    QTest::newRow("German locale: English") << QStringList{u"LANG=de_DE.UTF-8"_s} << QByteArray() << en;
    QTest::newRow("C locale: English") << QStringList{u"LANG=C"_s} << QByteArray() << en;
    QTest::newRow("nothing set: English") << QStringList{} << QByteArray() << en;
    QTest::newRow("Japanese locale") << QStringList{u"LANG=ja_JP.UTF-8"_s} << QByteArray() << ja;
    QTest::newRow("Chinese locale") << QStringList{u"LANG=zh_CN.UTF-8"_s} << QByteArray() << u"找不到分类：nope\n"_s;
    // LC_MESSAGES takes precedence over LANG.
    QTest::newRow("LC_MESSAGES before LANG")
        << QStringList{u"LANG=de_DE.UTF-8"_s, u"LC_MESSAGES=ko_KR.UTF-8"_s} << QByteArray()
        << u"카테고리를 찾을 수 없습니다: nope\n"_s;
    QTest::newRow("LC_ALL before LC_MESSAGES")
        << QStringList{u"LC_ALL=en_GB.UTF-8"_s, u"LC_MESSAGES=ja_JP.UTF-8"_s} << QByteArray() << en;
    // An LC_ALL that is set but empty is ignored, and the next variable decides.
    QTest::newRow("an empty LC_ALL is passed over")
        << QStringList{u"LC_ALL="_s, u"LANG=ja_JP.UTF-8"_s} << QByteArray() << ja;
    // A language stored in settings.json beside the program takes precedence over the environment.
    QTest::newRow("a language chosen in the window wins")
        << QStringList{u"LANG=en_US.UTF-8"_s} << QByteArray(R"({"language": "ja"})") << ja;
    QTest::newRow("settings without a language")
        << QStringList{u"LANG=ja_JP.UTF-8"_s} << QByteArray(R"({"theme": "dark"})") << ja;
}

void TestCli::program_speaks_the_environment_language()
{
    QFETCH(QStringList, env);
    QFETCH(QByteArray, settings);
    QFETCH(QString, message);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All four variables are cleared first, so the host's locale cannot leak into a row that sets
    // only some of them.
    for (const QString& name : {u"LANG"_s, u"LC_ALL"_s, u"LC_MESSAGES"_s, u"LANGUAGE"_s}) {
        environment.remove(name);
    }
    for (const QString& pair : env) {
        // The split is at the first "=": "LC_ALL=" gives the name LC_ALL and an empty value, which
        // is inserted as set but empty.
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    }
    environment.insert(u"PROMPTS_JSON_PATH"_s, library_);
    // Called before settings.json is written, because install_program deletes that file.
    install_program();
    if (!settings.isEmpty()) {
        QVERIFY(write_file(install_.filePath(u"settings.json"_s), settings));
    }
    Result result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(install_.filePath(u"sorvane"_s), {u"list"_s, u"nope"_s});
    QVERIFY(process.waitForFinished(30'000));
    QCOMPARE(process.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), message);
    // Only the window writes the language: the command line leaves the settings as they were.
    QCOMPARE(read_file(install_.filePath(u"settings.json"_s)), settings);
}

void TestCli::import_again_asks_for_update_or_as_new_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err");
    // Expected output of "list" after the second import.
    QTest::addColumn<QString>("categories");  // `list` after the second import
    QTest::addColumn<QString>("warm");         // the items of colors/warm
    // The categories after the first import, where the folder held only warm.txt.
    const QString first = u"A\nA/A1\nB\nx/y\nx/y/z\ncolors\ncolors/warm\n"_s;
    // Without an option, a folder whose name already exists at the top level is refused with code
    // 2, and the message names both options and the name --as-new would use.
    QTest::newRow("neither: refused, naming both ways")
        << QString() << 2
        << u"「colors」という名前のカテゴリがすでにあります。そのカテゴリに無いプロンプトだけを足すには --update を、"
           u"「colors (2)」として追加するには --as-new を付けてください\n"_s
        << first << u"red\norange\nmine\n"_s;
    // --as-new builds a whole new tree named "colors (2)"; the original colors/warm keeps red,
    // orange and mine.
    QTest::newRow("--as-new: beside it as colors (2)")
        << u"--as-new"_s << 0 << QString()
        << first + u"colors (2)\ncolors (2)/cool\ncolors (2)/cool/blue\ncolors (2)/warm\n"_s << u"red\norange\nmine\n"_s;
    // --update adds the two missing categories, cool and cool/blue, and four missing items: yellow
    // and gold in warm, navy and teal in blue. red and orange are already there; mine stays, and
    // the new items follow it in the file's order.
    QTest::newRow("--update: the prompts it lacks, in the file's order")
        << u"--update"_s << 0
        << u"「colors」を更新しました: カテゴリ 2 件、アイテム 4 件を足しました\n"_s
        << first + u"colors/cool\ncolors/cool/blue\n"_s << u"red\norange\nmine\nyellow\ngold\n"_s;
}

void TestCli::import_again_asks_for_update_or_as_new()
{
    QFETCH(QString, option);
    QFETCH(int, code);
    QFETCH(QString, err);
    QFETCH(QString, categories);
    QFETCH(QString, warm);
    const QString source = dir_->filePath(u"colors"_s);
    QVERIFY(write_file(source + u"/warm.txt"_s, "red\norange\n"));
    // First import of the folder, which then holds only warm.txt.
    QCOMPARE(run({u"import"_s, source}).code, 0);
    {
        // The user adds an item of their own.
        DataStore store(library_);
        // An item of the user's own, which no later import may remove.
        store.add_item(*cli::find_category_path(store, u"colors/warm"_s), "mine", "mine");
    }
    // The folder grew since: new lines, one of them among the old, and a sub-folder.
    QVERIFY(write_file(source + u"/warm.txt"_s, "yellow\nred\ngold\norange\n"));
    QVERIFY(write_file(source + u"/cool/blue.txt"_s, "navy\nteal\n"));
    const QByteArray before = read_file(library_);

    QStringList args{u"import"_s, source};
    if (!option.isEmpty()) {
        args << option;
    }
    const Result result = run(args);
    QCOMPARE(result.code, code);
    // An empty expected message means only that some message was printed; otherwise the whole text
    // must match.
    QVERIFY2(err.isEmpty() ? !result.err.isEmpty() : result.err == err, qPrintable(result.err));
    if (code != 0) {
        QCOMPARE(read_file(library_), before);
    }
    QCOMPARE(run({u"list"_s}).out, categories);
    QCOMPARE(run({u"list"_s, u"colors/warm"_s}).out, warm);
    if (option == u"--update"_s) {
        QCOMPARE(run({u"list"_s, u"colors/cool/blue"_s}).out, u"navy\nteal\n"_s);
        // Once more: nothing is missing, nothing is added.
        QCOMPARE(run({u"import"_s, source, u"--update"_s}).err,
                 u"「colors」を更新しました: カテゴリ 0 件、アイテム 0 件を足しました\n"_s);
        QCOMPARE(run({u"list"_s, u"colors/warm"_s}).out, warm);
    }
}

void TestCli::folders_of_other_tools_import_data()
{
    // A "corpus" key switches the row to a folder below SORVANE_CORPUS_DIR instead of files
    // written by the test.
    QTest::addColumn<QVariantMap>("files");  // relative path -> bytes; "corpus:PATH" imports a corpus folder
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err_has");
    // An entry with an empty part after "=" only requires its category to hold some items.
    QTest::addColumn<QStringList>("listed");  // "category path=items, one a line"

    // The shapes of the test folder of Dynamic Prompts.
    const QVariantMap dynamic{
        {u"animal.txt"_s, "cat\ndog\n"_ba},
        {u"shapes.yaml"_s, "# a list of entries\n- circle\n- square\n"_ba},
        {u"weighted.yaml"_s, "weighted-animals:\n  heavy:\n    - 50::elephant\n    - 20.5::rhino\n"
                             "  light:\n    - { weight: 1, text: mouse }\n    - { weight: 3, content: cat }\n"_ba},
    };
    // The folder is named src, so its files become categories under src. Nested maps give nested
    // categories, and the four weights are kept as notes.
    QTest::newRow("weighted entries")
        << dynamic << 0 << u"重み付きの項目 4 件: 重みはメモに「weight: 数」として残しました\n"_s
        << QStringList{u"src/weighted-animals/heavy=elephant\nrhino\n"_s, u"src/weighted-animals/light=mouse\ncat\n"_s,
                       u"src/shapes=circle\nsquare\n"_s};
    QVariantMap with_invalid = dynamic;
    // A file whose top level is a plain word is refused with its file and line, and the whole
    // import fails with code 2.
    with_invalid.insert(u"invalid.yaml"_s, "# invalid YAML file (top level has to be a dict or a list)\nhello\n"_ba);
    QTest::newRow("a really broken file is still refused")
        << with_invalid << 2 << u"invalid.yaml:2: "_s << QStringList{};
    QTest::newRow("style sheets in a folder")
        << QVariantMap{{u"corpus"_s, u"styles"_s}} << 0 << u"インポートしました: カテゴリ 11 件"_s
        << QStringList{u"styles/a1111-styles.csv/styles="_s, u"styles/a1111-styles.csv/src/csv/ref="_s,
                       u"styles/a1111-styles.csv/src/csv/test="_s, u"styles/sdxl_prompt_styler/sdxl_styles_base="_s,
                       u"styles/sdxl_prompt_styler/sdxl_styles_sai="_s, u"styles/sdxl_prompt_styler/sdxl_styles_twri="_s};
    // An empty file makes no category. With nothing left, the run still ends with 0, leaves the
    // library unchanged, and lists nothing to check.
    QTest::newRow("empty files make no categories")
        << QVariantMap{{u"corpus"_s, u"wildcards/stable-diffusion-webui-wildcards"_s}} << 0
        << u"中身が無いため作らなかったカテゴリ 1 件:\n  stable-diffusion-webui-wildcards/put wildcards here\n"
           u"インポートするものがありませんでした: "_s
        << QStringList{};
}

void TestCli::folders_of_other_tools_import()
{
    QFETCH(QVariantMap, files);
    QFETCH(int, code);
    QFETCH(QString, err_has);
    QFETCH(QStringList, listed);
    QString source = dir_->filePath(u"src"_s);
    if (files.contains(u"corpus"_s)) {
        // The corpus is optional; when its folder is missing, the row is skipped rather than
        // failed.
        source = QStringLiteral(SORVANE_CORPUS_DIR "/") + files.value(u"corpus"_s).toString();
        if (!QFileInfo(source).isDir()) {
            QSKIP("the corpus is not at hand");
        }
    } else {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QVERIFY(write_file(source + u'/' + it.key(), it.value().toByteArray()));
        }
    }
    const QByteArray before = read_file(library_);
    const Result result = run({u"import"_s, source});
    QCOMPARE(result.code, code);
    QVERIFY2(result.err.contains(err_has), qPrintable(result.err));
    const QString all = run({u"list"_s}).out;
    // A failed run or one that imported nothing must leave the library byte for byte as it was.
    if (code != 0 || listed.isEmpty()) {
        QCOMPARE(read_file(library_), before);
        return;
    }
    for (const QString& entry : listed) {
        const QString path = entry.section(u'=', 0, 0);
        // Wrapping the path in line breaks makes it match a whole line of the listing. This works
        // because no expected path is the first line; A always comes first.
        QVERIFY2(all.contains(u'\n' + path + u'\n'), qPrintable(path + u" in\n"_s + all));
        const QString items = run({u"list"_s, path}).out;
        QVERIFY2(!items.isEmpty(), qPrintable(path));
        // An empty expected part means only non-emptiness was checked, just above.
        if (!entry.section(u'=', 1).isEmpty()) {
            QCOMPARE(items, entry.section(u'=', 1));
        }
    }
    if (files.contains(u"corpus"_s)) {
        // Each style sheet gives the items it gives alone.
        for (const QString& entry : listed) {
            const QString path = entry.section(u'=', 0, 0);
            // Dropping the first path part gives the sheet's place below the source folder:
            // "styles/sdxl_prompt_styler/sdxl_styles_base" becomes source +
            // "/sdxl_prompt_styler/sdxl_styles_base.json".
            const QString on_disk =
                source + u'/' + path.section(u'/', 1) + (path.contains(u"sdxl"_s) ? u".json"_s : u".csv"_s);
            const interchange::ImportPlan alone = interchange::read_import(on_disk);
            QVERIFY2(alone.ok(), qPrintable(on_disk));
            // The folder import gives each sheet's category as many items as reading that sheet by
            // itself.
            QCOMPARE(std::size_t(run({u"list"_s, path}).out.count(u'\n')), alone.root.items.size());
        }
        // Nothing empty was made.
        const DataStore store(library_);
        for (const QString& path : all.split(u'\n', Qt::SkipEmptyParts)) {
            const std::string id = *cli::find_category_path(store, path);
            // A category that has no items must have subcategories; a subtree height above 1 means
            // the category has children.
            QVERIFY2(!store.get_items(id).empty() || store.subtree_height(id) > 1, qPrintable(path));
        }
    }
}

void TestCli::repeated_lines_survive_a_round_trip()
{
    // Five wildcard files that repeat lines to weight them, each ending with
    // a line break and holding nothing the reader drops.
    const QString source = QStringLiteral(SORVANE_CORPUS_DIR "/wildcards/sd-dynamic-prompts/nsp/nsp-noun");
    if (!QFileInfo(source).isDir()) {
        QSKIP("the corpus is not at hand");
    }
    const QStringList names = QDir(source).entryList({u"*.txt"_s}, QDir::Files, QDir::Name);
    // The expected total of 11 repeats below depends on exactly these five files.
    QCOMPARE(names.size(), 5);

    // --keep-repeats on both import and export must reproduce each file byte for byte.
    const Result imported = run({u"import"_s, source, u"--keep-repeats"_s});
    QCOMPARE(imported.code, 0);
    const QString out = dir_->filePath(u"out"_s);
    const Result exported = run({u"export"_s, u"nsp-noun"_s, u"--format"_s, u"wildcards"_s, u"--out"_s, out,
                                 u"--keep-repeats"_s});
    QCOMPARE(exported.err, QString());
    QCOMPARE(exported.code, 0);
    int repeated = 0;
    for (const QString& name : names) {
        const QByteArray original = read_file(source + u'/' + name);
        QCOMPARE(read_file(out + u"/nsp-noun/"_s + name), original);
        const QList<QByteArray> lines = original.split('\n');
        // Repeats are counted as lines minus distinct lines. The empty piece after the final line
        // break is counted once as a distinct line, so it adds no repeat.
        repeated += int(lines.size() - QSet<QByteArray>(lines.begin(), lines.end()).size());
    }
    QCOMPARE(repeated, 11);

    // By default both ways drop the repeats.
    QCOMPARE(run({u"import"_s, source, u"--as-new"_s}).code, 0);
    const QString plain = dir_->filePath(u"plain"_s);
    QCOMPARE(run({u"export"_s, u"nsp-noun (2)"_s, u"--format"_s, u"wildcards"_s, u"--out"_s, plain}).code, 0);
    qsizetype shorter = 0;
    for (const QString& name : names) {
        const QByteArray original = read_file(source + u'/' + name);
        const QByteArray again = read_file(plain + u"/nsp-noun (2)/"_s + name);
        // Each file loses one line per repeat, so the line counts together fall short by the same
        // 11.
        shorter += original.count('\n') - again.count('\n');
    }
    QCOMPARE(shorter, qsizetype(11));
}

void TestCli::summary_counts_in_plural_forms_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("summary");
    // "a\n\n" gives one item and one skipped line, the blank one, so the English summary uses
    // singular forms throughout.
    QTest::newRow("en: one of each") << u"en"_s << "a\n\n"_ba
                                     << u"Imported: 1 category, 1 item; 1 line skipped, 0 files unreadable\n"_s;
    QTest::newRow("en: two of each") << u"en"_s << "a\nb\n\n\n"_ba
                                     << u"Imported: 1 category, 2 items; 2 lines skipped, 0 files unreadable\n"_s;
    // "a\nb\n" skips no line: the final line break ends the last line rather than starting an
    // empty one.
    QTest::newRow("ja") << u"ja"_s << "a\nb\n"_ba
                        << u"インポートしました: カテゴリ 1 件、アイテム 2 件、読み飛ばした行 0 件、読めなかったファイル 0 件\n"_s;
    QTest::newRow("zh") << u"zh"_s << "a\n"_ba << u"已导入：1 个分类，1 个条目；跳过 0 行，0 个文件无法读取\n"_s;
    QTest::newRow("ko") << u"ko"_s << "a\n"_ba
                        << u"가져왔습니다: 카테고리 1개, 아이템 1개, 건너뛴 줄 0줄, 읽을 수 없는 파일 0개\n"_s;
}

void TestCli::summary_counts_in_plural_forms()
{
    QFETCH(QString, language);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, summary);
    // The language is changed for this run only; cleanup sets it back to Japanese.
    sorvane::i18n::set_language(language);
    QVERIFY(write_file(dir_->filePath(u"one.txt"_s), bytes));
    const Result result = run({u"import"_s, dir_->filePath(u"one.txt"_s)});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.err, summary);
}

void TestCli::import_stops_at_the_nesting_limit_data()
{
    QTest::addColumn<int>("chain");
    // A file import adds one level (its category); the folder import adds three: pack, sub and
    // one.
    QTest::addColumn<bool>("folder");  // a folder, a sub-folder and a file in it (three levels), else the file
    QTest::addColumn<int>("code");
    const int limit = sorvane::MAX_CATEGORY_DEPTH;
    // limit - 1 levels of L plus the one from the file reach exactly the limit.
    QTest::newRow("a file at the limit") << limit - 1 << false << 0;
    QTest::newRow("a file one past") << limit << false << 2;
    // limit - 3 plus the folder's three levels reach the limit; the next row, with one more level,
    // goes one past.
    QTest::newRow("a folder at the limit") << limit - 3 << true << 0;
    QTest::newRow("a folder one past") << limit - 2 << true << 2;
}

void TestCli::import_stops_at_the_nesting_limit()
{
    QFETCH(int, chain);
    QFETCH(bool, folder);
    QFETCH(int, code);
    // Builds a single chain of nested categories, each named L, with ids n0, n1 and so on, and no
    // items.
    std::string text = R"({"categories": [)";
    for (int i = 0; i < chain; ++i) {
        text += R"({"id": "n)" + std::to_string(i) + R"(", "name": "L", "children": [)";
    }
    for (int i = 0; i < chain; ++i) {
        text += "]}";
    }
    text += R"(], "items": {}})";
    QVERIFY(write_file(library_, QByteArray::fromStdString(text)));
    QVERIFY(write_file(dir_->filePath(u"pack/sub/one.txt"_s), "x\n"));
    const QString source = folder ? dir_->filePath(u"pack"_s) : dir_->filePath(u"pack/sub/one.txt"_s);
    QStringList into;
    // --into names the deepest L by repeating L once for each level of the chain.
    for (int i = 0; i < chain; ++i) {
        into << u"L"_s;
    }
    const QByteArray before = read_file(library_);

    const Result result = run({u"import"_s, source, u"--into"_s, into.join(u'/')});
    QCOMPARE(result.code, code);
    if (code == 0) {
        const DataStore store(library_);
        // The library at the limit loads without a warning, so the chain itself is within bounds.
        QVERIFY(!store.load_warning());
        // The new deepest category is at depth MAX_CATEGORY_DEPTH, with the top level counted as
        // depth 1.
        QCOMPARE(store.depth_of(*cli::find_category_path(store, into.join(u'/') + (folder ? u"/pack/sub/one"_s : u"/one"_s))),
                 sorvane::MAX_CATEGORY_DEPTH);
        return;
    }
    // The refusal names the limit and the depth the import would have reached, one past it, and
    // nothing is written.
    QCOMPARE(result.err, sorvane::t(u"カテゴリの入れ子は {limit} 段までです。この操作では {depth} 段になるため、何も変更していません。"_s,
                           {{u"limit"_s, sorvane::MAX_CATEGORY_DEPTH}, {u"depth"_s, sorvane::MAX_CATEGORY_DEPTH + 1}}) +
                             u'\n');
    QCOMPARE(read_file(library_), before);
}

void TestCli::image_info_prints_one_line_per_readable_file()
{
    using namespace image_builders;
    // A double quote, backslashes, a line break, a tab and non-ASCII text, all of which must
    // survive the JSON output unchanged.
    const QString prompt = u"say \"hi\" to C:\\images\\\n二行目\tタブ"_s;
    const QString settings = u"Steps: 20, Sampler: Euler a, CFG scale: 7, Seed: 1"_s;
    // The layout the tool label refers to: the prompt, then a "Negative prompt:" line, then the
    // settings line.
    const QString parameters = prompt + u"\nNegative prompt: blur\n"_s + settings;
    const QString with_data = dir_->filePath(u"with data.png"_s);
    const QString without = dir_->filePath(u"plain.png"_s);
    const QString not_image = dir_->filePath(u"notes.txt"_s);
    const QString missing = dir_->filePath(u"missing.png"_s);
    QVERIFY(write_file(with_data, png_with_chunks({international_text_chunk("parameters", parameters.toUtf8(), false)})));
    QVERIFY(write_file(without, png_with_chunks({})));
    QVERIFY(write_file(not_image, "Steps: 20, Sampler: Euler a, CFG scale: 7"));
    const QByteArray before = read_file(library_);

    // Two readable images and two failures, so the run ends with code 2 while still printing the
    // readable ones.
    const Result result = run({u"image-info"_s, with_data, not_image, without, missing});
    QCOMPARE(result.code, 2);
    const QStringList lines = result.out.split(u'\n');
    // One line for each readable file, in argument order, plus the empty piece after the final
    // line break; the text file and the missing file print nothing here.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2], QString());
    const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    // Exactly five keys: file, tool, prompt, negative and settings.
    QCOMPARE(first.keys().size(), 5);
    QCOMPARE(first[u"file"_s].toString(), with_data);
    QCOMPARE(first[u"tool"_s].toString(), u"A1111"_s);
    QCOMPARE(first[u"prompt"_s].toString(), prompt);
    QCOMPARE(first[u"negative"_s].toString(), u"blur"_s);
    QCOMPARE(first[u"settings"_s].toString(), settings);
    // An image without data still gets a line, with a null tool and empty strings, written in this
    // exact key order and spacing.
    QCOMPARE(lines[1], uR"({"file": ")"_s + without + uR"(", "tool": null, "prompt": "", "negative": "", "settings": ""})"_s);
    // Each unreadable file is named with its reason; the library is not touched.
    const QStringList errors = result.err.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors[0].startsWith(not_image + u": "_s), qPrintable(result.err));
    QVERIFY2(errors[1].startsWith(missing + u": "_s), qPrintable(result.err));
    QCOMPARE(read_file(library_), before);

    // When every file is readable, the code is 0; with no file at all, it is a usage error (1).
    QCOMPARE(run({u"image-info"_s, without}).code, 0);
    QCOMPARE(run({u"image-info"_s}).code, 1);
    const QString help = run({u"--help"_s}).out;
    // In the help text, image-info is listed after search and before --help.
    QVERIFY2(help.indexOf(u"sorvane image-info FILE"_s) > help.indexOf(u"sorvane search TEXT"_s), qPrintable(help));
    QVERIFY2(help.indexOf(u"sorvane image-info FILE"_s) < help.indexOf(u"sorvane --help"_s), qPrintable(help));
}

// The other machine's copy of the library: it added "yellow sun" to B,
// changed "red fox"'s prompt and deleted "fox glove"; this one added a note
// to "blue sky".
void TestCli::merge_takes_in_another_version_data()
{
    QTest::addColumn<bool>("with_backup");
    QTest::addColumn<bool>("dry_run");
    QTest::addColumn<QString>("out_has");
    // Titles of A1, B and Z, in that order, after the run.
    QTest::addColumn<QStringList>("lists");  // A1, B, Z as comma-joined titles after the run
    const QStringList before{u"red fox,blue sky"_s, u"green tree"_s, u"fox glove"_s};
    // With the common backup, the merge is three-way: yellow sun is added, red fox's prompt is
    // updated, and fox glove is deleted; the local note on blue sky is kept.
    QTest::newRow("with the common backup")
        << true << false << u"アイテム 1 件を追加、アイテム 1 件を更新、アイテム 1 件を削除"_s
        << QStringList{u"red fox,blue sky"_s, u"green tree,yellow sun"_s, QString()};
    QTest::newRow("with the common backup, dry run")
        << true << true << u"--dry-run"_s << before;
    // Without a common base, items are matched by id. red fox and blue sky differ on the two
    // sides, so each is kept twice, the other side's version saved as a marked copy; fox glove
    // stays.
    QTest::newRow("no common backup: a union by ids")
        << false << false << u"アイテム 1 件を追加、2 件を別のコピーとして保存"_s
        << QStringList{u"red fox,red fox (他のコピー),blue sky,blue sky (他のコピー)"_s, u"green tree,yellow sun"_s,
                       u"fox glove"_s};
    QTest::newRow("no common backup, dry run") << false << true << u"--dry-run"_s << before;
}

void TestCli::merge_takes_in_another_version()
{
    QFETCH(bool, with_backup);
    QFETCH(bool, dry_run);
    QFETCH(QString, out_has);
    QFETCH(QStringList, lists);
    const QByteArray base = QByteArray(kLibrary).replace('\'', '"');
    if (with_backup) {
        // A backup identical to the base gives the merge the common version of both sides.
        QVERIFY(write_file(dir_->filePath(u"backups/prompts_20000101_000000.json"_s), base));
    }
    QByteArray ours = base;
    // The local change: blue sky gets the note "mine".
    ours.replace(R"("title": "blue sky", "text": "blue sky, \"clouds\"", "neg": "", "note": "")",
                 R"("title": "blue sky", "text": "blue sky, \"clouds\"", "neg": "", "note": "mine")");
    QVERIFY(ours != base);
    QVERIFY(write_file(library_, ours));
    QByteArray theirs = base;
    theirs.replace("'text': 'red fox, forest'", "'text': 'red fox, river'");
    theirs.replace(R"("text": "red fox, forest")", R"("text": "red fox, river")");
    // Removes fox glove's record, which leaves Z's item list empty.
    theirs.replace(R"({"id": "i4", "title": "fox glove", "text": "foxglove flower", "neg": "", "note": "", "image": ""})", "");
    // Appends yellow sun after green tree in B, with only an id, a title and a text.
    theirs.replace(R"("neg": "lowres", "note": "", "image": ""})",
                   R"("neg": "lowres", "note": "", "image": ""}, {"id": "i5", "title": "yellow sun", "text": "sun"})");
    // Guards against a replacement that silently matched nothing.
    QVERIFY(theirs.count("i4") == 0 && theirs.contains("i5") && theirs.contains("river"));
    const QString other = dir_->filePath(u"prompts.sync-conflict-20260101-120000-ABCDEFG.json"_s);
    QVERIFY(write_file(other, theirs));
    const QByteArray library_before = read_file(library_);

    QStringList args{u"merge"_s, other};
    if (dry_run) {
        args << u"--dry-run"_s;
    }
    const Result result = run(args);
    QCOMPARE(result.code, 0);
    QVERIFY2(result.out.contains(out_has), qPrintable(result.out));
    QVERIFY2(result.out.contains(u"+ B: yellow sun"_s), qPrintable(result.out));
    // The summary names the backup it used, or mentions IDs when it fell back to matching by id.
    QVERIFY2(result.out.contains(with_backup ? u"prompts_20000101_000000.json"_s : u"ID"_s), qPrintable(result.out));
    QCOMPARE(result.err, QString());
    // The other version's file is only read, never changed.
    QCOMPARE(read_file(other), theirs);
    if (dry_run) {
        QCOMPARE(read_file(library_), library_before);
        return;
    }
    DataStore store(library_);
    QCOMPARE((QStringList{titles(store, "A1"), titles(store, "B"), titles(store, "Z")}), lists);
    // The local note survives both kinds of merge.
    QCOMPARE(sorvane::ItemView(*store.get_item("A1", "i2")).note(), u"mine"_s);
    if (with_backup) {
        // Only the three-way merge can tell that the other side changed the prompt, so only then
        // does its text win.
        QCOMPARE(sorvane::ItemView(*store.get_item("A1", "i1")).text(), u"red fox, river"_s);
    }
    // The same version again brings nothing and leaves the file alone.
    const QByteArray merged = read_file(library_);
    // Merging the same version again finds nothing and leaves the library's bytes untouched.
    const Result again = run(args);
    QCOMPARE(again.code, 0);
    QVERIFY2(again.out.contains(u"取り込む変更はありませんでした"_s), qPrintable(again.out));
    QCOMPARE(read_file(library_), merged);
}

void TestCli::merge_refused_while_the_program_runs()
{
    const QString other = dir_->filePath(u"other.json"_s);
    // The other version adds one item, new, to B and has no categories of its own.
    QVERIFY(write_file(other, R"({"categories": [], "items": {"B": [{"id": "n1", "title": "new"}]}})"));
    const QByteArray before = read_file(library_);
    QVERIFY(sorvane::single_instance::acquire());

    const Result refused = run({u"merge"_s, other});
    // A merge that would write is refused with code 3 while the program holds the library.
    QCOMPARE(refused.code, 3);
    QVERIFY(!refused.err.isEmpty());
    QCOMPARE(read_file(library_), before);
    // A dry run changes nothing, so it runs anyway.
    const Result dry = run({u"merge"_s, other, u"--dry-run"_s});
    QCOMPARE(dry.code, 0);
    QVERIFY2(dry.out.contains(u"+ B: new"_s), qPrintable(dry.out));
    QCOMPARE(read_file(library_), before);

    sorvane::single_instance::release();
    // Once the lock is released, the same merge succeeds.
    QCOMPARE(run({u"merge"_s, other}).code, 0);
    // First in the other version's list, so first here.
    QCOMPARE(run({u"list"_s, u"B"_s}).out, u"new\ngreen tree\n"_s);
}

void TestCli::image_info_says_why_an_image_has_no_data()
{
    using namespace image_builders;
    // An A1111 text block padded past the 16 MiB that is read of one block.
    const QString big = dir_->filePath(u"big.png"_s);
    // About 17 MiB of trailing spaces pushes the text block past the 16 MiB read limit.
    QVERIFY(write_file(big,
                       png_with_chunks({text_chunk(
                           "parameters", "red fox\nSteps: 20, Seed: 1" + QByteArray(17 * 1024 * 1024, ' '))})));
    const Result result = run({u"image-info"_s, big});
    // The file is a readable image, so the code stays 0 even though its data is skipped.
    QCOMPARE(result.code, 0);
    QCOMPARE(result.out,
             uR"({"file": ")"_s + big + uR"(", "tool": null, "prompt": "", "negative": "", "settings": ""})"_s + u'\n');
    // Standard error names the file, the block and the size limit as the reason the data is
    // missing.
    QCOMPARE(result.err, big + u": テキストブロック「parameters」が 16 MiB を超えているため読みませんでした\n"_s);
}

// The test runs under a QCoreApplication with no GUI, like the command line it checks.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
