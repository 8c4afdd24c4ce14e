/*
 * Builds a one-file library in a temporary folder from the compact tree notation and an item map,
 * opens a DataStore on it, and shows a CategoryTreePanel and an ItemListPanel side by side in one
 * window. The list is linked to the tree with set_category_tree_widget, so item drags can end on
 * category rows. A hook answers every message dialog with false. Item selections and category
 * navigations are recorded, and record_actions swaps the item menu commands for recorders. Tests
 * should check `ok` before acting, and they drive the panes through the point, click and drag
 * helpers.
 */
#pragma once

// An item list pane over a library in its own temporary folder, shown on the
// offscreen platform beside a category tree pane (so that items can be
// dragged onto categories), with every callback and menu command recorded.
#include "../library/library_fixture.h"

#include "library/data_store.h"
#include "panes/category_tree.h"
#include "panes/item_list.h"
#include "panes/item_list_model.h"
#include "shell/config.h"
#include "widgets/dialogs.h"
#include "widgets/tooltip.h"
#include "test_files.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace list_fixture {

namespace json = sorvane::json;
using sorvane::CategoryTreePanel;
using sorvane::DataStore;
using sorvane::ItemListPanel;
using sorvane::ItemRef;

// An item record with every field given.
inline json::Value record(const std::string& id, const std::string& title, const std::string& text = {},
                          const std::string& neg = {}, const std::string& note = {})
{
    // All six fields are written, and image is always left empty.
    json::Object item;
    item.set("id", json::Value(id));
    item.set("title", json::Value(title));
    item.set("text", json::Value(text));
    item.set("neg", json::Value(neg));
    item.set("note", json::Value(note));
    item.set("image", json::Value(""));
    return json::Value(std::move(item));
}

// "A:a1,a2;B:b1" -> records whose id and title are a1, a2, b1 (prompt "text of <id>").
inline json::Object items(const QString& text)
{
    return fixture::parse_items(text);
}

// Gives the "category/item" form that record_actions and selection() both use, e.g. {A, a1} ->
// "A/a1".
inline QString str(const ItemRef& ref)
{
    return QString::fromStdString(ref.category_id + "/" + ref.item_id);
}

// Keeps the order of `refs`.
inline QStringList strs(const std::vector<ItemRef>& refs)
{
    QStringList texts;
    for (const ItemRef& ref : refs) {
        texts << str(ref);
    }
    return texts;
}

// Owns the temporary folder, the store and the window; the two panes are children of the window
// and are destroyed with it.
class Pane {
public:
    // A library with the tree in the notation of fixture::parse_tree ("A(A1,A2),B"; ids equal names).
    explicit Pane(const QString& tree, json::Object item_map = {}, json::Object ui_state = {})
    {
        // Runs first, before the library file, the store or either pane exists.
        sorvane::config::set_app_dir_for_testing(dir.path());
        path = dir.path() + QStringLiteral("/prompts.json");
        // parse_tree reads the notation from `pos` onward; starting at 0 takes the whole text.
        std::size_t pos = 0;
        json::Object root;
        root.set("categories", json::Value(fixture::parse_tree(tree.toStdString(), pos)));
        root.set("items", json::Value(std::move(item_map)));
        root.set("ui_state", json::Value(std::move(ui_state)));
        // The file is complete on disk before the DataStore opens it.
        test_files::make_file(path, QByteArray::fromStdString(json::to_text(json::Value(std::move(root)))));
        store = std::make_unique<DataStore>(path);
        // Every message dialog is answered with false, which the tree fixture's hook uses for a
        // "no" answer.
        sorvane::dialogs::testing::set_message_hook([](const sorvane::dialogs::testing::Message&) { return false; });

        window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Unlike the tree fixture, this tree pane gets only its parent and the store, and none of
        // its callbacks are recorded.
        categories = new CategoryTreePanel(window.get(), *store);
        categories->setFixedWidth(210);
        // The first callback records each selected (category, item) pair, and the second records
        // each category the list asks to go to.
        list = new ItemListPanel(
            window.get(), *store,
            [this](const std::string& category, const std::string& item) { selects.push_back({category, item}); },
            [this](const std::string& category) { navigations.push_back(category); });
        // This links the two panes so that a drag started in the list can end on a tree row;
        // category_point gives such targets.
        list->set_category_tree_widget(categories);
        layout->addWidget(categories);
        layout->addWidget(list, 1);
        // The tree keeps its fixed 210 px, and the list takes the rest of the 640 px width through
        // its stretch factor of 1.
        window->resize(640, 520);
        window->show();
        // Stays false when the window is never exposed, so every test checks it before clicking.
        ok = QTest::qWaitForWindowExposed(window.get());
    }

