// search_keystroke and set_category_all: the item list pane over a 100k-item
// library whose top-level category holds every other category, against a
// memmem scan of the library file's bytes for the same text in the same run.
// Needs a QApplication.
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
#include <cstring>
#include <functional>
#include <memory>
#include <string>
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
    Setup()
    {
        bytes = library_under_one_category();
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
