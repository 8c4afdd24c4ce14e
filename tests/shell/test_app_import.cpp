// Importing into the assembled window: File → Import… and Import folder…,
// drops on the category tree, the question about unreadable files, the
// progress dialog with its Cancel, the summary, the undo step and the saved
// file; and the corpus through the whole window, export and import again.
#include "interchange/importer.h"
#include "library/data_store.h"
#include "library/library_change.h"
#include "library/record_view.h"
#include "panes/import_flow.h"
#include "panes/import_options_dialog.h"
#include "panes/tree_export_dialog.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"
#include "widgets/input_dialog.h"

#include "app_fixture.h"
#include "image_builders.h"
#include "test_files.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QSet>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using app_fixture::drop_files;
using app_fixture::open_app;
using sorvane::App;
using sorvane::CategoryView;
using sorvane::DataStore;
using sorvane::ItemView;
using test_files::read_file;
using test_files::write_file;
namespace dialogs = sorvane::dialogs;

namespace {

// Drives imports through a fully opened App. Source files are written into files_, and a slot
// picks the parent by selecting a category or clearing the selection. import_through_menu then
// answers the next file dialog with a fixed path and triggers a menu action found by object name.
// init installs a hook that fills in and answers the import options dialog from options_update_,
// options_keep_repeats_ and options_accept_, recording what it showed; cleanup clears every hook.
// Results are read back through subtree and child_ids and compared with a DataStore reloaded from
// dir_/prompts.json, with the recorded messages and with undo snapshots. kCorpus comes from
// SORVANE_CORPUS_DIR.
const QString kCorpus = QStringLiteral(SORVANE_CORPUS_DIR);

// Categories A (child A1) and B with two items.
const QByteArray kLibrary =
    R"({"categories":[{"id":"a","name":"A","children":[{"id":"a1","name":"A1","children":[]}]},)"
    R"({"id":"b","name":"B","children":[]}],"items":{"a":[],"a1":[],"b":[)"
    R"({"id":"b1","title":"one","text":"t1","neg":"","note":"","image":""},)"
    R"({"id":"b2","title":"two","text":"t2","neg":"","note":"","image":""}]}})";

// A prompt as a wildcard file keeps it: white-space runs as one space, and
// no space, comma or ideographic comma at either end.
QString as_wildcard_line(const QString& text)
{
    // simplified() collapses each white-space run, line breaks included, into one space and trims
    // the ends. The loops then strip any spaces, commas and ideographic commas left at either end.
    // For example, " , red,\n blue 、" becomes "red, blue".
    QString line = text.simplified();
    const auto trimmed = [](QChar c) { return c == u' ' || c == u',' || c == u'、'; };
    while (!line.isEmpty() && trimmed(line.front())) {
        line.remove(0, 1);
    }
    while (!line.isEmpty() && trimmed(line.back())) {
        line.chop(1);
    }
    return line;
}

// The category's subtree as lines: a path of names below it, then the title,
// prompt and negative of each item; with `wildcard`, only each distinct
// prompt as a wildcard file keeps it, leaving out those that readers take for
// comments (the export warns about them), and only the categories that keep
// a line (an import makes no category of a file that holds nothing else).
void dump(const DataStore& store, const sorvane::json::Value& node, const QString& path, bool wildcard,
          QStringList& out)
{
    // Lists a category's own items first, then each child's header line followed by that child's
    // lines. The result is a pre-order walk, such as "/animals", "/animals/cats", "/animals/cats |
    // tabby | tabby | ".
    const CategoryView category(node);
    // seen is local to one category, so the same prompt in two categories is listed in both.
    QSet<QString> seen;
    for (const sorvane::json::Value& record : store.get_items(category.id())) {
        const ItemView item(record);
        if (!wildcard) {
            // Paths are relative to the starting category, so its own items start with " | ". An
            // empty negative still leaves a trailing " | ".
            out << path + u" | "_s + item.title() + u" | "_s + item.text() + u" | "_s + item.neg();
        } else if (const QString line = as_wildcard_line(item.text());
                   !line.isEmpty() && !line.startsWith(u'#') && !seen.contains(line)) {
            seen.insert(line);
            out << path + u" | "_s + line;
        }
    }
    for (const sorvane::json::Value& child : category.children()) {
        const QString name = CategoryView(child).name();
        QStringList below;
        // A child's lines are gathered separately so its header can be dropped when nothing below
        // it was kept.
        dump(store, child, path + u'/' + name, wildcard, below);
        // Without wildcard, every child is listed even when empty. With it, a child with no kept
        // line anywhere beneath is left out, header included.
        if (!wildcard || !below.isEmpty()) {
            out << path + u'/' + name << below;
        }
    }
}

// Depth-first search in tree order. Returns the first category with this id, or nullptr when none
// has it.
const sorvane::json::Value* find_node(const sorvane::json::Array& nodes, const std::string& id)
{
    for (const sorvane::json::Value& node : nodes) {
        const CategoryView category(node);
        if (category.id() == id) {
            return &node;
        }
        if (const sorvane::json::Value* found = find_node(category.children(), id)) {
            return found;
        }
    }
    return nullptr;
}

// An unknown id gives an empty list. The category's own name is not part of the paths, which start
// at its children.
QStringList subtree(const DataStore& store, const std::string& id, bool wildcard = false)
{
    QStringList out;
    if (const sorvane::json::Value* node = find_node(store.categories(), id)) {
        dump(store, *node, QString(), wildcard, out);
    }
    return out;
}

// The ids of the category's children (of the top level for nullopt).
std::vector<std::string> child_ids(const DataStore& store, const std::optional<std::string>& parent)
{
    // The parent id must name a category in the tree, because its node is dereferenced directly.
    const sorvane::json::Array* nodes = &store.categories();
    if (parent) {
        nodes = &CategoryView(*find_node(store.categories(), *parent)).children();
    }
    std::vector<std::string> ids;
    for (const sorvane::json::Value& node : *nodes) {
        // Ids are listed in tree order, so back() is the last child; the tests use it to find the
        // category an import just appended.
        ids.push_back(CategoryView(node).id());
    }
    return ids;
}

// Writes the files of a fixture: relative path → bytes.
void make_files(const QString& root, const QVariantMap& files)
{
    // Each key is a path relative to root, such as "pack/sub/inner.txt", and each value holds that
    // file's bytes.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        test_files::make_file(root + u'/' + it.key(), it.value().toByteArray());
    }
}

