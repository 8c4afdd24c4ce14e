#include "shell/app.h"

#include "interchange/importer.h"
#include "library/record_view.h"
#include "panes/category_tree.h"
#include "panes/completion_settings_dialog.h"
#include "panes/detail_panel.h"
#include "panes/image_items.h"
#include "panes/image_manager.h"
#include "panes/import_flow.h"
#include "panes/item_list.h"
#include "panes/item_list_model.h"
#include "panes/pasted_items.h"
#include "panes/text_field.h"
#include "panes/tree_export_dialog.h"
#include "panes/tray_panel.h"
#include "shell/about_dialog.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/error_log.h"
#include "shell/i18n.h"
#include "shell/theme_control.h"
#include "widgets/dialogs.h"
#include "widgets/dropped_files.h"
#include "widgets/input_shield.h"
#include "widgets/styles.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QPaintEvent>
#include <QShortcut>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <cstdio>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

QPointer<App> current_app;

}  // namespace

App* App::instance()
{
    return current_app.data();
}

App::App(QWidget* parent) : QMainWindow(parent)
{
    current_app = this;
    setObjectName(u"main_window"_s);
    resize(1400, 900);
    QDir().mkpath(config::local_images_dir());
    ds_ = std::make_unique<DataStore>();
    // The start-up backup reads the whole file (and its newest copy): it is
    // made once the window has painted, or by the first save if that comes sooner.
    ds_->defer_backup();
    // The tag lists are read on a worker thread meanwhile; the window does not wait for them.
    completion_ = std::make_unique<completion::Service>(*ds_);
    completion::Service::set_active(completion_.get());
    completion_->start_loading_lists(config::tags_dir());
    if (ds_->load_warning()) {
        QTimer::singleShot(100, this, &App::_show_load_warning);
    }
    setAcceptDrops(true);
    ThemeControl::instance().apply_stored();
    // Widgets under a style sheet keep the palette they were polished with;
    // setting the sheet again polishes them with the new one.
    connect(&ThemeControl::instance(), &ThemeControl::scheme_changed, this, [this] { setStyleSheet(styleSheet()); });
    build();
    // Others may write the library file at any time: the store reports what
    // it took in, the window watches the file and offers conflict copies.
    ds_->set_external_change_listener([this](const ExternalChange& change) { _show_external_notice(change); });
    _watch_library_file();
    QTimer::singleShot(0, this, &App::_offer_conflict_copies);
}

App::~App()
{
    ds_->set_external_change_listener({});
    // The panes hold references to the store, and ~QWidget would delete them
    // only after the members, the store among them, are gone: they go first.
    _cancel_pending();
    if (main_pane_ != nullptr) {
        main_pane_->removeEventFilter(this);
    }
    delete centralWidget();
}

QString App::base_title() const
{
    return app_name_ + u"  v"_s + QString::fromLatin1(config::APP_VERSION);
}

// One construction path for the first build and for every language switch.
void App::build()
{
    app_name_ = t(QString::fromLatin1(config::APP_NAME));
    setWindowTitle(base_title());
    _apply_fonts();
    _build_menubar();
    build_panes();
    build_trays();
    _fit_labels();
    fill_actions();
    tray_->follow(*ds_, [this] { return ds_->tray(); });
    neg_tray_->follow(*ds_, [this] { return ds_->neg_tray(); });
    if (const auto selected = ds_->selected_category(); selected && ds_->has_category(*selected)) {
        category_panel_->select(*selected);
        on_category_select(*selected);
    }
    _cancel_pending();
    _bind_shortcuts();
    _restore_geometry();
}

void App::_apply_fonts()
{
    QFont font = QApplication::font();
    if (!styles::ui_family().isEmpty()) {
        font.setFamily(styles::ui_family());
    }
    font.setPointSize(config::FONT_SIZE);
    QApplication::setFont(font);
    // Ordinary buttons get roomy padding; compact buttons set their own.
    setStyleSheet(u"QPushButton { padding: 6px 10px; }"_s);
}

