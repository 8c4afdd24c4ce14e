// Tag spelling: which words of a prompt are unknown, where they are, the
// tags offered for them, the ignore list in settings.json, and the lookup
// against the real tag list (the same offers as measuring every key, while
// measuring only a few of them).
#include "completion/tag_spelling.h"
#include "completion/library_vocabulary.h"
#include "completion/tag_fold.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "test_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <set>

using namespace Qt::Literals::StringLiterals;
using namespace sorvane::completion;

namespace {

// The real list; read_file yields empty bytes when it is absent, and the last test then skips.
const QString kDanbooru = QStringLiteral(SORVANE_CORPUS_DIR) + u"/tags/a1111-sd-webui-tagcomplete/danbooru.csv"_s;

// Rows are name, category, count, aliases, with several aliases quoted because of the comma; the
// counts order equally near offers, so blue_eyes (6012345) comes before blue_hair (3000000).
const QByteArray kTags = "blue_eyes,0,6012345,\"blue_eye,aoi_me\"\n"
                         "long_hair,0,4000000,longhair\n"
                         "blue_hair,0,3000000,\n"
                         "hatsune_miku,4,120000,miku\n"
                         "fate_(series),3,50000,\n"
                         "blush,0,950,\n"
                         "猫耳,0,2000,\n";

// The unknown words of `text` as "word|tag,tag" (the suggested tags' names).
QStringList marks_of(const QString& text, const SpellIndex& index, const std::set<std::string, std::less<>>& accepted)
{
    QStringList marks;
    // std::less<> makes the set's comparison transparent, so find takes the string_view key
    // without building a std::string.
    const auto takes = [&accepted](std::string_view key) { return accepted.find(key) != accepted.end(); };
    // Each misspelling carries its folded key plus the start and length of the written word inside
    // `text`.
    for (const Misspelling& word : find_misspellings(text, &index, takes)) {
        QStringList names;
        for (const Suggestion& suggestion : index.suggest(word.key)) {
            // suggestion.tag is a position in the tag list; a word with nothing near gives no
            // names and so ends as "word|".
            names << QString::fromUtf8(index.tags().tags()[suggestion.tag].name);
        }
        marks << text.mid(word.start, word.length) + u'|' + names.join(u',');
    }
    return marks;
}

// Every tag within the distance, by measuring every key: what the index must give.
std::vector<std::uint32_t> scanned(const TagIndex& tags, std::string_view key)
{
    // Pairs of distance and tag number, so the sort puts the nearest first and breaks ties by the
    // lower tag number; index.suggest must give this same order for the comparison below.
    std::vector<std::pair<int, std::uint32_t>> found;
    for (std::uint32_t t = 0; t < tags.tags().size(); ++t) {
        const TagRecord record = tags.tags()[t];
        // Past the limit edit_distance returns the limit plus one (see "past the limit" below:
        // kitten/sitting gives 3 at limit 2), so the check further down drops those tags.
        int best = edit_distance(key, fold_key(record.name), SpellIndex::MAX_DISTANCE);
        std::string_view aliases = record.aliases;
        // Walks the comma-separated aliases: "blue_eye,aoi_me" measures "blue_eye", then "aoi_me";
        // on the last one find gives npos, substr takes the rest and the view is emptied to end
        // the loop.
        while (!aliases.empty()) {
            const std::size_t comma = aliases.find(',');
            best = std::min(best, edit_distance(key, fold_key(aliases.substr(0, comma)), SpellIndex::MAX_DISTANCE));
            aliases = comma == std::string_view::npos ? std::string_view() : aliases.substr(comma + 1);
        }
        if (best <= SpellIndex::MAX_DISTANCE) {
            found.emplace_back(best, t);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::uint32_t> tags_found;
    // Keeps at most MAX_SUGGESTIONS tags, as the index does.
    for (std::size_t i = 0; i < found.size() && i < SpellIndex::MAX_SUGGESTIONS; ++i) {
        tags_found.push_back(found[i].second);
    }
    return tags_found;
}

}  // namespace

class TestTagSpelling final : public QObject {
    Q_OBJECT

private slots:
    void distances_data();
    void distances();
    void pieces_data();
    void pieces();
    void nothing_is_marked_without_lists();
    void ignore_list_round_trip();
    void real_list_offers_what_a_full_scan_finds();
};

// Every row is measured with limit 2, so the two rows further apart than that both expect 3.
void TestTagSpelling::distances_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("distance");
    QTest::newRow("same") << u"long hair"_s << u"long hair"_s << 0;
    QTest::newRow("both empty") << QString() << QString() << 0;
    QTest::newRow("one inserted") << u"blsh"_s << u"blush"_s << 1;
    QTest::newRow("neighbours swapped") << u"lnog"_s << u"long"_s << 1;
    QTest::newRow("two apart") << u"hatsune mkiu"_s << u"hatsune miku"_s << 1;
    QTest::newRow("substituted twice") << u"blue hoir"_s << u"blue hair"_s << 1;
    QTest::newRow("two edits") << u"blu hiar"_s << u"blue hair"_s << 2;
    QTest::newRow("past the limit") << u"kitten"_s << u"sitting"_s << 3;
    QTest::newRow("lengths too far apart") << u"ab"_s << u"abcde"_s << 3;
}

void TestTagSpelling::distances()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, distance);
    // Both argument orders must give the same distance.
    QCOMPARE(edit_distance(a.toStdString(), b.toStdString(), 2), distance);
    QCOMPARE(edit_distance(b.toStdString(), a.toStdString(), 2), distance);
}