// A point of the window over the category tree's row for `id`, or below the rows when empty.
QPoint tree_point(App& app, const std::string& id)
{
    // Scans the viewport one pixel row at a time and stops at the first y that matches. An empty
    // id matches the first y with no row, which is the space below the last row.
    QWidget* viewport = app.category_panel()->tree()->viewport();
    for (int y = 0; y < viewport->height(); ++y) {
        const std::optional<std::string> row = app.category_panel()->row_id_at(y);
        if (id.empty() ? !row.has_value() : row == id) {
            // The point is set 20 pixels in and 2 pixels below the first matching y, then mapped
            // to App coordinates for drop_files.
            return viewport->mapTo(&app, QPoint(20, y + 2));
        }
    }
    // A null point means no match, which the drop test checks with QVERIFY.
    return {};
}

}  // namespace

// Each private slot is a Qt Test case. A slot ending in _data supplies the rows for the slot of
// the same name without that suffix.
class TestAppImport final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void file_import_adds_one_category_as_one_step_data();
    void file_import_adds_one_category_as_one_step();
    void broken_corpus_copies_change_nothing_data();
    void broken_corpus_copies_change_nothing();
    void unreadable_files_in_a_folder_ask_first_data();
    void unreadable_files_in_a_folder_ask_first();
    void large_imports_show_progress_and_cancel_data();
    void large_imports_show_progress_and_cancel();
    void drops_on_the_category_tree_data();
    void drops_on_the_category_tree();
    void corpus_folder_survives_export_and_import_again();
    void importing_again_updates_or_adds_beside_data();
    void importing_again_updates_or_adds_beside();
    void repeated_lines_kept_when_asked_data();
    void repeated_lines_kept_when_asked();
    void weighted_entries_and_empty_files_in_the_summary();
    void nesting_limit_refuses_with_its_reason_data();
    void nesting_limit_refuses_with_its_reason();
    void cancel_is_final_and_the_window_takes_nothing_meanwhile();
    void adding_says_so_and_cannot_be_cancelled();
    void folder_import_leaves_out_the_apps_own_files();

private:
    // Sets the file hook, then triggers the action. The slots check the results right after this
    // returns.
    void import_through_menu(App& app, const char* action, const QString& path);
    // What the import options dialog showed, one entry per time it was asked:
    // the texts of its parts, "|"-joined.
    QStringList options_seen_;
    // How the next questions are answered: the update/as-new choice, the
    // repeats box, and whether to import at all.
    bool options_update_ = true;
    bool options_keep_repeats_ = false;
    bool options_accept_ = true;

    // dir_ is the app's folder with prompts.json; files_ holds the sources being imported.
    QTemporaryDir dir_;
    QTemporaryDir files_;
    // Filled through app_fixture::record_messages. answer_ is the reply given to questions, such
    // as whether to import the rest of a folder.
    QList<dialogs::testing::Message> messages_;
    bool answer_ = true;
};

void TestAppImport::init()
{
    // Reset along with the options fields, so a slot's choices do not carry into the next one.
    answer_ = true;
    app_fixture::record_messages(messages_, answer_);
    options_seen_.clear();
    options_update_ = true;
    options_keep_repeats_ = false;
    options_accept_ = true;
    // The hook gets the real dialog and drives it by object name. The radio buttons are used only
    // when both exist, and the repeats box only when present. Their texts are recorded and the
    // configured choice is checked before OK or Cancel is clicked.
    sorvane::testing::set_import_options_dialog_hook([this](sorvane::ImportOptionsDialog& dialog) {
        QStringList parts;
        auto* update = dialog.findChild<QRadioButton*>(u"update_existing"_s);
        auto* as_new = dialog.findChild<QRadioButton*>(u"add_as_new"_s);
        auto* keep = dialog.findChild<QCheckBox*>(u"keep_repeats"_s);
        if (update != nullptr && as_new != nullptr) {
            parts << update->text() << as_new->text();
            (options_update_ ? update : as_new)->setChecked(true);
        }
        if (keep != nullptr) {
            parts << keep->text();
            keep->setChecked(options_keep_repeats_);
        }
        // One entry per dialog, with parts joined by '|'. A dialog with only the repeats box gives
        // a single text with no bar.
        options_seen_ << parts.join(u'|');
        const char* button = options_accept_ ? "ok_button" : "cancel_button";
        // The found button is clicked without a null check, so the dialog must have both named
        // buttons.
        dialog.findChild<QPushButton*>(QString::fromLatin1(button))->click();
        // Reports whether the click accepted the dialog, which is what the app takes as the user's
        // decision.
        return dialog.result() == QDialog::Accepted;
    });
    // A fresh copy of kLibrary: A with child A1, and B with b1 and b2.
    QVERIFY(app_fixture::use_library(dir_, kLibrary));
    QVERIFY(QDir(files_.path()).removeRecursively() && QDir().mkpath(files_.path()));
}

void TestAppImport::cleanup()
{
    // Clearing all six hooks ensures that lambdas capturing a slot's locals, such as
    // progress_shown or seen, are not called after the slot returns.
    dialogs::testing::set_message_hook({});
    dialogs::testing::set_file_hook({});
    sorvane::testing::set_import_progress_hook({});
    sorvane::testing::set_tree_export_dialog_hook({});
    sorvane::testing::set_import_options_dialog_hook({});
    sorvane::testing::set_ask_text_hook({});
}

void TestAppImport::import_through_menu(App& app, const char* action, const QString& path)
{
    // The path is captured by value, because the hook outlives this call.
    dialogs::testing::set_file_hook([path](const dialogs::testing::FileRequest&) { return path; });
    QAction* entry = app.menuBar()->findChild<QAction*>(QString::fromLatin1(action));
    QVERIFY(entry != nullptr);
    entry->trigger();
}

