// The template language: each construct alone and nested as the list of
// every combination, the wildcard lookup (whole paths, path ends, export
// names, globs, ambiguity), errors with their place, random picks (seeds,
// weights, several picks, variables), counts without listing, and hostile
// templates and libraries that must end in an error or a count.
#include "library/data_store.h"
#include "prompt_library.h"
#include "prompts/big_count.h"
#include "prompts/prompt_expander.h"
#include "prompts/prompt_syntax.h"
#include "prompts/wildcard_library.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <map>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using prompt_library::category;
using sorvane::prompts::BigCount;
using sorvane::prompts::ErrorKind;
using sorvane::prompts::PromptError;
using sorvane::prompts::PromptExpander;
using sorvane::prompts::WildcardLibrary;

// Lets ErrorKind be the type of a QTest data column in errors_name_the_place_data.
Q_DECLARE_METATYPE(sorvane::prompts::ErrorKind)

namespace {

// Every lookup rule has a category here: a name found at the top level and
// at a path's end (dogs), a name only at paths' ends (cats, city twice), a
// name the export writes differently (big cats, x/y, night sky (v2) art),
// categories without prompts, values that hold templates, and wildcards
// that come back to themselves.
std::vector<sorvane::CategorySeed> sample_library()
{
    // "dogs" exists both at the top level and as Animals/dogs, and "city" exists at two path ends.
    // Loop/a and Loop/b refer to each other, and Self refers to itself in one option. Broken's
    // value has an unclosed brace as its sixth character. The lookup and error rows below rely on
    // each of these.
    return {
        category("Animals", {},
                 {category("cats", {"tabby cat", "black cat"}), category("dogs", {"shiba", "corgi"}),
                  category("big cats", {"lion", "tiger"})}),
        category("dogs", {"wolf"}),
        category("Colors", {"red", "blue", "green"}),
        category("colors_warm", {"orange", "{red|yellow}"}),
        category("Places", {},
                 {category("city", {"tokyo", "paris"}), category("Japan", {}, {category("city", {"kyoto"})})}),
        category("Blank", {"  ", "\n"}),
        category("Nested", {"a __Colors__ thing"}),
        category("Loop", {}, {category("a", {"x __Loop/b__"}), category("b", {"y __Loop/a__"})}),
        category("Self", {"ok", "{again|__Self__}"}),
        category("Weather", {"${mood:calm} day"}),
        category("NeedsMood", {"${mood} sky"}),
        category("Broken", {"oops {red"}),
        category("x/y", {"slash"}),
        category("night sky (v2) art", {"stars"}),
    };
}

// Gathers the full listing in expansion order. Returning true from the callback asks for the next
// combination; combinations_stop_at_the_limit shows that returning false stops after the current
// one.
QStringList all_of(PromptExpander& expander)
{
    QStringList prompts;
    expander.each_combination([&](const QString& prompt) {
        prompts << prompt;
        return true;
    });
    return prompts;
}

// Drops the order and any duplicates, for comparisons where only the set of prompts matters.
QSet<QString> set_of(const QStringList& list)
{
    return QSet<QString>(list.begin(), list.end());
}

// The chi-square statistic of observed counts against expected ones.
double chi_square(const std::map<QString, int>& observed, const std::map<QString, double>& expected)
{
    // Only the expected keys are summed, so a prompt outside them adds nothing here.
    // random_frequencies_follow_weights checks that case separately by counting the named prompts.
    // Every expected count must be above zero.
    double sum = 0;
    for (const auto& [key, want] : expected) {
        const auto it = observed.find(key);
        const double got = it == observed.end() ? 0 : it->second;
        sum += (got - want) * (got - want) / want;
    }
    return sum;
}

// How often each prompt comes out of `draws` seeds in a row.
std::map<QString, int> frequencies(PromptExpander& expander, int draws)
{
    std::map<QString, int> counts;
    // random(seed, n) gives n prompts for seeds in a row, starting at the given seed.
    for (const QString& prompt : expander.random(1, draws)) {
        ++counts[prompt];
    }
    return counts;
}

}  // namespace

class TestPromptExpander final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void syntax_lists_every_combination_data();
    void syntax_lists_every_combination();
    void wildcards_find_their_categories_data();
    void wildcards_find_their_categories();
    void errors_name_the_place_data();
    void errors_name_the_place();
    void errors_met_while_expanding_data();
    void errors_met_while_expanding();
    void variables_reach_into_wildcard_values();
    void same_seed_gives_the_same_prompts();
    void random_prompts_are_combinations_and_reach_them_all_data();
    void random_prompts_are_combinations_and_reach_them_all();
    void random_frequencies_follow_weights_data();
    void random_frequencies_follow_weights();
    void several_picks_at_random();
    void variables_once_or_at_every_use();
    void totals_are_counted_without_listing_data();
    void totals_are_counted_without_listing();
    void combinations_stop_at_the_limit();
    void hostile_templates_end_in_an_error_or_a_count();
    void hostile_libraries_end_in_an_error();
    void problems_mark_what_the_text_refers_to();
    void counts_are_shown_short();