void App::_build_menubar()
{
    QMenuBar* bar = menuBar();
    bar->clear();
    QFont menu_font = QApplication::font();
    menu_font.setPointSize(config::MENU_FONT_SIZE);
    bar->setFont(menu_font);
    _build_file_menu(bar, menu_font);
    _build_view_menu(bar, menu_font);
    QMenu* settings = bar->addMenu(t(u"設定"_s));
    settings->setFont(menu_font);
    QMenu* language = settings->addMenu(t(u"言語"_s));
    language->setFont(menu_font);
    lang_group_ = new QActionGroup(language);
    for (const Language& entry : i18n::available_languages()) {
        const QString label = entry.native_name == entry.english_name
                                  ? entry.native_name
                                  : entry.native_name + u"  ("_s + entry.english_name + u')';
        QAction* action = language->addAction(label);
        action->setCheckable(true);
        action->setData(entry.code);
        action->setChecked(entry.code == i18n::current_language());
        lang_group_->addAction(action);
        const QString code = entry.code;
        connect(action, &QAction::triggered, this, [this, code] { _change_language(code); });
    }
    QAction* completion = settings->addAction(t(u"プロンプト編集…"_s), this, &App::edit_completion_settings);
    completion->setObjectName(u"completion_settings_action"_s);
    _build_theme_menu(settings, menu_font);
    settings->addSeparator();
    QAction* about = settings->addAction(t(u"バージョン情報"_s), this, [this] { show_about(this); });
    about->setObjectName(u"about_action"_s);
}

void App::_build_view_menu(QMenuBar* bar, const QFont& menu_font)
{
    QMenu* view = bar->addMenu(t(u"表示"_s));
    view->setObjectName(u"view_menu"_s);
    view->setFont(menu_font);
    QAction* grid = view->addAction(t(u"グリッド表示"_s));
    grid->setObjectName(u"grid_view_action"_s);
    grid->setCheckable(true);
    grid->setChecked(app_settings::get_item_view_grid());
    connect(grid, &QAction::toggled, this, [this](bool on) {
        if (item_panel_ != nullptr) {
            item_panel_->set_grid_view(on);
        }
        app_settings::set_item_view_grid(on);
    });
}

void App::_build_theme_menu(QMenu* settings, const QFont& menu_font)
{
    using app_settings::ThemeChoice;
    QMenu* menu = settings->addMenu(t(u"テーマ"_s));
    menu->setObjectName(u"theme_menu"_s);
    menu->setFont(menu_font);
    auto* group = new QActionGroup(menu);
    const std::pair<ThemeChoice, QString> choices[] = {
        {ThemeChoice::System, t(u"システム"_s)},
        {ThemeChoice::Light, t(u"ライト"_s)},
        {ThemeChoice::Dark, t(u"ダーク"_s)},
    };
    for (const auto& [choice, label] : choices) {
        QAction* action = menu->addAction(label);
        action->setCheckable(true);
        action->setChecked(choice == ThemeControl::instance().choice());
        group->addAction(action);
        connect(action, &QAction::triggered, this, [choice] { ThemeControl::instance().choose(choice); });
    }
}

void App::edit_completion_settings()
{
    const std::optional<completion::Settings> chosen = ask_completion_settings(this, completion_->settings());
    if (!chosen) {
        return;
    }
    completion_->set_settings(*chosen);
    if (!completion::save_settings(*chosen)) {
        dialogs::warning(this, t(u"プロンプト編集"_s), t(u"設定を保存できませんでした。"_s));
    }
}

void App::paintEvent(QPaintEvent* event)
{
    QMainWindow::paintEvent(event);
    if (ds_->backup_deferred() && !backup_scheduled_) {
        backup_scheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            // A backup that cannot be made (its folder removed meanwhile, a
            // full disk) is logged; the window goes on, and saves still work.
            try {
                ds_->make_deferred_backup();
            } catch (const std::exception& error) {
                error_log::append(error_log::describe(error), false);
            }
        });
    }
    // The library's vocabulary is counted once the window has painted, never
    // before, in slices that leave the window responsive.
    if (!completion_->vocabulary_built() && !vocabulary_scheduled_) {
        vocabulary_scheduled_ = true;
        QTimer::singleShot(0, this, [this] { completion_->start_counting_vocabulary(); });
    }
}

void App::_build_file_menu(QMenuBar* bar, const QFont& menu_font)
{
    QMenu* file = bar->addMenu(t(u"ファイル"_s));
    file->setObjectName(u"file_menu"_s);
    file->setFont(menu_font);
    const auto target = [this] { return category_panel_->get_selected(); };
    QAction* import_file = file->addAction(t(u"インポート…"_s), this, [this, target] {
        _import([this, target] { return import_chosen_file(this, *ds_, target()); });
    });
    import_file->setObjectName(u"import_file_action"_s);
    QAction* import_folder = file->addAction(t(u"フォルダをインポート…"_s), this, [this, target] {
        _import([this, target] { return import_chosen_folder(this, *ds_, target()); });
    });
    import_folder->setObjectName(u"import_folder_action"_s);
    QAction* from_images = file->addAction(t(u"画像から新規登録…"_s), this, [this] { _add_items_from_images({}); });
    from_images->setObjectName(u"new_from_image_action"_s);
    QAction* from_text = file->addAction(t(u"貼り付けから新規登録"_s), this, [this] { add_item_from_pasted_text(); });
    from_text->setObjectName(u"new_from_pasted_text_action"_s);
    file->addSeparator();
    QAction* export_action = file->addAction(t(u"エクスポート…"_s), this, [this] { _export_selected_category(); });
    export_action->setObjectName(u"export_action"_s);
}

