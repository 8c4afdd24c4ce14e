// Prompt trays: adding prompts (normalising, duplicates, comma and line mode
// at the cursor), the count in the header, BREAK, copy, clear, restoring text
// without a report, and saving as a wildcard file with the overwrite question.

#include "panes/text_field.h"
#include "panes/tray_panel.h"
#include "shell/config.h"
#include "widgets/dialogs.h"
#include "widgets/tooltip.h"
#include "test_files.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;
using sorvane::TrayPanel;
namespace dialogs = sorvane::dialogs;
namespace config = sorvane::config;

namespace {

// A tray in its own application folder; records the listener's calls and
// answers message boxes and the save dialog.
struct Tray {
    QTemporaryDir dir;
    QStringList reports;
    QList<dialogs::testing::Message> messages;
    QList<dialogs::testing::FileRequest> requests;
    bool answer = true;
    QString chosen_path;
    std::unique_ptr<TrayPanel> tray;

    // The key is shown in the header and used in the save dialog's title and its initial file
    // name. Passing false for with_listener hands the panel an empty ChangeListener.
    explicit Tray(const QString& key = u"Tray"_s, bool with_listener = true)
    {
        // This is set before the panel is built, so anything the panel reads from the config sees
        // the temporary folder. The save tests expect the dialog to start in dir.path().
        config::set_app_dir_for_testing(dir.path());
        // The hook records every message box and answers it with `answer`. It captures `this`,
        // which is why the destructor clears it and the struct can be neither copied nor moved.
        dialogs::testing::set_message_hook([this](const dialogs::testing::Message& m) {
            messages << m;
            return answer;
        });
        // The hook records every file request and answers with chosen_path. When chosen_path is
        // empty the save ends with no message, as save_failure_shows_error checks.
        dialogs::testing::set_file_hook([this](const dialogs::testing::FileRequest& r) {
            requests << r;
            return chosen_path;
        });
        TrayPanel::ChangeListener listener;
        if (with_listener) {
            listener = [this](const QString& text) { reports << text; };
        }
        // No parent widget is given, so unique_ptr owns the panel. `tray` is declared last, so it
        // is destroyed first, before `dir` and its files are removed.
        tray = std::make_unique<TrayPanel>(nullptr, key, listener);
    }
    ~Tray()
    {
        // Both hooks are reset to empty before the members go. Otherwise a later test would call
        // lambdas that still point at this destroyed Tray.
        dialogs::testing::set_message_hook({});
        dialogs::testing::set_file_hook({});
    }
    Q_DISABLE_COPY_MOVE(Tray)

    // Puts text in without a report and the cursor at `cursor` (-1: the end).
    void prepare(const QString& text, int cursor = -1)
    {
        tray->set_text(text);
        QTextCursor c = tray->text()->textCursor();
        // A cursor of -1 means the end of the text, so "abcd" with -1 gives position 4. Any other
        // value is used as it is.
        c.setPosition(cursor < 0 ? static_cast<int>(text.size()) : cursor);
        tray->text()->setTextCursor(c);
        // The reports are dropped so that a test sees only the reports from the action it checks.
        // set_text itself should report nothing, as set_text_reports_nothing_and_keeps_count
        // shows.
        reports.clear();
    }
};

}  // namespace

class TestTrayPanel final : public QObject {
    Q_OBJECT

private slots:
    void insert_prompt_line_data();
    void insert_prompt_line();
    void prompts_follow_each_other_at_the_cursor();
    void bulk_insert_matches_one_by_one_data();
    void bulk_insert_matches_one_by_one();
    void header_counts_lines_without_break();
    void set_text_reports_nothing_and_keeps_count();
    void typing_and_undo_are_reported();
    void ctrl_shift_enter_inserts_break();
    void buttons_run_their_actions();
    void copy_all_puts_whole_text();
    void save_without_lines_shows_box();
    void save_writes_distinct_lines_data();
    void save_writes_distinct_lines();
    void overwrite_question_counts_lines_data();
    void overwrite_question_counts_lines();
    void save_failure_shows_error();
    void widgets_carry_texts_and_tooltips();
};

