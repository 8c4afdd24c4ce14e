// The right-click menus of the category tree: which menu comes up, its
// entries under the move lock and without, the tray entries' orders, the
// moving commands, the lock switch, and exporting a category to a file.
#include "category_tree_fixture.h"

#include "widgets/context_menu.h"

#include <QDir>

using namespace Qt::Literals::StringLiterals;
using namespace tree_fixture;

namespace {

// Builds the four tray entries for a count of n, top-down and bottom-up for the prompt tray and
// then for the negative tray, followed by a "-" separator entry.
QStringList tray_entries(int n)
{
    return {u"Trayへ一括追加 (上から順 / %1 件)"_s.arg(n), u"Trayへ一括追加 (下から順 / %1 件)"_s.arg(n),
            u"ネガTrayへ一括追加 (上から順 / %1 件)"_s.arg(n), u"ネガTrayへ一括追加 (下から順 / %1 件)"_s.arg(n),
            u"-"_s};
}

// Returns the raw bytes of the file at path, so an export's exact output, newlines included, can
// be compared.
QByteArray read(const QString& path)
{
    return fixture::read_file(path);
}

}  // namespace

class TestCategoryTreeMenus final : public QObject {
    Q_OBJECT

private slots:
    void single_menu_entries_data();
    void single_menu_entries();
    void several_categories_get_their_own_menu();
    void which_menu_a_right_click_brings_up();
    void tray_entries_add_the_branch_top_down_and_bottom_up();
    void promote_move_into_and_lock_switch();
    void export_proposes_a_cleaned_file_name_data();
    void export_proposes_a_cleaned_file_name();
    void export_writes_the_chosen_items_and_reports();
    void export_with_nothing_to_write_or_a_failed_write();
};

// Tray entries appear only when the pane gets a tray callback and the branch holds items. A counts
// 3 items (a, b and x from A1x), A1 counts 1 (x), and B has none, so B gets no tray entries. Under
// the lock the moving entries shrink to the unlock entry, and the targets are not checked.
void TestCategoryTreeMenus::single_menu_entries_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("tray");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("targets");

    const QStringList head{u"子カテゴリ追加"_s, u"-"_s, u"名前変更"_s, u"-"_s};
    const QStringList moving{u"一つ上のカテゴリへ移動"_s, u"移動先カテゴリ >"_s, u"移動ロック"_s};
    const QStringList tail{u"-"_s, u"ワイルドカード(.txt)書き出し >"_s, u"子カテゴリごとエクスポート…"_s, u"-"_s, u"削除"_s};
    QTest::newRow("branch with items") << u"A"_s << false << true << head + tray_entries(3) + moving + tail
                                       << QStringList{u"B"_s};
    QTest::newRow("child row") << u"A1"_s << false << true << head + tray_entries(1) + moving + tail
                               << QStringList{u"A"_s, u"B"_s};
    QTest::newRow("locked") << u"A"_s << true << true
                            << head + tray_entries(3) + QStringList{u"移動ロック解除"_s} + tail << QStringList{};
    QTest::newRow("no tray callback") << u"A"_s << false << false << head + moving + tail << QStringList{u"B"_s};
    // Targets below the top level are shown as slash-separated paths, such as A/A1/A1x.
    QTest::newRow("empty branch") << u"B"_s << false << true << head + moving + tail
                                  << QStringList{u"A"_s, u"A/A1"_s, u"A/A1/A1x"_s};
}