void App::_import(const std::function<std::vector<std::string>()>& run)
{
    if (importing_) {
        return;
    }
    importing_ = true;
    const auto finish = qScopeGuard([this] { importing_ = false; });
    // The import's reading and questions run event loops of their own: until
    // it ends, the window starts nothing (no drop, menu or shortcut) that
    // would change the library under it.
    const InputShield shield(*this);
    const std::vector<std::string> added = run();
    if (!added.empty()) {
        category_panel_->select(added.back());
    }
}

void App::_add_items_from_images(const QStringList& paths)
{
    if (importing_) {
        return;  // a drop that reached the window before an import began
    }
    const std::optional<std::string> category = _category_for_new_items();
    if (!category) {
        return;
    }
    const std::vector<std::string> added = paths.isEmpty()
                                               ? image_items::add_from_chosen_images(this, *ds_, *category)
                                               : image_items::add_from_images(this, *ds_, *category, paths);
    if (!added.empty()) {
        _show_new_item(*category, added.back());
    }
}

std::optional<std::string> App::_category_for_new_items()
{
    std::optional<std::string> category = item_panel_->search_mode() ? std::nullopt : item_panel_->current_category();
    if (!category) {
        category = category_panel_->get_selected();
    }
    if (!category) {
        dialogs::information(this, t(u"カテゴリ未選択"_s), t(u"先にカテゴリを選択してください"_s));
    }
    return category;
}

void App::_show_new_item(const std::string& category, const std::string& item)
{
    if (item_panel_->search_mode() || item_panel_->current_category() != category) {
        item_panel_->set_category(category);
    }
    item_panel_->select(item);
}

void App::add_item_from_pasted_text()
{
    if (importing_) {
        return;
    }
    const std::optional<std::string> category = _category_for_new_items();
    if (!category) {
        return;
    }
    const std::optional<QString> text = pasted_items::clipboard_text_or_say(this);
    if (!text) {
        return;
    }
    if (const std::optional<std::string> added = pasted_items::add_from_text(this, *ds_, *category, *text)) {
        _show_new_item(*category, *added);
    }
}

// Exports the selected category with all its subcategories.
void App::_export_selected_category()
{
    const std::optional<std::string> selected = category_panel_->get_selected();
    if (!selected) {
        dialogs::information(this, t(u"カテゴリ未選択"_s), t(u"先にカテゴリを選択してください"_s));
        return;
    }
    export_category_tree(this, *ds_, *selected);
}

void App::build_panes()
{
    main_pane_ = new QSplitter(Qt::Horizontal, this);
    main_pane_->setObjectName(u"main_pane"_s);
    main_pane_->setChildrenCollapsible(false);
    main_pane_->installEventFilter(this);
    setCentralWidget(main_pane_);

    category_panel_ = new CategoryTreePanel(
        main_pane_, *ds_, [this](const std::string& id) { on_category_select(id); },
        [this](const json::Array& records, std::string_view field) { bulk_add_items_to_tray(records, field); });
    category_panel_->resize(config::CATEGORY_PANE_WIDTH, category_panel_->height());
    main_pane_->addWidget(category_panel_);

    item_panel_ = new ItemListPanel(
        main_pane_, *ds_,
        [this](const std::string& category, const std::string& item) { on_item_select(category, item); },
        [this](const std::string& id) { on_navigate_to_category(id); });
    main_pane_->addWidget(item_panel_);
    item_panel_->set_category_tree_widget(category_panel_);
    item_panel_->set_grid_view(app_settings::get_item_view_grid());

    detail_panel_ = new DetailPanel(
        main_pane_, *ds_, [this] { return category_panel_->get_selected(); },
        [this] { return item_panel_->get_selected_all(); });
    main_pane_->addWidget(detail_panel_);

    main_pane_->setStretchFactor(0, 0);
    main_pane_->setStretchFactor(1, 1);
    main_pane_->setStretchFactor(2, 2);
}

