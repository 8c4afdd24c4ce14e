// The category tree pane: construction, rebuilding the rows, selection and
// pick numbers. The toolbar commands live in category_tree_commands.cpp,
// dragging in category_tree_drag.cpp, the right-click menus and the export
// in category_tree_menus.cpp.
#include "panes/category_tree.h"

#include "library/data_store.h"
#include "library/record_view.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/marquee.h"
#include "widgets/styles.h"
#include "widgets/tooltip.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

// Shows the store's categories as a tree of rows under two strips of buttons. It keeps the row
// selection, the store's selected category and the store's open categories in step, and numbers
// rows in the order the user picked them. Each rearranging library change rebuilds the model from
// the DataStore; rebuild_rows then reopens the stored open categories, widens the column to the
// widest shown row and restores the previous selection. Selection changes flow through _on_select
// into report_selection, which stores the single selected category and calls on_select only when
// the id differs from the last one reported. The counters rebuilding_ and quiet_toggles_ mark
// stretches where selection and expand signals come from the panel's own work, so those are
// neither reported nor stored.
CategoryTreePanel::CategoryTreePanel(QWidget* master, DataStore& data_store, OnSelect on_select,
                                     BulkTray bulk_tray, OnDelete on_delete)
    : QWidget(master)
    , ds_(data_store)
    , on_select_(std::move(on_select))
    , bulk_tray_(std::move(bulk_tray))
    , on_delete_(std::move(on_delete))
{
    setObjectName(u"category_panel"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    build_toolbar();
    build_tree();

    // Turns the rows a sweep reports into ids, in the sweep's order, so that order becomes the
    // pick order.
    const auto number_rows = [this](const MarqueeSelection::RowList& rows) {
        std::vector<std::string> order;
        order.reserve(static_cast<std::size_t>(rows.size()));
        for (const QPersistentModelIndex& row : rows) {
            order.push_back(model_->id_of(row));
        }
        _update_pick_numbers(order);
    };
    marquee_ = new MarqueeSelection(
        tree_,
        [this] {
            MarqueeSelection::RowList rows;
            // Only rows reachable through open branches are offered, from top to bottom.
            for (const int node : visible_nodes()) {
                rows << QPersistentModelIndex(model_->index_of_node(node));
            }
            return rows;
        },
        [this, number_rows](const std::optional<MarqueeSelection::RowList>& order) {
            // When a row order comes with the callback it becomes the pick order. Without one, the
            // numbers follow the selection's own pick order.
            if (order) {
                number_rows(*order);
            } else {
                _update_pick_numbers();
            }
        },
        number_rows);
    drag_ = new RowDrag(this, tree_, marquee_);

    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { _on_select(); });
    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& index) { _on_row_toggled(index, true); });
    connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& index) { _on_row_toggled(index, false); });
    tree_->viewport()->installEventFilter(this);
    new TreeRowTooltip(tree_, [this](const QModelIndex& row) { return _tooltip_for_row(model_->id_of(row)); });
    following_ = ds_.subscribe([this](const LibraryChange& change) { follow(change); });
    // Nothing is selected yet, so this first refresh selects the store's remembered category.
    refresh();
}

void CategoryTreePanel::follow(const LibraryChange& change)
{
    // The rows show names and counts: an edit of an item's fields changes neither.
    if (change.rearranged()) {
        // Any rearranging change rebuilds every row rather than patching the model.
        refresh();
    }
}

CategoryTreePanel::~CategoryTreePanel()
{
    // The tree goes before the members that its signals reach.
    tree_->viewport()->removeEventFilter(this);
    disconnect(tree_->selectionModel(), nullptr, this, nullptr);
    disconnect(tree_, nullptr, this, nullptr);
}

// ---------------------------------------------------------------------------
// Construction