void TestAppImport::file_import_adds_one_category_as_one_step_data()
{
    QTest::addColumn<QVariantMap>("files");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("select_b");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("summary");

    // A BOM, CRLF, a lone CR, padding spaces, a blank line, a comment and a repeat of "red" give
    // just red and blue. The summary counts one blank line, one comment and one duplicate.
    QTest::newRow("wildcard file under the selected category")
        << QVariantMap{{u"colors.txt"_s, QByteArray("\xEF\xBB\xBF# palette\r\n red \r\n\r\nblue\rred\n")}}
        << u"colors.txt"_s << true << QStringList{u" | red | red | "_s, u" | blue | blue | "_s}
        << u"カテゴリ 1 件とアイテム 2 件を追加しました。\n\n読み飛ばしたもの:\n  空行 1 行\n"
           u"  # で始まるコメント 1 行\n  同じファイル内の重複 1 件"_s;
    // A header row, a quoted comma and a quoted line break are kept in the fields; the "#off" row
    // counts as a comment.
    QTest::newRow("styles.csv at the top level")
        << QVariantMap{{u"styles.csv"_s, QByteArray("name,prompt,negative_prompt\r\nA,\"x, y\",bad\r\n"
                                                    "#off,z,\r\nB,\"two\nlines\",\r\n")}}
        << u"styles.csv"_s << false << QStringList{u" | A | x, y | bad"_s, u" | B | two\nlines | "_s}
        << u"カテゴリ 1 件とアイテム 2 件を追加しました。\n\n読み飛ばしたもの:\n  # で始まるコメント 1 行"_s;
    // The {prompt} placeholder stays in the text as written.
    QTest::newRow("style JSON keeps the placeholder")
        << QVariantMap{{u"styler.json"_s, QByteArray(R"([{"name":"s","prompt":"{prompt}, art","negative_prompt":"n"}])")}}
        << u"styler.json"_s << true << QStringList{u" | s | {prompt}, art | n"_s}
        << u"カテゴリ 1 件とアイテム 1 件を追加しました。"_s;
    // Nested keys become categories (animals, cats, dogs plus the file's own) and list entries
    // become items, giving 4 categories and 3 items.
    QTest::newRow("YAML collection")
        << QVariantMap{{u"set.yaml"_s, QByteArray("animals:\n  cats: [tabby, siamese]\n  dogs:\n    - pug\n")}}
        << u"set.yaml"_s << false
        << QStringList{u"/animals"_s, u"/animals/cats"_s, u"/animals/cats | tabby | tabby | "_s,
                       u"/animals/cats | siamese | siamese | "_s, u"/animals/dogs"_s, u"/animals/dogs | pug | pug | "_s}
        << u"カテゴリ 4 件とアイテム 3 件を追加しました。"_s;
    // The hidden .git folder and readme.md are skipped and counted. pack, sub, inner and top make
    // 4 categories, and i1, i2 and t make 3 items.
    QTest::newRow("folder with a sub-folder, hidden and other files")
        << QVariantMap{{u"pack/top.txt"_s, QByteArray("t\n")},
                       {u"pack/sub/inner.txt"_s, QByteArray("i1\ni2")},
                       {u"pack/.git/x.txt"_s, QByteArray("hidden\n")},
                       {u"pack/readme.md"_s, QByteArray("# notes\n")}}
        << u"pack"_s << true
        << QStringList{u"/sub"_s, u"/sub/inner"_s, u"/sub/inner | i1 | i1 | "_s, u"/sub/inner | i2 | i2 | "_s,
                       u"/top"_s, u"/top | t | t | "_s}
        << u"カテゴリ 4 件とアイテム 3 件を追加しました。\n\n読み飛ばしたもの:\n"
           u"  名前が . で始まるファイル・フォルダ 1 件\n  読み込めない種類のファイル 1 件"_s;
}

void TestAppImport::file_import_adds_one_category_as_one_step()
{
    QFETCH(QVariantMap, files);
    QFETCH(QString, chosen);
    QFETCH(bool, select_b);
    QFETCH(QStringList, expected);
    QFETCH(QString, summary);
    make_files(files_.path(), files);
    const QString path = files_.filePath(chosen);
    // A folder goes through Import folder…, a file through Import….
    const bool folder = QFileInfo(path).isDir();
    bool progress_shown = false;
    // The flag must stay false: these small imports must not show the progress dialog.
    sorvane::testing::set_import_progress_hook([&](QProgressDialog&) { progress_shown = true; });

    auto app = open_app();
    QVERIFY(app);
    if (select_b) {
        app->category_panel()->select("b");
    } else {
        // With nothing selected, the import lands at the top level.
        app->category_panel()->tree()->clearSelection();
    }
    const std::optional<std::string> parent = select_b ? std::optional<std::string>("b") : std::nullopt;
    const std::size_t steps = app->store().undo_snapshots().size();
    import_through_menu(*app, folder ? "import_folder_action" : "import_file_action", path);

    // One new category named after the file or folder, last under the parent.
    const std::vector<std::string> children = child_ids(app->store(), parent);
    QVERIFY(!children.empty());
    // The new category is appended as the parent's last child.
    const std::string id = children.back();
    // A folder keeps its whole name, while a file loses its extension: "colors.txt" becomes
    // "colors" and "set.yaml" becomes "set".
    const QString name = folder ? chosen : QFileInfo(chosen).completeBaseName();
    QCOMPARE(CategoryView(*find_node(app->store().categories(), id)).name(), name);
    QCOMPARE(subtree(app->store(), id), expected);
    // The imported category becomes the selected one.
    QCOMPARE(app->category_panel()->get_selected(), std::optional<std::string>(id));
    QVERIFY(!progress_shown);

    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, dialogs::Kind::Information);
    QCOMPARE(messages_[0].title, u"インポート完了"_s);
    QCOMPARE(messages_[0].text, summary);

    // One undo step with its label, and the import on disk.
    QCOMPARE(app->store().undo_snapshots().size(), steps + 1);
    QCOMPARE(app->store().peek_undo_label(), std::optional<QString>(u"インポート: "_s + name));
    {
        // The store is reloaded from disk to show that the import was saved.
        const DataStore saved(dir_.filePath(u"prompts.json"_s));
        QCOMPARE(subtree(saved, id), expected);
    }

    app->undo_last();
    QVERIFY(!app->store().has_category(id));
    const DataStore saved(dir_.filePath(u"prompts.json"_s));
    QVERIFY(!saved.has_category(id));
    // Only b1 and b2 of kLibrary remain after the undo.
    QCOMPARE(saved.item_count(), std::size_t(2));
}

void TestAppImport::broken_corpus_copies_change_nothing_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("message");
    // Path of the corpus file used as the base for the CSV rows.
    const QString ref = u"styles/a1111-styles.csv/src/csv/ref.csv"_s;
    // Each change replaces the first `from` (or appends when empty).
    QTest::newRow("styles.csv: a quote left open") << ref << QByteArray() << QByteArray("\r\n\"open,x,y\r\n")
                                                 << u"引用符が閉じられていません"_s;
    // The first comma is replaced by a byte sequence that is not valid UTF-8.
    QTest::newRow("styles.csv: a Latin-1 byte") << ref << QByteArray(",") << QByteArray("\xE9,")
                                              << u"UTF-8 のテキストではありません"_s;
    QTest::newRow("wildcard file: a Latin-1 byte")
        << u"wildcards/sd-dynamic-prompts/devilkkw/emoji/emoji.txt"_s << QByteArray("\n") << QByteArray("\n\xE9")
        << u"UTF-8 のテキストではありません"_s;
    // Renaming the first "name" key breaks the shape that styles must have.
    QTest::newRow("styler JSON: the wrong shape")
        << u"styles/sdxl_prompt_styler/sdxl_styles_twri.json"_s << QByteArray("\"name\":") << QByteArray("\"nome\":")
        << u"スタイルは name・prompt・negative_prompt が文字列のオブジェクトでなければなりません"_s;
}