void App::build_trays()
{
    QWidget* area = detail_panel_->tray_area();
    auto* grid = qobject_cast<QGridLayout*>(area->layout());
    if (grid == nullptr) {
        delete area->layout();
        grid = new QGridLayout(area);
    }
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    tray_ = new TrayPanel(area, u"Tray"_s, [this](const QString& text) { on_tray_change(text); });
    neg_tray_ = new TrayPanel(area, u"ネガTray"_s, [this](const QString& text) { on_neg_tray_change(text); });
    tray_->setContentsMargins(2, 2, 2, 2);
    neg_tray_->setContentsMargins(2, 2, 2, 2);
    grid->addWidget(tray_, 0, 0);
    grid->addWidget(neg_tray_, 0, 1);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    // Files dropped on a tray go where files dropped anywhere else go: the image handler.
    for (TrayPanel* panel : {tray_.data(), neg_tray_.data()}) {
        panel->text()->set_file_drop_handler([this](const QStringList& paths) { detail_panel_->_on_image_drop(paths); });
    }
    detail_panel_->bulk_delete_callback = [this](const std::vector<ItemRef>& refs) { bulk_delete_items(refs); };
    detail_panel_->tray_add_callback = [this](const QString& prompt) { tray_->insert_prompt_line(prompt); };
    detail_panel_->neg_tray_add_callback = [this](const QString& prompt) { neg_tray_->insert_prompt_line(prompt); };
}

// No button or check box gets narrower than its label: the panes' minimum
// sizes, and with them the window's, then leave room for every label in the
// language in force.
void App::_fit_labels()
{
    for (QAbstractButton* button : main_pane_->findChildren<QAbstractButton*>()) {
        button->setMinimumWidth(std::max(button->minimumWidth(), button->sizeHint().width()));
    }
}

void App::fill_actions()
{
    const auto on_detail = [this](void (DetailPanel::*command)()) {
        return [this, command](const std::vector<ItemRef>&) { (detail_panel_->*command)(); };
    };
    ItemListPanel::Actions actions;
    actions.edit = on_detail(&DetailPanel::edit_current);
    actions.rename = on_detail(&DetailPanel::rename_current);
    actions.remove = on_detail(&DetailPanel::delete_current);
    actions.duplicate = [this](const std::vector<ItemRef>&) { duplicate_current_item(); };
    actions.copy = on_detail(&DetailPanel::copy_text);
    actions.copy_neg = on_detail(&DetailPanel::copy_neg);
    actions.add_tray = on_detail(&DetailPanel::add_to_tray);
    actions.add_neg_tray = on_detail(&DetailPanel::add_to_neg_tray);
    actions.add_tray_bulk = [this](const std::vector<ItemRef>& refs) { bulk_add_to_tray(refs, "text"); };
    actions.add_neg_tray_bulk = [this](const std::vector<ItemRef>& refs) { bulk_add_to_tray(refs, "neg"); };
    actions.delete_bulk = [this](const std::vector<ItemRef>& refs) { bulk_delete_items(refs); };
    item_panel_->set_actions(std::move(actions));
}

void App::_bind_shortcuts()
{
    for (const QPointer<QShortcut>& shortcut : global_shortcuts_) {
        delete shortcut.data();
    }
    global_shortcuts_.clear();
    const auto global = [this](const QString& keys, const std::function<void()>& handler) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this);
        shortcut->setContext(Qt::ApplicationShortcut);
        connect(shortcut, &QShortcut::activated, this, handler);
        global_shortcuts_.emplace_back(shortcut);
    };
    global(u"Ctrl+N"_s, [this] { detail_panel_->register_new(); });
    global(u"Ctrl+F"_s, [this] { _focus_search(); });
    global(u"Ctrl+Z"_s, [this] { _on_undo_key(); });

    const auto on_tree = [](QWidget* tree, const QString& keys, auto handler) {
        auto* shortcut = new QShortcut(QKeySequence(keys), tree);
        shortcut->setContext(Qt::WidgetShortcut);
        QObject::connect(shortcut, &QShortcut::activated, tree, handler);
    };
    // The list and the grid take the same keys.
    for (QWidget* items : {static_cast<QWidget*>(item_panel_->tree()), static_cast<QWidget*>(item_panel_->grid())}) {
        on_tree(items, u"F2"_s, [this] { detail_panel_->rename_current(); });
        on_tree(items, u"Delete"_s, [this] { _delete_selection(); });
        on_tree(items, u"Ctrl+D"_s, [this] { duplicate_current_item(); });
        on_tree(items, u"Ctrl+Return"_s, [this] { detail_panel_->add_to_tray(); });
        on_tree(items, u"Ctrl+Enter"_s, [this] { detail_panel_->add_to_tray(); });
        on_tree(items, u"Ctrl+Shift+S"_s, [this] { item_panel_->sort_by_pick_order(); });
        on_tree(items, u"Ctrl+Shift+V"_s, [this] { add_item_from_pasted_text(); });
    }
    on_tree(category_panel_->tree(), u"Ctrl+Shift+S"_s, [this] { category_panel_->sort_by_pick_order(); });
}

