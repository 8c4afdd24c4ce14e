// The item menu: its entries for one item with and without the move lock and
// while searching, the multi-selection menu and its two orders, which rows a
// right-click selects, the move submenu, the lock switch, and the menu
// without the main window's commands.
#include "item_list_fixture.h"

#include "widgets/context_menu.h"

using namespace Qt::Literals::StringLiterals;
using namespace list_fixture;

namespace {

// The entries that head the single-item menu when the main window's commands are recorded, listed
// in order and including the "-" items.
const QStringList kCommands{u"編集"_s,   u"名前変更"_s, u"複製"_s,      u"-"_s,           u"コピー"_s, u"ネガコピー"_s,
                            u"-"_s,      u"Trayへ追加"_s, u"ネガTrayへ追加"_s, u"-"_s};

// Builds the expected multi-selection menu for n items. Each bulk add appears twice, once in pick
// order and once top-down, and it, the sort and the delete all show n. For example, n = 3 puts "3
// 件" in every entry that has a count.
QStringList multi_entries(int n)
{
    const QString count = QString::number(n);
    return {u"Trayへ一括追加 (選んだ順 / "_s + count + u" 件)"_s,
            u"Trayへ一括追加 (上から順 / "_s + count + u" 件)"_s,
            u"-"_s,
            u"ネガTrayへ一括追加 (選んだ順 / "_s + count + u" 件)"_s,
            u"ネガTrayへ一括追加 (上から順 / "_s + count + u" 件)"_s,
            u"-"_s,
            u"選んだ順に並べ替え ("_s + count + u" 件)"_s,
            u"-"_s,
            u"選択した "_s + count + u" 件を削除"_s};
}

}  // namespace

class TestItemListMenus final : public QObject {
    Q_OBJECT

private slots:
    void single_item_menu_follows_lock_and_search_data();
    void single_item_menu_follows_lock_and_search();
    void single_item_entries_run_their_commands();
    void multi_selection_menu_sends_pick_order_and_top_down();
    void right_click_selects_an_unselected_row_alone();
    void move_submenu_lists_every_other_category_by_path();
    void single_category_library_has_an_empty_move_submenu();
    void lock_entries_switch_the_move_lock();
    void without_commands_only_move_and_lock_remain();
};

// The entries that follow kCommands. The lock replaces the move submenu and lock entries with the
// unlock entry. Searching drops the lock entries. Locked while searching leaves only the delete
// entry.
void TestItemListMenus::single_item_menu_follows_lock_and_search_data()
{
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("searching");
    QTest::addColumn<QStringList>("tail");
    QTest::newRow("unlocked") << false << false
                              << QStringList{u"移動先カテゴリ >"_s, u"移動ロック"_s, u"-"_s, u"削除"_s};
    QTest::newRow("locked") << true << false << QStringList{u"移動ロック解除"_s, u"-"_s, u"削除"_s};
    QTest::newRow("unlocked, searching") << false << true << QStringList{u"移動先カテゴリ >"_s, u"-"_s, u"削除"_s};
    QTest::newRow("locked, searching") << true << true << QStringList{u"削除"_s};
}

void TestItemListMenus::single_item_menu_follows_lock_and_search()
{
    QFETCH(bool, locked);
    QFETCH(bool, searching);
    QFETCH(QStringList, tail);
    Pane pane(u"A,B"_s, items(u"A:a1,a2"_s));
    QVERIFY(pane.ok);
    // record_actions is what adds kCommands to the menu. The last test, which skips it, gets only
    // the move and lock entries.
    pane.record_actions();
    pane.list->set_category("A");
    pane.store->set_move_lock(locked);
    std::string row = "a2";
    if (searching) {
        pane.type(u"a2"_s);
        // Searching for a2 leaves it as the only result, s0.
        row = "s0";
    }

    QMenu* menu = pane.right_click(pane.row_point(row));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->objectName(), u"item_menu"_s);
    QCOMPARE(entries(menu), kCommands + tail);
    // The menu's point size is the second member of what menu_font returns for the tree.
    QCOMPARE(menu->font().pointSize(), sorvane::menu_font(pane.tree()).second);
    QVERIFY(!menu->isTearOffEnabled());
    // Right-clicking a row reports its item through selects.
    QCOMPARE(str(pane.selects.back()), u"A/a2"_s);
}