void CategoryTreePanel::build_toolbar()
{
    struct Button {
        QString label;
        QString tip;
        QString name;
        std::function<void()> command;
    };
    // Two rows of three buttons: adding and renaming on top, deleting and moving below. reorder
    // takes -1 for up and +1 for down.
    const std::vector<std::vector<Button>> rows{
        {{t(u"親追加"_s), t(u"一番上の階層に新しいカテゴリを追加します。"_s), u"add_parent_button"_s,
          [this] { add_parent(); }},
         {t(u"子追加"_s), t(u"選択中のカテゴリの下に、子カテゴリを追加します。"_s), u"add_child_button"_s,
          [this] { add_child(); }},
         {t(u"名前"_s), t(u"選択中のカテゴリの名前を変更します。"_s), u"rename_button"_s,
          [this] { rename_selected(); }}},
        {{t(u"削除"_s), t(u"選択中のカテゴリを削除します。中の子カテゴリとアイテムも一緒に消えます。"_s),
          u"delete_button"_s, [this] { delete_selected(); }},
         {u"↑"_s, t(u"選択中のカテゴリを一つ上へ移動します。(移動ロック中は使えません)"_s), u"up_button"_s,
          [this] { reorder(-1); }},
         {u"↓"_s, t(u"選択中のカテゴリを一つ下へ移動します。(移動ロック中は使えません)"_s), u"down_button"_s,
          [this] { reorder(+1); }}},
    };
    for (const std::vector<Button>& row : rows) {
        auto* strip = new QWidget(this);
        auto* row_layout = new QHBoxLayout(strip);
        // 1 px around every button: 1 px at the edges, 2 px between neighbours.
        row_layout->setContentsMargins(1, 1, 1, 1);
        row_layout->setSpacing(2);
        for (const Button& entry : row) {
            QPushButton* button = make_button(entry.label, entry.tip, entry.name);
            connect(button, &QPushButton::clicked, this, entry.command);
            row_layout->addWidget(button);
        }
        // Each strip is stacked above the tree, which build_tree adds to the same layout
        // afterwards.
        layout()->addWidget(strip);
    }
}

QPushButton* CategoryTreePanel::make_button(const QString& label, const QString& tip, const QString& name)
{
    auto* button = new QPushButton(label, this);
    button->setObjectName(name);
    styles::make_compact(button);
    // Each button takes an equal share of the row's spare width.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // NoFocus keeps a click on a button from taking focus away from the tree.
    button->setFocusPolicy(Qt::NoFocus);
    new Tooltip(button, tip);
    return button;
}

void CategoryTreePanel::build_tree()
{
    tree_ = new QTreeView(this);
    tree_->setObjectName(u"category_tree"_s);
    // The model is parented to the view, so it lives as long as the tree.
    model_ = new CategoryTreeModel(tree_);
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    // The column is sized by fit_column: a long or deep label widens it and the
    // view scrolls sideways instead of cutting the label and its count.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(QHeaderView::Interactive);
    tree_->setTextElideMode(Qt::ElideNone);
    styles::set_up_pane_view(tree_, config::CATEGORY_ROW_HEIGHT);
    layout()->addWidget(tree_);
    // A stretch of 1 gives all spare height to the tree, while the button strips keep their
    // natural height.
    static_cast<QVBoxLayout*>(layout())->setStretchFactor(tree_, 1);
}

// ---------------------------------------------------------------------------
// Rows

void CategoryTreePanel::refresh()
{
    // rebuilding_ holds back _on_select's reports while the rebuild changes the selection several
    // times; report_selection then runs once on the final state.
    ++rebuilding_;
    rebuild_rows();
    --rebuilding_;
    // A selected category that went leaves another one (or none) selected.
    report_selection();
}

void CategoryTreePanel::rebuild_rows()
{
    // Read before the model is rebuilt, while the old rows still map to ids.
    const std::vector<std::string> remembered = selected_ids();
    // Reopening rows restores the store's own state, so _on_row_toggled must neither write it back
    // nor refit the column for each row.
    ++quiet_toggles_;
    model_->rebuild(ds_);
    for (const std::string& id : ds_.open_categories()) {
        const QModelIndex index = model_->index_of(id);
        if (index.isValid()) {
            tree_->setExpanded(index, true);
        }
    }
    --quiet_toggles_;
    // A single fit after all rows are open, instead of one per expansion.
    fit_column();

    std::vector<std::string> existing;
    for (const std::string& id : remembered) {
        if (model_->index_of(id).isValid()) {
            existing.push_back(id);
        }
    }
    // Several surviving ids are reselected together. Otherwise the first remembered id is
    // selected, or the store's selected category when nothing was selected; select ignores an id
    // that has no row.
    if (existing.size() > 1) {
        select_rows(existing);
        return;
    }
    const std::optional<std::string> first = !remembered.empty() ? std::optional(remembered.front())
                                                                  : ds_.selected_category();
    if (first) {
        select(*first);
    }
}

void CategoryTreePanel::select(std::string_view id)
{
    const QModelIndex index = model_->index_of(id);
    if (!index.isValid()) {
        return;
    }
    // ClearAndSelect with Rows replaces any multi-row selection and makes this row current.
    tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scroll_to(index);
}