void TestAppImport::broken_corpus_copies_change_nothing()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, message);
    // An empty read means the corpus is absent, and the slot skips.
    QByteArray bytes = read_file(kCorpus + u'/' + file);
    if (bytes.isEmpty()) {
        QSKIP("the corpus is not at hand");
    }
    if (from.isEmpty()) {
        bytes += to;
    } else {
        // replace at indexOf swaps only the first occurrence of from.
        bytes.replace(bytes.indexOf(from), from.size(), to);
    }
    // The broken copy is written under its own file name into files_.
    const QString path = files_.filePath(QFileInfo(file).fileName());
    QVERIFY(write_file(path, bytes));

    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->select("b");
    // The saved library as bytes, to show that a failed import leaves it untouched.
    const QByteArray before = read_file(dir_.filePath(u"prompts.json"_s));
    import_through_menu(*app, "import_file_action", path);

    QCOMPARE(messages_.size(), 1);
    // One Critical message and nothing else.
    QCOMPARE(messages_[0].kind, dialogs::Kind::Critical);
    QCOMPARE(messages_[0].title, u"インポートできませんでした"_s);
    // The text must name the path, then a line number and the reason in the form shown.
    QVERIFY2(messages_[0].text.contains(path + u"（"_s) && messages_[0].text.contains(u" 行目）: "_s + message),
             qPrintable(messages_[0].text));
    QCOMPARE(read_file(dir_.filePath(u"prompts.json"_s)), before);
    // No undo step, and B gains no child.
    QVERIFY(!app->store().can_undo());
    QCOMPARE(child_ids(app->store(), std::string("b")).size(), std::size_t(0));
}

void TestAppImport::unreadable_files_in_a_folder_ask_first_data()
{
    QTest::addColumn<bool>("import_rest");
    QTest::newRow("import the rest") << true;
    QTest::newRow("cancel") << false;
}

void TestAppImport::unreadable_files_in_a_folder_ask_first()
{
    QFETCH(bool, import_rest);
    // good.txt reads cleanly, bad.txt has an invalid byte on its second line, and odd.json has a
    // shape that cannot be read.
    make_files(files_.path(), {{u"pack/good.txt"_s, QByteArray("a\nb\n")},
                               {u"pack/bad.txt"_s, QByteArray("fine\n\xE9t\xE9\n")},
                               {u"pack/odd.json"_s, QByteArray(R"({"key": [["nested"]]})")}});
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->tree()->clearSelection();
    const QByteArray before = read_file(dir_.filePath(u"prompts.json"_s));
    // The reply to the question about unreadable files decides whether the rest is imported.
    answer_ = import_rest;
    import_through_menu(*app, "import_folder_action", files_.filePath(u"pack"_s));

    // The question comes first, before anything is imported.
    QVERIFY(!messages_.isEmpty());
    QCOMPARE(messages_[0].kind, dialogs::Kind::Question);
    QCOMPARE(messages_[0].title, u"読めないファイルがあります"_s);
    const QString bad_line = files_.filePath(u"pack/bad.txt"_s) + u"（2 行目）: UTF-8 のテキストではありません"_s;
    // The question counts both unreadable files and lists each one; bad.txt appears with its line
    // number.
    QVERIFY2(messages_[0].text.startsWith(u"次の 2 件のファイルを読めませんでした。"_s), qPrintable(messages_[0].text));
    QVERIFY2(messages_[0].text.contains(bad_line), qPrintable(messages_[0].text));
    QVERIFY(messages_[0].text.contains(files_.filePath(u"pack/odd.json"_s)));

    if (!import_rest) {
        // Declining leaves only the question, the file unchanged and no undo step.
        QCOMPARE(messages_.size(), 1);
        QCOMPARE(read_file(dir_.filePath(u"prompts.json"_s)), before);
        QVERIFY(!app->store().can_undo());
        return;
    }
    const std::string id = child_ids(app->store(), std::nullopt).back();
    // Only good.txt is imported; with the folder's own category that makes the 2 categories
    // counted below.
    QCOMPARE(subtree(app->store(), id), (QStringList{u"/good"_s, u"/good | a | a | "_s, u"/good | b | b | "_s}));
    QCOMPARE(messages_.size(), 2);
    // The final summary lists the unreadable files again.
    QVERIFY2(messages_[1].text.startsWith(u"カテゴリ 2 件とアイテム 2 件を追加しました。\n\n読めなかったファイル 2 件:\n"_s),
             qPrintable(messages_[1].text));
    QVERIFY(messages_[1].text.contains(bad_line));
    // The whole folder import is a single undo step.
    QCOMPARE(app->store().undo_snapshots().size(), std::size_t(1));
}

void TestAppImport::large_imports_show_progress_and_cancel_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("shown");
    // The rows sit just under and at the size that brings up the dialog, plus a larger file that
    // is cancelled.
    QTest::newRow("9,999 lines: no dialog") << 9999 << false << false;
    QTest::newRow("10,000 lines: the dialog") << 10000 << false << true;
    QTest::newRow("12,000 lines, cancelled") << 12000 << true << true;
}

