// The one-line text input dialog: trimming, silent refusal of blanks, the
// ways to cancel, layout and placement over the master, and dropped text.

#include "shell/i18n.h"
#include "widgets/input_dialog.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using sorvane::ask_text;
using sorvane::TextInputDialog;

namespace {

using Answer = std::optional<QString>;

// Set when a dialog had to be closed by the safety net of when_shown.
bool forced_close = false;

// Once ask_text has shown its dialog, runs act on it. A dialog still open five
// seconds later is cancelled, so a failing test cannot hang; the test fails.
void when_shown(QObject* context, std::function<void(TextInputDialog*)> act)
{
    // ask_text blocks in the dialog's own event loop, so this timer polls from inside that loop
    // every 5 ms. It belongs to context, so it goes with the test object if it never finds a
    // dialog.
    auto* poll = new QTimer(context);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, context, [poll, act] {
        // Ticks before the dialog is up and visible return without doing anything.
        auto* dialog = qobject_cast<TextInputDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        // Stopping at once makes act run only once; deleteLater frees the timer after this slot
        // returns instead of during its own signal.
        poll->deleteLater();
        poll->stop();
        // The safety timer belongs to the dialog, so if the dialog is gone before five seconds
        // pass, it never fires; if it fires, forced_close makes cleanup fail the test.
        QTimer::singleShot(5000, dialog, [dialog] {
            forced_close = true;
            dialog->reject();
        });
        // act runs inside the dialog's modal loop, before ask_text returns.
        act(dialog);
    });
    poll->start();
}

// Types text into widget as key presses carrying that text (also for non-Latin text).
void type(QWidget* widget, const QString& text)
{
    // Each QChar is sent as a press and release carrying the character as text with no key code,
    // so the field inserts the event text, including Japanese and U+3000.
    for (const QChar c : text) {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

QPushButton* button(TextInputDialog* dialog, const char* name)
{
    // Buttons are found by object name; null when the dialog has no child of that name.
    return dialog->findChild<QPushButton*>(QLatin1String(name));
}

// Rounds toward negative infinity, unlike integer division, which cuts toward zero: -51 / 2 gives
// -26 here, not -25, which matters for the narrower-master rows.
int floor_div(int a, int b)
{
    return static_cast<int>(std::floor(static_cast<double>(a) / b));
}

// The rectangle the layout gives widget (its geometry may differ by the style's margins).
QRect layout_rect(QLayout* layout, QWidget* widget)
{
    // Searches nested layouts depth-first and returns the first match. The default QRect is
    // invalid, which both stops the search and tells the caller the widget is not in the layout.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget) {
            return item->geometry();
        }
        if (item->layout() != nullptr) {
            const QRect found = layout_rect(item->layout(), widget);
            if (found.isValid()) {
                return found;
            }
        }
    }
    return {};
}

void send_drop(QWidget* target, QMimeData* mime, bool* accepted_enter)
{
    const QPoint p(5, 5);
    // As in a real drag, the drop is sent only if the field accepts the enter event;
    // accepted_enter reports whether it did.
    QDragEnterEvent enter(p, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    *accepted_enter = enter.isAccepted();
    if (!enter.isAccepted()) {
        return;
    }
    // Same point, actions and data as the enter event, so the field sees one consistent drag.
    QDropEvent drop(QPointF(p), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

}  // namespace

class TestInputDialog final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void accepted_text_is_trimmed_data();
    void accepted_text_is_trimmed();
    void blank_text_is_refused_silently_data();
    void blank_text_is_refused_silently();
    void escape_cancel_and_close_return_absent_data();
    void escape_cancel_and_close_return_absent();
    void initial_text_is_selected_and_typing_replaces_it();
    void layout_and_labels_data();
    void layout_and_labels();
    void placement_over_master_data();
    void placement_over_master();
    void dropped_text_goes_to_insertion_cursor_data();
    void dropped_text_goes_to_insertion_cursor();
    void dialog_is_destroyed_after_answer();
    void hook_answers_without_a_dialog();
};

void TestInputDialog::init()
{
    // Reset before each test so a forced close fails only the test that caused it.
    forced_close = false;
}

void TestInputDialog::cleanup()
{
    // The hook and the language are reset first, because a failing QVERIFY2 returns at once and
    // would skip any reset after it.
    sorvane::testing::set_ask_text_hook({});
    sorvane::i18n::set_language(u"ja"_s);
    QVERIFY2(!forced_close, "the dialog did not close by itself");
}

void TestInputDialog::accepted_text_is_trimmed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("by_enter");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaces around, OK button") << u"  カテゴリ A  "_s << false << u"カテゴリ A"_s;
    QTest::newRow("spaces around, Enter") << u" \tname "_s << true << u"name"_s;
    // U+3000 ideographic spaces are trimmed like ASCII spaces.
    QTest::newRow("ideographic spaces") << u"\u3000名前\u3000"_s << true << u"名前"_s;
    QTest::newRow("inner spaces stay") << u"a  b"_s << false << u"a  b"_s;
}

