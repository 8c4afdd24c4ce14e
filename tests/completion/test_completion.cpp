// Tag completion without a window: reading tag lists (also broken ones),
// prefix lookup over the real 140,782-tag list checked against a plain scan,
// the library vocabulary kept current through edits, the piece under the
// cursor and the text an accepted offer writes.
#include "completion/completion.h"
#include "completion/tag_fold.h"
#include "library/data_store.h"
#include "library/record_view.h"

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

using namespace Qt::Literals::StringLiterals;
using namespace sorvane::completion;

namespace {

// Tests the completion library without a window. read_tag_list and read_tag_list_file turn CSV
// bytes into TagList records plus problem strings. TagIndex and load_tag_lists build the list
// lookup, LibraryVocabulary counts what library items write, and complete merges both into
// Completion offers, which piece_under_cursor and accept then apply to field text. The helpers in
// the unnamed namespace turn offers, hits and vocabularies into strings or sets, so a failed
// QCOMPARE shows the difference. Tests that need the shared lists under kLists skip when those
// files cannot be read.
const QString kLists = QStringLiteral(SORVANE_CORPUS_DIR) + u"/tags/a1111-sd-webui-tagcomplete"_s;

// Several tests read this one file and take an empty read as a sign that the shared lists are
// absent.
QString danbooru_path()
{
    return kLists + u"/danbooru.csv"_s;
}

QString qs(std::string_view text)
{
    // Uses the explicit size, so the view need not end in a null byte; for example, a substr of a
    // comma-separated alias field.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An offer as one line: "text|alias|source|count|category".
QString offer_line(const Completion& offer)
{
    // A source other than Source::list prints as "library". An empty alias leaves an empty field,
    // as in "long_hair||list|4350743|0". Library offers in these tests carry category -1.
    return u"%1|%2|%3|%4|%5"_s.arg(offer.text, offer.alias,
                                   offer.source == Source::list ? u"list"_s : u"library"_s)
        .arg(offer.count)
        .arg(offer.category);
}

QStringList offer_lines(const std::vector<Completion>& offers)
{
    QStringList lines;
    for (const Completion& offer : offers) {
        lines << offer_line(offer);
    }
    return lines;
}

QStringList offer_texts(const std::vector<Completion>& offers)
{
    // Keeps only the written text in offer order, for tests where alias, source and counts do not
    // matter.
    QStringList texts;
    for (const Completion& offer : offers) {
        texts << offer.text;
    }
    return texts;
}

// A hit as (tier, tag, key) for comparing with the plain scan.
using HitKey = std::tuple<int, std::uint32_t, std::string>;

// What the index must answer, found by reading every tag in count order:
// every key equal to the query, then the first 20 names and the first 20
// aliases it is a prefix of.
std::set<HitKey> scanned_hits(const TagIndex& index, const std::string& query)
{
    std::set<HitKey> hits;
    // One counter per prefix kind: index 0 for names, index 1 for aliases. Exact hits never use up
    // either limit.
    std::size_t taken[2] = {0, 0};
    // The alias argument is 0 or 1. It picks the counter and shifts the tier, so exact hits are
    // tier 0, name prefixes tier 1 and alias prefixes tier 2. The key is stored as written, not
    // folded, so hitting the wrong alias of the right tag still differs from the index.
    const auto consider = [&](std::uint32_t tag, std::string_view written, int alias) {
        const std::string folded = fold_key(written);
        if (!folded.starts_with(query)) {
            return;
        }
        // After starts_with, equal sizes mean the folded key equals the query.
        if (folded.size() == query.size()) {
            hits.emplace(0, tag, std::string(written));
        } else if (taken[alias] < TagIndex::LIMIT) {
            hits.emplace(1 + alias, tag, std::string(written));
            ++taken[alias];
        }
    };
    // Visiting tags in index order means the first LIMIT prefixes of each kind seen are the ones
    // kept, which the index must match.
    for (std::uint32_t tag = 0; tag < index.tags().size(); ++tag) {
        const TagRecord& record = index.tags()[tag];
        consider(tag, record.name, 0);
        std::string_view aliases = record.aliases;
        while (!aliases.empty()) {
            // When no comma is left, find returns npos and min clamps it to the rest. For
            // "high_res,hires", the first pass takes "high_res" (comma at 8) and drops 9 bytes.
            // The second pass takes "hires" whole and drops min(6, 5) = 5 bytes, which empties the
            // view.
            const std::size_t comma = std::min(aliases.find(','), aliases.size());
            // Empty pieces, from ",," or a leading comma, are skipped rather than looked up.
            if (comma > 0) {
                consider(tag, aliases.substr(0, comma), 1);
            }
            aliases.remove_prefix(std::min(comma + 1, aliases.size()));
        }
    }
    return hits;
}

std::set<HitKey> index_hits(const TagIndex& index, const std::string& query)
{
    std::set<HitKey> hits;
    // The tier enum is cast to int to line up with the scan's 0 to 2. Sets ignore order, so only
    // which hits come back is compared, not their ranking.
    for (const TagHit& hit : index.lookup(query)) {
        hits.emplace(static_cast<int>(hit.tier), hit.tag, std::string(index.key_text(hit.key)));
    }
    return hits;
}

TagIndex index_of(const QByteArray& csv)
{
    // The source name "test.csv" only appears in problem strings. Callers pass well-formed rows
    // and never look at the problems.
    return TagIndex(read_tag_list(csv, u"test.csv"_s));
}

// Every piece of the vocabulary as "key=count", for comparing two vocabularies.
QStringList vocabulary_lines(const LibraryVocabulary& vocabulary, const QStringList& keys)
{
    QStringList lines;
    for (const QString& key : keys) {
        // The key is folded the way the vocabulary folds pieces, so "blue eyes" and "Blue_Eyes"
        // look up the same entry.
        const std::string folded = match_key(key.toStdString());
        // count_of gives the exact key's item count, while lookup lists the written forms of keys
        // the query starts. With "1" this reads "1=0 1boy:1 1girl:1".
        QString line = key + u'=' + QString::number(vocabulary.count_of(folded));
        for (const VocabularyHit& hit : vocabulary.lookup(folded)) {
            line += u' ' + qs(hit.written) + u':' + QString::number(hit.count);
        }
        lines << line;
    }
    return lines;
}

}  // namespace

// QTest runs the private slots in declaration order. Each *_data slot fills the table for the slot
// named after it, and that slot runs once per row.
class TestCompletion final : public QObject {
    Q_OBJECT

private slots:
    void reads_rows_data();
    void reads_rows();
    void malformed_copy_loads_good_rows_and_reports_bad_ones();
    void oversized_inputs_are_cut_short();
    void real_list_offers_data();
    void real_list_offers();
    void real_list_lookup_equals_plain_scan();
    void ranks_exact_then_names_then_aliases();
    void cjk_tags_and_unicode_case();
    void match_key_strips_emphasis_data();
    void match_key_strips_emphasis();
    void vocabulary_counts_items_and_keeps_written_form();
    void vocabulary_stays_current_through_edits();
    void library_and_lists_merge_once_per_tag();
    void piece_under_cursor_data();
    void piece_under_cursor();
    void accept_data();
    void accept();
};

// One row per case: the bytes of a one-row list and what is read from them,
// "name|category|count|aliases|note", or the reason it is skipped.
void TestCompletion::reads_rows_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "highres,5,5256195,\"high_res,hires\"\n"_ba << u"highres|5|5256195|high_res,hires|"_s;
    QTest::newRow("unquoted alias") << "open_mouth,0,2365905,mouth_open"_ba << u"open_mouth|0|2365905|mouth_open|"_s;
    // A CRLF line end is taken off, and an empty count reads as 0.
    QTest::newRow("empty count and aliases") << "my_tag,1,,\r\n"_ba << u"my_tag|1|0||"_s;
    QTest::newRow("no alias column") << "my_tag,0,12"_ba << u"my_tag|0|12||"_s;
    // A count made of words is not an error: the count becomes 0 and the text lands in the note
    // column. A count like "12x" is refused as garbled instead.
    QTest::newRow("words for count") << "masterpiece,5,Quality tag,,"_ba << u"masterpiece|5|0||Quality tag"_s;
    QTest::newRow("doubled quotes") << "\"say \"\"hi\"\"\",0,3,\"a\"\"b,c\""_ba << u"say \"hi\"|0|3|a\"b,c|"_s;
    QTest::newRow("smiley aliases") << "smile,0,2873890,\":),:},smiling\""_ba << u"smile|0|2873890|:),:},smiling|"_s;
    // The UTF-8 byte order mark is dropped before the name is read.
    QTest::newRow("byte order mark") << "\xEF\xBB\xBFsolo,0,7,"_ba << u"solo|0|7||"_s;
    QTest::newRow("utf-8") << "猫耳,0,9,\"ねこみみ,pokémon\""_ba << u"猫耳|0|9|ねこみみ,pokémon|"_s;
    // A quote left open, text after a closing quote, and an open quote in the alias column all
    // give the same message.
    QTest::newRow("unclosed quote") << "\"broken,0,5,x"_ba << u"test.csv:1: broken quote"_s;
    QTest::newRow("text after quote") << "\"tag\"x,0,5,"_ba << u"test.csv:1: broken quote"_s;
    QTest::newRow("unclosed alias quote") << "tag,0,5,\"a,b"_ba << u"test.csv:1: broken quote"_s;
    // These four rows cover an overlong encoding, a lone continuation byte, an encoded surrogate
    // and a sequence cut off at the end of input.
    QTest::newRow("overlong utf-8") << "t\xC0\xAF,0,5,"_ba << u"test.csv:1: invalid UTF-8"_s;
    QTest::newRow("stray continuation") << "t\x80,0,5,"_ba << u"test.csv:1: invalid UTF-8"_s;
    QTest::newRow("surrogate") << "t\xED\xA0\x80,0,5,"_ba << u"test.csv:1: invalid UTF-8"_s;
    QTest::newRow("cut sequence") << "tag,0,5,\xE3\x81"_ba << u"test.csv:1: invalid UTF-8"_s;
    QTest::newRow("name only") << "lonely_tag"_ba << u"test.csv:1: no count column"_s;
    QTest::newRow("count missing") << "lonely_tag,0"_ba << u"test.csv:1: no count column"_s;
    QTest::newRow("garbled count") << "tag,0,12x,"_ba << u"test.csv:1: garbled count"_s;
    QTest::newRow("negative count") << "tag,0,-5,"_ba << u"test.csv:1: garbled count"_s;
    // A value past the 64-bit range is refused as garbled rather than wrapped.
    QTest::newRow("count too large") << "tag,0,99999999999999999999,"_ba << u"test.csv:1: garbled count"_s;
    QTest::newRow("garbled category") << "tag,x,5,"_ba << u"test.csv:1: garbled category"_s;
    QTest::newRow("empty name") << ",0,5,"_ba << u"test.csv:1: no tag name"_s;
    // A single row of about 70 KiB is over the row limit, whatever its columns hold.
    QTest::newRow("row too long") << "tag,0,5,\"" + QByteArray(70 * 1024, 'a') + "\"" << u"test.csv:1: row too long"_s;
}