private:
    // Built once in initTestCase and shared by every test. wildcards_ is built from library_'s
    // store and is reset before it in cleanupTestCase, in the reverse order of creation.
    std::unique_ptr<prompt_library::Library> library_;
    std::unique_ptr<WildcardLibrary> wildcards_;
};

void TestPromptExpander::initTestCase()
{
    library_ = std::make_unique<prompt_library::Library>(sample_library());
    wildcards_ = std::make_unique<WildcardLibrary>(library_->store());
}

void TestPromptExpander::cleanupTestCase()
{
    wildcards_.reset();
    library_.reset();
}

// Each row gives a template and every combination it lists, in listing order.
void TestPromptExpander::syntax_lists_every_combination_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("plain text") << u"plain text"_s << QStringList{u"plain text"_s};
    QTest::newRow("empty") << QString() << QStringList{QString()};
    QTest::newRow("variant") << u"a {b|c} d"_s << QStringList{u"a b d"_s, u"a c d"_s};
    QTest::newRow("nested") << u"{a|{b|c}}"_s << QStringList{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("empty option") << u"x{a|}"_s << QStringList{u"xa"_s, u"x"_s};
    QTest::newRow("empty braces") << u"x{}y"_s << QStringList{u"xy"_s};
    QTest::newRow("first varies slowest") << u"{x|y}{1|2}"_s << QStringList{u"x1"_s, u"x2"_s, u"y1"_s, u"y2"_s};
    // "N$$" picks N distinct options, listed in option order and joined with ','. A second "$$"
    // (next row) gives its own joiner.
    QTest::newRow("two of three") << u"{2$$a|b|c}"_s << QStringList{u"a,b"_s, u"a,c"_s, u"b,c"_s};
    QTest::newRow("joiner") << u"{2$$ and $$a|b|c}"_s << QStringList{u"a and b"_s, u"a and c"_s, u"b and c"_s};
    QTest::newRow("range") << u"{1-2$$a|b}"_s << QStringList{u"a"_s, u"b"_s, u"a,b"_s};
    // "-1" means zero or one pick, and the empty prompt comes first.
    QTest::newRow("up to") << u"{-1$$a|b}"_s << QStringList{QString(), u"a"_s, u"b"_s};
    QTest::newRow("at least") << u"{2-$$a|b|c}"_s << QStringList{u"a,b"_s, u"a,c"_s, u"b,c"_s, u"a,b,c"_s};
    // Asking for more picks than there are options is capped at two, which gives the single pair.
    QTest::newRow("more than exist") << u"{5$$a|b}"_s << QStringList{u"a,b"_s};
    QTest::newRow("reversed range") << u"{2-1$$a|b}"_s << QStringList{u"a"_s, u"b"_s, u"a,b"_s};
    QTest::newRow("none") << u"<{0$$a|b}>"_s << QStringList{u"<>"_s};
    // {b|c} is a single option, so b and c never pair with each other. That leaves the 5 pairs
    // listed rather than the 6 pairs of four letters.
    QTest::newRow("picks of nested options")
        << u"{2$$a|{b|c}|d}"_s << QStringList{u"a,b"_s, u"a,c"_s, u"a,d"_s, u"b,d"_s, u"c,d"_s};
    QTest::newRow("weights play no part") << u"{0.5::a|2::b|c|0::d}"_s << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s};
    QTest::newRow("digits without :: are text") << u"{2 cats|3:dogs}"_s << QStringList{u"2 cats"_s, u"3:dogs"_s};
    QTest::newRow("emphasis, lora and brackets pass")
        << u"(masterpiece:1.2), [blurry], <lora:add_detail:0.8>, \\(x\\)"_s
        << QStringList{u"(masterpiece:1.2), [blurry], <lora:add_detail:0.8>, \\(x\\)"_s};
    QTest::newRow("bar at the top level") << u"a|b"_s << QStringList{u"a|b"_s};
    QTest::newRow("escaped braces") << u"\\{a\\|b\\}"_s << QStringList{u"{a|b}"_s};
    // A '$' not followed by '{' stays text. In "${ x }", the braces act as a one-option variant
    // and leave " x ". Double underscores without a closing pair stay text.
    QTest::newRow("dollar and underscores as text") << u"$5 ${ x } a__b"_s << QStringList{u"$5 $ x  a__b"_s};
    // Without '!', each use of ${c} is expanded again: 2 × 2 = 4 prompts. With "=!" (next row),
    // the value is fixed once per prompt.
    QTest::newRow("variable at every use")
        << u"${c={red|blue}}${c} ${c}"_s << QStringList{u"red red"_s, u"red blue"_s, u"blue red"_s, u"blue blue"_s};
    QTest::newRow("variable once") << u"${c=!{red|blue}}${c} ${c}"_s << QStringList{u"red red"_s, u"blue blue"_s};
    QTest::newRow("default") << u"${c:gray} cat"_s << QStringList{u"gray cat"_s};
    QTest::newRow("default unused") << u"${c={a|b}}${c:z}"_s << QStringList{u"a"_s, u"b"_s};
    // A setting inside an option reaches only the rest of that option. The other option falls back
    // to the default "none".
    QTest::newRow("setting stays in its option") << u"{${x=1}${x}|${x:none}}"_s << QStringList{u"1"_s, u"none"_s};
    // A new value may use the previous one, so x becomes "a" and then "ab".
    QTest::newRow("value set from earlier setting") << u"${x=a}${x=${x}b}${x}"_s << QStringList{u"ab"_s};
    // v is fixed once per prompt: 2 values of v × 3 pairs of options = 6 prompts.
    QTest::newRow("once inside several picks")
        << u"${v=!{p|q}}{2$$${v}1|${v}2|3}"_s
        << QStringList{u"p1,p2"_s, u"p1,3"_s, u"p2,3"_s, u"q1,q2"_s, u"q1,3"_s, u"q2,3"_s};
}

