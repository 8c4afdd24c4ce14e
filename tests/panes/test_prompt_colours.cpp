// The colours of a prompt field, read back from the document's layouts:
// each construct in its colour in both schemes (and readable there),
// brackets without a partner underlined, escaped ones left as text, the
// partner of the bracket at the cursor shown, an unknown wildcard still
// marked, and only the changed line coloured again on typing.
#include "panes/prompt_highlighter.h"
#include "prompt_library.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using prompt_library::category;
namespace theme = sorvane::theme;

Q_DECLARE_METATYPE(theme::Scheme)

namespace {

// The pieces of the first line drawn in `colour`, as runs of text (ranges
// that touch, split only by an underline, make one run).
QStringList coloured(const QTextDocument& document, const QColor& colour)
{
    QStringList runs;
    int end = -1;
    const QTextBlock block = document.begin();
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.format.foreground().color() != colour || range.format.foreground().style() == Qt::NoBrush) {
            continue;
        }
        const QString text = block.text().mid(range.start, range.length);
        if (range.start == end) {
            runs.last() += text;
        } else {
            runs << text;
        }
        end = range.start + range.length;
    }
    return runs;
}

// The characters of the first line with an underline of `style`, by position.
QList<int> underlined(const QTextDocument& document, QTextCharFormat::UnderlineStyle style)
{
    QList<int> at;
    const QTextBlock block = document.begin();
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.format.underlineStyle() == style) {
            for (int i = range.start; i < range.start + range.length; ++i) {
                at << i;
            }
        }
    }
    return at;
}

}  // namespace

class TestPromptColours final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void colours_are_readable_on_the_field_data();
    void colours_are_readable_on_the_field();
    void constructs_get_their_colours_data();
    void constructs_get_their_colours();
    void brackets_without_partner_are_underlined_data();
    void brackets_without_partner_are_underlined();
    void the_partner_of_the_bracket_at_the_cursor_is_shown();
    void typing_colours_only_the_changed_line();
    void marks_on_other_lines_are_drawn_again_only_when_they_change();

private:
    std::unique_ptr<prompt_library::Library> library_;
};

void TestPromptColours::initTestCase()
{
    library_ = std::make_unique<prompt_library::Library>(std::vector<sorvane::CategorySeed>{
        category("Colors", {"red", "blue"}),
    });
}

void TestPromptColours::cleanupTestCase()
{
    theme::apply(theme::Scheme::Light);
    library_.reset();
}

void TestPromptColours::colours_are_readable_on_the_field_data()
{
    QTest::addColumn<theme::Scheme>("scheme");
    QTest::newRow("light") << theme::Scheme::Light;
    QTest::newRow("dark") << theme::Scheme::Dark;
}

void TestPromptColours::colours_are_readable_on_the_field()
{
    QFETCH(theme::Scheme, scheme);
    theme::apply(scheme);
    QPlainTextEdit field;
    const QColor base = field.palette().color(QPalette::Base);
    const theme::Colours& colours = theme::colours_of(scheme);
    const QList<QColor> parts{colours.prompt_weight,   colours.prompt_lowered, colours.prompt_network,
                              colours.prompt_wildcard, colours.prompt_variant, colours.prompt_variable};
    for (const QColor& colour : parts) {
        QVERIFY2(theme::contrast_ratio(colour, base) >= 4.5,
                 qPrintable(colour.name() + u" on "_s + base.name() + u": "_s +
                            QString::number(theme::contrast_ratio(colour, base))));
        // Distinct from the plain text, or a coloured part would not show.
        QVERIFY(colour != field.palette().color(QPalette::Text));
    }
    // The partner mark keeps the text readable on it.
    QVERIFY(theme::contrast_ratio(field.palette().color(QPalette::Text), colours.bracket_partner) >= 4.5);
}

void TestPromptColours::constructs_get_their_colours_data()
{
    QTest::addColumn<theme::Scheme>("scheme");
    for (const auto& [name, scheme] : {std::pair{"light", theme::Scheme::Light}, {"dark", theme::Scheme::Dark}}) {
        QTest::newRow(name) << scheme;
    }
}

