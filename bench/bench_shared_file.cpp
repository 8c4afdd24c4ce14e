// external_reload: the library file of 100,000 items replaced by another
// program (one title changed, renamed over the file as a sync client does)
// while the real window shows it: the window's look at the file, the reload
// and every pane following it, against loading the same file into a store.
#include "bench_row.h"
#include "library_generator.h"

#include "library/data_store.h"
#include "library/record_view.h"
#include "shell/app.h"
#include "shell/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

void bench_external_reload(std::vector<BenchRow>& rows)
{
    constexpr int kItems = 100000;
    constexpr int kRuns = 5;
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("prompts.json"));
    const std::string bytes = sorvane::bench::generate_library(kItems);
    if (!write_bench_file(path, bytes)) {
        std::fprintf(stderr, "external_reload: could not write the library\n");
        return;
    }
    std::vector<double> loads;
    for (int i = 0; i < kRuns; ++i) {
        std::unique_ptr<sorvane::DataStore> loaded;
        loads.push_back(median_ms(1, [&] { loaded = std::make_unique<sorvane::DataStore>(path); }));
    }

    const QString previous_dir = sorvane::config::app_dir();
    sorvane::config::set_app_dir_for_testing(dir.path());
    std::vector<double> reloads;
    {
        sorvane::App app;
        app.show();
        QCoreApplication::processEvents();
        // Each version another program writes differs from the one before
        // in one title of the first category's first item.
        const sorvane::DataStore& store = app.store();
        const std::string category = store.category_ids_in_order().front();
        app.category_panel()->select(category);
        QCoreApplication::processEvents();
        const std::string title = sorvane::ItemView(store.get_items(category).front()).text_of("title");
        for (int i = 0; i < kRuns; ++i) {
            std::string changed = bytes;
            const std::string marker = "\"title\": \"" + title + "\"";
            const std::size_t at = changed.find(marker);
            if (at == std::string::npos) {
                std::fprintf(stderr, "external_reload: the first title was not found\n");
                break;
            }
            changed.replace(at, marker.size(), "\"title\": \"" + title + " v" + std::to_string(i) + "\"");
            const QString part = path + QStringLiteral(".part");
            if (!write_bench_file(part, changed) || !QFile::remove(path) || !QFile::rename(part, path)) {
                std::fprintf(stderr, "external_reload: could not replace the library\n");
                break;
            }
            reloads.push_back(median_ms(1, [&] {
                app.check_library_file();
                QCoreApplication::processEvents();
            }));
        }
        app.close();
    }
    sorvane::config::set_app_dir_for_testing(previous_dir);
    if (!reloads.empty()) {
        rows.push_back({"external_reload", kItems, median_of(reloads), median_of(loads)});
    }
}