void TestInputDialog::accepted_text_is_trimmed()
{
    QFETCH(QString, typed);
    QFETCH(bool, by_enter);
    QFETCH(QString, expected);
    QWidget master;
    master.setGeometry(100, 100, 500, 400);
    master.show();

    when_shown(this, [&](TextInputDialog* dialog) {
        // The field is cleared first so only the typed text is in it.
        dialog->entry()->clear();
        type(dialog->entry(), typed);
        if (by_enter) {
            QTest::keyClick(dialog->entry(), Qt::Key_Return);
        } else {
            QTest::mouseClick(button(dialog, "ok_button"), Qt::LeftButton);
        }
    });
    QCOMPARE(ask_text(&master, u"カテゴリ追加"_s), Answer(expected));
}

void TestInputDialog::blank_text_is_refused_silently_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("by_enter");
    QTest::newRow("spaces, OK button") << u"   "_s << false;
    QTest::newRow("spaces, Enter") << u"   "_s << true;
    QTest::newRow("ideographic space, Enter") << u"\u3000"_s << true;
    QTest::newRow("nothing, OK button") << QString() << false;
}

void TestInputDialog::blank_text_is_refused_silently()
{
    QFETCH(QString, typed);
    QFETCH(bool, by_enter);
    QWidget master;
    master.setGeometry(100, 100, 500, 400);
    master.show();
    bool stayed_open = false;
    bool other_window = false;

    when_shown(this, [&](TextInputDialog* dialog) {
        dialog->entry()->clear();
        type(dialog->entry(), typed);
        if (by_enter) {
            // Key_Enter, the keypad key, unlike Key_Return in the other tests, so both keys are
            // covered.
            QTest::keyClick(dialog->entry(), Qt::Key_Enter);
        } else {
            QTest::mouseClick(button(dialog, "ok_button"), Qt::LeftButton);
        }
        // Lets any queued reaction to the OK click or key run before the dialog's state is read.
        QCoreApplication::processEvents();
        stayed_open = dialog->isVisible() && !dialog->result_text().has_value();
        // No message box or other window: the dialog is still the modal one.
        other_window = QApplication::activeModalWidget() != dialog;
        // Cancelling is what ends the dialog here, so the absent answer checked below comes from
        // this reject, not from the blank text.
        dialog->reject();
    });
    QCOMPARE(ask_text(&master, u"名前変更"_s), Answer());
    QVERIFY(stayed_open);
    QVERIFY(!other_window);
}

void TestInputDialog::escape_cancel_and_close_return_absent_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Escape in the field") << u"escape field"_s;
    QTest::newRow("Escape on the Cancel button") << u"escape button"_s;
    QTest::newRow("Cancel button") << u"cancel"_s;
    QTest::newRow("window closed") << u"close"_s;
}

