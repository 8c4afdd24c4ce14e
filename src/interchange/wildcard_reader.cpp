#include "interchange/wildcard_reader.h"

#include "interchange/collection_reader.h"
#include "interchange/import_text.h"
#include "interchange/style_json.h"
#include "interchange/styles_csv.h"
#include "shell/config.h"
#include "shell/i18n.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <utility>

namespace sorvane::interchange {

using namespace Qt::Literals::StringLiterals;

namespace {

enum class EntryKind { Folder, WildcardFile, Collection, StylesCsv };

// A folder as listed before anything is read: what will become categories.
struct ListedEntry {
    QString name;  // the category name: a folder's name, a file's name without its extension
    QFileInfo info;
    EntryKind kind = EntryKind::Folder;
    std::vector<ListedEntry> entries;  // of a folder
};

bool is_collection_suffix(const QString& suffix)
{
    return suffix == u"yaml" || suffix == u"yml" || suffix == u"json";
}

// Name order that does not depend on the locale: case-insensitive, ties by case.
bool name_before(const ListedEntry& a, const ListedEntry& b)
{
    const int folded = a.name.compare(b.name, Qt::CaseInsensitive);
    return folded != 0 ? folded < 0 : a.name < b.name;
}

// The program's own files and folders, as canonical paths: an import of the
// application folder (the folder dialog's default) must not read the library
// (a JSON file), the settings, the backups (hundreds of megabytes of
// libraries), the images or the cache as wildcard collections.
QSet<QString> own_data_paths()
{
    const QDir app(config::app_dir());
    const QFileInfo library(config::prompts_json_path());
    QSet<QString> paths;
    for (const QString& path : {library.absoluteFilePath(), library.absoluteDir().filePath(u"backups"_s),
                                app.filePath(u"backups"_s), config::local_images_dir(), app.filePath(u"cache"_s),
                                config::settings_path()}) {
        if (const QString canonical = QFileInfo(path).canonicalFilePath(); !canonical.isEmpty()) {
            paths.insert(canonical);
        }
    }
    return paths;
}

// The last parts of those paths: the only names an entry that is no link can have to be one of them.
QSet<QString> names_of(const QSet<QString>& paths)
{
    QSet<QString> names;
    for (const QString& path : paths) {
        names.insert(QFileInfo(path).fileName());
    }
    return names;
}

class FolderReader {
public:
    FolderReader(ImportPlan& plan, const ImportProgress& progress)
        : context_(plan), progress_(progress), own_data_(own_data_paths()), own_names_(names_of(own_data_))
    {
    }

    void read(const QString& path)
    {
        const QFileInfo root(path);
        root_path_ = path;
        context_.plan().root.name = root.fileName();
        if (!root.isDir()) {
            context_.problem(path, 0, t(u"フォルダを読めませんでした"_s));
            return;
        }
        ListedEntry listed{root.fileName(), root, EntryKind::Folder, {}};
        QSet<QString> chain{root.canonicalFilePath()};
        if (!list_folder(listed, 0, chain) || !within_total()) {
            return;
        }
        read_folder(listed, 0, context_.plan().root);
        prune_empty(context_.plan().root, context_.plan().empty);
    }

private:
    // Fills `folder.entries`; false when the import as a whole is too big to go on.
    bool list_folder(ListedEntry& folder, int depth, QSet<QString>& chain)
    {
        const QDir dir(folder.info.filePath());
        if (!dir.isReadable()) {
            context_.problem(folder.info.filePath(), 0, t(u"フォルダを読めませんでした"_s));
            return true;
        }
        const QFileInfoList infos =
            dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& info : infos) {
            if (++listed_ > MAX_FILES) {
                context_.problem(root_path_, 0, t(u"ファイルが多すぎます（上限 {limit} 個）"_s, {{u"limit"_s, MAX_FILES}}));
                return false;
            }
            if (!list_entry(folder, info, depth, chain)) {
                return false;
            }
        }
        std::stable_sort(folder.entries.begin(), folder.entries.end(), name_before);
        return true;
    }