// Each row gives the mode, the text before, the cursor, one prompt and the text expected after. In
// a row where after equals before, the prompt was skipped and must not be reported.
void TestTrayPanel::insert_prompt_line_data()
{
    QTest::addColumn<bool>("one_per_line");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");  // -1: end
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("after");

    // One-per-line mode.
    QTest::newRow("word with comma and space") << true << QString() << -1 << u"word, "_s << u"word\n"_s;
    // Runs of spaces, tabs, CR and LF collapse to one space and the ends are trimmed. For example,
    // "  a   photo\n\tof\r\n a  cat " becomes "a photo of a cat", then a line break is added.
    QTest::newRow("spread over lines") << true << QString() << -1 << u"  a   photo\n\tof\r\n a  cat "_s
                                       << u"a photo of a cat\n"_s;
    // The ideographic space becomes an ordinary space, and the trailing ideographic comma and
    // spaces are stripped.
    QTest::newRow("ideographic space and comma") << true << QString() << -1 << u"赤い\u3000花、 "_s
                                                 << u"赤い 花\n"_s;
    // A whole trailing run of commas, ideographic commas and spaces is stripped, so "x ,、 , "
    // becomes "x".
    QTest::newRow("trailing marks with spaces") << true << QString() << -1 << u"x ,、 , "_s << u"x\n"_s;
    // Only trailing marks are stripped. A comma at the start of the prompt stays.
    QTest::newRow("leading comma stays") << true << QString() << -1 << u", x"_s << u", x\n"_s;
    // If the text before the cursor does not end in a line break, one is put in front of the
    // prompt. The next row shows that an existing break is not doubled.
    QTest::newRow("line break added before") << true << u"a"_s << -1 << u"b"_s << u"a\nb\n"_s;
    QTest::newRow("no second line break") << true << u"a\n"_s << -1 << u"b"_s << u"a\nb\n"_s;
    // With the cursor at 2 in "abcd", the line is split. "ab" ends with a new break, "x\n"
    // follows, and "cd" comes after it, giving "ab\nx\ncd".
    QTest::newRow("split at the cursor") << true << u"abcd"_s << 2 << u"x"_s << u"ab\nx\ncd"_s;
    QTest::newRow("at the start") << true << u"a\n"_s << 0 << u"b"_s << u"b\na\n"_s;
    // A prompt that already appears as a comma-separated part of any line counts as a duplicate.
    // The text stays unchanged and nothing is reported.
    QTest::newRow("one part of a line is a duplicate") << true << u"a, b, c"_s << -1 << u"b"_s << u"a, b, c"_s;
    // Existing parts are normalised before they are compared, so " big  dog ," matches the prompt
    // "big dog".
    QTest::newRow("duplicate after normalising") << true << u"x\n big  dog ,\n"_s << -1 << u"big dog"_s
                                                << u"x\n big  dog ,\n"_s;
    // The prompt "a, b" is compared as one whole. No single part of the line "a, b" equals it, so
    // it still goes in.
    QTest::newRow("whole prompt with a comma is no part") << true << u"a, b"_s << -1 << u"a, b"_s
                                                         << u"a, b\na, b\n"_s;
    // The comparison is case-sensitive, so "cat" goes in beside "Cat".
    QTest::newRow("letter case counts") << true << u"Cat\n"_s << -1 << u"cat"_s << u"Cat\ncat\n"_s;
    // A prompt that is empty once normalised inserts nothing and reports nothing.
    QTest::newRow("empty after normalising") << true << u"a\n"_s << -1 << u" ,、\u3000 ,"_s << u"a\n"_s;

    // Comma mode.
    QTest::newRow("comma: empty tray") << false << QString() << -1 << u"x"_s << u"x"_s;
    // In comma mode a ", " separator is added only when the character before the cursor is neither
    // a comma nor white space. The next three rows show those cases.
    QTest::newRow("comma: joined with comma space") << false << u"x"_s << -1 << u"y"_s << u"x, y"_s;
    QTest::newRow("comma: after a comma") << false << u"x,"_s << -1 << u"y"_s << u"x,y"_s;
    QTest::newRow("comma: after a space") << false << u"x "_s << -1 << u"y"_s << u"x y"_s;
    QTest::newRow("comma: only white space before") << false << u" \n"_s << -1 << u"y"_s << u" \ny"_s;
    // With the cursor at 1 in "a, c", the text ", b" goes in after "a", giving "a, b, c".
    QTest::newRow("comma: at the cursor") << false << u"a, c"_s << 1 << u"b"_s << u"a, b, c"_s;
    QTest::newRow("comma: duplicate") << false << u"a, b"_s << -1 << u"a"_s << u"a, b"_s;
}