void TestPromptColours::constructs_get_their_colours()
{
    QFETCH(theme::Scheme, scheme);
    theme::apply(scheme);
    const theme::Colours& colours = theme::colours_of(scheme);
    QPlainTextEdit field;
    sorvane::mark_prompt_problems(&field, library_->store());
    field.setPlainText(u"a, (red cat:1.2), [dim], <lora:x:0.8>, __Colors__, {b|c}, ${v=d}, \\(e\\), ([f], g)"_s);
    const QTextDocument& document = *field.document();
    QCOMPARE(coloured(document, colours.prompt_weight), (QStringList{u"(red cat:1.2)"_s, u"("_s, u", g)"_s}));
    // The inner group of "([f], g)" is drawn over the outer one.
    QCOMPARE(coloured(document, colours.prompt_lowered), (QStringList{u"[dim]"_s, u"[f]"_s}));
    QCOMPARE(coloured(document, colours.prompt_network), QStringList{u"<lora:x:0.8>"_s});
    QCOMPARE(coloured(document, colours.prompt_wildcard), QStringList{u"__Colors__"_s});
    QCOMPARE(coloured(document, colours.prompt_variant), QStringList{u"{b|c}"_s});
    QCOMPARE(coloured(document, colours.prompt_variable), QStringList{u"${v=d}"_s});
    // The escaped brackets and the plain tags keep the field's text colour.
    const QString text = document.begin().text();
    for (const QTextLayout::FormatRange& range : document.begin().layout()->formats()) {
        const QString run = text.mid(range.start, range.length);
        QVERIFY2(!run.contains(u"\\("_s) && !run.contains(u"a,"_s), qPrintable(run));
    }
    // A switch of scheme colours the text again in the other set.
    const theme::Scheme other = scheme == theme::Scheme::Light ? theme::Scheme::Dark : theme::Scheme::Light;
    theme::apply(other);
    QTRY_COMPARE(coloured(document, theme::colours_of(other).prompt_lowered), (QStringList{u"[dim]"_s, u"[f]"_s}));
}

void TestPromptColours::brackets_without_partner_are_underlined_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("marked");
    QTest::newRow("all paired") << u"(a:1.1) [b] <c:1> {d|e}"_s << QList<int>{};
    QTest::newRow("open paren") << u"(a, b"_s << QList<int>{0};
    QTest::newRow("stray close") << u"a) b"_s << QList<int>{1};
    QTest::newRow("crossed") << u"(a[b)c]"_s << QList<int>{0, 4};
    QTest::newRow("angle") << u"<lora:x"_s << QList<int>{0};
    QTest::newRow("square close") << u"a]"_s << QList<int>{1};
    QTest::newRow("escaped are text") << u"\\(a \\] \\<"_s << QList<int>{};
    QTest::newRow("escaped inside a pair") << u"(a\\) b)"_s << QList<int>{};
    QTest::newRow("CJK") << u"（猫）(猫"_s << QList<int>{3};
}

void TestPromptColours::brackets_without_partner_are_underlined()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, marked);
    QPlainTextEdit field;
    sorvane::PromptProblemHighlighter marks(field.document(), library_->store());
    field.setPlainText(text);
    QList<int> found = underlined(*field.document(), QTextCharFormat::SingleUnderline);
    std::sort(found.begin(), found.end());
    std::sort(marked.begin(), marked.end());
    QCOMPARE(found, marked);
}