void TestCompletion::reads_rows()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, expected);
    const TagList list = read_tag_list(csv, u"test.csv"_s);
    // Problems come before records, so one expected string covers both outcomes. A good row must
    // give exactly one record and no problem; a bad row exactly one problem and no record.
    QStringList read = list.problems;
    for (const TagRecord& record : list.records) {
        read << u"%1|%2|%3|%4|%5"_s.arg(qs(record.name))
                    .arg(record.category)
                    .arg(record.count)
                    .arg(qs(record.aliases), qs(record.note));
    }
    QCOMPARE(read, QStringList{expected});
}

// A copy of the real list's head with four broken rows put in: every good
// row loads, each broken one is reported once with its line.
void TestCompletion::malformed_copy_loads_good_rows_and_reports_bad_ones()
{
    const QByteArray real = test_files::read_file(danbooru_path());
    if (real.isEmpty()) {
        QSKIP("the shared tag lists are not here");
    }
    // Only the first 2000 lines are kept, to keep the temporary file small while still using real
    // rows.
    QList<QByteArray> lines = real.split('\n').mid(0, 2000);
    // Each insert position counts the lines inserted before it. Line numbers are 1-based, so the
    // reported lines are the positions plus one: 101, 501, 901 and 1501.
    lines.insert(100, "\"broken_quote,0,5,\"a,b\"");
    lines.insert(500, "bad\xFF\xFEutf8,0,5,");
    // A 10 MiB row inside the file has to be skipped on its own, without ending the read of the
    // rows after it.
    lines.insert(900, "huge,0,5,\"" + QByteArray(10 * 1024 * 1024, 'x') + "\"");
    lines.insert(1500, "no_count_here,0");
    QTemporaryDir dir;
    QVERIFY(test_files::write_file(dir.filePath(u"broken.csv"_s), lines.join('\n') + '\n'));
    QVERIFY(test_files::write_file(dir.filePath(u"extra.csv"_s), test_files::read_file(kLists + u"/extra-quality-tags.csv"_s)));

    const std::shared_ptr<const TagIndex> index = load_tag_lists(dir.path());
    QCOMPARE(index->problems(), (QStringList{u"broken.csv:101: broken quote"_s, u"broken.csv:501: invalid UTF-8"_s,
                                             u"broken.csv:901: row too long"_s, u"broken.csv:1501: no count column"_s}));
    // The broken rows add nothing, so the count is the 2000 head rows plus six more from the
    // second list.
    QCOMPARE(index->tags().size(), std::size_t{2000 + 6});
    // Rows on both sides of each broken one are there, and the lists merged.
    QCOMPARE(offer_texts(complete(u"1girl", index.get(), nullptr)).value(0), u"1girl"_s);
    // The space in the query matches the underscore in the tag.
    QCOMPARE(offer_texts(complete(u"best qual", index.get(), nullptr)), QStringList{u"best_quality"_s});
    const std::vector<Completion> quality = complete(u"worst_q", index.get(), nullptr);
    // This row's category 5, count 0 and note come from the second list, which shows both lists
    // went into one index.
    QCOMPARE(offer_lines(quality), QStringList{u"worst_quality||list|0|5"_s});
    QCOMPARE(quality[0].note, u"Quality tag"_s);
    // The row without a count was refused, so its name is never offered.
    QVERIFY(complete(u"no_count", index.get(), nullptr).empty());
}

