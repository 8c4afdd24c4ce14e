#pragma once

#include "interchange/import_plan.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {
class DataStore;
}

// Sending a category with all its subcategories out of the library: as a
// wildcard folder, or as the styles for a styles.csv or style JSON file. The
// export is planned first (which files, which lines), so the caller can ask
// once about files that already exist and warn about lines that wildcard
// readers drop, and then written.
namespace sorvane::interchange {

struct WildcardExportOptions {
    // Names that also work inside `__folder/name__` references: white space
    // becomes '_', the characters wildcard readers treat specially
    // ([ ] * ? ( ) { } $ #) become '_', and runs of '_' become one.
    bool reference_names = false;
    // The item field written: "text" for prompts, "neg" for negative prompts.
    std::string field = "text";
    // A line again in the same category is written again, as often as it is
    // there: tools that read wildcard files weight a line by repeating it.
    bool keep_repeats = false;
};

// One wildcard file of a planned export: where it goes and its lines.
struct ExportFile {
    QString path;
    QStringList lines;
};

// The files an export of the category `category_id` into the folder `dest`
// writes: `dest/NAME.txt` with the category's cleaned, distinct lines (or
// with their repeats, by the options) when it
// has items or no subcategories, and `dest/NAME/` holding its subcategories
// the same way when it has any. Sibling names that would collide (also by
// letter case) get "_2", "_3", ... Empty when the category does not exist.
std::vector<ExportFile> plan_wildcard_export(const DataStore& store, std::string_view category_id, const QString& dest,
                                             const WildcardExportOptions& options = {});

// The planned files that already exist, in plan order.
QStringList existing_files(const std::vector<ExportFile>& files);

// Writes every planned file atomically, creating folders; returns the number
// of lines written. Throws SaveError at the first file that fails.
int write_wildcard_export(const std::vector<ExportFile>& files);

// A category name as a file or folder name: '/', NUL and other control
// characters become '_', as does a leading '.' (readers skip hidden names);
// an empty name becomes "_"; a name longer than 200 UTF-8 bytes is cut there.
QString safe_file_name(const QString& name, bool reference_names = false);

// A category as a wildcard reference: the path, relative to the export
// folder, of the .txt file that an export of its top-level category with
// reference names writes for it, without ".txt" ("Animals/big_cats").
struct WildcardReference {
    QString path;
    std::int64_t items = 0;
};

// Every category the export with reference names writes a file for (one
// with items or without subcategories), in tree order.
std::vector<WildcardReference> wildcard_references(const DataStore& store);

// Lines that the readers of wildcard folders drop or fail on. Every reader
// that knows comments skips a line starting with '#'. Dynamic Prompts parses
// each line as a template and stops on unbalanced '{' and '}', on a '$' that
// opens no variable (${name}, ${name:default}, ${name=value}) and is not part
// of a variant's "$$" ({2$$a|b}), and on a '%' not followed by '{'. The
// variables and variants that Dynamic Prompts folders use are not risky.
bool is_risky_wildcard_line(QStringView line);

// How many lines are risky, and the first `keep` of them (as "file: line" for a plan).
struct LineCheck {
    int count = 0;
    QStringList first;
};
LineCheck check_wildcard_lines(const QStringList& lines, int keep = 5);
LineCheck check_wildcard_lines(const std::vector<ExportFile>& files, int keep = 5);

// How the styles of an exported tree are named.
enum class StyleNames {
    // The item titles as they are; two items of one title give two styles of one name.
    Titles,
    // The titles below the exported category with the subcategory path in
    // front ("Folder/Sub/Title"); a name still taken gets " (2)", " (3)", ...
    // so every name is unique.
    CategoryPaths,
};

// The items of a category and all its subcategories as styles (title, prompt,
// negative), the category's own first, then each subcategory's in tree order.
std::vector<ImportItem> collect_styles(const DataStore& store, std::string_view category_id,
                                       StyleNames names = StyleNames::Titles);

// The names that more than one style carries, in order of first use. Tools
// that look styles up by name (A1111 and Forge, the SDXL prompt styler)
// reach only one style of each.
QStringList repeated_style_names(const std::vector<ImportItem>& styles);

}  // namespace sorvane::interchange