// Each mark is "word as written|suggested tag names"; an empty list means the text has no unknown
// words.
void TestTagSpelling::pieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("marks");

    QTest::newRow("known tag, written with spaces") << u"blue eyes"_s << QStringList{};
    QTest::newRow("known tag in another case, underscores") << u"Long_Hair"_s << QStringList{};
    QTest::newRow("alias") << u"aoi me, MIKU"_s << QStringList{};
    // Not in kTags; it passes only because pieces() accepts the key of "Glowing_Runes".
    QTest::newRow("library phrase") << u"glowing runes"_s << QStringList{};
    QTest::newRow("tag with escaped brackets") << u"fate \\(series\\)"_s << QStringList{};
    QTest::newRow("typo: swapped letters") << u"blue eyse"_s << QStringList{u"blue eyse|blue_eyes"_s};
    QTest::newRow("typo: two tags as near, the more used first")
        << u"blue eyir"_s << QStringList{u"blue eyir|blue_eyes,blue_hair"_s};
    QTest::newRow("typo: the closer tag first") << u"blue hiar"_s << QStringList{u"blue hiar|blue_hair"_s};
    QTest::newRow("two edits off") << u"blu hiar"_s << QStringList{u"blu hiar|blue_hair"_s};
    // The span excludes the brackets and the ":1.2" weight; "1girl" is not in kTags and nothing is
    // near it, so it is marked with no offers.
    QTest::newRow("typo inside emphasis and weight")
        << u"1girl, (long hiar:1.2), [[blsh]]"_s
        << QStringList{u"1girl|"_s, u"long hiar|long_hair"_s, u"blsh|blush"_s};
    QTest::newRow("typo inside escaped brackets")
        << u"(fate \\(sereis\\):0.9)"_s << QStringList{u"fate \\(sereis\\)|fate_(series)"_s};
    QTest::newRow("nothing near") << u"zzzz qqqq"_s << QStringList{u"zzzz qqqq|"_s};
    QTest::newRow("CJK tag and CJK prose are left alone") << u"猫耳, 青い空の下で"_s << QStringList{};
    QTest::newRow("wildcards, variants, networks, keywords are left alone")
        << u"__animals/cats__, {red|blue} hair, <lora:detail:0.8>, ${season}, BREAK, AND"_s << QStringList{};
    QTest::newRow("lines and commas both separate")
        << u"blue eyes,\nlong hair, hatsnue miku\n\n"_s << QStringList{u"hatsnue miku|hatsune_miku"_s};
    // Twenty copies of "long hair" joined by spaces; the whole run counts as one unknown piece
    // with nothing near.
    const QString long_piece = u"long hair "_s.repeated(20).trimmed();
    QTest::newRow("piece of 200 characters") << u"blush, "_s + long_piece << QStringList{long_piece + u'|'};
}

void TestTagSpelling::pieces()
{
    QFETCH(QString, text);
    QFETCH(QStringList, marks);
    // Every row builds a fresh index from the small list, with one accepted key.
    const TagIndex tags(read_tag_list(kTags, u"test.csv"_s));
    const SpellIndex index(tags);
    QCOMPARE(marks_of(text, index, {match_key("Glowing_Runes")}), marks);
}

void TestTagSpelling::nothing_is_marked_without_lists()
{
    // A null index marks nothing, and an index over no tags offers nothing.
    QVERIFY(find_misspellings(u"blue eyse, zzzz"_s, nullptr, {}).empty());
    const TagIndex empty;
    const SpellIndex index(empty);
    QVERIFY(index.suggest("blue eyse").empty());
    // The same words are found once there is an index.
    const TagIndex tags(read_tag_list(kTags, u"test.csv"_s));
    const SpellIndex loaded(tags);
    // "blue eyse" and "zzzz" are the two unknown words.
    QCOMPARE(find_misspellings(u"blue eyse, zzzz"_s, &loaded, {}).size(), std::size_t{2});
}