void App::_show_load_warning()
{
    if (!ds_->load_warning()) {
        return;
    }
    // The box comes up over the mapped main window: one shown while the
    // window manager is still mapping its owner can lose the focus to it.
    if (windowHandle() == nullptr || !windowHandle()->isExposed()) {
        QTimer::singleShot(100, this, &App::_show_load_warning);
        return;
    }
    const QString warning = *ds_->load_warning();
    ds_->clear_load_warning();
    dialogs::warning(this, t(u"データの読み込み"_s), warning);
}

// ---------------------------------------------------------------------------
// Geometry and dividers

// The stored text is the client area's size with the frame's top-left corner
// (what _capture_geometry writes): resize() sets the one, move() the other.
void App::_restore_geometry()
{
    // A maximised window (a language switch) keeps its size; the normal
    // geometry applied now would shrink it while it still counts as maximised.
    const std::optional<std::string> geometry = ds_->window_geometry();
    if (!isMaximized() && geometry) {
        static const QRegularExpression form(u"^(\\d+)x(\\d+)([+-]-?\\d+)([+-]-?\\d+)$"_s);
        const QRegularExpressionMatch match = form.match(QString::fromStdString(*geometry));
        if (match.hasMatch()) {
            resize(match.captured(1).toInt(), match.captured(2).toInt());
            move(match.captured(3).toInt(), match.captured(4).toInt());
        }
    }
    if (ds_->window_zoomed()) {
        showMaximized();
    }
    wanted_sashes_ = ds_->sash_positions();
    if (wanted_sashes_.empty()) {
        wanted_sashes_ = {config::CATEGORY_PANE_WIDTH, config::CATEGORY_PANE_WIDTH + config::ITEM_PANE_WIDTH};
    }
    sash_timer_ = new QTimer(this);
    sash_timer_->setSingleShot(true);
    connect(sash_timer_, &QTimer::timeout, this, [this] {
        sash_timer_->deleteLater();
        sash_timer_ = nullptr;
        _apply_sashes();
    });
    sash_timer_->start(120);
}

std::vector<int> App::sash_positions() const
{
    std::vector<int> positions;
    if (main_pane_ == nullptr) {
        return positions;
    }
    for (int i = 1; i < main_pane_->count(); ++i) {
        positions.push_back(main_pane_->handle(i)->geometry().x());
    }
    return positions;
}

void App::_apply_sashes()
{
    if (main_pane_ == nullptr || main_pane_->count() < 2) {
        return;
    }
    QList<int> sizes = main_pane_->sizes();
    const int handle = main_pane_->handleWidth();
    int total = 0;
    for (const int size : sizes) {
        total += size;
    }
    // Divider i stands at the sum of the widths before it and the handles between them.
    int left = 0;
    for (std::size_t i = 0; i < wanted_sashes_.size() && i + 1 < static_cast<std::size_t>(sizes.size()); ++i) {
        const int width = std::max(0, wanted_sashes_[i] - left - static_cast<int>(i) * handle);
        sizes[static_cast<qsizetype>(i)] = width;
        left += width;
    }
    const qsizetype last = sizes.size() - 1;
    sizes[last] = std::max(0, total - left);
    main_pane_->setSizes(sizes);
}

void App::_guard_panes()
{
    const std::vector<int> positions = sash_positions();
    if ((positions.size() > 0 && positions[0] < 40) || (positions.size() > 1 && positions[1] < 80)) {
        _apply_sashes();
    }
}

void App::_capture_geometry()
{
    ds_->set_window_zoomed(isMaximized());
    if (!isMaximized()) {
        // Size of the client area, position of the frame: the pair that
        // resize() and move() take back, so the window never walks.
        ds_->set_window_geometry(
            QStringLiteral("%1x%2+%3+%4").arg(width()).arg(height()).arg(x()).arg(y()).toStdString());
    }
    const std::vector<int> positions = sash_positions();
    if (!positions.empty()) {
        ds_->set_sash_positions(positions);
    }
}