void TestTrayPanel::insert_prompt_line()
{
    QFETCH(bool, one_per_line);
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, prompt);
    QFETCH(QString, after);
    Tray t;
    t.tray->one_per_line_box()->setChecked(one_per_line);
    t.prepare(before, cursor);

    t.tray->insert_prompt_line(prompt);

    QCOMPARE(t.tray->get_text(), after);
    // Equal texts are taken to mean nothing was inserted, so no report may arrive.
    if (after == before) {
        QCOMPARE(t.reports, QStringList());  // nothing inserted, nothing reported
    } else {
        QVERIFY(!t.reports.isEmpty());
        // The last report carries the whole text, not the inserted part.
        QCOMPARE(t.reports.last(), after);
    }
}

void TestTrayPanel::prompts_follow_each_other_at_the_cursor()
{
    Tray t;
    // Position 6 is the start of "last". The break before it already exists, so no extra break is
    // added in front of p1.
    t.prepare(u"first\nlast"_s, 6);
    for (const QString& prompt : {u"p1"_s, u"p2"_s, u"p3"_s}) {
        t.tray->insert_prompt_line(prompt);
    }
    // After each insertion the cursor stands behind it, so the prompts keep their order.
    QCOMPARE(t.tray->get_text(), u"first\np1\np2\np3\nlast"_s);

    // Comma mode is switched on before prepare, so the empty tray is filled under comma rules.
    t.tray->one_per_line_box()->setChecked(false);
    t.prepare(QString());
    t.tray->insert_prompt_line(u"x"_s);
    t.tray->insert_prompt_line(u"y"_s);
    QCOMPARE(t.tray->get_text(), u"x, y"_s);

    // The whole insertion is one step of the field's own undo.
    t.tray->text()->undo();
    // Undo removes only the ", y" insertion, which shows that each insert_prompt_line is one undo
    // step.
    QCOMPARE(t.tray->get_text(), u"x"_s);
}

