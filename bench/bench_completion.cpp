// tag_complete: one keystroke's offers (prefix lookup and ranking of the top
// 20 over the real 140,782-tag list and the vocabulary of a 100k-item
// library), averaged over a mix of one-, two- and three-letter pieces,
// against one memchr pass over the list's bytes: what any scan of the list
// costs at the least, so a ratio below 1 means the lookup reads an index.
// tag_load: reading the list and building its index, against reading the
// file's bytes.
#include "bench_row.h"
#include "completion/completion.h"
#include "library/data_store.h"
#include "library_generator.h"
#include "shell/config.h"

#include <QDir>
#include <QFile>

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
    constexpr int kRuns = 15;
    std::size_t tags = 0;
    const double load_ms = median_ms(kRuns, [&] {
        const sorvane::completion::TagIndex index(sorvane::completion::read_tag_list_file(kDanbooru));
        tags = index.tags().size();
    });
    const double read_ms = median_ms(kRuns, [&] { g_sink += static_cast<std::size_t>(read_all(kDanbooru).size()); });
    if (tags == 0) {
        return;
    }
    rows.push_back({"tag_load", static_cast<int>(tags), load_ms, read_ms});
}