void App::_restore_size(bool maximised, const QRect& wanted)
{
    if (maximised) {
        showMaximized();
        return;
    }
    // Asked for once: running the event loop here to wait for the window
    // manager's answer would hand events to a window in the middle of its rebuild.
    setGeometry(wanted);
}

bool App::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched == main_pane_) {
        QTimer::singleShot(0, this, &App::_guard_panes);
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Language switch

void App::_change_language(const QString& code)
{
    const auto mark_current = [this] {
        if (lang_group_ == nullptr) {
            return;
        }
        for (QAction* action : lang_group_->actions()) {
            action->setChecked(action->data().toString() == i18n::current_language());
        }
    };
    if (code == i18n::current_language()) {
        mark_current();
        return;
    }
    try {
        app_settings::set_language(code);
        _rebuild_ui(code);
    } catch (const std::exception& error) {
        _report_error(error_log::describe(error), QString::fromUtf8(error.what()));
        mark_current();
    }
}

void App::_rebuild_ui(const QString& code)
{
    store_trays();
    _capture_geometry();
    ds_->save();
    const bool maximised = isMaximized();
    const QRect wanted = geometry();
    const std::optional<std::string> shown = item_panel_->current_category();
    const std::optional<ItemRef> selected = item_panel_->get_selected();
    _cancel_pending();
    for (const QPointer<QShortcut>& shortcut : global_shortcuts_) {
        delete shortcut.data();
    }
    global_shortcuts_.clear();
    // The old splitter must not report to the filter while it is being destroyed.
    if (main_pane_ != nullptr) {
        main_pane_->removeEventFilter(this);
    }
    delete centralWidget();
    menuBar()->clear();
    i18n::set_language(code);
    build();
    _restore_size(maximised, wanted);
    if (shown && ds_->has_category(*shown)) {
        category_panel_->select(*shown);
        item_panel_->set_category(*shown);
        if (selected && item_panel_->select(selected->item_id)) {
            detail_panel_->set_item(selected->category_id, selected->item_id);
        }
    }
}

// ---------------------------------------------------------------------------
// Commands

void App::undo_last()
{
    // Text typed in the last 300 ms becomes a step of its own first (the
    // library's pending-edits gate), so the undo takes back what the user
    // just did rather than the step before it.
    ds_->write_pending_edits();
    if (!ds_->can_undo()) {
        dialogs::information(this, t(u"元に戻す"_s), t(u"元に戻せる操作はありません。"_s));
        return;
    }
    const std::optional<QString> label = ds_->undo();
    if (label && !label->isEmpty()) {
        setWindowTitle(t(u"{app}  v{ver}   —  元に戻しました: {label}"_s,
                         {{u"app"_s, app_name_}, {u"ver"_s, QString::fromLatin1(config::APP_VERSION)},
                          {u"label"_s, *label}}));
        QTimer::singleShot(2500, this, &App::_reset_title);
    }
}

void App::_reset_title()
{
    setWindowTitle(base_title());
}

void App::duplicate_current_item()
{
    const std::optional<ItemRef> ref = item_panel_->get_selected();
    if (!ref) {
        return;
    }
    const std::optional<std::string> copy = ds_->duplicate_item(ref->category_id, ref->item_id);
    if (copy && item_panel_->select(*copy)) {
        detail_panel_->set_item(ref->category_id, *copy);
    }
}

void App::bulk_add_to_tray(const std::vector<ItemRef>& refs, std::string_view field)
{
    // The items' texts are read now: what was just typed goes in first.
    ds_->write_pending_edits();
    json::Array records;
    records.reserve(refs.size());
    for (const ItemRef& ref : refs) {
        if (const json::Object* record = ds_->get_item(ref.category_id, ref.item_id)) {
            records.emplace_back(*record);
        }
    }
    bulk_add_items_to_tray(records, field);
}

void App::bulk_add_items_to_tray(const json::Array& records, std::string_view field)
{
    // One insertion for the whole list: the tray is read, changed and reported once.
    QStringList prompts;
    prompts.reserve(static_cast<qsizetype>(records.size()));
    for (const json::Value& record : records) {
        if (!record.is_object()) {
            continue;
        }
        prompts << ItemView(record).qtext_of(field);
    }
    (field == "text" ? tray_ : neg_tray_)->insert_prompt_lines(prompts);
}

void App::bulk_delete_items(const std::vector<ItemRef>& refs)
{
    if (refs.empty()) {
        return;
    }
    QStringList names;
    for (std::size_t i = 0; i < refs.size() && i < 8; ++i) {
        if (const json::Object* record = ds_->get_item(refs[i].category_id, refs[i].item_id)) {
            names << t(u"・{name}"_s, {{u"name"_s, ItemView(*record).title()}});
        }
    }
    if (static_cast<qsizetype>(refs.size()) > names.size()) {
        names << t(u"…ほか {n} 件"_s, {{u"n"_s, static_cast<qlonglong>(refs.size()) - names.size()}});
    }
    const QString message = t(u"選択した {n} 件を削除しますか？"_s, {{u"n"_s, static_cast<qlonglong>(refs.size())}}) +
                            u"\n\n"_s + names.join(u'\n') + t(u"\n\n（削除後 Ctrl+Z で元に戻せます）"_s);
    if (!dialogs::ask_yes_no(this, t(u"削除確認"_s), message)) {
        return;
    }
    {
        const UndoBatch batch =
            ds_->batch(t(u"{n} 件の削除"_s, {{u"n"_s, static_cast<qlonglong>(refs.size())}}));
        for (const ItemRef& ref : refs) {
            ds_->delete_item(ref.category_id, ref.item_id);
        }
    }
}

void App::_focus_search()
{
    if (QLineEdit* search = item_panel_->search_entry()) {
        search->setFocus(Qt::ShortcutFocusReason);
        search->selectAll();
    }
}

void App::_on_undo_key()
{
    // Text fields undo their own typing; the library is left alone.
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) {
        line->undo();
        return;
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
        plain->undo();
        return;
    }
    if (auto* rich = qobject_cast<QTextEdit*>(focus)) {
        rich->undo();
        return;
    }
    if (auto* combo = qobject_cast<QComboBox*>(focus)) {
        if (combo->lineEdit() != nullptr) {
            combo->lineEdit()->undo();
        }
        return;
    }
    undo_last();
}

