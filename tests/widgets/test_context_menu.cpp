// The menu font and the right-click menu of text fields.

#include "shell/i18n.h"
#include "widgets/context_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using sorvane::attach_context_menu;
using sorvane::menu_font;
using sorvane::menu_qfont;

namespace {

// One text field of any of the three kinds, seen through the same operations.
struct Field {
    // The field itself, created as a child of the parent given to make_field, so it is deleted
    // along with that window at the end of each test.
    QWidget* widget = nullptr;
    // For QPlainTextEdit and QTextEdit this is the viewport, so clicks and context-menu events
    // sent to the widget itself would miss the handler under test.
    QWidget* mouse_target = nullptr;  // where the platform delivers its mouse events
    std::function<QString()> text;
    std::function<void(int, int)> select;  // anchor, position
    // Start and end of the selection, with the end exclusive; with nothing selected a QLineEdit
    // answers (-1, -1) and the text edits answer (cursor, cursor).
    std::function<QPair<int, int>()> selection;
    std::function<void()> undo;
    std::function<int()> cursor;
};

// "line" gives a QLineEdit, "plain" a QPlainTextEdit, and any other kind ("rich" in the data) a
// QTextEdit; the lambdas hold raw pointers to the widget, so a Field must not be used after its
// parent is gone.
Field make_field(const QString& kind, QWidget* parent, const QString& text)
{
    Field f;
    if (kind == u"line") {
        auto* line = new QLineEdit(text, parent);
        f.widget = line;
        f.mouse_target = line;
        f.text = [line] { return line->text(); };
        // QLineEdit takes a start and a length: select(6, 11) becomes setSelection(6, 5), and
        // select(7, 7) a zero length that just puts the cursor at 7.
        f.select = [line](int anchor, int pos) { line->setSelection(anchor, pos - anchor); };
        f.selection = [line] {
            return qMakePair(line->selectionStart(), line->selectionStart() + line->selectionLength());
        };
        f.undo = [line] { line->undo(); };
        f.cursor = [line] { return line->cursorPosition(); };
        return f;
    }
    // One generic lambda serves both text edit classes, which share these member names without a
    // common base that declares them; it fills f by reference before make_field returns it.
    auto setup = [&f](auto* edit) {
        f.widget = edit;
        f.mouse_target = edit->viewport();
        f.text = [edit] { return edit->toPlainText(); };
        f.select = [edit](int anchor, int pos) {
            QTextCursor cursor = edit->textCursor();
            // Moving to the anchor first collapses any old selection; KeepAnchor then moves only
            // the position, so anchor and pos may come in either order.
            cursor.setPosition(anchor);
            cursor.setPosition(pos, QTextCursor::KeepAnchor);
            edit->setTextCursor(cursor);
        };
        f.selection = [edit] {
            return qMakePair(edit->textCursor().selectionStart(), edit->textCursor().selectionEnd());
        };
        f.undo = [edit] { edit->undo(); };
        f.cursor = [edit] { return edit->textCursor().position(); };
    };
    if (kind == u"plain") {
        setup(new QPlainTextEdit(text, parent));
    } else {
        // The QTextEdit constructor that takes a string reads it as rich text; setPlainText keeps
        // the characters and newlines exactly as the test data writes them.
        auto* rich = new QTextEdit(parent);
        rich->setPlainText(text);
        setup(rich);
    }
    return f;
}

// Separators read as "-", so the expected lists in entries_data check the order and layout of the
// menu, not just its labels.
QStringList entry_labels(const QMenu* menu)
{
    QStringList labels;
    for (const QAction* action : menu->actions()) {
        labels << (action->isSeparator() ? u"-"_s : action->text());
    }
    return labels;
}

// Entries are found by object name rather than by label, so the same calls work whatever language
// the menu is in.
void trigger(QMenu* menu, const char* name)
{
    auto* action = menu->findChild<QAction*>(QLatin1String(name));
    QVERIFY2(action != nullptr, name);
    action->trigger();
}

}  // namespace

class TestContextMenu final : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void menu_font_takes_first_installed_candidate_data();
    void menu_font_takes_first_installed_candidate();
    void menu_font_family_is_looked_up_once();
    void entries_data();
    void entries();
    void right_click_focuses_field_and_pops_up_menu_data();
    void right_click_focuses_field_and_pops_up_menu();
    void attaching_again_replaces_the_menu();
    void cut_copy_paste_act_through_the_field_data();
    void cut_copy_paste_act_through_the_field();
    void read_only_line_edit_is_never_changed();
    void select_all_data();
    void select_all();
};

// Runs after every test function: forgets the cached menu font and its family lookup, restores the
// Japanese interface, and closes popups one by one until none is active, so the next test starts
// without a menu already open.
void TestContextMenu::cleanup()
{
    sorvane::testing::reset_menu_font();
    sorvane::i18n::set_language(u"ja"_s);
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
}

