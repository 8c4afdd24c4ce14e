// Hover tooltips: text shortening, the 600 ms wait, placement of the shared
// pop-up near screen edges and the per-row wait of tree tooltips.

#include "widgets/tooltip.h"

#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using sorvane::Tooltip;
using sorvane::TreeRowTooltip;
using sorvane::tooltip::_truncate;
using sorvane::tooltip::DELAY_MS;
using sorvane::tooltip::TIP;
using sorvane::tooltip::WRAP_PX;

namespace {

// Records the label text of every pop-up that is shown.
class ShowRecorder final : public QObject {
public:
    // Installing the filter on the application lets it see Show events for every object, so a
    // pop-up is recorded whichever tooltip shows it.
    ShowRecorder() { qApp->installEventFilter(this); }
    Q_DISABLE_COPY_MOVE(ShowRecorder)

    QStringList shown;

protected:
    // The pop-up is matched by its object name and its first QLabel child. Returning false lets
    // the Show event go on to the window unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == u"tooltip_window"_s) {
            if (const auto* label = watched->findChild<QLabel*>()) {
                shown << label->text();
            }
        }
        return false;
    }
};

// A button that counts the events it handles itself.
class CountingButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    int enters = 0;
    int leaves = 0;

protected:
    // Each handler counts and then forwards to QPushButton. The test can then check that the
    // tooltip neither swallows nor repeats these events.
    void enterEvent(QEnterEvent* event) override
    {
        ++enters;
        QPushButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        ++leaves;
        QPushButton::leaveEvent(event);
    }
};

// Counts enter events passing an event filter installed before the tooltip.
class EnterCounter final : public QObject {
public:
    int enters = 0;

protected:
    // Returning false keeps Enter flowing. Any filter installed before the tooltip only sees the
    // event if the tooltip's own filter also passes it on.
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() == QEvent::Enter) {
            ++enters;
        }
        return false;
    }
};

// Looks the tooltip's wait timer up by object name. Callers dereference the result, so they rely
// on the timer existing as a child.
QTimer* wait_timer(QObject* tooltip)
{
    return tooltip->findChild<QTimer*>(u"after_id"_s);
}

// The placement arithmetic in the tests is measured against this rectangle.
QRect screen_rect()
{
    return QGuiApplication::primaryScreen()->geometry();
}

// The bottom-right corner minus one pixel stays on the screen but away from the test windows at
// (100, 100). processEvents delivers the resulting leave events before the next step runs.
void move_pointer_away()
{
    QCursor::setPos(screen_rect().bottomRight() - QPoint(1, 1));
    QCoreApplication::processEvents();
}

// A window at a known place with a five-row tree whose tooltips name the row;
// row 3 has no text and row 4's provider fails.
struct TreeFixture {
    QWidget window;
    QTreeView* tree = new QTreeView(&window);
    QStandardItemModel model;
    // Every row the provider was asked about, in order, so tests can tell whether and how often it
    // ran.
    QList<int> asked;

    TreeFixture()
    {
        for (int r = 0; r < 5; ++r) {
            model.appendRow(new QStandardItem(u"row %1"_s.arg(r)));
        }
        tree->setModel(&model);
        tree->setHeaderHidden(true);
        tree->setGeometry(0, 0, 300, 300);
        window.setGeometry(100, 100, 300, 300);
        // The tooltip is created with the tree as its parent, and timer() later finds it with
        // findChild. The lambda captures the fixture, which owns both the tree and this list.
        new TreeRowTooltip(tree, [this](const QModelIndex& row) {
            asked << row.row();
            if (row.row() == 3) {
                return QString();
            }
            if (row.row() == 4) {
                throw std::runtime_error("no such row");
            }
            return u"text for row %1"_s.arg(row.row());
        });
    }

    QWidget* viewport() const { return tree->viewport(); }
    // The row's centre is in viewport coordinates. The offset lets tests move around inside one
    // row.
    QPoint row_point(int row, QPoint offset = {}) const
    {
        return tree->visualRect(model.index(row, 0)).center() + offset;
    }
    QTimer* timer() const { return wait_timer(tree->findChild<TreeRowTooltip*>()); }
};

}  // namespace

class TestTooltip final : public QObject {
    Q_OBJECT

private slots:
    // Keeps a pointer left resting by an earlier test from triggering a hover here.
    void init() { move_pointer_away(); }
    void cleanup()
    {
        // TIP is one shared pop-up for all tooltips, so it is hidden after each test.
        TIP.hide();
        move_pointer_away();
    }

