// search_keystroke, search_first_letter and set_category_all: the item list
// pane over a 100k-item library whose top-level category holds every other
// category, against a memmem scan of the library file's bytes for the same
// text in the same run. Needs a QApplication.
#include "bench_row.h"
#include "library/data_store.h"
#include "library/json_io.h"
#include "library_generator.h"
#include "panes/item_list.h"
#include "panes/item_list_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kItems = 100000;
constexpr int kRuns = 9;
constexpr const char* kAllId = "a11a11a1";

// The generated library with its whole tree moved under one top-level category.
std::string library_under_one_category()
{
    using namespace sorvane;
    json::Value root = json::parse(bench::generate_library(kItems));
    json::Object all;
    all.set("id", json::Value(kAllId));
    all.set("name", json::Value("All"));
    all.set("children", *root.as_object().find("categories"));
    root.mut_object().set("categories", json::Value(json::Array{json::Value(std::move(all))}));
    return json::to_text(root);
}

// The bytes of the library file, and the panel shown over it.
struct Setup {
    Setup() : Setup(library_under_one_category()) {}

    explicit Setup(std::string library) : bytes(std::move(library))
    {
        const QString path = dir.path() + QStringLiteral("/prompts.json");
        if (!write_bench_file(path, bytes)) {
            return;
        }
        store = std::make_unique<sorvane::DataStore>(path);
        panel = std::make_unique<sorvane::ItemListPanel>(nullptr, *store);
        panel->resize(340, 900);
        panel->show();
        QApplication::processEvents();
        ok = true;
    }

    // Occurrences of `needle` in the file's bytes: one pass over all of them.
    std::size_t scan(const std::string& needle) const
    {
        std::size_t count = 0;
        const char* at = bytes.data();
        const char* end = bytes.data() + bytes.size();
        while (const void* hit = memmem(at, static_cast<std::size_t>(end - at), needle.data(), needle.size())) {
            ++count;
            at = static_cast<const char*>(hit) + 1;
        }
        return count;
    }

    QTemporaryDir dir;
    std::string bytes;
    std::unique_ptr<sorvane::DataStore> store;
    std::unique_ptr<sorvane::ItemListPanel> panel;
    bool ok = false;
};

}  // namespace

void bench_search_keystroke(std::vector<BenchRow>& rows)
{
    Setup setup;
    if (!setup.ok) {
        return;
    }
    sorvane::ItemListPanel& panel = *setup.panel;
    panel.set_category(kAllId);
    panel.name_only()->setChecked(false);
    // Typing the last letter of a phrase that about half of the items hold,
    // and taking it back: every timed step is one change of the search text.
    const QString shorter = QStringLiteral("golden hou");
    const QString longer = QStringLiteral("golden hour");
    panel.search_entry()->setText(shorter);  // the first search of a run makes every item's kept text
    QApplication::processEvents();

    std::size_t sink = 0;
    const std::string needle = longer.toStdString();
    const double baseline_ms = median_ms(kRuns, [&] { sink += setup.scan(needle); });
    bool long_next = true;
    const double search_ms = median_ms(kRuns, [&] {
        panel.search_entry()->setText(long_next ? longer : shorter);
        long_next = !long_next;
        QApplication::processEvents();  // the layout and paint the new rows ask for
    });
    if (sink == 0 || panel.model()->size() == 0) {
        return;  // nothing was found: the figure would not mean anything
    }
    rows.push_back({"search_keystroke", kItems, search_ms, baseline_ms});
}

void bench_set_category_all(std::vector<BenchRow>& rows)
{
    Setup setup;
    if (!setup.ok) {
        return;
    }
    sorvane::ItemListPanel& panel = *setup.panel;
    std::size_t sink = 0;
    const std::string needle = "golden hour";
    const double baseline_ms = median_ms(kRuns, [&] { sink += setup.scan(needle); });
    const double category_ms = median_ms(kRuns, [&] {
        panel.set_category(kAllId);
        QApplication::processEvents();  // the layout and paint the new rows ask for
    });
    if (sink == 0 || panel.model()->size() != kItems) {
        return;
    }
    rows.push_back({"set_category_all", kItems, category_ms, baseline_ms});
}

// The first letter typed into the search box of a freshly loaded library, as
// a new user meets it: nothing of the search is kept yet. With "name only"
// (the default) one letter matches about a third of the titles.
void bench_search_first_letter(std::vector<BenchRow>& rows)
{
    constexpr int kFirstRuns = 5;
    const std::string bytes = library_under_one_category();
    const QString letter = QStringLiteral("h");
    std::vector<double> times;
    int matches = 0;
    double baseline_ms = 0;
    for (int i = 0; i < kFirstRuns; ++i) {
        Setup setup(bytes);
        if (!setup.ok) {
            return;
        }
        sorvane::ItemListPanel& panel = *setup.panel;
        panel.name_only()->setChecked(true);
        QApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        panel.search_entry()->setText(letter);
        QApplication::processEvents();  // the layout and paint the new rows ask for
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        matches = panel.model()->size();
        if (i == 0) {
            std::size_t sink = 0;
            baseline_ms = median_ms(kRuns, [&] { sink += setup.scan(letter.toStdString()); });
            if (sink == 0) {
                return;
            }
        }
    }
    // The figure speaks of a common letter: a third of the items, give or take.
    if (matches < kItems / 5 || matches > kItems / 2) {
        std::fprintf(stderr, "search_first_letter: %d of %d items matched\n", matches, kItems);
        return;
    }
    rows.push_back({"search_first_letter", kItems, median_of(std::move(times)), baseline_ms});
}