void TestInputDialog::escape_cancel_and_close_return_absent()
{
    QFETCH(QString, how);
    QWidget master;
    master.setGeometry(100, 100, 500, 400);
    master.show();

    when_shown(this, [&](TextInputDialog* dialog) {
        // Text is typed first, so these rows show that each way of cancelling discards both typed
        // and initial text.
        type(dialog->entry(), u"typed anyway"_s);
        if (how == u"escape field") {
            QTest::keyClick(dialog->entry(), Qt::Key_Escape);
        } else if (how == u"escape button") {
            // Escape is sent to the Cancel button rather than the field, so the key works
            // whichever child has it.
            QTest::keyClick(button(dialog, "cancel_button"), Qt::Key_Escape);
        } else if (how == u"cancel") {
            QTest::mouseClick(button(dialog, "cancel_button"), Qt::LeftButton);
        } else {
            // close() stands in for the title bar's close button.
            dialog->close();
        }
    });
    QCOMPARE(ask_text(&master, u"カテゴリ追加"_s, {}, u"initial"_s), Answer());
}

void TestInputDialog::initial_text_is_selected_and_typing_replaces_it()
{
    QWidget master;
    master.setGeometry(100, 100, 500, 400);
    master.show();
    QString selected;
    bool entry_focused = false;

    when_shown(this, [&](TextInputDialog* dialog) {
        // Read on first showing: the whole initial text is selected, so typing "new" replaces it
        // and the answer is "new".
        selected = dialog->entry()->selectedText();
        entry_focused = dialog->focusWidget() == dialog->entry();
        QTest::keyClicks(dialog->entry(), u"new"_s);
        QTest::keyClick(dialog->entry(), Qt::Key_Return);
    });
    QCOMPARE(ask_text(&master, u"名前変更"_s, u"新しい名前:"_s, u"old name"_s), Answer(u"new"_s));
    QCOMPARE(selected, u"old name"_s);
    QVERIFY(entry_focused);
}

void TestInputDialog::layout_and_labels_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("label_text");
    QTest::addColumn<QString>("shown_label");
    QTest::addColumn<QString>("cancel_text");
    QTest::newRow("label given") << u"ja"_s << u"新しいカテゴリ名:"_s << u"新しいカテゴリ名:"_s << u"キャンセル"_s;
    QTest::newRow("default label") << u"ja"_s << QString() << u"名前:"_s << u"キャンセル"_s;
    QTest::newRow("default label, English") << u"en"_s << QString() << u"Name:"_s << u"Cancel"_s;
}

