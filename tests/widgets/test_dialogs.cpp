// Message boxes end only when the user answers them: a box taken off the
// screen without an answer comes back. Enter gives a question's default
// answer, which is No where yes would replace files; a question with several
// answers takes the first on Enter and cancels on Escape.

#include "widgets/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace Qt::Literals::StringLiterals;
namespace dialogs = sorvane::dialogs;

namespace {

// Runs one step on every box that comes up, in order, 50 ms after it shows.
class BoxDriver final : public QObject {
public:
    // The driver lives on the test's stack and watches the whole application while the dialog call
    // below blocks in its own event loop, so it must be built before that call.
    explicit BoxDriver(std::vector<std::function<void(QMessageBox*)>> steps) : steps_(std::move(steps))
    {
        qApp->installEventFilter(this);
    }
    Q_DISABLE_COPY_MOVE(BoxDriver)
    int shows = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box != nullptr && event->type() == QEvent::Show) {
            // Each showing takes the next step: with steps {hide_box, click Ok}, show 0 hides the
            // box and show 1, when the box comes back, clicks Ok.
            const std::size_t step = static_cast<std::size_t>(shows++);
            if (step < steps_.size()) {
                // The delay lets the box finish showing and start its modal loop before the step
                // acts. The timer belongs to the box, so it is dropped if the box goes first. The
                // step is captured by value.
                QTimer::singleShot(50, box, [box, action = steps_[step]] { action(box); });
            }
        }
        // Returning false lets every event reach its target; the filter only observes.
        return false;
    }

private:
    std::vector<std::function<void(QMessageBox*)>> steps_;
};

void hide_box(QMessageBox* box)
{
    box->hide();
}

void press_escape(QMessageBox* box)
{
    QTest::keyClick(box, Qt::Key_Escape);
}

void press_enter(QMessageBox* box)
{
    QTest::keyClick(box, Qt::Key_Return);
}

void close_box(QMessageBox* box)
{
    box->close();
}

std::function<void(QMessageBox*)> click(QMessageBox::StandardButton which)
{
    // The box must offer that standard button, since QMessageBox::button gives null for a button
    // it lacks.
    return [which](QMessageBox* box) { box->button(which)->click(); };
}

// Clicks the box's button that says `text`.
std::function<void(QMessageBox*)> click_text(const QString& text)
{
    return [text](QMessageBox* box) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        // Reached only when no button's text matches exactly; the test is marked failed.
        QFAIL("no such button");
    };
}

}  // namespace

class TestDialogs final : public QObject {
    Q_OBJECT

private slots:
    void box_ends_only_with_an_answer_data();
    void box_ends_only_with_an_answer();
    void choice_answers_with_its_named_buttons_data();
    void choice_answers_with_its_named_buttons();
    void enter_gives_the_default_answer_data();
    void enter_gives_the_default_answer();
};

// Each row picks ask_yes_no or warning, the steps for successive showings, how many showings to
// expect and the returned answer.
void TestDialogs::box_ends_only_with_an_answer_data()
{
    QTest::addColumn<bool>("question");
    QTest::addColumn<std::vector<std::function<void(QMessageBox*)>>>("steps");
    QTest::addColumn<int>("shows");
    QTest::addColumn<bool>("answer");
    using Steps = std::vector<std::function<void(QMessageBox*)>>;
    // Hiding is not an answer: the box comes back, the second showing gets the click, so shows is
    // 2.
    QTest::newRow("warning hidden, then OK") << false << Steps{hide_box, click(QMessageBox::Ok)} << 2 << true;
    QTest::newRow("warning hidden twice, then OK")
        << false << Steps{hide_box, hide_box, click(QMessageBox::Ok)} << 3 << true;
    // For a warning, Escape or the close button ends the box on its first showing.
    QTest::newRow("warning escape") << false << Steps{press_escape} << 1 << true;
    QTest::newRow("warning close button") << false << Steps{close_box} << 1 << true;
    QTest::newRow("question hidden, then yes") << true << Steps{hide_box, click(QMessageBox::Yes)} << 2 << true;
    QTest::newRow("question hidden, then no") << true << Steps{hide_box, click(QMessageBox::No)} << 2 << false;
    // For a question, the close button ends the box with no, unlike hiding, which brings it back.
    QTest::newRow("question close button") << true << Steps{close_box} << 1 << false;
}

