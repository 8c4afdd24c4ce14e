// The commands: reading the library file, finding categories by path,
// importing and merging under the single-instance lock, exporting, listing,
// searching.
#include "cli/cli.h"
#include "cli/cli_internal.h"

#include "interchange/import_seed.h"
#include "interchange/import_update.h"
#include "interchange/importer.h"
#include "interchange/style_json.h"
#include "interchange/styles_csv.h"
#include "interchange/tree_export.h"
#include "library/library_lock.h"
#include "library/library_merge.h"
#include "library/record_view.h"
#include "panes/item_search.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "shell/single_instance.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::cli {

namespace {

QString qtext(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

// Reads the file once only to see that it parses; the parsed value is dropped and the store is
// then built from the path. A missing file skips this check and still yields a store.
std::unique_ptr<DataStore> open_library(QTextStream& err)
{
    const QString path = config::prompts_json_path();
    if (QFileInfo::exists(path)) {
        try {
            DataStore::_read_json(path);
        } catch (const std::exception& error) {
            err << t(u"ライブラリを読めませんでした: {reason}"_s,
                     {{u"reason"_s, path + u": "_s + QString::fromUtf8(error.what())}})
                << '\n';
            return nullptr;
        }
    }
    return std::make_unique<DataStore>(path);
}

namespace {

// The category at `path`, or nullopt with a message.
std::optional<std::string> category_or_report(const DataStore& store, const QString& path, QTextStream& err)
{
    // An empty path also ends up here, since find_category_path gives nullopt for it, so the
    // message then names an empty path.
    std::optional<std::string> id = find_category_path(store, path);
    if (!id) {
        err << t(u"カテゴリが見つかりません: {path}"_s, {{u"path"_s, path}}) << '\n';
    }
    return id;
}

// The children of a category (the top level for nullopt).
const json::Array& children_of(const DataStore& store, const std::optional<std::string>& id)
{
    if (!id) {
        return store.categories();
    }
    // get_category is dereferenced without a check because the only caller, match_path, passes ids
    // it took from nodes of the tree itself.
    return CategoryView(*store.get_category(*id)).children();
}

// Depth-first search of one level of names against the rest of the path. A whole match ends the
// search, and a name followed by '/' descends with the text after the slash. A failed descent
// falls through to later siblings. For "A/B", a top-level category literally named "A/B" is still
// found after the search under "A" fails. Among siblings with the same name, the first in order
// wins.
std::optional<std::string> match_path(const DataStore& store, const std::optional<std::string>& parent,
                                      const QString& rest)
{
    for (const json::Value& node : children_of(store, parent)) {
        const CategoryView category(node);
        const QString name = category.name();
        if (rest == name) {
            return category.id();
        }
        if (rest.startsWith(name + u'/')) {
            if (std::optional<std::string> found = match_path(store, category.id(), rest.mid(name.size() + 1))) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// Holds the single-instance lock file through a descriptor of its own while
// an import runs, so neither the program nor a second import starts
// meanwhile; and the library's own lock, which also sees a window started
// with another runtime folder or as another user.
class ImportLock {
public:
    // The library lock is taken in the member initialiser, before the lock file is opened in the
    // body.
    ImportLock() : library_(config::prompts_json_path())
    {
        const QByteArray path = QFile::encodeName(single_instance::LOCK_PATH());
        // O_NOFOLLOW refuses a symbolic link at the lock path and O_CLOEXEC keeps the descriptor
        // out of child processes; mode 0600 only applies when the file is created here.
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Like the program: where no lock file can be made, there is no protection to respect.
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // Only EWOULDBLOCK, meaning another holder, counts as busy. Any other flock failure
            // leaves the import allowed, as a failed open does.
            busy_ = errno == EWOULDBLOCK;
        }
    }
    // Closing the descriptor drops the flock taken in the constructor.
    ~ImportLock()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ImportLock(const ImportLock&) = delete;
    ImportLock& operator=(const ImportLock&) = delete;

    // Busy when either lock is held elsewhere. Callers check this once right after construction
    // and keep the object alive until the write is done.
    bool busy() const { return busy_ || !library_.acquired(); }

private:
    // Stays -1 when the lock file could not be opened, and no flock is held then.
    int fd_ = -1;
    bool busy_ = false;
    LibraryLock library_;
};

// The categories an import left out because nothing was in them, one a line.
void report_empty(const interchange::ImportPlan& plan, QTextStream& err)
{
    if (plan.empty.isEmpty()) {
        return;
    }
    err << t(u"中身が無いため作らなかったカテゴリ {count} 件:"_s, {{u"count"_s, qulonglong(plan.empty.size())}})
        << '\n';
    for (const QString& path : plan.empty) {
        // Each path is printed prefixed with the imported root's name.
        err << "  " << plan.root.name << '/' << path << '\n';
    }
}

void report_weighted(const interchange::ImportPlan& plan, QTextStream& err)
{
    // Nothing is printed when no item carried a weight.
    if (plan.weighted > 0) {
        err << t(u"重み付きの項目 {count} 件: 重みはメモに「weight: 数」として残しました"_s,
                 {{u"count"_s, plan.weighted}})
            << '\n';
    }
}

// Brings the existing category up to date with the seed and says what was added.
int update_category(DataStore& store, const std::string& id, const CategorySeed& seed,
                    const interchange::ImportPlan& plan, QTextStream& err)
{
    // plan_update works out what the seed has that the existing category lacks. Only those
    // additions go to the store, with the root name passed along.
    interchange::ImportUpdate update = interchange::plan_update(store, id, seed);
    store.add_to_categories(std::move(update.additions), plan.root.name);
    err << t(u"「{name}」を更新しました: カテゴリ {categories} 件、アイテム {items} 件を足しました"_s,
             {{u"name"_s, plan.root.name},
              {u"categories"_s, qulonglong(update.categories)},
              {u"items"_s, qulonglong(update.items)}})
        << '\n';
    report_weighted(plan, err);
    return EXIT_OK;
}

void report_problems(const interchange::ImportPlan& plan, QTextStream& err)
{
    for (const interchange::ImportProblem& problem : plan.problems) {
        err << problem.file;
        // A line of zero or less is left out, giving just "file: message".
        if (problem.line > 0) {
            err << ':' << problem.line;
        }
        err << ": " << problem.message << '\n';
    }
}

// Names several styles share: tools that look styles up by name reach one of each.
void warn_repeated_names(const std::vector<interchange::ImportItem>& styles, QTextStream& err)
{
    const QStringList repeated = interchange::repeated_style_names(styles);
    if (repeated.isEmpty()) {
        return;
    }
    err << t(u"{count} 個の名前が複数のスタイルに使われています（名前で選ぶツールでは1つしか使えません）。"
             u"--path-names でカテゴリのパスを付けた名前にできます:"_s,
             {{u"count"_s, static_cast<qlonglong>(repeated.size())}})
        << '\n';
    // The count printed above covers every repeated name, but at most the first five are listed.
    for (const QString& name : repeated.mid(0, 5)) {
        err << "  " << name << '\n';
    }
}

// True, with a message naming the first, when the export would replace a file
// and --force was not given.
bool refuses_to_replace(const QStringList& existing, const Arguments& args, QTextStream& err)
{
    // --force skips the check entirely; an empty list means no file would be replaced.
    if (existing.isEmpty() || args.flags.contains(u"--force"_s)) {
        return false;
    }
    err << t(u"すでにあるファイルは置き換えません: {path}\n置き換えるには --force を付けてください"_s,
             {{u"path"_s, existing.first()}})
        << '\n';
    return true;
}

int write_export(const DataStore& store, const std::string& id, const Arguments& args, QTextStream& err)
{
    const QString format = args.values.value(u"--format"_s);
    const QString out_path = args.values.value(u"--out"_s);
    // Wildcards may write many files under --out, so the existing ones are gathered from the plan.
    // The other formats write one file at --out and check only that path.
    if (format == u"wildcards"_s) {
        interchange::WildcardExportOptions options;
        options.keep_repeats = args.flags.contains(u"--keep-repeats"_s);
        const std::vector<interchange::ExportFile> files =
            interchange::plan_wildcard_export(store, id, out_path, options);
        if (refuses_to_replace(interchange::existing_files(files), args, err)) {
            return EXIT_BAD_INPUT;
        }
        // The line check only warns: the export is still written when lines are flagged, and the
        // sample lines in check.first are listed first.
        const interchange::LineCheck check = interchange::check_wildcard_lines(files);
        if (check.count > 0) {
            err << t(u"ワイルドカードとして読み飛ばされるか失敗する行が {count} 行あります:"_s,
                     {{u"count"_s, check.count}})
                << '\n';
            for (const QString& line : check.first) {
                err << "  " << line << '\n';
            }
        }
        interchange::write_wildcard_export(files);
        return EXIT_OK;
    }
    if (refuses_to_replace(QFileInfo::exists(out_path) ? QStringList{out_path} : QStringList(), args, err)) {
        return EXIT_BAD_INPUT;
    }
    const bool path_names = args.flags.contains(u"--path-names"_s);
    const std::vector<interchange::ImportItem> styles = interchange::collect_styles(
        store, id, path_names ? interchange::StyleNames::CategoryPaths : interchange::StyleNames::Titles);
    warn_repeated_names(styles, err);
    // Anything but styles-csv writes JSON. export_command has already limited the format to three
    // names, so that means styles-json here.
    if (format == u"styles-csv"_s) {
        interchange::write_styles_csv(styles, out_path);
    } else {
        interchange::write_style_json(styles, out_path);
    }
    return EXIT_OK;
}

// The library as the store holds it, as a top-level object.
json::Value library_root(const DataStore& store)
{
    // merge_command compares this value with the other file and with a backup, and checks
    // afterwards whether the merge changed it.
    json::Object root;
    root.set("categories", json::Value(store.categories()));
    root.set("items", json::Value(store.items()));
    root.set("ui_state", json::Value(store.ui_state()));
    return json::Value(std::move(root));
}

// What the merge brought in: the summary, one line per record, and the
// categories renamed on both sides.
void report_merge(const MergeSummary& summary, QTextStream& out)
{
    const QString text = merge_summary_text(summary);
    // An empty summary text stands for a merge that brought nothing in, and the fixed message is
    // printed instead.
    out << (text.isEmpty() ? t(u"取り込む変更はありませんでした"_s) : text) << '\n';
    for (const QString& line : summary.details) {
        out << "  " << line << '\n';
    }
    for (const QString& names : summary.rename_conflicts) {
        out << t(u"両方で名前が変わったカテゴリ（こちらの名前を残します）: {names}"_s, {{u"names"_s, names}}) << '\n';
    }
}

}  // namespace

std::optional<std::string> find_category_path(const DataStore& store, const QString& path)
{
    // An empty path never matches, not even a category with an empty name.
    return path.isEmpty() ? std::nullopt : match_path(store, std::nullopt, path);
}

int import_command(const Arguments& args, QTextStream& /*out*/, QTextStream& err)
{
    const bool update = args.flags.contains(u"--update"_s);
    // The flag clash is checked before the lock, so a usage error never reports the program as
    // running.
    if (update && args.flags.contains(u"--as-new"_s)) {
        err << t(u"--update と --as-new は一緒には使えません"_s) << '\n';
        return EXIT_USAGE;
    }
    // Held as a local until the command returns, so the library write below happens under both
    // locks.
    const ImportLock lock;
    if (lock.busy()) {
        err << t(u"Sorvane が起動中のためインポートできません。終了してからやり直してください"_s) << '\n';
        return EXIT_BUSY;
    }
    // The source is expected as the first positional word handed over by the dispatcher.
    const QString source = args.positional.first();
    if (!QFileInfo::exists(source)) {
        err << t(u"ファイルもフォルダもありません: {path}"_s, {{u"path"_s, source}}) << '\n';
        return EXIT_BAD_INPUT;
    }
    const interchange::ImportPlan plan = interchange::read_import(source);
    // Problems are printed before the decision, so with --skip-bad the user still sees which files
    // were passed over.
    report_problems(plan, err);
    const bool folder = QFileInfo(source).isDir();
    // A bad single file always aborts, and only a folder with --skip-bad goes on with the files
    // that could be read. For example, a folder with two bad CSV files and no --skip-bad prints
    // both problems and imports nothing.
    if (!plan.problems.empty() && (!folder || !args.flags.contains(u"--skip-bad"_s))) {
        err << t(u"読めないファイルがあるため何もインポートしませんでした（フォルダでは --skip-bad で残りをインポートできます）"_s) << '\n';
        return EXIT_BAD_INPUT;
    }
    report_empty(plan, err);
    // A source with nothing in it succeeds without touching the library, which is only opened
    // after this point.
    if (!interchange::has_content(plan.root)) {
        err << t(u"インポートするものがありませんでした: {path}"_s, {{u"path"_s, source}}) << '\n';
        return EXIT_OK;
    }
    const std::unique_ptr<DataStore> store = open_library(err);
    if (!store) {
        return EXIT_BAD_INPUT;
    }
    std::optional<std::string> parent;
    if (args.values.contains(u"--into"_s)) {
        // An --into path that does not resolve stops the import rather than falling back to the
        // top level.
        parent = category_or_report(*store, args.values.value(u"--into"_s), err);
        if (!parent) {
            return EXIT_BAD_INPUT;
        }
    }
    CategorySeed seed = interchange::to_seed(plan.root, args.flags.contains(u"--keep-repeats"_s));
    // A clash is only a direct child of the target parent that has the same name as the imported
    // root.
    const std::optional<std::string> existing = interchange::find_child_named(*store, parent, plan.root.name);
    if (existing && !update && !args.flags.contains(u"--as-new"_s)) {
        err << t(u"「{name}」という名前のカテゴリがすでにあります。そのカテゴリに無いプロンプトだけを足すには --update を、「{new_name}」として追加するには --as-new を付けてください"_s,
                 {{u"name"_s, plan.root.name},
                  {u"new_name"_s, interchange::free_child_name(*store, parent, plan.root.name)}})
            << '\n';
        return EXIT_BAD_INPUT;
    }
    try {
        // --update merges into the existing category and prints its own counts, so the totals
        // below are skipped.
        if (existing && update) {
            return update_category(*store, *existing, seed, plan, err);
        }
        if (existing) {
            // --as-new keeps the seed but gives it a free sibling name, the same one the refusal
            // message above suggests.
            seed.name = interchange::free_child_name(*store, parent, plan.root.name).toStdString();
        }
        store->add_category_tree(std::move(seed), parent);
    } catch (const DepthLimitError& error) {
        err << error.text() << '\n';
        return EXIT_BAD_INPUT;
    } catch (const std::exception& error) {
        err << t(u"ライブラリを保存できませんでした: {reason}"_s, {{u"reason"_s, QString::fromUtf8(error.what())}})
            << '\n';
        return EXIT_BAD_INPUT;
    }
    const bool kept = args.flags.contains(u"--keep-repeats"_s);
    // Kept repeats move from the skipped count into the item count. For example, 10 items, 3
    // repeats and 5 skipped lines with --keep-repeats print 13 items and 2 skipped.
    const std::size_t repeats = kept ? interchange::count_repeats(plan.root) : 0;
    err << t(u"インポートしました: カテゴリ {categories} 件、アイテム {items} 件、読み飛ばした行 {skipped} 件、読めなかったファイル {bad} 件"_s,
             {{u"categories"_s, qulonglong(interchange::count_categories(plan.root))},
              {u"items"_s, qulonglong(interchange::count_items(plan.root) + repeats)},
              {u"skipped"_s, plan.skipped.total() - int(repeats)},
              {u"bad"_s, qulonglong(plan.problems.size())}})
        << '\n';
    report_weighted(plan, err);
    return EXIT_OK;
}

int export_command(const Arguments& args, QTextStream& /*out*/, QTextStream& err)
{
    const QString format = args.values.value(u"--format"_s);
    const QString out_path = args.values.value(u"--out"_s);
    const QStringList formats{u"wildcards"_s, u"styles-csv"_s, u"styles-json"_s};
    // The options are checked before the library is opened, so a usage error never reads the file.
    if (!formats.contains(format) || out_path.isEmpty()) {
        err << t(u"--format（wildcards・styles-csv・styles-json）と --out を指定してください"_s) << '\n';
        return EXIT_USAGE;
    }
    const std::unique_ptr<DataStore> store = open_library(err);
    if (!store) {
        return EXIT_BAD_INPUT;
    }
    const std::optional<std::string> id = category_or_report(*store, args.positional.first(), err);
    if (!id) {
        return EXIT_BAD_INPUT;
    }
    try {
        // Any exception from planning or writing becomes a bad-input exit that carries its
        // message.
        return write_export(*store, *id, args, err);
    } catch (const std::exception& error) {
        err << t(u"書き出しに失敗しました: {reason}"_s, {{u"reason"_s, QString::fromUtf8(error.what())}}) << '\n';
        return EXIT_BAD_INPUT;
    }
}

int list_command(const Arguments& args, QTextStream& out, QTextStream& err)
{
    const std::unique_ptr<DataStore> store = open_library(err);
    if (!store) {
        return EXIT_BAD_INPUT;
    }
    // Without a category path, every category's full path is printed in store order; with one, the
    // titles of that category's items are printed.
    if (args.positional.isEmpty()) {
        for (const std::string& id : store->category_ids_in_order()) {
            out << qtext(store->get_category_path(id)) << '\n';
        }
        return EXIT_OK;
    }
    const std::optional<std::string> id = category_or_report(*store, args.positional.first(), err);
    if (!id) {
        return EXIT_BAD_INPUT;
    }
    for (const json::Value& record : store->get_items(*id)) {
        out << ItemView(record).title() << '\n';
    }
    return EXIT_OK;
}

int search_command(const Arguments& args, QTextStream& out, QTextStream& err)
{
    const std::unique_ptr<DataStore> store = open_library(err);
    if (!store) {
        return EXIT_BAD_INPUT;
    }
    ItemSearch search;
    // The store's own name-only setting decides whether the search looks only at names.
    const SearchResults results = search.run(*store, args.positional.first(), store->search_name_only());
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each hit is printed as its category path and title, separated by a tab.
        out << results.path(i) << '\t' << ItemView(results.record(i)).title() << '\n';
    }
    return EXIT_OK;
}

}  // namespace sorvane::cli

namespace sorvane::cli {

int merge_command(const Arguments& args, QTextStream& out, QTextStream& err)
{
    const bool dry_run = args.flags.contains(u"--dry-run"_s);
    // A dry run writes nothing, so like the other reading commands it runs
    // while the program is open.
    std::optional<ImportLock> lock;
    // emplace takes both locks only for a real merge; on a dry run the optional stays empty and
    // nothing is locked.
    if (!dry_run && lock.emplace().busy()) {
        err << t(u"Sorvane が起動中のため統合できません。終了してからやり直してください"_s) << '\n';
        return EXIT_BUSY;
    }
    const QString source = args.positional.first();
    json::Value theirs;
    try {
        // The other file is read before our library, so an unreadable source stops the command
        // before anything else is opened.
        theirs = DataStore::_read_json(source);
    } catch (const std::exception& error) {
        err << t(u"統合するファイルを読めませんでした: {reason}"_s,
                 {{u"reason"_s, source + u": "_s + QString::fromUtf8(error.what())}})
            << '\n';
        return EXIT_BAD_INPUT;
    }
    const std::unique_ptr<DataStore> store = open_library(err);
    if (!store) {
        return EXIT_BAD_INPUT;
    }
    // This snapshot is taken before any change. It is used both to find a base backup and,
    // afterwards, to see whether the merge changed anything.
    const json::Value ours = library_root(*store);
    const QFileInfo library(store->path());
    const std::optional<MergeBase> base =
        find_merge_base(store->_backup_dir(), ours,
                        library.exists() ? library.lastModified() : QDateTime::currentDateTime(), theirs,
                        QFileInfo(source).lastModified());
    out << (base ? t(u"基準にしたバックアップ: {name}"_s, {{u"name"_s, QFileInfo(base->path).fileName()}})
                 : t(u"共通の元になるバックアップが無いため、ID で突き合わせて両方を残します"_s))
        << '\n';
    // This merge only produces the report and a result to compare. The store does its own merge_in
    // below, given the same base.
    const MergeResult merged = merge_libraries(base ? &base->root : nullptr, ours, theirs);
    report_merge(merged.summary, out);
    if (dry_run) {
        out << t(u"--dry-run のため何も変更していません"_s) << '\n';
        return EXIT_OK;
    }
    // When the merged result equals ours, nothing is written and the library file is left as it
    // is.
    if (merged.root == ours) {
        return EXIT_OK;
    }
    try {
        store->merge_in(theirs, base ? &base->root : nullptr);
    } catch (const std::exception& error) {
        err << t(u"ライブラリを保存できませんでした: {reason}"_s, {{u"reason"_s, QString::fromUtf8(error.what())}})
            << '\n';
        return EXIT_BAD_INPUT;
    }
    return EXIT_OK;
}

}  // namespace sorvane::cli
