#pragma once

// A category tree pane over a library in its own temporary folder, shown on
// the offscreen platform, with every dialog answered by the test and every
// callback recorded. Rows are named by their category ids, which equal the
// names in the compact tree notation of the library fixture.
#include "../library/library_fixture.h"

#include "library/data_store.h"
#include "panes/category_tree.h"
#include "shell/config.h"
#include "widgets/dialogs.h"
#include "widgets/input_dialog.h"
#include "widgets/tooltip.h"
#include "test_files.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tree_fixture {

namespace json = sorvane::json;
using sorvane::CategoryTreePanel;
using sorvane::DataStore;

// An item record with the given prompt and negative prompt.
inline json::Value record(const std::string& id, const std::string& text, const std::string& neg = {})
{
    json::Object item;
    item.set("id", json::Value(id));
    item.set("title", json::Value(id));
    item.set("text", json::Value(text));
    item.set("neg", json::Value(neg));
    item.set("note", json::Value(""));
    item.set("image", json::Value(""));
    return json::Value(std::move(item));
}

// The items map of fixture::parse_items ("A:a1,a2;B:b1"): prompts are "text of <id>".
inline json::Object items(const QString& text)
{
    return fixture::parse_items(text);
}

// `count` items in `category`, named <category>-0, <category>-1, ...
inline void add_items(json::Object& map, const std::string& category, int count)
{
    json::Array list;
    for (int i = 0; i < count; ++i) {
        const std::string id = category + "-" + std::to_string(i);
        list.push_back(record(id, "text of " + id));
    }
    map.set(category, json::Value(std::move(list)));
}

inline json::Object open_state(const std::vector<std::string>& open)
{
    json::Array ids;
    for (const std::string& id : open) {
        ids.emplace_back(id);
    }
    json::Object state;
    state.set("open_categories", json::Value(std::move(ids)));
    return state;
}

struct Message {
    sorvane::dialogs::Kind kind;
    QString title;
    QString text;
};

class Pane {
public:
    explicit Pane(const QString& tree, json::Object item_map = {}, json::Object ui_state = {},
                  bool with_tray = true)
    {
        sorvane::config::set_app_dir_for_testing(dir.path());
        path = dir.path() + QStringLiteral("/prompts.json");
        std::size_t pos = 0;
        json::Object root;
        root.set("categories", json::Value(fixture::parse_tree(tree.toStdString(), pos)));
        root.set("items", json::Value(std::move(item_map)));
        root.set("ui_state", json::Value(std::move(ui_state)));
        test_files::make_file(path, QByteArray::fromStdString(json::to_text(json::Value(std::move(root)))));
        store = std::make_unique<DataStore>(path);

        sorvane::dialogs::testing::set_message_hook([this](const sorvane::dialogs::testing::Message& m) {
            messages.push_back({m.kind, m.title, m.text});
            return answer_yes;
        });
        sorvane::dialogs::testing::set_file_hook([this](const sorvane::dialogs::testing::FileRequest& request) {
            file_requests.push_back(request);
            return chosen_path;
        });
        sorvane::testing::set_ask_text_hook(
            [this](const QString& title, const QString& label, const QString& initial) {
                asked.push_back({title, label, initial});
                return typed;
            });

        CategoryTreePanel::BulkTray tray;
        if (with_tray) {
            tray = [this](const json::Array& records, std::string_view field) {
                QStringList ids;
                for (const json::Value& r : records) {
                    ids << QString::fromStdString(r.as_object().find("id")->as_string());
                }
                trays.push_back({ids.join(u','), std::string(field)});
            };
        }
        panel = std::make_unique<CategoryTreePanel>(
            nullptr, *store, [this](const std::string& id) { selects.push_back(id); }, tray,
            [this] { ++deletes; });
        panel->resize(320, 720);
        panel->show();
        ok = QTest::qWaitForWindowExposed(panel.get());
    }

    ~Pane()
    {
        while (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        }
        panel.reset();
        sorvane::dialogs::testing::set_message_hook({});
        sorvane::dialogs::testing::set_file_hook({});
        sorvane::testing::set_ask_text_hook({});
        sorvane::tooltip::TIP.hide();
    }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    QTreeView* tree() const { return panel->tree(); }
    QWidget* viewport() const { return panel->tree()->viewport(); }
    QModelIndex index(const std::string& id) const { return panel->model()->index_of(id); }