void CategoryTreePanel::reveal(std::string_view id)
{
    // Unknown ids are ignored.
    if (!ds_.has_category(id)) {
        return;
    }
    bool opened = false;
    const std::vector<std::string> open = ds_.open_categories();
    // Walks every ancestor up to the root and opens the closed ones in the store; the tree shows
    // them open only after refresh.
    for (std::optional<std::string> up = ds_.get_parent_id(id); up; up = ds_.get_parent_id(*up)) {
        if (std::find(open.begin(), open.end(), *up) == open.end()) {
            ds_.set_category_open(*up, true);
            opened = true;
        }
    }
    if (opened) {
        refresh();
    }
    // Setting reported_ first means report_selection will not pass this id to on_select when the
    // selection changes below.
    reported_ = std::string(id);
    select(id);
}

void CategoryTreePanel::select_rows(const std::vector<std::string>& ids)
{
    QItemSelection selection;
    QModelIndex first;
    for (const std::string& id : ids) {
        const QModelIndex index = model_->index_of(id);
        if (index.isValid()) {
            selection.select(index, index);
            if (!first.isValid()) {
                first = index;
            }
        }
    }
    // When no id has a row, the current selection is left as it is.
    if (!first.isValid()) {
        return;
    }
    // One change of the selection, reported once.
    tree_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current row without dropping any of the newly selected rows.
    tree_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    scroll_to(first);
}

void CategoryTreePanel::scroll_to(const QModelIndex& index)
{
    bool opens = false;
    // Only whether some ancestor is closed matters, so the walk stops at the first closed one.
    for (QModelIndex up = index.parent(); up.isValid() && !opens; up = up.parent()) {
        opens = !tree_->isExpanded(up);
    }
    // Scrolling opens the row's closed ancestors; those are not the user's doing.
    ++quiet_toggles_;
    tree_->scrollTo(index);
    --quiet_toggles_;
    // Rows that just appeared may be wider, so the column is refitted only then.
    if (opens) {
        fit_column();
    }
}

void CategoryTreePanel::fit_column()
{
    // As wide as the widest shown row, and never narrower than the view, so
    // that selections and tints span the whole row.
    const int width = std::max(tree_->viewport()->width(), widest_row());
    if (tree_->columnWidth(0) != width) {
        tree_->setColumnWidth(0, width);
    }
}

int CategoryTreePanel::widest_row()
{
    if (model_->node_count() == 0) {
        return 0;
    }
    // Indentation, label and the cell's margins of every shown row. Asking
    // the view to measure each row would cost more than the rebuild itself,
    // so label widths are measured with the font and remembered: most labels
    // stay the same from one rebuild to the next.
    const QFontMetrics metrics(tree_->font());
    const auto label_width = [&](const QString& label) {
        auto found = label_widths_.constFind(label);
        if (found == label_widths_.constEnd()) {
            found = label_widths_.insert(label, metrics.horizontalAdvance(label));
        }
        return found.value();
    };
    // The fixed part of a row's width is measured once on the first row, as its size hint minus
    // its label width, and is added for every row.
    const int margins = tree_->sizeHintForIndex(model_->index_of_node(0)).width() - label_width(model_->shown_label(0));
    // With root decoration, even top-level rows are indented one step.
    const int root_depth = tree_->rootIsDecorated() ? 1 : 0;
    std::vector<int> open_ends;  // where the subtrees of the open rows above end
    int widest = 0;
    for (int node = 0; node < model_->node_count();) {
        // Pops the open ancestors whose subtrees end at or before this node, so the stack size is
        // the node's depth. Example: if node 0 is open with subtree_end 3, nodes 1 and 2 get depth
        // 1, and node 3 pops the entry and gets depth 0.
        while (!open_ends.empty() && node >= open_ends.back()) {
            open_ends.pop_back();
        }
        const int indent = (root_depth + static_cast<int>(open_ends.size())) * tree_->indentation();
        widest = std::max(widest, indent + label_width(model_->shown_label(node)));
        // An open row steps into its children. A closed row jumps to subtree_end, skipping its
        // hidden descendants.
        if (model_->has_child_rows(node) && tree_->isExpanded(model_->index_of_node(node))) {
            open_ends.push_back(model_->subtree_end(node));
            ++node;
        } else {
            node = model_->subtree_end(node);
        }
    }
    // The cache is cleared once it holds more than four widths per node and refills on the next
    // call.
    if (label_widths_.size() > 4 * model_->node_count()) {
        label_widths_.clear();  // labels of rows long gone
    }
    return widest + margins;
}