void TestCategoryTreeMenus::single_menu_entries()
{
    QFETCH(QString, row);
    QFETCH(bool, locked);
    QFETCH(bool, tray);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, targets);
    Pane pane(u"A(A1(A1x)),B"_s, items(u"A:a,b;A1x:x"_s), open_state({"A", "A1"}), tray);
    QVERIFY(pane.ok);
    pane.store->set_move_lock(locked);

    // right_click returns the menu it opened, or null when no menu came up.
    QMenu* menu = pane.right_click(pane.row_point(row.toStdString()));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->objectName(), u"category_menu"_s);
    QCOMPARE(entries(menu), expected);
    // Both the menu and its move submenu must use the point size from sorvane::menu_font for the
    // tree.
    QCOMPARE(menu->font().pointSize(), sorvane::menu_font(pane.tree()).second);
    QVERIFY(!menu->isTearOffEnabled());
    if (!locked) {
        const QMenu* move = submenu(menu, u"移動先カテゴリ"_s);
        QVERIFY(move != nullptr);
        QCOMPARE(entries(move), targets);
        QCOMPARE(move->font().pointSize(), sorvane::menu_font(pane.tree()).second);
    }
    const QMenu* export_menu = submenu(menu, u"ワイルドカード(.txt)書き出し"_s);
    QVERIFY(export_menu != nullptr);
    QCOMPARE(entries(export_menu), (QStringList{u"プロンプトを書き出し"_s, u"ネガティブを書き出し"_s}));

    if (locked) {
        // The only moving entry switches the lock off.
        QVERIFY(choose(menu, u"移動ロック解除"_s));
        QVERIFY(!pane.store->is_locked());
        // A fresh DataStore opened on the same path also reads the lock as off, so unlocking is
        // written to the file and not only held in memory.
        QVERIFY(!DataStore(pane.path).is_locked());
    }
    // Opening a menu, and toggling the lock, records no undo step.
    QCOMPARE(pane.steps(), std::size_t(0));
}

void TestCategoryTreeMenus::several_categories_get_their_own_menu()
{
    // A1 sits inside the selected A, so the selection counts 2 categories. The tray count of 4
    // sums the items of the whole branches: a, a1, c1 and c2.
    Pane pane(u"A(A1),B,C,D"_s, items(u"A:a;A1:a1;C:c1,c2"_s), open_state({"A"}));
    QVERIFY(pane.ok);
    pane.click("A");
    pane.click("A1", Qt::ControlModifier);
    pane.click("C", Qt::ControlModifier);

    pane.store->set_move_lock(true);
    QMenu* menu = pane.right_click(pane.row_point("C"));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->objectName(), u"category_multi_menu"_s);
    const QStringList tail{u"-"_s, u"選んだ順に並べ替え (2 件)"_s, u"-"_s, u"選択した 2 カテゴリを削除"_s};
    // Under the lock the multi menu keeps the tray, sort and delete entries, and only the unlock
    // entry replaces the moving ones.
    QCOMPARE(entries(menu), (tray_entries(4) + QStringList{u"移動ロック解除"_s} + tail));
    menu->close();

    pane.store->set_move_lock(false);
    menu = pane.right_click(pane.row_point("A1"));
    QVERIFY(menu != nullptr);
    QCOMPARE(entries(menu), (tray_entries(4) + QStringList{u"移動先カテゴリ (2 カテゴリ) >"_s, u"移動ロック"_s} + tail));
    // Neither the selected categories nor anything beneath them.
    QCOMPARE(entries(submenu(menu, u"移動先カテゴリ (2 カテゴリ)"_s)), (QStringList{u"B"_s, u"D"_s}));
    QVERIFY(choose(menu, u"Trayへ一括追加 (下から順 / 4 件)"_s));
    // Bottom-up order reverses the top-down a, a1, c1, c2 into c2,c1,a1,a. The second element is
    // text for the prompt tray, and it is neg for the negative tray in the test below.
    QCOMPARE(pane.trays.back(), (std::pair<QString, std::string>{u"c2,c1,a1,a"_s, "text"}));

    menu = pane.right_click(pane.row_point("C"));
    // Choosing D moves A, with A1 inside it, and C into D in display order, as one undo step with
    // the two-category label.
    QVERIFY(choose(menu, u"D"_s));
    QCOMPARE(pane.tree_text(), u"B,D(A(A1),C)"_s);
    QCOMPARE(pane.steps(), std::size_t(1));
    QCOMPARE(pane.last_step(), u"2 カテゴリの移動"_s);
    QVERIFY(fixture::file_matches(*pane.store));
}

