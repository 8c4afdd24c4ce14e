#pragma once

#include "library/data_store.h"
#include "library/json_value.h"
#include "panes/category_tree_model.h"
#include "widgets/row_drag.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QEvent;
class QMenu;
class QMouseEvent;
class QPoint;
class QPushButton;
class QTreeView;

namespace sorvane {

class DataStore;
class MarqueeSelection;

// The left pane of the main window: the category tree with item counts, the
// selection with pick numbers, the toolbar commands, dragging categories,
// the right-click menus and the wildcard export of a category. Every change
// goes through the DataStore; the pane follows the store's change notices
// and rebuilds its rows when categories or item counts change.
//
// The pane reports a selected category only when it differs from the one it
// reported last: rebuilds give the selection back without a report, and
// reveal() selects without one.
class CategoryTreePanel final : public QWidget {
    Q_OBJECT

public:
    // Receives the id of the one selected category.
    using OnSelect = std::function<void(const std::string& category_id)>;
    // Receives item records, in order, to add to the prompt tray ("text") or the negative tray ("neg").
    using BulkTray = std::function<void(const json::Array& records, std::string_view field)>;
    // Told that categories were deleted.
    using OnDelete = std::function<void()>;

    // Modifier that hands a press to the rectangle selection (the drag helper's).
    static constexpr Qt::KeyboardModifier CTRL_MASK = RowDrag::MARQUEE_MODIFIER;
    // Largest height in pixels of the "above" and "below" bands of a target row.
    static constexpr int DROP_EDGE_PX = 7;
    // Row tag that tints a category row (in the theme's drop tag colour) while items are dragged over it.
    static constexpr const char* DROP_TAG = "droptarget";

    // Builds the pane on master over the library and shows the tree; the callbacks are optional.
    CategoryTreePanel(QWidget* master, DataStore& data_store, OnSelect on_select = {}, BulkTray bulk_tray = {},
                      OnDelete on_delete = {});
    ~CategoryTreePanel() override;
    Q_DISABLE_COPY_MOVE(CategoryTreePanel)

    // The tree view (for shortcuts, and for the item list's drops on categories).
    QTreeView* tree() const { return tree_; }
    // The model behind the tree.
    CategoryTreeModel* model() const { return model_; }
    // The rectangle selection of the tree.
    MarqueeSelection* marquee() const { return marquee_; }

    // Rebuilds every row from the library, keeping the selection.
    void refresh();
    // Makes the category's row the only selected row and scrolls it into view; unknown ids do nothing.
    void select(std::string_view id);
    // Opens the category's ancestors and selects it without reporting it, so
    // that whatever the item list shows (a search) stays.
    void reveal(std::string_view id);
    // The focus row when it is selected, else the first selected row; absent when nothing is selected.
    std::optional<std::string> get_selected() const;
    // The selected rows that are visible, in display order.
    std::vector<std::string> get_selected_all() const;
    // The selected rows in the order in which they were picked.
    std::vector<std::string> get_selected_in_pick_order() const;
    // The category id of the row at a vertical position of the viewport; absent over no row
    // and outside the viewport.
    std::optional<std::string> row_id_at(int y) const;

    // --- commands -------------------------------------------------------------
    // Rearranges the selected categories into pick order within each parent.
    void sort_by_pick_order();
    // Asks for a name and appends a new top-level category.
    void add_parent();
    // Asks for a name and appends a child to the selected category, opening it.
    void add_child();
    // Asks for a new name of the selected category.
    void rename_selected();
    // Deletes the selected categories (a parent and its descendant count once) after confirmation.
    void delete_selected();
    // Moves the selected category one place up (-1) or down (+1) among its siblings.
    void reorder(int direction);

    // --- drop marks for dragged items --------------------------------------------
    // Tints the category's row as the drop target of dragged items, clearing earlier marks.
    void show_item_drop_marks(std::string_view id);
    // Removes every drop bar and every tint.
    void _clear_drop_marks();

protected:
    // Routes the tree's mouse presses, motions and releases to the drag and menu handlers.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Zone { Above, Below, Into };
    // The drop a release would perform: the end of the top level, or a target row and zone.
    struct Drop {
        bool blank = false;
        std::string target;
        Zone zone = Zone::Into;
    };