void TestPromptExpander::syntax_lists_every_combination()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    PromptExpander expander(text, *wildcards_);
    QCOMPARE(all_of(expander), expected);
    // The count must match the listing's length for every row.
    QCOMPARE(expander.total(), BigCount(static_cast<std::uint64_t>(expected.size())));
}

void TestPromptExpander::wildcards_find_their_categories_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    const QStringList colors{u"red"_s, u"blue"_s, u"green"_s};
    QTest::newRow("top level") << u"__Colors__"_s << colors;
    QTest::newRow("letter case") << u"__cOLORS__"_s << colors;
    QTest::newRow("whole path") << u"__Animals/cats__"_s << QStringList{u"tabby cat"_s, u"black cat"_s};
    QTest::newRow("path end") << u"__cats__"_s << QStringList{u"tabby cat"_s, u"black cat"_s};
    // A top-level "dogs" is chosen over the path end Animals/dogs, so only "wolf" comes out.
    QTest::newRow("top level before path ends") << u"__dogs__"_s << QStringList{u"wolf"_s};
    QTest::newRow("deeper path end") << u"__Japan/city__"_s << QStringList{u"kyoto"_s};
    QTest::newRow("name with a space") << u"__big cats__"_s << QStringList{u"lion"_s, u"tiger"_s};
    // The export form is lower case with '_' for the space, and it still finds "big cats".
    QTest::newRow("export name") << u"__animals/big_cats__"_s << QStringList{u"lion"_s, u"tiger"_s};
    QTest::newRow("export name of brackets") << u"__night_sky_v2_art__"_s << QStringList{u"stars"_s};
    QTest::newRow("name as written with brackets") << u"__night sky (v2) art__"_s << QStringList{u"stars"_s};
    QTest::newRow("name holding a slash") << u"__x/y__"_s << QStringList{u"slash"_s};
    QTest::newRow("export name of a slash") << u"__x_y__"_s << QStringList{u"slash"_s};
    QTest::newRow("glob below a category")
        << u"__Animals/*__"_s
        << QStringList{u"tabby cat"_s, u"black cat"_s, u"shiba"_s, u"corgi"_s, u"lion"_s, u"tiger"_s};
    QTest::newRow("glob at the top level")
        << u"__colo*__"_s << QStringList{u"red"_s, u"blue"_s, u"green"_s, u"orange"_s, u"red"_s, u"yellow"_s};
    QTest::newRow("glob star crosses slashes")
        << u"__*cats__"_s << QStringList{u"tabby cat"_s, u"black cat"_s, u"lion"_s, u"tiger"_s};
    QTest::newRow("glob at path ends") << u"__ci*__"_s << QStringList{u"tokyo"_s, u"paris"_s, u"kyoto"_s};
    QTest::newRow("value with a wildcard")
        << u"__Nested__"_s << QStringList{u"a red thing"_s, u"a blue thing"_s, u"a green thing"_s};
    QTest::newRow("with text and a variant")
        << u"a {big|small} __cats__"_s
        << QStringList{u"a big tabby cat"_s, u"a big black cat"_s, u"a small tabby cat"_s, u"a small black cat"_s};
    QTest::newRow("inside several picks")
        << u"{2$$__dogs__|__Colors__}"_s << QStringList{u"wolf,red"_s, u"wolf,blue"_s, u"wolf,green"_s};
}

void TestPromptExpander::wildcards_find_their_categories()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    PromptExpander expander(text, *wildcards_);
    QCOMPARE(all_of(expander), expected);
    QCOMPARE(expander.total(), BigCount(static_cast<std::uint64_t>(expected.size())));
}

