// The tag index's cache file: read back it answers exactly as a fresh parse
// of the lists; a changed list, a damaged or made-up file, or a folder where
// nothing can be written only ever means parsing the lists again.
#include "completion/completion.h"
#include "completion/tag_fold.h"
#include "completion/tag_index_cache.h"

#include "test_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace sorvane::completion;

namespace {

const QString kLists = QStringLiteral(SORVANE_CORPUS_DIR) + u"/tags/a1111-sd-webui-tagcomplete"_s;

// Sets a file's modification time (Qt changes it only on an open file).
bool set_modified(const QString& path, const QDateTime& time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Lists beside the real one: non-ASCII names and aliases whose folded form
// differs from the written one, and broken rows that end up in problems().
const QByteArray kOwnList = "ÉCOLE_uniform,0,700,\"ÉCOLE,Straße\"\n"
                            "猫耳,0,500,\"ねこみみ,neko\"\n"
                            "ΣΟΦΙΑ,1,10,\n"
                            "\"broken,0,5,x\n"
                            "masterpiece,5,Quality tag,,\n"
                            "no_count_here,0\n"_ba;

// Everything an index answers for a query, one line per hit: the raw hits
// and the offers made from them.
QStringList answers(const TagIndex& index, const QString& typed)
{
    QStringList lines;
    for (const TagHit& hit : index.lookup(match_key(typed.toStdString()))) {
        lines << u"hit %1 %2 %3 %4"_s.arg(static_cast<int>(hit.tier)).arg(hit.tag).arg(qs(index.key_text(hit.key)))
                     .arg(hit.alias);
    }
    for (const Completion& offer : complete(typed, &index, nullptr)) {
        lines << u"offer %1|%2|%3|%4|%5"_s.arg(offer.text, offer.alias, offer.note).arg(offer.count).arg(offer.category);
    }
    return lines;
}

const QStringList kQueries{u"l"_s,         u"lo"_s,     u"long ha"_s, u"LONG_HA"_s, u"1girl"_s, u"high_res"_s,
                           u"ganyu_(gen"_s, u"POKÉ"_s,   u"猫"_s,      u"ねこ"_s,     u"école"_s, u"straß"_s, 
                           u"σοφ"_s,       u"master"_s, u"•"_s,       u"re:z"_s,    u"zzzzqqq"_s};

// Every tag of two indexes as one line, so that two indexes compare whole.
QStringList tag_lines(const TagIndex& index)
{
    QStringList lines;
    for (const TagRecord& record : index.tags()) {
        lines << u"%1|%2|%3|%4|%5|%6"_s.arg(qs(record.name), qs(record.aliases), qs(record.note))
                     .arg(record.count)
                     .arg(record.category)
                     .arg(record.ascii);
    }
    return lines;
}

QByteArray sources_of(const QString& dir)
{
    return tag_sources_key(dir);
}

std::string_view view(const QByteArray& bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// A tags folder with the real list (when the shared data is here) and the
// small one above.
struct Folder {
    QTemporaryDir dir;
    QString tags = dir.filePath(u"tags"_s);
    QString cache = dir.filePath(u"cache/tag_index.bin"_s);
    bool real = false;

    Folder()
    {
        QDir().mkpath(tags);
        real = QFile::copy(kLists + u"/danbooru.csv"_s, tags + u"/danbooru.csv"_s);
        test_files::make_file(tags + u"/own.csv"_s, kOwnList);
    }
};

}  // namespace

class TestTagCache final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cache_answers_as_parsing_data();
    void cache_answers_as_parsing();
    void cache_keeps_every_tag_and_problem();
    void changed_lists_are_parsed_again_data();
    void changed_lists_are_parsed_again();
    void damaged_cache_is_parsed_around_data();
    void damaged_cache_is_parsed_around();
    void unsound_arrays_are_refused_or_read_safely_data();
    void unsound_arrays_are_refused_or_read_safely();
    void unwritable_cache_still_loads_data();
    void unwritable_cache_still_loads();

private:
    std::unique_ptr<Folder> folder_;
    std::shared_ptr<const TagIndex> parsed_;
    std::shared_ptr<const TagIndex> cached_;
};

// One load writes the cache; the index read straight from the file is then
// compared with a parse of the same lists.
void TestTagCache::initTestCase()
{
    folder_ = std::make_unique<Folder>();
    parsed_ = load_tag_lists(folder_->tags);
    QVERIFY(!QFile::exists(folder_->cache));
    const std::shared_ptr<const TagIndex> first = load_tag_lists(folder_->tags, folder_->cache);
    QVERIFY(QFile::exists(folder_->cache));
    QCOMPARE(first->tags().size(), parsed_->tags().size());
    cached_ = read_tag_cache_file(folder_->cache, view(sources_of(folder_->tags)));
    QVERIFY(cached_ != nullptr);
    if (!folder_->real) {
        QSKIP("the shared tag lists are not here");
    }
}

void TestTagCache::cache_answers_as_parsing_data()
{
    QTest::addColumn<QString>("typed");
    for (const QString& typed : kQueries) {
        QTest::newRow(typed.toUtf8().constData()) << typed;
    }
}

void TestTagCache::cache_answers_as_parsing()
{
    QFETCH(QString, typed);
    const QStringList expected = answers(*parsed_, typed);
    QCOMPARE(answers(*cached_, typed), expected);
    QCOMPARE(expected.isEmpty(), typed == u"zzzzqqq"_s);
}

void TestTagCache::cache_keeps_every_tag_and_problem()
{
    QCOMPARE(cached_->tags().size(), parsed_->tags().size());
    QVERIFY(tag_lines(*cached_) == tag_lines(*parsed_));
    QCOMPARE(cached_->key_count(), parsed_->key_count());
    QCOMPARE(cached_->problems(), (QStringList{u"own.csv:4: broken quote"_s, u"own.csv:6: no count column"_s}));
    QCOMPARE(cached_->problems(), parsed_->problems());
    // The load through the cache gives the cached index, not a parse.
    const std::shared_ptr<const TagIndex> again = load_tag_lists(folder_->tags, folder_->cache);
    QCOMPARE(tag_lines(*again), tag_lines(*parsed_));
    QCOMPARE(again->problems(), parsed_->problems());
}

// Each change of the folder's lists that the next start must see.
void TestTagCache::changed_lists_are_parsed_again_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("offer");
    QTest::newRow("row added (size)") << u"append"_s << u"newly_"_s << u"newly_added"_s;
    QTest::newRow("same size, later time") << u"same size"_s << u"zebra_"_s << u"zebra_uniforms"_s;
    QTest::newRow("list added") << u"add file"_s << u"other_"_s << u"other_list_tag"_s;
    QTest::newRow("list removed") << u"remove file"_s << u"école"_s << QString();
    QTest::newRow("list renamed") << u"rename file"_s << u"école"_s << u"ÉCOLE_uniform"_s;
}