void TestPromptColours::the_partner_of_the_bracket_at_the_cursor_is_shown()
{
    QPlainTextEdit field;
    sorvane::mark_prompt_problems(&field, library_->store());
    field.setPlainText(u"a, ((b:1.1), \\(c\\)) d"_s);
    const auto shown = [&field] {
        QList<int> at;
        for (const QTextEdit::ExtraSelection& mark : field.extraSelections()) {
            at << mark.cursor.selectionStart();
        }
        std::sort(at.begin(), at.end());
        return at;
    };
    const auto put_cursor = [&field](int position) {
        QTextCursor cursor = field.textCursor();
        cursor.setPosition(position);
        field.setTextCursor(cursor);
    };
    put_cursor(3);  // before the outer '('
    QCOMPARE(shown(), (QList<int>{3, 18}));
    put_cursor(5);  // after the inner '('
    QCOMPARE(shown(), (QList<int>{4, 10}));
    put_cursor(11);  // after the inner ')'
    QCOMPARE(shown(), (QList<int>{4, 10}));
    put_cursor(15);  // after an escaped one: text
    QCOMPARE(shown(), QList<int>{});
    put_cursor(1);
    QCOMPARE(shown(), QList<int>{});
    put_cursor(19);  // after the outer ')'
    QCOMPARE(shown(), (QList<int>{3, 18}));
}

void TestPromptColours::typing_colours_only_the_changed_line()
{
    // Qt hands the highlighter the lines that changed: the one typed in is
    // coloured again, not the others; an unknown wildcard on another line
    // keeps its mark.
    QPlainTextEdit field;
    sorvane::PromptProblemHighlighter marks(field.document(), library_->store());
    field.setPlainText(u"(a:1.2), __nope__, "_s + QString(500, u'x') + u"\nb, c\n[d]"_s);
    const qint64 before = marks.coloured_characters();
    QTextCursor cursor(field.document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(u", (e"_s);
    QCOMPARE(marks.coloured_characters() - before, qint64(u"b, c, (e"_s.size()));
    QCOMPARE(underlined(*field.document(), QTextCharFormat::WaveUnderline).size(), int(u"__nope__"_s.size()));
    const QTextBlock second = field.document()->findBlockByNumber(1);
    bool open_marked = false;
    for (const QTextLayout::FormatRange& range : second.layout()->formats()) {
        open_marked |= range.start == 6 && range.format.underlineStyle() == QTextCharFormat::SingleUnderline;
    }
    QVERIFY(open_marked);
}

void TestPromptColours::marks_on_other_lines_are_drawn_again_only_when_they_change()
{
    QPlainTextEdit field;
    sorvane::PromptProblemHighlighter marks(field.document(), library_->store());
    const auto wave_on_line = [&](int line) {
        const QTextBlock block = field.document()->findBlockByNumber(line);
        int count = 0;
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            count += range.format.underlineStyle() == QTextCharFormat::WaveUnderline ? range.length : 0;
        }
        return count;
    };

    // A brace left open on the last line: its message names its line, which
    // a new line above changes, but its mark stays where it was. Only the
    // two halves of the split line are coloured again.
    field.setPlainText(u"a, b\n"_s + QString(2000, u'x') + u"\n{c|d"_s);
    QCoreApplication::processEvents();
    QCOMPARE(wave_on_line(2), 1);
    const QString message = marks.message_at(field.document()->findBlockByNumber(2).position());
    QVERIFY(!message.isEmpty());
    qint64 before = marks.coloured_characters();
    QTextCursor cursor(field.document());
    cursor.setPosition(2);
    cursor.insertText(u"\n"_s);
    QCoreApplication::processEvents();
    QCOMPARE(marks.coloured_characters() - before, qint64(u"a, b"_s.size()));
    QCOMPARE(wave_on_line(3), 1);
    QVERIFY(marks.message_at(field.document()->findBlockByNumber(3).position()) != message);

    // The brace closed two lines further down: its mark goes from a line
    // that was not typed in.
    field.setPlainText(u"{c|d\n"_s + QString(2000, u'x') + u"\ne"_s);
    QCoreApplication::processEvents();
    QVERIFY(wave_on_line(0) > 0);
    cursor = QTextCursor(field.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(u"}"_s);
    QCoreApplication::processEvents();
    QCOMPARE(wave_on_line(0), 0);
    QVERIFY(marks.problems().empty());

    // And comes back when it is opened again.
    cursor.deletePreviousChar();
    QCoreApplication::processEvents();
    QVERIFY(wave_on_line(0) > 0);
}

QTEST_MAIN(TestPromptColours)
#include "test_prompt_colours.moc"
