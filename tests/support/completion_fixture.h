#pragma once

#include "panes/category_tree.h"
#include "panes/completion_popup.h"
#include "panes/detail_panel.h"
#include "panes/item_list.h"
#include "panes/register_dialog.h"
#include "panes/text_field.h"
#include "shell/app.h"

#include <QApplication>
#include <QScopeGuard>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// What the tests of completion and spelling in the assembled window share:
// the window once its tag lists and vocabulary are read, an item's prompt
// field to type into, and the completion list as it reads.
namespace completion_fixture {

// The main window, active, with the tag lists and the library's vocabulary
// read; nullptr when that never happened.
inline std::unique_ptr<sorvane::App> open_ready()
{
    auto app = std::make_unique<sorvane::App>();
    app->show();
    if (!QTest::qWaitForWindowExposed(app.get())) {
        return nullptr;
    }
    app->activateWindow();
    if (!QTest::qWaitForWindowActive(app.get()) ||
        !QTest::qWaitFor([&app] { return app->completion().lists_loaded() && app->completion().vocabulary_built(); })) {
        return nullptr;
    }
    return app;
}

// The detail pane's prompt field of item `item` of category `category`,
// focused; nullptr when the item could not be shown.
inline sorvane::PromptTextEdit* prompt_of(sorvane::App& app, const std::string& category, const std::string& item)
{
    app.category_panel()->select(category);
    if (!QTest::qWaitFor([&] { return app.item_panel()->current_category() == std::optional<std::string>(category); }) ||
        !app.item_panel()->select(item)) {
        return nullptr;
    }
    sorvane::PromptTextEdit* field = app.detail_panel()->text_view();
    field->setFocus();
    return field;
}

// The completion list's rows as they read: "tag | source | count"; none while it is closed.
inline QStringList rows_of(const sorvane::CompletionPopup& popup)
{
    QStringList rows;
    if (popup.list() != nullptr && popup.is_open()) {
        for (int row = 0; row < popup.list()->topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = popup.list()->topLevelItem(row);
            rows << item->text(0) + QStringLiteral(" | ") + item->text(1) + QStringLiteral(" | ") + item->text(2);
        }
    }
    return rows;
}

// Opens the shown item's editor dialog and runs `work` on it once it shows;
// the dialog is cancelled afterwards, also when `work` returns early.
inline void with_editor_dialog(sorvane::App& app, const std::function<void(sorvane::RegisterDialog*)>& work)
{
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, &answer, [&answer, &work] {
        auto* dialog = qobject_cast<sorvane::RegisterDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        answer.stop();
        const auto closing = qScopeGuard([dialog] { dialog->reject(); });
        work(dialog);
    });
    answer.start();
    app.detail_panel()->edit_current();
}

}  // namespace completion_fixture