    bool list_entry(ListedEntry& folder, const QFileInfo& info, int depth, QSet<QString>& chain)
    {
        if (info.fileName().startsWith(u'.')) {
            ++context_.skipped().hidden;
            return true;
        }
        if (is_own_data(info)) {
            ++context_.skipped().app_data;
            return true;
        }
        if (info.isDir()) {
            return list_subfolder(folder, info, depth, chain);
        }
        const QString suffix = info.suffix().toLower();
        if (suffix == u"txt" || suffix == u"csv" || is_collection_suffix(suffix)) {
            const EntryKind kind = suffix == u"txt"   ? EntryKind::WildcardFile
                                   : suffix == u"csv" ? EntryKind::StylesCsv
                                                      : EntryKind::Collection;
            folder.entries.push_back({info.completeBaseName(), info, kind, {}});
            total_bytes_ += info.size();
        } else {
            ++context_.skipped().other_file;
        }
        return true;
    }

    // Resolving a path asks the system about every folder along it, which
    // costs more than reading a small file: only a link, or an entry with the
    // name of one of the program's own files, can resolve to one of them (an
    // entry that is no link resolves to its folder's resolved path and its own name).
    bool is_own_data(const QFileInfo& info) const
    {
        if (!info.isSymLink() && !own_names_.contains(info.fileName())) {
            return false;
        }
        return own_data_.contains(info.canonicalFilePath());
    }

    bool list_subfolder(ListedEntry& folder, const QFileInfo& info, int depth, QSet<QString>& chain)
    {
        const QString canonical = info.canonicalFilePath();
        if (chain.contains(canonical)) {
            context_.problem(info.filePath(), 0, t(u"フォルダのリンクが上のフォルダに戻っています"_s));
            return true;
        }
        if (depth + 1 > MAX_DEPTH) {
            context_.problem(info.filePath(), 0, t(u"入れ子が深すぎます（上限 {limit} 段）"_s, {{u"limit"_s, MAX_DEPTH}}));
            return true;
        }
        ListedEntry sub{info.fileName(), info, EntryKind::Folder, {}};
        chain.insert(canonical);
        const bool go_on = list_folder(sub, depth + 1, chain);
        chain.remove(canonical);
        folder.entries.push_back(std::move(sub));
        return go_on;
    }

    bool within_total()
    {
        if (total_bytes_ <= MAX_TOTAL_BYTES) {
            return true;
        }
        context_.problem(root_path_, 0,
                         t(u"読み込む量が多すぎます（上限 {limit} MiB）"_s,
                           {{u"limit"_s, MAX_TOTAL_BYTES / (1024 * 1024)}}));
        return false;
    }

    // Reads what was listed into `node`; false once the import stops (cancelled or full).
    bool read_folder(const ListedEntry& folder, int depth, ImportNode& node)
    {
        ChildIndex children(node);
        for (const ListedEntry& entry : folder.entries) {
            ImportNode part;
            const bool go_on = read_entry(entry, depth, part);
            for (ImportNode& child : part.children) {
                children.add(std::move(child));
            }
            if (!go_on) {
                return false;
            }
        }
        return true;
    }

    // Adds the categories that one entry makes to `part.children`.
    bool read_entry(const ListedEntry& entry, int depth, ImportNode& part)
    {
        if (entry.kind == EntryKind::Folder) {
            part.children.push_back({entry.name, {}, {}});
            return read_folder(entry, depth + 1, part.children.back());
        }
        const QString path = entry.info.filePath();
        if (entry.kind == EntryKind::Collection) {
            read_folder_collection(entry, depth, part);
        } else if (const std::optional<QString> text = read_text_file(path, context_.plan().problems)) {
            read_folder_text(entry, *text, part);
        }
        // A reader told to stop in the middle of the file stops the whole import at once.
        return !context_.plan().cancelled && report_progress(entry.info.size()) && !context_.stopped();
    }

