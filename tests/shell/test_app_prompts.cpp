// Dynamic prompts in the assembled window: Try from both trays and from the
// detail pane's prompt and negative fields (button and Ctrl+E) lists what the
// field's text produces with the library as its wildcards, and its Add to
// Tray reaches the tray that fits the field; Ctrl+Shift+C in a tray copies one
// random expansion; a field marks a wildcard the library does not hold until
// the library gets it, its message the tooltip over the mark.
#include "panes/detail_panel.h"
#include "panes/prompt_highlighter.h"
#include "panes/prompt_try_dialog.h"
#include "panes/text_field.h"
#include "panes/tray_panel.h"
#include "shell/app.h"
#include "app_fixture.h"

#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

#include <optional>

using namespace Qt::Literals::StringLiterals;
using app_fixture::open_app;
using sorvane::App;
using sorvane::PromptTextEdit;
using sorvane::PromptTryDialog;
using sorvane::TrayPanel;
namespace dialogs = sorvane::dialogs;

namespace {

// Builds one item record as JSON by plain concatenation, with the id also used as the title. No
// argument is escaped, so id, text and neg must hold no quote or backslash, which is true of every
// call here. neg defaults to empty, giving "neg":"".
QByteArray record(const QByteArray& id, const QByteArray& text, const QByteArray& neg = {})
{
    return R"({"id":")" + id + R"(","title":")" + id + R"(","text":")" + text + R"(","neg":")" + neg +
           R"(","note":"","image":""})";
}

// These are w0's own prompt text and its own negative text, character for character as in
// library(). The detail-pane rows compare the Try window's template against them, so they must
// stay in step with w0's record.
const QString kPositive = u"a {big|small} __cats__"_s;
const QString kNegative = u"{blurry|__colors__}"_s;

// Animals/cats and colors are the wildcards; Work/w0 holds the two templates.
QByteArray library()
{
    // Categories are Animals with the child cats, then colors and Work at the top level. Items are
    // keyed by category id: cats holds three items, col holds two, and w holds w0. The colours are
    // keyed "col" but named "colors", so __colors__ resolving to red and blue shows that a
    // wildcard resolves by category name. Empty tray values in ui_state make both trays start
    // empty.
    return R"({"categories":[{"id":"an","name":"Animals","children":[{"id":"cats","name":"cats","children":[]}]},)"
           R"({"id":"col","name":"colors","children":[]},{"id":"w","name":"Work","children":[]}],"items":{)"
           R"("cats":[)" + record("c0", "tabby") + "," + record("c1", "calico") + "," + record("c2", "siamese") +
           R"(],"col":[)" + record("k0", "red") + "," + record("k1", "blue") +
           R"(],"w":[)" + record("w0", "a {big|small} __cats__", "{blurry|__colors__}") +
           R"(]},"ui_state":{"tray":"","neg_tray":""}})";
}

// Two sizes by three cats gives six distinct prompts, for example "a big tabby". All mode must
// list exactly this set, and every seeded or rerolled sample must come from it.
QSet<QString> positive_prompts()
{
    QSet<QString> prompts;
    for (const char* size : {"big", "small"}) {
        for (const char* cat : {"tabby", "calico", "siamese"}) {
            prompts << u"a %1 %2"_s.arg(QLatin1StringView(size), QLatin1StringView(cat));
        }
    }
    return prompts;
}

// {blurry|__colors__} yields "blurry" or one of the two colours, so three prompts in all.
const QSet<QString> kNegativePrompts = {u"blurry"_s, u"red"_s, u"blue"_s};

// Searches every descendant by object name. It aborts the whole run with qFatal when nothing
// matches, so a renamed widget stops the tests at once instead of leading to a null dereference.
template <typename Widget> Widget* child(const QWidget& parent, const QString& name)
{
    auto* widget = parent.findChild<Widget*>(name);
    if (widget == nullptr) {
        qFatal("no widget named %s", qPrintable(name));
    }
    return widget;
}

// The texts the field's highlighter underlined.
QStringList marked_in(const PromptTextEdit& field)
{
    QStringList marked;
    // Reads the formats the highlighter set on each block's layout. Each range's start is relative
    // to its block, so mid() on the block text gives the marked substring. Only a wave underline
    // counts as a mark.
    for (QTextBlock block = field.document()->begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (range.format.underlineStyle() == QTextCharFormat::WaveUnderline) {
                marked << block.text().mid(range.start, range.length);
            }
        }
    }
    return marked;
}