// Each row is a template the constructor must refuse. It gives the kind, the position and length
// of the marked text, and strings the message must contain.
void TestPromptExpander::errors_name_the_place_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<ErrorKind>("kind");
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<QStringList>("named");

    QTest::newRow("unknown") << u"a __no-such__ b"_s << ErrorKind::UnknownWildcard << qsizetype(2) << qsizetype(11)
                             << QStringList{u"__no-such__"_s};
    // Every reference is checked when the expander is built, including ones in options that a pick
    // may never reach.
    QTest::newRow("unknown in an option never picked")
        << u"{a|__no-such__}"_s << ErrorKind::UnknownWildcard << qsizetype(3) << qsizetype(11)
        << QStringList{u"__no-such__"_s};
    QTest::newRow("unknown glob") << u"__zz*__"_s << ErrorKind::UnknownWildcard << qsizetype(0) << qsizetype(7)
                                  << QStringList{u"__zz*__"_s};
    // The message names both matching paths, so the user can write the one they meant.
    QTest::newRow("ambiguous") << u"__city__"_s << ErrorKind::AmbiguousWildcard << qsizetype(0) << qsizetype(8)
                               << QStringList{u"__city__"_s, u"Places/city"_s, u"Places/Japan/city"_s};
    // A category with subcategories but no prompts of its own counts as empty.
    QTest::newRow("only a folder") << u"x __Places__"_s << ErrorKind::EmptyWildcard << qsizetype(2) << qsizetype(10)
                                   << QStringList{u"__Places__"_s};
    // Prompts that are only whitespace count as none.
    QTest::newRow("blank prompts") << u"__Blank__"_s << ErrorKind::EmptyWildcard << qsizetype(0) << qsizetype(9)
                                   << QStringList{u"__Blank__"_s};
    QTest::newRow("through another") << u"go __Loop/a__"_s << ErrorKind::RecursiveWildcard << qsizetype(3)
                                     << qsizetype(10) << QStringList{u"Loop/a → Loop/b → Loop/a"_s};
    QTest::newRow("itself, in an option a pick may avoid")
        << u"__Self__"_s << ErrorKind::RecursiveWildcard << qsizetype(0) << qsizetype(8)
        << QStringList{u"__Self__"_s, u"Self → Self"_s};
    // The error is marked at the wildcard in the given text (4, length 10). The message names the
    // category and the place inside its value: the '{' is character 6 of "oops {red".
    QTest::newRow("syntax in a value") << u"see __Broken__"_s << ErrorKind::UnclosedBrace << qsizetype(4)
                                       << qsizetype(10) << QStringList{u"Broken"_s, u"1 行 6 文字目"_s};
    QTest::newRow("unclosed") << u"x {a|b"_s << ErrorKind::UnclosedBrace << qsizetype(2) << qsizetype(1)
                              << QStringList{u"1 行 3 文字目"_s};
    QTest::newRow("unclosed on a later line") << u"ab\ncd {x"_s << ErrorKind::UnclosedBrace << qsizetype(6)
                                              << qsizetype(1) << QStringList{u"2 行 4 文字目"_s};
    QTest::newRow("stray") << u"a}b"_s << ErrorKind::StrayBrace << qsizetype(1) << qsizetype(1)
                           << QStringList{u"1 行 2 文字目"_s};
    // The unclosed brace of a variable is marked at its '{', one after the '$'.
    QTest::newRow("unclosed variable") << u"${x=a"_s << ErrorKind::UnclosedBrace << qsizetype(1) << qsizetype(1)
                                       << QStringList{};
    QTest::newRow("dollar before an unclosed brace")
        << u"${x"_s << ErrorKind::UnclosedBrace << qsizetype(1) << qsizetype(1) << QStringList{};
    const QString deep = QString(10000, u'{') + u'a' + QString(10000, u'}');
    // The brace at index kMaxNesting is the first one nested one level deeper than kMaxNesting
    // allows, and it is where the error is marked.
    QTest::newRow("10,000 nested braces")
        << deep << ErrorKind::TooDeep << qsizetype(sorvane::prompts::kMaxNesting) << qsizetype(1) << QStringList{};
    QTest::newRow("10,000 open braces") << QString(10000, u'{') << ErrorKind::TooDeep
                                        << qsizetype(sorvane::prompts::kMaxNesting) << qsizetype(1) << QStringList{};
}

void TestPromptExpander::errors_name_the_place()
{
    QFETCH(QString, text);
    QFETCH(ErrorKind, kind);
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, length);
    QFETCH(QStringList, named);
    // Building the expander is the step that must throw. QFAIL runs only if the template was
    // accepted.
    try {
        PromptExpander expander(text, *wildcards_);
        QFAIL("the template was accepted");
    } catch (const PromptError& error) {
        QCOMPARE(error.kind(), kind);
        QCOMPARE(error.position(), position);
        QCOMPARE(error.length(), length);
        for (const QString& name : named) {
            QVERIFY2(error.message().contains(name), qPrintable(error.message()));
        }
    }
}

void TestPromptExpander::errors_met_while_expanding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<qsizetype>("length");

    // An unset variable is found only when expanding: the constructor below accepts each of these
    // templates.
    QTest::newRow("unset") << u"a ${mood}"_s << qsizetype(2) << qsizetype(7);
    // The setting is inside the first option only, so the ${mood} at index 13 (length 7) is unset.
    QTest::newRow("set only inside an option") << u"{${mood=1}|b}${mood}"_s << qsizetype(13) << qsizetype(7);
    // The unset variable lies inside NeedsMood's value, so it is marked at "__NeedsMood__" in the
    // given text (index 6, length 13).
    QTest::newRow("in a value, marked at its wildcard") << u"it is __NeedsMood__"_s << qsizetype(6) << qsizetype(13);
}

