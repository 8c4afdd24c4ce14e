/*
 * Plans and writes exports of a category tree, either as wildcard .txt files in nested folders or
 * as a flat list of styles, and also lists the reference paths such an export would produce.
 * ExportPlanner and add_references walk the tree by the same rule: a category gets a file when it
 * has items or no subcategories, and each child name passes through safe_file_name and then
 * unique_name within its set of siblings. Planning only builds paths and lines. existing_files and
 * check_wildcard_lines inspect that plan before write_wildcard_export puts it on disk.
 */
#include "interchange/tree_export.h"

#include "export/wildcard_export.h"
#include "library/data_store.h"
#include "library/record_view.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace sorvane::interchange {

using namespace Qt::Literals::StringLiterals;

namespace {

// Room below the usual 255-byte limit of a file name for ".txt" and a "_NN" suffix.
constexpr qsizetype kMaxNameBytes = 200;

bool is_control(QChar c)
{
    // C0 controls (below 0x20), plus DEL and the C1 controls (0x7F to 0x9F).
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F);
}

bool is_reference_special(QChar c)
{
    return QStringView(u"[]*?(){}$#").contains(c) || c.isSpace();
}

// Collapses every run of '_' into one.
QString collapse_underscores(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c != u'_' || !out.endsWith(u'_')) {
            out.append(c);
        }
    }
    return out;
}

// Cuts the name to kMaxNameBytes of UTF-8 without splitting a character.
QString cut_to_length(const QString& name)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const bool pair = name.at(i).isHighSurrogate() && i + 1 < name.size();
        // Counts UTF-8 bytes per UTF-16 unit. A surrogate pair counts as 4 bytes and skips its low
        // half at the increment below, so "é" (U+00E9) counts as 2 and an emoji as 4. A high
        // surrogate in the last position counts as 3.
        const qsizetype width = pair ? 4 : name.at(i).unicode() < 0x80 ? 1 : name.at(i).unicode() < 0x800 ? 2 : 3;
        // Stops before the character that would cross the limit, so no character is split: 199
        // ASCII bytes followed by "é" yields just the 199.
        if (bytes + width > kMaxNameBytes) {
            return name.left(i);
        }
        bytes += width;
        i += pair ? 1 : 0;
    }
    return name;
}

// A name not yet taken among the siblings, compared without letter case.
QString unique_name(const QString& name, QSet<QString>& taken)
{
    QString candidate = name;
    // The suffix always goes on the original name, and comparison is case-folded: after "cats",
    // "Cats" becomes "Cats_2", or "Cats_3" if "Cats_2" is taken too.
    for (int n = 2; taken.contains(candidate.toCaseFolded()); ++n) {
        candidate = name + u'_' + QString::number(n);
    }
    taken.insert(candidate.toCaseFolded());
    return candidate;
}

class ExportPlanner {
public:
    ExportPlanner(const DataStore& store, const WildcardExportOptions& options) : store_(store), options_(options) {}

    // `dir` is the parent folder and `name` this category's name, already made safe and unique
    // among its siblings.
    void plan(const json::Object& node, const QString& dir, const QString& name)
    {
        const CategoryView category(node);
        const json::Array& children = category.children();
        const json::Array& items = store_.get_items(category.id());
        // A category holding only subcategories gets just a folder. A leaf with no items still
        // gets a file, which is empty.
        if (!items.empty() || children.empty()) {
            files_.push_back({dir + u'/' + name + u".txt"_s, lines_of(items)});
        }
        // Names are unique per sibling set. "X.txt" and the folder "X" of the same category do not
        // clash because of the extension.
        QSet<QString> taken;
        for (const json::Value& child : children) {
            const QString child_name = unique_name(safe_file_name(CategoryView(child).name(), options_.reference_names), taken);
            plan(child.as_object(), dir + u'/' + name, child_name);
        }
    }

    std::vector<ExportFile> take() { return std::move(files_); }

private:
    QStringList lines_of(const json::Array& items) const
    {
        if (!options_.keep_repeats) {
            // Without repeats, wildcard_export::build_lines decides the lines. The loop below
            // keeps every cleaned line, so a repeated line is written once per record.
            return wildcard_export::build_lines(items, options_.field);
        }
        // The lines build_lines makes, with the repeats it leaves out.
        QStringList lines;
        for (const json::Value& record : items) {
            const json::Value* value = record.as_object().find(options_.field);
            // A record without the field yields an empty line, which is dropped below together
            // with lines that cleaning empties.
            QString line = value != nullptr ? wildcard_export::_clean_line(QString::fromStdString(value->as_string()))
                                            : QString();
            if (!line.isEmpty()) {
                lines << std::move(line);
            }
        }
        return lines;
    }

