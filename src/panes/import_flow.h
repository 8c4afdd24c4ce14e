#pragma once

#include "interchange/import_plan.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QProgressDialog;
class QWidget;

namespace sorvane {

class DataStore;

// What an import added and what it left out, for the summary box.
struct ImportTally {
    std::size_t categories = 0;
    std::size_t items = 0;
    interchange::SkipCounts skipped;
    // Files that could not be read and were left out.
    std::vector<interchange::ImportProblem> problems;
    // Existing categories that were brought up to date, by name.
    QStringList updated;
    // Entries that carried a weight, now in the items' notes.
    int weighted = 0;
    // Categories left out because nothing was in them, as "Imported/path".
    QStringList empty;
    // Paths that gave nothing to import at all.
    QStringList nothing;
    // Imports refused because categories would nest too deep: "path: why".
    QStringList refused;
};

// The summary box's text: what was added (and to which existing categories),
// weighted entries, the lines and files skipped by reason, the categories
// left out as empty, and the files that could not be read.
QString import_summary_text(const ImportTally& tally);

// Imports files and folders (wildcard folders and files, styles.csv, style
// JSON, YAML/JSON collections), each as a new category named after it under
// `parent_id` (the top level when absent). The reading runs off the GUI
// thread; from 10,000 lines on a progress dialog shows it, and its Cancel
// leaves the library as it was. A single file that cannot be read changes
// nothing; where a folder or several paths hold unreadable files, the user
// chooses between importing the rest and cancelling. Where a category of the
// same name is already there, or files repeat lines, the import options
// dialog asks first: update that category or add beside it as "Name (2)";
// keep the repeated lines or drop them. Each path becomes one undo step and
// one save; one that would nest categories deeper than MAX_CATEGORY_DEPTH is
// refused with the reason. A summary box follows. Returns the ids of the new
// or updated categories, in the order of `paths`; empty when nothing was imported.
std::vector<std::string> import_paths(QWidget* parent, DataStore& store, const QStringList& paths,
                                      const std::optional<std::string>& parent_id);

// The File menu's two ways in: a file dialog, or a folder dialog.
std::vector<std::string> import_chosen_file(QWidget* parent, DataStore& store,
                                            const std::optional<std::string>& parent_id);
std::vector<std::string> import_chosen_folder(QWidget* parent, DataStore& store,
                                              const std::optional<std::string>& parent_id);

// Gives up the import under way, if any, for ending the program: its reading
// stops within a fraction of a second, and once its dialog or reading loop
// returns it changes nothing and asks nothing more. True when one was under way.
bool abandon_import();

// Imports of at least this many lines show the progress dialog.
inline constexpr qint64 LARGE_IMPORT_LINES = 10'000;

namespace testing {

// Called on the GUI thread once the progress dialog is shown, before the
// reading starts; a test may look at the dialog or cancel it. An empty hook resets.
void set_import_progress_hook(std::function<void(QProgressDialog& dialog)> hook);

}  // namespace testing

}  // namespace sorvane
