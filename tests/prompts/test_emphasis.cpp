// Ctrl+Up / Ctrl+Down on a prompt's text: which part each press weighs
// (selection, extra network, enclosing group, word), how the weight is
// written, and the selection afterwards that lets the key be repeated.
// Texts are written with their selection marked: « is the anchor and » the
// position of a selection, | a cursor without one.
#include "prompts/emphasis.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using sorvane::prompts::change_emphasis;
using sorvane::prompts::EmphasisEdit;
using sorvane::prompts::EmphasisSteps;

namespace {

// Marked holds a text with its anchor and position, the same three values that change_emphasis
// takes and EmphasisEdit gives back. An anchor equal to the position is a bare cursor.
struct Marked {
    QString text;
    qsizetype anchor = 0;
    qsizetype position = 0;
};

// Reads the marked notation back into a Marked. A '|' is looked for first, so a text with a cursor
// is never read for « and ». Example: "a« red cat »b" has « at 1 and » at 11. Removing « shifts »
// back to 10, which leaves "a red cat b" with the selection 1..10 covering " red cat ".
Marked unmark(QString text)
{
    Marked marked;
    const qsizetype cursor = text.indexOf(u'|');
    if (cursor >= 0) {
        text.remove(cursor, 1);
        marked.anchor = marked.position = cursor;
    } else {
        const qsizetype anchor = text.indexOf(u'«');
        const qsizetype position = text.indexOf(u'»');
        // A text without '|' must carry both markers. Only debug builds stop here when one is
        // missing.
        Q_ASSERT(anchor >= 0 && position >= 0);
        // The first marker's removal moves the second one back.
        marked.anchor = anchor < position ? anchor : anchor - 1;
        marked.position = position < anchor ? position : position - 1;
        // remove() drops every occurrence of the character, so a text must hold at most one of
        // each marker.
        text.remove(u'«');
        text.remove(u'»');
    }
    marked.text = text;
    return marked;
}

// Writes an edit's text and selection back in the notation of the data rows, so one string
// comparison checks the text and the selection together.
QString mark(const QString& text, qsizetype anchor, qsizetype position)
{
    QString marked = text;
    if (anchor == position) {
        return marked.insert(position, u'|');
    }
    if (anchor < position) {
        // The later index is inserted first, so the earlier one still points at the same
        // character. Inserting « first would push » one place too far.
        return marked.insert(position, u'»').insert(anchor, u'«');
    }
    // A backwards selection has its anchor after its position, so the anchor's « goes in first for
    // the same reason.
    return marked.insert(anchor, u'«').insert(position, u'»');
}

// Presses Ctrl+Up when up is true and Ctrl+Down otherwise. With default steps, the rows below show
// words and groups moving by 0.1 and extra networks by 0.05.
EmphasisEdit press(const Marked& before, bool up, const EmphasisSteps& steps = {})
{
    return change_emphasis(before.text, before.anchor, before.position, up, steps);
}

}  // namespace

class TestEmphasis final : public QObject {
    Q_OBJECT

private slots:
    void one_press_data();
    void one_press();
    void repeated_presses_come_back_to_the_start();
    void the_changed_span_rebuilds_the_new_text();
    void steps_from_the_settings_round_to_their_precision();
    void weights_are_written_without_float_noise_data();
    void weights_are_written_without_float_noise();
};