    // --- construction and rows (category_tree.cpp; commands in category_tree_commands.cpp) ---
    void build_toolbar();
    void build_tree();
    void rebuild_rows();
    QPushButton* make_button(const QString& label, const QString& tip, const QString& name);
    std::vector<int> selected_nodes() const;
    std::vector<std::string> selected_ids() const;
    void select_rows(const std::vector<std::string>& ids);
    void scroll_to(const QModelIndex& index);
    void fit_column();
    int widest_row();
    void _on_select();
    // Reports the one selected category when it is not the one reported last.
    void report_selection();
    // Follows a change of the library.
    void follow(const LibraryChange& change);
    void _on_row_toggled(const QModelIndex& index, bool open);
    void _update_pick_numbers(const std::optional<std::vector<std::string>>& order = std::nullopt);
    std::vector<std::string> _visible_rows() const;
    std::vector<int> visible_nodes() const;
    std::vector<std::string> _prune_nested(const std::vector<std::string>& ids) const;
    std::size_t _count_all(std::string_view id) const;
    json::Array _collect_items(std::string_view id) const;
    QString _tooltip_for_row(std::string_view id) const;
    QString delete_message(const std::vector<std::string>& targets) const;

    // --- dragging (category_tree_drag.cpp) ------------------------------------------
    bool _on_press(QMouseEvent* event);
    bool _on_motion(QMouseEvent* event);
    bool _on_release(QMouseEvent* event);
    bool finish_drag(const RowDrag::Press& press);
    std::vector<std::string> _drag_roots(const std::optional<std::string>& pressed) const;
    bool _target_is_inside(std::string_view target, const std::vector<std::string>& dragged) const;
    std::optional<Zone> _drop_zone(std::string_view target, int y) const;
    void _show_tooltip(QMouseEvent* event);
    void _show_drop_marks(std::string_view target, Zone zone);
    void perform_drop(const std::string& pressed, const Drop& drop);
    void _drop_at_root_end(const std::string& pressed);
    void reselect_moved(const std::vector<std::string>& moved);
    bool on_branch_indicator(const QModelIndex& row, int x) const;

    // --- menus and export (category_tree_menus.cpp) -------------------------------------
    void _on_right_click(QMouseEvent* event);
    QMenu* new_menu(QWidget* parent) const;
    void add_tray_entries(QMenu* menu, const json::Array& items);
    void add_move_entries(QMenu* menu, const std::vector<std::string>& moved, const QString& submenu_title);
    void _popup_single_menu(const std::string& id, const QPoint& global_pos);
    void _popup_multi_menu(const std::vector<std::string>& selected, const QPoint& global_pos);
    void _toggle_lock();
    void _promote(const std::string& id);
    void _move_into(const std::string& id, const std::string& target);
    void _move_many_into(const std::vector<std::string>& ids, const std::string& target);
    void _export_wildcard(const std::string& id, std::string_view field);

    DataStore& ds_;
    OnSelect on_select_;
    BulkTray bulk_tray_;
    OnDelete on_delete_;

    QTreeView* tree_ = nullptr;
    CategoryTreeModel* model_ = nullptr;
    MarqueeSelection* marquee_ = nullptr;
    StoreSubscription following_;
    std::optional<std::string> reported_;  // the category reported last
    int rebuilding_ = 0;                   // a rebuild gives the selection back
    std::vector<std::string> selection_order_;
    bool numbered_rows_ = false;           // some rows show pick numbers
    QHash<QString, int> label_widths_;     // measured label widths, by label
    // Expansions made by the program (rebuilds, scrolling into view) are not the user's.
    int quiet_toggles_ = 0;

    // Drag state: the press, the carried rows, the tooltip and the bars, the
    // drop that the latest motion offered, and the rows tinted for dragged items.
    RowDrag* drag_ = nullptr;
    std::optional<Drop> last_drop_;
    std::vector<std::string> tagged_rows_;
};

}  // namespace sorvane
