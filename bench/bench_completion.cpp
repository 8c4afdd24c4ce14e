// tag_complete: one keystroke's offers (prefix lookup and ranking of the top
// 20 over the real 140,782-tag list and the vocabulary of a 100k-item
// library), averaged over a mix of one-, two- and three-letter pieces,
// against one memchr pass over the list's bytes: what any scan of the list
// costs at the least, so a ratio below 1 means the lookup reads an index.
// tag_load: loading the list as the program does at start-up once it has
// loaded it before (the index read back from its cache file), against
// reading the list's bytes. tag_load_cold: the same load with no cache
// file, which parses the list and builds the index.
#include "bench_row.h"
#include "completion/completion.h"
#include "library/data_store.h"
#include "library_generator.h"
#include "shell/config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const QString kDanbooru = QStringLiteral(SORVANE_CORPUS_DIR "/tags/a1111-sd-webui-tagcomplete/danbooru.csv");

QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pieces as typed letter by letter: the first letters of common tags, of
// rare ones, of Japanese pieces and of nothing at all.
QStringList typed_pieces()
{
    QStringList pieces;
    for (const char* word : {"long", "blue", "smi", "mas", "hig", "1gi", "xen", "qzx", "fla", "sol", "wat", "hat"}) {
        const QString text = QString::fromLatin1(word);
        for (qsizetype length = 1; length <= text.size(); ++length) {
            pieces << text.left(length);
        }
    }
    pieces << QStringLiteral("夕") << QStringLiteral("夕焼") << QStringLiteral("背景ぼ");
    return pieces;
}

std::size_t g_sink = 0;

}  // namespace

void bench_tag_complete(std::vector<BenchRow>& rows)
{
    const QByteArray bytes = read_all(kDanbooru);
    const auto index = std::make_shared<const sorvane::completion::TagIndex>(
        sorvane::completion::read_tag_list(bytes, QStringLiteral("danbooru.csv")));
    if (index->tags().empty()) {
        std::fprintf(stderr, "tag_complete: no tag list at %s\n", qPrintable(kDanbooru));
        return;
    }
    const QString path = QDir(sorvane::config::app_dir()).filePath(QStringLiteral("prompts_tag_complete.json"));
    if (!write_bench_file(path, sorvane::bench::generate_library(100000))) {
        return;
    }
    sorvane::completion::LibraryVocabulary vocabulary;
    vocabulary.rebuild(sorvane::DataStore(path));
    const QStringList pieces = typed_pieces();
    constexpr int kRuns = 15;
    constexpr int kRounds = 20;
    const double all_ms = median_ms(kRuns, [&] {
        for (int round = 0; round < kRounds; ++round) {
            for (const QString& piece : pieces) {
                g_sink += sorvane::completion::complete(piece, index.get(), &vocabulary).size();
            }
        }
    });
    const double keystroke_ms = all_ms / (kRounds * static_cast<double>(pieces.size()));
    const double scan_ms = median_ms(kRuns * 10, [&] {
        g_sink += std::memchr(bytes.constData(), 1, static_cast<std::size_t>(bytes.size())) == nullptr ? 1 : 0;
    });
    rows.push_back({"tag_complete", static_cast<int>(index->tags().size()), keystroke_ms, scan_ms});
}

void bench_tag_load(std::vector<BenchRow>& rows)
{
    // A tags folder holding the list alone, and a cache file beside it.
    QTemporaryDir dir;
    const QString tags = dir.filePath(QStringLiteral("tags"));
    const QString cache = dir.filePath(QStringLiteral("cache/tag_index.bin"));
    if (!QDir().mkpath(tags) || !QFile::copy(kDanbooru, QDir(tags).filePath(QStringLiteral("danbooru.csv")))) {
        std::fprintf(stderr, "tag_load: no tag list at %s\n", qPrintable(kDanbooru));
        return;
    }
    constexpr int kRuns = 15;
    std::size_t cold_tags = 0;
    const double cold_ms = median_ms(kRuns, [&] { cold_tags = sorvane::completion::load_tag_lists(tags)->tags().size(); });
    // The first start writes the cache file; the starts after it read it.
    sorvane::completion::load_tag_lists(tags, cache);
    if (!QFile::exists(cache)) {
        std::fprintf(stderr, "tag_load: the cache file was not written\n");
        return;
    }
    std::size_t warm_tags = 0;
    const double warm_ms =
        median_ms(kRuns * 4, [&] { warm_tags = sorvane::completion::load_tag_lists(tags, cache)->tags().size(); });
    const double read_ms =
        median_ms(kRuns * 4, [&] { g_sink += static_cast<std::size_t>(read_all(kDanbooru).size()); });
    if (cold_tags == 0 || warm_tags != cold_tags) {
        std::fprintf(stderr, "tag_load: %zu tags from the cache, %zu parsed\n", warm_tags, cold_tags);
        return;
    }
    rows.push_back({"tag_load", static_cast<int>(warm_tags), warm_ms, read_ms});
    rows.push_back({"tag_load_cold", static_cast<int>(cold_tags), cold_ms, read_ms});
}
