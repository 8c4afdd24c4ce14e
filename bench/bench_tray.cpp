// bulk_tray: "Add all to Tray" of 10,000 prompts into a tray that already
// holds 1,000 lines, against joining the lines that the tray ends up with
// once and putting them into a tray in one go (QStringList::join and
// set_text): the least any way of filling the tray's text field costs, so
// the ratio is what finding duplicates and the separators adds to it.
// Needs a QApplication.
#include "bench_row.h"
#include "library/data_store.h"
#include "panes/prompt_highlighter.h"
#include "panes/text_field.h"
#include "panes/tray_panel.h"

#include <QApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextCursor>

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

// highlight_keystroke: one character typed in the middle of a prompt field
// holding a 10,000-character prompt (weights, [x], <lora:…>, wildcards,
// variants, escaped brackets; its wildcards name a category that holds
// prompts) with the field's colours and marks, against
// the same keystroke in a field of the same size without them. The two
// fields take turns, run by run, so a change in the machine's load meanwhile
// weighs on both alike. Needs a QApplication.
void bench_highlight_keystroke(std::vector<BenchRow>& rows)
{
    constexpr int kChars = 10000;
    constexpr int kRuns = 15;
    QString prompt;
    for (int i = 0; prompt.size() < kChars; ++i) {
        prompt += QStringLiteral("(tag %1:1.%2), [faint %1], <lora:style%3:0.8>, __Colors__, {red|blue}, \\(x\\), ")
                      .arg(i)
                      .arg(i % 10)
                      .arg(i % 7);
    }
    prompt.truncate(kChars);
    QTemporaryDir dir;
    sorvane::DataStore store(dir.filePath(QStringLiteral("prompts.json")));
    const std::string colors = store.add_parent_category("Colors");
    store.add_item(colors, "red", "red", "", "");
    sorvane::PromptTextEdit plain(60, 10);
    sorvane::PromptTextEdit coloured(60, 10);
    sorvane::mark_prompt_problems(&coloured, store);
    for (sorvane::PromptTextEdit* field : {&plain, &coloured}) {
        field->resize(600, 400);
        field->show();
    }
    std::vector<double> plain_times;
    std::vector<double> coloured_times;
    for (int run = 0; run < kRuns; ++run) {
        for (sorvane::PromptTextEdit* field : {&plain, &coloured}) {
            field->setPlainText(prompt);
            QApplication::processEvents();
            const auto begin = std::chrono::steady_clock::now();
            QTextCursor cursor(field->document());
            cursor.setPosition(kChars / 2);
            cursor.insertText(QStringLiteral("a"));
            QApplication::processEvents();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
            (field == &plain ? plain_times : coloured_times).push_back(ms);
        }
    }
    rows.push_back({"highlight_keystroke", kChars, median_of(std::move(coloured_times)), median_of(std::move(plain_times))});
}
