// The Try window on a real library: random prompts from the seed shown, a
// typed seed and Re-roll, every combination with its total (also when huge),
// picking rows, Copy, Copy all, Add to Tray, an error with its place marked;
// the window opened through its hook, the random copy of a tray's text, and
// the marks a prompt field gets where it refers to something unknown.
#include "panes/prompt_highlighter.h"
#include "panes/prompt_try_dialog.h"
#include "prompt_library.h"
#include "prompts/prompt_expander.h"
#include "prompts/wildcard_library.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using prompt_library::category;
using sorvane::PromptTryDialog;

namespace {

// qFatal stops the test run at once when a widget with that object name is missing, so a later
// line never works on a null pointer.
template <typename Widget> Widget* child(const QWidget& parent, const QString& name)
{
    auto* widget = parent.findChild<Widget*>(name);
    if (widget == nullptr) {
        qFatal("no widget named %s", qPrintable(name));
    }
    return widget;
}

// Picks the rows given, and only those.
void pick_rows(const PromptTryDialog& dialog, const QList<int>& rows)
{
    auto* list = child<QListWidget>(dialog, u"results"_s);
    // Clearing first keeps only the rows given selected; an empty list leaves no row picked.
    list->clearSelection();
    for (const int row : rows) {
        list->item(row)->setSelected(true);
    }
}

// The texts the highlighter marked, block by block.
QStringList marked_in(const QTextDocument& document)
{
    QStringList marked;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            // Only wave underlines are collected, the style this file's highlighter tests use for
            // unknown or ambiguous references and open braces.
            if (range.format.underlineStyle() == QTextCharFormat::WaveUnderline) {
                marked << block.text().mid(range.start, range.length);
            }
        }
    }
    return marked;
}

}  // namespace

class TestPromptTryDialog final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt calls cleanup after each test function; clearing the hook here stops one test's hook from
    // reaching later tests.
    void cleanup();

    void random_prompts_follow_the_seed();
    void reroll_draws_a_new_seed();
    void every_combination_shows_the_total_and_the_first();
    void copy_and_add_take_the_picked_rows_or_all();
    void an_error_is_shown_at_its_place();
    void the_window_opens_through_its_hook();
    void a_random_expansion_is_copied();
    void fields_mark_what_they_refer_to_wrongly();

private:
    std::unique_ptr<prompt_library::Library> library_;
};

void TestPromptTryDialog::initTestCase()
{
    // Two categories named "city", under Places and under Places/Japan, make "__city__" ambiguous;
    // Digits has ten items, so each "__Digits__" multiplies the combinations by ten.
    library_ = std::make_unique<prompt_library::Library>(std::vector<sorvane::CategorySeed>{
        category("Animals", {}, {category("cats", {"tabby cat", "black cat", "white cat"})}),
        category("Colors", {"red", "blue"}),
        category("Digits", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}),
        category("Places", {}, {category("city", {"tokyo"}), category("Japan", {}, {category("city", {"kyoto"})})}),
    });
}

void TestPromptTryDialog::cleanupTestCase()
{
    library_.reset();
}

void TestPromptTryDialog::cleanup()
{
    sorvane::testing::set_prompt_try_hook({});
}

void TestPromptTryDialog::random_prompts_follow_the_seed()
{
    // 2 variants × 3 cats × 2 colours make 12 combinations, the total checked below.
    const QString text = u"a {big|small} __cats__ on __Colors__"_s;
    PromptTryDialog dialog(nullptr, library_->store(), text);
    QVERIFY(child<QRadioButton>(dialog, u"mode_random"_s)->isChecked());
    child<QSpinBox>(dialog, u"count"_s)->setValue(7);
    QLineEdit* seed = child<QLineEdit>(dialog, u"seed"_s);
    seed->selectAll();
    // Selecting all first makes the typed digits replace the seed that was there.
    QTest::keyClicks(seed, u"123"_s);
    QCOMPARE(dialog.seed(), std::optional<std::uint64_t>(123));

    const sorvane::prompts::WildcardLibrary library(library_->store());
    sorvane::prompts::PromptExpander expander(text, library);
    // An expander built separately, on the same store, text and seed, draws the same 7 prompts, so
    // the dialog's random list depends only on text, seed and count.
    QCOMPARE(dialog.prompts(), expander.random(123, 7));
    QVERIFY(dialog.error_text().isEmpty());
    // The total is shown in random mode too.
    QCOMPARE(child<QLabel>(dialog, u"total"_s)->text(), u"全 12 通り"_s);

    // Emptying the seed field leaves nothing to show, and no error.
    seed->clear();
    // With no seed there is nothing to draw, so the list is empty and Copy all is disabled.
    QVERIFY(dialog.prompts().isEmpty());
    QVERIFY(!child<QPushButton>(dialog, u"copy_all"_s)->isEnabled());
    dialog.set_seed(123);
    QCOMPARE(dialog.prompts(), expander.random(123, 7));
}

