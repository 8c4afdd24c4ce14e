/*
 * Gives buttons a compact look in the interface font family and makes item views show rows of one
 * fixed height. The family is looked up in the font database once and then reused.
 * set_up_pane_view sets selection, editing and scrolling behaviour, then fixes the row height
 * through a delegate parented to the view.
 */
#include "widgets/styles.h"

#include "shell/config.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFontDatabase>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace sorvane::styles {

namespace {

class FixedRowDelegate final : public QStyledItemDelegate {
public:
    FixedRowDelegate(int pixels, QObject* parent) : QStyledItemDelegate(parent), pixels_(pixels) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The width still comes from the base delegate; only the height is forced, whatever the
        // font or content.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(pixels_);
        return size;
    }

private:
    int pixels_;
};

}  // namespace

QString ui_family()
{
    // Runs on the first call only; candidates are tried in configured order, the first installed
    // one wins, and an empty string means none was found.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const QString& candidate : config::ui_font_candidates()) {
            if (installed.contains(candidate)) {
                return candidate;
            }
        }
        return QString();
    }();
    return family;
}

void make_compact(QAbstractButton* button)
{
    button->setStyleSheet(QStringLiteral("padding: 3px 2px; min-width: 0px;"));
    QFont font = button->font();
    if (!ui_family().isEmpty()) {
        font.setFamily(ui_family());
    }
    font.setPointSize(config::FONT_SIZE - 1);
    button->setFont(font);
}

void set_row_height(QAbstractItemView* view, int pixels)
{
    view->setItemDelegate(new FixedRowDelegate(pixels, view));
    if (auto* tree = qobject_cast<QTreeView*>(view)) {
        // Every row now has the same height, so the tree can skip measuring each row.
        tree->setUniformRowHeights(true);
    }
}

void set_up_pane_view(QTreeView* view, int row_height)
{
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAutoScroll(false);
    view->setDragEnabled(false);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    set_row_height(view, row_height);
}

}  // namespace sorvane::styles
