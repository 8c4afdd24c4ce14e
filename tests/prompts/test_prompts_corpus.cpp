// Templates over a real wildcard collection written by others: the shared
// sd-dynamic-prompts folder, imported as a category, whose files refer to one
// another with __folder/name__ (from below the collection's top, so the
// lookup must find them at the ends of the library's paths). What each
// template may produce is worked out separately from the files on disk; every
// prompt, random or listed, must be one of those and every one must come.
#include "interchange/import_seed.h"
#include "interchange/importer.h"
#include "library/data_store.h"
#include "prompts/prompt_expander.h"
#include "prompts/wildcard_library.h"
#include "test_files.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using sorvane::prompts::PromptExpander;

namespace {

const QString kCollection = QStringLiteral(SORVANE_CORPUS_DIR) + u"/wildcards/sd-dynamic-prompts"_s;

// The collection read plainly: every .txt file by its path below the
// collection without ".txt", and its entries (trimmed, no blank or # lines).
class PlainCollection {
public:
    PlainCollection()
    {
        QDirIterator it(kCollection, {u"*.txt"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString key = QDir(kCollection).relativeFilePath(path).chopped(4);
            QStringList entries;
            static const QRegularExpression breaks(u"\r\n|\r|\n"_s);
            for (const QString& line : QString::fromUtf8(test_files::read_file(path)).split(breaks)) {
                const QString entry = line.trimmed();
                if (!entry.isEmpty() && !entry.startsWith(u'#')) {
                    entries << entry;
                }
            }
            files_.insert(key, entries);
        }
    }

    bool empty() const { return files_.isEmpty(); }

    // The file a reference names: its whole path, or the end of one.
    QString resolve(const QString& reference) const
    {
        QStringList found;
        for (auto it = files_.begin(); it != files_.end(); ++it) {
            if (it.key().compare(reference, Qt::CaseInsensitive) == 0 ||
                it.key().endsWith(u'/' + reference, Qt::CaseInsensitive)) {
                found << it.key();
            }
        }
        return found.size() == 1 ? found.first() : QString();
    }

    // Every prompt a file's entries give: a line that is one reference gives
    // what its file gives; a line with one {a|b} gives each option in place.
    QSet<QString> outcomes(const QString& file) const
    {
        static const QRegularExpression reference(u"^__(.+?)__$"_s);
        static const QRegularExpression variant(u"\\{([^{}]*)\\}"_s);
        QSet<QString> out;
        for (const QString& entry : files_.value(file)) {
            if (const QRegularExpressionMatch match = reference.match(entry); match.hasMatch()) {
                const QString target = resolve(match.captured(1));
                if (target.isEmpty()) {
                    return {};
                }
                out.unite(outcomes(target));
            } else if (const QRegularExpressionMatch choice = variant.match(entry); choice.hasMatch()) {
                for (const QString& option : choice.captured(1).split(u'|')) {
                    out.insert(QString(entry).replace(choice.capturedStart(), choice.capturedLength(), option));
                }
            } else {
                out.insert(entry);
            }
        }
        return out;
    }

    // The files below a folder of the collection.
    QStringList files_below(const QString& folder) const
    {
        QStringList below;
        for (auto it = files_.begin(); it != files_.end(); ++it) {
            if (it.key().startsWith(folder + u'/')) {
                below << it.key();
            }
        }
        return below;
    }

private:
    QMap<QString, QStringList> files_;
};

QSet<QString> with_around(const QSet<QString>& values, const QString& before, const QStringList& after)
{
    QSet<QString> out;
    for (const QString& value : values) {
        for (const QString& tail : after) {
            out.insert(before + value + tail);
        }
    }
    return out;
}

}  // namespace

class TestPromptsCorpus final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void templates_give_only_what_their_files_hold_data();
    void templates_give_only_what_their_files_hold();
    void a_name_in_two_folders_is_ambiguous();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<sorvane::DataStore> store_;
    std::unique_ptr<sorvane::prompts::WildcardLibrary> library_;
    PlainCollection plain_;
};

