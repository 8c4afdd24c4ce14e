/*
 * Reads the URL list of dropped data and keeps each local file's path in order; null data or data
 * without URLs gives an empty list.
 */
#include "widgets/dropped_files.h"

#include <QMimeData>
#include <QUrl>

namespace sorvane {

QStringList dropped_file_paths(const QMimeData* data)
{
    QStringList paths;
    if (data == nullptr || !data->hasUrls()) {
        return paths;
    }
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            paths << url.toLocalFile();
        }
    }
    return paths;
}

}  // namespace sorvane