void TestCompletion::oversized_inputs_are_cut_short()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(u"huge.csv"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // resize makes a file one byte over the limit without writing its content. The problem names
    // only the file, with no line number, so the size is checked before any row is read.
    QVERIFY(file.resize(MAX_LIST_BYTES + 1));
    file.close();
    const TagList list = read_tag_list_file(file.fileName());
    QVERIFY(list.records.empty());
    QCOMPARE(list.problems, QStringList{u"huge.csv: file too large"_s});

    QByteArray rows;
    // Rows 0 to MAX_LIST_ROWS + 1 give two rows more than the limit. Only the first MAX_LIST_ROWS
    // are kept, ending at t(MAX_LIST_ROWS - 1). One problem names line MAX_LIST_ROWS + 1, the
    // first row not read, instead of one per dropped row.
    for (std::size_t row = 0; row <= MAX_LIST_ROWS + 1; ++row) {
        rows += "t" + QByteArray::number(static_cast<qulonglong>(row)) + ",0,1,\n";
    }
    const TagList cut = read_tag_list(rows, u"many.csv"_s);
    QCOMPARE(cut.records.size(), MAX_LIST_ROWS);
    QCOMPARE(qs(cut.records.back().name), u"t%1"_s.arg(MAX_LIST_ROWS - 1));
    QCOMPARE(cut.problems, QStringList{u"many.csv:%1: too many rows, the rest is not read"_s.arg(MAX_LIST_ROWS + 1)});
}

