// The item list pane: construction, the rows of the category and search
// views, selection with pick numbers, the row tooltip and the ↑ ↓ buttons.
// Dragging and the pick-order sort live in item_list_drag.cpp, the item menu
// in item_list_menus.cpp.
#include "panes/item_list.h"

#include "library/record_view.h"
#include "panes/category_tree.h"
#include "panes/item_list_model.h"
#include "panes/thumbnail_delegate.h"
#include "panes/thumbnail_loader.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/context_menu.h"
#include "widgets/marquee.h"
#include "widgets/safe_paste.h"
#include "widgets/styles.h"
#include "widgets/tooltip.h"
#include "widgets/viewport_mouse.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <unordered_map>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// Wraps a category path in corner brackets; rows from a subcategory or a search result carry it as
// their prefix, while the shown category's own items get none.
QString bracketed(const QString& path)
{
    return u"【"_s + path + u"】"_s;
}

}  // namespace

// Builds the search row, the ↑ ↓ row, the list and then the grid, which reuses the list's model,
// so the order of these calls matters. It then subscribes to library changes, gives each view its
// own marquee, drag and tooltip, and makes the list's helpers the active ones, since the grid
// starts hidden.
ItemListPanel::ItemListPanel(QWidget* master, DataStore& data_store, OnSelect on_select, OnNavigate on_navigate)
    : QWidget(master)
    , ds_(data_store)
    , on_select_(std::move(on_select))
    , on_navigate_(std::move(on_navigate))
{
    setObjectName(u"item_panel"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_search_row();
    build_button_row();
    build_tree();
    build_grid();
    // Kept in following_; every library change then reaches follow().
    following_ = ds_.subscribe([this](const LibraryChange& change) { follow(change); });
    attach_view_helpers(tree_, list_marquee_, list_drag_);
    attach_view_helpers(grid_, grid_marquee_, grid_drag_);
    marquee_ = list_marquee_;
    drag_ = list_drag_;

    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { _on_select(); });
    // quiet_search_ is raised while code sets the text, so only typing starts a search.
    connect(search_entry_, &QLineEdit::textChanged, this, [this] {
        if (quiet_search_ == 0) {
            _on_search_change();
        }
    });
    connect(name_only_, &QCheckBox::toggled, this, [this](bool checked) { _on_name_only_changed(checked); });
    // Lets eventFilter take Escape in the search box and clear the search.
    search_entry_->installEventFilter(this);
}

// The rectangle selection, the drag, the mouse routing and the row tooltip
// with its preview, for one of the two views.
void ItemListPanel::attach_view_helpers(QAbstractItemView* view, MarqueeSelection*& marquee, RowDrag*& drag)
{
    // Turns the marquee's index order into row numbers, leaving out indexes that have become
    // invalid since they were taken.
    const auto rows_of = [](const MarqueeSelection::RowList& order) {
        std::vector<int> rows;
        rows.reserve(static_cast<std::size_t>(order.size()));
        for (const QPersistentModelIndex& index : order) {
            if (index.isValid()) {
                rows.push_back(index.row());
            }
        }
        return rows;
    };
    // The first callback may get no order, and then the stored pick order is used; the second
    // always hands over the marquee's order, which then replaces the stored one.
    marquee = new MarqueeSelection(
        view, {},
        [this, rows_of](const std::optional<MarqueeSelection::RowList>& order) {
            _update_selection_numbers(order ? std::optional(rows_of(*order)) : std::nullopt);
        },
        [this, rows_of](const MarqueeSelection::RowList& order) { _update_selection_numbers(rows_of(order)); });
    drag = new RowDrag(this, view, marquee);
    // Mouse events on the viewport come through eventFilter, which acts only for the view now
    // shown.
    view->viewport()->installEventFilter(this);
    // Tooltip text is looked up by the row's key; a row whose record is gone gets an empty string.
    auto* tip = new TreeRowTooltip(view, [this](const QModelIndex& row) {
        return _tooltip_for_row(row.data(ItemListModel::RowKeyRole).toString().toStdString()).value_or(QString());
    });
    // ask_only is false here: if the large thumbnail is not ready, the row's normal thumbnail is
    // shown instead.
    tip->set_picture_for_row([this](const QModelIndex& row) { return preview_of(row, false); });
}