// Asks the field for its tooltip over the character at `position`, as a pause of the pointer there does.
void hover(PromptTextEdit& field, int position)
{
    // The cursor's rectangle is in viewport coordinates. Its centre is the local point of the
    // event, and the event is sent synchronously to the viewport, so the tooltip has already been
    // shown or hidden when this returns.
    QTextCursor cursor(field.document());
    cursor.setPosition(position);
    const QPoint at = field.cursorRect(cursor).center();
    QHelpEvent event(QEvent::ToolTip, at, field.viewport()->mapToGlobal(at));
    QApplication::sendEvent(field.viewport(), &event);
}

// The fields that have Try, as the rows of the tests name them.
enum class Field { Tray, NegTray, DetailText, DetailNeg };

// What the Try window showed and did while a test drove it.
struct Seen {
    // Counts calls of the Try hook; each test expects exactly one window.
    int opened = 0;
    QString template_text;
    // seeded is the list at seed 42, and seeded_again is the list after moving to 43 and back to
    // 42. The two must be equal.
    QStringList seeded;
    QStringList seeded_again;
    // Left empty unless the hook ran as far as the reroll, which the test checks with has_value.
    std::optional<std::uint64_t> rerolled_seed;
    QStringList rerolled;
    QStringList all;
    QString total;
    QString copied;
    // The texts of rows 0 and 2, taken before Add to Tray is clicked; the receiving tray must
    // contain each of them as a line.
    QStringList added;
    QString error;
};

}  // namespace

// Registers Field so QTest::addColumn<Field> and QFETCH can carry it as a data column.
Q_DECLARE_METATYPE(Field)

class TestAppPrompts final : public QObject {
    Q_OBJECT

    // The window, active, with Work/w0 in the detail pane.
    std::unique_ptr<App> open_on_w0();
    static PromptTextEdit* field_of(App& app, Field field);
    static TrayPanel* tray_receiving(App& app, Field field);

    QTemporaryDir dir_;
    // Filled through app_fixture::record_messages. Each test expects it empty at the end, except
    // the Ctrl+Shift+C failure test, which expects exactly one warning.
    QList<dialogs::testing::Message> messages_;
    bool answer_ = true;

private slots:
    void init();
    void cleanup();
    void try_lists_what_the_field_produces_data();
    void try_lists_what_the_field_produces();
    void an_unknown_wildcard_is_marked_until_the_library_has_it_data();
    void an_unknown_wildcard_is_marked_until_the_library_has_it();
    void ctrl_shift_c_copies_one_expansion_data();
    void ctrl_shift_c_copies_one_expansion();
    void ctrl_shift_c_reports_what_cannot_be_expanded();
};

void TestAppPrompts::init()
{
    // Runs before every data row, so each row starts from the library above.
    QVERIFY(app_fixture::use_library(dir_, library()));
    app_fixture::record_messages(messages_, answer_);
}

void TestAppPrompts::cleanup()
{
    // Clears both hooks after each row, so no later test runs a Try hook that captured a finished
    // row's local Seen by reference.
    dialogs::testing::set_message_hook({});
    sorvane::testing::set_prompt_try_hook({});
}

// Returns null at the first step that fails, and callers QVERIFY the result. The window must be
// active before key clicks and focus work. The item list is polled because it may not show
// category w the moment select returns.
std::unique_ptr<App> TestAppPrompts::open_on_w0()
{
    auto app = open_app();
    if (app == nullptr) {
        return nullptr;
    }
    app->activateWindow();
    if (!QTest::qWaitForWindowActive(app.get())) {
        return nullptr;
    }
    app->category_panel()->select("w");
    if (!QTest::qWaitFor([&app] { return app->item_panel()->current_category() == std::optional<std::string>("w"); }) ||
        !app->item_panel()->select("w0") ||
        app->detail_panel()->current_item_id() != std::optional<std::string>("w0")) {
        return nullptr;
    }
    return app;
}