// Queries over the real list and the first offers they give, in order.
void TestCompletion::real_list_offers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("first");
    // One letter gives the two tags with the highest counts first.
    QTest::newRow("one letter") << u"l"_s << QStringList{u"long_hair||list|4350743|0"_s,
                                                         u"looking_at_viewer||list|3315722|0"_s};
    QTest::newRow("whole tag first") << u"1girl"_s << QStringList{u"1girl||list|6008644|0"_s};
    QTest::newRow("alias") << u"high_res"_s << QStringList{u"highres|high_res|list|5256195|5"_s};
    QTest::newRow("alias with space") << u"high res"_s << QStringList{u"highres|high_res|list|5256195|5"_s};
    QTest::newRow("space for underscore") << u"long ha"_s << QStringList{u"long_hair||list|4350743|0"_s};
    QTest::newRow("upper case") << u"LONG_HA"_s << QStringList{u"long_hair||list|4350743|0"_s};
    QTest::newRow("mixed case") << u"Looking At"_s << QStringList{u"looking_at_viewer||list|3315722|0"_s};
    // A bracket inside the typed text is part of the tag, not emphasis to strip.
    QTest::newRow("brackets in tag") << u"ganyu_(gen"_s << QStringList{u"ganyu_(genshin_impact)||list|18317|4"_s};
    // The whole alias wins over name prefixes, and the alias field shows which alias matched.
    QTest::newRow("whole alias first") << u"ganyu"_s
                                       << QStringList{u"ganyu_(genshin_impact)|ganyu|list|18317|4"_s};
    // A leading bracket is stripped as emphasis before the lookup.
    QTest::newRow("emphasis typed") << u"(long_ha"_s << QStringList{u"long_hair||list|4350743|0"_s};
    // Upper case with an accent folds to match the alias "pokémon".
    QTest::newRow("unicode alias") << u"POKÉ"_s << QStringList{u"pokemon|pokémon|list|265951|3"_s};
    QTest::newRow("nothing") << u"zzzzqqq"_s << QStringList{};
}

void TestCompletion::real_list_offers()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, first);
    // The static builds the full index once and reuses it for every data row. Fewer than 140000
    // tags is taken to mean the shared lists are absent.
    static const std::shared_ptr<const TagIndex> index = load_tag_lists(kLists);
    if (index->tags().size() < 140000) {
        QSKIP("the shared tag lists are not here");
    }
    QVERIFY(index->problems().isEmpty());
    const std::vector<Completion> offers = complete(typed, index.get(), nullptr);
    QVERIFY(offers.size() <= 20);
    QCOMPARE(offer_lines(offers).mid(0, first.size()), first);
    // A one-letter query matches so many tags that all 20 offers are filled.
    if (typed.size() == 1) {
        QCOMPARE(offers.size(), std::size_t{20});
    }
}