// There are no expected texts here. The test replays the prompts one at a time on another tray and
// takes that as the expected result for insert_prompt_lines.
void TestTrayPanel::bulk_insert_matches_one_by_one_data()
{
    QTest::addColumn<bool>("one_per_line");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");  // -1: end
    QTest::addColumn<QStringList>("prompts");

    QTest::newRow("empty tray") << true << QString() << -1 << QStringList{u"a"_s, u"b"_s, u"c"_s};
    // " a ," normalises to "a", so it repeats an earlier prompt in the same batch.
    QTest::newRow("duplicates within the batch")
        << true << QString() << -1 << QStringList{u"a"_s, u"b"_s, u"a"_s, u" a ,"_s, u"b"_s, u"c"_s};
    QTest::newRow("duplicates already in the tray")
        << true << u"x\ny, z\n"_s << -1 << QStringList{u"y"_s, u"w"_s, u"z"_s, u"x"_s, u"w"_s};
    QTest::newRow("empty prompts") << true << u"a\n"_s << -1
                                   << QStringList{QString(), u"  "_s, u" ,、\u3000"_s, u"b"_s, u"\n"_s};
    // Every prompt here is skipped, so the bulk call must leave the text alone and send no report.
    QTest::newRow("only skipped prompts") << true << u"a\n"_s << -1 << QStringList{u"a"_s, QString(), u"a ,"_s};
    QTest::newRow("multi-line prompts")
        << true << QString() << -1 << QStringList{u"a\nb"_s, u"  c \n\t d "_s, u"a b"_s, u"c d\r\n"_s};
    QTest::newRow("no final line break") << true << u"p\nq"_s << -1 << QStringList{u"r"_s, u"q"_s, u"s"_s};
    QTest::newRow("cursor inside a line") << true << u"abcd"_s << 2
                                          << QStringList{u"x"_s, u"ab"_s, u"cd"_s, u"abcd"_s, u"x"_s};
    QTest::newRow("cursor at the start") << true << u"a\n"_s << 0 << QStringList{u"b"_s, u"a"_s, u"c"_s};
    QTest::newRow("cursor after a line break") << true << u"a\nb"_s << 2 << QStringList{u"c"_s, u"b"_s, u"d"_s};
    // A prompt holding a comma is mixed with its separate parts. The bulk path must give the same
    // whole-versus-part result as repeated single calls.
    QTest::newRow("prompt holding a comma")
        << true << QString() << -1 << QStringList{u"a, b"_s, u"a"_s, u"b"_s, u"a, b"_s, u"a,b"_s};
    QTest::newRow("break lines and spaces") << true << u"a \nBREAK \n"_s << -1
                                            << QStringList{u"a"_s, u"BREAK"_s, u"b"_s};
    QTest::newRow("ideographic marks") << true << QString() << -1 << QStringList{u"赤い\u3000花、"_s, u"赤い 花"_s};
    QTest::newRow("letter case counts") << true << u"Cat"_s << -1 << QStringList{u"cat"_s, u"CAT"_s, u"Cat"_s};

    QTest::newRow("comma: empty tray") << false << QString() << -1 << QStringList{u"x"_s, u"y"_s, u"x"_s};
    QTest::newRow("comma: after a space") << false << u"x "_s << -1 << QStringList{u"y"_s, u"z"_s, u"x y"_s};
    QTest::newRow("comma: after a comma") << false << u"x,"_s << -1 << QStringList{u"y"_s, u"x"_s, u"z"_s};
    QTest::newRow("comma: only white space before") << false << u" \n"_s << -1 << QStringList{u"y"_s, u"z"_s};
    // The cursor stands inside "ab", so the separator rules apply mid-word. Later prompts also
    // repeat parts created by earlier ones in the batch.
    QTest::newRow("comma: cursor inside a word")
        << false << u"ab"_s << 1 << QStringList{u"c"_s, u"cb"_s, u"c"_s, u"a"_s, u"b"_s};
    QTest::newRow("comma: cursor after a space inside a line")
        << false << u"a b"_s << 2 << QStringList{u"c"_s, u"a cb"_s, u"a c"_s, u"cb"_s, u"d"_s};
    QTest::newRow("comma: several lines") << false << u"p, q\nr"_s << 4
                                          << QStringList{u"r"_s, u"s"_s, u"q"_s, u"s, t"_s, u"t"_s};

    // A larger batch with repeats, against a tray that already holds some of it.
    QStringList many;
    QString held;
    // The loop builds 800 prompts. They hold only 151 distinct "prompt N, detail" values, each a
    // prompt with a comma, and 37 distinct "tag N" values.
    for (int i = 0; i < 400; ++i) {
        many << u"prompt %1, detail"_s.arg(i % 151) << u"tag %1"_s.arg(i % 37);
    }
    // The held text has 17 lines, tag 0, 3, …, 48. Thirteen of them, 0 to 36, are among the
    // batch's tags, and 39 to 48 are not.
    for (int i = 0; i < 50; i += 3) {
        held += u"tag %1\n"_s.arg(i);
    }
    QTest::newRow("many with repeats") << true << held << -1 << many;
    // Position 20 falls inside the fourth line, "tag 9", so the comma-mode batch starts in the
    // middle of a word.
    QTest::newRow("comma: many with repeats") << false << held << 20 << many;
}