    const DataStore& store_;
    const WildcardExportOptions& options_;
    std::vector<ExportFile> files_;
};

bool is_name_start(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'-';
}

bool is_name_char(QChar c)
{
    return is_name_start(c) || (c >= u'0' && c <= u'9');
}

// True when the text from `at` (just after "${") reads as the head of a
// Dynamic Prompts variable: a name of ASCII letters, digits, '_' and '-' (not
// starting with a digit), then "}", ":" (a default), "=" or "?=" (an
// assignment), with white space allowed around the name.
bool opens_variable(QStringView line, qsizetype at)
{
    const auto skip_space = [&] {
        while (at < line.size() && line.at(at).isSpace()) {
            ++at;
        }
    };
    skip_space();
    if (at >= line.size() || !is_name_start(line.at(at))) {
        return false;
    }
    while (at < line.size() && is_name_char(line.at(at))) {
        ++at;
    }
    skip_space();
    const QStringView rest = line.sliced(at);
    // For example "${ animal }" and "${n:cat}" pass, while "${1x}" (digit first) and "${name|"
    // fail.
    return rest.startsWith(u'}') || rest.startsWith(u':') || rest.startsWith(u'=') || rest.startsWith(u"?=");
}

// Counts the risky lines into `check`, keeping the first `keep` with `prefix` before them.
void check_lines_into(const QStringList& lines, const QString& prefix, int keep, LineCheck& check)
{
    for (const QString& line : lines) {
        // The short-circuit raises the count only for risky lines. Counting continues past `keep`,
        // but only the first `keep` lines are stored.
        if (is_risky_wildcard_line(line) && ++check.count <= keep) {
            check.first << prefix + line;
        }
    }
}

// Appends the styles of `node` and its subcategories; `prefix` is put before
// each title ("Folder/Sub/" below the exported category, or nothing).
void collect_into(const DataStore& store, const json::Object& node, const QString& prefix, StyleNames names,
                  std::vector<ImportItem>& styles)
{
    const CategoryView category(node);
    for (const json::Value& record : store.get_items(category.id())) {
        const ItemView item(record);
        styles.push_back({prefix + item.title(), item.text(), item.neg()});
    }
    for (const json::Value& child : category.children()) {
        // With Titles the prefix stays empty at every depth, so titles of nested items carry no
        // path.
        const QString child_prefix =
            names == StyleNames::CategoryPaths ? prefix + CategoryView(child).name() + u'/' : prefix;
        collect_into(store, child.as_object(), child_prefix, names, styles);
    }
}

// Gives every name that is taken already " (2)", " (3)", ... until it is free.
void number_repeated_names(std::vector<ImportItem>& styles)
{
    // All original titles are reserved first so that a generated name never takes one that appears
    // later. For titles A, A, "A (2)", the second A becomes "A (3)" and the original "A (2)" is
    // kept.
    QSet<QString> taken;
    for (const ImportItem& style : styles) {
        taken.insert(style.title);
    }
    QSet<QString> seen;
    for (ImportItem& style : styles) {
        if (!seen.contains(style.title)) {
            seen.insert(style.title);
            continue;
        }
        QString name;
        for (int n = 2; name.isEmpty() || taken.contains(name); ++n) {
            name = style.title + u" ("_s + QString::number(n) + u')';
        }
        taken.insert(name);
        seen.insert(name);
        style.title = name;
    }
}

}  // namespace

QString safe_file_name(const QString& name, bool reference_names)
{
    QString out = name;
    for (QChar& c : out) {
        // Every character is replaced in place, so the length is unchanged. '/' and control
        // characters are always replaced; reference specials only when reference names are asked
        // for.
        if (c == u'/' || is_control(c) || (reference_names && is_reference_special(c))) {
            c = u'_';
        }
    }
    if (reference_names) {
        out = collapse_underscores(out);
    }
    // Applied after collapsing, so "..x" becomes "_.x".
    if (out.startsWith(u'.')) {
        out[0] = u'_';
    }
    out = cut_to_length(out);
    // An empty input, or one cut to nothing, becomes "_".
    return out.isEmpty() ? u"_"_s : out;
}