// For every one-, two- and three-letter prefix of a spread of tags and
// aliases, and for the whole keys, the index gives what a plain scan gives.
void TestCompletion::real_list_lookup_equals_plain_scan()
{
    const QByteArray bytes = test_files::read_file(danbooru_path());
    if (bytes.isEmpty()) {
        QSKIP("the shared tag lists are not here");
    }
    const TagIndex index(read_tag_list(bytes, u"danbooru.csv"_s));
    QCOMPARE(index.tags().size(), std::size_t{140782});
    // Fixed queries cover punctuation, symbols, non-ASCII text and a query that matches nothing.
    std::set<std::string> queries{"pokém", "re:z", "•", "♥", "(9", "/l", "zzz"};
    // A stride of 2311 over 140782 tags samples 61 tags, from index 0 to 138660.
    for (std::size_t tag = 0; tag < index.tags().size(); tag += 2311) {
        const std::string name = fold_key(index.tags()[tag].name);
        // Prefix lengths are counted in bytes of the folded UTF-8 key, up to four.
        for (std::size_t length = 1; length <= 4 && length <= name.size(); ++length) {
            queries.insert(name.substr(0, length));
        }
        queries.insert(name);
        // Takes the first three bytes of the raw alias field, folded. A tag with no aliases adds
        // "", which is erased below.
        queries.insert(fold_key(index.tags()[tag].aliases.substr(0, 3)));
    }
    queries.erase("");
    for (const std::string& query : queries) {
        // The query text is printed when the two sets differ.
        QVERIFY2(index_hits(index, query) == scanned_hits(index, query), query.c_str());
    }
}

void TestCompletion::ranks_exact_then_names_then_aliases()
{
    const TagIndex index = index_of("cat_ears,0,900,\n"
                                    "cat,0,50,\n"
                                    "catgirl,0,3000,\"nekomimi\"\n"
                                    "dog,0,10000,\"cat_like_dog\"\n"
                                    "cats,0,5,\"cat\"\n"_ba);
    // "cat" equals the name cat (50) and the alias of cats (5), so both come first, ordered by
    // count. Name prefixes come next, catgirl (3000) before cat_ears (900). The alias prefix
    // cat_like_dog comes last, although dog's count of 10000 is the highest. The alias nekomimi
    // does not match.
    QCOMPARE(offer_lines(complete(u"cat", &index, nullptr)),
             (QStringList{u"cat||list|50|0"_s, u"cats|cat|list|5|0"_s, u"catgirl||list|3000|0"_s,
                          u"cat_ears||list|900|0"_s, u"dog|cat_like_dog|list|10000|0"_s}));
    // More than 20 prefixes: the 20 most used, however short the query.
    QByteArray many;
    for (int i = 0; i < 50; ++i) {
        // The count is 1000 - (i * 7 % 50). Since 7 and 50 share no factor, i * 7 % 50 runs
        // through 0 to 49 once each, giving the distinct counts 951 to 1000. The top 20 therefore
        // end at 981, which is 1000 - 19.
        many += "tag_" + QByteArray::number(i) + ",0," + QByteArray::number(1000 - i * 7 % 50) + ",\n";
    }
    const TagIndex crowded = index_of(many);
    // The trailing space in "TAG " does not stop the match.
    for (const QString& typed : {u"t"_s, u"ta"_s, u"tag"_s, u"TAG "_s}) {
        const std::vector<Completion> offers = complete(typed, &crowded, nullptr);
        QCOMPARE(offers.size(), std::size_t{20});
        QVERIFY(std::is_sorted(offers.begin(), offers.end(),
                               [](const Completion& a, const Completion& b) { return a.count > b.count; }));
        QCOMPARE(offers.back().count, std::int64_t{1000 - 19});
    }
}

void TestCompletion::cjk_tags_and_unicode_case()
{
    const TagIndex index = index_of("猫耳,0,500,\"ねこみみ,neko\"\n"
                                    "猫,0,900,\n"
                                    "制服,0,300,\"せいふく\"\n"
                                    "교복,0,200,\n"
                                    "ΣΟΦΙΑ,0,10,\n"_ba);
    // The exact tag is offered before the longer tag it starts.
    QCOMPARE(offer_texts(complete(u"猫", &index, nullptr)), (QStringList{u"猫"_s, u"猫耳"_s}));
    // A kana query finds the tag through its alias.
    QCOMPARE(offer_lines(complete(u"ねこ", &index, nullptr)), QStringList{u"猫耳|ねこみみ|list|500|0"_s});
    QCOMPARE(offer_texts(complete(u"制", &index, nullptr)), QStringList{u"制服"_s});
    QCOMPARE(offer_texts(complete(u"교", &index, nullptr)), QStringList{u"교복"_s});
    // A lower-case Greek query matches the upper-case tag, and the offer keeps the written upper
    // case.
    QCOMPARE(offer_texts(complete(u"σοφ", &index, nullptr)), QStringList{u"ΣΟΦΙΑ"_s});
    // Upper-case Latin folds to match the alias "neko".
    QCOMPARE(offer_texts(complete(u"NEKO", &index, nullptr)), QStringList{u"猫耳"_s});
}