void TestPromptExpander::errors_met_while_expanding()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, length);
    PromptExpander expander(text, *wildcards_);
    // Each of random, combinations and total must throw the same error on its own.
    const auto check = [&](const std::function<void()>& work) {
        try {
            work();
            QFAIL("no error");
        } catch (const PromptError& error) {
            QCOMPARE(error.kind(), ErrorKind::UnsetVariable);
            QCOMPARE(error.position(), position);
            QCOMPARE(error.length(), length);
            QVERIFY2(error.message().contains(u"${mood}"_s), qPrintable(error.message()));
        }
    };
    check([&] { expander.random(1); });
    check([&] { expander.combinations(10); });
    check([&] { expander.total(); });
}

void TestPromptExpander::variables_reach_into_wildcard_values()
{
    PromptExpander unset(u"__Weather__"_s, *wildcards_);
    // Without a setting, the value's default "calm" is used. With a setting, both of its values
    // reach into the wildcard's text.
    QCOMPARE(unset.combinations(5), QStringList{u"calm day"_s});
    PromptExpander set(u"${mood={sunny|rainy}}__Weather__"_s, *wildcards_);
    QCOMPARE(set.combinations(5), (QStringList{u"sunny day"_s, u"rainy day"_s}));
    QCOMPARE(set.total(), BigCount(2));
}

void TestPromptExpander::same_seed_gives_the_same_prompts()
{
    const QString text = u"a {red|blue|green} __cats__, {2$$x|y|z}, {0.5::p|2::q}"_s;
    PromptExpander expander(text, *wildcards_);
    // 30 prompts for the seeds from 1000 on.
    const QStringList first = expander.random(1000, 30);
    // A fresh library and expander give the same prompts for the same seeds.
    const WildcardLibrary again_library(library_->store());
    PromptExpander again(text, again_library);
    QCOMPARE(again.random(1000, 30), first);
    // Asking for fewer gives the first ones.
    QCOMPARE(expander.random(1000, 8), first.mid(0, 8));
    // A single prompt for a seed equals the first prompt of a run that starts at that seed.
    QCOMPARE(expander.random(1000), first[0]);
    // More than 5 distinct prompts among 30 shows the seeds do change the result.
    QVERIFY(set_of(first).size() > 5);
    // Fixed for every build and machine: std::mt19937_64 and our own
    // arithmetic on its output (worked out apart from this code once).
    QCOMPARE(expander.random(0), u"a red black cat, x,z, q"_s);
    QCOMPARE(expander.random(42), u"a green tabby cat, z,x, q"_s);
    // expand_once, given the store and a seed, writes the same prompt as random with that seed.
    QCOMPARE(sorvane::prompts::expand_once(text, library_->store(), 42), u"a green tabby cat, z,x, q"_s);
}

void TestPromptExpander::random_prompts_are_combinations_and_reach_them_all_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("variants") << u"{a|b|{c|d}} {1|2}"_s;
    QTest::newRow("wildcards") << u"__Animals/*__ on __Colors__"_s;
    QTest::newRow("a wildcard in a value") << u"__Nested__ or __colors_warm__"_s;
    QTest::newRow("variable once") << u"${c=!__Colors__}${c}/${c}"_s;
}

void TestPromptExpander::random_prompts_are_combinations_and_reach_them_all()
{
    QFETCH(QString, text);
    PromptExpander expander(text, *wildcards_);
    const QSet<QString> every = set_of(all_of(expander));
    // Drawn prompts must all be real combinations (contains on sets checks for a subset), and 600
    // draws must reach every one.
    const QSet<QString> drawn = set_of(expander.random(7, 600));
    QVERIFY(every.contains(drawn));
    QCOMPARE(drawn, every);
}

void TestPromptExpander::random_frequencies_follow_weights_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<double>>("shares");
    QTest::addColumn<double>("bound");

    // Bounds near p = 0.0001 for 1, 2 and 3 degrees of freedom: a fair
    // implementation passes (the seeds are fixed), a wrong weighting gives
    // statistics in the hundreds.
    QTest::newRow("weights") << u"{1::a|3::b|0::c}"_s << QStringList{u"a"_s, u"b"_s} << QList<double>{0.25, 0.75}
                             << 15.2;
    // Unweighted options weigh 1, so the weights 0.5, 1 and 2.5 out of 4 give shares of 0.125,
    // 0.25 and 0.625.
    QTest::newRow("unweighted options weigh 1")
        << u"{0.5::a|b|2.5::c}"_s << QStringList{u"a"_s, u"b"_s, u"c"_s} << QList<double>{0.125, 0.25, 0.625} << 18.5;
    QTest::newRow("wildcard values alike") << u"__Colors__"_s << QStringList{u"red"_s, u"blue"_s, u"green"_s}
                                           << QList<double>{1.0 / 3, 1.0 / 3, 1.0 / 3} << 18.5;
    // Counting subsets would give 3/7, 3/7 and 1/7 for one, two and three picks. The expected
    // equal thirds show that the number of picks is chosen first, with each number alike.
    QTest::newRow("number of picks alike") << u"{1-3$$ $$a|a|a}"_s << QStringList{u"a"_s, u"a a"_s, u"a a a"_s}
                                           << QList<double>{1.0 / 3, 1.0 / 3, 1.0 / 3} << 18.5;
    // Four values over two matching categories, each value expected a quarter of the draws.
    QTest::newRow("glob values alike over categories")
        << u"__*cats__"_s << QStringList{u"tabby cat"_s, u"black cat"_s, u"lion"_s, u"tiger"_s}
        << QList<double>{0.25, 0.25, 0.25, 0.25} << 21.2;
}