void TestAppImport::large_imports_show_progress_and_cancel()
{
    QFETCH(int, lines);
    QFETCH(bool, cancel);
    QFETCH(bool, shown);
    QByteArray bytes;
    // Numbered lines are all distinct, so every one becomes an item and no repeat is dropped.
    for (int i = 0; i < lines; ++i) {
        bytes += "entry " + QByteArray::number(i) + "\r\n";
    }
    const QString path = files_.filePath(u"big.txt"_s);
    QVERIFY(write_file(path, bytes));
    // English texts make the dialog and summary comparable with the literals below.
    sorvane::i18n::set_language(u"en"_s);
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->select("a");
    const QByteArray before = read_file(dir_.filePath(u"prompts.json"_s));
    QStringList seen;
    // Records the title, the label and the visibility on each call, and checks that the dialog is
    // modal to the app or the window.
    sorvane::testing::set_import_progress_hook([&](QProgressDialog& dialog) {
        seen << dialog.windowTitle() << dialog.labelText() << QString::number(dialog.isVisible());
        QVERIFY(dialog.isModal() || dialog.windowModality() == Qt::WindowModal);
        if (cancel) {
            // In the cancel row, the dialog's own Cancel button is clicked from inside the hook.
            QPushButton* button = dialog.findChild<QPushButton*>();
            QVERIFY(button != nullptr);
            QCOMPARE(button->text(), u"Cancel"_s);
            button->click();
        }
    });
    import_through_menu(*app, "import_file_action", path);

    // Expected as a single call with a visible "Reading…" dialog, or no call at all below the size
    // that brings it up.
    const QStringList expected_seen = shown ? QStringList{u"Import"_s, u"Reading…"_s, u"1"_s} : QStringList{};
    QCOMPARE(seen, expected_seen);
    // The progress dialog is gone once the import returns.
    QVERIFY(app->findChild<QProgressDialog*>() == nullptr);
    if (cancel) {
        // A cancel adds nothing, shows no summary, leaves the file as it was and records no undo
        // step.
        QVERIFY(messages_.isEmpty());
        QCOMPARE(read_file(dir_.filePath(u"prompts.json"_s)), before);
        QVERIFY(!app->store().can_undo());
        return;
    }
    const std::vector<std::string> children = child_ids(app->store(), std::string("a"));
    // A already had A1, so the import is the second child.
    QCOMPARE(children.size(), std::size_t(2));
    // One item per line of the file.
    QCOMPARE(app->store().get_items(children.back()).size(), std::size_t(lines));
    QCOMPARE(app->store().peek_undo_label(), std::optional<QString>(u"Import: big"_s));
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, u"Categories added: 1, items added: "_s + QString::number(lines) + u"."_s);
}

void TestAppImport::drops_on_the_category_tree_data()
{
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QString>("on");  // a category id, "" for below the rows, "list" for the item list
    QTest::addColumn<QString>("parent");  // where the import lands; "-" for no import
    QTest::newRow("a folder on row A") << u"pack"_s << u"a"_s << u"a"_s;
    QTest::newRow("a wildcard file below the rows") << u"pack/top.txt"_s << QString() << QString();
    QTest::newRow("an image on row A goes to the image handler") << u"pic.png"_s << u"a"_s << u"-"_s;
    QTest::newRow("a wildcard file on the item list is no import") << u"pack/top.txt"_s << u"list"_s << u"-"_s;
}

// Categories of dropped files are checked through category_ids_in_order, and image drops through
// b1's image reference.
void TestAppImport::drops_on_the_category_tree()
{
    QFETCH(QString, dropped);
    QFETCH(QString, on);
    QFETCH(QString, parent);
    make_files(files_.path(),
               {{u"pack/top.txt"_s, QByteArray("t\n")}, {u"pic.png"_s, image_builders::written_image("png")}});
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->select("b");
    QVERIFY(app->item_panel()->select("b1"));
    // b1 is made the item shown, so an image drop has an item to attach to.
    app->on_item_select("b", "b1");
    QPoint at;
    if (on == u"list") {
        at = app->item_panel()->mapTo(app.get(), app->item_panel()->rect().center());
    } else {
        at = tree_point(*app, on.toStdString());
    }
    // A null point means the target row was not found.
    QVERIFY(!at.isNull());
    const std::size_t categories = app->store().category_ids_in_order().size();
    drop_files(*app, {files_.filePath(dropped)}, at);

    if (parent == u"-") {
        // qWait gives any queued drop handling time to run before the test checks that nothing was
        // imported.
        QTest::qWait(50);
        QCOMPARE(app->store().category_ids_in_order().size(), categories);
        if (dropped.endsWith(u".png"_s)) {
            const sorvane::json::Object* item = app->store().get_item("b", "b1");
            // The image went to b1 as a copy under images/, not into a category.
            QVERIFY(QString::fromStdString(item->find("image")->as_string()).startsWith(u"images/"_s));
        }
        return;
    }
    // A folder adds two categories (pack and top), a file adds one.
    QTRY_COMPARE(app->store().category_ids_in_order().size(), categories + (dropped == u"pack"_s ? 2 : 1));
    const std::optional<std::string> where =
        parent.isEmpty() ? std::nullopt : std::optional<std::string>(parent.toStdString());
    const std::string id = child_ids(app->store(), where).back();
    // "pack" keeps its name and "pack/top.txt" becomes "top".
    QCOMPARE(CategoryView(*find_node(app->store().categories(), id)).name(), QFileInfo(dropped).completeBaseName());
    QCOMPARE(app->category_panel()->get_selected(), std::optional<std::string>(id));
    QCOMPARE(messages_.size(), 1);
    // The drop ends with the same summary title as a menu import.
    QCOMPARE(messages_[0].title, u"インポート完了"_s);
}

void TestAppImport::corpus_folder_survives_export_and_import_again()
{
    const QString corpus = kCorpus + u"/wildcards"_s;
    if (!QFileInfo(corpus).isDir()) {
        QSKIP("the corpus is not at hand");
    }
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->tree()->clearSelection();
    bool progress_shown = false;
    // The corpus must be large enough to bring up the progress dialog.
    sorvane::testing::set_import_progress_hook([&](QProgressDialog&) { progress_shown = true; });
    import_through_menu(*app, "import_folder_action", corpus);
    QVERIFY(progress_shown);
    const std::string first = child_ids(app->store(), std::nullopt).back();
    // The expected item count comes from reading the plan directly, plus b1 and b2.
    const sorvane::interchange::ImportPlan plan = sorvane::interchange::read_import(corpus);
    QCOMPARE(app->store().item_count(), std::size_t(2) + sorvane::interchange::count_items(plan.root));
    QVERIFY(subtree(app->store(), first).size() > 70000);

    // File → Export as a wildcard folder, then that folder imported again.
    const QString out = files_.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    // The folder dialog answers out, and the export options dialog is accepted unchanged.
    dialogs::testing::set_file_hook([out](const dialogs::testing::FileRequest&) { return out; });
    sorvane::testing::set_tree_export_dialog_hook([](sorvane::TreeExportDialog&) { return true; });
    app->category_panel()->select(first);
    app->menuBar()->findChild<QAction*>(u"export_action"_s)->trigger();
    // The export writes a folder named after the category.
    QVERIFY(QFileInfo(out + u"/wildcards"_s).isDir());
    // Multi-line collection entries that start with '#' become comment lines: the export said so first.
    const auto warned = std::find_if(messages_.cbegin(), messages_.cend(), [](const dialogs::testing::Message& m) {
        return m.title == u"ワイルドカードとして読めない行"_s;
    });
    QVERIFY(warned != messages_.cend());
    QVERIFY(warned->text.contains(u"# Usage: "_s));

    app->category_panel()->tree()->clearSelection();
    // The same name again: added beside the first, not into it.
    options_update_ = false;
    import_through_menu(*app, "import_folder_action", out + u"/wildcards"_s);
    // Two dialogs in total: one from each import.
    QCOMPARE(options_seen_.size(), 2);
    // The offered new name adds " (2)" to the existing one.
    QVERIFY2(options_seen_[1].contains(u"wildcards (2)"_s), qPrintable(options_seen_[1]));
    const std::string second = child_ids(app->store(), std::nullopt).back();
    QVERIFY(second != first);
    // The same categories and prompts, each prompt as the wildcard file wrote
    // it. A folder keeps no order of its own (a YAML collection's keys had
    // theirs), so the lines are compared in name order.
    QStringList again = subtree(app->store(), second, true);
    QStringList before = subtree(app->store(), first, true);
    again.sort();
    before.sort();
    QCOMPARE(again, before);
    // Two snapshots, one per import; the export adds none.
    QCOMPARE(app->store().undo_snapshots().size(), std::size_t(2));
}

