// bulk_tray: "Add all to Tray" of 10,000 prompts into a tray that already
// holds 1,000 lines, against joining the lines that the tray ends up with
// once and putting them into a tray in one go (QStringList::join and
// set_text): the least any way of filling the tray's text field costs, so
// the ratio is what finding duplicates and the separators adds to it.
// Needs a QApplication.
#include "bench_row.h"
#include "panes/tray_panel.h"

#include <QApplication>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

namespace {

// The median time of `runs` runs of `work`, each after `prepare` (not timed),
// including the layout and paint that the work asks for.
double median_after(int runs, const std::function<void()>& prepare, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        prepare();
        QApplication::processEvents();
        const auto begin = std::chrono::steady_clock::now();
        work();
        QApplication::processEvents();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    return median_of(std::move(times));
}

}  // namespace

void bench_bulk_tray(std::vector<BenchRow>& rows)
{
    constexpr int kHeld = 1000;
    constexpr int kPrompts = 10000;
    QStringList held;
    for (int i = 0; i < kHeld; ++i) {
        held << QStringLiteral("held line %1").arg(i);
    }
    const QString start = held.join(u'\n') + u'\n';
    // Prompts as a category holds them: commas, spread over lines, some
    // already in the tray and some repeated.
    QStringList prompts;
    for (int i = 0; i < kPrompts; ++i) {
        if (i % 10 == 0) {
            prompts << QStringLiteral("held line %1").arg(i % kHeld);
        } else {
            prompts << QStringLiteral("subject %1, detail %2,\n  style %3 ").arg(i % 9000).arg(i % 97).arg(i % 13);
        }
    }
    sorvane::TrayPanel tray(nullptr, QStringLiteral("Tray"));
    tray.resize(400, 300);
    tray.show();

    constexpr int kRuns = 7;
    const double bulk_ms = median_after(
        kRuns, [&] { tray.set_text(start); }, [&] { tray.insert_prompt_lines(prompts); });
    const QStringList lines = tray.get_text().split(u'\n');
    const double baseline_ms = median_after(
        kRuns, [&] { tray.set_text(QString()); }, [&] { tray.set_text(lines.join(u'\n')); });
    if (tray.get_text().size() <= start.size()) {
        return;  // nothing was added: the figure would mean nothing
    }
    rows.push_back({"bulk_tray", kPrompts, bulk_ms, baseline_ms});
}
