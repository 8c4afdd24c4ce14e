#include "panes/thumbnail_loader.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

constexpr int kJobsPerThread = 4;

struct Stamp {
    qint64 mtime = -1;
    qint64 size = -1;
};

Stamp stamp_of(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return {};
    }
    return {info.lastModified().toMSecsSinceEpoch(), info.size()};
}

}  // namespace

QString ThumbnailLoader::Request::key() const
{
    return (flavor == thumbnail_cache::Flavor::Normal ? u"n:"_s : u"l:"_s) + path;
}

ThumbnailLoader::ThumbnailLoader(QObject* parent, int threads)
    : QObject(parent)
    // One core is left to the GUI thread, so painting and input never wait behind decoding.
    , threads_(threads > 0 ? threads : std::max(1, QThread::idealThreadCount() - 1))
{
    pool_.setMaxThreadCount(threads_);
    // Everything asked for while one event is handled (a paint of the view) is one pass.
    pass_end_.setSingleShot(true);
    pass_end_.setInterval(0);
    connect(&pass_end_, &QTimer::timeout, this, [this] { end_paint_pass(); });
}

ThumbnailLoader::~ThumbnailLoader()
{
    pool_.clear();
    pool_.waitForDone();
}

ThumbnailLoader::Lookup ThumbnailLoader::get(const QString& path, thumbnail_cache::Flavor flavor)
{
    return look_up({path, flavor}, false);
}

ThumbnailLoader::Lookup ThumbnailLoader::get_kept(const QString& path, thumbnail_cache::Flavor flavor)
{
    return look_up({path, flavor}, true);
}

ThumbnailLoader::Lookup ThumbnailLoader::look_up(const Request& request, bool kept)
{
    const QString key = request.key();
    if (const Entry* entry = memory_.object(key)) {
        const Stamp now = stamp_of(request.path);
        if (now.mtime == entry->mtime && now.size == entry->size) {
            return entry->failed ? Lookup{State::Failed, {}} : Lookup{State::Ready, entry->pixmap};
        }
        memory_.remove(key);  // the image changed on disk
    }
    if (running_.contains(key)) {
        return {};
    }
    if (kept) {
        const bool queued = std::any_of(kept_.begin(), kept_.end(), [&](const Request& r) { return r.key() == key; });
        if (!queued) {
            kept_.push_back(request);
            start_jobs();
        }
        return {};
    }
    if (!this_pass_keys_.contains(key)) {
        this_pass_keys_.insert(key);
        this_pass_.push_back(request);
    }
    if (!pass_end_.isActive()) {
        pass_end_.start();
    }
    return {};
}

void ThumbnailLoader::end_paint_pass()
{
    // The rows asked for now are the rows in view: they replace the queue, so
    // rows scrolled away since the last pass are dropped before they start.
    queue_ = std::move(this_pass_);
    this_pass_ = {};
    this_pass_keys_.clear();
    start_jobs();
}

void ThumbnailLoader::start_jobs()
{
    // A few jobs per worker are handed over at once, so a worker goes on to
    // the next without waiting for the GUI thread to take each result (a
    // cached thumbnail is read in well under a millisecond); few enough that
    // rows scrolled away are still dropped before they start.
    while (running() < threads_ * kJobsPerThread && (!kept_.empty() || !queue_.empty())) {
        std::deque<Request>& from = kept_.empty() ? queue_ : kept_;
        const Request request = from.front();
        from.pop_front();
        const QString key = request.key();
        if (running_.contains(key) || memory_.contains(key)) {
            continue;
        }
        running_.insert(key);
        pool_.start([this, request] {
            // The stamp is taken before reading, so a file replaced meanwhile is read again next time.
            const Stamp stamp = stamp_of(request.path);
            QImage image = thumbnail_cache::thumbnail(request.path, request.flavor).image;
            QMetaObject::invokeMethod(
                this,
                [this, request, image = std::move(image), stamp] {
                    finished(request, image, stamp.mtime, stamp.size);
                },
                Qt::QueuedConnection);
        });
    }
}

void ThumbnailLoader::finished(const Request& request, const QImage& image, qint64 mtime, qint64 size)
{
    const QString key = request.key();
    running_.remove(key);
    auto* entry = new Entry{image.isNull() ? QPixmap() : QPixmap::fromImage(image), image.isNull(), mtime, size};
    const int kib = static_cast<int>(qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    memory_.insert(key, entry, kib);
    emit ready(request.path);
    start_jobs();
}

}  // namespace sorvane
