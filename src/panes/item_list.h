#pragma once

#include "library/data_store.h"
#include "panes/item_search.h"
#include "widgets/row_drag.h"

#include <QModelIndex>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QEvent;
class QAbstractItemView;
class QLineEdit;
class QListView;
class QMenu;
class QMouseEvent;
class QPoint;
class QTreeView;

namespace sorvane {

class CategoryTreePanel;
class ItemListModel;
class MarqueeSelection;
class ThumbnailDelegate;
class ThumbnailLoader;
struct ItemRows;

// The middle pane of the main window: the items of the chosen category and
// of every category below it, or the matches of a search over the whole
// library. It owns the item selection and the order in which the rows were
// picked, rearranges items by dragging (within the list or onto a category
// of the category tree) and by pick order, and offers the item menu.
class ItemListPanel final : public QWidget {
    Q_OBJECT

public:
    // Receives the selected item as (category id, item id).
    using OnSelect = std::function<void(const std::string& category_id, const std::string& item_id)>;
    // Receives the category of a selected search result.
    using OnNavigate = std::function<void(const std::string& category_id)>;
    // A command of the item menu. The bulk commands receive item references;
    // the others an empty list.
    using Action = std::function<void(const std::vector<ItemRef>& items)>;
    // The commands of the item menu, by name; an empty one is left out of the menu's effect.
    struct Actions {
        Action edit;
        Action rename;
        Action remove;
        Action duplicate;
        Action copy;
        Action copy_neg;
        Action add_tray;
        Action add_neg_tray;
        Action add_tray_bulk;
        Action add_neg_tray_bulk;
        Action delete_bulk;
    };

    // What the list uses of the category tree while items are dragged onto it.
    struct CategoryDropTarget {
        // The tree view: its screen rectangle decides whether the pointer is over it.
        QPointer<QTreeView> tree;
        // The category of the row at a height of the tree's viewport, if any.
        std::function<std::optional<std::string>(int y)> row_at;
        // Tints a category row as the place where the items will go.
        std::function<void(std::string_view category_id)> show_item_drop_marks;
        // Removes every drop mark of the tree.
        std::function<void()> clear_drop_marks;
    };

    static constexpr int DROP_BAR_HEIGHT = 3;

    // Builds the pane on master over the library: category view, no category, empty list.
    ItemListPanel(QWidget* master, DataStore& data_store, OnSelect on_select = {}, OnNavigate on_navigate = {});
    ~ItemListPanel() override;
    Q_DISABLE_COPY_MOVE(ItemListPanel)

    // --- wiring by the main window ------------------------------------------------
    // Lets items be dropped onto the categories of this category pane (null: no drops on the tree).
    void set_category_tree_widget(CategoryTreePanel* panel);
    // The category pane set by set_category_tree_widget, or null.
    CategoryTreePanel* category_tree_widget() const;
    // The same as set_category_tree_widget for any tree that offers these operations.
    void set_category_drop_target(std::optional<CategoryDropTarget> target);
    // Sets the commands of the item menu; absent leaves only the move and lock entries.
    void set_actions(std::optional<Actions> actions) { actions_ = std::move(actions); }
    // The commands of the item menu.
    const std::optional<Actions>& actions() const { return actions_; }

    // --- widgets ------------------------------------------------------------------
    // The list view (rows named by their keys; the item id in the category view).
    QTreeView* tree() const { return tree_; }
    // The grid view over the same rows and the same selection: larger
    // thumbnails with the title under each.
    QListView* grid() const { return grid_; }
    // The view shown now: the grid or the list.
    QAbstractItemView* view() const;
    // The model behind the list.
    ItemListModel* model() const { return model_; }
    // The search text field.
    QLineEdit* search_entry() const { return search_entry_; }
    // The "名前だけ" check box.
    QCheckBox* name_only() const { return name_only_; }
    // The rectangle selection of the view shown.
    MarqueeSelection* marquee() const { return marquee_; }
    // Makes and keeps the thumbnails of the rows' sample images.
    ThumbnailLoader* thumbnails() const { return thumbnails_; }

    // --- views --------------------------------------------------------------------
    // The category shown in the category view, or absent.
    const std::optional<std::string>& current_category() const { return current_category_; }
    // True while the search view is shown.
    bool search_mode() const { return search_mode_; }
    // Shows the category (absent: nothing) in the category view and empties the search text.
    void set_category(const std::optional<std::string>& id);
    // Rebuilds every row from the present state; the search view keeps its results.
    void refresh();
    // True while the grid is shown instead of the list.
    bool grid_view() const { return grid_mode_; }
    // Shows the grid (true) or the list; the selection, pick order and focus row stay.
    void set_grid_view(bool on);
    // Empties the search text and shows the category view again.
    void clear_search();

    // --- selection ----------------------------------------------------------------
    // The focused row's item when it is selected, else the first selected row's; absent when none.
    std::optional<ItemRef> get_selected() const;
    // Every selected item in pick order.
    std::vector<ItemRef> get_selected_all() const;
    // Makes the row with this key the only selected and focused row and scrolls it into view; false when there is none.
    bool select(std::string_view row_key);

