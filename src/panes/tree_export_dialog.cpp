/*
 * Exports a category and all its child categories. export_category_tree reads the category's name,
 * then gets a format choice from TreeExportDialog, or from a test hook standing in for its modal
 * run. It then takes one of two paths. The wildcard path picks a folder, plans the files and stops
 * if they hold no lines. It then asks about replacing existing files and about risky lines before
 * writing. The styles path collects styles, asks for a file, settles repeated names and writes CSV
 * or JSON. On either path, a SaveError thrown by a writer becomes an error box.
 */
#include "panes/tree_export_dialog.h"

#include "interchange/style_json.h"
#include "interchange/styles_csv.h"
#include "interchange/tree_export.h"
#include "library/atomic_file.h"
#include "library/data_store.h"
#include "library/record_view.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QRadioButton>

#include <initializer_list>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// How many file names or lines a question shows before "…".
constexpr int kShownNames = 5;

// A function-local static, built on first use. While it is empty, ask_choice runs the real dialog
// with exec.
testing::TreeExportDialogHook& dialog_hook()
{
    static testing::TreeExportDialogHook hook;
    return hook;
}

// The names or lines shown in a question, one a line, with "…" when there are more.
QString first_few(const QStringList& texts, int total)
{
    // Callers may pass a list already cut to kShownNames, so `total` decides the "…". For example,
    // 5 names with a total of 7 show five lines and then "…".
    QString shown = texts.mid(0, kShownNames).join(u'\n');
    return total > kShownNames ? shown + u"\n…"_s : shown;
}

std::optional<TreeExportChoice> ask_choice(QWidget* parent, const QString& category_name)
{
    TreeExportDialog dialog(parent, category_name);
    // The hook receives the fully built dialog and returns whether it counts as accepted. Tests
    // can therefore tick buttons and skip the modal loop, and the choice is still read from the
    // same widgets.
    const bool accepted = dialog_hook() ? dialog_hook()(dialog) : dialog.exec() == QDialog::Accepted;
    if (!accepted) {
        return std::nullopt;
    }
    return dialog.choice();
}

void report_failure(QWidget* parent, const SaveError& error)
{
    dialogs::critical(parent, t(u"書き出しに失敗しました"_s), QString::fromUtf8(error.what()));
}

void report_nothing(QWidget* parent)
{
    dialogs::information(parent, t(u"書き出すものがありません"_s), t(u"対象のプロンプトが空でした。"_s));
}

int line_count(const std::vector<interchange::ExportFile>& files)
{
    // Totals the lines across all planned files. A total of 0 covers both no files and only empty
    // files, and the caller then writes nothing.
    int lines = 0;
    for (const interchange::ExportFile& file : files) {
        lines += static_cast<int>(file.lines.size());
    }
    return lines;
}

// One question for every planned file that already exists, named below the
// chosen folder; true to go on.
bool confirm_replace(QWidget* parent, const QString& folder, const std::vector<interchange::ExportFile>& files)
{
    const QStringList existing = interchange::existing_files(files);
    if (existing.isEmpty()) {
        return true;
    }
    QStringList names;
    // Only the first kShownNames paths are turned into names relative to the chosen folder. The
    // full count of existing files still goes to first_few and into {n}.
    for (const QString& path : existing.mid(0, kShownNames)) {
        names << QDir(folder).relativeFilePath(path);
    }
    const TValues values{{u"n"_s, static_cast<qlonglong>(existing.size())},
                         {u"files"_s, first_few(names, static_cast<int>(existing.size()))}};
    // Enter must not replace a folder of files: No is the default.
    return dialogs::ask_yes_no(parent, t(u"ファイルの置き換え"_s),
                               t(u"{n} 個のファイルがすでにあります。置き換えますか？\n{files}"_s, values),
                               dialogs::DefaultAnswer::No);
}

// A warning about lines that wildcard readers drop or fail on; true to go on.
bool confirm_risky_lines(QWidget* parent, const std::vector<interchange::ExportFile>& files)
{
    // The check counts every risky line but keeps at most kShownNames of them in check.first. The
    // count decides both whether to ask and whether "…" appears.
    const interchange::LineCheck check = interchange::check_wildcard_lines(files, kShownNames);
    if (check.count == 0) {
        return true;
    }
    const TValues values{{u"n"_s, check.count}, {u"lines"_s, first_few(check.first, check.count)}};
    return dialogs::ask_yes_no(
        parent, t(u"ワイルドカードとして読めない行"_s),
        t(u"{n} 行は、# で始まるか $ や % を含むか波括弧の対応が取れていないため、"
          u"ワイルドカードを読むツールで無視されるかエラーになります。\n{lines}\nこのまま書き出しますか？"_s,
          values));
}