void TestPromptsCorpus::initTestCase()
{
    if (plain_.empty()) {
        QSKIP("the shared wildcard collection is not here");
    }
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    const sorvane::interchange::ImportPlan plan = sorvane::interchange::read_import(kCollection);
    QVERIFY(plan.ok());
    store_ = std::make_unique<sorvane::DataStore>(dir_->filePath(u"prompts.json"_s));
    QVERIFY(store_->add_category_tree(sorvane::interchange::to_seed(plan.root)).has_value());
    library_ = std::make_unique<sorvane::prompts::WildcardLibrary>(*store_);
}

void TestPromptsCorpus::cleanupTestCase()
{
    library_.reset();
    store_.reset();
    dir_.reset();
}

void TestPromptsCorpus::templates_give_only_what_their_files_hold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSet<QString>>("expected");
    if (plain_.empty()) {
        return;
    }
    // Each of its 84 entries refers to one country's list of photographers.
    QTest::newRow("photographers by country")
        << u"__artists/Photography/photographers__"_s << plain_.outcomes(u"artists/Photography/photographers"_s);
    // Regions referring to regions, down to names written as {a|b}.
    QTest::newRow("nationalities, two levels down")
        << u"__jumbo/people/nationalities/all-nationalities__"_s
        << plain_.outcomes(u"jumbo/people/nationalities/all-nationalities"_s);
    QTest::newRow("a path end from inside the collection, with a variant")
        << u"portrait of __creatures/mtg/cat__ in {a forest|the rain}"_s
        << with_around(plain_.outcomes(u"jumbo/creatures/mtg/cat"_s), u"portrait of "_s,
                       {u" in a forest"_s, u" in the rain"_s});
    QTest::newRow("the export's name for a folder with a space")
        << u"__Japanese_Art/nihonga/showa_era__"_s << plain_.outcomes(u"artists/Japanese Art/nihonga/showa_era"_s);
    QSet<QString> japanese;
    for (const QString& file : plain_.files_below(u"artists/Japanese Art"_s)) {
        japanese.unite(plain_.outcomes(file));
    }
    QTest::newRow("a glob over a folder at any depth") << u"__artists/Japanese Art/*__"_s << japanese;
}

void TestPromptsCorpus::templates_give_only_what_their_files_hold()
{
    QFETCH(QString, text);
    QFETCH(QSet<QString>, expected);
    QVERIFY(expected.size() > 10);
    PromptExpander expander(text, *library_);

    QSet<QString> listed;
    qsizetype count = 0;
    expander.each_combination([&](const QString& prompt) {
        listed.insert(prompt);
        return ++count < 1'000'000;
    });
    QCOMPARE(listed, expected);
    QCOMPARE(expander.total(), sorvane::prompts::BigCount(static_cast<std::uint64_t>(count)));

    for (const QString& prompt : expander.random(2024, 500)) {
        QVERIFY2(expected.contains(prompt), qPrintable(prompt));
    }
}

void TestPromptsCorpus::a_name_in_two_folders_is_ambiguous()
{
    try {
        PromptExpander expander(u"__meiji_era__"_s, *library_);
        QFAIL("the name was taken as one category");
    } catch (const sorvane::prompts::PromptError& error) {
        QCOMPARE(error.kind(), sorvane::prompts::ErrorKind::AmbiguousWildcard);
        QVERIFY(error.message().contains(u"sd-dynamic-prompts/artists/Japanese Art/nihonga/meiji_era"_s));
        QVERIFY(error.message().contains(u"sd-dynamic-prompts/artists/Japanese Art/yoga/meiji_era"_s));
    }
}

QTEST_GUILESS_MAIN(TestPromptsCorpus)
#include "test_prompts_corpus.moc"