PromptTextEdit* TestAppPrompts::field_of(App& app, Field field)
{
    switch (field) {
    case Field::Tray:
        return app.tray()->text();
    case Field::NegTray:
        return app.neg_tray()->text();
    case Field::DetailText:
        return app.detail_panel()->text_view();
    case Field::DetailNeg:
        return app.detail_panel()->neg_view();
    }
    // Only reached by a value outside the four enumerators.
    return nullptr;
}

TrayPanel* TestAppPrompts::tray_receiving(App& app, Field field)
{
    // The prompt fields feed the main tray and the negative fields feed the negative tray,
    // whichever pane the field sits in.
    return field == Field::Tray || field == Field::DetailText ? app.tray() : app.neg_tray();
}

void TestAppPrompts::try_lists_what_the_field_produces_data()
{
    QTest::addColumn<Field>("field");
    QTest::addColumn<bool>("by_key");  // Ctrl+E in the field, else the pane's button
    QTest::addColumn<QString>("button");
    QTest::newRow("tray, Ctrl+E") << Field::Tray << true << QString();
    QTest::newRow("tray, button") << Field::Tray << false << u"try_button"_s;
    QTest::newRow("negative tray, Ctrl+E") << Field::NegTray << true << QString();
    QTest::newRow("negative tray, button") << Field::NegTray << false << u"try_button"_s;
    QTest::newRow("detail prompt, Ctrl+E") << Field::DetailText << true << QString();
    QTest::newRow("detail prompt, button") << Field::DetailText << false << u"try_button"_s;
    QTest::newRow("detail negative, Ctrl+E") << Field::DetailNeg << true << QString();
    // The detail pane has two Try buttons, try_button for the prompt and try_neg_button for the
    // negative. Each tray has its own try_button.
    QTest::newRow("detail negative, button") << Field::DetailNeg << false << u"try_neg_button"_s;
}