    // Active popups, such as a menu left by right_click, are closed one by one until none is left.
    // Then the window and both panes go, and only after that is the hook cleared and the shared
    // tooltip hidden.
    ~Pane()
    {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        window.reset();
        sorvane::dialogs::testing::set_message_hook({});
        sorvane::tooltip::TIP.hide();
    }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // Records every command of the item menu as "name" or "name:cat/id,cat/id".
    void record_actions()
    {
        using Actions = ItemListPanel::Actions;
        // Pairs each recorded name with a pointer to an Actions member; note that "delete" stands
        // for Actions::remove.
        const std::pair<const char*, ItemListPanel::Action Actions::*> commands[] = {
            {"edit", &Actions::edit},
            {"rename", &Actions::rename},
            {"delete", &Actions::remove},
            {"duplicate", &Actions::duplicate},
            {"copy", &Actions::copy},
            {"copy_neg", &Actions::copy_neg},
            {"add_tray", &Actions::add_tray},
            {"add_neg_tray", &Actions::add_neg_tray},
            {"add_tray_bulk", &Actions::add_tray_bulk},
            {"add_neg_tray_bulk", &Actions::add_neg_tray_bulk},
            {"delete_bulk", &Actions::delete_bulk},
        };
        Actions actions;
        for (const auto& [name, command] : commands) {
            const QString key = QString::fromLatin1(name);
            // Each recorder writes the name alone for empty refs, else the name and the refs. For
            // example, delete on A/a1 and A/a2 records "delete:A/a1,A/a2".
            actions.*command = [this, key](const std::vector<ItemRef>& refs) {
                ran << (refs.empty() ? key : key + u':' + strs(refs).join(u','));
            };
        }
        // The whole Actions set is handed over at once; a member that is not in the table keeps
        // its default.
        list->set_actions(std::move(actions));
    }

    QTreeView* tree() const { return list->tree(); }
    QWidget* viewport() const { return list->tree()->viewport(); }
    const sorvane::ItemListModel* model() const { return list->model(); }

    QModelIndex index(const std::string& key) const
    {
        // A key that is not shown gives an invalid index, so the helpers that use it get an empty
        // rectangle.
        const std::optional<int> row = model()->row_of_key(key);
        return row ? model()->index(*row) : QModelIndex();
    }

    // A point on the row, `dy` pixels below its top.
    QPoint row_point(const std::string& key, int dy = 11) const
    {
        const QRect box = tree()->visualRect(index(key));
        // The point is 30 px inside the row's left edge, to stay clear of its start.
        return {box.left() + 30, box.top() + dy};
    }

    QPoint below_rows() const
    {
        // The point is 40 px under the bottom of the last row, at x 30.
        const QRect last = tree()->visualRect(model()->index(model()->size() - 1));
        return {30, last.bottom() + 40};
    }

    // The shown labels, top to bottom.
    QStringList labels() const
    {
        QStringList texts;
        for (int r = 0; r < model()->size(); ++r) {
            texts << model()->index(r).data().toString();
        }
        return texts;
    }

    QStringList keys() const
    {
        QStringList texts;
        for (int r = 0; r < model()->size(); ++r) {
            texts << QString::fromStdString(model()->key(r));
        }
        return texts;
    }

    QString label(const std::string& key) const { return index(key).data().toString(); }

    void click(const std::string& key, Qt::KeyboardModifiers modifiers = {}) const
    {
        QTest::mouseClick(viewport(), Qt::LeftButton, modifiers, row_point(key));
    }

