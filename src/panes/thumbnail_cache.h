#pragma once

#include <QImage>
#include <QString>

// The desktop's shared thumbnail cache (the freedesktop.org layout that file
// managers use): thumbnails of 128 px ("normal") and 256 px ("large") under
// $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails without it), each a PNG
// named by the MD5 of the image's file:// URI and carrying the image's URI,
// modification time and size as text keys. A thumbnail whose modification
// time differs from the image's is stale and made again. Images that do not
// decode get an entry under fail/sorvane-1.0/, so they are not read again
// until they change. Every function may run on any thread.
namespace sorvane::thumbnail_cache {

// The two sizes of the cache, as the longest side in pixels.
enum class Flavor { Normal, Large };

// The longest side of a thumbnail of this flavor: 128 or 256.
int pixels(Flavor flavor);

// The cache's root folder: $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails
// when the variable is unset or not an absolute path.
QString root();

// The file:// URI of a local file, as the cache names and labels it.
QByteArray uri_of(const QString& path);

// The cache's file name for an image: the MD5 of its URI in hex, plus ".png".
QString file_name(const QString& path);

// Where the thumbnail of this flavor of the image is kept.
QString entry_path(const QString& path, Flavor flavor);

// Where the mark of an image that did not decode is kept.
QString fail_path(const QString& path);

// What looking up an image gives.
struct Thumbnail {
    // The thumbnail, no larger than the flavor's size; null when the image does not decode.
    QImage image;
    // True when it came from the cache (a thumbnail or a fail mark) without reading the image.
    bool cached = false;
};

// The thumbnail of the image at path: the cached one when it is current,
// else made from the image (decoded at the thumbnail's size) and written to
// the cache. An image that does not decode gets a fail mark and a null
// thumbnail. A cache that cannot be written still gives the thumbnail; the
// first such failure of the session is reported once in error.log.
Thumbnail thumbnail(const QString& path, Flavor flavor);

// The image decoded scaled to fit the flavor's size (never enlarged), with
// nothing read from or written to the cache; null when it does not decode.
QImage decode_scaled(const QString& path, Flavor flavor);

}  // namespace sorvane::thumbnail_cache