void TestAppPrompts::try_lists_what_the_field_produces()
{
    QFETCH(Field, field);
    QFETCH(bool, by_key);
    QFETCH(QString, button);
    auto app = open_on_w0();
    QVERIFY(app);
    const bool positive = field == Field::Tray || field == Field::DetailText;
    const QString template_text = positive ? kPositive : kNegative;
    const QSet<QString> produced = positive ? positive_prompts() : kNegativePrompts;
    // Only the trays need text. For the detail rows the template comes from w0 itself.
    if (field == Field::Tray || field == Field::NegTray) {
        // The trays start empty; the detail pane shows w0's own texts.
        (field == Field::Tray ? app->tray() : app->neg_tray())->set_text(template_text);
    }
    TrayPanel* receiving = tray_receiving(*app, field);
    // The tray that should not receive anything; its text is saved so Add to Tray can be shown to
    // leave it alone.
    TrayPanel* other = receiving == app->tray() ? app->neg_tray() : app->tray();
    const QString other_before = other->get_text();

    Seen seen;
    // The hook drives the whole Try session. The checks after the click rely on it having run
    // before the click or key press returns, which is why seen.opened is compared to 1 right away.
    sorvane::testing::set_prompt_try_hook([&seen](PromptTryDialog& dialog) {
        ++seen.opened;
        seen.template_text = child<QPlainTextEdit>(dialog, u"template_view"_s)->toPlainText();
        // Passing through seed 43 and back to 42 shows that the list is a function of the seed
        // alone.
        dialog.set_seed(42);
        seen.seeded = dialog.prompts();
        dialog.set_seed(43);
        dialog.set_seed(42);
        seen.seeded_again = dialog.prompts();
        child<QPushButton>(dialog, u"reroll"_s)->click();
        seen.rerolled_seed = dialog.seed();
        seen.rerolled = dialog.prompts();
        // All mode lists each distinct expansion once: six for the prompt fields, three for the
        // negative fields.
        child<QRadioButton>(dialog, u"mode_all"_s)->click();
        seen.all = dialog.prompts();
        seen.total = child<QLabel>(dialog, u"total"_s)->text();
        auto* list = child<QListWidget>(dialog, u"results"_s);
        // Selects rows 0 and 2 only. The clipboard is set to "before" so a Copy that writes
        // nothing would fail the later comparison.
        list->clearSelection();
        list->item(0)->setSelected(true);
        list->item(2)->setSelected(true);
        QApplication::clipboard()->setText(u"before"_s);
        child<QPushButton>(dialog, u"copy"_s)->click();
        seen.copied = QApplication::clipboard()->text();
        seen.added = {list->item(0)->text(), list->item(2)->text()};
        child<QPushButton>(dialog, u"add_to_tray"_s)->click();
        // Read last, so it reflects every step above; it must stay empty.
        seen.error = dialog.error_text();
    });

    PromptTextEdit* text_field = field_of(*app, field);
    if (by_key) {
        // Ctrl+E goes to the focused widget, so the test waits until focus has actually arrived
        // before sending the key.
        text_field->setFocus();
        QVERIFY(QTest::qWaitFor([text_field] { return text_field->hasFocus(); }));
        QTest::keyClick(text_field, Qt::Key_E, Qt::ControlModifier);
    } else {
        // The button lives in the pane that holds the field: each tray, or the detail panel for
        // both detail fields.
        QWidget* pane = field == Field::Tray      ? static_cast<QWidget*>(app->tray())
                        : field == Field::NegTray ? static_cast<QWidget*>(app->neg_tray())
                                                  : static_cast<QWidget*>(app->detail_panel());
        child<QPushButton>(*pane, button)->click();
    }

    QCOMPARE(seen.opened, 1);
    QCOMPARE(seen.template_text, template_text);
    QVERIFY(seen.error.isEmpty());
    QCOMPARE(seen.seeded.size(), 10);  // the window's default count
    // Both the seed 42 sample and the rerolled sample must come only from the expected set.
    for (const QString& prompt : std::as_const(seen.seeded) + seen.rerolled) {
        QVERIFY2(produced.contains(prompt), qPrintable(prompt));
    }
    QCOMPARE(seen.seeded_again, seen.seeded);
    QVERIFY(seen.rerolled_seed.has_value());
    QVERIFY(*seen.rerolled_seed != 42);
    QCOMPARE(seen.rerolled.size(), 10);
    QCOMPARE(seen.all.size(), produced.size());
    QCOMPARE(QSet<QString>(seen.all.begin(), seen.all.end()), produced);
    // The label reports the count of distinct prompts, for example "全 6 通り" for the prompt fields.
    QCOMPARE(seen.total, u"全 %1 通り"_s.arg(produced.size()));
    QCOMPARE(seen.copied, seen.added.join(u'\n'));

    // Each added prompt must be a whole line of the tray, not merely a substring of its text.
    const QStringList lines = receiving->get_text().split(u'\n');
    for (const QString& prompt : std::as_const(seen.added)) {
        QVERIFY2(lines.contains(prompt), qPrintable(receiving->get_text()));
    }
    QCOMPARE(other->get_text(), other_before);
    // The store's saved tray string must equal the panel's text, so the addition reached the
    // library and not only the widget.
    QCOMPARE(QString::fromStdString(receiving == app->tray() ? app->store().tray() : app->store().neg_tray()),
             receiving->get_text());
    QVERIFY(messages_.isEmpty());
}

void TestAppPrompts::an_unknown_wildcard_is_marked_until_the_library_has_it_data()
{
    QTest::addColumn<Field>("field");
    QTest::newRow("tray") << Field::Tray;
    QTest::newRow("negative tray") << Field::NegTray;
    QTest::newRow("detail prompt") << Field::DetailText;
    QTest::newRow("detail negative") << Field::DetailNeg;
}