void TestContextMenu::menu_font_takes_first_installed_candidate_data()
{
    // The families the lookup reports as installed, and the family menu_font should pick from
    // them; an empty QString means no candidate matched, as when a name differs only in case.
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("family");
    QTest::newRow("first candidate") << QStringList{u"Segoe UI"_s, u"Yu Gothic UI"_s} << u"Yu Gothic UI"_s;
    QTest::newRow("candidate order, not installed order")
        << QStringList{u"Segoe UI"_s, u"DejaVu Sans"_s, u"MS Gothic"_s} << u"MS Gothic"_s;
    QTest::newRow("names match exactly") << QStringList{u"meiryo ui"_s, u"Meiryo"_s} << QString();
    QTest::newRow("none installed") << QStringList{u"DejaVu Sans"_s} << QString();
}

void TestContextMenu::menu_font_takes_first_installed_candidate()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, family);
    // The lambda supplies the installed family list in place of a real lookup; cleanup resets it
    // afterwards.
    sorvane::testing::reset_menu_font([installed] { return installed; });
    QWidget widget;
    // menu_font answers a (family, point size) pair, and the size is 12 in every row.
    QCOMPARE(menu_font(&widget), qMakePair(family, 12));

    const QFont font = attach_context_menu(new QLineEdit(&widget))->font();
    QCOMPARE(font.pointSize(), 12);
    // With no matching family the menu keeps the application font's family but still takes the
    // 12-point size.
    QCOMPARE(font.family(), family.isEmpty() ? QApplication::font().family() : family);
}

void TestContextMenu::menu_font_family_is_looked_up_once()
{
    // Counts calls of the lookup: menu_font, menu_qfont and the two attachments make four uses,
    // yet only one lookup, so the result is kept until reset_menu_font clears it.
    int lookups = 0;
    sorvane::testing::reset_menu_font([&lookups] {
        ++lookups;
        return QStringList{u"DejaVu Sans"_s};
    });
    QWidget widget;
    QCOMPARE(menu_font(&widget).first, QString());
    QCOMPARE(menu_qfont(&widget).pointSize(), 12);
    attach_context_menu(new QLineEdit(&widget));
    attach_context_menu(new QPlainTextEdit(&widget));
    QCOMPARE(lookups, 1);
}

void TestContextMenu::entries_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("editable") << u"ja"_s << false
                              << QStringList{u"切り取り"_s, u"コピー"_s, u"貼り付け"_s, u"-"_s, u"すべて選択"_s};
    QTest::newRow("read-only") << u"ja"_s << true << QStringList{u"コピー"_s, u"-"_s, u"すべて選択"_s};
    QTest::newRow("english") << u"en"_s << false
                             << QStringList{u"Cut"_s, u"Copy"_s, u"Paste"_s, u"-"_s, u"Select All"_s};
}

void TestContextMenu::entries()
{
    QFETCH(QString, language);
    QFETCH(bool, readonly);
    QFETCH(QStringList, labels);
    sorvane::i18n::set_language(language);
    QWidget widget;
    // The second argument picks the read-only menu, which drops cut and paste and keeps copy, the
    // separator and select all.
    QMenu* menu = attach_context_menu(new QPlainTextEdit(&widget), readonly);
    QCOMPARE(entry_labels(menu), labels);
    QVERIFY(!menu->isTearOffEnabled());
}

void TestContextMenu::right_click_focuses_field_and_pops_up_menu_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("single-line") << u"line"_s;
    QTest::newRow("multi-line") << u"plain"_s;
}

void TestContextMenu::right_click_focuses_field_and_pops_up_menu()
{
    QFETCH(QString, kind);
    QWidget window;
    window.setGeometry(50, 50, 300, 200);
    auto* other = new QLineEdit(&window);
    other->setGeometry(10, 10, 200, 25);
    Field field = make_field(kind, &window, u"text"_s);
    field.widget->setGeometry(10, 60, 200, 100);
    field.widget->setFocusPolicy(Qt::TabFocus);  // a click alone would not focus it
    QMenu* menu = attach_context_menu(field.widget);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Focus starts on the other field, so the check after the click shows that the right-click
    // moved it.
    other->setFocus();
    QCOMPARE(window.focusWidget(), other);

    // In mouse_target's own coordinates; the menu is expected at the same point mapped to the
    // screen, that is, right under the cursor.
    const QPoint click(20, 12);
    QTest::mouseClick(field.mouse_target, Qt::RightButton, {}, click);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), menu);
    QCOMPARE(menu->pos(), field.mouse_target->mapToGlobal(click));
    QCOMPARE(window.focusWidget(), field.widget);
    menu->close();

    // The platform's context-menu request that follows a right press must not
    // bring up the field's own standard menu as well.
    bool other_menu = false;
    // A zero-delay timer runs on the next pass of any event loop, including the nested loop of a
    // menu opened modally, so a second menu would be recorded and closed instead of hanging the
    // test.
    QTimer::singleShot(0, this, [&other_menu] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            other_menu = true;
            popup->close();
        }
    });
    // The event a platform sends after a right press, with local and global positions for the same
    // click point.
    QContextMenuEvent request(QContextMenuEvent::Mouse, click, field.mouse_target->mapToGlobal(click));
    QCoreApplication::sendEvent(field.mouse_target, &request);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    // Lets a still-pending timer run before other_menu is read.
    QCoreApplication::processEvents();
    QVERIFY(!other_menu);
}