void TestCompletion::match_key_strips_emphasis_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QString>("key");
    // Outer spaces are trimmed, case is folded and underscores become spaces.
    QTest::newRow("plain") << u"  Long_Hair  "_s << u"long hair"_s;
    QTest::newRow("weight") << u"(masterpiece:1.2)"_s << u"masterpiece"_s;
    QTest::newRow("nested") << u"((best quality))"_s << u"best quality"_s;
    QTest::newRow("square") << u"[blurry]"_s << u"blurry"_s;
    QTest::newRow("curly") << u"{{sky}}"_s << u"sky"_s;
    QTest::newRow("spaced weight") << u"(red hair : 0.8)"_s << u"red hair"_s;
    QTest::newRow("brackets inside a tag") << u"ganyu_(genshin_impact)"_s << u"ganyu (genshin impact)"_s;
    QTest::newRow("weighted tag with brackets") << u"(ganyu_(genshin_impact):1.2)"_s << u"ganyu (genshin impact)"_s;
    // Backslashes before brackets are dropped and the brackets are kept as part of the tag.
    QTest::newRow("escaped brackets kept") << u"ganyu \\(genshin impact\\)"_s << u"ganyu (genshin impact)"_s;
    // A lora piece keeps its angle brackets and weight; only the underscore becomes a space.
    QTest::newRow("lora untouched") << u"<lora:add_detail:0.5>"_s << u"<lora:add detail:0.5>"_s;
    // A colon without enclosing brackets is not read as a weight.
    QTest::newRow("colon in tag") << u"re:zero"_s << u"re:zero"_s;
    QTest::newRow("ideographic space") << u"\u3000猫耳\u3000"_s << u"猫耳"_s;
    // A piece of only brackets and spaces gives an empty key.
    QTest::newRow("only brackets") << u"(( ))"_s << QString();
}

void TestCompletion::match_key_strips_emphasis()
{
    QFETCH(QString, piece);
    QFETCH(QString, key);
    QCOMPARE(qs(match_key(piece.toStdString())), key);
}

void TestCompletion::vocabulary_counts_items_and_keeps_written_form()
{
    LibraryVocabulary vocabulary;
    // The negative text is counted like the main text, and a piece after a line break is its own
    // piece.
    vocabulary.item_added(u"(masterpiece:1.2), long hair, long hair\nsmile"_s, u"worst quality"_s);
    vocabulary.item_added(u"masterpiece, Long_Hair"_s, QString());
    vocabulary.item_added(u"masterpiece, 猫耳, long hair"_s, u"lowres"_s);
    QCOMPARE(vocabulary.count_of("masterpiece"), 3);
    QCOMPARE(vocabulary.count_of("long hair"), 3);  // repeated in one item, counted once
    // The six keys are masterpiece, long hair, smile, worst quality, 猫耳 and lowres.
    QCOMPARE(vocabulary.size(), std::size_t{6});
    const std::vector<Completion> offers = complete(u"MAST", nullptr, &vocabulary);
    // Two items write "masterpiece" plainly and one writes it weighted, so the plain form is
    // offered. Library offers show category -1.
    QCOMPARE(offer_lines(offers), QStringList{u"masterpiece||library|3|-1"_s});
    QCOMPARE(offer_lines(complete(u"(lo", nullptr, &vocabulary)),
             (QStringList{u"long hair||library|3|-1"_s, u"lowres||library|1|-1"_s}));
    vocabulary.item_removed(u"masterpiece, 猫耳, long hair"_s, u"lowres"_s);
    vocabulary.item_removed(u"masterpiece, Long_Hair"_s, QString());
    // The only item left writes it weighted: that is the form offered now.
    QCOMPARE(offer_texts(complete(u"mas", nullptr, &vocabulary)), QStringList{u"(masterpiece:1.2)"_s});
    QVERIFY(complete(u"猫", nullptr, &vocabulary).empty());
    // Removing the last item that used a key takes its count to 0, and the key is no longer
    // offered.
    QCOMPARE(vocabulary.count_of("lowres"), 0);

    // Forms count items too: two items writing "smile" (one of them four
    // times) are outweighed by three writing it weighted.
    vocabulary.item_added(u"smile, smile, smile"_s, u"smile"_s);
    for (int i = 0; i < 3; ++i) {
        vocabulary.item_added(u"(smile:1.1)"_s, QString());
    }
    // The count is 5 items: the first item, the new one and the three weighted ones. The form
    // follows the item count, 3 weighted against 2 plain, not how often "smile" appears.
    QCOMPARE(offer_lines(complete(u"smi", nullptr, &vocabulary)), QStringList{u"(smile:1.1)||library|5|-1"_s});
}

