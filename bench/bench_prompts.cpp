// expand_random: 1,000 random prompts from a template with five wildcards,
// each into a category of 1,000 items, in a generated 100,000-item library:
// the whole run as the Try window and `sorvane expand` make it (the index of
// category paths, reading the template and every value of the categories it
// reaches, the picks), against building the same kind of 1,000 strings from
// items picked before the clock starts. expand_all: the first 100,000
// combinations of a template with two such wildcards and a variant, against
// building the same strings in the same order. Both baselines read each item
// they use from the library once (its prompt as text) and join the texts,
// the least any way of making these strings from the library costs; the
// ratio is what looking up, checking and picking add to it.
#include "bench_row.h"
#include "library/data_store.h"
#include "library/record_view.h"
#include "library_generator.h"
#include "prompts/prompt_expander.h"
#include "prompts/wildcard_library.h"

#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kLibraryItems = 100000;
constexpr int kWildcards = 5;
constexpr int kValuesEach = 1000;
constexpr int kRandomPrompts = 1000;
constexpr int kCombinations = 100000;

using Records = std::vector<const sorvane::json::Value*>;

// A library of `kLibraryItems` items plus `kWildcards` categories "w0"...
// of `kValuesEach` items each, whose prompts are those of the library's own
// items (12 to 40 tags, some Japanese). Null when the file cannot be written.
std::unique_ptr<sorvane::DataStore> make_library(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("prompts_expand.json"));
    if (!write_bench_file(path, sorvane::bench::generate_library(kLibraryItems))) {
        return nullptr;
    }
    auto store = std::make_unique<sorvane::DataStore>(path);
    std::vector<std::string> texts;
    for (const auto& [category, list] : store->items()) {
        for (const sorvane::json::Value& record : list.as_array()) {
            texts.push_back(sorvane::ItemView(record).text().toStdString());
        }
    }
    for (int w = 0; w < kWildcards; ++w) {
        sorvane::CategorySeed seed;
        seed.name = "w" + std::to_string(w);
        for (int i = 0; i < kValuesEach; ++i) {
            const std::string& text = texts[static_cast<std::size_t>(w * kValuesEach + i) % texts.size()];
            seed.items.push_back({text, text, {}});
        }
        store->_insert_category_tree(std::move(seed));
    }
    return store;
}

// The item records of categories "w0"..., in library order.
std::vector<Records> records_of(const sorvane::DataStore& store)
{
    std::vector<Records> records(kWildcards);
    for (const std::string& id : store.category_ids_in_order()) {
        const std::string name = sorvane::CategoryView(*store.get_category(id)).name_utf8();
        if (name.size() == 2 && name[0] == 'w' && name[1] >= '0' && name[1] < '0' + kWildcards) {
            for (const sorvane::json::Value& record : store.get_items(id)) {
                records[static_cast<std::size_t>(name[1] - '0')].push_back(&record);
            }
        }
    }
    return records;
}

// The prompt of a record as text, read from the library the first time it is asked for.
class ValueReader {
public:
    explicit ValueReader(const std::vector<Records>& records) : records_(records)
    {
        for (const Records& list : records) {
            texts_.emplace_back(list.size());
        }
    }

    const QString& text(std::size_t wildcard, std::size_t index)
    {
        QString& text = texts_[wildcard][index];
        if (text.isNull()) {
            text = sorvane::ItemView(*records_[wildcard][index]).text();
        }
        return text;
    }

private:
    const std::vector<Records>& records_;
    std::vector<std::vector<QString>> texts_;
};

bool bench_expand_random(std::vector<BenchRow>& rows, const sorvane::DataStore& store,
                         const std::vector<Records>& records)
{
    const QString text = QStringLiteral("masterpiece, __w0__, __w1__, __w2__, __w3__, __w4__, best quality");
    constexpr int kRuns = 9;
    std::uint64_t seed = 1;
    QStringList made;
    const double expand_ms = median_ms(kRuns, [&] {
        const sorvane::prompts::WildcardLibrary library(store);
        sorvane::prompts::PromptExpander expander(text, library);
        made = expander.random(seed, kRandomPrompts);
        seed += kRandomPrompts;
    });
    std::mt19937_64 rng(7);
    std::vector<std::array<std::size_t, kWildcards>> picks(kRandomPrompts);
    for (auto& prompt : picks) {
        for (std::size_t& pick : prompt) {
            pick = static_cast<std::size_t>(rng() % kValuesEach);
        }
    }
    const QString head = QStringLiteral("masterpiece, ");
    const QString comma = QStringLiteral(", ");
    const QString tail = QStringLiteral(", best quality");
    QStringList built;
    const double baseline_ms = median_ms(kRuns, [&] {
        ValueReader values(records);
        built.clear();
        for (const auto& prompt : picks) {
            QString line = head;
            for (std::size_t w = 0; w < kWildcards; ++w) {
                line += values.text(w, prompt[w]);
                line += w + 1 < kWildcards ? comma : tail;
            }
            built << line;
        }
    });
    if (made.size() != kRandomPrompts || built.size() != kRandomPrompts) {
        return false;
    }
    rows.push_back({"expand_random", kRandomPrompts, expand_ms, baseline_ms});
    return true;
}

bool bench_expand_all(std::vector<BenchRow>& rows, const sorvane::DataStore& store, const std::vector<Records>& records)
{
    // 1,000 x 10 x 1,000 combinations, of which the first 100,000 are listed:
    // the first 10 values of w0, every variant, every value of w1.
    const QString text = QStringLiteral("__w0__ {a|b|c|d|e|f|g|h|i|j} __w1__");
    const QStringList letters = QStringLiteral("a b c d e f g h i j").split(u' ');
    constexpr int kRuns = 5;
    QStringList made;
    const double expand_ms = median_ms(kRuns, [&] {
        const sorvane::prompts::WildcardLibrary library(store);
        sorvane::prompts::PromptExpander expander(text, library);
        made = expander.combinations(kCombinations);
    });
    const QString space = QStringLiteral(" ");
    QStringList built;
    const double baseline_ms = median_ms(kRuns, [&] {
        ValueReader values(records);
        built.clear();
        for (std::size_t first = 0; built.size() < kCombinations; ++first) {
            for (const QString& letter : letters) {
                for (std::size_t second = 0; second < kValuesEach; ++second) {
                    built << values.text(0, first) + space + letter + space + values.text(1, second);
                }
            }
        }
    });
    if (made != built) {
        return false;
    }
    rows.push_back({"expand_all", kCombinations, expand_ms, baseline_ms});
    return true;
}

}  // namespace

// Both figures share one library, made once.
void bench_expand(std::vector<BenchRow>& rows)
{
    QTemporaryDir dir;
    const std::unique_ptr<sorvane::DataStore> store = make_library(dir);
    if (!store) {
        std::fprintf(stderr, "expand: could not write the library\n");
        return;
    }
    const std::vector<Records> records = records_of(*store);
    if (!bench_expand_random(rows, *store, records)) {
        std::fprintf(stderr, "expand_random: the prompts did not come\n");
    }
    if (!bench_expand_all(rows, *store, records)) {
        std::fprintf(stderr, "expand_all: the listing differs from the strings built\n");
    }
}