void TestTagCache::changed_lists_are_parsed_again()
{
    QFETCH(QString, change);
    QFETCH(QString, typed);
    QFETCH(QString, offer);
    QTemporaryDir dir;
    const QString tags = dir.filePath(u"tags"_s);
    const QString cache = dir.filePath(u"cache/tag_index.bin"_s);
    const QString own = tags + u"/own.csv"_s;
    QVERIFY(QDir().mkpath(tags));
    QVERIFY(test_files::write_file(own, kOwnList));
    const QDateTime written = QDateTime::currentDateTimeUtc().addSecs(-100);
    QVERIFY(set_modified(own, written));
    QVERIFY(load_tag_lists(tags, cache) != nullptr);
    QVERIFY(read_tag_cache_file(cache, view(sources_of(tags))) != nullptr);

    if (change == u"append") {
        QVERIFY(test_files::write_file(own, kOwnList + "newly_added,0,3,\n"));
        QVERIFY(set_modified(own, written));
    } else if (change == u"same size") {
        QByteArray same = kOwnList;
        same.replace("ÉCOLE_uniform", "zebra_uniforms");  // as many bytes as before
        same.replace("ÉCOLE,Straße", "ecolee,Strasse");
        QCOMPARE(same.size(), kOwnList.size());
        QVERIFY(test_files::write_file(own, same));
        QVERIFY(set_modified(own, written.addSecs(1)));
    } else if (change == u"add file") {
        QVERIFY(test_files::write_file(tags + u"/other.csv"_s, "other_list_tag,0,9,\n"_ba));
    } else if (change == u"remove file") {
        QVERIFY(QFile::remove(own));
    } else {
        QVERIFY(QFile::rename(own, tags + u"/renamed.csv"_s));
    }
    // The old file no longer fits the lists; loading parses and writes it anew.
    QVERIFY(read_tag_cache_file(cache, view(sources_of(tags))) == nullptr);
    const std::shared_ptr<const TagIndex> index = load_tag_lists(tags, cache);
    QCOMPARE(index->tags().size(), load_tag_lists(tags)->tags().size());
    const std::vector<Completion> offers = complete(typed, index.get(), nullptr);
    QCOMPARE(offers.empty() ? QString() : offers.front().text, offer);
    if (change != u"remove file") {
        const std::shared_ptr<const TagIndex> cached = read_tag_cache_file(cache, view(sources_of(tags)));
        QVERIFY(cached != nullptr);
        QCOMPARE(tag_lines(*cached), tag_lines(*index));
        if (change == u"rename file") {
            QCOMPARE(cached->problems().value(0), u"renamed.csv:4: broken quote"_s);
        }
    }
}

