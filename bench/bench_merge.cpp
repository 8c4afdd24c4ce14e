// The merge of two versions of a 100k-item library that went their own
// ways, 1,000 changes on each side, against loading the same library.
#include "library/data_store.h"
#include "library/json_io.h"
#include "library/library_merge.h"
#include "library_generator.h"

#include "bench_row.h"

#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace json = sorvane::json;

// Edits every `step`-th record from `first` on, `count` of them: most change
// the prompt, every tenth is deleted and every tenth gets a new item after it.
void change_records(json::Value& root, std::size_t first, std::size_t step, int count, const std::string& tag)
{
    json::Object& lists = root.mut_object().find_mut("items")->mut_object();
    std::size_t seen = 0;
    int done = 0;
    for (std::size_t i = 0; i < lists.size() && done < count; ++i) {
        json::Array* list = nullptr;
        const std::size_t size = lists.value_at(i).as_array().size();
        for (std::size_t at = 0; at < size && done < count; ++at, ++seen) {
            if (seen < first || (seen - first) % step != 0) {
                continue;
            }
            if (list == nullptr) {
                list = &lists.value_at(i).mut_array();
            }
            json::Object& record = (*list)[at].mut_object();
            if (done % 10 == 3) {
                record.set("title", json::Value(tag + " deleted"));  // marked, taken out below
            } else if (done % 10 == 7) {
                json::Object added = record;
                added.set("id", json::Value(tag + std::to_string(done)));
                record.set("note", json::Value(tag + " note"));
                list->insert(list->begin() + std::ptrdiff_t(at) + 1, json::Value(std::move(added)));
                ++at;
            } else {
                record.set("text", json::Value(tag + " prompt " + std::to_string(done)));
            }
            ++done;
        }
        if (list != nullptr) {
            std::erase_if(*list, [&](const json::Value& r) {
                const json::Value* title = r.as_object().find("title");
                return title != nullptr && title->as_string() == tag + " deleted";
            });
        }
    }
}

}  // namespace

void bench_merge(std::vector<BenchRow>& rows)
{
    constexpr int kItems = 100000;
    constexpr int kRuns = 5;
    const std::string bytes = sorvane::bench::generate_library(kItems);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prompts.json"));
    if (!write_bench_file(path, bytes)) {
        std::fprintf(stderr, "merge: could not write %s\n", qPrintable(path));
        return;
    }
    const double load_ms = median_ms(kRuns, [&] { const sorvane::DataStore store(path); });

    // The window's version shares what it did not change with the version it
    // last read; the other one comes from the disk, parsed on its own.
    const json::Value base = json::parse(bytes);
    json::Value ours = base;
    change_records(ours, 0, 97, 1000, "ours");
    json::Value theirs = json::parse(bytes);
    change_records(theirs, 50, 89, 1000, "theirs");

    sorvane::MergeSummary summary;
    const double merge_ms = median_ms(kRuns, [&] { summary = sorvane::merge_libraries(&base, ours, theirs).summary; });
    std::printf("  merge: %d added, %d changed, %d removed, %d other copies\n", summary.items_added,
                summary.items_changed, summary.items_removed, summary.other_copies);
    rows.push_back({"merge", kItems, merge_ms, load_ms});
}