    // --- commands -----------------------------------------------------------------
    // Moves the selected item one place up (-1) or down (+1) within its own category.
    void reorder(int direction);
    // Rearranges the picked items of each category into pick order, as one undo step.
    void sort_by_pick_order();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where a drag would put the items: onto a category of the tree, or
    // into the list above or below a row (no row: at the end of the list).
    struct Drop {
        bool on_tree = false;
        std::string category_id;
        std::optional<std::string> row;
        bool after = true;
    };

    // What a rebuild gives back when the same items are shown again.
    struct ViewState {
        int rows = 0;
        std::vector<std::pair<int, ItemRef>> selected;
        std::vector<int> order;
        std::optional<std::pair<int, ItemRef>> focus;
        QPoint scroll;
    };

    // --- construction, rows, search and selection (item_list.cpp) -------------------
    void build_search_row();
    void build_button_row();
    void build_tree();
    void build_grid();
    void attach_view_helpers(QAbstractItemView* view, MarqueeSelection*& marquee, RowDrag*& drag);
    ItemRows _collect_rows() const;
    void collect_into(const std::string& category_id, const std::optional<QString>& relative_path,
                      ItemRows& rows) const;
    ItemRows result_rows() const;
    void _on_search_change();
    void _on_name_only_changed(bool checked);
    void set_search_text_quietly(const QString& text);
    void fit_column();
    ViewState view_state() const;
    void restore_view_state(const ViewState& state);
    // Follows a change of the library: the rows are rebuilt when they show
    // something that changed, keeping selection, pick order, focus and scroll.
    void follow(const LibraryChange& change);
    bool shows_any_of(const LibraryChange& change) const;
    void search_after_own_move();
    std::vector<std::string> _rows_for(const std::vector<std::string>& item_ids) const;
    std::vector<int> selected_rows() const;
    void select_rows(const std::vector<int>& rows);
    void _update_selection_numbers(const std::optional<std::vector<int>>& order = std::nullopt);
    std::optional<QString> _tooltip_for_row(std::string_view row_key) const;
    // The large preview of the row's sample image when it is made (asking for
    // it otherwise); unless ask_only, the row's thumbnail while it is not.
    QPixmap preview_of(const QModelIndex& row, bool ask_only) const;
    void _on_select();
    // The row at a point of the shown view's viewport (in the list only its height counts).
    std::optional<int> row_at(const QPoint& pos) const;
    std::optional<QRect> row_box(int row) const;

    // --- dragging, drops and the pick-order sort (item_list_drag.cpp) ---------------
    bool _on_press(QMouseEvent* event);
    bool _on_motion(QMouseEvent* event);
    bool _on_release(QMouseEvent* event);
    bool finish_drag(const RowDrag::Press& press);
    void _show_tooltip(QMouseEvent* event);
    bool over_category_tree(const QPoint& global_pos) const;
    bool _drop_after(std::string_view row_key, const QPoint& pos) const;
    void _show_drop_marks(const std::optional<std::string>& row_key, bool after);
    void _clear_drop_marks();
    void clear_all_marks();
    void perform_drop(const std::string& pressed, const Drop& drop);
    void _drop_items(const std::vector<ItemRef>& items, const std::string& destination,
                     const std::optional<std::string>& target_item, bool after = true);
    void _move_to(const std::string& source_id, const std::string& item_id, const std::string& target_id);

    // --- the item menu (item_list_menus.cpp) ---------------------------------------
    void _on_right_click(QMouseEvent* event);
    QMenu* new_menu(QWidget* parent) const;
    void add_multi_entries(QMenu* menu, const std::vector<ItemRef>& picked);
    void add_single_entries(QMenu* menu);
    void add_move_entries(QMenu* menu, const ItemRef& item);
    void run_action(Action Actions::*command, const std::vector<ItemRef>& items = {}) const;
    void _toggle_lock();

    DataStore& ds_;
    StoreSubscription following_;
    OnSelect on_select_;
    OnNavigate on_navigate_;
    std::optional<Actions> actions_;
    QPointer<CategoryTreePanel> category_tree_widget_;
    std::optional<CategoryDropTarget> drop_target_;

    std::optional<std::string> current_category_;
    bool search_mode_ = false;
    SearchResults search_results_;
    ItemSearch search_;
    int quiet_search_ = 0;  // the search text is being set by the pane itself
    int quiet_selection_ = 0;  // the selection is being given back after a rebuild
    std::vector<int> selection_order_;  // the pick order, as rows of the model

    QLineEdit* search_entry_ = nullptr;
    QCheckBox* name_only_ = nullptr;
    QTreeView* tree_ = nullptr;
    QListView* grid_ = nullptr;
    bool grid_mode_ = false;
    ItemListModel* model_ = nullptr;
    // The shown view's rectangle selection and drag, and those of each view.
    MarqueeSelection* marquee_ = nullptr;
    MarqueeSelection* list_marquee_ = nullptr;
    MarqueeSelection* grid_marquee_ = nullptr;
    RowDrag* list_drag_ = nullptr;
    RowDrag* grid_drag_ = nullptr;
    ThumbnailLoader* thumbnails_ = nullptr;
    ThumbnailDelegate* delegate_ = nullptr;
    ThumbnailDelegate* grid_delegate_ = nullptr;

    // Drag state: the press, the carried rows, the tooltip and the bars, and
    // the drop that the latest motion offered.
    RowDrag* drag_ = nullptr;
    std::optional<Drop> last_drop_;
};

}  // namespace sorvane