ItemListPanel::~ItemListPanel()
{
    // The child widgets would go after this object's members; nothing of
    // theirs may call back, and the list with its helpers goes first.
    tree_->viewport()->removeEventFilter(this);
    grid_->viewport()->removeEventFilter(this);
    search_entry_->removeEventFilter(this);
    disconnect(tree_->selectionModel(), nullptr, this, nullptr);
    disconnect(tree_->verticalScrollBar(), nullptr, this, nullptr);
    disconnect(search_entry_, nullptr, this, nullptr);
    disconnect(name_only_, nullptr, this, nullptr);
    _clear_drop_marks();
    list_drag_->hide_tooltip();
    grid_drag_->hide_tooltip();
    // The grid goes first: the selection model both views use was made for the list view, so the
    // list must outlive the grid.
    delete grid_;
    delete tree_;
}

// ---------------------------------------------------------------------------
// Construction

void ItemListPanel::build_search_row()
{
    auto* row = new QWidget(this);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(2, 2, 2, 2);
    row_layout->setSpacing(2);

    search_entry_ = new QLineEdit(row);
    search_entry_->setObjectName(u"search_entry"_s);
    // At least six digits wide, plus 8 pixels for the frame.
    search_entry_->setMinimumWidth(search_entry_->fontMetrics().horizontalAdvance(u"000000"_s) + 8);
    attach_context_menu(search_entry_);
    guard_paste_keys(search_entry_);
    new Tooltip(search_entry_,
                t(u"登録名で絞り込みます。(Ctrl+F)\n「名前だけ」を外すと、本文・ネガティブ・備考・カテゴリ名も探します。\n入力すると即座に絞り込まれ、Escキーで解除できます。"_s));

    name_only_ = new QCheckBox(t(u"名前だけ"_s), row);
    name_only_->setObjectName(u"name_only"_s);
    // Starts from the setting kept in the store.
    name_only_->setChecked(ds_.search_name_only());
    new Tooltip(name_only_, t(u"チェック中は登録名だけを探します。\n外すと本文・ネガティブ・備考・カテゴリ名からも探します。"_s));

    auto* clear = new QPushButton(t(u"解除"_s), row);
    clear->setObjectName(u"clear_button"_s);
    styles::make_compact(clear);
    // NoFocus keeps the keyboard focus where it was when the button is clicked.
    clear->setFocusPolicy(Qt::NoFocus);
    connect(clear, &QPushButton::clicked, this, [this] { clear_search(); });
    new Tooltip(clear, t(u"検索を解除して、元のカテゴリ表示に戻します。(Esc)"_s));

    row_layout->addWidget(search_entry_, 1);
    row_layout->addWidget(name_only_);
    row_layout->addWidget(clear);
    layout()->addWidget(row);
}

void ItemListPanel::build_button_row()
{
    auto* row = new QWidget(this);
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 0);
    row_layout->setSpacing(1);
    // Makes one compact button; direction -1 moves the selected item up and +1 down through
    // reorder().
    const auto add = [&](const QString& label, const QString& tip, const QString& name, int direction) {
        auto* button = new QPushButton(label, row);
        button->setObjectName(name);
        styles::make_compact(button);
        // Two characters wide.
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(u"00"_s) + 8);
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, direction] { reorder(direction); });
        new Tooltip(button, tip);
        row_layout->addWidget(button);
    };
    add(u"↑"_s, t(u"選択中のアイテムを一つ上へ移動します。(移動ロック中・検索中は使えません)"_s), u"up_button"_s, -1);
    add(u"↓"_s, t(u"選択中のアイテムを一つ下へ移動します。(移動ロック中・検索中は使えません)"_s), u"down_button"_s, +1);
    row_layout->addStretch(1);
    layout()->addWidget(row);
}

void ItemListPanel::build_tree()
{
    tree_ = new QTreeView(this);
    tree_->setObjectName(u"item_tree"_s);
    // The model is parented to the list view; the grid shows the same model, so both views hold
    // the same rows.
    model_ = new ItemListModel(tree_);
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setIndentation(0);
    // The column is as wide as the longest label in view (at least the view's
    // width), so long labels scroll sideways; measuring only the rows in view
    // keeps a list of any length cheap.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(QHeaderView::Interactive);
    tree_->header()->setResizeContentsPrecision(0);
    // Scrolling brings other rows into view whose labels may be longer, so the width is measured
    // again.
    connect(tree_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { fit_column(); });
    styles::set_up_pane_view(tree_, config::ROW_HEIGHT);
    // Rows with a sample image are taller and show its thumbnail, made off the
    // GUI thread; the view is repainted as thumbnails arrive.
    thumbnails_ = new ThumbnailLoader(this);
    delegate_ = new ThumbnailDelegate(thumbnails_, config::ROW_HEIGHT, ItemListModel::ImageRole, tree_);
    tree_->setItemDelegate(delegate_);
    // Off because rows with a thumbnail are taller than plain ones.
    tree_->setUniformRowHeights(false);
    connect(thumbnails_, &ThumbnailLoader::ready, tree_->viewport(), qOverload<>(&QWidget::update));
    // After a reset, rows may point at other images, so the paths the delegate remembers are
    // dropped.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { delegate_->forget_paths(); });
    layout()->addWidget(tree_);
    static_cast<QVBoxLayout*>(layout())->setStretchFactor(tree_, 1);
}