void TestCategoryTreeMenus::which_menu_a_right_click_brings_up()
{
    Pane pane(u"P(K),Q,R"_s, {}, open_state({"P"}));
    QVERIFY(pane.ok);
    // Q and R are selected before the right-clicks, so the first check shows that clicking empty
    // space leaves this selection alone.
    pane.click("Q");
    pane.click("R", Qt::ControlModifier);

    // Empty space: no menu, the selection stays.
    QVERIFY(pane.right_click(pane.below_rows()) == nullptr);
    QCOMPARE(pane.selection(), (std::vector<std::string>{"Q", "R"}));

    // An unselected row: it alone becomes selected (and is reported), single menu.
    pane.selects.clear();
    QMenu* menu = pane.right_click(pane.row_point("K"));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->objectName(), u"category_menu"_s);
    QCOMPARE(pane.selection(), (std::vector<std::string>{"K"}));
    QCOMPARE(pane.selects, (std::vector<std::string>{"K"}));
    menu->close();

    // A parent with its child counts once: single menu.
    pane.click("P", Qt::ControlModifier);
    menu = pane.right_click(pane.row_point("P"));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->objectName(), u"category_menu"_s);
    QCOMPARE(pane.selection(), (std::vector<std::string>{"P", "K"}));
    menu->close();

    // One of three selected rows: the menu for three.
    pane.click("Q", Qt::ControlModifier);
    menu = pane.right_click(pane.row_point("Q"));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->objectName(), u"category_multi_menu"_s);
    QVERIFY(find_entry(menu, u"選択した 2 カテゴリを削除"_s) != nullptr);
}

void TestCategoryTreeMenus::tray_entries_add_the_branch_top_down_and_bottom_up()
{
    // A holds records a and b, and its child A1 holds c, so the branch gives a,b,c top-down and
    // c,b,a bottom-up.
    json::Object map;
    map.set("A", json::Value(json::Array{record("a", "A prompt"), record("b", "B prompt")}));
    map.set("A1", json::Value(json::Array{record("c", "C prompt")}));
    Pane pane(u"A(A1),B"_s, map);
    QVERIFY(pane.ok);
    // The first four entries of tray_entries leave out the separator. The menu is opened again for
    // each entry because choosing an entry closes it.
    for (const QString& entry : tray_entries(3).mid(0, 4)) {
        QMenu* menu = pane.right_click(pane.row_point("A"));
        QVERIFY(menu != nullptr);
        QVERIFY(choose(menu, entry));
    }
    using Added = std::pair<QString, std::string>;
    QCOMPARE(pane.trays, (std::vector<Added>{{u"a,b,c"_s, "text"}, {u"c,b,a"_s, "text"}, {u"a,b,c"_s, "neg"},
                                             {u"c,b,a"_s, "neg"}}));
    QCOMPARE(pane.steps(), std::size_t(0));
}

void TestCategoryTreeMenus::promote_move_into_and_lock_switch()
{
    Pane pane(u"P(K),Q"_s, {}, open_state({"P"}));
    QVERIFY(pane.ok);

    // Promoting K places it right after its former parent P, at the top level.
    QVERIFY(choose(pane.right_click(pane.row_point("K")), u"一つ上のカテゴリへ移動"_s));
    QCOMPARE(pane.tree_text(), u"P,K,Q"_s);
    QCOMPARE(pane.selection(), (std::vector<std::string>{"K"}));
    QCOMPARE(pane.last_step(), u"カテゴリの階層移動"_s);

    // At the top level: nothing changes and the row stays selected.
    QVERIFY(choose(pane.right_click(pane.row_point("K")), u"一つ上のカテゴリへ移動"_s));
    QCOMPARE(pane.tree_text(), u"P,K,Q"_s);
    QCOMPARE(pane.selection(), (std::vector<std::string>{"K"}));
    QCOMPARE(pane.steps(), std::size_t(1));

    QVERIFY(choose(pane.right_click(pane.row_point("K")), u"Q"_s));
    QCOMPARE(pane.tree_text(), u"P,Q(K)"_s);
    QCOMPARE(pane.selection(), (std::vector<std::string>{"K"}));
    QCOMPARE(pane.steps(), std::size_t(2));
    QCOMPARE(pane.last_step(), u"カテゴリの移動"_s);
    QVERIFY(fixture::file_matches(*pane.store));

    // The lock entry is written through to the file. A locked menu drops both the promote entry
    // and the move submenu, and switching the lock adds no step or message.
    QVERIFY(choose(pane.right_click(pane.row_point("P")), u"移動ロック"_s));
    QVERIFY(pane.store->is_locked());
    QVERIFY(DataStore(pane.path).is_locked());
    QMenu* menu = pane.right_click(pane.row_point("P"));
    QVERIFY(find_entry(menu, u"一つ上のカテゴリへ移動"_s) == nullptr);
    QVERIFY(submenu(menu, u"移動先カテゴリ"_s) == nullptr);
    QVERIFY(choose(menu, u"移動ロック解除"_s));
    QVERIFY(!DataStore(pane.path).is_locked());
    QCOMPARE(pane.steps(), std::size_t(2));
    QVERIFY(pane.messages.empty());
}