void TestItemListMenus::single_item_entries_run_their_commands()
{
    Pane pane(u"A"_s, items(u"A:a1,a2"_s));
    QVERIFY(pane.ok);
    pane.record_actions();
    pane.list->set_category("A");
    for (const QString& entry : {u"編集"_s, u"名前変更"_s, u"複製"_s, u"コピー"_s, u"ネガコピー"_s, u"Trayへ追加"_s,
                                 u"ネガTrayへ追加"_s, u"削除"_s}) {
        // Every entry is chosen from a fresh menu on a1, so pane.ran records the commands in the
        // loop's order.
        QVERIFY(choose(pane.right_click(pane.row_point("a1")), entry));
    }
    QCOMPARE(pane.ran, (QStringList{u"edit"_s, u"rename"_s, u"duplicate"_s, u"copy"_s, u"copy_neg"_s, u"add_tray"_s,
                                    u"add_neg_tray"_s, u"delete"_s}));
}

void TestItemListMenus::multi_selection_menu_sends_pick_order_and_top_down()
{
    Pane pane(u"A"_s, items(u"A:a1,a2,a3,a4"_s));
    QVERIFY(pane.ok);
    pane.record_actions();
    pane.list->set_category("A");
    // Picked bottom-up.
    pane.click("a3");
    pane.click("a2", Qt::ControlModifier);
    pane.click("a1", Qt::ControlModifier);

    // Right-clicking a row inside the selection keeps all three rows selected and opens the
    // multi-selection menu.
    QMenu* menu = pane.right_click(pane.row_point("a2"));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->objectName(), u"item_multi_menu"_s);
    QCOMPARE(entries(menu), multi_entries(3));
    QCOMPARE(pane.selection(), (QStringList{u"A/a3"_s, u"A/a2"_s, u"A/a1"_s}));
    QCOMPARE(str(pane.selects.back()), u"A/a2"_s);

    const QStringList texts = multi_entries(3);
    // Indexes 0, 1, 3, 4 and 8 skip the "-" items and the sort entry at index 6. The sort is
    // chosen last because it reorders the items.
    for (const int i : {0, 1, 3, 4, 8}) {
        QVERIFY(choose(pane.right_click(pane.row_point("a1")), texts[i]));
    }
    const QString picked = u"A/a3,A/a2,A/a1"_s;
    const QString top_down = u"A/a1,A/a2,A/a3"_s;
    // The pick-order entries and the delete send the items as picked. The top-down entries send
    // them in display order.
    QCOMPARE(pane.ran, (QStringList{u"add_tray_bulk:"_s + picked, u"add_tray_bulk:"_s + top_down,
                                    u"add_neg_tray_bulk:"_s + picked, u"add_neg_tray_bulk:"_s + top_down,
                                    u"delete_bulk:"_s + picked}));

    QVERIFY(choose(pane.right_click(pane.row_point("a1")), texts[6]));
    // The sort puts a3, a2 and a1 from index 0, where the topmost pick, a1, stood.
    QCOMPARE(pane.titles("A"), u"a3,a2,a1,a4"_s);
    QCOMPARE(pane.last_step(), u"3 件を選んだ順に並べ替え"_s);
}

void TestItemListMenus::right_click_selects_an_unselected_row_alone()
{
    Pane pane(u"A"_s, items(u"A:a1,a2,a3,a4"_s));
    QVERIFY(pane.ok);
    pane.record_actions();
    pane.list->set_category("A");
    pane.click("a1");
    // a1 to a3 are selected, and a4 is left outside the selection.
    pane.click("a3", Qt::ShiftModifier);

    // Below the rows: no menu, the selection stays.
    QCOMPARE(pane.right_click(pane.below_rows()), nullptr);
    QCOMPARE(pane.selection().size(), 3);

    QMenu* menu = pane.right_click(pane.row_point("a4"));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->objectName(), u"item_menu"_s);
    // A right-click on a row outside the selection replaces the selection with that row alone.
    QCOMPARE(pane.selection(), QStringList{u"A/a4"_s});
    QCOMPARE(str(pane.selects.back()), u"A/a4"_s);
    // Duplicate acts on the list's selected item, now the right-clicked row.
    QVERIFY(choose(menu, u"複製"_s));
    QCOMPARE(pane.ran, QStringList{u"duplicate"_s});
    QCOMPARE(str(*pane.list->get_selected()), u"A/a4"_s);
}

