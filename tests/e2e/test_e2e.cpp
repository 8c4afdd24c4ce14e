// End-to-end: the real program on a real X server (Xvfb), driven with
// xdotool as a person would, ended with SIGTERM; then the files it left
// are checked. Windows and message boxes are recognised by their titles.
#include "test_files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <random>

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;

namespace {

QString xdotool(const QStringList& args)
{
    QProcess process;
    process.start(u"xdotool"_s, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The id of a visible window whose title matches, waiting up to `ms`.
QString wait_for_window(const QString& title_regex, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        const QString ids = xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, title_regex});
        if (!ids.isEmpty()) {
            // Give the window a moment to take input once it is mapped.
            QTest::qWait(400);
            return ids.split(u'\n').first();
        }
        QTest::qWait(100);
    }
    return {};
}

void keys(const QString& window, const QStringList& sequence)
{
    xdotool({u"windowfocus"_s, u"--sync"_s, window});
    for (const QString& key : sequence) {
        xdotool({u"key"_s, u"--clearmodifiers"_s, key});
        QTest::qWait(80);
    }
}

void type_text(const QString& window, const QString& text)
{
    xdotool({u"windowfocus"_s, u"--sync"_s, window});
    xdotool({u"type"_s, u"--delay"_s, u"20"_s, text});
    QTest::qWait(80);
}

// A left click at a point of a window, in the window's own coordinates.
void click(const QString& window, int x, int y)
{
    xdotool({u"mousemove"_s, u"--window"_s, window, QString::number(x), QString::number(y), u"click"_s, u"1"_s});
    QTest::qWait(150);
}

