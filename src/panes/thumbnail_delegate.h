#pragma once

#include "panes/thumbnail_loader.h"

#include <QHash>
#include <QStyledItemDelegate>

#include <optional>

namespace sorvane {

// Draws the rows of the item list with their items' sample images: a row
// whose item has an image is taller and shows its thumbnail before the
// label (an empty box while it is being made, the "no image" mark when the
// image is missing or does not decode); a row without an image keeps the
// plain row height. Thumbnails come from the loader, asked for only for the
// rows painted.
class ThumbnailDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    // The side of the thumbnail box in a row, and the height of a row with one.
    static constexpr int ROW_THUMBNAIL = 36;
    static constexpr int THUMBNAIL_ROW_HEIGHT = ROW_THUMBNAIL + 4;

    // The side of the thumbnail in a cell of the grid, and the cell's size.
    static constexpr int GRID_THUMBNAIL = 128;
    static QSize grid_cell(const QFontMetrics& metrics);

    // Rows: rows without an image are `row_height` high. Grid: cells of
    // grid_cell's size with the thumbnail above the title (an empty box for
    // an item without an image). `image_role` is the model role holding the
    // image reference.
    enum class Layout { Rows, Grid };
    ThumbnailDelegate(ThumbnailLoader* loader, int row_height, int image_role, QObject* parent,
                      Layout layout = Layout::Rows);
    Q_DISABLE_COPY_MOVE(ThumbnailDelegate)

    // The file an image reference names, looked up once per reference until forget_paths.
    std::optional<QString> path_of(const QString& reference) const;
    // Drops the looked-up files (the rows were rebuilt, a file may have appeared).
    void forget_paths() { paths_.clear(); }

    // The mark drawn for an image that cannot be shown, in the palette's colours.
    static QPixmap no_image_mark(const QPalette& palette, int side);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    ThumbnailLoader* loader_;
    int row_height_;
    int image_role_;
    Layout layout_;
    mutable QHash<QString, std::optional<QString>> paths_;
};

}  // namespace sorvane
