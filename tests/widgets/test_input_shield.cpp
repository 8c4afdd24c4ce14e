// Keeping the user's input from a window while nested event loops run: the
// window's own buttons, shortcuts, menu entries and drops are swallowed,
// a dialog opened over it still works, and everything comes back after.
#include "widgets/input_shield.h"

#include <QAction>
#include <QDialog>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// A main window with a button, a window shortcut, a menu entry with its own
// shortcut and a drop target; each records what reached it.
class Window final : public QMainWindow {
public:
    QStringList reached;
    QPushButton* button = nullptr;
    QAction* entry = nullptr;

    Window()
    {
        auto* central = new QWidget(this);
        auto* layout = new QVBoxLayout(central);
        button = new QPushButton(u"Do"_s, central);
        layout->addWidget(button);
        setCentralWidget(central);
        connect(button, &QPushButton::clicked, this, [this] { reached << u"button"_s; });
        auto* shortcut = new QShortcut(QKeySequence(u"Ctrl+K"_s), this);
        connect(shortcut, &QShortcut::activated, this, [this] { reached << u"shortcut"_s; });
        QMenu* menu = menuBar()->addMenu(u"File"_s);
        entry = menu->addAction(u"Entry"_s, this, [this] { reached << u"menu"_s; });
        entry->setShortcut(QKeySequence(u"Ctrl+J"_s));
        setAcceptDrops(true);
        resize(300, 200);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override
    {
        event->acceptProposedAction();
        reached << u"drop"_s;
    }
};

void drop_on(QWidget& target)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(u"/tmp/picture.png"_s)});
    const QPoint at = target.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
}

// Clicks the button, presses both shortcuts and drops a file on the window.
void try_everything(Window& window)
{
    QTest::mouseClick(window.button, Qt::LeftButton);
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_J, Qt::ControlModifier);
    drop_on(window);
}

}  // namespace

class TestInputShield final : public QObject {
    Q_OBJECT

private slots:
    void window_takes_nothing_while_shielded();
    void dialog_over_the_window_still_works();
};

void TestInputShield::window_takes_nothing_while_shielded()
{
    Window window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    {
        const sorvane::InputShield shield(window);
        try_everything(window);
        QVERIFY2(window.reached.isEmpty(), qPrintable(window.reached.join(u", "_s)));
    }
    // Gone with the shield: the same input reaches everything again.
    try_everything(window);
    QCOMPARE(window.reached, (QStringList{u"button"_s, u"shortcut"_s, u"menu"_s, u"drop"_s}));
}

void TestInputShield::dialog_over_the_window_still_works()
{
    Window window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const sorvane::InputShield shield(window);
    QDialog dialog(&window);
    auto* ok = new QPushButton(u"OK"_s, &dialog);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(window.reached, QStringList{});
}

QTEST_MAIN(TestInputShield)
#include "test_input_shield.moc"
