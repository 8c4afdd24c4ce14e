// The import as the window runs it: reading on a worker thread while the
// window stays responsive, the question about unreadable files, one undo step
// per imported path, and the summary.
#include "panes/import_flow.h"

#include "interchange/import_seed.h"
#include "interchange/import_update.h"
#include "interchange/importer.h"
#include "library/data_store.h"
#include "panes/import_options_dialog.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

constexpr int PROGRESS_STEPS = 1000;
// Unreadable files named one by one in a box; the rest are counted.
constexpr std::size_t LISTED_PROBLEMS = 20;

std::function<void(QProgressDialog&)>& progress_hook()
{
    static std::function<void(QProgressDialog&)> hook;
    return hook;
}

// The reading shared by the GUI thread and the worker. The worker alone
// fills `plans` and `seeds`; the GUI thread looks at them after it has ended.
struct Reading {
    QStringList paths;
    std::atomic<bool> cancel{false};
    std::atomic<int> progress{0};  // of PROGRESS_STEPS
    std::vector<interchange::ImportPlan> plans;
    std::vector<CategorySeed> seeds;
};

// The import under way on the GUI thread, for abandon_import: an import's
// dialogs and its reading loop run nested event loops, inside which the
// program may be told to end.
struct RunningImport {
    int depth = 0;
    bool abandoned = false;
    Reading* reading = nullptr;
};

RunningImport& running()
{
    static RunningImport state;
    return state;
}

// Marks an import as running from its first dialog to its summary; the
// outermost one starts with nothing abandoned.
class RunScope {
public:
    RunScope()
    {
        if (running().depth++ == 0) {
            running().abandoned = false;
        }
    }
    ~RunScope() { --running().depth; }
    Q_DISABLE_COPY_MOVE(RunScope)
};

// Registers the reading so that abandon_import can stop it.
class ReadingScope {
public:
    explicit ReadingScope(Reading& reading) : outer_(std::exchange(running().reading, &reading)) {}
    ~ReadingScope() { running().reading = outer_; }
    Q_DISABLE_COPY_MOVE(ReadingScope)

private:
    Reading* outer_;
};

bool abandoned()
{
    return running().abandoned;
}

void read_all(Reading& reading)
{
    const qsizetype count = reading.paths.size();
    for (qsizetype i = 0; i < count && !reading.cancel; ++i) {
        const auto progress = [&reading, i, count](qint64 done, qint64 total) {
            const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
            reading.progress = static_cast<int>((static_cast<double>(i) + part) / static_cast<double>(count) *
                                                PROGRESS_STEPS);
            return !reading.cancel.load();
        };
        reading.plans.push_back(interchange::read_import(reading.paths[i], progress));
        reading.seeds.push_back(interchange::to_seed(reading.plans.back().root));
    }
}