    // A wildcard file, or a CSV file with a style sheet's header, as a
    // category named after the file; any other CSV file is not an import.
    void read_folder_text(const ListedEntry& entry, const QString& text, ImportNode& part)
    {
        const QString path = entry.info.filePath();
        ImportNode file{entry.name, {}, {}};
        bool ok = false;
        if (entry.kind == EntryKind::WildcardFile) {
            ok = read_wildcard_text(text, path, file, context_);
        } else if (has_styles_csv_header(text)) {
            ok = read_styles_csv_text(text, path, file, context_);
        } else {
            ++context_.skipped().other_file;
        }
        if (ok) {
            part.children.push_back(std::move(file));
        }
    }

    // A collection's top-level keys sit beside the folder's other categories,
    // as wildcard references name them; a bare list is a category named after
    // the file, and so is a JSON style list.
    void read_folder_collection(const ListedEntry& entry, int depth, ImportNode& part)
    {
        ImportNode file{entry.name, {}, {}};
        if (!read_folder_collection_file(entry, depth, file)) {
            return;
        }
        if (!file.items.empty()) {
            part.children.push_back(std::move(file));
        } else {
            part.children = std::move(file.children);
        }
    }

    bool read_folder_collection_file(const ListedEntry& entry, int depth, ImportNode& file)
    {
        const QString path = entry.info.filePath();
        if (entry.info.suffix().toLower() != u"json") {
            return read_collection_into(path, depth, file, context_);
        }
        const std::optional<JsonFile> json = load_json_file(path, context_);
        if (!json) {
            return false;
        }
        if (is_style_list(json->value)) {
            return read_style_list(*json, path, file, context_);
        }
        return read_json_collection_into(*json, path, depth, file, context_);
    }

    bool report_progress(qint64 bytes)
    {
        done_bytes_ += bytes;
        if (progress_ && !progress_(done_bytes_, total_bytes_)) {
            context_.plan().cancelled = true;
            return false;
        }
        return true;
    }

    ReadContext context_;
    const ImportProgress& progress_;
    const QSet<QString> own_data_;
    const QSet<QString> own_names_;
    QString root_path_;
    int listed_ = 0;
    qint64 total_bytes_ = 0;
    qint64 done_bytes_ = 0;
};

}  // namespace

bool read_wildcard_text(const QString& text, const QString& path, ImportNode& node, ReadContext& context)
{
    // The lines are walked in place, as split_lines would cut them, and only
    // the items are copied out of the text.
    FileItems items;
    items.reserve(text.count(u'\n') + 1);
    int number = 0;
    int asked = 0;
    qsizetype begin = 0;
    while (begin < text.size()) {
        if (context.stop_requested_every(asked)) {
            return false;
        }
        qsizetype end = begin;
        while (end < text.size() && text.at(end) != u'\n' && text.at(end) != u'\r') {
            ++end;
        }
        const QStringView raw = QStringView(text).sliced(begin, end - begin);
        if (too_long(raw, path, ++number, context.plan().problems)) {
            return false;
        }
        const QStringView line = strip_white_view(raw);
        if (line.isEmpty()) {
            ++items.skipped().blank;
        } else if (line.startsWith(u'#')) {
            ++items.skipped().comment;
        } else {
            items.add_line(line.toString());
        }
        const bool crlf = end + 1 < text.size() && text.at(end) == u'\r' && text.at(end + 1) == u'\n';
        begin = end + (crlf ? 2 : 1);
    }
    return items.commit(path, node, context);
}

ImportPlan read_wildcard_file(const QString& path)
{
    return read_text_file_plan(path, &read_wildcard_text);
}

ImportPlan read_wildcard_folder(const QString& path, const ImportProgress& progress)
{
    ImportPlan plan;
    FolderReader(plan, progress).read(path);
    return plan;
}

}  // namespace sorvane::interchange