void TestInputDialog::layout_and_labels()
{
    QFETCH(QString, language);
    QFETCH(QString, label_text);
    QFETCH(QString, shown_label);
    QFETCH(QString, cancel_text);
    // cleanup sets Japanese back after the English row.
    sorvane::i18n::set_language(language);
    QWidget master;
    master.setGeometry(100, 100, 900, 600);
    master.show();
    TextInputDialog dialog(&master, u"タイトル"_s, label_text, u"abc"_s);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.windowTitle(), u"タイトル"_s);
    QCOMPARE(dialog.parentWidget(), &master);
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    // var gives the field's current text, here the initial text passed to the constructor.
    QCOMPARE(dialog.var(), u"abc"_s);
    auto* label = dialog.findChild<QLabel*>(u"label"_s);
    QPushButton* ok = button(&dialog, "ok_button");
    QPushButton* cancel = button(&dialog, "cancel_button");
    QLineEdit* entry = dialog.entry();
    QCOMPARE(label->text(), shown_label);
    QCOMPARE(ok->text(), u"OK"_s);
    QCOMPARE(cancel->text(), cancel_text);

    // Top to bottom: label, field, buttons, with the margins of the layout.
    const QRect label_box = layout_rect(dialog.layout(), label);
    const QRect entry_box = layout_rect(dialog.layout(), entry);
    const QRect ok_box = layout_rect(dialog.layout(), ok);
    const QRect cancel_box = layout_rect(dialog.layout(), cancel);
    // The layout margins are 10 on every side; the label and field are 2 apart, the field and
    // buttons 10, and the two buttons 10.
    QCOMPARE(label_box.topLeft(), QPoint(10, 10));
    QCOMPARE(dialog.width() - (label_box.right() + 1), 10);
    QCOMPARE(entry_box.top(), label_box.bottom() + 1 + 2);
    QCOMPARE(entry_box.left(), 10);
    QCOMPARE(dialog.width() - (entry_box.right() + 1), 10);
    // The taller button sets the row's height (CJK text may be taller than "OK").
    const QRect button_row = ok_box.united(cancel_box);
    QCOMPARE(button_row.top(), entry_box.bottom() + 1 + 10);
    QCOMPARE(dialog.height() - (button_row.bottom() + 1), 10);
    QCOMPARE(cancel_box.left() - (ok_box.right() + 1), 10);
    // Centred: the gaps left of OK and right of Cancel differ by at most one pixel, allowing for
    // an odd leftover width.
    QVERIFY(qAbs(ok_box.left() - (dialog.width() - cancel_box.right() - 1)) <= 1);  // centred
    const int char_width = entry->fontMetrics().horizontalAdvance(u'0');
    // By default the field is at least 70 widths of '0' wide and each button at least 12.
    QVERIFY(entry->width() >= 70 * char_width);
    QVERIFY(ok->width() >= 12 * ok->fontMetrics().horizontalAdvance(u'0'));
    QVERIFY(cancel->width() >= 12 * cancel->fontMetrics().horizontalAdvance(u'0'));

    // Resizable in width only; the field grows with the dialog.
    QCOMPARE(dialog.minimumHeight(), dialog.maximumHeight());
    QVERIFY(dialog.maximumWidth() > dialog.width());
    const int entry_width = entry->width();
    dialog.resize(dialog.width() + 100, dialog.height());
    // QTRY_COMPARE waits, because the layout applies the new size through queued events.
    QTRY_COMPARE(entry->width(), entry_width + 100);

    // The field has the editable text-field menu.
    auto* menu = entry->findChild<QMenu*>(u"text_field_menu"_s);
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), 5);

    // The fifth argument sets the field's width in characters: 20 gives a narrower size hint, but
    // still at least 20 widths of '0'.
    TextInputDialog narrow(&master, u"t"_s, {}, {}, 20);
    QVERIFY(narrow.entry()->sizeHint().width() < entry->sizeHint().width());
    QVERIFY(narrow.entry()->sizeHint().width() >= 20 * char_width);
}

void TestInputDialog::placement_over_master_data()
{
    QTest::addColumn<bool>("has_master");
    QTest::addColumn<QPoint>("master_pos");
    QTest::addColumn<QSize>("size_beyond_dialog");  // master size minus dialog size
    QTest::newRow("wide master") << true << QPoint(100, 80) << QSize(400, 300);
    QTest::newRow("narrower master, odd differences") << true << QPoint(300, 300) << QSize(-51, -31);
    QTest::newRow("narrower master at the origin") << true << QPoint(0, 0) << QSize(-80, -40);
    QTest::newRow("no master") << false << QPoint() << QSize();
}

void TestInputDialog::placement_over_master()
{
    QFETCH(bool, has_master);
    QFETCH(QPoint, master_pos);
    QFETCH(QSize, size_beyond_dialog);
    // The dialog's size is measured from a throwaway dialog with no master, so each row can give
    // the master's size relative to it.
    const QSize dialog_size = TextInputDialog(nullptr, u"t"_s).size();

    QWidget master;
    // The master is the dialog's size plus the row's difference, so the difference below is exact.
    master.setGeometry(QRect(master_pos, dialog_size + size_beyond_dialog));
    if (has_master) {
        master.show();
        QVERIFY(QTest::qWaitForWindowExposed(&master));
    }
    TextInputDialog dialog(has_master ? &master : nullptr, u"t"_s);
    QCOMPARE(dialog.size(), dialog_size);

    QPoint expected(200, 200);
    if (has_master) {
        const QPoint origin = master.mapToGlobal(QPoint(0, 0));
        // Half the leftover width and a third of the leftover height, measured from the master's
        // screen origin and clamped at 0. For example, an origin of (300, 300) with differences
        // (-51, -31) gives (300 - 26, 300 - 11) = (274, 289); at (0, 0) with (-80, -40), the
        // results -40 and -14 become (0, 0).
        expected = QPoint(std::max(0, origin.x() + floor_div(size_beyond_dialog.width(), 2)),
                          std::max(0, origin.y() + floor_div(size_beyond_dialog.height(), 3)));
    }
    QCOMPARE(dialog.pos(), expected);
    QVERIFY(dialog.x() >= 0 && dialog.y() >= 0);
}