// Adding, editing, deleting, undoing and importing items, told to the
// vocabulary one item at a time, leaves it equal to one rebuilt from the store.
void TestCompletion::vocabulary_stays_current_through_edits()
{
    QTemporaryDir dir;
    sorvane::DataStore store(dir.filePath(u"prompts.json"_s));
    // Builds one category with two items from the seed, each with its text and negative text.
    sorvane::CategorySeed seed{"people", {{"a", "1girl, smile", "lowres"}, {"b", "1girl, (smile:1.1)", ""}}, {}};
    const std::string category = store.add_category_tree(seed).value();
    LibraryVocabulary live;
    live.rebuild(store);
    // Reads the current text and negative text from the store. That is why the old texts are saved
    // before edit_item and delete_item: afterwards the store no longer has them to tell
    // item_removed.
    const auto texts = [&](const std::string& id) {
        const sorvane::ItemView item(*store.get_item(category, id));
        return std::pair{item.text(), item.neg()};
    };
    const std::string added = store.add_item(category, "c", "1girl, blue eyes, smile", "lowres, blurry");
    live.item_added(texts(added).first, texts(added).second);
    const auto before = texts(added);
    store.edit_item(category, added, {{"text", sorvane::json::Value("1boy, blue eyes")}});
    // An edit is told as removing the old texts and then adding the new ones.
    live.item_removed(before.first, before.second);
    live.item_added(texts(added).first, texts(added).second);
    const std::string first = std::string(sorvane::ItemView(store.get_items(category)[0]).id());
    const auto deleted = texts(first);
    store.delete_item(category, first);
    live.item_removed(deleted.first, deleted.second);

    const QStringList keys{u"1girl"_s, u"1boy"_s, u"smile"_s, u"blue eyes"_s, u"lowres"_s, u"blurry"_s, u"1"_s,
                           u"b"_s, u"s"_s};
    LibraryVocabulary rebuilt;
    rebuilt.rebuild(store);
    QCOMPARE(vocabulary_lines(live, keys), vocabulary_lines(rebuilt, keys));
    // After the edit and the deletion, one item still writes 1girl and one writes 1boy.
    QCOMPARE(vocabulary_lines(live, {u"1"_s}), QStringList{u"1=0 1boy:1 1girl:1"_s});

    // Undo brings the deleted item back: it is counted again.
    QVERIFY(store.undo().has_value());
    live.item_added(deleted.first, deleted.second);
    rebuilt.rebuild(store);
    QCOMPARE(vocabulary_lines(live, keys), vocabulary_lines(rebuilt, keys));
    QCOMPARE(live.count_of("1girl"), 2);
    QCOMPARE(offer_texts(complete(u"s", nullptr, &live)), QStringList{u"smile"_s});
}

void TestCompletion::library_and_lists_merge_once_per_tag()
{
    const TagIndex index = index_of("long_hair,0,4000,\"longhair\"\n"
                                    "long_sleeves,0,1500,\n"
                                    "looking_back,0,800,\n"_ba);
    LibraryVocabulary vocabulary;
    vocabulary.item_added(u"long hair, lonely, (looking back:1.2)"_s, QString());
    vocabulary.item_added(u"lonely"_s, QString());
    // The library's "long hair" and "(looking back:1.2)" fold to keys of list tags, so each tag is
    // offered once, as the list entry. Only "lonely", which is on no list, comes from the library,
    // after the list entries here.
    QCOMPARE(offer_lines(complete(u"lo", &index, &vocabulary)),
             (QStringList{u"long_hair||list|4000|0"_s, u"long_sleeves||list|1500|0"_s,
                          u"looking_back||list|800|0"_s, u"lonely||library|2|-1"_s}));
    QCOMPARE(offer_lines(complete(u"lonely", &index, &vocabulary)), QStringList{u"lonely||library|2|-1"_s});
    // The optional fourth argument caps the number of offers.
    QCOMPARE(complete(u"lo", &index, &vocabulary, 2).size(), std::size_t{2});
    // An empty query, or one of only spaces, gives no offers.
    QVERIFY(complete(u"", &index, &vocabulary).empty());
    QVERIFY(complete(u"  ", &index, &vocabulary).empty());
}

