// The item editor dialog: filling, the trimmed title and exact texts, the
// refusal of a blank title, no key shortcuts, placement over the owner, the
// 3 : 2 : 1 share of extra height, and text dropped at the insertion cursor.

#include "panes/register_dialog.h"
#include "panes/text_field.h"
#include "widgets/dialogs.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using sorvane::ItemTexts;
using sorvane::RegisterDialog;
namespace dialogs = sorvane::dialogs;
namespace json = sorvane::json;

namespace {

// Builds a record in which every member is a string value, taken in the order given; the tests use
// it to stand for a stored item.
json::Object record(std::initializer_list<std::pair<const char*, const char*>> members)
{
    json::Object object;
    for (const auto& [key, value] : members) {
        object.set(key, json::Value(value));
    }
    return object;
}

// Collects message boxes while alive.
struct Boxes {
    // Messages in the order the dialogs module reported them.
    QList<dialogs::testing::Message> shown;
    Boxes()
    {
        // The hook appends each reported message and answers true for every one, so a test can
        // inspect warnings without a person at the screen.
        dialogs::testing::set_message_hook([this](const dialogs::testing::Message& m) {
            shown << m;
            return true;
        });
    }
    // Resetting the hook to an empty function stops later code from writing into a destroyed
    // object, so a Boxes must outlive every click it watches.
    ~Boxes() { dialogs::testing::set_message_hook({}); }
    // The hook lambda captures this, so a copy or move would leave the hook pointing at the
    // original object.
    Q_DISABLE_COPY_MOVE(Boxes)
};

// Drags text over the field and drops it, as the window system does: a drop
// reaches only a widget that accepted the drag; text fields take it on their viewport.
bool drop_text(QWidget* target, const QString& text)
{
    // A multi-line field is a scroll area whose drag events arrive on its viewport, so the target
    // is swapped; a line edit is used as it is.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(target)) {
        target = area->viewport();
    }
    QMimeData data;
    data.setText(text);
    // The drop is sent only if this drag enter was accepted, as the window system would do.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // True only when the field accepted both the drag and the drop.
    return drop.isAccepted();
}

}  // namespace

class TestRegisterDialog final : public QObject {
    Q_OBJECT

private slots:
    void fills_from_record();
    void ok_gives_trimmed_title_and_exact_texts();
    void blank_title_is_refused();
    void cancel_and_close_give_no_result_data();
    void cancel_and_close_give_no_result();
    void enter_and_escape_neither_confirm_nor_cancel();
    void placed_over_owner_data();
    void placed_over_owner();
    void extra_height_shared_three_two_one();
    void dropped_text_goes_to_insertion_cursor();
    void ask_waits_for_the_dialog();
};

void TestRegisterDialog::fills_from_record()
{
    // The "id" member has no field in the dialog, "neg" fills the negative field, and "note" is
    // absent so its field must stay empty.
    const json::Object item = record({{"id", "i1"}, {"title", "Cat"}, {"text", "a cat\nsitting"}, {"neg", "blur"}});
    RegisterDialog dialog(nullptr, u"編集"_s, &item);
    QCOMPARE(dialog.windowTitle(), u"編集"_s);
    QCOMPARE(dialog.title_field()->text(), u"Cat"_s);
    QCOMPARE(dialog.text_field()->text(), u"a cat\nsitting"_s);
    QCOMPARE(dialog.neg_field()->text(), u"blur"_s);
    QCOMPARE(dialog.note_field()->text(), QString());  // the record has no note
    // No OK has been clicked, so there is no result yet.
    QVERIFY(!dialog.result().has_value());
    QCOMPARE(dialog.cancel_button()->text(), u"キャンセル"_s);
    QCOMPARE(dialog.ok_button()->text(), u"OK"_s);
    QVERIFY(dialog.isModal());

    // The dialog is shown and activated first, so the focus check sees the dialog's own first
    // focus, which must be the title field.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.title_field());

    // Without a record every field starts empty.
    RegisterDialog empty(nullptr, u"登録"_s);
    QCOMPARE(empty.title_field()->text(), QString());
    QCOMPARE(empty.text_field()->text(), QString());
}