void TestTrayPanel::bulk_insert_matches_one_by_one()
{
    QFETCH(bool, one_per_line);
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QStringList, prompts);
    // This reference tray gets the prompts through repeated single calls. Its text, cursor and
    // header are what the bulk tray must match.
    Tray single;
    single.tray->one_per_line_box()->setChecked(one_per_line);
    single.prepare(before, cursor);
    for (const QString& prompt : prompts) {
        single.tray->insert_prompt_line(prompt);
    }
    Tray bulk;
    bulk.tray->one_per_line_box()->setChecked(one_per_line);
    bulk.prepare(before, cursor);

    bulk.tray->insert_prompt_lines(prompts);

    const QString expected = single.tray->get_text();
    QCOMPARE(bulk.tray->get_text(), expected);
    // The cursor must also end behind the last inserted prompt, just as it does after single
    // calls.
    QCOMPARE(bulk.tray->text()->textCursor().position(), single.tray->text()->textCursor().position());
    QCOMPARE(bulk.tray->header()->text(), single.tray->header()->text());
    // One report for the whole batch, none when nothing went in.
    QCOMPARE(bulk.reports, expected == before ? QStringList() : QStringList{expected});
    // The whole batch is one step of the field's own undo.
    if (expected != before) {
        bulk.tray->text()->undo();
        QCOMPARE(bulk.tray->get_text(), before);
    }
}

void TestTrayPanel::header_counts_lines_without_break()
{
    Tray t;
    // With no lines the header shows only the key, without a count.
    QCOMPARE(t.tray->header()->text(), u"Tray"_s);
    QVERIFY(t.tray->header()->font().bold());
    QCOMPARE(t.tray->header()->font().pointSize(), 10);

    // A "BREAK " line is not counted, so "a\nBREAK \nb" counts 2.
    t.prepare(u"a\nBREAK \nb"_s);
    QCOMPARE(t.tray->header()->text(), u"Tray (2件)"_s);
    t.tray->insert_prompt_line(u"c"_s);
    QCOMPARE(t.tray->header()->text(), u"Tray (3件)"_s);
    t.tray->insert_break();
    // insert_break adds a line but leaves the count at 3.
    QCOMPARE(t.tray->header()->text(), u"Tray (3件)"_s);

    // Comma mode counts lines, not prompts.
    t.prepare(u"a, b, c"_s);
    QCOMPARE(t.tray->header()->text(), u"Tray (1件)"_s);

    t.tray->clear();
    QCOMPARE(t.tray->get_text(), QString());
    QCOMPARE(t.tray->header()->text(), u"Tray"_s);
    // clear reports the empty text through the listener.
    QCOMPARE(t.reports.last(), QString());

    // Clearing an empty tray still reports.
    t.reports.clear();
    t.tray->clear();
    QCOMPARE(t.reports.value(0, u"<none>"_s), QString());

    Tray neg(u"ネガTray"_s);
    neg.prepare(u"bad hands\n\n  \nBREAK"_s);
    // Blank lines, lines of spaces only and the BREAK line are left out, so only "bad hands" is
    // counted.
    QCOMPARE(neg.tray->header()->text(), u"ネガTray (1件)"_s);
}

void TestTrayPanel::set_text_reports_nothing_and_keeps_count()
{
    Tray t;
    // set_text sends no report, updates the count and leaves the document unmodified.
    t.tray->set_text(u"a\nb"_s);
    QCOMPARE(t.reports, QStringList());
    QCOMPARE(t.tray->get_text(), u"a\nb"_s);
    QCOMPARE(t.tray->header()->text(), u"Tray (2件)"_s);
    QVERIFY(!t.tray->text()->document()->isModified());

    // The cursor stands after the restored text, so new prompts come last.
    t.tray->insert_prompt_line(u"c"_s);
    QCOMPARE(t.tray->get_text(), u"a\nb\nc\n"_s);

    Tray silent(u"Tray"_s, false);  // no listener: changes are simply not reported
    silent.tray->insert_prompt_line(u"x"_s);
    // One-per-line mode is on by default, so the prompt gets a trailing line break.
    QCOMPARE(silent.tray->get_text(), u"x\n"_s);
}