void ItemListPanel::build_grid()
{
    grid_ = new QListView(this);
    grid_->setObjectName(u"item_grid"_s);
    grid_->setViewMode(QListView::IconMode);
    grid_->setModel(model_);
    // One selection for both views: switching keeps what is picked and the pick order.
    QItemSelectionModel* own = grid_->selectionModel();
    grid_->setSelectionModel(tree_->selectionModel());
    // After the swap the grid's own selection model is unused and is deleted; every selection call
    // in the pane goes through tree_'s model.
    delete own;
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setMovement(QListView::Static);
    grid_->setResizeMode(QListView::Adjust);
    grid_->setWrapping(true);
    grid_->setFlow(QListView::LeftToRight);
    grid_->setUniformItemSizes(true);
    grid_->setWordWrap(true);
    grid_->setSpacing(0);
    // As in the list, the pane's own drag handling owns the pointer while a button is held.
    grid_->setDragEnabled(false);
    grid_->setAutoScroll(false);
    grid_->setIconSize(QSize(ThumbnailDelegate::GRID_THUMBNAIL, ThumbnailDelegate::GRID_THUMBNAIL));
    // Every cell is one size, worked out from the font metrics.
    grid_->setGridSize(ThumbnailDelegate::grid_cell(grid_->fontMetrics()));
    grid_delegate_ = new ThumbnailDelegate(thumbnails_, config::ROW_HEIGHT, ItemListModel::ImageRole, grid_,
                                           ThumbnailDelegate::Layout::Grid);
    grid_->setItemDelegate(grid_delegate_);
    connect(thumbnails_, &ThumbnailLoader::ready, grid_->viewport(), qOverload<>(&QWidget::update));
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { grid_delegate_->forget_paths(); });
    // Starts hidden; the list is the view shown first.
    grid_->hide();
    layout()->addWidget(grid_);
    static_cast<QVBoxLayout*>(layout())->setStretchFactor(grid_, 1);
}

QAbstractItemView* ItemListPanel::view() const
{
    // The view shown now; the other is hidden but keeps the same model and selection.
    return grid_mode_ ? static_cast<QAbstractItemView*>(grid_) : tree_;
}

void ItemListPanel::set_grid_view(bool on)
{
    // Asking for the mode already shown changes nothing, so a sweep under way is not cancelled.
    if (on == grid_mode_) {
        return;
    }
    QAbstractItemView* before = view();
    const bool had_focus = before->hasFocus();
    // A sweep, tooltip or marks belonging to the old view are ended before the helpers switch,
    // since they would otherwise be left on a hidden view.
    marquee_->cancel();
    drag_->hide_tooltip();
    clear_all_marks();
    grid_mode_ = on;
    marquee_ = on ? grid_marquee_ : list_marquee_;
    drag_ = on ? grid_drag_ : list_drag_;
    before->hide();
    view()->show();
    // The selection model is shared, so the current row carries over and is scrolled into sight.
    if (const QModelIndex focus = view()->currentIndex(); focus.isValid()) {
        view()->scrollTo(focus);
    }
    // Focus moves across only when the old view had it.
    if (had_focus) {
        view()->setFocus(Qt::OtherFocusReason);
    }
}

void ItemListPanel::set_category_tree_widget(CategoryTreePanel* panel)
{
    category_tree_widget_ = panel;
    if (panel == nullptr) {
        drop_target_.reset();
        return;
    }
    // The tree pane may be destroyed before this one; the QPointer lets each callback check, with
    // row_at then giving nullopt and the marks doing nothing.
    const QPointer<CategoryTreePanel> pane(panel);
    CategoryDropTarget target;
    target.tree = panel->tree();
    target.row_at = [pane](int y) { return pane ? pane->row_id_at(y) : std::nullopt; };
    target.show_item_drop_marks = [pane](std::string_view id) {
        if (pane) {
            pane->show_item_drop_marks(id);
        }
    };
    target.clear_drop_marks = [pane] {
        if (pane) {
            pane->_clear_drop_marks();
        }
    };
    drop_target_ = std::move(target);
}