void TestAppPrompts::an_unknown_wildcard_is_marked_until_the_library_has_it()
{
    QFETCH(Field, field);
    auto app = open_on_w0();
    QVERIFY(app);
    PromptTextEdit* text_field = field_of(*app, field);
    text_field->setFocus();
    QVERIFY(QTest::qWaitFor([text_field] { return text_field->hasFocus(); }));
    text_field->selectAll();
    QTest::keyClicks(text_field, u"x, __nope__, __cats__"_s);

    // Since cats exists, only __nope__ is marked in "x, __nope__, __cats__".
    QCOMPARE(marked_in(*text_field), QStringList{u"__nope__"_s});
    // "x, " takes positions 0 to 2, so __nope__ spans 3 to 10 and __cats__ spans 13 to 20. That
    // places 6 and 15 inside each word.
    hover(*text_field, 6);  // inside "__nope__"
    QVERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains(u"__nope__"_s), qPrintable(QToolTip::text()));
    hover(*text_field, 15);  // inside "__cats__", which is found
    // Hovering a known wildcard must take the tooltip away. The state is polled rather than
    // checked once.
    QVERIFY(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));

    Seen seen;
    sorvane::testing::set_prompt_try_hook([&seen](PromptTryDialog& dialog) {
        ++seen.opened;
        seen.all = dialog.prompts();
        seen.error = dialog.error_text();
    });
    QTest::keyClick(text_field, Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(seen.opened, 1);
    // An unknown wildcard gives no prompts at all, and an error that names it.
    QVERIFY(seen.all.isEmpty());
    QVERIFY2(seen.error.contains(u"__nope__"_s), qPrintable(seen.error));

    // The library gets a category of that name: the mark goes without the text changing.
    sorvane::DataStore& store = app->store();
    // The field's text is not edited here, so the mark can only go because the highlighter reacts
    // to the change in the library. The new item's id is discarded.
    const std::string nope = store.add_parent_category("nope");
    (void)store.add_item(nope, "n", "needle");
    QVERIFY(marked_in(*text_field).isEmpty());
    QCOMPARE(text_field->toPlainText(), u"x, __nope__, __cats__"_s);

    // Renamed away, it is unknown again.
    store.rename_category(nope, "other");
    QCOMPARE(marked_in(*text_field), QStringList{u"__nope__"_s});
    QVERIFY(messages_.isEmpty());
}

void TestAppPrompts::ctrl_shift_c_copies_one_expansion_data()
{
    QTest::addColumn<bool>("negative");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("a category found by the end of its path")
        << false << u"__cats__"_s << QStringList{u"tabby"_s, u"calico"_s, u"siamese"_s};
    QTest::newRow("a glob below a category")
        << false << u"__Animals/*__"_s << QStringList{u"tabby"_s, u"calico"_s, u"siamese"_s};
    QTest::newRow("negative tray, a variant around a wildcard")
        << true << kNegative << QStringList(kNegativePrompts.begin(), kNegativePrompts.end());
}

// Every copy is one of the values, and the copies are drawn anew each time:
// twenty copies of a three-way choice that all came out alike would be a
// fixed pick (a chance of 3^-19).
void TestAppPrompts::ctrl_shift_c_copies_one_expansion()
{
    QFETCH(bool, negative);
    QFETCH(QString, text);
    QFETCH(QStringList, values);
    auto app = open_on_w0();
    QVERIFY(app);
    // Chooses the tray for the row; the negative row puts the variant template into the negative
    // tray.
    TrayPanel* tray = negative ? app->neg_tray() : app->tray();
    tray->set_text(text);
    tray->text()->setFocus();
    QVERIFY(QTest::qWaitFor([tray] { return tray->text()->hasFocus(); }));

    QSet<QString> copied;
    for (int i = 0; i < 20; ++i) {
        // Reset before every press, so a press that copies nothing leaves "before", which is not
        // among the values.
        QApplication::clipboard()->setText(u"before"_s);
        QTest::keyClick(tray->text(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QString copy = QApplication::clipboard()->text();
        QVERIFY2(values.contains(copy), qPrintable(copy));
        copied << copy;
    }
    // With three values, twenty identical copies would point to a fixed choice rather than a fresh
    // draw.
    QVERIFY(copied.size() > 1);
    // Copying must leave the tray's own text untouched.
    QCOMPARE(tray->get_text(), text);
    QVERIFY(messages_.isEmpty());
}

void TestAppPrompts::ctrl_shift_c_reports_what_cannot_be_expanded()
{
    auto app = open_on_w0();
    QVERIFY(app);
    app->tray()->set_text(u"a, __nope__"_s);
    app->tray()->text()->setFocus();
    QVERIFY(QTest::qWaitFor([&app] { return app->tray()->text()->hasFocus(); }));
    QApplication::clipboard()->setText(u"before"_s);

    QTest::keyClick(app->tray()->text(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);

    // On failure the clipboard is not written. Exactly one warning is raised, and it names the
    // wildcard that cannot be expanded.
    QCOMPARE(QApplication::clipboard()->text(), u"before"_s);
    QCOMPARE(messages_.size(), 1);
    QCOMPARE(messages_[0].kind, dialogs::Kind::Warning);
    QVERIFY2(messages_[0].text.contains(u"__nope__"_s), qPrintable(messages_[0].text));
}

QTEST_MAIN(TestAppPrompts)
#include "test_app_prompts.moc"