    void truncate_data();
    void truncate();
    void shown_lines_data();
    void shown_lines();
    void long_lines_wrap_within_wrap_px();
    void popup_colours();
    void placement_data();
    void placement();

    void widget_tooltip_shows_after_rest_at_enter_point();
    void crossing_quickly_shows_nothing();
    void empty_widget_text_still_shows();
    void press_or_leave_hides_and_cancels();
    void existing_handlers_keep_working();
    void popup_hides_when_pointer_moves_off_without_leave_event();

    void row_tooltip_shows_row_text_at_motion_point();
    void moving_within_row_keeps_wait_and_popup();
    void leaving_forgets_row_so_same_row_waits_again();
    void rows_without_text_show_nothing_data();
    void rows_without_text_show_nothing();
    void motion_with_button_held_starts_no_wait();
};

void TestTooltip::truncate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // Exactly 300 characters is the limit where text is kept whole.
    const QString a300(300, u'a');
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("runs of white space") << u"  a \t\t b   c  "_s << u"a b c"_s;
    QTest::newRow("blank lines dropped") << u"a\n\n   \n\tb\n"_s << u"a\nb"_s;
    // The literal is split before "f" so that \x0b is not read together with the following f as
    // one hex escape. The vertical tab, like CR, CRLF, U+2028 and U+2029, must become a line
    // break.
    QTest::newRow("crlf, cr, unicode breaks") << u"a\r\nb\rc\u2028d\u2029e\x0b"_s
                                                 "f"
                                              << u"a\nb\nc\nd\ne\nf"_s;
    QTest::newRow("unit separator is white space") << u"a\x1f\x1f b"_s << u"a b"_s;
    QTest::newRow("ideographic and no-break space") << u"\u3000a\u00a0\u00a0b\u3000"_s << u"a b"_s;
    QTest::newRow("exactly 300 shown whole") << a300 << a300;
    QTest::newRow("301 cut to 300 and dots") << a300 + u'b' << a300 + u"..."_s;
    // The two newlines collapse to one, so the cleaned text is 150 + 1 + 150 = 301 characters. It
    // is cut to 300, which is 150 a, a newline and 149 b, followed by "...".
    QTest::newRow("line break counts as one") << QString(150, u'a') + u"\n\n"_s + QString(150, u'b')
                                              << QString(150, u'a') + u'\n' + QString(149, u'b') + u"..."_s;
    // Trailing blanks and empty lines are removed first, leaving exactly 300 characters, so no
    // dots are added.
    QTest::newRow("cleaning happens before counting") << a300 + u"   \n  \n"_s << a300;
    const QString emoji = u"\U0001F600"_s;
    // Each emoji is a surrogate pair of two code units. 301 emoji are 602 code units, yet all 300
    // kept emoji must survive, so the limit counts characters.
    QTest::newRow("characters, not code units") << emoji.repeated(301) << emoji.repeated(300) + u"..."_s;
}

void TestTooltip::truncate()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(_truncate(input), expected);
}

void TestTooltip::shown_lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    // Blank lines are dropped and spaces are trimmed and collapsed line by line, including around
    // non-Latin text.
    QTest::newRow("several lines stay lines") << u"選択中のカテゴリ\n\n  Ctrl+クリック   で追加  \n最後の行"_s
                                              << u"選択中のカテゴリ\nCtrl+クリック で追加\n最後の行"_s;
    QTest::newRow("markup is shown as typed")
        << u"<b>masterpiece</b>, <lora:x:0.8>"_s << u"<b>masterpiece</b>, <lora:x:0.8>"_s;
}

void TestTooltip::shown_lines()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QWidget owner;
    // Arguments are the owning widget, the text and the pointer's global x and y.
    TIP.show(&owner, _truncate(text), 50, 50);
    QVERIFY(TIP.label() != nullptr);
    QCOMPARE(TIP.label()->text(), shown);
    // Plain text is why the markup row above shows its angle brackets literally instead of
    // rendering them.
    QCOMPARE(TIP.label()->textFormat(), Qt::PlainText);
}

