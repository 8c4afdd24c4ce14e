#pragma once

#include "panes/thumbnail_cache.h"

#include <QCache>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <deque>

namespace sorvane {

// Thumbnails for views: made on worker threads through the desktop's
// thumbnail cache and kept in memory in a bounded least-recently-used cache,
// so a list of any length holds only the thumbnails lately shown. Views ask
// for thumbnails while they paint; what one paint pass asked for and is not
// in memory becomes the whole queue, in the order asked, so the rows in view
// come first and rows scrolled away are never made. A thumbnail in memory is
// checked against its image's modification time and size on every look-up,
// so a replaced image gets a new one. Lives on the GUI thread.
class ThumbnailLoader final : public QObject {
    Q_OBJECT

public:
    // Most memory the thumbnails in memory take, in KiB: some five hundred of 128 px.
    static constexpr int MEMORY_KIB = 24 * 1024;

    enum class State { Pending, Ready, Failed };
    struct Lookup {
        State state = State::Pending;
        // The thumbnail when Ready.
        QPixmap pixmap;
    };

    // A loader making thumbnails on `threads` worker threads (0: one per core but one, at least one).
    explicit ThumbnailLoader(QObject* parent = nullptr, int threads = 0);
    // Waits for the thumbnails being made; those still queued are dropped.
    ~ThumbnailLoader() override;
    Q_DISABLE_COPY_MOVE(ThumbnailLoader)

    // The thumbnail of the image file when it is in memory and current;
    // otherwise Pending, and it is asked for as part of the current paint pass.
    Lookup get(const QString& path, thumbnail_cache::Flavor flavor);
    // As get, but the request outlives later paint passes (a preview shown on hover).
    Lookup get_kept(const QString& path, thumbnail_cache::Flavor flavor);

    // Thumbnails waiting for a worker (those the paint pass going on asked for too), and being made.
    int queued() const { return static_cast<int>(kept_.size() + queue_.size() + this_pass_.size()); }
    int running() const { return static_cast<int>(running_.size()); }
    // The number of worker threads.
    int threads() const { return threads_; }
    // Thumbnails held in memory.
    int in_memory() const { return static_cast<int>(memory_.count()); }

signals:
    // A thumbnail of the image was made (or found not to decode).
    void ready(const QString& path);

private:
    struct Request {
        QString path;
        thumbnail_cache::Flavor flavor;
        QString key() const;
    };
    struct Entry {
        QPixmap pixmap;
        bool failed = false;
        qint64 mtime = 0;
        qint64 size = 0;
    };

    Lookup look_up(const Request& request, bool kept);
    void end_paint_pass();
    void start_jobs();
    void finished(const Request& request, const QImage& image, qint64 mtime, qint64 size);

    QThreadPool pool_;
    int threads_;
    QCache<QString, Entry> memory_{MEMORY_KIB};
    std::deque<Request> kept_;        // asked for with get_kept, served first
    std::deque<Request> queue_;       // what the latest paint pass asked for
    std::deque<Request> this_pass_;   // what the paint pass going on asks for
    QSet<QString> this_pass_keys_;
    QSet<QString> running_;
    QTimer pass_end_;
};

}  // namespace sorvane