void export_wildcards(QWidget* parent, const DataStore& store, const std::string& id, const TreeExportChoice& choice)
{
    const QString folder =
        dialogs::existing_folder(parent, t(u"書き出し先のフォルダ"_s), config::default_wildcard_dir());
    if (folder.isEmpty()) {
        return;
    }
    const std::vector<interchange::ExportFile> files =
        interchange::plan_wildcard_export(store, id, folder, {choice.reference_names, choice.field});
    // This test comes before any question, so an empty plan asks nothing about replacing files or
    // about risky lines.
    if (line_count(files) == 0) {
        report_nothing(parent);
        return;
    }
    // The replace question comes first and the risky-lines warning second. Short-circuiting means
    // a No to the first never shows the second, and either No stops before anything is written.
    if (!confirm_replace(parent, folder, files) || !confirm_risky_lines(parent, files)) {
        return;
    }
    int written = 0;
    try {
        // The report shows the line count returned by the writer, next to the number of planned
        // files.
        written = interchange::write_wildcard_export(files);
    } catch (const SaveError& error) {
        report_failure(parent, error);
        return;
    }
    const TValues values{{u"files"_s, static_cast<qlonglong>(files.size())}, {u"n"_s, written}, {u"path"_s, folder}};
    dialogs::information(parent, t(u"書き出し完了"_s),
                         t(u"{files} 個のファイルに {n} 行を書き出しました。\n{path}"_s, values));
}

// The save dialog for a styles file: its title, filter and suffix follow the format.
QString ask_styles_path(QWidget* parent, const QString& category_name, bool csv)
{
    // The suffix has no dot. It builds the default name from safe_file_name(category_name) and is
    // also passed as the suffix the save dialog applies.
    const QString suffix = csv ? u"csv"_s : u"json"_s;
    const QString filter = csv ? t(u"CSV ファイル"_s) + u" (*.csv)"_s : t(u"JSON ファイル"_s) + u" (*.json)"_s;
    return dialogs::save_file_name(parent, t(u"スタイルの保存先"_s), config::default_wildcard_dir(),
                                   interchange::safe_file_name(category_name) + u'.' + suffix,
                                   {filter, dialogs::all_files_filter()}, suffix);
}

// A warning about names that several styles carry, offering names with the
// category path instead; the names to write, or nullopt to stop.
std::optional<std::vector<interchange::ImportItem>> settle_style_names(QWidget* parent, const DataStore& store,
                                                                       const std::string& id,
                                                                       std::vector<interchange::ImportItem> styles)
{
    // When no name repeats, the collected list is returned unchanged and no question is asked.
    const QStringList repeated = interchange::repeated_style_names(styles);
    if (repeated.isEmpty()) {
        return styles;
    }
    const TValues values{{u"n"_s, static_cast<qlonglong>(repeated.size())},
                         {u"names"_s, first_few(repeated, static_cast<int>(repeated.size()))}};
    const int answer = dialogs::ask_answers(
        parent, t(u"同じ名前のスタイル"_s),
        t(u"{n} 個の名前が複数のスタイルに使われています。名前でスタイルを選ぶツールでは、"
          u"同じ名前のうち1つしか使えません。\n{names}\n"
          u"カテゴリのパスを付けた名前（「フォルダ/サブ/名前」）にすると、名前が重なりません。"_s,
          values),
        {t(u"パス付きの名前で書き出す"_s), t(u"このまま書き出す"_s)});
    // A negative answer, from a dialog closed without picking a button, stops the export.
    if (answer < 0) {
        return std::nullopt;
    }
    if (answer == 0) {
        // Index 0 collects the styles again with CategoryPaths names instead of renaming the list
        // passed in. Any other non-negative answer keeps that list as it is.
        return interchange::collect_styles(store, id, interchange::StyleNames::CategoryPaths);
    }
    return styles;
}

void export_styles(QWidget* parent, const DataStore& store, const std::string& id, const QString& category_name,
                   bool csv)
{
    // Collected with collect_styles' default naming. An empty result stops the export before the
    // save dialog opens.
    std::vector<interchange::ImportItem> titled = interchange::collect_styles(store, id);
    if (titled.empty()) {
        report_nothing(parent);
        return;
    }
    const QString path = ask_styles_path(parent, category_name, csv);
    if (path.isEmpty()) {
        return;
    }
    // Repeated names are settled only after a path is chosen. Cancelling the save dialog therefore
    // never shows the names question.
    const std::optional<std::vector<interchange::ImportItem>> styles =
        settle_style_names(parent, store, id, std::move(titled));
    if (!styles) {
        return;
    }
    try {
        // The ternary only chooses which writer runs; a SaveError from either one lands in the
        // same handler.
        csv ? interchange::write_styles_csv(*styles, path) : interchange::write_style_json(*styles, path);
    } catch (const SaveError& error) {
        report_failure(parent, error);
        return;
    }
    const TValues values{{u"n"_s, static_cast<qlonglong>(styles->size())}, {u"path"_s, path}};
    dialogs::information(parent, t(u"書き出し完了"_s), t(u"{n} 件のスタイルを書き出しました。\n{path}"_s, values));
}

}  // namespace