void TestTooltip::long_lines_wrap_within_wrap_px()
{
    QWidget owner;
    const QString words = u"masterpiece, best quality, "_s.repeated(20);
    const QString unbroken = QString(400, u'x');
    TIP.show(&owner, _truncate(words + u'\n' + unbroken), 10, 10);
    QLabel* label = TIP.label();
    QVERIFY(label != nullptr);
    // Splitting on '\n' only finds more than four lines if the tooltip writes its break points
    // into the label's text. Visual word wrap alone would add no newlines.
    const QStringList lines = label->text().split(u'\n');
    QVERIFY2(lines.size() > 4, qPrintable(label->text()));
    const QFontMetrics metrics(label->font());
    for (const QString& line : lines) {
        QVERIFY2(metrics.horizontalAdvance(line) <= WRAP_PX, qPrintable(line));
    }
    // Word wrapping keeps whole words on a line.
    QVERIFY(lines.first().endsWith(u','));
    // Padding 6 + 6 and a 1 px border on each side around at most WRAP_PX of text.
    QVERIFY(TIP.win()->width() <= WRAP_PX + 14);
    // A lower bound of half WRAP_PX checks that lines fill most of the width rather than being
    // broken early.
    QVERIFY(TIP.win()->width() > WRAP_PX / 2);
}

void TestTooltip::popup_colours()
{
    QWidget owner;
    TIP.show(&owner, u"colour"_s, 10, 10);
    // grab() renders the pop-up into an image so its pixels can be checked.
    const QImage image = TIP.win()->grab().toImage();
    // Both opposite corners are black, which is the 1 px border.
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::black));
    QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), QColor(Qt::black));
    // At (3, 2) the pixel lies inside the border and must show the background colour.
    QCOMPARE(image.pixelColor(3, 2), QColor(u"#ffffe1"_s));
}

void TestTooltip::placement_data()
{
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<int>("lines");

    const QRect screen = screen_rect();
    QTest::newRow("room on both sides") << QPoint(100, 100) << 1;
    QTest::newRow("near the right edge") << QPoint(screen.right() - 20, 100) << 1;
    QTest::newRow("near the bottom edge") << QPoint(100, screen.bottom() - 20) << 1;
    // Two lines in the corner exercise both the right-edge clamp and the move above the pointer at
    // once.
    QTest::newRow("bottom right corner") << QPoint(screen.right() - 5, screen.bottom() - 5) << 2;
    // A y of -1 is a marker; placement() measures the pop-up and computes the real y.
    QTest::newRow("bottom edge exactly fits") << QPoint(100, -1) << 1;  // y filled in below
    // Sixty lines are taller than the room above a pointer at a third of the screen, so y is
    // pushed to the top edge.
    QTest::newRow("too tall for above") << QPoint(100, screen.height() / 3) << 60;
}

void TestTooltip::placement()
{
    QFETCH(QPoint, pointer);
    QFETCH(int, lines);
    const QRect screen = screen_rect();
    QWidget owner;
    QStringList text;
    for (int i = 0; i < lines; ++i) {
        text << u"line %1 of the tooltip"_s.arg(i);
    }
    if (pointer.y() < 0) {
        // Measure first, then put the pointer where the pop-up's bottom lands
        // exactly 8 px above the screen's bottom: it still goes below.
        TIP.show(&owner, text.join(u'\n'), 0, 0);
        // Solving pointer.y + 22 + h = height - 8 puts the bottom exactly on the limit. The
        // comparison below is strict, so the pop-up still goes below. With height 1080 and h 24:
        // pointer y 1026, pop-up y 1048, bottom at 1072.
        pointer.setY(screen.height() - 8 - TIP.win()->height() - 22);
    }
    TIP.show(&owner, text.join(u'\n'), pointer.x(), pointer.y());
    QWidget* win = TIP.win();
    QVERIFY(win != nullptr);
    QVERIFY(win->isVisible());
    const int w = win->width();
    const int h = win->height();

    // x is pointer + 16, pulled left so the right edge stays 8 px inside. With width 1920, pointer
    // 1900 and w 200, min(1916, 1712) gives 1712. Width and height serve as coordinates, so the
    // expected values assume the primary screen starts at (0, 0).
    const int x = std::min(pointer.x() + 16, screen.width() - w - 8);
    // y is 22 below the pointer unless the bottom would pass height - 8; then the pop-up goes h +
    // 10 above. Both coordinates are finally clamped at 0.
    const int y = pointer.y() + 22 + h > screen.height() - 8 ? pointer.y() - h - 10 : pointer.y() + 22;
    QCOMPARE(win->pos(), QPoint(std::max(x, 0), std::max(y, 0)));
    QVERIFY(win->x() >= 0 && win->y() >= 0);
    if (pointer.x() + 16 + w > screen.width() - 8) {
        QCOMPARE(win->x() + w, screen.width() - 8);  // right edge 8 px inside the screen
    }
    if (QTest::currentDataTag() == QByteArray("near the bottom edge")) {
        QCOMPARE(win->y() + h, pointer.y() - 10);  // above the pointer, 10 px clear
    }
    if (QTest::currentDataTag() == QByteArray("bottom edge exactly fits")) {
        QCOMPARE(win->y(), pointer.y() + 22);
    }
    if (QTest::currentDataTag() == QByteArray("too tall for above")) {
        QCOMPARE(win->y(), 0);
    }
}

