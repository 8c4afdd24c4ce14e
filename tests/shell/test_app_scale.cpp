// The whole main window on a 100,000-item library: it opens, shows the tree
// and a category's items, searches, and what is typed reaches the file.
#include "library/data_store.h"
#include "library_generator.h"
#include "panes/category_tree.h"
#include "panes/item_list.h"
#include "panes/item_list_model.h"
#include "panes/tray_panel.h"
#include "panes/text_field.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

using namespace Qt::Literals::StringLiterals;
using sorvane::App;

// A single case runs on one generated library kept in dir_ for the object's lifetime.
class TestAppScale final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void opens_shows_searches_and_saves();

private:
    QTemporaryDir dir_;
    // Counts message dialogs through the hook, which answers true to each. Any message at all
    // fails the case.
    int messages_ = 0;
};

void TestAppScale::initTestCase()
{
    // The app dir is the temporary dir, and PROMPTS_JSON_PATH is unset so an outside value cannot
    // carry into the run. A fixed language keeps the run independent of the machine's locale.
    sorvane::config::set_app_dir_for_testing(dir_.path());
    qunsetenv("PROMPTS_JSON_PATH");
    sorvane::i18n::set_language(u"en"_s);
    sorvane::dialogs::testing::set_message_hook([this](const sorvane::dialogs::testing::Message&) {
        ++messages_;
        return true;
    });
    // The whole size is compared so that a short write fails here, not later as a wrong item
    // count.
    const std::string bytes = sorvane::bench::generate_library(100000);
    QFile file(dir_.filePath(u"prompts.json"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

void TestAppScale::cleanupTestCase()
{
    sorvane::dialogs::testing::set_message_hook({});
}

void TestAppScale::opens_shows_searches_and_saves()
{
    auto app = std::make_unique<App>();
    app->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    const sorvane::DataStore& store = app->store();
    QCOMPARE(store.item_count(), std::size_t{100000});
    QCOMPARE(messages_, 0);

    // The tree shows every top-level category.
    QTreeView* tree = app->category_panel()->tree();
    // The root of the tree model must have one row per top-level category in the store.
    QCOMPARE(tree->model()->rowCount(), static_cast<int>(store.categories().size()));

    // A category without children, chosen in the tree, fills the list with its items.
    std::string fullest;
    std::size_t fullest_size = 0;
    // Picks the leaf category with the most items, where a leaf means a known category with an
    // empty children array. Ids without a category record are skipped because get_category returns
    // null for them.
    for (const auto& [id, list] : store.items()) {
        const sorvane::json::Object* category = store.get_category(id);
        const bool leaf = category != nullptr && category->find("children")->as_array().empty();
        if (leaf && list.as_array().size() > fullest_size) {
            fullest = id;
            fullest_size = list.as_array().size();
        }
    }
    QVERIFY(fullest_size > 0);
    app->category_panel()->select(fullest);
    // Polled, since the list may fill after select returns.
    QTRY_COMPARE(app->item_panel()->model()->size(), static_cast<int>(fullest_size));

    // A search by name finds exactly the items whose titles contain the words.
    const QString needle = u"Golden Hour"_s;
    // Counts, case-insensitively, the titles that contain the needle, which mirrors a name-only
    // search. The check expected > 0 keeps the comparison from passing on nothing.
    int expected = 0;
    for (const auto& [id, list] : store.items()) {
        for (const sorvane::json::Value& record : list.as_array()) {
            const sorvane::json::Value* title = record.as_object().find("title");
            expected += QString::fromStdString(title->as_string()).contains(needle, Qt::CaseInsensitive) ? 1 : 0;
        }
    }
    QVERIFY(expected > 0);
    app->item_panel()->name_only()->setChecked(true);
    app->item_panel()->search_entry()->setText(needle);
    QTRY_COMPARE(app->item_panel()->model()->size(), expected);
    app->item_panel()->search_entry()->clear();

    // Typing into the tray is saved with the whole library.
    app->tray()->text()->setFocus();
    QTest::keyClicks(app->tray()->text(), u"sunset, dusk"_s);
    // Closing and destroying the App writes the library. Reloading it then shows that the tray
    // text and the selected category were saved alongside all 100,000 items.
    app->close();
    app.reset();
    const sorvane::DataStore reloaded(dir_.filePath(u"prompts.json"_s));
    QVERIFY(!reloaded.load_warning());
    QCOMPARE(reloaded.item_count(), std::size_t{100000});
    QCOMPARE(reloaded.ui_state().find("tray")->as_string(), std::string("sunset, dusk"));
    QCOMPARE(reloaded.selected_category(), std::optional<std::string>(fullest));
    QCOMPARE(messages_, 0);
}

QTEST_MAIN(TestAppScale)
#include "test_app_scale.moc"
