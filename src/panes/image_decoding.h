#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class QWidget;

// Decoding the images of items: the checks a file passes before it is copied
// into the images folder (the same for a drop, the file dialog and new items
// made from images), and the preview read at the size it is shown. Very large
// pictures are read within a raised allocation limit and brought down in two
// steps (quick, then smooth), so they show rather than fail.
namespace sorvane::image_decoding {

// Most memory one decoded picture may take while it is read, in MiB: a
// 16,000 x 16,000 picture at 4 bytes a pixel. Qt's own default refuses
// pictures above 128 MiB (a 6,000 x 6,000 photo).
inline constexpr int MAX_DECODED_MIB = 1024;

// Why the file does not decode as a picture (the decoder's reason), or
// nullopt when it does. The whole file is decoded (a JPEG at a fraction of
// its size), so a file cut short or with broken image data is caught, not
// only one whose header is wrong.
std::optional<QString> decoding_problem(const QString& path);

// The picture in the file scaled down to fit `box`, keeping its aspect
// ratio and never enlarged; a null image when it does not decode.
QImage read_fitted(const QString& path, const QSize& box);

// image_manager::import_image for a file that decodes. A file that does not
// is refused with an ImportError naming it and the reason, and nothing is copied.
QString import_decodable(const QString& path);

// Shows the warning for a file that cannot become an item's image (a folder,
// a missing file, an extension outside IMAGE_EXTENSIONS) and returns true;
// returns false, showing nothing, for a file that can. `dropped` words the
// warning for a drop, otherwise for the file dialog.
bool refuse_unattachable(QWidget* parent, const QString& path, bool dropped);

}  // namespace sorvane::image_decoding