std::vector<int> CategoryTreePanel::selected_nodes() const
{
    std::vector<int> nodes;
    for (const QItemSelectionRange& range : tree_->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            // Indexes that map to no node are skipped. Ranges can name a row more than once, so
            // the list is sorted and deduplicated below, leaving it in node order.
            const int node = model_->node_of(model_->index(row, 0, range.parent()));
            if (node >= 0) {
                nodes.push_back(node);
            }
        }
    }
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

std::vector<std::string> CategoryTreePanel::selected_ids() const
{
    std::vector<std::string> ids;
    for (const int node : selected_nodes()) {
        ids.push_back(model_->id_of_node(node));
    }
    return ids;
}

std::optional<std::string> CategoryTreePanel::get_selected() const
{
    const std::vector<int> nodes = selected_nodes();
    if (nodes.empty()) {
        return std::nullopt;
    }
    const int focus = model_->node_of(tree_->currentIndex());
    // binary_search relies on the sorted order from selected_nodes. The current row counts only
    // while it is selected; otherwise the lowest selected node is used.
    const bool focus_selected = std::binary_search(nodes.begin(), nodes.end(), focus);
    return model_->id_of_node(focus_selected ? focus : nodes.front());
}

std::vector<std::string> CategoryTreePanel::get_selected_all() const
{
    std::vector<std::string> ids;
    for (const int node : selected_nodes()) {
        // A row inside a closed branch is not shown, so it does not count.
        bool shown = true;
        for (QModelIndex up = model_->index_of_node(node).parent(); up.isValid() && shown; up = up.parent()) {
            shown = tree_->isExpanded(up);
        }
        if (shown) {
            ids.push_back(model_->id_of_node(node));
        }
    }
    return ids;
}

std::vector<std::string> CategoryTreePanel::get_selected_in_pick_order() const
{
    const std::vector<std::string> selected = selected_ids();
    const std::unordered_set<std::string> selected_set(selected.begin(), selected.end());
    std::vector<std::string> order;
    std::unordered_set<std::string> taken;
    // Ids picked earlier come first, in pick order, and taken keeps a duplicate in
    // selection_order_ from appearing twice.
    for (const std::string& id : selection_order_) {
        if (selected_set.count(id) != 0 && taken.insert(id).second) {
            order.push_back(id);
        }
    }
    // Selected ids missing from the pick order follow in node order. Example: a pick order of [c,
    // a] with a, b and c selected gives [c, a, b].
    for (const std::string& id : selected) {
        if (taken.insert(id).second) {
            order.push_back(id);
        }
    }
    return order;
}

std::optional<std::string> CategoryTreePanel::row_id_at(int y) const
{
    // Only the height matters: probe at the left edge of the column. Outside
    // the viewport there is no row, although the view would name the row
    // scrolled out of sight there.
    if (y < 0 || y >= tree_->viewport()->height()) {
        return std::nullopt;
    }
    const QModelIndex index = tree_->indexAt(QPoint(0, y));
    if (!index.isValid()) {
        return std::nullopt;
    }
    // Ids are read from column 0, whichever column the probe hit.
    return model_->id_of(index.siblingAtColumn(0));
}

std::vector<int> CategoryTreePanel::visible_nodes() const
{
    std::vector<int> nodes;
    for (int node = 0; node < model_->node_count();) {
        nodes.push_back(node);
        const bool open = model_->has_child_rows(node) && tree_->isExpanded(model_->index_of_node(node));
        // Each shown row is listed, and a closed branch is jumped over with subtree_end, so the
        // list is in display order.
        node = open ? node + 1 : model_->subtree_end(node);
    }
    return nodes;
}

std::vector<std::string> CategoryTreePanel::_visible_rows() const
{
    std::vector<std::string> ids;
    for (const int node : visible_nodes()) {
        ids.push_back(model_->id_of_node(node));
    }
    return ids;
}

// Keeps only the ids with no ancestor in the list. Example: with b a child of a, the list [a, b,
// c] gives [a, c].
std::vector<std::string> CategoryTreePanel::_prune_nested(const std::vector<std::string>& ids) const
{
    const std::unordered_set<std::string> listed(ids.begin(), ids.end());
    std::vector<std::string> kept;
    for (const std::string& id : ids) {
        bool nested = false;
        for (std::optional<std::string> up = ds_.get_parent_id(id); up && !nested; up = ds_.get_parent_id(*up)) {
            nested = listed.count(*up) != 0;
        }
        if (!nested) {
            kept.push_back(id);
        }
    }
    return kept;
}