CategoryTreePanel* ItemListPanel::category_tree_widget() const
{
    return category_tree_widget_.data();
}

void ItemListPanel::set_category_drop_target(std::optional<CategoryDropTarget> target)
{
    // A target given directly replaces any pane set before, so category_tree_widget() returns null
    // afterwards.
    category_tree_widget_.clear();
    drop_target_ = std::move(target);
}

bool ItemListPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == search_entry_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            clear_search();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // Objects other than the two viewports go to the base filter.
    if (watched != tree_->viewport() && watched != grid_->viewport()) {
        return QWidget::eventFilter(watched, event);
    }
    if (watched != view()->viewport()) {
        return false;  // the hidden view
    }
    // Only hover moves, with no button held; ask_only true returns whatever the large lookup
    // holds, without the normal-thumbnail fallback.
    if (event->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
        // The preview of the row under the pointer is made while the tooltip waits.
        if (const std::optional<int> row = row_at(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            preview_of(model_->index(*row), true);
        }
    }
    // When the router returns a value, that value says whether the event is consumed; otherwise
    // resizes still refit the column.
    if (const std::optional<bool> consumed = route_viewport_mouse<ItemListPanel>(
            *this, event,
            {&ItemListPanel::_on_press, &ItemListPanel::_on_motion, &ItemListPanel::_on_release,
             &ItemListPanel::_on_right_click})) {
        return *consumed;
    }
    if (event->type() == QEvent::Resize) {
        fit_column();
    }
    return false;
}

// The image reference is turned into a path by the list delegate; no reference or no path gives an
// empty pixmap. With ask_only the large lookup's pixmap is returned in any state; otherwise only a
// ready large thumbnail is used.
QPixmap ItemListPanel::preview_of(const QModelIndex& row, bool ask_only) const
{
    const QString reference = row.data(ItemListModel::ImageRole).toString();
    const std::optional<QString> path = reference.isEmpty() ? std::nullopt : delegate_->path_of(reference);
    if (!path) {
        return {};
    }
    const ThumbnailLoader::Lookup large = thumbnails_->get_kept(*path, thumbnail_cache::Flavor::Large);
    if (ask_only || large.state == ThumbnailLoader::State::Ready) {
        return large.pixmap;
    }
    // Not made yet (the pointer came to rest quickly): the row's own thumbnail, shown larger.
    const ThumbnailLoader::Lookup normal = thumbnails_->get(*path, thumbnail_cache::Flavor::Normal);
    return normal.pixmap;
}

// ---------------------------------------------------------------------------
// Views and rows

void ItemListPanel::set_category(const std::optional<std::string>& id)
{
    // Choosing a category leaves any search: the results are dropped and the box emptied without
    // starting a new search.
    current_category_ = id;
    search_mode_ = false;
    search_results_ = {};
    set_search_text_quietly({});
    refresh();
}

void ItemListPanel::clear_search()
{
    set_search_text_quietly({});
    search_mode_ = false;
    search_results_ = {};
    refresh();
}

void ItemListPanel::set_search_text_quietly(const QString& text)
{
    // A counter rather than a flag, so a quiet set inside another stays quiet.
    ++quiet_search_;
    search_entry_->setText(text);
    --quiet_search_;
}

void ItemListPanel::refresh()
{
    // Taken before the rows change, since it reads the old rows' refs.
    const ViewState kept = view_state();
    // Its row numbers belong to the old rows; restore_view_state rebuilds it from the kept
    // selection.
    selection_order_.clear();
    if (search_mode_) {
        // Search rows are keyed by result index and category rows by item id; with no category the
        // list is empty.
        model_->set_rows(result_rows(), ItemListModel::KeyForm::ResultIndex);
    } else if (current_category_) {
        model_->set_rows(_collect_rows(), ItemListModel::KeyForm::ItemId);
    } else {
        model_->set_rows({}, ItemListModel::KeyForm::ItemId);
    }
    fit_column();
    restore_view_state(kept);
}

ItemListPanel::ViewState ItemListPanel::view_state() const
{
    ViewState state;
    // The old row count, so restore_view_state can tell whether rows may still be at the same
    // numbers.
    state.rows = model_->size();
    for (const int r : selected_rows()) {
        state.selected.emplace_back(r, model_->ref(r));
    }
    state.order = selection_order_;
    // The list's current index, which is the grid's too since the selection model is shared.
    if (const QModelIndex focus = tree_->currentIndex(); focus.isValid()) {
        state.focus.emplace(focus.row(), model_->ref(focus.row()));
    }
    state.scroll = {view()->horizontalScrollBar()->value(), view()->verticalScrollBar()->value()};
    return state;
}

