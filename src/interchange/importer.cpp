#include "interchange/importer.h"

#include "interchange/collection_reader.h"
#include "interchange/read_context.h"
#include "interchange/styles_csv.h"
#include "interchange/style_json.h"
#include "interchange/wildcard_reader.h"
#include "shell/i18n.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace sorvane::interchange {

using namespace Qt::Literals::StringLiterals;

namespace {

// A .json file: a list of styles, or a wildcard collection.
ImportPlan read_json(const QString& path)
{
    ImportPlan plan;
    plan.root.name = QFileInfo(path).completeBaseName();
    ReadContext context(plan);
    if (const std::optional<JsonFile> file = load_json_file(path, context)) {
        if (is_style_list(file->value)) {
            read_style_list(*file, path, plan.root, context);
        } else {
            read_json_collection_into(*file, path, 0, plan.root, context);
        }
    }
    return plan;
}

ImportPlan read_file(ImportFormat format, const QString& path)
{
    switch (format) {
    case ImportFormat::WildcardFile:
        return read_wildcard_file(path);
    case ImportFormat::StylesCsv:
        return read_styles_csv(path);
    case ImportFormat::Json:
        return read_json(path);
    case ImportFormat::Collection:
    case ImportFormat::WildcardFolder:
        break;
    }
    return read_collection(path);
}

// Adds the lines of one file to `count`, stopping once it reaches `limit`.
void count_file_lines(const QString& path, qint64 limit, qint64& count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    constexpr qint64 chunk_bytes = 64 * 1024;
    QByteArray chunk;
    char last = '\n';
    while (count < limit && !(chunk = file.read(chunk_bytes)).isEmpty()) {
        for (const char c : std::as_const(chunk)) {
            // A CR starts a line end; the LF after it belongs to the same one.
            if (c == '\r' || (c == '\n' && last != '\r')) {
                ++count;
            }
            last = c;
        }
    }
    if (last != '\n' && last != '\r') {
        ++count;
    }
}

}  // namespace

qint64 count_lines_up_to(const QString& path, qint64 limit)
{
    qint64 count = 0;
    if (!QFileInfo(path).isDir()) {
        if (import_format_of(path)) {
            count_file_lines(path, limit, count);
        }
        return std::min(count, limit);
    }
    // Hidden files and folders are neither listed nor entered, as the folder reader skips them.
    QDirIterator it(path, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    int files = 0;
    while (count < limit && it.hasNext() && ++files <= MAX_FILES) {
        const QString file = it.next();
        if (import_format_of(file)) {
            count_file_lines(file, limit, count);
        }
    }
    return std::min(count, limit);
}

std::optional<ImportFormat> import_format_of(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        return ImportFormat::WildcardFolder;
    }
    const QString suffix = info.suffix().toLower();
    if (suffix == u"txt") {
        return ImportFormat::WildcardFile;
    }
    if (suffix == u"csv") {
        return ImportFormat::StylesCsv;
    }
    if (suffix == u"json") {
        return ImportFormat::Json;
    }
    if (suffix == u"yaml" || suffix == u"yml") {
        return ImportFormat::Collection;
    }
    return std::nullopt;
}

ImportPlan read_import(const QString& path, const ImportProgress& progress)
{
    const std::optional<ImportFormat> format = import_format_of(path);
    if (!format || !QFileInfo::exists(path)) {
        ImportPlan plan;
        plan.root.name = QFileInfo(path).completeBaseName();
        plan.problems.push_back({path, 0, QFileInfo::exists(path) ? t(u"読み込めない種類のファイルです"_s)
                                                                 : t(u"ファイルもフォルダもありません"_s)});
        return plan;
    }
    // Inside files the readers ask whether to stop: the question goes to
    // `progress` with the figures it was last told, so a cancel is seen in
    // the middle of a large file and the progress shown does not move back.
    const qint64 size = QFileInfo(path).size();
    qint64 last_done = 0;
    qint64 last_total = std::max<qint64>(size, 1);
    ImportProgress tracked;
    std::function<bool()> stop;
    if (progress) {
        tracked = [&progress, &last_done, &last_total](qint64 done, qint64 total) {
            last_done = done;
            last_total = total;
            return progress(done, total);
        };
        stop = [&progress, &last_done, &last_total] { return !progress(last_done, last_total); };
    }
    const StopCheck stop_check(std::move(stop));
    if (*format == ImportFormat::WildcardFolder) {
        return read_wildcard_folder(path, tracked);
    }
    ImportPlan plan = read_file(*format, path);
    if (plan.cancelled) {
        return plan;
    }
    prune_empty(plan.root, plan.empty);
    if (progress && !progress(size, size)) {
        plan.cancelled = true;
    }
    return plan;
}

}  // namespace sorvane::interchange
