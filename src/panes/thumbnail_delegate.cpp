/*
 * Paints a view's items either as rows with a small thumbnail before the label or as grid cells
 * with a larger one above the title. It does this by filling in the style option that
 * QStyledItemDelegate draws from. Image references from the model are resolved to files once and
 * kept in paths_ until forget_paths. The loader is asked for a thumbnail each time a cell's option
 * is built; until it is Ready, a transparent pixmap of the same side stands in, so labels keep
 * their place. Row height depends on whether the item has a reference, while grid cells all have
 * one size.
 */
#include "panes/thumbnail_delegate.h"

#include "panes/image_manager.h"

#include <QIcon>
#include <QPainter>
#include <QPalette>

namespace sorvane {

ThumbnailDelegate::ThumbnailDelegate(ThumbnailLoader* loader, int row_height, int image_role, QObject* parent,
                                     Layout layout)
    : QStyledItemDelegate(parent)
    , loader_(loader)
    , row_height_(row_height)
    , image_role_(image_role)
    , layout_(layout)
{
}

QSize ThumbnailDelegate::grid_cell(const QFontMetrics& metrics)
{
    // The thumbnail, two lines of title under it, and a margin all round.
    return {GRID_THUMBNAIL + 24, GRID_THUMBNAIL + 2 * metrics.lineSpacing() + 16};
}

std::optional<QString> ThumbnailDelegate::path_of(const QString& reference) const
{
    const auto found = paths_.constFind(reference);
    if (found != paths_.constEnd()) {
        return *found;
    }
    // Both found paths and empty results are stored, so a reference that resolves to nothing is
    // not looked up again until forget_paths.
    return *paths_.insert(reference, image_manager::resolve_path(reference));
}

QPixmap ThumbnailDelegate::no_image_mark(const QPalette& palette, int side)
{
    QPixmap mark(side, side);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.color(QPalette::Mid), 1.5));
    // The box is inset by 15% on each side; a side of 36 gives an inset of 5.4 and a box of 25.2.
    const QRectF box = QRectF(mark.rect()).adjusted(side * 0.15, side * 0.15, -side * 0.15, -side * 0.15);
    painter.drawRect(box);
    painter.drawLine(box.topLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomLeft());
    return mark;
}

QSize ThumbnailDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (layout_ == Layout::Grid) {
        return grid_cell(option.fontMetrics);
    }
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The height depends only on whether the reference is non-empty, not on whether its file
    // exists.
    const bool has_image = !index.data(image_role_).toString().isEmpty();
    size.setHeight(has_image ? THUMBNAIL_ROW_HEIGHT : row_height_);
    return size;
}

void ThumbnailDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QString reference = index.data(image_role_).toString();
    const int side = layout_ == Layout::Grid ? GRID_THUMBNAIL : ROW_THUMBNAIL;
    if (layout_ == Layout::Grid) {
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->decorationAlignment = Qt::AlignCenter;
        option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
        option->features |= QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideRight;
    }
    // A row without an image gets no decoration, so its label starts at the left edge.
    if (reference.isEmpty() && layout_ == Layout::Rows) {
        return;
    }
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = QSize(side, side);
    if (reference.isEmpty()) {
        QPixmap empty(side, side);  // the titles of the grid stay in line
        empty.fill(Qt::transparent);
        option->icon = QIcon(empty);
        return;
    }
    const std::optional<QString> path = path_of(reference);
    const ThumbnailLoader::Lookup found =
        path ? loader_->get(*path, thumbnail_cache::Flavor::Normal) : ThumbnailLoader::Lookup{};
    if (path && found.state == ThumbnailLoader::State::Ready) {
        option->icon = QIcon(found.pixmap);
    } else if (!path || found.state == ThumbnailLoader::State::Failed) {
        option->icon = QIcon(no_image_mark(option->palette, side));
    } else {
        QPixmap empty(side, side);  // keeps the label in place until the thumbnail comes
        empty.fill(Qt::transparent);
        option->icon = QIcon(empty);
    }
}

}  // namespace sorvane