void TestAppImport::importing_again_updates_or_adds_beside_data()
{
    QTest::addColumn<QString>("choice");  // "update", "as new" or "cancel"
    QTest::addColumn<QStringList>("expected");  // the subtree of the category the import went to
    QTest::addColumn<QString>("summary");
    // An update keeps t, the no-longer-listed u and the user's mine in place, then appends v, w
    // and the new sub-folder. That is 2 categories (new, n) and 3 items (v, w, n).
    QTest::newRow("update: the prompts it lacks, after the user's")
        << u"update"_s
        << QStringList{u"/top"_s, u"/top | t | t | "_s, u"/top | u | u | "_s, u"/top | mine | mine | "_s,
                       u"/top | v | v | "_s, u"/top | w | w | "_s, u"/new"_s, u"/new/n"_s, u"/new/n | n | n | "_s}
        << u"カテゴリ 2 件とアイテム 3 件を追加しました。\nすでにあったカテゴリに足しました: pack"_s;
    // As new, the whole folder is a fresh tree: pack (2), new, n and top, with 4 items.
    QTest::newRow("as new: beside it as pack (2)")
        << u"as new"_s
        << QStringList{u"/new"_s, u"/new/n"_s, u"/new/n | n | n | "_s, u"/top"_s, u"/top | v | v | "_s,
                       u"/top | t | t | "_s, u"/top | w | w | "_s}
        << u"カテゴリ 4 件とアイテム 4 件を追加しました。"_s;
    // Cancel leaves everything as it was and shows no summary.
    QTest::newRow("cancel: nothing changes") << u"cancel"_s << QStringList{} << QString();
}

void TestAppImport::importing_again_updates_or_adds_beside()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, expected);
    QFETCH(QString, summary);
    make_files(files_.path(), {{u"pack/top.txt"_s, QByteArray("t\nu\n")}});
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->tree()->clearSelection();
    import_through_menu(*app, "import_folder_action", files_.filePath(u"pack"_s));
    // A first import with no existing category and no repeats shows no options dialog.
    QCOMPARE(options_seen_, QStringList{});  // nothing to ask the first time
    const std::string first = child_ids(app->store(), std::nullopt).back();
    const std::string top = child_ids(app->store(), first).front();
    // A user's own item in top, which an update must keep.
    app->store().add_item(top, "mine", "mine");
    // The folder grew since: lines before and after the old ones, and a sub-folder.
    make_files(files_.path(), {{u"pack/top.txt"_s, QByteArray("v\nt\nw\n")}, {u"pack/new/n.txt"_s, QByteArray("n\n")}});
    messages_.clear();
    const QByteArray before = read_file(dir_.filePath(u"prompts.json"_s));
    const std::size_t steps = app->store().undo_snapshots().size();
    // Baselines taken just before the second import, for both the undo check and the count check.
    const std::size_t top_level = child_ids(app->store(), std::nullopt).size();
    const QStringList first_before = subtree(app->store(), first);
    const std::size_t categories = app->store().category_ids_in_order().size();

    options_update_ = choice == u"update"_s;
    options_accept_ = choice != u"cancel"_s;
    app->category_panel()->tree()->clearSelection();
    import_through_menu(*app, "import_folder_action", files_.filePath(u"pack"_s));

    QCOMPARE(options_seen_.size(), 1);
    // Both choices are offered, and the second names the would-be new category. There is no
    // repeats part, since this file has no repeats.
    QCOMPARE(options_seen_[0], u"そのカテゴリを更新する（無いプロンプトだけを足し、今あるアイテムはそのまま残す）|"
                               u"別のカテゴリとして追加する: pack (2)"_s);
    if (choice == u"cancel"_s) {
        QVERIFY(messages_.isEmpty());
        QCOMPARE(read_file(dir_.filePath(u"prompts.json"_s)), before);
        QCOMPARE(app->store().undo_snapshots().size(), steps);
        return;
    }
    const std::vector<std::string> ids = child_ids(app->store(), std::nullopt);
    // An update goes into the first category; as new appends a sibling at the top level.
    const std::string target = choice == u"update"_s ? first : ids.back();
    QCOMPARE(ids.size(), top_level + (choice == u"update"_s ? 0 : 1));
    const QString name = CategoryView(*find_node(app->store().categories(), target)).name();
    QCOMPARE(name, choice == u"update"_s ? u"pack"_s : u"pack (2)"_s);
    QCOMPARE(subtree(app->store(), target), expected);
    QCOMPARE(app->category_panel()->get_selected(), std::optional<std::string>(target));
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, summary);
    // One step, undone as one, and on disk.
    QCOMPARE(app->store().undo_snapshots().size(), steps + 1);
    QCOMPARE(app->store().peek_undo_label(), std::optional<QString>(u"インポート: "_s + name));
    QCOMPARE(subtree(DataStore(dir_.filePath(u"prompts.json"_s)), target), expected);
    app->undo_last();
    // Undo puts the first category back as it was before and removes any categories that were
    // added.
    QCOMPARE(subtree(app->store(), first), first_before);
    QCOMPARE(app->store().category_ids_in_order().size(), categories);
}