void TestContextMenu::attaching_again_replaces_the_menu()
{
    QWidget window;
    window.setGeometry(50, 50, 300, 200);
    auto* line = new QLineEdit(&window);
    line->setGeometry(10, 10, 200, 25);
    QMenu* first = attach_context_menu(line);
    // Attaching again, here the read-only menu, must take over the right-click; the first menu
    // must stay hidden.
    QMenu* second = attach_context_menu(line, true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(line, Qt::RightButton, {}, QPoint(5, 5));
    QTRY_VERIFY(second->isVisible());
    QVERIFY(!first->isVisible());
}

void TestContextMenu::cut_copy_paste_act_through_the_field_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("single-line") << u"line"_s;
    QTest::newRow("multi-line plain") << u"plain"_s;
    QTest::newRow("multi-line rich") << u"rich"_s;
}

void TestContextMenu::cut_copy_paste_act_through_the_field()
{
    QFETCH(QString, kind);
    QWidget window;
    Field field = make_field(kind, &window, u"hello world"_s);
    QMenu* menu = attach_context_menu(field.widget);
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Indices 6 to 11 of "hello world" select "world".
    field.select(6, 11);
    trigger(menu, "copy");
    QCOMPARE(clipboard->text(), u"world"_s);
    QCOMPARE(field.text(), u"hello world"_s);

    // The clipboard is reset, so "world" after the cut proves the cut wrote it and it is not left
    // over from the copy.
    clipboard->setText(u"-"_s);
    trigger(menu, "cut");
    QCOMPARE(clipboard->text(), u"world"_s);
    QCOMPARE(field.text(), u"hello "_s);
    field.undo();  // the cut went through the field's own undo
    QCOMPARE(field.text(), u"hello world"_s);

    // An empty selection at 0 makes the paste insert at the start: "say " + "hello world".
    field.select(0, 0);
    clipboard->setText(u"say "_s);
    trigger(menu, "paste");
    QCOMPARE(field.text(), u"say hello world"_s);
}

void TestContextMenu::read_only_line_edit_is_never_changed()
{
    QWidget window;
    auto* line = new QLineEdit(u"fixed text"_s, &window);
    line->setReadOnly(true);
    // Even the editable menu must respect the field's read-only state.
    QMenu* menu = attach_context_menu(line);
    // Selects "fixed"; the final copy shows that this selection and the text both survived the cut
    // and the paste.
    line->setSelection(0, 5);
    QGuiApplication::clipboard()->setText(u"pasted"_s);
    trigger(menu, "cut");
    trigger(menu, "paste");
    QCOMPARE(line->text(), u"fixed text"_s);
    trigger(menu, "copy");
    QCOMPARE(QGuiApplication::clipboard()->text(), u"fixed"_s);
}

void TestContextMenu::select_all_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<bool>("cursor_to_start");
    // Qt keeps the insertion cursor at one end of a selection: it goes to the nearer one.
    QTest::newRow("single-line, cursor at end") << u"line"_s << u"abc def"_s << 7 << false;
    QTest::newRow("single-line, cursor at start") << u"line"_s << u"abc def"_s << 0 << true;
    QTest::newRow("multi-line") << u"plain"_s << u"first\nsecond\n"_s << 3 << true;
    QTest::newRow("multi-line rich") << u"rich"_s << u"first\nsecond"_s << 12 << false;
    QStringList many;
    for (int i = 0; i < 200; ++i) {
        many << u"line %1"_s.arg(i);
    }
    const QString long_text = many.join(u'\n');
    QTest::newRow("long multi-line, cursor far down")
        << u"plain"_s << long_text << static_cast<int>(long_text.indexOf(u"line 150"_s)) << false;
}

void TestContextMenu::select_all()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(int, cursor);
    QFETCH(bool, cursor_to_start);
    QWidget window;
    window.setGeometry(50, 50, 300, 200);
    Field field = make_field(kind, &window, text);
    // The field fills the window, so the view's height is fixed and the long text has to scroll.
    field.widget->setGeometry(0, 0, 300, 200);
    QMenu* menu = attach_context_menu(field.widget);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Placing the cursor can scroll the text edits to show it, so the scroll position is read only
    // afterwards.
    field.select(cursor, cursor);
    QScrollBar* scroll = nullptr;
    // QLineEdit is not a scroll area; scroll stays null and the scroll check is skipped for it.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(field.widget)) {
        scroll = area->verticalScrollBar();
    }
    const int scrolled_to = scroll != nullptr ? scroll->value() : 0;

    trigger(menu, "select_all");
    // Every character of the text, and nothing beyond it.
    QCOMPARE(field.selection(), qMakePair(0, static_cast<int>(field.text().size())));
    QCOMPARE(field.text(), text);
    QCOMPARE(field.cursor(), cursor_to_start ? 0 : static_cast<int>(text.size()));
    if (scroll != nullptr) {
        QCOMPARE(scroll->value(), scrolled_to);  // the view does not jump
    }
}

// QTEST_MAIN creates the QApplication and runs every private slot as a test; the .moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestContextMenu)
#include "test_context_menu.moc"