void TestInputDialog::dropped_text_goes_to_insertion_cursor_data()
{
    // A non-negative cursor is placed in the field before the drop; -1 leaves the field as it
    // opens.
    QTest::addColumn<int>("cursor");  // -1: as the dialog opens, whole text selected
    QTest::addColumn<bool>("text_drop");
    QTest::addColumn<QString>("expected");
    QTest::newRow("cursor inside the text") << 1 << true << u"aXYbc"_s;
    // With the whole text selected as the dialog opens, the drop keeps "abc" and appends "XY"
    // instead of replacing the selection.
    QTest::newRow("as opened: kept, added at the end") << -1 << true << u"abcXY"_s;
    QTest::newRow("no text in the drop") << 1 << false << u"abc"_s;
}

void TestInputDialog::dropped_text_goes_to_insertion_cursor()
{
    QFETCH(int, cursor);
    QFETCH(bool, text_drop);
    QFETCH(QString, expected);
    TextInputDialog dialog(nullptr, u"t"_s, {}, u"abc"_s);
    if (cursor >= 0) {
        // Setting the cursor clears the opening selection, so the drop goes at index 1: "a" + "XY"
        // + "bc".
        dialog.entry()->setCursorPosition(cursor);
    }
    QMimeData mime;
    if (text_drop) {
        mime.setText(u"XY"_s);
    } else {
        // A file URL with no text is refused at the enter event, so the text stays "abc".
        mime.setUrls({QUrl::fromLocalFile(u"/tmp/picture.png"_s)});
    }
    bool accepted = false;
    send_drop(dialog.entry(), &mime, &accepted);
    QCOMPARE(accepted, text_drop);
    QCOMPARE(dialog.var(), expected);
}

void TestInputDialog::dialog_is_destroyed_after_answer()
{
    QWidget master;
    master.setGeometry(100, 100, 500, 400);
    master.show();
    // Escape is sent to the dialog itself rather than a child.
    when_shown(this, [](TextInputDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
    QCOMPARE(ask_text(&master, u"t"_s), Answer());
    // After ask_text returns, no dialog is left among the master's children and no modal widget
    // stays active.
    QVERIFY(master.findChildren<TextInputDialog*>().isEmpty());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TestInputDialog::hook_answers_without_a_dialog()
{
    QStringList seen;
    Answer next = u"  answer  "_s;
    // The hook answers instead of a dialog; it receives the title, the label and the initial text.
    sorvane::testing::set_ask_text_hook([&](const QString& title, const QString& label, const QString& initial) {
        seen = {title, label, initial};
        return next;
    });
    // The hook's answer is trimmed just like typed text.
    QCOMPARE(ask_text(nullptr, u"名前変更"_s, {}, u"old"_s), Answer(u"answer"_s));
    // An empty label reaches the hook as the default label.
    QCOMPARE(seen, (QStringList{u"名前変更"_s, u"名前:"_s, u"old"_s}));
    next = u"   "_s;
    // A blank answer and an absent answer from the hook both come back absent.
    QCOMPARE(ask_text(nullptr, u"t"_s), Answer());
    next = std::nullopt;
    QCOMPARE(ask_text(nullptr, u"t"_s), Answer());
}

QTEST_MAIN(TestInputDialog)
#include "test_input_dialog.moc"