bool is_large(const QStringList& paths)
{
    qint64 lines = 0;
    for (const QString& path : paths) {
        lines += interchange::count_lines_up_to(path, LARGE_IMPORT_LINES - lines);
        if (lines >= LARGE_IMPORT_LINES) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<QProgressDialog> make_progress_dialog(QWidget* parent, Reading& reading)
{
    auto dialog = std::make_unique<QProgressDialog>(t(u"読み込んでいます…"_s), t(u"キャンセル"_s), 0,
                                                    PROGRESS_STEPS, parent);
    dialog->setObjectName(u"import_progress"_s);
    dialog->setWindowTitle(t(u"インポート"_s));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumDuration(0);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    QObject::connect(dialog.get(), &QProgressDialog::canceled, dialog.get(), [&reading] { reading.cancel = true; });
    return dialog;
}

// Reads every path on a worker thread. From LARGE_IMPORT_LINES lines on, a
// progress dialog (left in `dialog`) shows the reading and can cancel it;
// below that, the wait is short and the window only ignores input
// meanwhile. False when cancelled or abandoned.
bool run_reading(QWidget* parent, Reading& reading, std::unique_ptr<QProgressDialog>& dialog)
{
    const ReadingScope registered(reading);
    if (is_large(reading.paths)) {
        dialog = make_progress_dialog(parent, reading);
        dialog->show();
        if (progress_hook()) {
            progress_hook()(*dialog);
        }
    }
    QEventLoop loop;
    std::unique_ptr<QThread> worker(QThread::create([&reading] { read_all(reading); }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer tick;
    tick.setInterval(50);
    if (dialog) {
        // Once cancelled, the value is never set again: a cancelled progress
        // dialog that is given a value shows itself again.
        QObject::connect(&tick, &QTimer::timeout, dialog.get(), [&dialog, &reading, &tick] {
            if (reading.cancel || dialog->wasCanceled()) {
                reading.cancel = true;
                tick.stop();
                return;
            }
            if (dialog->value() != reading.progress) {
                dialog->setValue(reading.progress);
            }
        });
        tick.start();
    }
    worker->start();
    loop.exec(dialog ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    tick.stop();
    const bool cancelled = reading.cancel.load() || (dialog && dialog->wasCanceled()) || abandoned();
    for (const interchange::ImportPlan& plan : reading.plans) {
        if (plan.cancelled) {
            return false;
        }
    }
    return !cancelled;
}

QString problem_line(const interchange::ImportProblem& problem)
{
    if (problem.line > 0) {
        return t(u"{file}（{line} 行目）: {message}"_s,
                 {{u"file"_s, problem.file}, {u"line"_s, problem.line}, {u"message"_s, problem.message}});
    }
    return problem.file + u": "_s + problem.message;
}

QString problem_list(const std::vector<interchange::ImportProblem>& problems)
{
    QStringList lines;
    for (std::size_t i = 0; i < problems.size() && i < LISTED_PROBLEMS; ++i) {
        lines << u"  "_s + problem_line(problems[i]);
    }
    if (problems.size() > LISTED_PROBLEMS) {
        lines << u"  "_s + t(u"…ほか {count} 件"_s, {{u"count"_s, qulonglong(problems.size() - LISTED_PROBLEMS)}});
    }
    return lines.join(u'\n');
}

// Whether the path's plan goes into the library: a file only when it was read
// whole; a folder when something in it was read.
bool applicable(const QString& path, const interchange::ImportPlan& plan)
{
    if (plan.problems.empty()) {
        return true;
    }
    return QFileInfo(path).isDir() && interchange::has_content(plan.root);
}

std::vector<interchange::ImportProblem> all_problems(const Reading& reading)
{
    std::vector<interchange::ImportProblem> problems;
    for (const interchange::ImportPlan& plan : reading.plans) {
        problems.insert(problems.end(), plan.problems.begin(), plan.problems.end());
    }
    return problems;
}

// Asks about unreadable files; true when the import goes on (there were none,
// or the user chose to import the rest).
bool accept_problems(QWidget* parent, const Reading& reading)
{
    const std::vector<interchange::ImportProblem> problems = all_problems(reading);
    if (problems.empty()) {
        return true;
    }
    bool any_applicable = false;
    for (std::size_t i = 0; i < reading.plans.size(); ++i) {
        any_applicable = any_applicable || applicable(reading.paths[static_cast<qsizetype>(i)], reading.plans[i]);
    }
    const QString list = problem_list(problems);
    if (!any_applicable) {
        dialogs::critical(parent, t(u"インポートできませんでした"_s),
                          t(u"次のファイルを読めなかったため、何も変更していません。"_s) + u"\n\n"_s + list);
        return false;
    }
    return dialogs::ask_choice(
        parent, t(u"読めないファイルがあります"_s),
        t(u"次の {count} 件のファイルを読めませんでした。"_s, {{u"count"_s, qulonglong(problems.size())}}) +
            u"\n\n"_s + list + u"\n\n"_s +
            t(u"読めたものだけをインポートするか、キャンセルして何も変更しないかを選んでください。"_s),
        t(u"残りをインポート"_s), t(u"キャンセル"_s));
}

// Asks what to do where the import has something to decide (categories of
// the same names already there, repeated lines); the default choice when
// there is nothing to ask, nullopt when the user cancels.
std::optional<ImportChoice> ask_choice(QWidget* parent, const DataStore& store, const Reading& reading,
                                       const std::optional<std::string>& parent_id)
{
    QStringList existing;
    QStringList new_names;
    std::size_t repeats = 0;
    for (std::size_t i = 0; i < reading.plans.size(); ++i) {
        const interchange::ImportPlan& plan = reading.plans[i];
        if (!applicable(reading.paths[static_cast<qsizetype>(i)], plan) || !interchange::has_content(plan.root)) {
            continue;
        }
        repeats += interchange::count_repeats(plan.root);
        if (interchange::find_child_named(store, parent_id, plan.root.name)) {
            existing << plan.root.name;
            new_names << interchange::free_child_name(store, parent_id, plan.root.name);
        }
    }
    if (existing.isEmpty() && repeats == 0) {
        return ImportChoice{};
    }
    return ask_import_choice(parent, existing, new_names, repeats);
}

// Puts one read path into the library as the choice says; returns the id of
// the new or updated category.
std::optional<std::string> apply_one(DataStore& store, const interchange::ImportPlan& plan, CategorySeed seed,
                                     const std::optional<std::string>& parent_id, const ImportChoice& choice,
                                     ImportTally& tally)
{
    const std::optional<std::string> existing = interchange::find_child_named(store, parent_id, plan.root.name);
    if (existing && choice.update) {
        interchange::ImportUpdate update = interchange::plan_update(store, *existing, seed);
        tally.categories += update.categories;
        tally.items += update.items;
        store.add_to_categories(std::move(update.additions), plan.root.name);
        tally.updated << plan.root.name;
        return existing;
    }
    if (existing) {
        seed.name = interchange::free_child_name(store, parent_id, plan.root.name).toStdString();
    }
    std::optional<std::string> id = store.add_category_tree(std::move(seed), parent_id);
    if (id) {
        const std::size_t repeats = choice.keep_repeats ? interchange::count_repeats(plan.root) : 0;
        tally.categories += interchange::count_categories(plan.root);
        tally.items += interchange::count_items(plan.root) + repeats;
    }
    return id;
}

std::vector<std::string> apply(DataStore& store, const Reading& reading, const std::optional<std::string>& parent_id,
                               const ImportChoice& choice, ImportTally& tally)
{
    std::vector<std::string> added;
    for (std::size_t i = 0; i < reading.plans.size(); ++i) {
        const interchange::ImportPlan& plan = reading.plans[i];
        const QString& path = reading.paths[static_cast<qsizetype>(i)];
        tally.skipped += plan.skipped;
        tally.problems.insert(tally.problems.end(), plan.problems.begin(), plan.problems.end());
        if (!applicable(path, plan)) {
            continue;
        }
        if (!interchange::has_content(plan.root)) {
            tally.nothing << path;
            continue;
        }
        const std::size_t repeats = interchange::count_repeats(plan.root);
        if (choice.keep_repeats) {
            tally.skipped.duplicate -= static_cast<int>(repeats);
        }
        tally.weighted += plan.weighted;
        for (const QString& empty : plan.empty) {
            tally.empty << plan.root.name + u'/' + empty;
        }
        CategorySeed seed = choice.keep_repeats && repeats > 0 ? interchange::to_seed(plan.root, true) : reading.seeds[i];
        try {
            if (std::optional<std::string> id = apply_one(store, plan, std::move(seed), parent_id, choice, tally)) {
                added.push_back(std::move(*id));
            }
        } catch (const DepthLimitError& error) {
            tally.refused << path + u": "_s + error.text();
        }
    }
    return added;
}

// The progress dialog, while the read paths become categories: that cannot
// be cancelled, so the dialog says so and its Cancel button is off. It is
// drawn before the work starts, which keeps the event loop away meanwhile
// (setting the value of a modal progress dialog lets events through).
void show_adding(QProgressDialog* dialog)
{
    if (dialog == nullptr) {
        return;
    }
    dialog->setLabelText(t(u"追加しています…"_s));
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        button->setEnabled(false);
    }
    dialog->setValue(PROGRESS_STEPS);
    dialog->show();
    dialog->repaint();
}

// Names one a line, the first LISTED_PROBLEMS of them, then how many more.
QString name_list(const QStringList& names)
{
    QStringList lines;
    for (qsizetype i = 0; i < names.size() && i < qsizetype(LISTED_PROBLEMS); ++i) {
        lines << u"  "_s + names[i];
    }
    if (names.size() > qsizetype(LISTED_PROBLEMS)) {
        lines << u"  "_s + t(u"…ほか {count} 件"_s, {{u"count"_s, qulonglong(names.size()) - LISTED_PROBLEMS}});
    }
    return lines.join(u'\n');
}

void add_count_line(QStringList& lines, int count, const QString& key)
{
    if (count > 0) {
        lines << u"  "_s + t(key, {{u"count"_s, count}});
    }
}

}  // namespace

QString import_summary_text(const ImportTally& tally)
{
    QStringList lines;
    lines << t(u"カテゴリ {categories} 件とアイテム {items} 件を追加しました。"_s,
               {{u"categories"_s, qulonglong(tally.categories)}, {u"items"_s, qulonglong(tally.items)}});
    if (!tally.updated.isEmpty()) {
        lines << t(u"すでにあったカテゴリに足しました: {names}"_s, {{u"names"_s, tally.updated.join(u", "_s)}});
    }
    if (tally.weighted > 0) {
        lines << t(u"重み付きの項目 {count} 件: 重みはメモに「weight: 数」として残しました"_s,
                   {{u"count"_s, tally.weighted}});
    }
    for (const QString& path : tally.nothing) {
        lines << t(u"インポートするものがありませんでした: {path}"_s, {{u"path"_s, path}});
    }
    const interchange::SkipCounts& skipped = tally.skipped;
    if (skipped.total() > 0) {
        lines << QString() << t(u"読み飛ばしたもの:"_s);
        add_count_line(lines, skipped.blank, u"空行 {count} 行"_s);
        add_count_line(lines, skipped.comment, u"# で始まるコメント {count} 行"_s);
        add_count_line(lines, skipped.duplicate, u"同じファイル内の重複 {count} 件"_s);
        add_count_line(lines, skipped.hidden, u"名前が . で始まるファイル・フォルダ {count} 件"_s);
        add_count_line(lines, skipped.other_file, u"読み込めない種類のファイル {count} 件"_s);
        add_count_line(lines, skipped.app_data, u"アプリ自身のデータ（ライブラリ・設定・バックアップ・画像・キャッシュ）{count} 件"_s);
    }
    if (!tally.empty.isEmpty()) {
        lines << QString()
              << t(u"中身が無いため作らなかったカテゴリ {count} 件:"_s, {{u"count"_s, qulonglong(tally.empty.size())}})
              << name_list(tally.empty);
    }
    if (!tally.refused.isEmpty()) {
        lines << QString() << tally.refused;
    }
    if (!tally.problems.empty()) {
        lines << QString()
              << t(u"読めなかったファイル {count} 件:"_s, {{u"count"_s, qulonglong(tally.problems.size())}})
              << problem_list(tally.problems);
    }
    return lines.join(u'\n');
}

std::vector<std::string> import_paths(QWidget* parent, DataStore& store, const QStringList& paths,
                                      const std::optional<std::string>& parent_id)
{
    if (paths.isEmpty()) {
        return {};
    }
    const RunScope run;
    Reading reading;
    reading.paths = paths;
    std::unique_ptr<QProgressDialog> progress;
    if (!run_reading(parent, reading, progress)) {
        return {};
    }
    // Out of the way of the questions; it comes back while the categories are made.
    if (progress) {
        progress->hide();
    }
    if (!accept_problems(parent, reading) || abandoned()) {
        return {};
    }
    const std::optional<ImportChoice> choice = ask_choice(parent, store, reading, parent_id);
    if (!choice || abandoned()) {
        return {};
    }
    show_adding(progress.get());
    if (abandoned()) {
        return {};  // told to end while the dialog was being drawn
    }
    ImportTally tally;
    std::vector<std::string> added = apply(store, reading, parent_id, *choice, tally);
    progress.reset();
    if (added.empty() && !tally.refused.isEmpty()) {
        dialogs::warning(parent, t(u"インポートできませんでした"_s), tally.refused.join(u'\n'));
    } else {
        dialogs::information(parent, t(u"インポート完了"_s), import_summary_text(tally));
    }
    return added;
}

std::vector<std::string> import_chosen_file(QWidget* parent, DataStore& store,
                                            const std::optional<std::string>& parent_id)
{
    const RunScope run;
    const QStringList filters{
        t(u"インポートできるファイル"_s) + u" (*.txt *.csv *.json *.yaml *.yml)"_s,
        dialogs::all_files_filter(),
    };
    const QString path =
        dialogs::open_file_name(parent, t(u"インポートするファイル"_s), config::default_wildcard_dir(), filters);
    if (path.isEmpty() || abandoned()) {
        return {};
    }
    return import_paths(parent, store, {path}, parent_id);
}

std::vector<std::string> import_chosen_folder(QWidget* parent, DataStore& store,
                                              const std::optional<std::string>& parent_id)
{
    const RunScope run;
    const QString path =
        dialogs::existing_folder(parent, t(u"インポートするフォルダ"_s), config::default_wildcard_dir());
    if (path.isEmpty() || abandoned()) {
        return {};
    }
    return import_paths(parent, store, {path}, parent_id);
}

bool abandon_import()
{
    if (running().depth == 0) {
        return false;
    }
    running().abandoned = true;
    if (running().reading != nullptr) {
        running().reading->cancel = true;
    }
    return true;
}

namespace testing {

void set_import_progress_hook(std::function<void(QProgressDialog& dialog)> hook)
{
    progress_hook() = std::move(hook);
}

}  // namespace testing

}  // namespace sorvane