// Damage done to a good cache file: each is refused, and loading parses the
// lists, answers right and writes a good file again.
void TestTagCache::damaged_cache_is_parsed_around_data()
{
    QTest::addColumn<QString>("damage");
    for (const char* damage : {"empty", "header only", "cut in half", "last byte cut", "byte added", "garbage",
                               "text byte flipped", "last byte flipped", "section table byte flipped",
                               "other version", "other magic", "zeroed", "folder instead of file"}) {
        QTest::newRow(damage) << QString::fromLatin1(damage);
    }
}

void TestTagCache::damaged_cache_is_parsed_around()
{
    QFETCH(QString, damage);
    const QByteArray good = test_files::read_file(folder_->cache);
    QVERIFY(good.size() > 1000);
    QTemporaryDir dir;
    const QString cache = dir.filePath(u"tag_index.bin"_s);
    QByteArray bad = good;
    const auto flip = [&](qsizetype at) { bad[at] = static_cast<char>(bad[at] ^ 0x20); };
    if (damage == u"empty") {
        bad.clear();
    } else if (damage == u"header only") {
        bad.truncate(24);
    } else if (damage == u"cut in half") {
        bad.truncate(bad.size() / 2);
    } else if (damage == u"last byte cut") {
        bad.chop(1);
    } else if (damage == u"byte added") {
        bad += 'x';
    } else if (damage == u"garbage") {
        for (qsizetype i = 0; i < bad.size(); ++i) {
            bad[i] = static_cast<char>((i * 2654435761U) >> 13);
        }
    } else if (damage == u"text byte flipped") {
        flip(bad.indexOf("ÉCOLE_uniform") + 2);
    } else if (damage == u"last byte flipped") {
        flip(bad.size() - 1);
    } else if (damage == u"section table byte flipped") {
        flip(24 + 16 * 3);
    } else if (damage == u"other version") {
        flip(8);
    } else if (damage == u"other magic") {
        flip(0);
    } else if (damage == u"zeroed") {
        bad.fill('\0');
    }
    if (damage == u"folder instead of file") {
        QVERIFY(QDir().mkpath(cache));
    } else {
        QVERIFY(bad != good);
        QVERIFY(test_files::write_file(cache, bad));
    }
    const QByteArray sources = sources_of(folder_->tags);
    QVERIFY(read_tag_cache_file(cache, view(sources)) == nullptr);
    const std::shared_ptr<const TagIndex> index = load_tag_lists(folder_->tags, cache);
    for (const QString& typed : kQueries) {
        QCOMPARE(answers(*index, typed), answers(*parsed_, typed));
    }
    QCOMPARE(index->problems(), parsed_->problems());
    if (damage != u"folder instead of file") {
        QVERIFY(read_tag_cache_file(cache, view(sources)) != nullptr);
    }
}

// Arrays that pass the checksum but point outside themselves, as a made-up
// file could hold: tables that do not fit together are refused before any
// lookup; a stray tag, key or member is caught as it is read, so that every
// lookup and every tag stays inside the index's own text.
void TestTagCache::unsound_arrays_are_refused_or_read_safely_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("word");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<bool>("refused");
    // Sections: 0 text, 1 tags, 2 large counts, 3 keys, 4 folded texts of
    // keys, 5-6 group offsets, 7-8 members, 9-10 third-byte tables, 11-12
    // their offsets, 13-14 keys by third byte, 15 tops, 16 their keys, 17
    // wide groups, 18 short entries, 19 their keys.
    QTest::newRow("group offsets out of order") << 5 << 200 << 0xFFFFFFF0U << true;
    QTest::newRow("third table past its offsets") << 9 << 0 << 0x7FFFFFF0U << true;
    QTest::newRow("top list past its keys") << 15 << 3 << 0xFFFFFFF0U << true;
    QTest::newRow("wide group past the groups") << 17 << 2 << 0xFFFFFFF0U << true;
    QTest::newRow("short entry past its keys") << 18 << 3 << 0xFFFFFFF0U << true;
    // The first tag is "1girl" (groups 1g and 1, the short key "1"...).
    QTest::newRow("tag text past the end") << 1 << 0 << 0xFFFFFF00U << false;
    QTest::newRow("tag texts longer than the text") << 1 << 2 << 0xFFFFFFFFU << false;
    QTest::newRow("key of a tag not there") << 3 << 0 << 0x3FFFFFF0U << false;
    QTest::newRow("key text outside its tag") << 3 << 1 << 0xFFFFFFFFU << false;
    QTest::newRow("folded text past the end") << 4 << 1 << 0xFFFFFF00U << false;
    QTest::newRow("member past the keys") << 7 << 7 << 0xFFFFFFF0U << false;
    QTest::newRow("keys by third byte past the keys") << 13 << 5 << 0xFFFFFFF0U << false;
    QTest::newRow("top key past the keys") << 16 << 0 << 0xFFFFFFF0U << false;
    QTest::newRow("short key past the keys") << 19 << 0 << 0xFFFFFFF0U << false;
}