void TestRegisterDialog::ok_gives_trimmed_title_and_exact_texts()
{
    RegisterDialog dialog(nullptr, u"登録"_s);
    dialog.show();
    // Worked through: the title "  New item \t" becomes "New item", while "first line " + Return +
    // " second" is kept as "first line \n second", spaces included.
    QTest::keyClicks(dialog.title_field(), u"  New item \t"_s);
    QTest::keyClicks(dialog.text_field(), u"first line "_s);
    QTest::keyClick(dialog.text_field(), Qt::Key_Return);
    QTest::keyClicks(dialog.text_field(), u" second"_s);
    QTest::keyClicks(dialog.note_field(), u"a\u00a0b"_s);  // a no-break space is kept as typed
    QTest::mouseClick(dialog.ok_button(), Qt::LeftButton);

    // OK closes the dialog.
    QVERIFY(!dialog.isVisible());
    // The texts are title, prompt, negative and note in that order; the negative field was never
    // typed into, so it is empty.
    QCOMPARE(dialog.result(), (std::optional<ItemTexts>(ItemTexts{u"New item"_s, u"first line \n second"_s, QString(),
                                                                  u"a\u00a0b"_s})));
}

void TestRegisterDialog::blank_title_is_refused()
{
    // Created before the click so the warning reaches it.
    Boxes boxes;
    RegisterDialog dialog(nullptr, u"登録"_s);
    dialog.show();
    QTest::keyClicks(dialog.title_field(), u"   "_s);
    QTest::keyClicks(dialog.text_field(), u"kept"_s);
    QTest::mouseClick(dialog.ok_button(), Qt::LeftButton);

    // Exactly one warning is shown; the dialog stays open with no result, and nothing typed is
    // cleared or trimmed.
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].kind, dialogs::Kind::Warning);
    QCOMPARE(boxes.shown[0].title, u"入力エラー"_s);
    QCOMPARE(boxes.shown[0].text, u"登録名を入力してください"_s);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.result().has_value());
    QCOMPARE(dialog.title_field()->text(), u"   "_s);
    QCOMPARE(dialog.text_field()->text(), u"kept"_s);

    // The other three fields may all be empty.
    dialog.text_field()->clear();
    // setText replaces the three spaces, which typing would only add to.
    dialog.title_field()->setText(u"x"_s);
    QTest::mouseClick(dialog.ok_button(), Qt::LeftButton);
    // A one-letter title with the text field cleared is accepted, and each empty field gives an
    // empty string.
    QCOMPARE(dialog.result(), (std::optional<ItemTexts>(ItemTexts{u"x"_s, {}, {}, {}})));
}

void TestRegisterDialog::cancel_and_close_give_no_result_data()
{
    QTest::addColumn<bool>("close_box");
    QTest::newRow("cancel button") << false;
    // close() stands for the window's close box.
    QTest::newRow("close box") << true;
}

void TestRegisterDialog::cancel_and_close_give_no_result()
{
    QFETCH(bool, close_box);
    // All four members are present and every field is then edited, so a result built from either
    // the record or the edits would fail the check.
    const json::Object item = record({{"title", "T"}, {"text", "x"}, {"neg", "y"}, {"note", "z"}});
    RegisterDialog dialog(nullptr, u"編集"_s, &item);
    dialog.show();
    for (QWidget* field : std::initializer_list<QWidget*>{dialog.title_field(), dialog.text_field(),
                                                          dialog.neg_field(), dialog.note_field()}) {
        QTest::keyClicks(field, u"edited"_s);
    }
    if (close_box) {
        dialog.close();
    } else {
        QTest::mouseClick(dialog.cancel_button(), Qt::LeftButton);
    }
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), std::optional<ItemTexts>());
    // The qualified call reaches QDialog's integer result, which RegisterDialog's own result()
    // hides; it must be Rejected.
    QCOMPARE(dialog.QDialog::result(), int(QDialog::Rejected));
}

