// The window that follows the pointer during a drag.

#include "widgets/drag_tooltip.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using sorvane::DragTooltip;

class TestDragTooltip final : public QObject {
    Q_OBJECT

private slots:
    void follows_pointer_and_is_made_afresh_at_every_motion();
    void looks_like_a_light_yellow_note();
    void hide_and_owner_teardown();
};

void TestDragTooltip::follows_pointer_and_is_made_afresh_at_every_motion()
{
    QWidget owner;
    // The tip is a child of owner, so owner's destruction takes it along.
    auto* tip = new DragTooltip(&owner);
    // No window exists before the first show_at.
    QVERIFY(tip->window() == nullptr);

    tip->show_at(QPoint(100, 120), u"「A」の中へ移動"_s);
    const QPointer<QWidget> first = tip->window();
    QVERIFY(first != nullptr);
    QVERIFY(first->isVisible());
    QVERIFY(first->isWindow());
    QVERIFY(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The window sits 12 right of and 8 below the pointer: (100, 120) gives (112, 128).
    QCOMPARE(first->pos(), QPoint(112, 128));
    QCOMPARE(tip->label()->text(), u"「A」の中へ移動"_s);

    tip->show_at(QPoint(300, 40), u"<b>移動ロック中です</b>"_s);
    // A QPointer turns null when its widget is destroyed.
    QVERIFY(first.isNull());  // the old window is gone, not reused
    QCOMPARE(tip->window()->pos(), QPoint(312, 48));
    QCOMPARE(tip->label()->text(), u"<b>移動ロック中です</b>"_s);
    // Plain text, so the markup in this text is shown as written.
    QCOMPARE(tip->label()->textFormat(), Qt::PlainText);
    // After two show_at calls, only one window with that object name is among the owner's
    // children.
    QCOMPARE(owner.findChildren<QWidget*>(u"drag_tooltip_window"_s).size(), 1);
}

void TestDragTooltip::looks_like_a_light_yellow_note()
{
    QWidget owner;
    DragTooltip tip(&owner);
    tip.show_at(QPoint(10, 10), u"drop here"_s);
    const QImage image = tip.window()->grab().toImage();
    // A black edge pixel with #ffffe0 just inside it shows a one-pixel border around a light
    // yellow fill.
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() / 2), QColor(Qt::black));
    QCOMPARE(image.pixelColor(1, 1), QColor(u"#ffffe0"_s));
    QCOMPARE(image.pixelColor(image.width() - 2, image.height() - 2), QColor(u"#ffffe0"_s));
}

void TestDragTooltip::hide_and_owner_teardown()
{
    auto* owner = new QWidget;
    auto* tip = new DragTooltip(owner);
    tip->hide();  // nothing shown: nothing happens
    tip->show_at(QPoint(10, 10), u"x"_s);
    const QPointer<QWidget> window = tip->window();
    tip->hide();
    QVERIFY(window.isNull());
    // hide destroys both the window and the label, so both accessors give null until the next
    // show_at.
    QVERIFY(tip->window() == nullptr);
    QVERIFY(tip->label() == nullptr);

    tip->show_at(QPoint(10, 10), u"y"_s);
    const QPointer<QWidget> second = tip->window();
    delete owner;  // takes the helper and its window along
    QVERIFY(second.isNull());
}

QTEST_MAIN(TestDragTooltip)
#include "test_drag_tooltip.moc"