QSize window_size(const QString& window)
{
    const QString out = xdotool({u"getwindowgeometry"_s, window});
    const QRegularExpressionMatch match = QRegularExpression(u"Geometry: (\\d+)x(\\d+)"_s).match(out);
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

// Places in the English main window (1400x900 at start; xdotool counts from the
// client area, so the window manager's frame does not shift them),
// relative to the window: the first button of the category pane, the prompt
// field of the detail pane and the first row of the item list.
constexpr QPoint kAddRootButton(30, 43);
constexpr QPoint kPromptField(783, 104);
constexpr QPoint kFirstItemRow(380, 84);
const QString kMainTitle = u"^Sorvane  v1\\.00$"_s;

// One installation of the program in a temporary application folder, with
// its own temporary folder (and so its own single-instance lock).
class Installation {
public:
    Installation()
    {
        const QString binary = dir_.filePath(u"sorvane"_s);
        if (!QFile::copy(QStringLiteral(SORVANE_BINARY), binary) ||
            !QFile::setPermissions(binary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            throw test_files::FixtureError(binary);
        }
        test_files::make_folder(dir_.filePath(u"tmp"_s));
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Starts a copy of the program; several may run at once.
    QProcess* start()
    {
        auto* process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TMPDIR"_s, dir_.filePath(u"tmp"_s));
        env.insert(u"XDG_RUNTIME_DIR"_s, dir_.filePath(u"tmp"_s));
        env.remove(u"PROMPTS_JSON_PATH"_s);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(dir_.path());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(dir_.filePath(u"sorvane"_s), {});
        processes_.emplace_back(process);
        return process;
    }

    ~Installation()
    {
        for (const auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

private:
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// SIGTERM, then the exit status (or -1 when it did not end normally).
int terminate(QProcess* process)
{
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    if (!process->waitForFinished(15000) || process->exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process->exitCode();
}

}  // namespace

class TestE2e final : public QObject {
    Q_OBJECT

private slots:
    void first_start_asks_for_the_language();
    void edits_survive_a_restart();
    void damaged_library_is_restored_from_a_backup();
    void second_copy_is_refused();
    void killed_while_saving_keeps_a_saved_state();
    void paste_without_clipboard_owner_keeps_typed_text();
    void window_comes_back_where_it_was_after_ten_restarts();
    void language_switches_keep_maximised_layout();
    void language_switches_keep_a_normal_window_in_place();
    void load_warning_stays_until_answered();
    void already_running_box_stays_until_answered();
    void tooltip_after_language_switch_hides_when_pointer_leaves();
    void two_machines_share_a_synced_library();
    void signal_during_an_import_ends_with_everything_saved_data();
    void signal_during_an_import_ends_with_everything_saved();
};

void TestE2e::first_start_asks_for_the_language()
{
    Installation install;
    QProcess* app = install.start();
    const QString picker = wait_for_window(u"^Language / 言語$"_s);
    QVERIFY2(!picker.isEmpty(), "the language picker did not appear");
    // The keyboard starts on Japanese; one step down is English.
    keys(picker, {u"Down"_s, u"Return"_s});
    const QString main = wait_for_window(kMainTitle);
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    QCOMPARE(read_file(install.path(u"settings.json"_s)), QByteArray("{\n  \"language\": \"en\"\n}"));
    // The window speaks English: Ctrl+N without a category says so in English.
    keys(main, {u"ctrl+n"_s});
    const QString box = wait_for_window(u"^No category selected$"_s);
    QVERIFY2(!box.isEmpty(), "no English message box");
    keys(box, {u"Return"_s});
    QCOMPARE(terminate(app), 0);
    QVERIFY(read_file(install.path(u"prompts.json"_s)).startsWith("{\n  \"categories\": []"));
}

void TestE2e::edits_survive_a_restart()
{
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QProcess* app = install.start();
    const QString main = wait_for_window(kMainTitle);
    QVERIFY2(!main.isEmpty(), "the main window did not appear");

    click(main, kAddRootButton.x(), kAddRootButton.y());
    const QString ask = wait_for_window(u"^Add root category$"_s);
    QVERIFY2(!ask.isEmpty(), "no category name dialog");
    type_text(ask, u"Forest scenes"_s);
    keys(ask, {u"Return"_s});

    keys(main, {u"ctrl+n"_s});
    const QString editor = wait_for_window(u"^New$"_s);
    QVERIFY2(!editor.isEmpty(), "no item editor");
    const QSize size = window_size(editor);
    QVERIFY(size.isValid());
    type_text(editor, u"Red fox"_s);
    click(editor, 395, 117);  // the prompt field, below the name
    type_text(editor, u"red fox, forest"_s);
    click(editor, size.width() / 2 - 36, size.height() - 21);  // OK
    QTRY_VERIFY_WITH_TIMEOUT(xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^New$"_s}).isEmpty(), 5000);

    // Typing into the detail pane's prompt field, then Ctrl+Enter from the list.
    click(main, kPromptField.x(), kPromptField.y());
    keys(main, {u"ctrl+End"_s});
    type_text(main, u", snow"_s);
    click(main, kFirstItemRow.x(), kFirstItemRow.y());
    keys(main, {u"ctrl+Return"_s});
    QTest::qWait(200);
    QCOMPARE(terminate(app), 0);

    const QByteArray saved = read_file(install.path(u"prompts.json"_s));
    QVERIFY(saved.contains("\"name\": \"Forest scenes\""));
    QVERIFY(saved.contains("\"title\": \"Red fox\""));
    QVERIFY(saved.contains("\"text\": \"red fox, forest, snow\""));
    QVERIFY(saved.contains("\"tray\": \"red fox, forest, snow\\n\""));

    // A restart shows the category with its item: the item list's first row
    // is that item, so Delete asks about it by name.
    QProcess* again = install.start();
    const QString main_again = wait_for_window(kMainTitle);
    QVERIFY2(!main_again.isEmpty(), "the main window did not come back");
    click(main_again, kFirstItemRow.x(), kFirstItemRow.y());
    keys(main_again, {u"Delete"_s});
    const QString confirm = wait_for_window(u"^Confirm delete$"_s);
    QVERIFY2(!confirm.isEmpty(), "the restarted window does not list the item");
    keys(confirm, {u"Escape"_s});
    QCOMPARE(terminate(again), 0);
    const QByteArray after = read_file(install.path(u"prompts.json"_s));
    QVERIFY(after.contains("\"title\": \"Red fox\""));
    QVERIFY(after.contains("\"tray\": \"red fox, forest, snow\\n\""));
}

void TestE2e::damaged_library_is_restored_from_a_backup()
{
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(QDir(install.path(QString())).mkpath(u"backups"_s));
    const QByteArray good = R"({"categories": [{"id": "c1", "name": "Kept", "children": []}], )"
                            R"("items": {"c1": [{"id": "i1", "title": "Saved prompt", "text": "a, b"}]}})";
    QVERIFY(write_file(install.path(u"backups/prompts_20250101_000000.json"_s), good));
    QVERIFY(write_file(install.path(u"prompts.json"_s), "{\"categories\": [ damaged"));
    QProcess* app = install.start();
    const QString box = wait_for_window(u"^Loading data$"_s);
    QVERIFY2(!box.isEmpty(), "no load warning");
    keys(box, {u"Return"_s});
    QCOMPARE(terminate(app), 0);
    const QByteArray saved = read_file(install.path(u"prompts.json"_s));
    QVERIFY(saved.contains("\"title\": \"Saved prompt\""));
    const QStringList kept = QDir(install.path(u"backups"_s)).entryList({u"unreadable_*.json"_s});
    QCOMPARE(kept.size(), 1);
    QCOMPARE(read_file(install.path(u"backups/"_s + kept.first())), QByteArray("{\"categories\": [ damaged"));
}

void TestE2e::second_copy_is_refused()
{
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QProcess* first = install.start();
    QVERIFY(!wait_for_window(kMainTitle).isEmpty());
    QProcess* second = install.start();
    const QString box = wait_for_window(u"^Already running$"_s);
    QVERIFY2(!box.isEmpty(), "the second copy did not say it was refused");
    // The second copy never builds a main window; the first keeps running and saving.
    QCOMPARE(xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, kMainTitle}).split(u'\n').size(), 1);
    second->kill();
    second->waitForFinished(5000);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(terminate(first), 0);
    QVERIFY(QFile::exists(install.path(u"prompts.json"_s)));
}

namespace {

// A library whose first category is shown at start, with one item to type
// into, and a bulky second category so that every save takes a while.
QByteArray kill_test_library()
{
    QByteArray bytes = R"({"categories": [{"id": "c1", "name": "Typed", "children": []}, )"
                       R"({"id": "c2", "name": "Bulk", "children": []}], "items": {"c1": [)"
                       R"({"id": "i1", "title": "Target", "text": "start"}], "c2": [)";
    for (int i = 0; i < 8000; ++i) {
        bytes += (i > 0 ? ", " : "") + QByteArray(R"({"id": "b)") + QByteArray::number(i) +
                 R"(", "title": "bulk item", "text": "masterpiece, best quality, ultra detailed, city street, rain"})";
    }
    bytes += R"(]}, "ui_state": {"selected_category": "c1"}})";
    return bytes;
}

// The text of item i1 and the number of bulk items, or nothing when the file
// does not parse as the library.
std::optional<std::pair<QString, qsizetype>> kill_test_state(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return std::nullopt;
    }
    const QJsonObject items = doc.object().value(u"items"_s).toObject();
    const QJsonArray typed = items.value(u"c1"_s).toArray();
    if (typed.size() != 1) {
        return std::nullopt;
    }
    return std::pair{typed.first().toObject().value(u"text"_s).toString(), items.value(u"c2"_s).toArray().size()};
}

}  // namespace

void TestE2e::killed_while_saving_keeps_a_saved_state()
{
    // The program is killed outright at random moments while typed text is
    // being saved. Every time, the file must hold a state a save completed:
    // the text typed so far up to some point, never a mix, never less than
    // what an earlier run had already saved, and the program must open it
    // without recovering from a backup.
    const int kills = qEnvironmentVariableIntValue("SORVANE_E2E_KILLS") > 0
                          ? qEnvironmentVariableIntValue("SORVANE_E2E_KILLS")
                          : 25;
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(write_file(install.path(u"prompts.json"_s), kill_test_library()));
    std::mt19937 random(20261216);
    QString saved = u"start"_s;
    int changed_runs = 0;
    for (int round = 0; round < kills; ++round) {
        QProcess* app = install.start();
        const QString main = wait_for_window(kMainTitle);
        QVERIFY2(!main.isEmpty(), qPrintable(u"round %1: the main window did not appear (program %2, exit %3)"_s.arg(
                                                 round)
                                                 .arg(app->state() == QProcess::Running ? u"running"_s : u"ended"_s)
                                                 .arg(app->exitCode())));
        QVERIFY2(xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Loading data$"_s}).isEmpty(),
                 qPrintable(u"round %1: the program recovered from a backup"_s.arg(round)));
        click(main, kFirstItemRow.x(), kFirstItemRow.y());
        click(main, kPromptField.x(), kPromptField.y());
        keys(main, {u"ctrl+End"_s});
        QString typed = saved;
        QElapsedTimer timer;
        timer.start();
        const int kill_after = std::uniform_int_distribution<int>(200, 2500)(random);
        for (int chunk = 0; timer.elapsed() < kill_after; ++chunk) {
            const QString text = u" r%1c%2"_s.arg(round).arg(chunk);
            type_text(main, text);
            typed += text;
            // Pauses around the save delay, so kills land before, during and after saves.
            QTest::qWait(std::uniform_int_distribution<int>(150, 450)(random));
        }
        ::kill(static_cast<pid_t>(app->processId()), SIGKILL);
        QVERIFY(app->waitForFinished(10000));

        const std::optional<std::pair<QString, qsizetype>> state =
            kill_test_state(read_file(install.path(u"prompts.json"_s)));
        QVERIFY2(state, qPrintable(u"round %1: prompts.json is not a whole library"_s.arg(round)));
        QCOMPARE(state->second, qsizetype(8000));
        QVERIFY2(state->first.startsWith(saved) && typed.startsWith(state->first),
                 qPrintable(u"round %1: saved text %2 is not a state between %3 and %4"_s.arg(round).arg(
                     state->first, saved, typed)));
        changed_runs += state->first != saved ? 1 : 0;
        saved = state->first;
    }
    // The file the last kill left opens as it is, too.
    QProcess* last = install.start();
    QVERIFY(!wait_for_window(kMainTitle).isEmpty());
    QVERIFY(xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Loading data$"_s}).isEmpty());
    QCOMPARE(terminate(last), 0);
    QCOMPARE(kill_test_state(read_file(install.path(u"prompts.json"_s)))->first, saved);
    // The kills must not all have landed before the first save.
    QVERIFY2(changed_runs > kills / 3, qPrintable(u"only %1 of %2 runs saved anything"_s.arg(changed_runs).arg(kills)));
    std::printf("killed %d times; %d runs had saved typed text; final text has %lld characters\n", kills,
                changed_runs, static_cast<long long>(saved.size()));
}

void TestE2e::paste_without_clipboard_owner_keeps_typed_text()
{
    // Nothing on this X server owns the clipboard or the selection (this test
    // process has no GUI, and programs that copied have exited): the state of
    // a desktop after the program that copied last has ended. Pasting then
    // must insert nothing and keep the program running with its typed text.
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(write_file(install.path(u"prompts.json"_s),
                       R"({"categories": [{"id": "c1", "name": "Animals", "children": []}], )"
                       R"("items": {"c1": [{"id": "i1", "title": "Fox", "text": "red fox"}]}, )"
                       R"("ui_state": {"selected_category": "c1"}})"));
    QProcess* app = install.start();
    const QString main = wait_for_window(kMainTitle);
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    click(main, kFirstItemRow.x(), kFirstItemRow.y());
    // A middle click pastes the selection where it lands.
    xdotool({u"mousemove"_s, u"--window"_s, main, QString::number(kPromptField.x()),
             QString::number(kPromptField.y()), u"click"_s, u"2"_s});
    QTest::qWait(150);
    QVERIFY2(app->state() == QProcess::Running, "a middle click in the prompt field ended the program");
    click(main, kPromptField.x(), kPromptField.y());
    keys(main, {u"ctrl+End"_s});
    for (const QString& paste : {u"ctrl+v"_s, u"ctrl+v"_s, u"shift+Insert"_s, u"ctrl+v"_s}) {
        keys(main, {paste});
        QVERIFY2(app->state() == QProcess::Running, qPrintable(paste + u" in the prompt field ended the program"_s));
    }
    type_text(main, u", snow"_s);
    QVERIFY2(app->state() == QProcess::Running, "the program ended while typing after the pastes");
    QCOMPARE(terminate(app), 0);
    QVERIFY2(read_file(install.path(u"prompts.json"_s)).contains("\"text\": \"red fox, snow\""),
             "the text typed after the pastes did not reach prompts.json");
}

namespace {

// Size and position on the screen of a window's client area (without the
// window manager's frame), as the X server reports it.
QRect client_rect(const QString& window)
{
    QProcess process;
    process.start(u"xwininfo"_s, {u"-id"_s, window});
    process.waitForFinished(10000);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const auto value = [&out](const QString& name) {
        const QRegularExpressionMatch match = QRegularExpression(name + u":\\s+(-?\\d+)"_s).match(out);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };
    return {value(u"Absolute upper-left X"_s), value(u"Absolute upper-left Y"_s), value(u"Width"_s),
            value(u"Height"_s)};
}

bool is_maximised(const QString& window)
{
    QProcess process;
    process.start(u"xprop"_s, {u"-id"_s, window, u"_NET_WM_STATE"_s});
    process.waitForFinished(10000);
    const QByteArray out = process.readAllStandardOutput();
    return out.contains("_NET_WM_STATE_MAXIMIZED_VERT") && out.contains("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// The ui_state object of a saved library.
QJsonObject saved_ui_state(const QString& path)
{
    return QJsonDocument::fromJson(read_file(path)).object().value(u"ui_state"_s).toObject();
}

// Opens the Settings menu: a click opens the first menu of the menu bar
// (File), and Right moves on past View to Settings, with its first entry
// (Language) active.
void open_settings_menu(const QString& main)
{
    click(main, 20, 10);
    for (int menu = 0; menu < 2; ++menu) {
        QTest::qWait(300);
        xdotool({u"key"_s, u"Right"_s});
    }
}

// Settings → Language → the language at `index` of the menu (0 Japanese,
// 1 English, 2 Chinese, 3 Korean), opened with the mouse and walked with the
// keyboard. The keys go to the open menu, so the window is not focused again.
// Language, the first entry of Settings, is active once the menu opens.
void choose_language_in_menu(const QString& main, int index)
{
    open_settings_menu(main);
    QStringList sequence{u"Right"_s};
    for (int i = 0; i < index; ++i) {
        sequence << u"Down"_s;
    }
    sequence << u"Return"_s;
    for (const QString& key : sequence) {
        QTest::qWait(150);
        xdotool({u"key"_s, key});
    }
}

// True when a window titled by the pattern is visible at every look during `ms`.
bool stays_visible(const QString& title_regex, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        if (xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, title_regex}).isEmpty()) {
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

}  // namespace

void TestE2e::window_comes_back_where_it_was_after_ten_restarts()
{
    // Under a window manager the frame's top-left corner and the client area
    // differ by the frame's border and title bar: what is stored at close must
    // be what is set at start, or the window walks at every start.
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(write_file(install.path(u"prompts.json"_s),
                       R"({"categories": [], "items": {}, "ui_state": {"window_geometry": "1000x700+100+60"}})"));
    QRect first;
    QString first_stored;
    for (int run = 0; run <= 10; ++run) {
        QProcess* app = install.start();
        const QString main = wait_for_window(kMainTitle);
        QVERIFY2(!main.isEmpty(), qPrintable(u"run %1: no main window"_s.arg(run)));
        const QRect shown = client_rect(main);
        QCOMPARE(terminate(app), 0);
        const QString stored = saved_ui_state(install.path(u"prompts.json"_s)).value(u"window_geometry"_s).toString();
        if (run == 0) {
            first = shown;
            first_stored = stored;
            QCOMPARE(shown.size(), QSize(1000, 700));
            continue;
        }
        QVERIFY2(std::abs(shown.x() - first.x()) <= 1 && std::abs(shown.y() - first.y()) <= 1 &&
                     std::abs(shown.width() - first.width()) <= 1 && std::abs(shown.height() - first.height()) <= 1,
                 qPrintable(u"run %1: window at %2,%3 %4x%5, first at %6,%7 %8x%9"_s.arg(run)
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height())
                                .arg(first.x())
                                .arg(first.y())
                                .arg(first.width())
                                .arg(first.height())));
        QCOMPARE(stored, first_stored);
    }
    QCOMPARE(first_stored, u"1000x700+100+60"_s);
}

void TestE2e::language_switches_keep_maximised_layout()
{
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(write_file(install.path(u"prompts.json"_s),
                       R"({"categories": [], "items": {}, "ui_state": {"window_geometry": "1200x800+50+40", )"
                       R"("sash_positions_v2": [260, 720]}})"));
    const QString state_file = install.path(u"prompts.json"_s);

    // First run: maximise by double-clicking the title bar, as a person would.
    QProcess* app = install.start();
    QString main = wait_for_window(kMainTitle);
    QVERIFY(!main.isEmpty());
    const QRect normal = client_rect(main);
    xdotool({u"mousemove"_s, QString::number(normal.x() + 300), QString::number(normal.y() - 8), u"click"_s,
             u"--repeat"_s, u"2"_s, u"--delay"_s, u"80"_s, u"1"_s});
    QTRY_VERIFY_WITH_TIMEOUT(is_maximised(main), 5000);
    QTest::qWait(500);
    QCOMPARE(terminate(app), 0);
    const QJsonObject before = saved_ui_state(state_file);
    QCOMPARE(before.value(u"window_zoomed"_s).toBool(), true);
    QCOMPARE(before.value(u"window_geometry"_s).toString(), u"1200x800+50+40"_s);
    const QJsonArray sashes = before.value(u"sash_positions_v2"_s).toArray();
    QCOMPARE(sashes.size(), 2);

    // Second run: opens maximised; every switch rebuilds the whole window.
    app = install.start();
    main = wait_for_window(kMainTitle);
    QVERIFY(!main.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(is_maximised(main), 5000);
    const QRect maximised = client_rect(main);
    QVERIFY(maximised.width() > normal.width() && maximised.height() > normal.height());
    const QStringList codes{u"ja"_s, u"en"_s, u"zh"_s, u"ko"_s};
    for (const int index : {0, 2, 3, 1, 0, 1}) {
        choose_language_in_menu(main, index);
        const QByteArray wanted = "\"language\": \"" + codes[index].toLatin1() + '"';
        QTRY_VERIFY_WITH_TIMEOUT(read_file(install.path(u"settings.json"_s)).contains(wanted), 5000);
        QTest::qWait(400);
        QVERIFY2(is_maximised(main), qPrintable(u"not maximised after switching to "_s + codes[index]));
        QCOMPARE(client_rect(main), maximised);
    }
    // The panes fill the window: its bottom-right corner is the negative tray.
    click(main, maximised.width() - 60, maximised.height() - 30);
    type_text(main, u"corner"_s);
    QCOMPARE(terminate(app), 0);
    const QJsonObject after = saved_ui_state(state_file);
    QCOMPARE(after.value(u"neg_tray"_s).toString(), u"corner"_s);
    QCOMPARE(after.value(u"window_zoomed"_s).toBool(), true);
    QCOMPARE(after.value(u"window_geometry"_s).toString(), u"1200x800+50+40"_s);
    QCOMPARE(after.value(u"sash_positions_v2"_s).toArray(), sashes);
}

void TestE2e::language_switches_keep_a_normal_window_in_place()
{
    // The rebuilt window asks for the size and place it had; the window
    // manager's frame must not make it grow or walk at each switch.
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(write_file(install.path(u"prompts.json"_s),
                       R"({"categories": [], "items": {}, "ui_state": {"window_geometry": "1000x700+100+60"}})"));
    QProcess* app = install.start();
    const QString main = wait_for_window(kMainTitle);
    QVERIFY(!main.isEmpty());
    const QRect shown = client_rect(main);
    QCOMPARE(shown.size(), QSize(1000, 700));
    const QStringList codes{u"ja"_s, u"en"_s, u"zh"_s, u"ko"_s};
    for (const int index : {2, 3, 0, 1}) {
        choose_language_in_menu(main, index);
        const QByteArray wanted = "\"language\": \"" + codes[index].toLatin1() + '"';
        QTRY_VERIFY_WITH_TIMEOUT(read_file(install.path(u"settings.json"_s)).contains(wanted), 5000);
        QTest::qWait(400);
        QCOMPARE(client_rect(main), shown);
    }
    QCOMPARE(terminate(app), 0);
    QCOMPARE(saved_ui_state(install.path(u"prompts.json"_s)).value(u"window_geometry"_s).toString(),
             u"1000x700+100+60"_s);
}

namespace {

// A library that does not parse, with a good backup to fall back on.
bool write_damaged_library(const Installation& install)
{
    const QByteArray good = R"({"categories": [{"id": "c1", "name": "Kept", "children": []}], "items": {}})";
    return QDir(install.path(QString())).mkpath(u"backups"_s) &&
           write_file(install.path(u"backups/prompts_20250101_000000.json"_s), good) &&
           write_file(install.path(u"prompts.json"_s), "{\"categories\": [ damaged");
}

}  // namespace

void TestE2e::load_warning_stays_until_answered()
{
    // Shown from a timer while the window manager is still mapping the main
    // window; the box must stay on screen until the user answers it.
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    for (int run = 0; run < 4; ++run) {
        QVERIFY(write_damaged_library(install));
        QProcess* app = install.start();
        const QString box = wait_for_window(u"^Loading data$"_s);
        QVERIFY2(!box.isEmpty(), qPrintable(u"run %1: no load warning"_s.arg(run)));
        QVERIFY2(stays_visible(u"^Loading data$"_s, 3000),
                 qPrintable(u"run %1: the load warning closed by itself"_s.arg(run)));
        keys(box, {u"Return"_s});
        QTRY_VERIFY_WITH_TIMEOUT(
            xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Loading data$"_s}).isEmpty(), 5000);
        QCOMPARE(terminate(app), 0);
        QCOMPARE(QDir(install.path(u"backups"_s)).entryList({u"unreadable_*.json"_s}).size(), run + 1);
    }
}

void TestE2e::already_running_box_stays_until_answered()
{
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QProcess* first = install.start();
    QVERIFY(!wait_for_window(kMainTitle).isEmpty());
    for (int run = 0; run < 3; ++run) {
        QProcess* second = install.start();
        const QString box = wait_for_window(u"^Already running$"_s);
        QVERIFY2(!box.isEmpty(), qPrintable(u"run %1: no refusal box"_s.arg(run)));
        QVERIFY2(stays_visible(u"^Already running$"_s, 3000),
                 qPrintable(u"run %1: the refusal box closed by itself"_s.arg(run)));
        QCOMPARE(second->state(), QProcess::Running);
        keys(box, {u"Return"_s});
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QProcess::NotRunning, 10000);
        QCOMPARE(second->exitCode(), 0);
    }
    QCOMPARE(terminate(first), 0);
}

namespace {

// The program's visible windows other than the main window: pop-ups such as
// tooltips (they have no title).
QStringList popups_of(QProcess* app, const QString& main)
{
    QStringList ids = xdotool({u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(app->processId())})
                          .split(u'\n', Qt::SkipEmptyParts);
    ids.removeAll(main);
    return ids;
}

}  // namespace

void TestE2e::tooltip_after_language_switch_hides_when_pointer_leaves()
{
    // A language chosen with the mouse; the pointer then rests on a category
    // button of the rebuilt window, and its tooltip must go when the pointer leaves.
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(write_file(install.path(u"prompts.json"_s),
                       R"({"categories": [], "items": {}, "ui_state": {"window_geometry": "1200x800+50+40"}})"));
    QProcess* app = install.start();
    const QString main = wait_for_window(kMainTitle);
    QVERIFY(!main.isEmpty());
    const QRect client = client_rect(main);
    const QStringList codes{u"ja"_s, u"en"_s};
    for (int index : {0, 1}) {
        open_settings_menu(main);
        QTest::qWait(300);
        xdotool({u"key"_s, u"Right"_s});
        QTest::qWait(300);
        // The language submenu is the popup furthest right; its rows are 27 px high.
        QRect submenu;
        for (const QString& popup : popups_of(app, main)) {
            const QRect box = client_rect(popup);
            submenu = box.left() > submenu.left() ? box : submenu;
        }
        QVERIFY(submenu.isValid());
        const QPoint item = submenu.topLeft() + QPoint(10, 14 + 27 * index);
        xdotool({u"mousemove"_s, QString::number(item.x()), QString::number(item.y())});
        QTest::qWait(300);
        xdotool({u"click"_s, u"1"_s});
        const QByteArray wanted = "\"language\": \"" + codes[index].toLatin1() + '"';
        QTRY_VERIFY_WITH_TIMEOUT(read_file(install.path(u"settings.json"_s)).contains(wanted), 5000);
        // In Japanese the Settings menu (with Theme and About) is wider than the
        // category pane, and the pointer the menu leaves behind rests beside the
        // buttons: it is put on one, 子追加 / Add child.
        const QPoint button = client.topLeft() + QPoint(105, 43);
        xdotool({u"mousemove"_s, QString::number(button.x()), QString::number(button.y())});
        QTRY_VERIFY2_WITH_TIMEOUT(!popups_of(app, main).isEmpty(), "no tooltip came up over the rebuilt window",
                                  3000);
        // Off the button, onto the empty category tree.
        const QPoint away = client.topLeft() + QPoint(100, 400);
        xdotool({u"mousemove"_s, QString::number(away.x()), QString::number(away.y())});
        QTest::qWait(100);
        xdotool({u"mousemove"_s, QString::number(away.x() + 1), QString::number(away.y() + 10)});
        QTRY_VERIFY2_WITH_TIMEOUT(popups_of(app, main).isEmpty(), "the tooltip stayed after the pointer left", 2000);
    }
    QCOMPARE(terminate(app), 0);
}

namespace {

// openbox on the test display, with its own empty configuration and cache
// folders (so the system's defaults apply and the user's home is untouched).
class WindowManager {
public:
    // True once openbox has announced itself on the root window.
    bool start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, home_.filePath(u"config"_s));
        env.insert(u"XDG_CACHE_HOME"_s, home_.filePath(u"cache"_s));
        env.insert(u"XDG_DATA_HOME"_s, home_.filePath(u"data"_s));
        process_.setProcessEnvironment(env);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(u"openbox"_s, {u"--sm-disable"_s});
        if (!process_.waitForStarted(10000)) {
            return false;
        }
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 15000 && process_.state() == QProcess::Running) {
            QProcess xprop;
            xprop.start(u"xprop"_s, {u"-root"_s, u"_NET_SUPPORTING_WM_CHECK"_s});
            xprop.waitForFinished(5000);
            if (xprop.readAllStandardOutput().contains("window id")) {
                return true;
            }
            QTest::qWait(50);
        }
        return false;
    }

    ~WindowManager()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }

private:
    QTemporaryDir home_;
    QProcess process_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Two machines on one synced folder

namespace {

// What a sync client does with one library file on two machines: a side
// that changed since the last sync is renamed over the other; when both
// changed, the newer wins on both and the older is left beside both files
// as a Syncthing conflict copy.
class SyncClient {
public:
    SyncClient(QString a, QString b) : a_(std::move(a)), b_(std::move(b)), last_(read_file(a_)) {}

    // One round; true when it left conflict copies.
    bool sync()
    {
        const QByteArray a = read_file(a_);
        const QByteArray b = read_file(b_);
        const bool a_changed = a != last_;
        const bool b_changed = b != last_;
        if (!a_changed && !b_changed) {
            return false;
        }
        bool conflict = false;
        QByteArray winner = a_changed ? a : b;
        if (a_changed && b_changed && a != b) {
            const bool a_newer = QFileInfo(a_).lastModified() >= QFileInfo(b_).lastModified();
            winner = a_newer ? a : b;
            const QByteArray loser = a_newer ? b : a;
            const QString name = u"prompts.sync-conflict-20261217-120000-TESTSYN.json"_s;
            for (const QString& path : {a_, b_}) {
                put(QFileInfo(path).dir().filePath(name), loser);
            }
            conflict = true;
        }
        for (const QString& path : {a_, b_}) {
            if (read_file(path) != winner) {
                put(path, winner);
            }
        }
        last_ = winner;
        return conflict;
    }

private:
    // Written beside the target and renamed over it, as sync clients do.
    static void put(const QString& path, const QByteArray& bytes)
    {
        const QString part = QFileInfo(path).dir().filePath(u".syncing.tmp"_s);
        if (!write_file(part, bytes) || std::rename(QFile::encodeName(part).constData(),
                                                    QFile::encodeName(path).constData()) != 0) {
            throw test_files::FixtureError(path);
        }
    }

    QString a_;
    QString b_;
    QByteArray last_;
};

// The main window of one running copy (by its process, as both have the same title).
QString main_window_of(QProcess* app)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000) {
        // --all: windows of this process that have the title (search otherwise
        // takes either); the window itself, not a smaller one of the same title.
        for (const QString& id : xdotool({u"search"_s, u"--all"_s, u"--onlyvisible"_s, u"--pid"_s,
                                          QString::number(app->processId()), u"--name"_s, kMainTitle})
                                     .split(u'\n', Qt::SkipEmptyParts)) {
            if (window_size(id).width() >= 1000) {
                QTest::qWait(400);
                return id;
            }
        }
        QTest::qWait(100);
    }
    return {};
}

// Answers the conflict copy question of one copy with its default button (Merge).
bool merge_offered_copy(QProcess* app)
{
    QString box;
    QElapsedTimer timer;
    timer.start();
    while (box.isEmpty() && timer.elapsed() < 15000) {
        box = xdotool({u"search"_s, u"--all"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(app->processId()),
                       u"--name"_s, u"^Sorvane$"_s})
                  .split(u'\n', Qt::SkipEmptyParts)
                  .value(0);
        QTest::qWait(100);
    }
    if (box.isEmpty()) {
        return false;
    }
    keys(box, {u"Return"_s});
    return true;
}

// The visible windows of a copy: id, name and geometry, for failure messages.
QString describe_windows(QProcess* app, const QString& main)
{
    QString text = u"main "_s + main;
    for (const QString& id : xdotool({u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(app->processId())})
                                 .split(u'\n', Qt::SkipEmptyParts)) {
        text += u"\n"_s + id + u" \""_s + xdotool({u"getwindowname"_s, id}).trimmed() + u"\" "_s +
                xdotool({u"getwindowgeometry"_s, id}).simplified();
    }
    return text;
}

// Shows one of the two overlapping main windows alone (the other minimised),
// so that clicks at window positions reach it.
void work_in(const QString& window, const QString& other)
{
    xdotool({u"windowminimize"_s, u"--sync"_s, other});
    xdotool({u"windowactivate"_s, u"--sync"_s, window});
    QTest::qWait(300);
}

void add_root_category(const QString& main, const QString& name)
{
    click(main, kAddRootButton.x(), kAddRootButton.y());
    const QString ask = wait_for_window(u"^Add root category$"_s);
    QVERIFY2(!ask.isEmpty(), "no category name dialog");
    type_text(ask, name);
    keys(ask, {u"Return"_s});
}

}  // namespace

// Two windows, each in its own application folder with its own runtime
// folder, each library a link into its own "cloud" folder, and a sync client
// between the two files: edits made in both, one after the other and at the
// same time, all end up in both libraries.
void TestE2e::two_machines_share_a_synced_library()
{
    QTemporaryDir clouds;
    const QString cloud_a = clouds.filePath(u"a/prompts.json"_s);
    const QString cloud_b = clouds.filePath(u"b/prompts.json"_s);
    const QByteArray library = R"({"categories": [{"id": "s", "name": "Shared", "children": []}], )"
                               R"("items": {"s": [{"id": "f", "title": "Fox", "text": "red fox", "neg": "", )"
                               R"("note": "", "image": ""}]}, "ui_state": {"selected_category": "s"}})";
    QVERIFY(QDir().mkpath(clouds.filePath(u"a"_s)) && QDir().mkpath(clouds.filePath(u"b"_s)));
    QVERIFY(write_file(cloud_a, library) && write_file(cloud_b, library));
    Installation machine_a;
    Installation machine_b;
    for (const auto& [install, cloud] : {std::pair{&machine_a, cloud_a}, std::pair{&machine_b, cloud_b}}) {
        QVERIFY(write_file(install->path(u"settings.json"_s), R"({"language": "en"})"));
        QVERIFY(QFile::link(cloud, install->path(u"prompts.json"_s)));
    }
    SyncClient sync(cloud_a, cloud_b);
    QProcess* app_a = machine_a.start();
    const QString main_a = main_window_of(app_a);
    QVERIFY(!main_a.isEmpty());
    QProcess* app_b = machine_b.start();
    const QString main_b = main_window_of(app_b);
    QVERIFY(!main_b.isEmpty());

    // A command run from cron or another session (its own runtime and
    // temporary folders) through the other link to A's file is refused.
    {
        QTemporaryDir elsewhere;
        QVERIFY(write_file(elsewhere.filePath(u"more.txt"_s), "from cron\n"));
        QVERIFY(QFile::link(cloud_a, elsewhere.filePath(u"prompts.json"_s)));
        QProcess command;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_RUNTIME_DIR"_s, elsewhere.path());
        env.insert(u"TMPDIR"_s, elsewhere.path());
        env.insert(u"PROMPTS_JSON_PATH"_s, elsewhere.filePath(u"prompts.json"_s));
        command.setProcessEnvironment(env);
        command.start(machine_a.path(u"sorvane"_s), {u"import"_s, elsewhere.filePath(u"more.txt"_s)});
        QVERIFY(command.waitForFinished(30000));
        QCOMPARE(command.exitCode(), 3);
        QCOMPARE(read_file(cloud_a), library);
    }

    // One after the other: A types into Fox's prompt; the sync brings it to B,
    // whose window takes it in; B adds a category, which comes back to A.
    work_in(main_a, main_b);
    click(main_a, kFirstItemRow.x(), kFirstItemRow.y());
    click(main_a, kPromptField.x(), kPromptField.y());
    keys(main_a, {u"ctrl+End"_s});
    type_text(main_a, u", from A"_s);
    QTRY_VERIFY_WITH_TIMEOUT(read_file(cloud_a).contains("red fox, from A"), 5000);
    QVERIFY(!sync.sync());
    work_in(main_b, main_a);
    add_root_category(main_b, u"From B"_s);
    QTRY_VERIFY2_WITH_TIMEOUT(read_file(cloud_b).contains("From B"),
                              qPrintable(describe_windows(app_b, main_b)),
                              5000);
    QVERIFY(read_file(cloud_b).contains("red fox, from A"));
    QVERIFY(!sync.sync());
    QTRY_VERIFY_WITH_TIMEOUT(read_file(cloud_a).contains("From B"), 5000);

    // At the same time: each adds a category before the next sync, which
    // leaves a conflict copy beside both files; each window offers it.
    work_in(main_a, main_b);
    add_root_category(main_a, u"Also A"_s);
    QTRY_VERIFY_WITH_TIMEOUT(read_file(cloud_a).contains("Also A"), 5000);
    work_in(main_b, main_a);
    add_root_category(main_b, u"Also B"_s);
    QTRY_VERIFY_WITH_TIMEOUT(read_file(cloud_b).contains("Also B"), 5000);
    QVERIFY(sync.sync());
    work_in(main_a, main_b);
    QVERIFY2(merge_offered_copy(app_a), "window A did not offer the conflict copy");
    work_in(main_b, main_a);
    QVERIFY2(merge_offered_copy(app_b), "window B did not offer the conflict copy");
    for (const QString& cloud : {cloud_a, cloud_b}) {
        QTRY_VERIFY_WITH_TIMEOUT(read_file(cloud).contains("Also A") && read_file(cloud).contains("Also B"), 10000);
    }

    QCOMPARE(terminate(app_a), 0);
    QCOMPARE(terminate(app_b), 0);
    // Each side merged in its own order, so this sync may leave a conflict
    // copy again; the next start offers it.
    const bool conflict_again = sync.sync();
    for (const auto& [install, cloud] : {std::pair{&machine_a, cloud_a}, std::pair{&machine_b, cloud_b}}) {
        QVERIFY(QFileInfo(install->path(u"prompts.json"_s)).isSymLink());
    }
    QProcess* again = machine_a.start();
    QVERIFY(!main_window_of(again).isEmpty());
    if (conflict_again) {
        QVERIFY2(merge_offered_copy(again), "the conflict copy was not offered at start");
        QTRY_VERIFY_WITH_TIMEOUT(QDir(QFileInfo(cloud_a).dir()).entryList({u"*conflict*"_s}, QDir::Files).isEmpty(),
                                 10000);
    }
    QCOMPARE(terminate(again), 0);
    // Merged conflict copies moved into the backups; none was deleted.
    const QDir folder_a = QFileInfo(cloud_a).dir();
    QVERIFY(folder_a.entryList({u"*conflict*"_s}, QDir::Files).isEmpty());
    QCOMPARE(QDir(folder_a.filePath(u"backups"_s)).entryList({u"*conflict*"_s}, QDir::Files).size(),
             conflict_again ? 2 : 1);
    const QByteArray saved = read_file(cloud_a);
    for (const char* wanted : {"red fox, from A", "\"From B\"", "\"Also A\"", "\"Also B\""}) {
        QVERIFY2(saved.contains(wanted), wanted);
    }
}

void TestE2e::signal_during_an_import_ends_with_everything_saved_data()
{
    // file: the file typed into the import's file dialog ("" leaves the
    // dialog open); box: the window title awaited after it; refuse: the main
    // window is first asked to close (Alt+F4), which it must not do while the
    // import runs, and the dialog is then cancelled; ending: "term" sends
    // SIGTERM, "close" closes the window; imported: the category the library
    // holds at the end ("" none).
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("imported");
    QTest::newRow("file dialog open") << QString() << QString() << false << u"term"_s << QString();
    QTest::newRow("question about repeated lines open")
        << u"repeats.txt"_s << u"^Import$"_s << false << u"term"_s << QString();
    QTest::newRow("import finished box open")
        << u"plain.txt"_s << u"^Import finished$"_s << false << u"term"_s << u"plain"_s;
    QTest::newRow("refused close, then SIGTERM") << QString() << QString() << true << u"term"_s << QString();
    QTest::newRow("refused close, then the close box") << QString() << QString() << true << u"close"_s << QString();
}

void TestE2e::signal_during_an_import_ends_with_everything_saved()
{
    QFETCH(QString, file);
    QFETCH(QString, box);
    QFETCH(bool, refuse);
    QFETCH(QString, ending);
    QFETCH(QString, imported);
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(write_file(install.path(u"prompts.json"_s),
                       R"({"categories": [{"id": "c1", "name": "Typed", "children": []}], )"
                       R"("items": {"c1": [{"id": "i1", "title": "Target", "text": "start"}]}, )"
                       R"("ui_state": {"selected_category": "c1"}})"));
    QVERIFY(write_file(install.path(u"repeats.txt"_s), "red\nred\nblue\n"));
    QVERIFY(write_file(install.path(u"plain.txt"_s), "red\nblue\n"));
    QProcess* app = install.start();
    const QString main = wait_for_window(kMainTitle);
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    click(main, kFirstItemRow.x(), kFirstItemRow.y());
    click(main, kPromptField.x(), kPromptField.y());
    keys(main, {u"ctrl+End"_s});
    type_text(main, u", typed"_s);

    click(main, 20, 10);  // the File menu
    keys(main, {u"Down"_s, u"Return"_s});  // Import…
    const QString chooser = wait_for_window(u"^File to import$"_s);
    QVERIFY2(!chooser.isEmpty(), "no file dialog");
    if (!file.isEmpty()) {
        type_text(chooser, install.path(file));
        keys(chooser, {u"Return"_s});
        QVERIFY2(!wait_for_window(box).isEmpty(), qPrintable(u"no window titled "_s + box));
    }
    if (refuse) {
        keys(main, {u"alt+F4"_s});
        QTest::qWait(500);
        QCOMPARE(app->state(), QProcess::Running);
        keys(chooser, {u"Escape"_s});
        QTRY_VERIFY_WITH_TIMEOUT(xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^File to import$"_s}).isEmpty(),
                                 5000);
        // Typed after the refused close, and left to the close to write.
        click(main, kPromptField.x(), kPromptField.y());
        keys(main, {u"ctrl+End"_s});
        type_text(main, u", later"_s);
    }
    if (ending == u"term") {
        QCOMPARE(terminate(app), 0);
    } else {
        keys(main, {u"alt+F4"_s});
        QVERIFY(app->state() == QProcess::NotRunning || app->waitForFinished(15000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
    }
    const QByteArray saved = read_file(install.path(u"prompts.json"_s));
    QVERIFY2(saved.contains(refuse ? "\"text\": \"start, typed, later\"" : "\"text\": \"start, typed\""),
             saved.constData());
    QCOMPARE(saved.contains("\"name\": \"repeats\""), false);
    QCOMPARE(saved.contains("\"name\": \"plain\""), imported == u"plain");
}

int main(int argc, char** argv)
{
    // A private X server for this run; the program under test and this test
    // process both use it. -noreset: by default the server resets whenever its
    // last client leaves (as after a kill), and a program starting during the
    // reset cannot connect.
    QProcess xvfb;
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1600x1000x24"_s, u"-nolisten"_s,
                           u"tcp"_s, u"-noreset"_s});
    if (!xvfb.waitForStarted(10000) || !xvfb.waitForReadyRead(10000)) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    const QByteArray display = xvfb.readLine().trimmed();
    qputenv("DISPLAY", ":" + display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    // A long kill run (SORVANE_E2E_KILLS) outlasts QtTest's five-minute limit
    // per test function; CTest's own timeout still bounds the suite.
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT")) {
        qputenv("QTEST_FUNCTION_TIMEOUT", "3600000");
    }
    int status = 1;
    {
        QCoreApplication app(argc, argv);
        // A real window manager, so that frames, placement, maximising, focus
        // and closing behave as on a desktop.
        WindowManager window_manager;
        if (!window_manager.start()) {
            std::fprintf(stderr, "openbox could not be started\n");
            xvfb.terminate();
            xvfb.waitForFinished(5000);
            return 1;
        }
        TestE2e test;
        status = QTest::qExec(&test, argc, argv);
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return status;
}

#include "test_e2e.moc"