// "|" marks the cursor; the expected piece and, in brackets, the range.
void TestCompletion::piece_under_cursor_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first piece") << u"lon|"_s << u"lon [lon]"_s;
    QTest::newRow("after comma") << u"1girl, lon|"_s << u"lon [lon]"_s;
    QTest::newRow("after line break") << u"1girl,\n  sm|"_s << u"sm [sm]"_s;
    // The piece text runs from the piece start to the cursor, while the range covers the whole
    // piece, "long ha".
    QTest::newRow("inside a piece") << u"1girl, lo|ng ha, smile"_s << u"lo [long ha]"_s;
    // The emphasis brackets and weight stay outside the piece range.
    QTest::newRow("emphasis kept outside") << u"((mas|:1.2))"_s << u"mas [mas]"_s;
    // Trailing spaces are left out of the range.
    QTest::newRow("trailing space") << u"a, blue ey|  , b"_s << u"blue ey [blue ey]"_s;
    // Right after a comma the piece is empty, and so is its range.
    QTest::newRow("just after comma") << u"1girl,|"_s << u" []"_s;
}

void TestCompletion::piece_under_cursor()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    // After the marker is removed, its index is where the cursor sits in the text.
    const qsizetype cursor = field.indexOf(u'|');
    const QString text = QString(field).remove(cursor, 1);
    const Piece piece = ::piece_under_cursor(text, cursor);
    QCOMPARE(piece.text + u" ["_s + text.mid(piece.start, piece.end - piece.start) + u']', expected);
}

// "|" marks the cursor before and after accepting.
void TestCompletion::accept_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("offer");
    QTest::addColumn<int>("source");
    QTest::addColumn<bool>("underscores");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QString>("expected");
    const int list = static_cast<int>(Source::list);
    const int library = static_cast<int>(Source::library);
    // With underscores shown as spaces, accepting also adds ", " and puts the cursor after it.
    QTest::newRow("underscores as spaces") << u"1girl, lon|"_s << u"long_hair"_s << list << true << true
                                           << u"1girl, long hair, |"_s;
    QTest::newRow("underscores kept") << u"lon|"_s << u"long_hair"_s << list << false << true << u"long_hair, |"_s;
    QTest::newRow("brackets escaped") << u"gan|"_s << u"ganyu_(genshin_impact)"_s << list << true << true
                                      << u"ganyu \\(genshin impact\\), |"_s;
    QTest::newRow("brackets as is") << u"gan|"_s << u"ganyu_(genshin_impact)"_s << list << true << false
                                    << u"ganyu (genshin impact), |"_s;
    QTest::newRow("already escaped") << u"gan|"_s << u"ganyu_\\(genshin_impact\\)"_s << list << false << true
                                     << u"ganyu_\\(genshin_impact\\), |"_s;
    QTest::newRow("library piece as written") << u"de|"_s << u"(detailed_face:1.2)"_s << library << true << true
                                              << u"(detailed_face:1.2), |"_s;
    QTest::newRow("rest of the piece replaced") << u"a, lo|ng ha, smile"_s << u"long_hair"_s << list << true << true
                                                << u"a, long hair|, smile"_s;
    QTest::newRow("inside emphasis") << u"((mas|:1.2))"_s << u"masterpiece"_s << list << true << true
                                     << u"((masterpiece|:1.2))"_s;
    QTest::newRow("next line kept") << u"lon|\nsmile"_s << u"long_hair"_s << list << true << true
                                    << u"long hair, |\nsmile"_s;
}

void TestCompletion::accept()
{
    QFETCH(QString, field);
    QFETCH(QString, offer);
    QFETCH(int, source);
    QFETCH(bool, underscores);
    QFETCH(bool, escape);
    QFETCH(QString, expected);
    const qsizetype cursor = field.indexOf(u'|');
    const QString text = QString(field).remove(cursor, 1);
    // Only the text and source are set; accept is expected to work from those and the options.
    Completion completion;
    completion.text = offer;
    completion.source = static_cast<Source>(source);
    const Accepted accepted =
        ::accept(text, ::piece_under_cursor(text, cursor), completion, AcceptOptions{underscores, escape});
    // Putting the marker back at the returned cursor makes the result comparable with the expected
    // notation.
    QCOMPARE(QString(accepted.text).insert(accepted.cursor, u'|'), expected);
}

// Runs the tests with no GUI application; the moc include is needed because the Q_OBJECT class is
// defined in this .cpp file.
QTEST_GUILESS_MAIN(TestCompletion)
#include "test_completion.moc"
