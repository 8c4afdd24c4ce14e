#include "panes/image_decoding.h"

#include "panes/image_manager.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::image_decoding {

namespace {

// The size a JPEG is decoded at to check it.
constexpr int CHECK_SIZE = 64;
// How many times the box a picture is brought down to, quickly, before it is
// scaled smoothly: smooth scaling straight from 12,000 pixels takes seconds.
constexpr int QUICK_STEP = 4;

// Raises Qt's allocation limit for image readers while it lives. The limit
// is one setting for the whole program; every read runs on the GUI thread.
class RaisedAllocationLimit {
public:
    RaisedAllocationLimit() : previous_(QImageReader::allocationLimit())
    {
        // 0 means no limit at all, which is already enough.
        if (previous_ != 0 && previous_ < MAX_DECODED_MIB) {
            QImageReader::setAllocationLimit(MAX_DECODED_MIB);
        }
    }
    ~RaisedAllocationLimit() { QImageReader::setAllocationLimit(previous_); }
    Q_DISABLE_COPY_MOVE(RaisedAllocationLimit)

private:
    int previous_;
};

bool larger_than(const QSize& size, const QSize& box)
{
    return size.width() > box.width() || size.height() > box.height();
}

// A JPEG larger than `box` is decoded at a fraction of its size, which its
// decoder does at little cost. Other formats are read whole: their scaled
// reading decodes the whole picture and then scales it smoothly, which is
// slower than reading it whole and scaling it here.
void scale_jpeg_while_reading(QImageReader& reader, const QSize& box)
{
    const QSize size = reader.size();
    if (reader.format() == "jpeg" && size.isValid() && larger_than(size, box)) {
        reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
}

}  // namespace

std::optional<QString> decoding_problem(const QString& path)
{
    const RaisedAllocationLimit limit;
    QImageReader reader(path);
    scale_jpeg_while_reading(reader, QSize(CHECK_SIZE, CHECK_SIZE));
    if (reader.read().isNull()) {
        return reader.errorString();
    }
    return std::nullopt;
}

QImage read_fitted(const QString& path, const QSize& box)
{
    const RaisedAllocationLimit limit;
    QImageReader reader(path);
    scale_jpeg_while_reading(reader, box * QUICK_STEP);
    QImage image = reader.read();
    if (image.isNull()) {
        return image;
    }
    if (larger_than(image.size(), box * QUICK_STEP)) {
        image = image.scaled(box * QUICK_STEP, Qt::KeepAspectRatio, Qt::FastTransformation);
    }
    if (larger_than(image.size(), box)) {
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QString import_decodable(const QString& path)
{
    if (const std::optional<QString> problem = decoding_problem(path)) {
        throw image_manager::ImportError(t(u"画像として読み込めません（{reason}）: {path}"_s,
                                           {{u"reason"_s, *problem}, {u"path"_s, QDir::toNativeSeparators(path)}}));
    }
    return image_manager::import_image(path);
}

bool refuse_unattachable(QWidget* parent, const QString& path, bool dropped)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        dialogs::warning(parent, t(u"フォルダは登録できません"_s),
                         dropped ? t(u"画像ファイルをドロップしてください。\n(フォルダがドロップされました)"_s)
                                 : t(u"画像ファイルを選択してください。\n(フォルダが選択されました)"_s));
        return true;
    }
    if (!info.isFile()) {
        dialogs::warning(parent, t(u"ファイルなし"_s),
                         t(u"ファイルが見つかりません:\n{path}"_s, {{u"path"_s, QDir::toNativeSeparators(path)}}));
        return true;
    }
    if (!image_manager::has_image_extension(path)) {
        const TValues values{{u"exts"_s, image_manager::supported_extensions_text()}};
        dialogs::warning(parent, t(u"非対応のファイル形式"_s),
                         dropped ? t(u"画像ファイルをドロップしてください。\n対応形式: {exts}"_s, values)
                                 : t(u"画像ファイルを選択してください。\n対応形式: {exts}"_s, values));
        return true;
    }
    return false;
}

}  // namespace sorvane::image_decoding