void TestCategoryTreeMenus::export_proposes_a_cleaned_file_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("wildcards");
    QTest::addColumn<QString>("proposed");

    QTest::newRow("negatives into wildcards") << u"Hair"_s << u"ネガティブを書き出し"_s << true << u"Hair_neg.txt"_s;
    QTest::newRow("prompts, no wildcards folder") << u"Hair"_s << u"プロンプトを書き出し"_s << false << u"Hair.txt"_s;
    QTest::newRow("nine characters and edges") << u" Sun\\/set:*?\"<>| "_s << u"プロンプトを書き出し"_s << false
                                               << u"Sunset.txt"_s;
    QTest::newRow("only removed characters") << u"<|>"_s << u"プロンプトを書き出し"_s << false << u".txt"_s;
}

void TestCategoryTreeMenus::export_proposes_a_cleaned_file_name()
{
    QFETCH(QString, name);
    QFETCH(QString, entry);
    QFETCH(bool, wildcards);
    QFETCH(QString, proposed);
    json::Object map;
    // The category is named after the tested name, so the cleaning is applied to real row text.
    map.set(name.toStdString(), json::Value(json::Array{record("a", "sun", "rain")}));
    Pane pane(name, map);
    QVERIFY(pane.ok);
    if (wildcards) {
        QVERIFY(QDir(pane.dir.path()).mkdir(u"wildcards"_s));
    }
    QVERIFY(choose(pane.right_click(pane.row_point(name.toStdString())), entry));
    // Exactly one save request is made, and the fields of the request are checked one by one.
    QCOMPARE(pane.file_requests.size(), std::size_t(1));
    const auto& request = pane.file_requests[0];
    QVERIFY(request.save);
    QCOMPARE(request.title, u"ワイルドカードの保存先"_s);
    QCOMPARE(request.folder, wildcards ? pane.dir.path() + u"/wildcards"_s : pane.dir.path());
    QCOMPARE(request.initial_name, proposed);
    QCOMPARE(request.filters, (QStringList{u"テキストファイル (*.txt)"_s, u"すべてのファイル (*)"_s}));
    QCOMPARE(request.default_suffix, u"txt"_s);
    // Cancelled: nothing more.
    QVERIFY(pane.messages.empty());
}