// Counts this category's own items plus, recursively, those of every descendant.
std::size_t CategoryTreePanel::_count_all(std::string_view id) const
{
    std::size_t count = ds_.get_items(id).size();
    if (const json::Object* node = ds_.get_category(id)) {
        for (const json::Value& child : CategoryView(*node).children()) {
            count += _count_all(CategoryView(child).id());
        }
    }
    return count;
}

// Uses the same walk as _count_all but gathers the items: this category's first, then each child's
// subtree in child order.
json::Array CategoryTreePanel::_collect_items(std::string_view id) const
{
    json::Array items = ds_.get_items(id);
    if (const json::Object* node = ds_.get_category(id)) {
        for (const json::Value& child : CategoryView(*node).children()) {
            json::Array below = _collect_items(CategoryView(child).id());
            items.insert(items.end(), std::make_move_iterator(below.begin()), std::make_move_iterator(below.end()));
        }
    }
    return items;
}

QString CategoryTreePanel::_tooltip_for_row(std::string_view id) const
{
    const json::Object* node = ds_.get_category(id);
    if (node == nullptr) {
        return {};
    }
    QStringList lines{QString::fromStdString(ds_.get_category_path(id))};
    const qlonglong direct = static_cast<qlonglong>(ds_.get_items(id).size());
    const json::Array& children = CategoryView(*node).children();
    // A category with children shows both its direct and its total item counts; a leaf shows one
    // count, since the two would be equal.
    if (!children.empty()) {
        lines << t(u"子カテゴリ: {n} 件"_s, {{u"n"_s, static_cast<qlonglong>(children.size())}});
        lines << t(u"アイテム: 直下 {direct} 件 / 合計 {total} 件"_s,
                   {{u"direct"_s, direct}, {u"total"_s, static_cast<qlonglong>(_count_all(id))}});
    } else {
        lines << t(u"アイテム: {n} 件"_s, {{u"n"_s, direct}});
    }
    return lines.join(u'\n');
}

// ---------------------------------------------------------------------------
// Selection and pick numbers

void CategoryTreePanel::_on_select()
{
    // During a sweep the rectangle selection numbers the rows itself.
    if (!marquee_->active()) {
        _update_pick_numbers();
    }
    // Nothing is reported during a rebuild or while several rows are selected; refresh reports
    // once at the end.
    if (rebuilding_ == 0 && selected_nodes().size() <= 1) {
        report_selection();
    }
}

void CategoryTreePanel::report_selection()
{
    // A multi-row selection leaves both the store and reported_ unchanged.
    if (selected_nodes().size() > 1) {
        return;
    }
    const std::optional<std::string> id = get_selected();
    if (!id) {
        reported_.reset();  // choosing the same category again is then a new choice
        return;
    }
    // Storing the same id again would only write the file once more.
    if (ds_.selected_category() != id) {
        ds_.set_selected_category(*id);
    }
    // on_select runs only when the chosen id changes, so selecting the same row again after a
    // rebuild does not call it.
    if (id == reported_) {
        return;
    }
    reported_ = id;
    if (on_select_) {
        on_select_(*id);
    }
}

void CategoryTreePanel::_update_pick_numbers(const std::optional<std::vector<std::string>>& order)
{
    if (order) {
        // A sweep's order replaces the old pick order. The next line then drops ids that are no
        // longer selected and appends selected ones not yet in it.
        selection_order_ = *order;
    }
    selection_order_ = get_selected_in_pick_order();
    std::vector<int> numbered;
    // A lone selected row gets no number; numbering starts at two rows.
    if (selection_order_.size() >= 2) {
        for (const std::string& id : selection_order_) {
            numbered.push_back(model_->node_of(id));
        }
    }
    // The column is refitted while numbers are shown and once more when they go away; with no
    // numbers before or after, nothing is refitted.
    const bool renumbered = !numbered.empty() || numbered_rows_;
    numbered_rows_ = !numbered.empty();
    model_->set_pick_numbers(numbered);
    if (renumbered) {
        fit_column();  // numbers lengthen the labels
    }
}

void CategoryTreePanel::_on_row_toggled(const QModelIndex& index, bool open)
{
    if (quiet_toggles_ > 0) {
        return;  // the program's own expansions fit the column once they are done
    }
    fit_column();
    const std::string& id = model_->id_of(index);
    // An index with no id is not written to the store.
    if (!id.empty()) {
        ds_.set_category_open(id, open);
    }
}

}  // namespace sorvane