void TestTrayPanel::typing_and_undo_are_reported()
{
    Tray t;
    // The panel is shown so that the simulated key events reach the text field.
    t.tray->show();
    QTest::keyClicks(t.tray->text(), u"ab"_s);
    QCOMPARE(t.reports.last(), u"ab"_s);
    QTest::keyClick(t.tray->text(), Qt::Key_Backspace);
    QCOMPARE(t.reports.last(), u"a"_s);
    // Ctrl+Z undoes the backspace. The undo is reported like typing, and the count follows.
    QTest::keyClick(t.tray->text(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(t.reports.last(), t.tray->get_text());
    QCOMPARE(t.tray->get_text(), u"ab"_s);
    QCOMPARE(t.tray->header()->text(), u"Tray (1件)"_s);
}

void TestTrayPanel::ctrl_shift_enter_inserts_break()
{
    Tray t;
    t.tray->show();
    t.prepare(u"ab"_s, 1);
    QTest::keyClick(t.tray->text(), Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    // Ctrl+Shift+Return puts "BREAK " at the cursor inside the line and does not put it on a line
    // of its own.
    QCOMPARE(t.tray->get_text(), u"aBREAK b"_s);
    QCOMPARE(t.reports.last(), u"aBREAK b"_s);
    // Enter on the keypad, with the keypad modifier, works the same way.
    QTest::keyClick(t.tray->text(), Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier);
    QCOMPARE(t.tray->get_text(), u"aBREAK BREAK b"_s);

    // Plain Enter still breaks the line.
    QTest::keyClick(t.tray->text(), Qt::Key_Return);
    QCOMPARE(t.tray->get_text(), u"aBREAK BREAK \nb"_s);
}

void TestTrayPanel::buttons_run_their_actions()
{
    Tray t;
    t.tray->show();
    t.prepare(u"a\n"_s);
    // The buttons are found by object name. BREAK goes in at the end after "a\n".
    QTest::mouseClick(t.tray->findChild<QPushButton*>(u"break_button"_s), Qt::LeftButton);
    QCOMPARE(t.tray->get_text(), u"a\nBREAK "_s);
    QTest::mouseClick(t.tray->findChild<QPushButton*>(u"copy_button"_s), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), u"a\nBREAK "_s);
    QTest::mouseClick(t.tray->findChild<QPushButton*>(u"clear_button"_s), Qt::LeftButton);
    QCOMPARE(t.tray->get_text(), QString());
    // After clear the tray is empty, so saving shows the nothing-to-write box instead of a file
    // dialog.
    QTest::mouseClick(t.tray->save_button(), Qt::LeftButton);
    QCOMPARE(t.messages.size(), 1);
    QCOMPARE(t.messages[0].title, u"書き出すものがありません"_s);
}

void TestTrayPanel::copy_all_puts_whole_text()
{
    Tray t;
    QApplication::clipboard()->setText(u"old"_s);
    // Copying an empty tray still replaces the clipboard, here the old "old", with an empty text.
    t.tray->copy_all();
    QCOMPARE(QApplication::clipboard()->text(), QString());
    t.prepare(u"x\ny\n"_s);
    t.tray->copy_all();
    QCOMPARE(QApplication::clipboard()->text(), u"x\ny\n"_s);
}

void TestTrayPanel::save_without_lines_shows_box()
{
    Tray t(u"ネガTray"_s);
    // None of these lines counts as writable, so the save stops before any file dialog.
    t.prepare(u"\n  \nBREAK\n , BREAK ,\n"_s);
    t.tray->save_wildcard();
    QCOMPARE(t.requests.size(), 0);
    QCOMPARE(t.messages.size(), 1);
    QCOMPARE(t.messages[0].kind, dialogs::Kind::Information);
    QCOMPARE(t.messages[0].title, u"書き出すものがありません"_s);
    // The message names the tray by its key.
    QCOMPARE(t.messages[0].text, u"ネガTrayが空です。"_s);
}

void TestTrayPanel::save_writes_distinct_lines_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("chosen");  // file name in the application folder
    QTest::addColumn<QString>("written");  // the file that results
    QTest::addColumn<bool>("wildcards_folder");

    // The chosen name is resolved inside the temporary application folder, and `written` is the
    // file expected there.
    QTest::newRow("prompt tray") << u"Tray"_s << u"out.txt"_s << u"out.txt"_s << false;
    QTest::newRow("negative tray, wildcards folder") << u"ネガTray"_s << u"wildcards/n.txt"_s << u"wildcards/n.txt"_s
                                                     << true;
    // The dialog adds ".txt" to a bare name itself; its answer is used as is.
    QTest::newRow("dialog's answer kept") << u"Tray"_s << u"plain"_s << u"plain"_s << false;
    QTest::newRow("own extension kept") << u"Tray"_s << u"list.csv"_s << u"list.csv"_s << false;
}

void TestTrayPanel::save_writes_distinct_lines()
{
    QFETCH(QString, key);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(bool, wildcards_folder);
    Tray t(key);
    if (wildcards_folder) {
        // When the application folder has a wildcards subfolder, the save dialog starts there.
        QVERIFY(QDir(t.dir.path()).mkpath(u"wildcards"_s));
    }
    // The duplicate "a", the BREAK line and the blank line are dropped, and "b , " is trimmed to
    // "b". That leaves two lines, "a\nb\n".
    t.prepare(u"a\na\nBREAK \n\nb , \n"_s);
    t.chosen_path = t.dir.filePath(chosen);

    t.tray->save_wildcard();

    QCOMPARE(t.requests.size(), 1);
    const dialogs::testing::FileRequest& request = t.requests[0];
    QVERIFY(request.save);
    QCOMPARE(request.title, key + u"をワイルドカードとして保存"_s);
    QCOMPARE(request.folder, wildcards_folder ? t.dir.filePath(u"wildcards"_s) : t.dir.path());
    QCOMPARE(request.initial_name, key == u"Tray"_s ? u"tray.txt"_s : u"neg_tray.txt"_s);
    QCOMPARE(request.filters, (QStringList{u"テキストファイル (*.txt)"_s, u"すべてのファイル (*)"_s}));
    QCOMPARE(request.default_suffix, u"txt"_s);

    const QString path = t.dir.filePath(written);
    QCOMPARE(read_file(path), QByteArray("a\nb\n"));
    QCOMPARE(t.messages.size(), 1);
    QCOMPARE(t.messages[0].kind, dialogs::Kind::Information);
    QCOMPARE(t.messages[0].title, u"保存完了"_s);
    QCOMPARE(t.messages[0].text, u"2 行を書き出しました。\n"_s + path);
    // Saving writes the file without changing the tray's text.
    QCOMPARE(t.tray->get_text(), u"a\na\nBREAK \n\nb , \n"_s);
}

void TestTrayPanel::overwrite_question_counts_lines_data()
{
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<int>("old_lines");
    QTest::addColumn<bool>("yes");

    // The old file has five lines, two of them blank, so three are counted. The CRLF line counts
    // like the others.
    QTest::newRow("blank lines not counted, no") << QByteArray("x\n\n  \t\ny\r\nz") << 3 << false;
    QTest::newRow("blank lines not counted, yes") << QByteArray("x\n\n  \t\ny\r\nz") << 3 << true;
    QTest::newRow("empty file") << QByteArray() << 0 << true;
    // The middle line counts as blank, so three lines give 2.
    QTest::newRow("UTF-8 text") << QByteArray("赤\n\xe3\x80\x80\n青\n") << 2 << true;
    // A file that is not valid UTF-8 is reported as having 0 lines.
    QTest::newRow("not UTF-8") << QByteArray("a\n\xff\xfe\nb\n") << 0 << true;
}

void TestTrayPanel::overwrite_question_counts_lines()
{
    QFETCH(QByteArray, existing);
    QFETCH(int, old_lines);
    QFETCH(bool, yes);
    Tray t;
    t.chosen_path = t.dir.filePath(u"tray.txt"_s);
    QVERIFY(write_file(t.chosen_path, existing));
    // "p\nq\nr\nq" has three distinct lines, which is the "3 行" in the question.
    t.prepare(u"p\nq\nr\nq"_s);
    t.answer = yes;

    t.tray->save_wildcard();

    QVERIFY(!t.messages.isEmpty());
    QCOMPARE(t.messages[0].kind, dialogs::Kind::Question);
    QCOMPARE(t.messages[0].title, u"上書き確認"_s);
    QCOMPARE(t.messages[0].text,
             u"tray.txt は既に存在します（%1 行）。\n\n3 行で上書きしますか？\n※元の内容は失われます。"_s.arg(old_lines));
    // Answering no leaves the old bytes in place. Answering yes writes the distinct lines.
    QCOMPARE(read_file(t.chosen_path), yes ? QByteArray("p\nq\nr\n") : existing);
    // A yes answer is followed by the completion message.
    QCOMPARE(t.messages.size(), yes ? 2 : 1);
}

void TestTrayPanel::save_failure_shows_error()
{
    Tray t;
    // A plain file named "blocker" stands where a folder would be needed, so the target path under
    // it cannot be created.
    QVERIFY(write_file(t.dir.filePath(u"blocker"_s), "a file, not a folder"));
    t.chosen_path = t.dir.filePath(u"blocker/tray.txt"_s);
    t.prepare(u"a"_s);
    t.tray->save_wildcard();
    QCOMPARE(t.messages.size(), 1);
    QCOMPARE(t.messages[0].kind, dialogs::Kind::Critical);
    QCOMPARE(t.messages[0].title, u"保存に失敗しました"_s);
    QVERIFY(!t.messages[0].text.isEmpty());
    // A failed save leaves the tray's text as it was.
    QCOMPARE(t.tray->get_text(), u"a"_s);

    // A cancelled dialog ends the save quietly.
    t.messages.clear();
    // An empty chosen path is the dialog's cancel answer.
    t.chosen_path.clear();
    t.tray->save_wildcard();
    QCOMPARE(t.messages.size(), 0);
}

void TestTrayPanel::widgets_carry_texts_and_tooltips()
{
    Tray t;
    // One-per-line mode starts checked.
    QVERIFY(t.tray->one_per_line_box()->isChecked());
    QCOMPARE(t.tray->one_per_line_box()->text(), u"1行ずつ"_s);

    const QList<QPair<QString, QString>> buttons{
        {u"break_button"_s, u"BREAK"_s}, {u"copy_button"_s, u"コピー"_s},
        {u"clear_button"_s, u"クリア"_s}, {u"save_button"_s, u"保存"_s}};
    QStringList tips;
    for (const auto& [name, label] : buttons) {
        auto* button = t.tray->findChild<QPushButton*>(name);
        QVERIFY2(button != nullptr, qPrintable(name));
        QCOMPARE(button->text(), label);
        // Each tooltip is a Tooltip child of its button, and the tips are kept in the button order
        // above.
        const auto* tip = button->findChild<sorvane::Tooltip*>();
        QVERIFY2(tip != nullptr, qPrintable(name));
        tips << tip->text();
    }
    QVERIFY(tips[0].startsWith(u"カーソル位置に「BREAK 」を挿入します。(Ctrl+Shift+Enter)"_s));
    QCOMPARE(tips[1], u"この欄の内容をすべてクリップボードにコピーします。"_s);
    QCOMPARE(tips[2], u"この欄の内容をすべて消去します。"_s);
    QVERIFY(tips[3].endsWith(u"空行・BREAK行・重複行は除かれます。"_s));
    const auto* box_tip = t.tray->one_per_line_box()->findChild<sorvane::Tooltip*>();
    QVERIFY(box_tip != nullptr);
    QVERIFY(box_tip->text().startsWith(u"チェック中は1行に1つずつ積みます。"_s));

    // Seven lines high, a vertical scroll bar, word wrap.
    const QFontMetrics metrics(t.tray->text()->font());
    // The size hint is at least seven line spacings high and less than eight.
    QVERIFY(t.tray->text()->sizeHint().height() >= 7 * metrics.lineSpacing());
    QVERIFY(t.tray->text()->sizeHint().height() < 8 * metrics.lineSpacing());
    QCOMPARE(t.tray->text()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(t.tray->text()->wordWrapMode(), QTextOption::WordWrap);
}

QTEST_MAIN(TestTrayPanel)
#include "test_tray_panel.moc"