void TestTagSpelling::ignore_list_round_trip()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Points settings_path into the temporary folder; the stored list holds the number 3, which is
    // dropped, and the string "kept".
    sorvane::config::set_app_dir_for_testing(dir.path());
    QVERIFY(test_files::write_file(sorvane::config::settings_path(), R"({"theme":"dark","spelling_ignore":[3,"kept"]})"));

    IgnoreList list = load_ignore_list();
    QCOMPARE(list.words(), QStringList{u"kept"_s});
    QVERIFY(list.add(u"Glowing_Runes"_s));
    QVERIFY(!list.add(u"glowing runes"_s));  // the same word as the spelling compares them
    QVERIFY(!list.add(u"(( ))"_s));          // nothing to compare
    // Matching goes by match keys, so the weight and brackets fall away, while a word one letter
    // short stays different.
    QVERIFY(list.contains(match_key("(glowing runes:1.3)")));
    QVERIFY(!list.contains(match_key("glowing rune")));
    QVERIFY(save_ignore_list(list));

    const IgnoreList read_back = load_ignore_list();
    // Words come back in the order they were added, and saving leaves the other settings (the
    // theme) in place.
    QCOMPARE(read_back.words(), (QStringList{u"kept"_s, u"Glowing_Runes"_s}));
    QVERIFY(read_back.contains("glowing runes"));
    QCOMPARE(sorvane::app_settings::load().find("theme")->as_string(), std::string("dark"));

    // A damaged value reads as an empty list.
    QVERIFY(test_files::write_file(sorvane::config::settings_path(), R"({"spelling_ignore":"kept"})"));
    QVERIFY(load_ignore_list().words().isEmpty());
}

void TestTagSpelling::real_list_offers_what_a_full_scan_finds()
{
    // Empty bytes mean the shared lists are missing.
    const QByteArray bytes = test_files::read_file(kDanbooru);
    if (bytes.isEmpty()) {
        QSKIP("the shared tag lists are not here");
    }
    const TagIndex tags(read_tag_list(bytes, u"danbooru.csv"_s));
    // The build time only feeds the report at the end.
    QElapsedTimer build;
    build.start();
    const SpellIndex index(tags);
    const qint64 build_ms = build.elapsed();
    QVERIFY(index.knows("1girl"));
    // knows takes a folded key, so the written form is folded first.
    QVERIFY(index.knows(fold_key(std::string_view("Fate_(Series)"))));

    const std::vector<std::string> typos{
        "hatsune mkiu", "blue eyse", "lnog hair", "1gril", "smlie", "lookng at viewer", "thighhihgs",
        "blsh", "solo foucs", "highers", "simple backgrond", "fate (sereis)", "x", "ab", "zzzzzzzz",
        "a very long piece that no tag of the list is anywhere near at all"};
    // The offers equal those of measuring every key.
    std::size_t measured = 0;
    for (const std::string& typo : typos) {
        std::vector<std::uint32_t> offered;
        for (const Suggestion& suggestion : index.suggest(typo)) {
            offered.push_back(suggestion.tag);
        }
        // Same tags in the same order as the full scan.
        QCOMPARE(offered, scanned(tags, typo));
        // Short pieces (and runs of one letter) read the keys of nearby
        // lengths; longer ones only keys sharing most of their letter pairs.
        QVERIFY2(index.last_measured() * 3 < index.key_count(), typo.c_str());
        // Totals the keys measured by all sixteen typos for the check below.
        measured += index.last_measured();
    }
    // The nearest offer for these typos is the intended tag.
    for (const auto& [typo, tag] : {std::pair{"hatsune mkiu", u"hatsune_miku"_s}, {"lookng at viewer", u"looking_at_viewer"_s}}) {
        const std::vector<Suggestion> offers = index.suggest(typo);
        QVERIFY(!offers.empty());
        QCOMPARE(QString::fromUtf8(tags.tags()[offers.front().tag].name), tag);
    }

    // All the lookups together measure fewer keys than one scan would. The
    // time of a lookup is reported, not asserted: the sanitizer build and a
    // busy machine are many times slower.
    QVERIFY2(measured < index.key_count(), qPrintable(QString::number(measured)));
    constexpr int ROUNDS = 20;
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < ROUNDS; ++round) {
        for (const std::string& typo : typos) {
            QVERIFY(index.suggest(typo).size() <= SpellIndex::MAX_SUGGESTIONS);
        }
    }
    // Nanoseconds over 1000 give microseconds, spread over 20 rounds of 16 typos, that is 320
    // lookups.
    const double per_lookup_us = static_cast<double>(clock.nsecsElapsed()) / 1000.0 / (ROUNDS * typos.size());
    qInfo("spell index: %zu keys built in %lld ms; %.1f us per lookup; %zu keys measured by %zu lookups", index.key_count(),
          build_ms, per_lookup_us, measured, typos.size());
}

QTEST_GUILESS_MAIN(TestTagSpelling)
#include "test_tag_spelling.moc"