// A rebuild that shows the same items (an edit was written, the tree's counts
// changed) must not take the selection away from under the user: the rows,
// their pick order, the focus row and the scroll position come back, without
// reporting the selection again.
void ItemListPanel::restore_view_state(const ViewState& state)
{
    if (state.selected.empty() && !state.focus && state.scroll.isNull()) {
        return;  // nothing to give back
    }
    // Where each kept row is now: the same row when it still shows the same
    // item, else the row that shows that item now, if any (items came, went
    // or moved); rows whose items are gone drop out.
    const bool same_rows = model_->size() == state.rows;
    const auto now = [&](const std::pair<int, ItemRef>& row) -> std::optional<int> {
        if (same_rows && row.first < model_->size() && model_->ref(row.first) == row.second) {
            return row.first;
        }
        const std::optional<int> found = model_->first_row_of_item(row.second.item_id);
        return found && model_->ref(*found).item_id == row.second.item_id ? found : std::nullopt;
    };
    // Kept by old row, so the pick order can be translated. Example: rows 2 and 5 are selected
    // with order 5, 2; the item at 2 is now at 3 and the one at 5 is gone, so moved is {2→3} and
    // the order becomes just 3.
    std::map<int, int> moved;  // old row -> new row
    for (const auto& row : state.selected) {
        if (const std::optional<int> at = now(row)) {
            moved.emplace(row.first, *at);
        }
    }
    // While this is raised, _on_select still renumbers the picks but does not report the
    // selection.
    ++quiet_selection_;
    selection_order_.clear();
    for (const int old_row : state.order) {
        if (const auto found = moved.find(old_row); found != moved.end()) {
            selection_order_.push_back(found->second);
        }
    }
    QItemSelection selection;
    for (const auto& [old_row, row] : moved) {
        selection.select(model_->index(row), model_->index(row));
    }
    // One ClearAndSelect, so the selection changes once, and to nothing when no kept row survived.
    tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (const std::optional<int> focus = state.focus ? now(*state.focus) : std::nullopt) {
        // NoUpdate moves the focus row without touching the selection just set.
        tree_->selectionModel()->setCurrentIndex(model_->index(*focus), QItemSelectionModel::NoUpdate);
    }
    --quiet_selection_;
    // The scroll ranges follow the new rows only once the view has laid them out.
    view()->doItemsLayout();
    view()->horizontalScrollBar()->setValue(state.scroll.x());
    view()->verticalScrollBar()->setValue(state.scroll.y());
}

void ItemListPanel::fit_column()
{
    // Short labels still fill the row, so the whole row takes the selection colour.
    const int wanted =
        std::max(tree_->viewport()->width(), static_cast<const QAbstractItemView*>(tree_)->sizeHintForColumn(0));
    // Resized only on a difference, since this runs on every scroll step.
    if (tree_->header()->sectionSize(0) != wanted) {
        tree_->header()->resizeSection(0, wanted);
    }
}

void ItemListPanel::follow(const LibraryChange& change)
{
    // In search mode every change refreshes, whatever it touched.
    if (search_mode_) {
        // The results stay until the user searches again (or moves items
        // here), each shown with its record as it is now.
        refresh();
        return;
    }
    // No category chosen: the list is empty and stays so.
    if (!current_category_) {
        return;
    }
    // The shown category is gone: the panel falls back to no category.
    if (!ds_.has_category(*current_category_)) {
        set_category(std::nullopt);
        return;
    }
    // A whole replacement, any change to the categories, or items changed under the shown branch.
    if (change.replaced || change.categories || shows_any_of(change)) {
        refresh();
    }
}

bool ItemListPanel::shows_any_of(const LibraryChange& change) const
{
    // The list shows the chosen category and every category below it.
    for (const auto& entry : change.items) {
        // Walks from each changed category up through its parents. Example: with A shown, a change
        // in A/B/C checks C, then B, then A, and matches.
        for (std::optional<std::string> id = entry.first; id; id = ds_.get_parent_id(*id)) {
            if (*id == *current_category_) {
                return true;
            }
        }
    }
    return false;
}

ItemRows ItemListPanel::_collect_rows() const
{
    ItemRows rows;
    // current_category_ must be set; refresh calls this only then.
    collect_into(*current_category_, std::nullopt, rows);
    return rows;
}