// Each row gives the marked text before a press, the direction, and the marked text expected after
// it.
void TestEmphasis::one_press_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("after");

    // The word under the cursor, at every kind of boundary.
    QTest::newRow("word up") << u"a cat|, dog"_s << true << u"a («cat»:1.1), dog"_s;
    QTest::newRow("word down") << u"a c|at, dog"_s << false << u"a («cat»:0.9), dog"_s;
    QTest::newRow("field start") << u"|cat dog"_s << true << u"(«cat»:1.1) dog"_s;
    QTest::newRow("field end") << u"cat dog|"_s << true << u"cat («dog»:1.1)"_s;
    // '.', '/', '!', ';' and '=' end a word, so only "cat" between them is weighed.
    QTest::newRow("bounded by punctuation") << u"a.b/c|at!d;e=f"_s << true << u"a.b/(«cat»:1.1)!d;e=f"_s;
    QTest::newRow("underscores and hyphens are inside") << u"long_h|air-style"_s << true
                                                          << u"(«long_hair-style»:1.1)"_s;
    // The cursor sits between two spaces, so there is no word. The text and cursor stay as they
    // were, and changed must be false.
    QTest::newRow("nothing under the cursor") << u"cat, | dog"_s << true << u"cat, | dog"_s;
    QTest::newRow("empty field") << u"|"_s << true << u"|"_s;
    QTest::newRow("CJK word") << u"猫|耳 少女"_s << true << u"(«猫耳»:1.1) 少女"_s;
    // An escaped bracket counts as part of the word, so "\(automata\)" is weighed whole.
    QTest::newRow("escaped brackets are text") << u"nier \\(aut|omata\\), x"_s << true
                                                 << u"nier («\\(automata\\)»:1.1), x"_s;

    // A selection, weighted or not; its surrounding spaces stay outside.
    QTest::newRow("selection") << u"«red cat» sits"_s << true << u"(«red cat»:1.1) sits"_s;
    QTest::newRow("selection backwards") << u"»red cat« sits"_s << false << u"(«red cat»:0.9) sits"_s;
    // The spaces just inside the selection are left outside the new brackets, and the selection
    // shrinks to "red cat".
    QTest::newRow("selection trimmed") << u"a« red cat »b"_s << true << u"a («red cat»:1.1) b"_s;
    QTest::newRow("selection whole field") << u"«cat»"_s << true << u"(«cat»:1.1)"_s;
    QTest::newRow("selection already weighted") << u"(«red cat»:1.1)"_s << true << u"(«red cat»:1.2)"_s;
    // Stepping down to 1.0 drops the brackets and the weight, and the selection still covers
    // "cat".
    QTest::newRow("selection back to 1.0") << u"x («cat»:1.1) y"_s << false << u"x «cat» y"_s;
    // The brackets around ":1.1" are escaped, so they are text rather than a group. The selected
    // "cat" gets a new group of its own, and the old ":1.1" stays as text.
    QTest::newRow("selection after escaped bracket") << u"\\(«cat»:1.1\\)"_s << true
                                                       << u"\\((«cat»:1.1):1.1\\)"_s;
    QTest::newRow("selection of CJK") << u"«赤い猫»"_s << false << u"(«赤い猫»:0.9)"_s;

    // The enclosing group, up to its last ':' outside nested brackets.
    QTest::newRow("group") << u"(red c|at:1.2), dog"_s << true << u"(red c|at:1.3), dog"_s;
    QTest::newRow("group down to 1.0") << u"x, (red c|at:1.1), dog"_s << false << u"x, red c|at, dog"_s;
    // The weight changes from 1.2 to 1.1, and the cursor, which was inside the weight, is put back
    // just before the ':'.
    QTest::newRow("cursor in the weight") << u"(cat:1.|2)"_s << false << u"(cat|:1.1)"_s;
    QTest::newRow("nested: inner") << u"((c|at:1.1), dog:1.2)"_s << true << u"((c|at:1.2), dog:1.2)"_s;
    QTest::newRow("nested: outer") << u"((cat:1.1), d|og:1.2)"_s << true << u"((cat:1.1), d|og:1.3)"_s;
    QTest::newRow("colon inside a nested network") << u"(<lora:x:0.8> c|at)"_s << true
                                                     << u"(<lora:x:0.8> c|at:1.2)"_s;
    // Brackets with no weight count as 1.1, so up writes 1.2 and down (next row) removes them as
    // 1.0.
    QTest::newRow("plain brackets weigh 1.1") << u"(c|at)"_s << true << u"(c|at:1.2)"_s;
    QTest::newRow("plain brackets down go") << u"a (c|at) b"_s << false << u"a c|at b"_s;
    QTest::newRow("escaped brackets are no group") << u"\\(c|at\\)"_s << true << u"(«\\(cat\\)»:1.1)"_s;
    // The two decimals already written are kept: 1.15 + 0.1 is written 1.25, not 1.2 or 1.3.
    QTest::newRow("two decimals kept") << u"(c|at:1.15)"_s << true << u"(c|at:1.25)"_s;
    // 0.05 − 0.1 would go negative, so the weight stops at 0.0.
    QTest::newRow("never below 0") << u"(c|at:0.05)"_s << false << u"(c|at:0.0)"_s;
    QTest::newRow("CJK group") << u"(猫|耳:1.4)"_s << false << u"(猫|耳:1.3)"_s;

    // Extra networks step by 0.05 on their last ':weight' and keep 1.0.
    QTest::newRow("lora up") << u"<lora:x|:0.8>"_s << true << u"<lora:x|:0.85>"_s;
    QTest::newRow("lora down") << u"a, <lo|ra:x:0.8>, b"_s << false << u"a, <lo|ra:x:0.75>, b"_s;
    // 0.95 + 0.05 reaches 1.0, which stays written for a network. The cursor moves to just before
    // the new digits.
    QTest::newRow("lora to 1.0 stays") << u"<lora:x:0.9|5>"_s << true << u"<lora:x:|1.0>"_s;
    // A network without a weight is read as 1.0, so one step down appends ":0.95".
    QTest::newRow("lora without weight") << u"<lora:ca|t>"_s << false << u"<lora:ca|t:0.95>"_s;
    QTest::newRow("lora inside a group") << u"(<lora:x:|1.0>, cat:1.2)"_s << true << u"(<lora:x:|1.05>, cat:1.2)"_s;
    // Only the last ':' starts the weight, so the name "a:b" stays whole.
    QTest::newRow("lora with a colon in the name") << u"<lyco:a:b|:0.5>"_s << true << u"<lyco:a:b|:0.55>"_s;
}