void TestRegisterDialog::enter_and_escape_neither_confirm_nor_cancel()
{
    RegisterDialog dialog(nullptr, u"登録"_s);
    dialog.show();
    // Key events only reach the fields once the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClicks(dialog.title_field(), u"name"_s);
    // Return and keypad Enter in the one-line title field neither confirm nor insert anything, and
    // Escape does not close the dialog.
    QTest::keyClick(dialog.title_field(), Qt::Key_Return);
    QTest::keyClick(dialog.title_field(), Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(dialog.title_field(), Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.result().has_value());

    // Enter in a multi-line field is a line break; a focused button does not take it either.
    QTest::keyClicks(dialog.neg_field(), u"a"_s);
    QTest::keyClick(dialog.neg_field(), Qt::Key_Return);
    QTest::keyClicks(dialog.neg_field(), u"b"_s);
    QCOMPARE(dialog.neg_field()->text(), u"a\nb"_s);
    // Even with OK holding focus, Return does not click it, and Escape sent to the cancel button
    // does not cancel.
    dialog.ok_button()->setFocus();
    QTest::keyClick(dialog.ok_button(), Qt::Key_Return);
    QTest::keyClick(dialog.cancel_button(), Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.result().has_value());
}

void TestRegisterDialog::placed_over_owner_data()
{
    QTest::addColumn<QRect>("owner");  // an empty rect: no owner
    QTest::newRow("large owner") << QRect(100, 50, 2400, 1800);
    QTest::newRow("small owner overhangs") << QRect(300, 200, 100, 80);
    QTest::newRow("clamped at zero") << QRect(0, 0, 120, 60);
    QTest::newRow("no owner") << QRect();
}

void TestRegisterDialog::placed_over_owner()
{
    QFETCH(QRect, owner);
    QWidget window;
    // The dialog gets a child of the window rather than the window itself, yet must place itself
    // by the window's geometry.
    auto* inner = new QWidget(&window);  // the owner is any widget of that window
    window.setGeometry(owner);
    // QRect() is empty, so that row has no owner.
    QWidget* parent = owner.isEmpty() ? nullptr : inner;

    RegisterDialog dialog(parent, u"登録"_s);
    const QSize size = dialog.size();
    // Without an owner the dialog sits at (200, 200).
    QPoint expected(200, 200);
    if (parent != nullptr) {
        // Division rounded toward minus infinity, so an owner smaller than the dialog gives a
        // negative offset rounded down; plain integer division would round it toward zero.
        const auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        // Centred across, with a third of the spare height above; both are clamped at 0. A 120 by
        // 60 owner at the origin is smaller than the dialog, so both offsets are negative and the
        // position becomes (0, 0).
        expected = QPoint(std::max(0, owner.x() + floor_div(owner.width() - size.width(), 2)),
                          std::max(0, owner.y() + floor_div(owner.height() - size.height(), 3)));
    }
    // The position is set on construction, before the dialog is shown.
    QCOMPARE(dialog.pos(), expected);
}

void TestRegisterDialog::extra_height_shared_three_two_one()
{
    RegisterDialog dialog(nullptr, u"登録"_s);
    dialog.show();
    // Waiting for exposure lets the layout run, so the heights taken are real ones.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const int text = dialog.text_field()->height();
    const int neg = dialog.neg_field()->height();
    const int note = dialog.note_field()->height();
    const int title = dialog.title_field()->height();
    const int title_width = dialog.title_field()->width();

    dialog.resize(dialog.width() + 200, dialog.height() + 600);
    // The layout may adjust after the resize event, so the check is retried until the text field
    // grows.
    QTRY_VERIFY(dialog.text_field()->height() > text);
    const int grown_text = dialog.text_field()->height() - text;
    const int grown_neg = dialog.neg_field()->height() - neg;
    const int grown_note = dialog.note_field()->height() - note;
    // All 600 extra pixels go to the three multi-line fields, about 300, 200 and 100, with 2
    // pixels of slack for rounding in the split.
    QCOMPARE(grown_text + grown_neg + grown_note, 600);
    QVERIFY2(std::abs(grown_text - 300) <= 2 && std::abs(grown_neg - 200) <= 2 && std::abs(grown_note - 100) <= 2,
             qPrintable(u"%1 %2 %3"_s.arg(grown_text).arg(grown_neg).arg(grown_note)));
    // The title field keeps its height but takes all 200 extra pixels of width.
    QCOMPARE(dialog.title_field()->height(), title);
    QCOMPARE(dialog.title_field()->width(), title_width + 200);

    // Ninety characters wide, twelve, seven and four lines high.
    const QFontMetrics metrics(dialog.text_field()->font());
    // A fresh dialog that was never shown or resized, so its size hints are the starting ones.
    RegisterDialog fresh(nullptr, u"登録"_s);
    QVERIFY(fresh.text_field()->sizeHint().width() >= 90 * metrics.horizontalAdvance(u'0'));
    for (const auto& [field, rows] : {std::pair{fresh.text_field(), 12}, {fresh.neg_field(), 7},
                                      {fresh.note_field(), 4}}) {
        // Each hint lies between rows and rows + 1 line spacings; for the prompt field that is at
        // least 12 lines and less than 13.
        QVERIFY(field->sizeHint().height() >= rows * metrics.lineSpacing());
        QVERIFY(field->sizeHint().height() < (rows + 1) * metrics.lineSpacing());
    }
}

void TestRegisterDialog::dropped_text_goes_to_insertion_cursor()
{
    const json::Object item = record({{"title", "abcd"}, {"text", "1234"}});
    RegisterDialog dialog(nullptr, u"編集"_s, &item);
    dialog.show();

    // The cursor sits between "b" and "c"; the text must land there, not at the point (5, 5) where
    // the drop happens.
    dialog.title_field()->setCursorPosition(2);
    QVERIFY(drop_text(dialog.title_field(), u"XY"_s));
    QCOMPARE(dialog.title_field()->text(), u"abXYcd"_s);

    // Cursor after "1".
    QTextCursor cursor = dialog.text_field()->textCursor();
    cursor.setPosition(1);
    dialog.text_field()->setTextCursor(cursor);
    QVERIFY(drop_text(dialog.text_field(), u"<dropped>"_s));
    QCOMPARE(dialog.text_field()->text(), u"1<dropped>234"_s);

    // Files are not text: the editor's fields take no file drops.
    QMimeData files;
    // Data with only a file URL and no text.
    files.setUrls({QUrl::fromLocalFile(u"/tmp/a.png"_s)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.note_field()->viewport(), &enter);
    // A refused drag enter means no drop would follow.
    QVERIFY(!enter.isAccepted());
}

void TestRegisterDialog::ask_waits_for_the_dialog()
{
    QWidget owner;
    owner.show();
    // A zero-time timer fires only once ask() is running the dialog's event loop, so the dialog
    // can be found as the active modal widget.
    QTimer::singleShot(0, this, [] {
        auto* dialog = qobject_cast<RegisterDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        // " Asked " comes back trimmed to "Asked", and the typed note "n" is kept.
        dialog->title_field()->setText(u" Asked "_s);
        QTest::keyClicks(dialog->note_field(), u"n"_s);
        QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
    });
    // ask() blocks until the dialog closes and returns its result.
    const std::optional<ItemTexts> texts = RegisterDialog::ask(&owner, u"登録"_s);
    QCOMPARE(texts, (std::optional<ItemTexts>(ItemTexts{u"Asked"_s, {}, {}, u"n"_s})));
    QVERIFY(owner.findChildren<RegisterDialog*>().isEmpty());  // the dialog is gone

    // The title is set and then the dialog is rejected, so the title is not taken and ask() gives
    // no value.
    QTimer::singleShot(0, this, [] {
        auto* dialog = qobject_cast<RegisterDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog != nullptr);
        dialog->title_field()->setText(u"not taken"_s);
        dialog->reject();
    });
    QCOMPARE(RegisterDialog::ask(&owner, u"登録"_s), std::optional<ItemTexts>());
}

// QTEST_MAIN sets up the QApplication that widgets need.
QTEST_MAIN(TestRegisterDialog)
#include "test_register_dialog.moc"