void ItemListPanel::collect_into(const std::string& category_id, const std::optional<QString>& relative_path,
                                 ItemRows& rows) const
{
    // Depth first: the category's own items, then each child's branch in turn.
    const json::Value* list = ds_.items().find(category_id);
    // A category without a list counts as empty: it adds no list entry, but its children are still
    // visited.
    const std::size_t count = list != nullptr ? list->as_array().size() : 0;
    if (count > 0) {
        // Each row pairs the index of its list entry with the record's position in that list.
        const auto index = static_cast<std::uint32_t>(rows.lists.size());
        rows.lists.push_back(
            {category_id, *list, relative_path ? std::optional(bracketed(*relative_path)) : std::nullopt});
        for (std::size_t position = 0; position < count; ++position) {
            rows.rows.push_back({index, static_cast<std::uint32_t>(position)});
        }
    }
    for (const json::Value& child : CategoryView(ds_.get_category(category_id)).children()) {
        const CategoryView child_node(child);
        // Children whose id is not text are skipped, with their whole branch.
        if (!child_node.id_is_text()) {
            continue;
        }
        const QString name = child_node.name();
        // Example: with A shown, items of its child B carry 【B】 and items of B's child C carry
        // 【B/C】.
        collect_into(child_node.id(), relative_path ? *relative_path + u'/' + name : name, rows);
    }
}

ItemRows ItemListPanel::result_rows() const
{
    // Each result shows its record as it is now: at its old place when that
    // still holds its id, else the first record with its id in its list,
    // else the first anywhere in the library (it was moved); a record that is
    // gone is shown as it was found. Path and category stay the ones found.
    ItemRows rows;
    rows.rows.reserve(search_results_.size());
    // For each search list: the entry for its snapshot, the entry for the list as it is now if
    // that differs, and its bracketed prefix.
    std::vector<std::uint32_t> found_list(search_results_.lists.size());
    std::vector<std::optional<std::uint32_t>> current_list(search_results_.lists.size());
    std::vector<QString> prefixes(search_results_.lists.size());
    for (std::size_t l = 0; l < search_results_.lists.size(); ++l) {
        const SearchResults::List& list = search_results_.lists[l];
        prefixes[l] = bracketed(list.path);
        found_list[l] = static_cast<std::uint32_t>(rows.lists.size());
        rows.lists.push_back({list.category_id, list.items, prefixes[l]});
        const json::Value* now = ds_.items().find(list.category_id);
        // The snapshot from the search is always an entry. If the category's list is now missing
        // or no longer shares with that snapshot, the current list is added as a second entry,
        // empty when missing.
        if (now == nullptr || !now->shares_with(list.items)) {
            current_list[l] = static_cast<std::uint32_t>(rows.lists.size());
            rows.lists.push_back({list.category_id, now != nullptr ? *now : json::Value(), prefixes[l]});
        }
    }

    // The first place of each item id in a changed list, made when first needed.
    using Positions = std::unordered_map<std::string_view, std::uint32_t>;
    // try_emplace keeps the first position when an id repeats.
    const auto positions_of = [](const json::Array& records) {
        Positions positions;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const ItemView record(records[i]);
            if (record.id_is_text()) {
                positions.try_emplace(record.id(), static_cast<std::uint32_t>(i));
            }
        }
        return positions;
    };
    std::vector<std::optional<Positions>> own_positions(search_results_.lists.size());
    // Where each item id is now, built only when a record has left its list.
    std::optional<std::unordered_map<std::string_view, std::pair<const std::string*, std::uint32_t>>> everywhere;
    // Keyed by result list and destination category, so each place an item moved to is added once
    // per result list, under the result's category id and prefix.
    std::map<std::pair<std::uint32_t, const std::string*>, std::uint32_t> moved_lists;
    const auto find_elsewhere = [&](std::uint32_t result_list, std::string_view item_id) -> std::optional<ItemRows::Row> {
        if (!everywhere) {
            everywhere.emplace();
            for (const auto& [category_id, list] : ds_.items()) {
                const json::Array& records = list.as_array();
                for (std::size_t i = 0; i < records.size(); ++i) {
                    const ItemView record(records[i]);
                    if (record.id_is_text()) {
                        everywhere->try_emplace(record.id(), &category_id, static_cast<std::uint32_t>(i));
                    }
                }
            }
        }
        const auto found = everywhere->find(item_id);
        if (found == everywhere->end()) {
            return std::nullopt;
        }
        const auto [category, position] = found->second;
        const auto [entry, added] = moved_lists.try_emplace({result_list, category}, 0);
        if (added) {
            // A new entry holds the destination category's list as it is now, but keeps the
            // result's own category id and path.
            entry->second = static_cast<std::uint32_t>(rows.lists.size());
            rows.lists.push_back({search_results_.lists[result_list].category_id, *ds_.items().find(*category),
                                  prefixes[result_list]});
        }
        return ItemRows::Row{entry->second, position};
    };

    for (const SearchResults::Hit& hit : search_results_.hits) {
        // By default the record as it was found, which stays when it cannot be found anywhere now.
        ItemRows::Row row{found_list[hit.list], hit.position};
        if (const std::optional<std::uint32_t> current = current_list[hit.list]) {
            const std::string_view item_id =
                ItemView(search_results_.lists[hit.list].items.as_array()[hit.position]).id();
            const json::Array& now = rows.lists[*current].items.as_array();
            // The cheap case first: the same position in the current list still holds the same id.
            if (hit.position < now.size() && ItemView(now[hit.position]).has_id(item_id)) {
                row = {*current, hit.position};
            } else {
                std::optional<Positions>& positions = own_positions[hit.list];
                if (!positions) {
                    positions = positions_of(now);
                }
                const auto found = positions->find(item_id);
                if (found != positions->end()) {
                    row = {*current, found->second};
                } else if (const std::optional<ItemRows::Row> moved = find_elsewhere(hit.list, item_id)) {
                    row = *moved;
                }
            }
        }
        rows.rows.push_back(row);
    }
    return rows;
}