// changed must be true exactly when the marked notation differs, so a press that only moves the
// cursor also counts as a change.
void TestEmphasis::one_press()
{
    QFETCH(QString, before);
    QFETCH(bool, up);
    QFETCH(QString, after);
    const EmphasisEdit edit = press(unmark(before), up);
    QCOMPARE(mark(edit.text, edit.anchor, edit.position), after);
    QCOMPARE(edit.changed, before != after);
}

void TestEmphasis::repeated_presses_come_back_to_the_start()
{
    // Each press starts from the text and selection the one before left.
    for (const QString& start : {u"a cat|, dog"_s, u"«red cat»"_s, u"(c|at:1.3)"_s, u"<lora:|x:0.8>"_s}) {
        // Each start text is pressed up five times and then down five times. Each press is fed the
        // text and selection the previous one left.
        Marked state = unmark(start);
        QStringList seen;
        for (int i = 0; i < 5; ++i) {
            const EmphasisEdit edit = press(state, true);
            QVERIFY(edit.changed);
            state = {edit.text, edit.anchor, edit.position};
            seen << edit.text;
        }
        for (int i = 0; i < 5; ++i) {
            const EmphasisEdit edit = press(state, false);
            state = {edit.text, edit.anchor, edit.position};
        }
        // Five steps down undo five steps up, back to the original text without the markers.
        QCOMPARE(state.text, unmark(start).text);
        // The start text never appears among the up presses. If it did, a weight would have gone
        // round to its starting point instead of rising.
        QVERIFY2(!seen.contains(state.text), qPrintable(seen.join(u" / ")));
    }
    // Five presses up from a word: 1.1 … 1.5, no noise on the way.
    Marked state = unmark(u"cat|"_s);
    QStringList weights;
    for (int i = 0; i < 5; ++i) {
        const EmphasisEdit edit = press(state, true);
        state = {edit.text, edit.anchor, edit.position};
        weights << edit.text;
    }
    QCOMPARE(weights, (QStringList{u"(cat:1.1)"_s, u"(cat:1.2)"_s, u"(cat:1.3)"_s, u"(cat:1.4)"_s, u"(cat:1.5)"_s}));
    // After five presses the selection still covers only the word, without its brackets or weight.
    QCOMPARE(state.text.mid(state.anchor, state.position - state.anchor), u"cat"_s);
}

