/*
 * Turns a batch of image files into new items in one category. Each path is checked, its
 * generation data read, the file decoded and copied into the images folder, and its prompt,
 * negative prompt and a note built from tool and settings put into a NewItem. Files that cannot be
 * used are collected in an Outcome by reason rather than stopping the batch. All items then go to
 * the store in a single add_items call under one label, and a summary message lists the counts and
 * names. add_from_chosen_images asks for the files first.
 */
#include "panes/image_items.h"

#include "panes/image_decoding.h"
#include "panes/image_manager.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::image_items {

namespace {

// File names listed in the summary before the rest is counted.
constexpr qsizetype LISTED_NAMES = 10;

// What became of the dropped or chosen files.
struct Outcome {
    // Items ready to add, in path order.
    std::vector<NewItem> items;
    // Number of items whose fields were filled from generation data.
    int with_data = 0;
    QStringList without_data;  // file names
    QStringList not_images;  // file names
    QStringList failed;  // "name: reason"
};

// The item for one image, or the reason it cannot become one.
void read_image(const QString& path, Outcome& outcome)
{
    const QFileInfo info(path);
    // Missing files, folders and unsupported extensions are skipped before anything is read or
    // copied.
    if (!info.isFile() || !image_manager::has_image_extension(path)) {
        outcome.not_images << info.fileName();
        return;
    }
    const metadata::ReadResult read = metadata::read_generation_data(path);
    // Metadata is read before the import, so an unreadable file is never copied into the images
    // folder.
    if (read.status == metadata::ReadStatus::Unreadable) {
        outcome.failed << info.fileName() + u": "_s + read.message;
        return;
    }
    QString reference;
    try {
        // Decodes the whole file and copies it; a file that does not decode throws ImportError and
        // nothing is copied.
        reference = image_decoding::import_decodable(path);
    } catch (const image_manager::ImportError& error) {
        outcome.failed << info.fileName() + u": "_s + error.message();
        return;
    }
    NewItem item;
    // The title is the file name up to its last dot: "cat.v2.png" gives "cat.v2".
    item.title = info.completeBaseName().toStdString();
    item.image = reference.toStdString();
    // Any status other than Ok still yields an item, with only title and image set.
    if (read.status == metadata::ReadStatus::Ok) {
        item.text = read.data.prompt.toStdString();
        item.neg = read.data.negative.toStdString();
        item.note = note_of(read.data).toStdString();
        ++outcome.with_data;
    } else {
        // Why none was found, when a text block could not be read.
        outcome.without_data << (read.message.isEmpty()
                                     ? info.fileName()
                                     : info.fileName() + u": "_s + QString(read.message).replace(u'\n', u"; "_s));
    }
    outcome.items.push_back(std::move(item));
}

// The names one a line, the first LISTED_NAMES of them, then how many more.
QString name_lines(const QStringList& names)
{
    QStringList lines;
    // Example: 13 names give 10 indented lines and then a line counting the 3 more.
    for (qsizetype i = 0; i < names.size() && i < LISTED_NAMES; ++i) {
        lines << u"  "_s + names[i];
    }
    if (names.size() > LISTED_NAMES) {
        lines << u"  "_s + t(u"…ほか {count} 件"_s, {{u"count"_s, static_cast<qlonglong>(names.size() - LISTED_NAMES)}});
    }
    return lines.join(u'\n');
}

// `added` is the number of ids the store returned, which is what the first line reports.
QString summary_text(const Outcome& outcome, std::size_t added)
{
    QStringList parts;
    parts << t(u"画像から {count} 件のアイテムを登録しました。"_s, {{u"count"_s, static_cast<qulonglong>(added)}});
    parts << t(u"生成情報あり: {count} 件"_s, {{u"count"_s, static_cast<qlonglong>(outcome.with_data)}});
    if (!outcome.without_data.isEmpty()) {
        parts << t(u"生成情報なし（画像だけを登録）: {count} 件"_s,
                   {{u"count"_s, static_cast<qlonglong>(outcome.without_data.size())}}) +
                     u'\n' + name_lines(outcome.without_data);
    }
    if (!outcome.not_images.isEmpty()) {
        parts << t(u"画像ではないため読み飛ばしたファイル: {count} 件"_s,
                   {{u"count"_s, static_cast<qlonglong>(outcome.not_images.size())}}) +
                     u'\n' + name_lines(outcome.not_images);
    }
    if (!outcome.failed.isEmpty()) {
        parts << t(u"読めなかったファイル {count} 件:"_s, {{u"count"_s, static_cast<qlonglong>(outcome.failed.size())}}) +
                     u'\n' + name_lines(outcome.failed);
    }
    return parts.join(u"\n\n"_s);
}

}  // namespace

// Keeps paths with an image extension that are not folders; existence is not checked here.
QStringList image_paths_of(const QStringList& paths)
{
    QStringList images;
    for (const QString& path : paths) {
        if (image_manager::has_image_extension(path) && !QFileInfo(path).isDir()) {
            images << path;
        }
    }
    return images;
}

QString note_of(const metadata::GenerationData& data)
{
    // The tool is always the first line, even when empty; settings follow only when present.
    QStringList lines{data.tool};
    if (!data.settings.isEmpty()) {
        lines << data.settings;
    }
    return lines.join(u'\n');
}

std::vector<std::string> add_from_images(QWidget* parent, DataStore& ds, const std::string& category_id,
                                         const QStringList& paths)
{
    Outcome outcome;
    for (const QString& path : paths) {
        // Native separators and "." or ".." parts are normalised before the checks and the import.
        read_image(QDir::cleanPath(QDir::fromNativeSeparators(path)), outcome);
    }
    const std::size_t count = outcome.items.size();
    std::vector<std::string> ids;
    // The store is called only with at least one item; with none, the summary still shows,
    // reporting 0 added.
    if (count > 0) {
        const QString label = t(u"画像から {count} 件を登録"_s, {{u"count"_s, static_cast<qulonglong>(count)}});
        ids = ds.add_items(category_id, std::move(outcome.items), label);
    }
    // The summary is shown even when nothing was added, so skipped and failed files are always
    // reported.
    dialogs::information(parent, t(u"画像から新規登録"_s), summary_text(outcome, ids.size()));
    return ids;
}

std::vector<std::string> add_from_chosen_images(QWidget* parent, DataStore& ds, const std::string& category_id)
{
    const QStringList filters{t(u"画像ファイル"_s) + u" ("_s + image_manager::image_file_patterns() + u')',
                              dialogs::all_files_filter()};
    const QStringList paths = dialogs::open_file_names(parent, t(u"登録する画像を選択"_s), QString(), filters);
    // A cancelled dialog returns no ids and shows no summary.
    if (paths.isEmpty()) {
        return {};
    }
    return add_from_images(parent, ds, category_id, paths);
}

}  // namespace sorvane::image_items