void TestAppImport::repeated_lines_kept_when_asked_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("summary");
    // "a, b, a, a" with two repeats of a: by default only a and b are kept.
    QTest::newRow("dropped, as by default")
        << false << QStringList{u" | a | a | "_s, u" | b | b | "_s}
        << u"カテゴリ 1 件とアイテム 2 件を追加しました。\n\n読み飛ばしたもの:\n  同じファイル内の重複 2 件"_s;
    // Kept repeats stay in their file order.
    QTest::newRow("kept where they stood")
        << true << QStringList{u" | a | a | "_s, u" | b | b | "_s, u" | a | a | "_s, u" | a | a | "_s}
        << u"カテゴリ 1 件とアイテム 4 件を追加しました。"_s;
}

void TestAppImport::repeated_lines_kept_when_asked()
{
    QFETCH(bool, keep);
    QFETCH(QStringList, expected);
    QFETCH(QString, summary);
    make_files(files_.path(), {{u"weights.txt"_s, QByteArray("a\nb\na\na\n")}});
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->tree()->clearSelection();
    options_keep_repeats_ = keep;
    import_through_menu(*app, "import_file_action", files_.filePath(u"weights.txt"_s));

    // Only the repeats were to decide.
    QCOMPARE(options_seen_, QStringList{u"同じファイル内で繰り返す行を残す（2 行）"_s});
    const std::string id = child_ids(app->store(), std::nullopt).back();
    QCOMPARE(subtree(app->store(), id), expected);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].text, summary);
}

void TestAppImport::weighted_entries_and_empty_files_in_the_summary()
{
    // "50::elephant" and the {weight, text} form both become items with the weight put in the
    // note. The empty file and the comment-only file yield nothing.
    make_files(files_.path(), {{u"pack/weighted.yaml"_s, QByteArray("heavy:\n  - 50::elephant\n  - {weight: 3, text: cat}\n")},
                               {u"pack/empty.txt"_s, QByteArray()},
                               {u"pack/notes/only comments.txt"_s, QByteArray("# nothing else\n")}});
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->tree()->clearSelection();
    import_through_menu(*app, "import_folder_action", files_.filePath(u"pack"_s));

    const std::string id = child_ids(app->store(), std::nullopt).back();
    // The summary counts two categories, and heavy sits directly under the imported root.
    QCOMPARE(subtree(app->store(), id), (QStringList{u"/heavy"_s, u"/heavy | elephant | elephant | "_s,
                                                      u"/heavy | cat | cat | "_s}));
    const std::string heavy = child_ids(app->store(), id).front();
    QCOMPARE(ItemView(app->store().get_items(heavy)[0]).note(), u"weight: 50"_s);
    QCOMPARE(ItemView(app->store().get_items(heavy)[1]).note(), u"weight: 3"_s);
    QCOMPARE(messages_.size(), 1);
    // pack/notes is listed as not made because the only file in it gave nothing.
    QCOMPARE(messages_[0].text, u"カテゴリ 2 件とアイテム 2 件を追加しました。\n"
                                u"重み付きの項目 2 件: 重みはメモに「weight: 数」として残しました\n\n"
                                u"読み飛ばしたもの:\n  # で始まるコメント 1 行\n\n"
                                u"中身が無いため作らなかったカテゴリ 3 件:\n"
                                u"  pack/empty\n  pack/notes/only comments\n  pack/notes"_s);

    // A file with nothing to import makes no category at all.
    messages_.clear();
    const std::size_t categories = app->store().category_ids_in_order().size();
    import_through_menu(*app, "import_file_action", files_.filePath(u"pack/empty.txt"_s));
    // Importing a file with nothing in it makes no category and explains why.
    QCOMPARE(app->store().category_ids_in_order().size(), categories);
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].text.contains(u"インポートするものがありませんでした: "_s + files_.filePath(u"pack/empty.txt"_s)),
             qPrintable(messages_[0].text));
}

void TestAppImport::nesting_limit_refuses_with_its_reason_data()
{
    QTest::addColumn<QString>("action");  // "import" a file, or "add child"
    QTest::addColumn<int>("chain");
    QTest::addColumn<bool>("refused");
    // The chain gives the depth of the selected category, and the new child lands one level
    // deeper. With a limit of 8, a chain of 7 lets the child sit at 8, while a chain of 8 would
    // put it at 9.
    const int limit = sorvane::MAX_CATEGORY_DEPTH;
    QTest::newRow("import at the limit") << u"import"_s << limit - 1 << false;
    QTest::newRow("import one past") << u"import"_s << limit << true;
    QTest::newRow("add child at the limit") << u"add child"_s << limit - 1 << false;
    QTest::newRow("add child one past") << u"add child"_s << limit << true;
}

void TestAppImport::nesting_limit_refuses_with_its_reason()
{
    QFETCH(QString, action);
    QFETCH(int, chain);
    QFETCH(bool, refused);
    QByteArray library = R"({"categories": [)";
    // Each level opens an object whose children hold the next one. For a chain of 2: n1 containing
    // n2, closed by two "]}".
    for (int i = 1; i <= chain; ++i) {
        library += R"({"id": "n)" + QByteArray::number(i) + R"(", "name": "L", "children": [)";
    }
    library += QByteArray("]}").repeated(chain) + R"(], "items": {}})";
    QVERIFY(app_fixture::use_library(dir_, library));
    make_files(files_.path(), {{u"deep.txt"_s, QByteArray("x\n")}});
    auto app = open_app();
    QVERIFY(app);
    // The deepest category of the chain, which receives the new child.
    const std::string last = "n" + std::to_string(chain);
    app->category_panel()->select(last);
    // Checks that the deepest row could be selected, so the action has its parent.
    QCOMPARE(app->category_panel()->get_selected(), std::optional<std::string>(last));
    const QByteArray before = read_file(dir_.filePath(u"prompts.json"_s));

    if (action == u"import"_s) {
        import_through_menu(*app, "import_file_action", files_.filePath(u"deep.txt"_s));
    } else {
        // The text hook answers the name prompt of add_child.
        sorvane::testing::set_ask_text_hook([](const QString&, const QString&, const QString&) {
            return std::optional<QString>(u"deep"_s);
        });
        app->category_panel()->add_child();
    }
    if (!refused) {
        QCOMPARE(child_ids(app->store(), last).size(), std::size_t(1));
        // The new child sits exactly at the limit.
        QCOMPARE(app->store().depth_of(child_ids(app->store(), last).front()), sorvane::MAX_CATEGORY_DEPTH);
        return;
    }
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, dialogs::Kind::Warning);
    // The expected reason goes through t() with the limit and limit + 1 filled in, so it matches
    // the language in use.
    const QString reason = sorvane::t(u"カテゴリの入れ子は {limit} 段までです。この操作では {depth} 段になるため、何も変更していません。"_s,
                                      {{u"limit"_s, sorvane::MAX_CATEGORY_DEPTH}, {u"depth"_s, sorvane::MAX_CATEGORY_DEPTH + 1}});
    QVERIFY2(messages_[0].text.endsWith(reason), qPrintable(messages_[0].text));
    // Refusal changes nothing: the file, the tree and the undo history stay as they were.
    QCOMPARE(read_file(dir_.filePath(u"prompts.json"_s)), before);
    QVERIFY(child_ids(app->store(), last).empty());
    QVERIFY(!app->store().can_undo());
}