namespace {

// The names below `path` as ExportPlanner gives them, siblings made unique alike.
void add_references(const DataStore& store, const json::Object& node, const QString& path,
                    std::vector<WildcardReference>& references)
{
    const CategoryView category(node);
    const json::Array& children = category.children();
    const json::Array& items = store.get_items(category.id());
    // The same file rule as ExportPlanner::plan, always with reference names, so each reference
    // matches a file that such an export writes.
    if (!items.empty() || children.empty()) {
        references.push_back({path, static_cast<std::int64_t>(items.size())});
    }
    QSet<QString> taken;
    for (const json::Value& child : children) {
        const QString child_name = unique_name(safe_file_name(CategoryView(child).name(), true), taken);
        add_references(store, child.as_object(), path + u'/' + child_name, references);
    }
}

}  // namespace

std::vector<WildcardReference> wildcard_references(const DataStore& store)
{
    std::vector<WildcardReference> references;
    for (const json::Value& top : store.categories()) {
        add_references(store, top.as_object(), safe_file_name(CategoryView(top).name(), true), references);
    }
    return references;
}

std::vector<ExportFile> plan_wildcard_export(const DataStore& store, std::string_view category_id, const QString& dest,
                                             const WildcardExportOptions& options)
{
    const json::Object* node = store.get_category(category_id);
    if (node == nullptr) {
        return {};
    }
    ExportPlanner planner(store, options);
    // cleanPath drops a trailing '/', so the paths join with a single separator.
    planner.plan(*node, QDir::cleanPath(dest), safe_file_name(CategoryView(*node).name(), options.reference_names));
    return planner.take();
}

QStringList existing_files(const std::vector<ExportFile>& files)
{
    QStringList existing;
    for (const ExportFile& file : files) {
        if (QFileInfo::exists(file.path)) {
            existing << file.path;
        }
    }
    return existing;
}

int write_wildcard_export(const std::vector<ExportFile>& files)
{
    int lines = 0;
    for (const ExportFile& file : files) {
        // Files are written in plan order, so a SaveError leaves the files before it already
        // written.
        lines += wildcard_export::write_lines(file.lines, file.path);
    }
    return lines;
}

bool is_risky_wildcard_line(QStringView line)
{
    if (line.startsWith(u'#')) {
        return true;
    }
    // `depth` counts open braces. It goes negative on a '}' that comes before its '{', as in
    // "a}b{".
    int depth = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        const QChar next = i + 1 < line.size() ? line.at(i + 1) : QChar();
        if (c == u'{' || c == u'}') {
            depth += c == u'{' ? 1 : -1;
            if (depth < 0) {
                return true;
            }
        } else if (c == u'%' && next != u'{') {
            return true;  // only "%{" (a wrap) starts something a literal may not hold
        } else if (c == u'$') {
            if (next == u'{') {
                if (!opens_variable(line, i + 2)) {
                    return true;
                }
            } else if (next == u'$' && depth > 0) {
                ++i;  // the "$$" of a variant's bounds ({2$$a|b}) or a wrap
            } else {
                return true;
            }
        }
    }
    // An unclosed brace such as "{a|b" leaves depth above zero.
    return depth != 0;
}

LineCheck check_wildcard_lines(const QStringList& lines, int keep)
{
    LineCheck check;
    check_lines_into(lines, QString(), keep, check);
    return check;
}

LineCheck check_wildcard_lines(const std::vector<ExportFile>& files, int keep)
{
    LineCheck check;
    for (const ExportFile& file : files) {
        // Only the file name is put before each line, not the whole path.
        check_lines_into(file.lines, QFileInfo(file.path).fileName() + u": "_s, keep, check);
    }
    return check;
}

std::vector<ImportItem> collect_styles(const DataStore& store, std::string_view category_id, StyleNames names)
{
    std::vector<ImportItem> styles;
    if (const json::Object* node = store.get_category(category_id)) {
        collect_into(store, *node, QString(), names, styles);
    }
    // Only path names are renumbered. Titles keeps repeats, which repeated_style_names can report.
    if (names == StyleNames::CategoryPaths) {
        number_repeated_names(styles);
    }
    return styles;
}

QStringList repeated_style_names(const std::vector<ImportItem>& styles)
{
    QHash<QString, int> uses;
    for (const ImportItem& style : styles) {
        ++uses[style.title];
    }
    QStringList repeated;
    for (const ImportItem& style : styles) {
        // Removing the name after its first report lists each name once, in order of first use: A,
        // B, A gives ["A"].
        if (uses.value(style.title) > 1) {
            repeated << style.title;
            uses.remove(style.title);
        }
    }
    return repeated;
}

}  // namespace sorvane::interchange