void TestTooltip::widget_tooltip_shows_after_rest_at_enter_point()
{
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    auto* button = new QPushButton(u"b"_s, &window);
    button->setGeometry(20, 20, 120, 40);
    // The text is expected to be cleaned the same way _truncate does it, as the check at the end
    // shows.
    new Tooltip(button, u"  first   line \n\n second line "_s);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QElapsedTimer clock;
    clock.start();
    // The pointer enters at (10, 10) and then moves. The expected position is still derived from
    // the enter point, not from the latest move.
    QTest::mouseMove(button, QPoint(10, 10));
    const QPoint enter_point = button->mapToGlobal(QPoint(10, 10));
    QVERIFY(TIP.win() == nullptr);
    QTest::mouseMove(button, QPoint(80, 30));  // the pop-up still goes to where the pointer entered
    QTRY_VERIFY(TIP.win() != nullptr);
    // The lower bound is 90 percent of DELAY_MS to allow for timer slack.
    QVERIFY2(clock.elapsed() >= DELAY_MS * 9 / 10, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(TIP.label()->text(), u"first line\nsecond line"_s);
    QCOMPARE(TIP.win()->pos(), enter_point + QPoint(16, 22));
    // The shared pop-up is reparented to the widget whose tooltip it shows.
    QCOMPARE(TIP.win()->parentWidget(), button);
}

void TestTooltip::crossing_quickly_shows_nothing()
{
    ShowRecorder recorder;
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    auto* first = new QPushButton(u"first"_s, &window);
    first->setGeometry(10, 10, 100, 40);
    auto* second = new QPushButton(u"second"_s, &window);
    second->setGeometry(10, 100, 100, 40);
    new Tooltip(first, u"first tip"_s);
    auto* tip = new Tooltip(second, u"second tip"_s);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseMove(first, QPoint(50, 20));
    // Passing over the window between the buttons leaves the first button long before its delay
    // ends.
    QTest::mouseMove(&window, QPoint(200, 75));  // leaves the first button at once
    QTest::mouseMove(second, QPoint(50, 20));
    // Had the first wait survived, its earlier timer would have shown first.
    QTRY_COMPARE(recorder.shown, QStringList{u"second tip"_s});
    // Once the second tip has shown, its timer is no longer running.
    QVERIFY(!wait_timer(tip)->isActive());
}

void TestTooltip::empty_widget_text_still_shows()
{
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    auto* button = new QPushButton(u"b"_s, &window);
    button->setGeometry(20, 20, 120, 40);
    // Only white space, which cleans to empty. Unlike tree rows with no text, a widget tooltip
    // still shows an empty pop-up.
    new Tooltip(button, u"  \n  "_s);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseMove(button, QPoint(10, 10));
    QTRY_VERIFY(TIP.win() != nullptr);
    QCOMPARE(TIP.label()->text(), QString());
}

void TestTooltip::press_or_leave_hides_and_cancels()
{
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    auto* button = new QPushButton(u"b"_s, &window);
    button->setGeometry(20, 20, 120, 40);
    auto* tip = new Tooltip(button, u"tip"_s);
    QSignalSpy clicked(button, &QPushButton::clicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseMove(button, QPoint(10, 10));
    QTRY_VERIFY(TIP.win() != nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(TIP.win() == nullptr);
    // Hiding the pop-up must not consume the press; one click still arrives.
    QCOMPARE(clicked.count(), 1);  // the press still reaches the button

    // A press during the wait cancels it.
    QTest::mouseMove(&window, QPoint(250, 150));
    QTest::mouseMove(button, QPoint(12, 12));
    QVERIFY(wait_timer(tip)->isActive());
    // Any mouse button, not only the left one, cancels a pending wait.
    QTest::mousePress(button, Qt::RightButton, {}, QPoint(12, 12));
    QVERIFY(!wait_timer(tip)->isActive());
    QTest::mouseRelease(button, Qt::RightButton, {}, QPoint(12, 12));

    // Leaving hides a shown pop-up, whichever tooltip it belongs to.
    QTest::mouseMove(&window, QPoint(250, 150));
    QTest::mouseMove(button, QPoint(14, 14));
    QTRY_VERIFY(TIP.win() != nullptr);
    QTest::mouseMove(&window, QPoint(250, 150));
    QVERIFY(TIP.win() == nullptr);
}

void TestTooltip::existing_handlers_keep_working()
{
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    auto* button = new CountingButton(u"b"_s, &window);
    button->setGeometry(20, 20, 120, 40);
    EnterCounter earlier_filter;
    // Qt runs the most recently installed filter first, so the tooltip's filter sees each event
    // before earlier_filter does. A count of 1 here shows the tooltip passes Enter on.
    button->installEventFilter(&earlier_filter);
    new Tooltip(button, u"tip"_s);
    QSignalSpy clicked(button, &QPushButton::clicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseMove(button, QPoint(10, 10));
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&window, QPoint(250, 150));
    // Exactly one of each means the events were neither swallowed nor delivered twice.
    QCOMPARE(button->enters, 1);
    QCOMPARE(button->leaves, 1);
    QCOMPARE(earlier_filter.enters, 1);
    QCOMPARE(clicked.count(), 1);
}

void TestTooltip::popup_hides_when_pointer_moves_off_without_leave_event()
{
    // A window rebuilt under a resting pointer (a language switch) can put a
    // button there that is told the pointer entered but never that it left:
    // the toolkit tracks the pointer over widgets that no longer exist.
    QWidget window;
    window.setGeometry(100, 100, 300, 200);
    auto* button = new QPushButton(u"b"_s, &window);
    button->setGeometry(20, 20, 120, 40);
    new Tooltip(button, u"button help"_s);
    auto* area = new QWidget(&window);
    area->setGeometry(150, 0, 150, 200);
    // With mouse tracking on, the area gets move events while the real pointer rests over it.
    area->setMouseTracking(true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCursor::setPos(area->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::processEvents();

    const QPoint inside = button->mapToGlobal(QPoint(10, 10));
    // A synthetic enter that claims the pointer is inside the button while the real cursor is over
    // the area. No matching Leave will ever arrive.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(inside));
    QCoreApplication::sendEvent(button, &enter);
    QTRY_VERIFY(TIP.win() != nullptr);
    QCursor::setPos(area->mapToGlobal(QPoint(60, 120)));
    // The pop-up must go away because of where the real pointer is, with no Leave event involved.
    QTRY_VERIFY(TIP.win() == nullptr);

    // The same when the pointer leaves before the wait is over: nothing shows.
    QCoreApplication::sendEvent(button, &enter);
    QCursor::setPos(area->mapToGlobal(QPoint(70, 130)));
    // Waits past DELAY_MS with a 200 ms margin, by which time a wait that survived would have
    // fired.
    QTest::qWait(DELAY_MS + 200);
    QVERIFY(TIP.win() == nullptr);
}

void TestTooltip::row_tooltip_shows_row_text_at_motion_point()
{
    ShowRecorder recorder;
    TreeFixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));

    // Row tooltips react to motion over the viewport, not over the tree itself.
    QTest::mouseMove(f.viewport(), f.row_point(1));
    const QPoint motion_point = f.viewport()->mapToGlobal(f.row_point(1));
    QVERIFY(TIP.win() == nullptr);
    QTRY_VERIFY(TIP.win() != nullptr);
    QCOMPARE(TIP.label()->text(), u"text for row 1"_s);
    QCOMPARE(TIP.win()->pos(), motion_point + QPoint(16, 22));
    // The pop-up's parent is the tree, not its viewport.
    QCOMPARE(TIP.win()->parentWidget(), f.tree);

    // Another row: the pop-up goes at once and a new wait starts.
    QTest::mouseMove(f.viewport(), f.row_point(2));
    QVERIFY(TIP.win() == nullptr);
    QVERIFY(f.timer()->isActive());
    // Both entries must be present, so the second row's text really was shown after its own wait.
    QTRY_COMPARE(recorder.shown, (QStringList{u"text for row 1"_s, u"text for row 2"_s}));

    // Empty space below the last row: hidden, and no wait.
    const QRect last = f.tree->visualRect(f.model.index(4, 0));
    // Forty pixels below the last row there is no index under the pointer.
    QTest::mouseMove(f.viewport(), QPoint(20, last.bottom() + 40));
    QVERIFY(TIP.win() == nullptr);
    QVERIFY(!f.timer()->isActive());
}

void TestTooltip::moving_within_row_keeps_wait_and_popup()
{
    ShowRecorder recorder;
    TreeFixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    // Half a row's height is used to reach one pixel inside the row's top and bottom edges.
    const int half_height = f.tree->visualRect(f.model.index(2, 0)).height() / 2;

    QTest::mouseMove(f.viewport(), f.row_point(2, QPoint(-20, -half_height + 1)));
    // Waits until at least 150 ms of the delay have passed before moving again.
    QTRY_VERIFY(f.timer()->remainingTime() <= DELAY_MS - 150);
    QTest::mouseMove(f.viewport(), f.row_point(2, QPoint(30, half_height - 1)));
    QVERIFY(f.timer()->isActive());
    // If moving within the row had restarted the wait, the remaining time would be back near
    // DELAY_MS.
    QVERIFY2(f.timer()->remainingTime() <= DELAY_MS - 150, "the wait restarted");

    QTRY_VERIFY(TIP.win() != nullptr);
    // The QPointer turns null if the pop-up window is deleted, which comparing raw addresses alone
    // might miss.
    const QPointer<QWidget> shown = TIP.win();
    QTest::mouseMove(f.viewport(), f.row_point(2, QPoint(5, 0)));
    QTest::mouseMove(f.viewport(), f.row_point(2, QPoint(-5, 1)));
    QCOMPARE(TIP.win(), shown.data());
    QVERIFY(!shown.isNull());
    // The pop-up was shown once and never re-shown while the pointer moved in the row.
    QCOMPARE(recorder.shown.size(), 1);
}

void TestTooltip::leaving_forgets_row_so_same_row_waits_again()
{
    TreeFixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));

    QTest::mouseMove(f.viewport(), f.row_point(0));
    QTRY_VERIFY(TIP.win() != nullptr);
    QTest::mousePress(f.viewport(), Qt::LeftButton, {}, f.row_point(0));
    // A press hides the pop-up and makes the tooltip forget the row.
    QVERIFY(TIP.win() == nullptr);
    QTest::mouseRelease(f.viewport(), Qt::LeftButton, {}, f.row_point(0));
    QTest::mouseMove(f.viewport(), f.row_point(0, QPoint(3, 0)));
    QVERIFY(f.timer()->isActive());  // same row after a press: a new wait
    QTRY_VERIFY(TIP.win() != nullptr);

    // Leaving the viewport both hides the pop-up and stops the wait.
    move_pointer_away();
    QVERIFY(TIP.win() == nullptr);
    QVERIFY(!f.timer()->isActive());
    QTest::mouseMove(f.viewport(), f.row_point(0));
    QVERIFY(f.timer()->isActive());  // same row after leaving: a new wait
    QVERIFY(TIP.win() == nullptr);
}

void TestTooltip::rows_without_text_show_nothing_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("remove_row_while_waiting");
    QTest::newRow("provider returns nothing") << 3 << false;
    QTest::newRow("provider fails") << 4 << false;
    // Row 1 is removed while its wait is running.
    QTest::newRow("row deleted while waiting") << 1 << true;
}