void TestDialogs::box_ends_only_with_an_answer()
{
    QFETCH(bool, question);
    QFETCH(std::vector<std::function<void(QMessageBox*)>>, steps);
    QFETCH(int, shows);
    QFETCH(bool, answer);
    BoxDriver driver(steps);
    // warning returns nothing, so the comma expression yields true and both kinds share the answer
    // column.
    const bool answered = question ? dialogs::ask_yes_no(nullptr, u"Confirm delete"_s, u"Delete it?"_s)
                                   : (dialogs::warning(nullptr, u"Loading data"_s, u"Restored from a backup."_s), true);
    // Shows must equal the number of hides plus one: each hide brought the box back exactly once.
    QCOMPARE(driver.shows, shows);
    QCOMPARE(answered, answer);
}

void TestDialogs::choice_answers_with_its_named_buttons_data()
{
    QTest::addColumn<std::vector<std::function<void(QMessageBox*)>>>("steps");
    QTest::addColumn<int>("shows");
    QTest::addColumn<bool>("answer");
    using Steps = std::vector<std::function<void(QMessageBox*)>>;
    QTest::newRow("accept") << Steps{click_text(u"Import the rest"_s)} << 1 << true;
    QTest::newRow("reject") << Steps{click_text(u"Cancel"_s)} << 1 << false;
    QTest::newRow("escape rejects") << Steps{press_escape} << 1 << false;
    QTest::newRow("close button rejects") << Steps{close_box} << 1 << false;
    QTest::newRow("hidden, then accept") << Steps{hide_box, click_text(u"Import the rest"_s)} << 2 << true;
}

void TestDialogs::choice_answers_with_its_named_buttons()
{
    QFETCH(std::vector<std::function<void(QMessageBox*)>>, steps);
    QFETCH(int, shows);
    QFETCH(bool, answer);
    // Wraps the first step so that on the first showing it also checks two buttons, with the
    // accepting one as default, before acting. Every row has at least one step, which front()
    // needs.
    std::vector<std::function<void(QMessageBox*)>> checked{[first = steps.front()](QMessageBox* box) {
        QCOMPARE(box->buttons().size(), 2);
        QCOMPARE(box->defaultButton()->text(), u"Import the rest"_s);
        first(box);
    }};
    // Later steps run unchanged on later showings.
    checked.insert(checked.end(), steps.begin() + 1, steps.end());
    BoxDriver driver(checked);
    const bool answered =
        dialogs::ask_choice(nullptr, u"Unreadable files"_s, u"Import the rest?"_s, u"Import the rest"_s, u"Cancel"_s);
    QCOMPARE(driver.shows, shows);
    QCOMPARE(answered, answer);
}

void TestDialogs::enter_gives_the_default_answer_data()
{
    using Ask = std::function<int()>;
    QTest::addColumn<Ask>("ask");
    QTest::addColumn<std::function<void(QMessageBox*)>>("step");
    QTest::addColumn<int>("answer");
    // The bool is turned into an int so yes/no questions and ask_answers share one int column: 1
    // for yes, 0 for no.
    const Ask yes_default = [] { return int(dialogs::ask_yes_no(nullptr, u"Delete"_s, u"Delete it?"_s)); };
    const Ask no_default = [] {
        return int(dialogs::ask_yes_no(nullptr, u"Replace files"_s, u"Replace them?"_s, dialogs::DefaultAnswer::No));
    };
    const Ask answers = [] {
        // ask_answers gives the index of the chosen answer, counted from 0.
        return dialogs::ask_answers(nullptr, u"Same names"_s, u"Names repeat."_s,
                                    {u"Use path names"_s, u"Keep the names"_s});
    };
    // std::function wraps the plain function so the row's type matches the column's type exactly,
    // which QTest checks.
    QTest::newRow("yes by default, Enter") << yes_default << std::function(press_enter) << 1;
    QTest::newRow("no by default, Enter") << no_default << std::function(press_enter) << 0;
    QTest::newRow("no by default, yes clicked") << no_default << click(QMessageBox::Yes) << 1;
    QTest::newRow("answers, Enter") << answers << std::function(press_enter) << 0;
    QTest::newRow("answers, second clicked") << answers << click_text(u"Keep the names"_s) << 1;
    // The extra Cancel button, labelled キャンセル here, gives -1, the same as Escape and the close
    // button below.
    QTest::newRow("answers, Cancel clicked") << answers << click_text(u"キャンセル"_s) << -1;
    QTest::newRow("answers, Escape") << answers << std::function(press_escape) << -1;
    QTest::newRow("answers, close button") << answers << std::function(close_box) << -1;
}

void TestDialogs::enter_gives_the_default_answer()
{
    QFETCH(std::function<int()>, ask);
    QFETCH(std::function<void(QMessageBox*)>, step);
    QFETCH(int, answer);
    BoxDriver driver({step});
    QCOMPARE(ask(), answer);
    // Every row ends the box on its first showing, whatever the step.
    QCOMPARE(driver.shows, 1);
}

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