void TestTagCache::unsound_arrays_are_refused_or_read_safely()
{
    QFETCH(int, section);
    QFETCH(int, word);
    QFETCH(quint32, value);
    QFETCH(bool, refused);
    const std::vector<std::string_view> sections = cached_->sections();
    // Copies of the arrays, 8-byte aligned, one of them changed.
    std::vector<std::vector<std::uint64_t>> copies;
    std::vector<std::string_view> changed;
    for (const std::string_view bytes : sections) {
        copies.emplace_back(bytes.size() / 8 + 1);
        std::memcpy(copies.back().data(), bytes.data(), bytes.size());
        changed.emplace_back(reinterpret_cast<const char*>(copies.back().data()), bytes.size());
    }
    QVERIFY(TagIndex::from_sections(changed, {}, nullptr) != nullptr);
    QVERIFY(changed[static_cast<std::size_t>(section)].size() >= static_cast<std::size_t>(word + 1) * 4);
    char* target = reinterpret_cast<char*>(copies[static_cast<std::size_t>(section)].data()) + word * 4;
    quint32 before = 0;
    std::memcpy(&before, target, 4);
    QVERIFY(before != value);
    std::memcpy(target, &value, 4);
    const std::unique_ptr<TagIndex> index = TagIndex::from_sections(changed, {}, nullptr);
    QCOMPARE(index == nullptr, refused);
    if (refused) {
        return;
    }
    const std::string_view text = changed[0];
    const auto inside = [&](std::string_view part) {
        return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
    };
    for (const QString& typed : kQueries + QStringList{u"1"_s, u"1g"_s, u"1gi"_s, u"1girl"_s}) {
        for (const TagHit& hit : index->lookup(match_key(typed.toStdString()))) {
            QVERIFY(hit.tag < index->tags().size());
            QVERIFY(hit.key < index->key_count());
            QVERIFY(inside(index->key_text(hit.key)));
        }
        QVERIFY(complete(typed, index.get(), nullptr).size() <= TagIndex::LIMIT);
    }
    for (const TagRecord& record : index->tags()) {
        QVERIFY(inside(record.name) && inside(record.aliases) && inside(record.note));
    }
}

void TestTagCache::unwritable_cache_still_loads_data()
{
    QTest::addColumn<bool>("read_only");
    QTest::newRow("folder is a file") << false;
    QTest::newRow("read-only folder") << true;
}

void TestTagCache::unwritable_cache_still_loads()
{
    QFETCH(bool, read_only);
    QTemporaryDir dir;
    QString cache;
    if (read_only) {
        const QString locked = dir.filePath(u"locked"_s);
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        if (QFile probe(locked + u"/probe"_s); probe.open(QIODevice::WriteOnly)) {
            probe.remove();
            QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("this user writes into read-only folders");
        }
        cache = locked + u"/cache/tag_index.bin"_s;
    } else {
        QVERIFY(test_files::write_file(dir.filePath(u"cache"_s), "a file where the folder should be"_ba));
        cache = dir.filePath(u"cache/tag_index.bin"_s);
    }
    const std::shared_ptr<const TagIndex> index = load_tag_lists(folder_->tags, cache);
    QVERIFY(!QFile::exists(cache));
    QVERIFY(!write_tag_cache_file(cache, *index, view(sources_of(folder_->tags))));
    for (const QString& typed : kQueries) {
        QCOMPARE(answers(*index, typed), answers(*parsed_, typed));
    }
    if (read_only) {
        QFile::setPermissions(dir.filePath(u"locked"_s),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

QTEST_GUILESS_MAIN(TestTagCache)
#include "test_tag_cache.moc"