void TestPromptExpander::random_frequencies_follow_weights()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QList<double>, shares);
    QFETCH(double, bound);
    // With 4000 draws, the weights row expects 1000 a and 3000 b.
    constexpr int kDraws = 4000;
    PromptExpander expander(text, *wildcards_);
    const std::map<QString, int> observed = frequencies(expander, kDraws);
    std::map<QString, double> expected;
    int named = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        expected[names[i]] = shares[i] * kDraws;
        // at() would throw for a prompt that never came out, so a missing name counts as zero.
        named += observed.count(names[i]) != 0 ? observed.at(names[i]) : 0;
    }
    // Nothing else comes out: a zero weight is never picked.
    QCOMPARE(named, kDraws);
    const double statistic = chi_square(observed, expected);
    QVERIFY2(statistic < bound, qPrintable(QString::number(statistic)));
}

void TestPromptExpander::several_picks_at_random()
{
    PromptExpander two(u"{2$$a|b|c}"_s, *wildcards_);
    QSet<QString> seen;
    for (const QString& prompt : two.random(3, 400)) {
        const QStringList parts = prompt.split(u',');
        // Each prompt holds two distinct picks.
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts[0] != parts[1]);
        seen.insert(prompt);
    }
    // Picks come in any order, as the wildcard extensions make them.
    QCOMPARE(seen, (QSet<QString>{u"a,b"_s, u"b,a"_s, u"a,c"_s, u"c,a"_s, u"b,c"_s, u"c,b"_s}));

    PromptExpander up_to(u"{-2$$ + $$a|b|c}"_s, *wildcards_);
    QSet<qsizetype> sizes;
    for (const QString& prompt : up_to.random(3, 300)) {
        // An empty prompt means zero picks, and split would count it as one part.
        sizes.insert(prompt.isEmpty() ? 0 : prompt.split(u" + "_s).size());
    }
    QCOMPARE(sizes, (QSet<qsizetype>{0, 1, 2}));
}

void TestPromptExpander::variables_once_or_at_every_use()
{
    // With '!', both uses of c show the same colour. Without it, two independent draws from four
    // colours differ three times in four, about 75 of 100 prompts, so more than 50 must differ.
    PromptExpander once(u"${c=!{red|blue|green|white}}${c} ${c}"_s, *wildcards_);
    PromptExpander every(u"${c={red|blue|green|white}}${c} ${c}"_s, *wildcards_);
    int differing = 0;
    for (const QString& prompt : once.random(5, 100)) {
        const QStringList halves = prompt.split(u' ');
        QCOMPARE(halves[0], halves[1]);
    }
    for (const QString& prompt : every.random(5, 100)) {
        const QStringList halves = prompt.split(u' ');
        differing += halves[0] != halves[1] ? 1 : 0;
    }
    QVERIFY(differing > 50);
}

void TestPromptExpander::totals_are_counted_without_listing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digits");
    QTest::addColumn<bool>("saturated");

    // 100 variants of two options give 2^100, written out in the first row.
    QString two_to_the_100;
    for (int i = 0; i < 100; ++i) {
        two_to_the_100 += u"{a|b}"_s;
    }
    QString ten_to_the_30;
    for (int i = 0; i < 30; ++i) {
        ten_to_the_30 += u"{0|1|2|3|4|5|6|7|8|9}"_s;
    }
    QTest::newRow("2^100") << two_to_the_100 << u"1267650600228229401496703205376"_s << false;
    QTest::newRow("10^30") << ten_to_the_30 << u"1"_s + QString(30, u'0') << false;
    // C(7,3) + C(7,4) + C(7,5) = 35 + 35 + 21 = 91.
    QTest::newRow("ranges by binomials") << u"{3-5$$a|b|c|d|e|f|g}"_s << u"91"_s << false;
    // 1*2 + 1*3 + 2*3 pairs of options that count 1, 2 and 3.
    QTest::newRow("pairs of options with their own counts") << u"{2$$a|{b|c}|{d|e|f}}"_s << u"11"_s << false;
    // 6 Animals values × 3 colours × 3 Nested values = 54.
    QTest::newRow("wildcards multiply") << u"__Animals/*__ __Colors__ __Nested__"_s << u"54"_s << false;
    // A once variable counts its 3 values where it is set. An every-use variable (next row) counts
    // them at each of its two uses: 3 × 3 = 9.
    QTest::newRow("a once variable counts where it is set") << u"${c=!__Colors__}${c}${c}"_s << u"3"_s << false;
    QTest::newRow("a variable counts at each use") << u"${c=__Colors__}${c}${c}"_s << u"9"_s << false;
    // 10^330 lies past the ceiling (written 1.00×10^300 in counts_are_shown_short), so the count
    // stops there and is marked saturated.
    QTest::newRow("past the ceiling") << ten_to_the_30.repeated(11) << BigCount::ceiling().digits() << true;
    // One or more of 2,000 options gives 2^2000 − 1 subsets, also past the ceiling.
    QTest::newRow("every subset of 2,000 options")
        << u"{1-$$"_s + QString(u"a|"_s).repeated(1999) + u"a}"_s << BigCount::ceiling().digits() << true;
}