void TestItemListMenus::move_submenu_lists_every_other_category_by_path()
{
    // A has children A1 and A2, and B stands beside A. Both items are in A1.
    Pane pane(u"A(A1,A2),B"_s, items(u"A1:x,y"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    pane.record_actions();
    QMenu* menu = pane.right_click(pane.row_point("y"));
    const QMenu* targets = submenu(menu, u"移動先カテゴリ"_s);
    QVERIFY(targets != nullptr);
    // Every category except the item's own A1 is listed, each by its path, and the submenu shares
    // the menu's point size.
    QCOMPARE(entries(targets), (QStringList{u"A"_s, u"A/A2"_s, u"B"_s}));
    QCOMPARE(targets->font().pointSize(), sorvane::menu_font(pane.tree()).second);

    QVERIFY(choose(menu, u"A/A2"_s));
    QCOMPARE(pane.titles("A1"), u"x"_s);
    QCOMPARE(pane.titles("A2"), u"y"_s);
    // The move is one undo step named after the moved item, and it is written to the file.
    QCOMPARE(pane.last_step(), u"「y」の移動"_s);
    QCOMPARE(pane.steps(), std::size_t{1});
    QVERIFY(fixture::file_matches(*pane.store));
    QCOMPARE(pane.labels(), (QStringList{u"【A1】x"_s, u"【A2】y"_s}));

    // While searching the move is offered too, and the results follow it.
    pane.type(u"y"_s);
    QVERIFY(choose(pane.right_click(pane.row_point("s0")), u"B"_s));
    QCOMPARE(pane.titles("B"), u"y"_s);
    QCOMPARE(pane.labels(), QStringList{u"【B】y"_s});
}

// With only one category the move submenu is still present but holds no entries.
void TestItemListMenus::single_category_library_has_an_empty_move_submenu()
{
    Pane pane(u"A"_s, items(u"A:a1"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    QMenu* menu = pane.right_click(pane.row_point("a1"));
    const QMenu* targets = submenu(menu, u"移動先カテゴリ"_s);
    QVERIFY(targets != nullptr);
    QVERIFY(targets->actions().isEmpty());
}

void TestItemListMenus::lock_entries_switch_the_move_lock()
{
    Pane pane(u"A,B"_s, items(u"A:a1"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    QVERIFY(choose(pane.right_click(pane.row_point("a1")), u"移動ロック"_s));
    QVERIFY(pane.store->is_locked());
    // A second DataStore opened on the same path also sees the lock, so switching it is written to
    // the file. It records no undo step.
    QVERIFY(DataStore(pane.path).is_locked());
    QCOMPARE(pane.steps(), std::size_t{0});

    QMenu* menu = pane.right_click(pane.row_point("a1"));
    // While locked the menu has no move submenu at all.
    QCOMPARE(submenu(menu, u"移動先カテゴリ"_s), nullptr);
    QVERIFY(choose(menu, u"移動ロック解除"_s));
    QVERIFY(!pane.store->is_locked());
    QVERIFY(!DataStore(pane.path).is_locked());
}

void TestItemListMenus::without_commands_only_move_and_lock_remain()
{
    Pane pane(u"A,B"_s, items(u"A:a1,a2"_s));
    QVERIFY(pane.ok);
    pane.list->set_category("A");
    // No record_actions here, so none of the commands from kCommands appear.
    QMenu* menu = pane.right_click(pane.row_point("a1"));
    QCOMPARE(entries(menu), (QStringList{u"移動先カテゴリ >"_s, u"移動ロック"_s, u"-"_s}));
    menu->close();

    // Several rows: still the move and lock of the right-clicked item.
    pane.click("a2", Qt::ControlModifier);
    // Two rows are selected, yet the menu keeps the single-item shape.
    menu = pane.right_click(pane.row_point("a2"));
    QCOMPARE(entries(menu), (QStringList{u"移動先カテゴリ >"_s, u"移動ロック"_s, u"-"_s}));
    // The move applies only to the right-clicked a2, and a1 stays in A.
    QVERIFY(choose(menu, u"B"_s));
    QCOMPARE(pane.titles("B"), u"a2"_s);
    QCOMPARE(pane.titles("A"), u"a1"_s);
}

QTEST_MAIN(TestItemListMenus)
#include "test_item_list_menus.moc"