void TestPromptTryDialog::reroll_draws_a_new_seed()
{
    // Four Digits references give 10^4 combinations for each drawn prompt.
    PromptTryDialog dialog(nullptr, library_->store(), u"__Digits____Digits____Digits____Digits__"_s);
    // A seed is already set before anything is typed.
    const std::optional<std::uint64_t> before = dialog.seed();
    QVERIFY(before.has_value());
    const QStringList first = dialog.prompts();
    QTest::mouseClick(child<QPushButton>(dialog, u"reroll"_s), Qt::LeftButton);
    QVERIFY(dialog.seed().has_value() && dialog.seed() != before);
    QVERIFY(dialog.prompts() != first);
    const sorvane::prompts::WildcardLibrary library(library_->store());
    sorvane::prompts::PromptExpander expander(u"__Digits____Digits____Digits____Digits__"_s, library);
    // 10 draws, the count the dialog starts with here.
    QCOMPARE(dialog.prompts(), expander.random(*dialog.seed(), 10));
    // The new seed is written back into the seed field.
    QCOMPARE(child<QLineEdit>(dialog, u"seed"_s)->text(), QString::number(*dialog.seed()));
}

void TestPromptTryDialog::every_combination_shows_the_total_and_the_first()
{
    PromptTryDialog dialog(nullptr, library_->store(), u"{x|y} __Colors__"_s);
    QTest::mouseClick(child<QRadioButton>(dialog, u"mode_all"_s), Qt::LeftButton);
    // The variant is the outer loop and the colours the inner one: x red, x blue, then y red, y
    // blue.
    QCOMPARE(dialog.prompts(), (QStringList{u"x red"_s, u"x blue"_s, u"y red"_s, u"y blue"_s}));
    QCOMPARE(child<QLabel>(dialog, u"total"_s)->text(), u"全 4 通り"_s);
    // The seed has no use when every combination is listed, so its field is disabled.
    QVERIFY(!child<QLineEdit>(dialog, u"seed"_s)->isEnabled());
    child<QSpinBox>(dialog, u"limit"_s)->setValue(3);
    QCOMPARE(dialog.prompts(), (QStringList{u"x red"_s, u"x blue"_s, u"y red"_s}));

    // 10^32 combinations: the total is shown, the list holds the first ones.
    QString huge;
    // 32 references give 10^32 combinations, more than a 64-bit integer holds, and the total is
    // shown in scientific form.
    for (int i = 0; i < 32; ++i) {
        huge += u"__Digits__"_s;
    }
    PromptTryDialog many(nullptr, library_->store(), huge);
    many.show_all();
    child<QSpinBox>(many, u"limit"_s)->setValue(5);
    QCOMPARE(child<QLabel>(many, u"total"_s)->text(), u"全 1.00×10^32 通り"_s);
    QCOMPARE(many.prompts().size(), 5);
    // The last reference varies fastest, so the fifth combination is 31 zeros followed by "4".
    QCOMPARE(many.prompts().last(), QString(31, u'0') + u'4');
}

void TestPromptTryDialog::copy_and_add_take_the_picked_rows_or_all()
{
    QList<QStringList> added;
    // The callback records each list handed to Add to Tray, in order.
    PromptTryDialog dialog(nullptr, library_->store(), u"{a|b|c|d}"_s,
                           [&](const QStringList& prompts) { added << prompts; });
    dialog.show_all();

    // Rows 1 and 3 hold "b" and "d".
    pick_rows(dialog, {1, 3});
    QTest::mouseClick(child<QPushButton>(dialog, u"copy"_s), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), u"b\nd"_s);
    QTest::mouseClick(child<QPushButton>(dialog, u"add_to_tray"_s), Qt::LeftButton);

    QTest::mouseClick(child<QPushButton>(dialog, u"copy_all"_s), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), u"a\nb\nc\nd"_s);

    // Ctrl+C in the list copies the picked rows.
    dialog.show();
    // The key click needs the window to be active.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* list = child<QListWidget>(dialog, u"results"_s);
    list->setFocus();
    pick_rows(dialog, {2});
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), u"c"_s);

    // With no rows picked, Add to Tray takes every prompt, giving the second list in added.
    pick_rows(dialog, {});
    QTest::mouseClick(child<QPushButton>(dialog, u"add_to_tray"_s), Qt::LeftButton);
    QCOMPARE(added, (QList<QStringList>{{u"b"_s, u"d"_s}, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}}));

    // Without a tray to add to, the button is not offered.
    PromptTryDialog no_tray(nullptr, library_->store(), u"{a|b}"_s);
    // No callback was given, so the button is hidden.
    QVERIFY(child<QPushButton>(no_tray, u"add_to_tray"_s)->isHidden());
}