void TestTooltip::rows_without_text_show_nothing()
{
    QFETCH(int, row);
    QFETCH(bool, remove_row_while_waiting);
    TreeFixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));

    QTest::mouseMove(f.viewport(), f.row_point(row));
    QVERIFY(f.timer()->isActive());
    if (remove_row_while_waiting) {
        f.model.removeRow(row);
    }
    // The wait has to end on its own before the checks.
    QTRY_VERIFY(!f.timer()->isActive());
    QVERIFY(TIP.win() == nullptr);
    // Rows 3 and 4 are asked exactly once, with no retry after the empty answer or the exception.
    // A removed row is never asked about at all.
    QCOMPARE(f.asked, remove_row_while_waiting ? QList<int>{} : QList<int>{row});
}

void TestTooltip::motion_with_button_held_starts_no_wait()
{
    TreeFixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));

    // Dragging with a button held from row 0 onto row 2 must not start a wait.
    QTest::mousePress(f.viewport(), Qt::LeftButton, {}, f.row_point(0));
    QTest::mouseMove(f.viewport(), f.row_point(2));
    QVERIFY(!f.timer()->isActive());
    QTest::mouseRelease(f.viewport(), Qt::LeftButton, {}, f.row_point(2));
}

// TestTooltip is declared in this .cpp, so the moc output included after this line is needed for
// its Q_OBJECT slots.
QTEST_MAIN(TestTooltip)
#include "test_tooltip.moc"