    // Types into the search field as a user does, one key press per character.
    void type(const QString& text) const
    {
        QLineEdit* entry = list->search_entry();
        entry->setFocus();
        for (const QChar c : text) {
            // ASCII letters and digits use the Qt key code of their upper case letter, which
            // equals its character code. Any other character goes as Key_unknown, carrying only
            // its text. For example, "a" sends Key_A with text "a", and "-" sends Key_unknown with
            // text "-".
            const bool ascii_letter_or_digit = c.unicode() < 0x80 && c.isLetterOrNumber();
            const auto key = ascii_letter_or_digit ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, entry, key, QString(c), Qt::NoModifier);
        }
    }

    // Sets the whole text at once, with no key events.
    void search(const QString& text) const { list->search_entry()->setText(text); }

    // Presses on a row and moves to `to` (viewport coordinates of the list) with the button held.
    void start_drag(const std::string& from, const QPoint& to) const
    {
        const QPoint start = row_point(from);
        QTest::mousePress(viewport(), Qt::LeftButton, {}, start);
        // A first nudge of (2,1) moves off the press point before the jump to `to`. The release is
        // left to release(), so the tip and drop bars can be checked while the drag is held.
        QTest::mouseMove(viewport(), start + QPoint(2, 1));
        QTest::mouseMove(viewport(), to);
    }

    void release(const QPoint& at) const { QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at); }

    void drag(const std::string& from, const QPoint& to) const
    {
        start_drag(from, to);
        release(to);
    }

    // A point on a category row of the tree pane, in the list's viewport coordinates.
    QPoint category_point(const std::string& id) const
    {
        QTreeView* ct = categories->tree();
        const QRect box = ct->visualRect(categories->model()->index_of(id));
        // The row point is 20 px right of the row's left edge, at its vertical middle. It is
        // mapped from the tree's viewport through global coordinates into the list's viewport,
        // because the mouse events go to the list.
        return viewport()->mapFromGlobal(ct->viewport()->mapToGlobal(QPoint(box.left() + 20, box.center().y())));
    }

    QString category_label(const std::string& id) const
    {
        return categories->model()->index_of(id).data().toString();
    }

    QString drag_tip() const
    {
        // Looks only under the list pane, by object name, so a label shown by the tree pane is not
        // found.
        const auto* tip = list->findChild<QLabel*>(QStringLiteral("drag_tooltip_label"));
        return tip != nullptr ? tip->text() : QString();
    }

    QList<QRect> drop_bars() const
    {
        QList<QRect> bars;
        // The geometries are in the list viewport's coordinates.
        for (const QWidget* bar : viewport()->findChildren<QWidget*>(QStringLiteral("drop_bar"))) {
            bars << bar->geometry();
        }
        return bars;
    }

    QMenu* right_click(const QPoint& at) const
    {
        QTest::mouseClick(viewport(), Qt::RightButton, {}, at);
        // Gives null when the click brought up no menu.
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    QStringList selection() const { return strs(list->get_selected_all()); }
    QString titles(std::string_view category) const { return fixture::titles(*store, category); }
    // Counts the store's undo snapshots; last_step gives the label of the newest one, or an empty
    // string.
    std::size_t steps() const { return store->undo_snapshots().size(); }
    QString last_step() const
    {
        return store->undo_snapshots().empty() ? QString() : store->undo_snapshots().back().label;
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<DataStore> store;
    std::unique_ptr<QWidget> window;
    // These two raw pointers do not own their panes; the window does.
    CategoryTreePanel* categories = nullptr;
    ItemListPanel* list = nullptr;
    bool ok = false;

    std::vector<ItemRef> selects;
    std::vector<std::string> navigations;
    // Filled by the recorders that record_actions installs, in the order the commands ran.
    QStringList ran;
};

// A menu's entries top to bottom: separators as "-", submenus as "title >".
inline QStringList entries(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            texts << QStringLiteral("-");
        } else if (action->menu() != nullptr) {
            texts << action->text() + QStringLiteral(" >");
        } else {
            texts << action->text();
        }
    }
    return texts;
}

inline const QMenu* submenu(const QMenu* menu, const QString& title)
{
    // Looks only at the direct entries and returns the first submenu whose title matches.
    for (const QAction* action : menu->actions()) {
        if (action->menu() != nullptr && action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

// Chooses an entry (in the menu or a submenu) the way a click does: the menu closes and the action fires.
inline bool choose(QMenu* menu, const QString& text)
{
    // Searches depth first in menu order, and a submenu is searched before its siblings below it.
    // A submenu's own title never matches; only plain entries do.
    const std::function<QAction*(const QMenu*)> find = [&](const QMenu* m) -> QAction* {
        for (QAction* action : m->actions()) {
            if (action->menu() != nullptr) {
                if (QAction* inner = find(action->menu())) {
                    return inner;
                }
            } else if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    };
    QAction* action = find(menu);
    if (action == nullptr) {
        return false;
    }
    // The menu is closed before the action fires, as a real click would do.
    menu->close();
    action->trigger();
    return true;
}

}  // namespace list_fixture