void App::_delete_selection()
{
    const std::vector<ItemRef> refs = item_panel_->get_selected_all();
    if (refs.size() > 1) {
        bulk_delete_items(refs);
    } else if (refs.size() == 1) {
        detail_panel_->delete_current();
    }
}

// ---------------------------------------------------------------------------
// Callbacks

void App::on_category_select(const std::string& id)
{
    // The tree reports its first selection while the window is still being
    // built, and reports a category only when the user's choice changes it.
    if (item_panel_ == nullptr) {
        return;
    }
    item_panel_->set_category(id);
    // A category that shows no item leaves the detail pane nothing to show:
    // the fields and the picture (or "(failed to load)") of an item elsewhere go.
    if (item_panel_->model()->size() == 0 && detail_panel_ != nullptr) {
        detail_panel_->clear();
    }
}

void App::on_item_select(const std::string& category_id, const std::string& item_id)
{
    if (detail_panel_ == nullptr) {
        return;
    }
    detail_panel_->set_item(category_id, item_id);
}

void App::on_navigate_to_category(const std::string& id)
{
    // The search results stay in the list: the tree only shows where the item lives.
    category_panel_->reveal(id);
}

void App::on_tray_change(const QString& text)
{
    // A field also reports a change when only its marks are drawn again
    // (the tag spelling, once the tag lists arrive): nothing to save then.
    std::string value = text.toStdString();
    if (value == ds_->tray()) {
        return;
    }
    ds_->set_tray(std::move(value));
    _schedule_save();
}

void App::on_neg_tray_change(const QString& text)
{
    // A field also reports a change when only its marks are drawn again
    // (the tag spelling, once the tag lists arrive): nothing to save then.
    std::string value = text.toStdString();
    if (value == ds_->neg_tray()) {
        return;
    }
    ds_->set_neg_tray(std::move(value));
    _schedule_save();
}

void App::_schedule_save()
{
    if (save_timer_ == nullptr) {
        save_timer_ = new QTimer(this);
        save_timer_->setSingleShot(true);
        connect(save_timer_, &QTimer::timeout, this, &App::_do_save);
    }
    save_timer_->start(500);
}

void App::_do_save()
{
    ds_->save();
}

void App::_cancel_pending()
{
    if (save_timer_ != nullptr) {
        save_timer_->stop();
    }
    if (sash_timer_ != nullptr) {
        sash_timer_->stop();
        sash_timer_->deleteLater();
        sash_timer_ = nullptr;
    }
}

