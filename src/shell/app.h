#pragma once

#include "completion/completion_service.h"
#include "library/data_store.h"
#include "panes/category_tree.h"
#include "panes/detail_panel.h"
#include "panes/item_list.h"
#include "panes/tray_panel.h"

#include <QActionGroup>
#include <QMainWindow>
#include <QPointer>
#include <QShortcut>
#include <QSplitter>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileSystemWatcher;
class QMenu;
class QMenuBar;
class QMessageBox;
class QTimer;

namespace sorvane {


// The main window: owns the one DataStore, builds the category tree, the
// item list and the detail pane with the two trays, and passes the user's
// choices between them (a category chosen, an item chosen, prompts for a
// tray). What the library holds the panes follow by themselves, from the
// store's change notices, and the detail pane's typed text reaches the
// library through the store's pending-edits gate. A language switch
// rebuilds everything on the same window with the same DataStore, so the
// undo history survives it.
class App final : public QMainWindow {
    Q_OBJECT

public:
    // Without a store the library is loaded (with its start-up backup).
    explicit App(QWidget* parent = nullptr);
    ~App() override;
    Q_DISABLE_COPY_MOVE(App)

    DataStore& store() { return *ds_; }
    CategoryTreePanel* category_panel() const { return category_panel_; }
    ItemListPanel* item_panel() const { return item_panel_; }
    DetailPanel* detail_panel() const { return detail_panel_; }
    TrayPanel* tray() const { return tray_; }
    TrayPanel* neg_tray() const { return neg_tray_; }
    QSplitter* main_pane() const { return main_pane_; }
    const QString& app_name() const { return app_name_; }
    // What the prompt fields offer while typing.
    completion::Service& completion() { return *completion_; }

    // --- commands -------------------------------------------------------------
    void undo_last();
    void duplicate_current_item();
    // Makes an item from the clipboard's text in the category shown
    // (File → New from pasted text, Ctrl+Shift+V on the item list) and selects it.
    void add_item_from_pasted_text();
    // Adds the field ("text" or "neg") of the referenced items to its tray in
    // one insertion; references to items that no longer exist are skipped.
    void bulk_add_to_tray(const std::vector<ItemRef>& refs, std::string_view field);
    // The same for records at hand (a category's items, possibly with text just typed).
    void bulk_add_items_to_tray(const json::Array& records, std::string_view field);
    void bulk_delete_items(const std::vector<ItemRef>& refs);
    void _change_language(const QString& code);
    // Settings → Autocomplete…: asks for the completion settings and stores them.
    void edit_completion_settings();
    // Writes pending edits, the trays and the geometry, and saves, once; throws
    // when the save fails (nothing is then marked as closed).
    void save_for_close();
    // The close button's save: save_for_close, with a failure reported in the
    // error box; true when everything reached the file and the window may close.
    bool on_close();

    // --- callbacks of the panes -------------------------------------------------
    void on_category_select(const std::string& id);
    void on_item_select(const std::string& category_id, const std::string& item_id);
    void on_navigate_to_category(const std::string& id);
    void on_tray_change(const QString& text);
    void on_neg_tray_change(const QString& text);

    // Reports an error that escaped an event handler: error.log, stderr and an "Error" box.
    void _report_error(const QString& report, const QString& message);
    // The divider positions of the paned window, left to right.
    std::vector<int> sash_positions() const;
    void _capture_geometry();

    // The window whose error reporter handles errors escaping event handlers.
    static App* instance();

    // --- the library file written by others ----------------------------------
    // Looks at the library file now: another writer's changes are reloaded or
    // merged (the panes follow), an unreadable file is looked at again for a
    // few seconds, and sync clients' conflict copies are offered for merging.
    void check_library_file();
    // The last notice of changes that came in from the file; null when none is shown.
    QMessageBox* external_notice() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void _apply_fonts();
    void _build_menubar();
    void _build_file_menu(QMenuBar* bar, const QFont& menu_font);
    // Settings → Theme: System, Light, Dark as radio entries.
    void _build_view_menu(QMenuBar* bar, const QFont& menu_font);
    void _build_theme_menu(QMenu* settings, const QFont& menu_font);
    void _export_selected_category();
    // Runs an import (`run` returns the new categories) with pending edits
    // written first, then shows the last new category.
    void _import(const std::function<std::vector<std::string>()>& run);
    // The category under a drop position of the window, when it is over the
    // category tree: a row's category, or nullopt for the space below the rows.
    std::optional<std::optional<std::string>> _tree_drop_target(const QPoint& position) const;
    // True when a drop position of the window lies over the item list's rows.
    bool _over_item_list(const QPoint& position) const;
    // Makes one item per image file in the category shown (no paths: asks for
    // the files), then shows the new items with the last one selected.
    void _add_items_from_images(const QStringList& paths);
    // The category new items go to: the one the item list shows, else the one
    // selected in the tree; absent, after a message, when there is none.
    std::optional<std::string> _category_for_new_items();
    // Shows the category in the item list and selects the item.
    void _show_new_item(const std::string& category, const std::string& item);
    void build_panes();
    void build_trays();
    void _fit_labels();
    void fill_actions();
    void _bind_shortcuts();
    void _show_load_warning();
    void _restore_geometry();
    void _apply_sashes();
    void _guard_panes();
    void _restore_size(bool maximised, const QRect& geometry);
    void _rebuild_ui(const QString& code);
    void _cancel_pending();
    void _schedule_save();
    void _do_save();
    void _reset_title();
    void _focus_search();
    void _on_undo_key();
    void _delete_selection();
    void store_trays();
    QString base_title() const;
    // --- the library file written by others (app_library_file.cpp) ---
    void _watch_library_file();
    void _schedule_file_check(int delay_ms);
    // `headline` replaces the first line of a merge's notice.
    void _show_external_notice(const ExternalChange& change, const QString& headline = {});
    void _offer_conflict_copies();
    void _merge_conflict_copy(const QString& path);

    std::unique_ptr<DataStore> ds_;
    std::unique_ptr<completion::Service> completion_;
    QString app_name_;
    QPointer<QSplitter> main_pane_;
    QPointer<CategoryTreePanel> category_panel_;
    QPointer<ItemListPanel> item_panel_;
    QPointer<DetailPanel> detail_panel_;
    QPointer<TrayPanel> tray_;
    QPointer<TrayPanel> neg_tray_;
    QPointer<QActionGroup> lang_group_;
    std::vector<QPointer<QShortcut>> global_shortcuts_;
    QTimer* save_timer_ = nullptr;
    QTimer* sash_timer_ = nullptr;
    std::vector<int> wanted_sashes_;
    bool closed_ = false;
    bool importing_ = false;  // an import's reading or questions are under way
    bool vocabulary_scheduled_ = false;
    bool backup_scheduled_ = false;
    QFileSystemWatcher* library_watcher_ = nullptr;
    QTimer* file_check_timer_ = nullptr;
    int unreadable_checks_ = 0;
    QPointer<QMessageBox> external_notice_;
    QStringList offered_conflict_copies_;
};

}  // namespace sorvane