void ItemListPanel::_on_search_change()
{
    // A query of only spaces counts as empty and leaves search mode.
    const QString query = search_entry_->text().trimmed();
    if (query.isEmpty()) {
        search_mode_ = false;
        search_results_ = {};
        refresh();
        return;
    }
    search_mode_ = true;
    // The results are kept until the next search, run with the name-only box as it is now.
    search_results_ = search_.run(ds_, query, name_only_->isChecked());
    refresh();
}

void ItemListPanel::_on_name_only_changed(bool checked)
{
    // Stored with the library's next save; no undo step.
    ds_.set_search_name_only(checked);
    // A running search is run again under the new setting.
    if (search_mode_) {
        _on_search_change();
    }
}

std::vector<std::string> ItemListPanel::_rows_for(const std::vector<std::string>& item_ids) const
{
    // Each id maps to the key of its first row; ids not shown are left out, so the result may be
    // shorter.
    std::vector<std::string> keys;
    for (const std::string& id : item_ids) {
        if (const std::optional<int> row = model_->first_row_of_item(id)) {
            keys.push_back(model_->key(*row));
        }
    }
    return keys;
}

// ---------------------------------------------------------------------------
// Selection and pick numbers

std::vector<int> ItemListPanel::selected_rows() const
{
    std::vector<int> rows;
    for (const QItemSelectionRange& range : tree_->selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r) {
            rows.push_back(r);
        }
    }
    // Sorted and without repeats, so callers can binary_search it.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void ItemListPanel::select_rows(const std::vector<int>& rows)
{
    if (rows.empty()) {
        return;
    }
    QItemSelection selection;
    for (const int r : rows) {
        const QModelIndex index = model_->index(r);
        selection.select(index, index);
    }
    // One change of the selection, reported once.
    tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QModelIndex first = model_->index(rows.front());
    // NoUpdate moves the focus to the first row without changing the selection just made.
    tree_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    view()->scrollTo(first);
}

bool ItemListPanel::select(std::string_view row_key)
{
    // Returns false when no row has this key, selecting nothing.
    const std::optional<int> row = model_->row_of_key(row_key);
    if (!row) {
        return false;
    }
    const QModelIndex index = model_->index(*row);
    // Selects just this row and makes it current in one call.
    tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view()->scrollTo(index);
    return true;
}

std::optional<ItemRef> ItemListPanel::get_selected() const
{
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) {
        return std::nullopt;
    }
    const QModelIndex focus = tree_->currentIndex();
    // The focus row when it is selected, else the lowest selected row.
    const bool focus_selected = focus.isValid() && std::binary_search(rows.begin(), rows.end(), focus.row());
    return model_->ref(focus_selected ? focus.row() : rows.front());
}