void TestPromptExpander::totals_are_counted_without_listing()
{
    QFETCH(QString, text);
    QFETCH(QString, digits);
    QFETCH(bool, saturated);
    PromptExpander expander(text, *wildcards_);
    const BigCount total = expander.total();
    QCOMPARE(total.digits(), digits);
    QCOMPARE(total.saturated(), saturated);
    // The listing agrees with the count where it can be listed.
    if (!total.exceeds(1000)) {
        QCOMPARE(static_cast<std::uint64_t>(expander.combinations(1000).size()), total.to_u64());
    }
}

void TestPromptExpander::combinations_stop_at_the_limit()
{
    PromptExpander expander(u"{a|b}{a|b}{a|b}{a|b}{a|b}{a|b}{a|b}{a|b}{a|b}{a|b}"_s, *wildcards_);
    // The last variant varies fastest, so the third combination changes the ninth character.
    QCOMPARE(expander.combinations(3), (QStringList{u"aaaaaaaaaa"_s, u"aaaaaaaaab"_s, u"aaaaaaaaba"_s}));
    QVERIFY(expander.combinations(0).isEmpty());
    int handed = 0;
    // The callback returns true for calls 1 to 4 and false on the fifth, so exactly five
    // combinations are handed over.
    expander.each_combination([&](const QString&) { return ++handed < 5; });
    QCOMPARE(handed, 5);
}

void TestPromptExpander::hostile_templates_end_in_an_error_or_a_count()
{
    // 20,000 variants: 2^20,000 combinations, counted to the ceiling; one
    // random prompt and the first combinations still come at once.
    const QString many = QString(u"{a|b}"_s).repeated(20000);
    PromptExpander expander(many, *wildcards_);
    QVERIFY(expander.total().saturated());
    // A single random prompt of 2^20,000 combinations still comes out with one letter per variant.
    const QString prompt = expander.random(9);
    QCOMPARE(prompt.size(), 20000);
    QCOMPARE(prompt.count(u'a') + prompt.count(u'b'), 20000);
    // The second combination differs from the first only in the last variant.
    QCOMPARE(expander.combinations(2).last(), QString(19999, u'a') + u'b');

    // A prompt longer than the limit is refused, also when joiners make it so.
    PromptExpander longer(QString(u"{xxxxxxxxxx|yyyyyyyyyy}"_s).repeated(10001), *wildcards_);
    // The first template writes 10,001 × 10 = 100,010 characters. The second joins ten picks with
    // nine 20,000-character joiners, over 180,000 characters. Both random and combinations must
    // refuse each with TooLarge.
    PromptExpander joined(u"{10$$"_s + QString(20000, u'-') + u"$$a|b|c|d|e|f|g|h|i|j}"_s, *wildcards_);
    for (PromptExpander* expander : {&longer, &joined}) {
        for (const std::function<void()>& work :
             std::vector<std::function<void()>>{[&] { expander->random(1); }, [&] { expander->combinations(1); }}) {
            try {
                work();
                QFAIL("no error");
            } catch (const PromptError& error) {
                QCOMPARE(error.kind(), ErrorKind::TooLarge);
            }
        }
    }
}

