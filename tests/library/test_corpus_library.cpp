// A library built from real wildcard collections (folders become categories,
// lines become items) survives saving and reloading, and exporting each
// category gives back its cleaned, distinct lines in order.
#include "export/wildcard_export.h"
#include "library/data_store.h"
#include "shell/config.h"
#include "data_store_test_access.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace Qt::Literals::StringLiterals;
using sorvane::DataStore;

namespace {

// The corpus folder comes from a build-time define; when it is absent, the only test is skipped.
const QString kRoot = QStringLiteral(SORVANE_CORPUS_DIR "/wildcards/sd-dynamic-prompts");

// The wildcard line rules written out plainly: white space runs become one
// space, commas, ideographic commas and spaces go from both ends.
QString expected_clean(const QString& line)
{
    // Runs of white space, including the characters 0x1c to 0x1e, become one space; for example "
    // a ,b, " becomes "a ,b," after the trim.
    static const QRegularExpression space(u"[\\s\\x{1c}-\\x{1e}]+"_s);
    QString text = QString(line).replace(space, u" "_s).trimmed();
    // Commas, ideographic commas and spaces are then cut from both ends, so "a ,b," becomes "a
    // ,b", and a final trim removes anything this uncovers.
    static const QRegularExpression edges(u"^[,、 ]+|[,、 ]+$"_s);
    return text.replace(edges, QString()).trimmed();
}

QStringList file_lines(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives no lines, which the test then compares as an empty
    // category.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QString text = QString::fromUtf8(file.readAll());
    // CRLF is replaced first so that it yields one break rather than two; any lone CR left after
    // that is also a break.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // A final newline leaves an empty last element, which is dropped: "a\nb\n" gives two lines,
    // and an empty file gives none.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QStringList sample_files()
{
    QStringList all;
    QDirIterator it(kRoot, {u"*.txt"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        all << QDir(kRoot).relativeFilePath(it.next());
    }
    // Sorting makes the every-ninth sample the same set of files on every run.
    all.sort();
    QStringList sample;
    // Takes indices 0, 9, 18 and so on, about one file in nine.
    for (qsizetype i = 0; i < all.size(); i += 9) {
        sample << all[i];
    }
    // These files are added whenever the corpus has them, so the emoji lines counted at the end of
    // the test are always part of the sample.
    for (const QString& hard : {u"devilkkw/emoji/emoji.txt"_s, u"jumbo/medium/photography/film/black_and_white.txt"_s,
                                u"artists/illustrations/childrens_books.txt"_s}) {
        if (all.contains(hard) && !sample.contains(hard)) {
            sample << hard;
        }
    }
    return sample;
}

bool has_non_bmp(const QString& text)
{
    for (const QChar c : text) {
        // A high surrogate starts the UTF-16 pair for a character outside the Basic Multilingual
        // Plane, so one is enough to count the line.
        if (c.isHighSurrogate()) {
            return true;
        }
    }
    return false;
}

}  // namespace

class TestCorpusLibrary final : public QObject {
    Q_OBJECT

private slots:
    void library_from_wildcard_folders_exports_its_lines();
};

void TestCorpusLibrary::library_from_wildcard_folders_exports_its_lines()
{
    if (!QDir(kRoot).exists()) {
        QSKIP("wildcard corpus not present");
    }
    QTemporaryDir dir;
    // Keeps settings and backups inside the temporary folder instead of the user's application
    // folder.
    sorvane::config::set_app_dir_for_testing(dir.path());
    const QString path = dir.filePath(u"prompts.json"_s);
    const QStringList files = sample_files();
    // A smaller sample would mean the corpus is not the expected collection.
    QVERIFY(files.size() > 100);

    // Folder path (and file path without .txt) -> category id. A file and a
    // folder of the same name become one category with items and children.
    std::map<QString, std::string> ids;
    std::map<QString, QStringList> lines_of;
    {
        DataStore store(path);
        // Walks the key's parts, creating each missing prefix as a top-level category or as a
        // child of the previous part, and returns the last part's id; for "a/b/c" it may create a,
        // a/b and a/b/c.
        const auto category_for = [&](const QString& key) {
            std::optional<std::string> parent;
            QString walked;
            for (const QString& part : key.split(u'/')) {
                walked = walked.isEmpty() ? part : walked + u'/' + part;
                // ids is shared across files, so "x.txt" next to a folder "x" reuses the same
                // category for both.
                auto found = ids.find(walked);
                if (found == ids.end()) {
                    const std::string name = part.toStdString();
                    // The child id is dereferenced straight away, since the parent was just
                    // created or found.
                    const std::string id = parent ? *store.add_child_category(*parent, name)
                                                  : store.add_parent_category(name);
                    found = ids.emplace(walked, id).first;
                }
                parent = found->second;
            }
            return *parent;
        };
        for (const QString& file : files) {
            // chopped(4) removes ".txt", so "a/b.txt" becomes the key "a/b".
            const QString key = file.chopped(4);
            const std::string category = category_for(key);
            lines_of[key] = file_lines(kRoot + u'/' + file);
            // Tens of thousands of lines: appended directly and saved once,
            // rather than one save per add_item.
            sorvane::json::Array& items = sorvane::DataStoreTestAccess::item_list(store, category);
            for (const QString& line : lines_of[key]) {
                sorvane::json::Object record;
                // Item ids are new random ids, because the records bypass the store's operations.
                record.set("id", sorvane::json::Value(DataStore::new_item_id()));
                record.set("title", sorvane::json::Value(line.toStdString()));
                record.set("text", sorvane::json::Value(line.toStdString()));
                items.emplace_back(std::move(record));
            }
        }
        // One save writes all categories and items; the block then ends so the reload reads only
        // the file.
        store.save();
    }

    // Everything is read back from the saved file.
    DataStore store(path);
    QVERIFY(!store.load_warning());
    int non_bmp_lines = 0;
    for (const auto& [key, lines] : lines_of) {
        const std::string& id = ids.at(key);
        // A category's path joins the names of its ancestors with '/', which must rebuild the key.
        QCOMPARE(store.get_category_path(id), key.toStdString());
        const sorvane::json::Array& items = store.get_items(id);
        QCOMPARE(items.size(), static_cast<std::size_t>(lines.size()));
        QStringList expected;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Saving and loading must keep each raw line exactly; cleaning happens only on export.
            QCOMPARE(QString::fromStdString(items[static_cast<std::size_t>(i)].as_object().find("text")->as_string()),
                     lines[i]);
            non_bmp_lines += has_non_bmp(lines[i]) ? 1 : 0;
            const QString clean = expected_clean(lines[i]);
            // The expected export holds non-empty cleaned lines, each kept once at its first
            // place.
            if (!clean.isEmpty() && !expected.contains(clean)) {
                expected << clean;
            }
        }
        const QString out = dir.filePath(u"out/"_s + key + u".txt"_s);
        // export_to_file returns how many lines it wrote, which must equal the distinct cleaned
        // count.
        QCOMPARE(sorvane::wildcard_export::export_to_file(items, out, "text"), expected.size());
        QFile written(out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        // Every exported line ends with a newline, and a category without usable lines gives an
        // empty file.
        QCOMPARE(bytes, expected.isEmpty() ? QByteArray() : (expected.join(u'\n') + u'\n').toUtf8());
        // A tray holding the same text saves the same lines ("BREAK" aside).
        QStringList tray_expected = expected;
        // The text path drops lines that are exactly "BREAK", while the file export of the same
        // lines keeps them.
        tray_expected.removeAll(u"BREAK"_s);
        QCOMPARE(sorvane::wildcard_export::build_lines_from_text(lines.join(u'\n')), tray_expected);
    }
    // Emoji lines hold characters outside the Basic Multilingual Plane; more than a thousand such
    // lines shows the emoji file was sampled.
    QVERIFY2(non_bmp_lines > 1000, "the emoji collection was not part of the sample");
}

QTEST_GUILESS_MAIN(TestCorpusLibrary)
#include "test_corpus_library.moc"