void TestPromptTryDialog::an_error_is_shown_at_its_place()
{
    const QString text = u"a {red|blue} __no-such__ b"_s;
    PromptTryDialog dialog(nullptr, library_->store(), text);
    QVERIFY(dialog.error_text().contains(u"__no-such__"_s));
    QVERIFY(dialog.prompts().isEmpty());
    QVERIFY(!child<QPushButton>(dialog, u"copy"_s)->isEnabled());
    QVERIFY(!child<QPushButton>(dialog, u"add_to_tray"_s)->isEnabled());
    // The template view marks the error with one extra selection covering exactly the unknown
    // reference.
    const QList<QTextEdit::ExtraSelection> marks = child<QPlainTextEdit>(dialog, u"template_view"_s)->extraSelections();
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks[0].cursor.selectedText(), u"__no-such__"_s);

    // Every mode shows it; an ambiguous name names its categories.
    dialog.show_all();
    QVERIFY(!dialog.error_text().isEmpty());
    PromptTryDialog ambiguous(nullptr, library_->store(), u"in __city__"_s);
    QVERIFY(ambiguous.error_text().contains(u"Places/city"_s));
    // Both full paths of the two "city" categories are named.
    QVERIFY(ambiguous.error_text().contains(u"Places/Japan/city"_s));

    // A syntax error names its line and column.
    PromptTryDialog unclosed(nullptr, library_->store(), u"x\n{a|b"_s);
    // The unclosed brace is the first character of the second line.
    QVERIFY(unclosed.error_text().contains(u"2 行 1 文字目"_s));
}

void TestPromptTryDialog::the_window_opens_through_its_hook()
{
    QStringList seen;
    QStringList added;
    // The hook receives the dialog that open_prompt_try makes; here it lists every combination and
    // triggers Add to Tray, which hands them to the callback given below.
    sorvane::testing::set_prompt_try_hook([&](PromptTryDialog& dialog) {
        dialog.show_all();
        seen = dialog.prompts();
        dialog.add_to_tray();
    });
    sorvane::open_prompt_try(nullptr, library_->store(), u"__cats__"_s,
                             [&](const QStringList& prompts) { added = prompts; });
    // The cats come in the order they were seeded.
    QCOMPARE(seen, (QStringList{u"tabby cat"_s, u"black cat"_s, u"white cat"_s}));
    QCOMPARE(added, seen);
}

void TestPromptTryDialog::a_random_expansion_is_copied()
{
    QApplication::clipboard()->setText(u"before"_s);
    // An empty return means the expansion was copied.
    QVERIFY(sorvane::copy_random_expansion(library_->store(), u"a __Animals/cats__, {1|2}"_s).isEmpty());
    static const QRegularExpression expected(u"^a (tabby|black|white) cat, [12]$"_s);
    QVERIFY2(expected.match(QApplication::clipboard()->text()).hasMatch(),
             qPrintable(QApplication::clipboard()->text()));

    // An error is handed back and the clipboard keeps what it had.
    const QString copied = QApplication::clipboard()->text();
    // On error the text of the error comes back, and the clipboard is not written.
    const QString error = sorvane::copy_random_expansion(library_->store(), u"a __nothing__"_s);
    QVERIFY(error.contains(u"__nothing__"_s));
    QCOMPARE(QApplication::clipboard()->text(), copied);
}

void TestPromptTryDialog::fields_mark_what_they_refer_to_wrongly()
{
    QPlainTextEdit field;
    QTextDocument& document = *field.document();
    sorvane::PromptProblemHighlighter highlighter(&document, library_->store());
    // "__Colors__" is known, "__nope__" is unknown, "__city__" is ambiguous, and "__Places__" has
    // no items of its own here, only subcategories.
    field.setPlainText(u"__Colors__, __nope__\n{a|__city__} and __Places__"_s);
    QCOMPARE(marked_in(document), (QStringList{u"__nope__"_s, u"__city__"_s, u"__Places__"_s}));
    // "__nope__" starts at position 12, after "__Colors__, ", so 14 lies inside it; position 2
    // lies inside the known "__Colors__".
    QVERIFY(highlighter.message_at(14).contains(u"__nope__"_s));
    QVERIFY(highlighter.message_at(2).isEmpty());

    // Typing a fix takes the mark away.
    QTextCursor cursor(&document);
    cursor.setPosition(14);
    // Positions 14 to 18 select "nope", which becomes "Colors".
    cursor.setPosition(18, QTextCursor::KeepAnchor);
    cursor.insertText(u"Colors"_s);
    QCOMPARE(marked_in(document), (QStringList{u"__city__"_s, u"__Places__"_s}));

    // Braces that do not pair are marked too, and closing them on a later
    // line takes the mark away from the first.
    field.setPlainText(u"ok {a|\nb"_s);
    // The brace opened on the first line is marked while it has no partner.
    QCOMPARE(marked_in(document), QStringList{u"{"_s});
    cursor = QTextCursor(&document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(u"}"_s);
    // The mark on the earlier line is taken away once the closing brace is typed on the later one;
    // QTRY retries until the first line has been coloured again.
    QTRY_VERIFY(marked_in(document).isEmpty());
}

QTEST_MAIN(TestPromptTryDialog)
#include "test_prompt_try_dialog.moc"
