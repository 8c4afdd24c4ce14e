// tree_refresh: rebuilding the category tree pane of a 100k-item library with
// 2,000 categories, every branch open and one row selected, against one pass
// over every item list of the same store. Needs a QApplication.
#include "bench_row.h"
#include "library/data_store.h"
#include "library/record_view.h"
#include "library_generator.h"
#include "panes/category_tree.h"

#include <QApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace {

// Opens every category that has children, without saving.
void open_all(sorvane::DataStore& store)
{
    std::vector<std::string> open;
    for (const std::string& id : store.category_ids_in_order()) {
        if (!sorvane::CategoryView(*store.get_category(id)).children().empty()) {
            open.push_back(id);
        }
    }
    store.set_open_categories(open);
}

}  // namespace

void bench_tree_refresh(std::vector<BenchRow>& rows)
{
    constexpr int kItems = 100000;
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/prompts.json");
    if (!write_bench_file(path, sorvane::bench::generate_library(kItems))) {
        return;
    }
    sorvane::DataStore store(path);
    open_all(store);
    sorvane::CategoryTreePanel panel(nullptr, store);
    panel.resize(210, 900);
    panel.show();
    panel.select(store.category_ids_in_order()[store.category_ids_in_order().size() / 2]);
    QApplication::processEvents();

    constexpr int kRuns = 15;
    std::size_t sink = 0;
    const double baseline_ms = median_ms(kRuns, [&] {
        for (const auto& member : store.items()) {
            for (const sorvane::json::Value& record : member.second.as_array()) {
                sink += sorvane::ItemView(record).id().size();
            }
        }
    });
    const double refresh_ms = median_ms(kRuns, [&] {
        panel.refresh();
        QApplication::processEvents();  // the layout and paint the rebuild asks for
    });
    if (sink == 0) {
        return;  // keeps the baseline's reads from being optimised away
    }
    rows.push_back({"tree_refresh", kItems, refresh_ms, baseline_ms});
}