void TestPromptExpander::hostile_libraries_end_in_an_error()
{
    // Forty levels of wildcards, each using the next twice: 2^40 readings of
    // the last, which writes nothing, so only the step limit can stop it.
    // Counting goes once through each category: one combination.
    std::vector<sorvane::CategorySeed> doubling;
    // d0 to d39 each write the next category twice. d40 only sets a variable to an empty value, so
    // it writes nothing.
    for (int i = 0; i < 40; ++i) {
        const std::string next = "__d" + std::to_string(i + 1) + "__";
        doubling.push_back(category("d" + std::to_string(i), {next + next}));
    }
    doubling.push_back(category("d40", {"${z=}"}));
    // The same with a second value at each level: every combination would
    // be 2^(2^30) and more; listing the first one must stop at the limits
    // without holding a choice for each of its million steps.
    std::vector<sorvane::CategorySeed> branching;
    // e0 to e29 each either use the next category twice or write "x". e30 gives "y" or "z".
    for (int i = 0; i < 30; ++i) {
        const std::string next = "__e" + std::to_string(i + 1) + "__";
        branching.push_back(category("e" + std::to_string(i), {next + next, "x"}));
    }
    branching.push_back(category("e30", {"y", "z"}));
    // Seventy levels of wildcards in a row, past the nesting limit.
    std::vector<sorvane::CategorySeed> chain;
    // Categories c0 to c70 form a single chain of references.
    for (int i = 0; i < 70; ++i) {
        chain.push_back(category("c" + std::to_string(i), {"__c" + std::to_string(i + 1) + "__"}));
    }
    chain.push_back(category("c70", {"end"}));
    // The three lists are joined into one library by a lambda that is called at once.
    prompt_library::Library hostile([&] {
        std::vector<sorvane::CategorySeed> all = doubling;
        all.insert(all.end(), branching.begin(), branching.end());
        all.insert(all.end(), chain.begin(), chain.end());
        return all;
    }());
    const WildcardLibrary library(hostile.store());

    PromptExpander doubled(u"__d0__"_s, library);
    // Counting visits each category once, so the doubling comes to a total of one combination.
    QCOMPARE(doubled.total(), BigCount(1));
    for (const std::function<void()>& work :
         std::vector<std::function<void()>>{[&] { doubled.random(1); }, [&] { doubled.combinations(1); }}) {
        try {
            work();
            QFAIL("no error");
        } catch (const PromptError& error) {
            QCOMPARE(error.kind(), ErrorKind::TooLarge);
            // The error is marked at the template's own wildcard, at index 0.
            QCOMPARE(error.position(), qsizetype(0));
        }
    }
    PromptExpander branched(u"__e0__"_s, library);
    // The count of the branching chain saturates, and listing even one combination is refused with
    // TooLarge.
    QVERIFY(branched.total().saturated());
    try {
        branched.combinations(1);
        QFAIL("no error");
    } catch (const PromptError& error) {
        QCOMPARE(error.kind(), ErrorKind::TooLarge);
    }
    try {
        // c0 is refused when the expander is built.
        PromptExpander deep(u"__c0__"_s, library);
        QFAIL("no error");
    } catch (const PromptError& error) {
        QCOMPARE(error.kind(), ErrorKind::WildcardsTooDeep);
    }
    // From c10, the chain down to c70 is short enough to accept, and it writes "end".
    PromptExpander shallow(u"__c10__"_s, library);
    QCOMPARE(shallow.random(1), u"end"_s);
}

void TestPromptExpander::problems_mark_what_the_text_refers_to()
{
    // find_problems returns the problems as a list instead of throwing. __Colors__ inside an
    // option resolves and gives no problem.
    const QString text = u"a __no-such__ {b|__Colors__} __city__ __Places__ __Loop/a__"_s;
    const std::vector<sorvane::prompts::Problem> problems = sorvane::prompts::find_problems(text, *wildcards_);
    QStringList marked;
    for (const sorvane::prompts::Problem& problem : problems) {
        marked << text.mid(problem.position, problem.length);
        QVERIFY(!problem.message.isEmpty());
    }
    // Only the text's own references: the loop behind __Loop/a__ is for the Try window.
    QCOMPARE(marked, (QStringList{u"__no-such__"_s, u"__city__"_s, u"__Places__"_s}));

    // A syntax error gives a single problem at the unclosed '{', index 3.
    const auto syntax = sorvane::prompts::find_problems(u"ok {a|b"_s, *wildcards_);
    QCOMPARE(syntax.size(), std::size_t(1));
    QCOMPARE(syntax[0].position, qsizetype(3));
    // An unset variable is not reported here, since it is found only when expanding.
    QVERIFY(sorvane::prompts::find_problems(u"{a|__Colors__} ${x}"_s, *wildcards_).empty());
}

void TestPromptExpander::counts_are_shown_short()
{
    // Fifteen digits are written in full. Sixteen digits switch to three significant figures with
    // a power of ten.
    QCOMPARE(sorvane::prompts::count_text(BigCount(123456789012345ULL)), u"123456789012345"_s);
    QCOMPARE(sorvane::prompts::count_text(BigCount(1234567890123456ULL)), u"1.23×10^15"_s);
    QCOMPARE(sorvane::prompts::count_text(BigCount::ceiling()), u"1.00×10^300"_s);
    // C(50,25) = 126410606437752.
    QCOMPARE(BigCount::binomial(50, 25).digits(), u"126410606437752"_s);
    // (2^64 − 1)^2 goes past 64 bits, and BigCount still gives every digit.
    QCOMPARE((BigCount(UINT64_MAX) * BigCount(UINT64_MAX)).digits(), u"340282366920938463426481119284349108225"_s);
}

// The test runs under a QCoreApplication, with no GUI. The moc include supplies the Q_OBJECT code
// for the class defined in this .cpp file.
QTEST_GUILESS_MAIN(TestPromptExpander)
#include "test_prompt_expander.moc"