void TestEmphasis::the_changed_span_rebuilds_the_new_text()
{
    // A field replaces only the span; it must give the same text, and touch
    // only the digits when only the weight changed.
    for (const QString& start : {u"a (c|at:1.2) b"_s, u"a c|at b"_s, u"x («cat»:1.1) y"_s, u"<lora:|x:0.8>"_s,
                                 u"<lora:|x>"_s}) {
        for (const bool up : {true, false}) {
            // For both directions, applying from, removed and inserted to the old text must
            // rebuild the new text exactly.
            const Marked before = unmark(start);
            const EmphasisEdit edit = press(before, up);
            QString rebuilt = before.text;
            rebuilt.replace(edit.from, edit.removed, edit.inserted);
            QCOMPARE(rebuilt, edit.text);
        }
    }
    // Going from 1.2 to 1.3 only the final digit differs, so the span is one character removed and
    // "3" inserted.
    const EmphasisEdit digits = press(unmark(u"(c|at:1.2)"_s), true);
    QCOMPARE(digits.removed, 1);
    QCOMPARE(digits.inserted, u"3"_s);
}

void TestEmphasis::steps_from_the_settings_round_to_their_precision()
{
    // The first step applies to words and groups and the second to extra networks. The lora row
    // shows this: 0.8 rises by 0.1 to 0.9.
    const EmphasisSteps steps{0.25, 0.1};
    QCOMPARE(press(unmark(u"c|at"_s), true, steps).text, u"(cat:1.25)"_s);
    // 1.25 − 0.25 reaches 1.0, so the brackets go.
    QCOMPARE(press(unmark(u"(c|at:1.25)"_s), false, steps).text, u"cat"_s);
    // 1.5 + 0.25 needs two decimals, so 1.75 is written with both.
    QCOMPARE(press(unmark(u"(c|at:1.5)"_s), true, steps).text, u"(cat:1.75)"_s);
    QCOMPARE(press(unmark(u"<lora:x:|0.8>"_s), true, steps).text, u"<lora:x:0.9>"_s);
    // Stepping 0.1 a hundred times lands on 11.0, not 10.999999999.
    Marked state = unmark(u"c|at"_s);
    // These presses use the default steps: 1.0 plus a hundred steps of 0.1.
    for (int i = 0; i < 100; ++i) {
        const EmphasisEdit edit = press(state, true);
        state = {edit.text, edit.anchor, edit.position};
    }
    QCOMPARE(state.text, u"(cat:11.0)"_s);
}

// weight_text writes a weight with at most the given number of decimals. Trailing zeros are
// dropped, but one always stays. For example, 2.0 at two decimals is "2.0", and 0.1 + 0.2 at two
// decimals is "0.3".
void TestEmphasis::weights_are_written_without_float_noise_data()
{
    QTest::addColumn<double>("weight");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("written");
    QTest::newRow("one") << 1.0 << 1 << u"1.0"_s;
    QTest::newRow("noise") << 1.2000000002 << 1 << u"1.2"_s;
    QTest::newRow("sum noise") << (0.1 + 0.2) << 2 << u"0.3"_s;
    QTest::newRow("two decimals") << 1.15 << 2 << u"1.15"_s;
    QTest::newRow("whole") << 2.0 << 2 << u"2.0"_s;
    // Negative zero is written without its sign.
    QTest::newRow("negative zero") << -0.0 << 1 << u"0.0"_s;
    QTest::newRow("negative") << -0.35 << 2 << u"-0.35"_s;
}

void TestEmphasis::weights_are_written_without_float_noise()
{
    QFETCH(double, weight);
    QFETCH(int, decimals);
    QFETCH(QString, written);
    QCOMPARE(sorvane::prompts::weight_text(weight, decimals), written);
}

// The test runs under a QCoreApplication, with no GUI. The moc include supplies the Q_OBJECT code
// for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestEmphasis)
#include "test_emphasis.moc"