void App::store_trays()
{
    ds_->set_tray(tray_->get_text().toStdString());
    ds_->set_neg_tray(neg_tray_->get_text().toStdString());
}

// ---------------------------------------------------------------------------
// Errors and closing

void App::_report_error(const QString& report, const QString& message)
{
    error_log::append(report, false);
    std::fputs(report.toLocal8Bit().constData(), stderr);
    dialogs::critical(this, u"Error"_s, message + u"\n\nerror.log:\n"_s + config::error_log_path());
}

void App::save_for_close()
{
    if (closed_) {
        return;
    }
    // The save below covers a pending tray save; cancelled first so that a
    // failed close is not followed by a second error from the timer.
    _cancel_pending();
    // The save writes the typed text first.
    store_trays();
    _capture_geometry();
    ds_->save();
    // The undo history ends with the window: images copied for items that
    // are no longer in the library (an undone "New from image") go with it.
    image_manager::remove_unused_copies(*ds_);
    // Only a save that reached the file ends the window; after a failure the
    // next close tries again.
    closed_ = true;
}

bool App::on_close()
{
    try {
        save_for_close();
        return true;
    } catch (const std::exception& error) {
        _report_error(error_log::describe(error), QString::fromUtf8(error.what()));
    } catch (...) {
        _report_error(error_log::describe_unknown(), u"unknown error"_s);
    }
    return false;
}

void App::closeEvent(QCloseEvent* event)
{
    // An import under way holds the window's state in its own loop; it ends first.
    if (importing_) {
        event->ignore();
        return;
    }
    // A failed save keeps the window open with the typed text, so the user can
    // make room on the disk and close again.
    if (on_close()) {
        event->accept();
    } else {
        event->ignore();
    }
}

namespace {

// The dropped paths that the import reads (folders, wildcard and style files).
QStringList import_paths_of(const QStringList& paths)
{
    QStringList imports;
    for (const QString& path : paths) {
        if (interchange::import_format_of(path)) {
            imports << path;
        }
    }
    return imports;
}

}  // namespace

std::optional<std::optional<std::string>> App::_tree_drop_target(const QPoint& position) const
{
    QWidget* viewport = category_panel_->tree()->viewport();
    const QPoint local = viewport->mapFrom(this, position);
    if (!viewport->rect().contains(local)) {
        return std::nullopt;
    }
    return category_panel_->row_id_at(local.y());
}

void App::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

// Over the category tree, a drag that carries something to import tints the
// row it would land under; the space below the rows means the top level.
void App::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
    const auto target = _tree_drop_target(event->position().toPoint());
    if (target && !import_paths_of(dropped_file_paths(event->mimeData())).isEmpty() && *target) {
        category_panel_->show_item_drop_marks(**target);
    } else {
        category_panel_->_clear_drop_marks();
    }
}

void App::dragLeaveEvent(QDragLeaveEvent* event)
{
    category_panel_->_clear_drop_marks();
    QMainWindow::dragLeaveEvent(event);
}

// Folders and wildcard or style files dropped on the category tree are
// imported there; everything else, images above all, goes to the image handler.
void App::dropEvent(QDropEvent* event)
{
    category_panel_->_clear_drop_marks();
    QStringList paths = dropped_file_paths(event->mimeData());
    if (paths.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    if (const auto target = _tree_drop_target(event->position().toPoint())) {
        const QStringList imports = import_paths_of(paths);
        if (!imports.isEmpty()) {
            for (const QString& path : imports) {
                paths.removeOne(path);
            }
            // The import's dialogs must not run inside the drag's own event handling.
            const std::optional<std::string> parent = *target;
            QTimer::singleShot(0, this, [this, imports, parent] {
                _import([this, imports, parent] { return import_paths(this, *ds_, imports, parent); });
            });
        }
    }
    // Images dropped on the item list become new items of the category shown.
    if (!paths.isEmpty() && _over_item_list(event->position().toPoint()) &&
        !image_items::image_paths_of(paths).isEmpty()) {
        QTimer::singleShot(0, this, [this, paths] { _add_items_from_images(paths); });
        return;
    }
    if (!paths.isEmpty()) {
        detail_panel_->_on_image_drop(paths);
    }
}

bool App::_over_item_list(const QPoint& position) const
{
    QWidget* viewport = item_panel_->view()->viewport();
    return viewport->rect().contains(viewport->mapFrom(this, position));
}

}  // namespace sorvane