void TestCategoryTreeMenus::export_writes_the_chosen_items_and_reports()
{
    json::Object map;
    // The three prompts give only two lines: a single "sun, sky" line for the two H records, from
    // which the trailing comma and the spaces are gone, and moon from H1.
    map.set("H", json::Value(json::Array{record("h1", "sun, sky,", "bad hands"), record("h2", "  sun,\n sky ", "")}));
    map.set("H1", json::Value(json::Array{record("c1", "moon", "blurry")}));
    Pane pane(u"H(H1)"_s, map);
    QVERIFY(pane.ok);
    // A snapshot of the library, to prove at the end that exporting does not modify it.
    const std::string library = fixture::library_text(*pane.store);

    // With the children.
    pane.chosen_path = pane.dir.path() + u"/out/H.txt"_s;
    QVERIFY(choose(pane.right_click(pane.row_point("H")), u"プロンプトを書き出し"_s));
    // H has a child, so a Yes/No question comes first, then the success box with the line count
    // and the path.
    QCOMPARE(pane.messages.size(), std::size_t(2));
    QCOMPARE(pane.messages[0].kind, sorvane::dialogs::Kind::Question);
    QCOMPARE(pane.messages[0].title, u"子カテゴリを含めますか？"_s);
    QCOMPARE(pane.messages[0].text, u"このカテゴリには子カテゴリがあります。\n子カテゴリ内のアイテムも含めて書き出しますか？"_s);
    QCOMPARE(read(pane.chosen_path), QByteArray("sun, sky\nmoon\n"));
    QCOMPARE(pane.messages[1].kind, sorvane::dialogs::Kind::Information);
    QCOMPARE(pane.messages[1].title, u"書き出し完了"_s);
    QCOMPARE(pane.messages[1].text, u"2 行を書き出しました。\n"_s + pane.chosen_path);

    // Own items only. The dialog itself adds ".txt" to a bare name (so that its
    // overwrite question sees the real file): the path it returns is written as is.
    pane.messages.clear();
    // Answering No keeps H's own records only. Their negatives are "bad hands" and an empty one,
    // so one line is written.
    pane.answer_yes = false;
    pane.chosen_path = pane.dir.path() + u"/negatives"_s;
    QVERIFY(choose(pane.right_click(pane.row_point("H")), u"ネガティブを書き出し"_s));
    QCOMPARE(pane.file_requests.back().initial_name, u"H_neg.txt"_s);
    QCOMPARE(read(pane.chosen_path), QByteArray("bad hands\n"));
    QVERIFY(!QFile::exists(pane.chosen_path + u".txt"_s));
    QCOMPARE(pane.messages.back().text, u"1 行を書き出しました。\n"_s + pane.chosen_path);

    // The library is never changed by an export.
    QCOMPARE(fixture::library_text(*pane.store), library);
    QCOMPARE(pane.steps(), std::size_t(0));
}

void TestCategoryTreeMenus::export_with_nothing_to_write_or_a_failed_write()
{
    json::Object map;
    // E's own prompts, " , " and "", are empty once cleaned, and E1's moon is excluded by the No
    // answer, so nothing is left to write.
    map.set("E", json::Value(json::Array{record("e1", " , ", ""), record("e2", "", "")}));
    map.set("E1", json::Value(json::Array{record("c1", "moon")}));
    map.set("F", json::Value(json::Array{record("f1", "star")}));
    Pane pane(u"E(E1),F"_s, map);
    QVERIFY(pane.ok);

    // No to the question: only the empty own items remain.
    pane.answer_yes = false;
    pane.chosen_path = pane.dir.path() + u"/never.txt"_s;
    QVERIFY(choose(pane.right_click(pane.row_point("E")), u"プロンプトを書き出し"_s));
    QCOMPARE(pane.messages.size(), std::size_t(2));
    QCOMPARE(pane.messages[1].kind, sorvane::dialogs::Kind::Information);
    QCOMPARE(pane.messages[1].title, u"書き出すものがありません"_s);
    QCOMPARE(pane.messages[1].text, u"対象のプロンプトが空でした。"_s);
    // No save request was made, so the emptiness check runs before the file dialog would open.
    QVERIFY(pane.file_requests.empty());
    QVERIFY(!QFile::exists(pane.chosen_path));

    // A folder that cannot be made: the error box, no success box.
    pane.messages.clear();
    // blocker is a plain file, so a folder of that name cannot be made and the write fails. F has
    // no children, so no question is asked and the error box is the only message.
    QVERIFY(fixture::write_file(pane.dir.path() + u"/blocker"_s, "x"));
    pane.chosen_path = pane.dir.path() + u"/blocker/F.txt"_s;
    QVERIFY(choose(pane.right_click(pane.row_point("F")), u"プロンプトを書き出し"_s));
    QCOMPARE(pane.messages.size(), std::size_t(1));
    QCOMPARE(pane.messages[0].kind, sorvane::dialogs::Kind::Critical);
    QCOMPARE(pane.messages[0].title, u"書き出しに失敗しました"_s);
    QVERIFY(!pane.messages[0].text.isEmpty());
}

QTEST_MAIN(TestCategoryTreeMenus)
#include "test_category_tree_menus.moc"