void TestAppImport::cancel_is_final_and_the_window_takes_nothing_meanwhile()
{
    // Large enough that reading it whole outlasts many ticks of the progress dialog.
    QByteArray bytes;
    // A million lines, so reading the file is still under way while the hook runs.
    for (int i = 0; i < 1'000'000; ++i) {
        bytes += "entry " + QByteArray::number(i) + "\n";
    }
    const QString big = files_.filePath(u"big.txt"_s);
    const QString picture = files_.filePath(u"pic.png"_s);
    QVERIFY(write_file(big, bytes));
    QVERIFY(write_file(picture, image_builders::written_image("png")));
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->select("b");
    const QByteArray before = read_file(dir_.filePath(u"prompts.json"_s));
    const std::size_t items = app->store().item_count();

    // The QPointer becomes null once the dialog is deleted, so the timer never touches a freed
    // dialog.
    QPointer<QProgressDialog> progress;
    int shown_after_cancel = 0;
    QTimer watch;
    watch.setInterval(5);
    // Every 5 ms the timer counts a tick if the dialog is still visible after the cancel.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (progress != nullptr && progress->isVisible()) {
            ++shown_after_cancel;
        }
    });
    sorvane::testing::set_import_progress_hook([&](QProgressDialog& dialog) {
        progress = &dialog;
        // Cancels at once, then starts watching and drops an image on the item list while the
        // import is still running.
        dialog.findChild<QPushButton*>()->click();
        watch.start();
        // An image dropped on the item list while the import still runs.
        drop_files(*app, {picture}, app->item_panel()->mapTo(app.get(), app->item_panel()->rect().center()));
    });
    import_through_menu(*app, "import_file_action", big);
    watch.stop();
    // qWait lets anything still queued run before the checks.
    QTest::qWait(50);  // whatever the drop left queued would run now

    QCOMPARE(shown_after_cancel, 0);
    // Neither the cancelled import nor the image drop added an item, made an undo step, wrote the
    // file or showed a message.
    QCOMPARE(app->store().item_count(), items);
    QVERIFY(!app->store().can_undo());
    QCOMPARE(read_file(dir_.filePath(u"prompts.json"_s)), before);
    QVERIFY(messages_.isEmpty());
}

void TestAppImport::adding_says_so_and_cannot_be_cancelled()
{
    QByteArray bytes;
    // 12000 lines, enough to bring up the progress dialog.
    for (int i = 0; i < 12000; ++i) {
        bytes += "entry " + QByteArray::number(i) + "\n";
    }
    const QString path = files_.filePath(u"big.txt"_s);
    QVERIFY(write_file(path, bytes));
    sorvane::i18n::set_language(u"en"_s);
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->select("a");
    // What the progress dialog shows while the categories are made, and a
    // click on its Cancel button then.
    QStringList during;
    // Called on each store change while the import adds categories and items. It records the
    // dialog's label, its visibility and whether Cancel is enabled, then clicks Cancel.
    const sorvane::StoreSubscription listening = app->store().subscribe([&](const sorvane::LibraryChange&) {
        for (QProgressDialog* dialog : app->findChildren<QProgressDialog*>()) {
            QPushButton* cancel = dialog->findChild<QPushButton*>();
            during << dialog->labelText() << QString::number(dialog->isVisible())
                   << QString::number(cancel != nullptr && cancel->isEnabled());
            if (cancel != nullptr) {
                cancel->click();
            }
        }
    });
    import_through_menu(*app, "import_file_action", path);

    // Exactly one set of three entries: a visible "Adding…" dialog whose Cancel is disabled.
    QCOMPARE(during, (QStringList{u"Adding…"_s, u"1"_s, u"0"_s}));
    QVERIFY(app->findChild<QProgressDialog*>() == nullptr);
    const std::vector<std::string> children = child_ids(app->store(), std::string("a"));
    // All 12000 items arrive despite the click, followed by the usual summary.
    QCOMPARE(app->store().get_items(children.back()).size(), std::size_t(12000));
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].title, u"Import finished"_s);
}

void TestAppImport::folder_import_leaves_out_the_apps_own_files()
{
    // The application folder itself, the folder dialog's default: its own
    // library, backups, images and cache are no wildcards; its wildcards are.
    make_files(dir_.path(), {{u"wildcards/colors.txt"_s, QByteArray("red\nblue\n")},
                             {u"backups/prompts_20250101_000000.json"_s, QByteArray(R"(["old"])")},
                             {u"cache/notes.txt"_s, QByteArray("cached\n")},
                             {u"images/list.txt"_s, QByteArray("picture\n")}});
    auto app = open_app();
    QVERIFY(app);
    app->category_panel()->tree()->clearSelection();
    // Imports the app's own folder, dir_, as a whole.
    import_through_menu(*app, "import_folder_action", dir_.path());

    const std::string id = child_ids(app->store(), std::nullopt).back();
    // Only the wildcards folder becomes categories.
    QCOMPARE(subtree(app->store(), id),
             (QStringList{u"/wildcards"_s, u"/wildcards/colors"_s, u"/wildcards/colors | red | red | "_s,
                          u"/wildcards/colors | blue | blue | "_s}));
    QCOMPARE(messages_.size(), 1);
    // The summary counts 4 of the app's own entries as left out.
    QVERIFY2(messages_[0].text.contains(u"アプリ自身のデータ（ライブラリ・設定・バックアップ・画像・キャッシュ）4 件"_s),
             qPrintable(messages_[0].text));
}

// QTEST_MAIN builds the QApplication and runs the slots, pairing each with its _data rows.
QTEST_MAIN(TestAppImport)
#include "test_app_import.moc"