std::vector<ItemRef> ItemListPanel::get_selected_all() const
{
    const std::vector<int> rows = selected_rows();
    std::vector<char> taken(static_cast<std::size_t>(model_->size()), 0);
    std::vector<ItemRef> refs;
    refs.reserve(rows.size());
    // Each row is taken once: first the picked rows in pick order, then the rest in display order.
    // Example: rows 1, 4 and 7 selected with pick order 7, 1 give 7, 1, 4.
    const auto take = [&](int r) {
        if (!taken[static_cast<std::size_t>(r)]) {
            taken[static_cast<std::size_t>(r)] = 1;
            refs.push_back(model_->ref(r));
        }
    };
    for (const int r : selection_order_) {
        if (std::binary_search(rows.begin(), rows.end(), r)) {
            take(r);
        }
    }
    for (const int r : rows) {
        take(r);
    }
    return refs;
}

void ItemListPanel::_update_selection_numbers(const std::optional<std::vector<int>>& order)
{
    const std::vector<int> rows = selected_rows();
    std::vector<char> taken(static_cast<std::size_t>(model_->size()), 0);
    std::vector<int> picked;
    picked.reserve(rows.size());
    // An order from the marquee replaces the stored one; picks no longer selected drop out.
    for (const int r : order ? *order : selection_order_) {
        if (std::binary_search(rows.begin(), rows.end(), r) && !taken[static_cast<std::size_t>(r)]) {
            taken[static_cast<std::size_t>(r)] = 1;
            picked.push_back(r);
        }
    }
    // Rows picked together (a Shift+click range) join in display order.
    for (const int r : rows) {
        if (!taken[static_cast<std::size_t>(r)]) {
            picked.push_back(r);
        }
    }
    selection_order_ = std::move(picked);
    // Pick numbers show only when more than one row is picked.
    model_->set_pick_numbers(selection_order_.size() > 1 ? selection_order_ : std::vector<int>{});
}

void ItemListPanel::_on_select()
{
    // During a sweep the rectangle selection numbers the rows itself.
    if (!marquee_->active()) {
        _update_selection_numbers();
    }
    if (quiet_selection_ > 0) {
        return;  // the selection the user had, given back after a rebuild
    }
    const std::optional<ItemRef> item = get_selected();
    if (!item) {
        return;
    }
    if (on_select_) {
        on_select_(item->category_id, item->item_id);
    }
    // A search result also takes the tree to its category.
    if (search_mode_ && on_navigate_) {
        on_navigate_(item->category_id);
    }
}

std::optional<QString> ItemListPanel::_tooltip_for_row(std::string_view row_key) const
{
    const std::optional<int> row = model_->row_of_key(row_key);
    if (!row) {
        return std::nullopt;
    }
    // The record is read from the store now, so the tooltip shows the current title and note; a
    // record that is gone gives no tooltip.
    const ItemRef ref = model_->ref(*row);
    const json::Object* record = ds_.get_item(ref.category_id, ref.item_id);
    if (record == nullptr) {
        return std::nullopt;
    }
    const ItemView item(*record);
    // Title, then the note, or the body text on one line when there is no note; empty lines are
    // removed, so a record with an empty title shows only the second line.
    QStringList lines{item.title()};
    const QString note = item.note().trimmed();
    if (!note.isEmpty()) {
        lines << note;
    } else {
        lines << item.text().simplified();
    }
    lines.removeAll(QString());
    return lines.join(u'\n');
}

std::optional<int> ItemListPanel::row_at(const QPoint& pos) const
{
    // In the list only the height counts; outside the viewport there is no row.
    if (pos.y() < 0 || pos.y() >= view()->viewport()->height()) {
        return std::nullopt;
    }
    // In the list x is taken as 0, so a point right of a short label still hits its row.
    const QModelIndex index = grid_mode_ ? grid_->indexAt(pos) : tree_->indexAt(QPoint(0, pos.y()));
    return index.isValid() ? std::optional(index.row()) : std::nullopt;
}

std::optional<QRect> ItemListPanel::row_box(int row) const
{
    const QRect box = view()->visualRect(model_->index(row));
    // A row scrolled out of sight has no box.
    if (!box.isValid() || box.bottom() < 0 || box.top() >= view()->viewport()->height()) {
        return std::nullopt;
    }
    return box;
}

// ---------------------------------------------------------------------------
// ↑ ↓

void ItemListPanel::reorder(int direction)
{
    // No reordering in a search or while the store is locked.
    if (search_mode_ || ds_.is_locked()) {
        return;
    }
    const std::optional<ItemRef> item = get_selected();
    if (!item) {
        return;
    }
    try {
        ds_.reorder_item(item->category_id, item->item_id, direction);
    } catch (const MoveLockError&) {
        // The store may still refuse; the list then stays as it was.
        return;
    }
    // Outside a search the rows use KeyForm::ItemId, so the item id serves as the row key and the
    // moved item is found again and reselected.
    select(item->item_id);
}

}  // namespace sorvane