TreeExportDialog::TreeExportDialog(QWidget* parent, const QString& category_name) : QDialog(parent)
{
    setObjectName(u"tree_export_dialog"_s);
    setWindowTitle(t(u"エクスポート"_s));
    auto* root = new QVBoxLayout(this);
    root->addWidget(new QLabel(t(u"「{name}」を子カテゴリごと書き出します。"_s, {{u"name"_s, category_name}}), this));
    build_choices(root);
    build_buttons(root);
    // The format and field defaults are set in build_choices before the toggled connection exists,
    // so this call brings the options' enabled state into line with them.
    _update_wildcard_options();
}

void TreeExportDialog::build_choices(QVBoxLayout* root)
{
    wildcards_ = add_radio(t(u"ワイルドカードフォルダ"_s), u"format_wildcards"_s);
    reference_names_ = new QCheckBox(t(u"ワイルドカードの参照で使える名前にする"_s), this);
    reference_names_->setObjectName(u"reference_names"_s);
    prompts_ = add_radio(t(u"プロンプトを書き出し"_s), u"field_text"_s);
    negatives_ = add_radio(t(u"ネガティブを書き出し"_s), u"field_neg"_s);
    csv_ = add_radio(t(u"styles.csv（A1111・Forge）"_s), u"format_styles_csv"_s);
    json_ = add_radio(t(u"スタイル JSON"_s), u"format_style_json"_s);

    // The wildcard options sit indented under their format.
    auto* wildcard_options = new QVBoxLayout;
    wildcard_options->setContentsMargins(24, 0, 0, 0);
    // Reference names and the two field buttons sit indented 24 px under the wildcard format.
    // _update_wildcard_options enables and disables them together.
    for (QWidget* option : std::initializer_list<QWidget*>{reference_names_, prompts_, negatives_}) {
        wildcard_options->addWidget(option);
    }
    root->addWidget(wildcards_);
    root->addLayout(wildcard_options);
    root->addWidget(csv_);
    root->addWidget(json_);

    // The field is a choice of its own, apart from the format.
    auto* formats = new QButtonGroup(this);
    // Two exclusive groups let one format and one field be checked at the same time. Without them,
    // all five radios sharing this parent would form a single exclusive set.
    for (QRadioButton* radio : {wildcards_, csv_, json_}) {
        formats->addButton(radio);
    }
    auto* fields = new QButtonGroup(this);
    fields->addButton(prompts_);
    fields->addButton(negatives_);
    wildcards_->setChecked(true);
    prompts_->setChecked(true);
    // Only wildcards_ is connected. Checking csv_ or json_ unchecks it through the group, which
    // also emits toggled, so one slot covers every format change.
    connect(wildcards_, &QRadioButton::toggled, this, &TreeExportDialog::_update_wildcard_options);
}

void TreeExportDialog::build_buttons(QVBoxLayout* root)
{
    dialogs::add_ok_cancel(this, root, u"OK"_s);
}

QRadioButton* TreeExportDialog::add_radio(const QString& text, const QString& name)
{
    auto* radio = new QRadioButton(text, this);
    radio->setObjectName(name);
    return radio;
}

void TreeExportDialog::_update_wildcard_options()
{
    const bool wildcards = wildcards_->isChecked();
    reference_names_->setEnabled(wildcards);
    prompts_->setEnabled(wildcards);
    negatives_->setEnabled(wildcards);
}

TreeExportChoice TreeExportDialog::choice() const
{
    TreeExportChoice choice;
    // Neither csv_ nor wildcards_ checked maps to StyleJson.
    choice.format = wildcards_->isChecked() ? TreeExportFormat::Wildcards
                    : csv_->isChecked()     ? TreeExportFormat::StylesCsv
                                            : TreeExportFormat::StyleJson;
    // Reference names and the field are read even for the style formats. export_category_tree
    // passes them on only for wildcards.
    choice.reference_names = reference_names_->isChecked();
    choice.field = negatives_->isChecked() ? "neg" : "text";
    return choice;
}

void export_category_tree(QWidget* parent, const DataStore& store, const std::string& category_id)
{
    // An unknown category id ends the export silently, with no dialog.
    const json::Object* node = store.get_category(category_id);
    if (node == nullptr) {
        return;
    }
    const QString name = CategoryView(*node).name();  // read now: the dialogs run their own event loops
    const std::optional<TreeExportChoice> choice = ask_choice(parent, name);
    if (!choice) {
        return;
    }
    // Any format other than Wildcards is a styles export, and csv_ picks CSV over JSON.
    if (choice->format == TreeExportFormat::Wildcards) {
        export_wildcards(parent, store, category_id, *choice);
    } else {
        export_styles(parent, store, category_id, name, choice->format == TreeExportFormat::StylesCsv);
    }
}

namespace testing {

void set_tree_export_dialog_hook(TreeExportDialogHook hook)
{
    // Replaces the hook for every later export; an empty hook brings back the real modal dialog.
    dialog_hook() = std::move(hook);
}

}  // namespace testing

}  // namespace sorvane