    // A point on the row, `dy` pixels below its top, right of its open/close indicator.
    QPoint row_point(const std::string& id, int dy = 12) const
    {
        const QRect box = tree()->visualRect(index(id));
        return {box.left() + 20, box.top() + dy};
    }

    // A point on the empty space below the last row.
    QPoint below_rows() const
    {
        QModelIndex last = panel->model()->index(0, 0);
        for (QModelIndex next = last; next.isValid(); next = tree()->indexBelow(next)) {
            last = next;
        }
        return {40, tree()->visualRect(last).bottom() + 60};
    }

    // The shown rows' texts, top to bottom.
    QStringList labels() const
    {
        QStringList texts;
        for (QModelIndex row = panel->model()->index(0, 0); row.isValid(); row = tree()->indexBelow(row)) {
            texts << row.data().toString();
        }
        return texts;
    }

    QString label(const std::string& id) const { return index(id).data().toString(); }

    void click(const std::string& id, Qt::KeyboardModifiers modifiers = {}) const
    {
        QTest::mouseClick(viewport(), Qt::LeftButton, modifiers, row_point(id));
    }

    // Presses on a row and moves to `to` with the button held (the drag is left open).
    void start_drag(const std::string& from, const QPoint& to) const
    {
        const QPoint start = row_point(from);
        QTest::mousePress(viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(viewport(), start + QPoint(3, 1));
        QTest::mouseMove(viewport(), to);
    }

    void release(const QPoint& at) const { QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at); }

    void drag(const std::string& from, const QPoint& to) const
    {
        start_drag(from, to);
        release(to);
    }

    // The drag tooltip's text, or empty when none is shown.
    QString drag_tip() const
    {
        const auto* tip = panel->findChild<QLabel*>(QStringLiteral("drag_tooltip_label"));
        return tip != nullptr ? tip->text() : QString();
    }

    QList<QRect> drop_bars() const
    {
        QList<QRect> bars;
        for (const QWidget* bar : viewport()->findChildren<QWidget*>(QStringLiteral("drop_bar"))) {
            bars << bar->geometry();
        }
        return bars;
    }

    // Right-clicks at a point of the viewport and returns the menu that came up.
    QMenu* right_click(const QPoint& at) const
    {
        QTest::mouseClick(viewport(), Qt::RightButton, {}, at);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

    std::vector<std::string> selection() const { return panel->get_selected_all(); }
    QString tree_text() const { return fixture::tree_text(*store); }
    std::size_t steps() const { return store->undo_snapshots().size(); }
    QString last_step() const { return store->undo_snapshots().empty() ? QString() : store->undo_snapshots().back().label; }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<DataStore> store;
    std::unique_ptr<CategoryTreePanel> panel;
    bool ok = false;

    // Dialog answers and what the pane asked.
    bool answer_yes = true;
    std::optional<QString> typed;
    QString chosen_path;
    std::vector<Message> messages;
    std::vector<sorvane::dialogs::testing::FileRequest> file_requests;
    std::vector<std::array<QString, 3>> asked;

    // Callbacks.
    std::vector<std::string> selects;
    int deletes = 0;
    std::vector<std::pair<QString, std::string>> trays;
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

// The entry with this text in the menu or in one of its submenus.
inline QAction* find_entry(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text && action->menu() == nullptr) {
            return action;
        }
        if (action->menu() != nullptr) {
            if (QAction* inner = find_entry(action->menu(), text)) {
                return inner;
            }
        }
    }
    return nullptr;
}

inline const QMenu* submenu(const QMenu* menu, const QString& title)
{
    for (const QAction* action : menu->actions()) {
        if (action->menu() != nullptr && action->text() == title) {
            return action->menu();
        }
    }
    return nullptr;
}

// Chooses an entry of an open menu the way a click does: the action fires and the menu closes.
inline bool choose(QMenu* menu, const QString& text)
{
    QAction* action = find_entry(menu, text);
    if (action == nullptr) {
        return false;
    }
    menu->close();
    action->trigger();
    return true;
}

}  // namespace tree_fixture
