// The detail pane: silent fills, the 300 ms auto-save (one write and one undo
// step per burst, written to the item it was typed for), the item commands
// with their dialogs, copying and sending to the trays, and the item image:
// preview, formats, the image menu, choosing, dropping, locating and removing.

#include "library/data_store.h"
#include "panes/detail_panel.h"
#include "panes/register_dialog.h"
#include "panes/text_field.h"
#include "shell/config.h"
#include "widgets/dialogs.h"
#include "widgets/input_dialog.h"
#include "widgets/tooltip.h"
#include "data_store_test_access.h"
#include "test_files.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;
using sorvane::DataStore;
using sorvane::DetailPanel;
using sorvane::ItemRef;
using sorvane::RegisterDialog;
namespace dialogs = sorvane::dialogs;
namespace config = sorvane::config;
namespace json = sorvane::json;

namespace {

// A 1 x 1 GIF: Qt reads GIF but cannot write it.
const QByteArray TINY_GIF = QByteArray::fromHex(
    "47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");

// A small PNG whose pixels differ with `seed`, so two of them are never the same file.
QByteArray small_png(const QString& seed)
{
    // The whole 3 x 2 picture is filled with one colour taken from the hash of `seed`, so the
    // encoded bytes depend on the seed alone.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(static_cast<QRgb>(qHash(seed))));
    QByteArray bytes;
    // The buffer writes into `bytes`; it must be opened for writing before `save`, or nothing
    // reaches the array.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The PNG encoding of the picture is appended to `bytes` through the buffer and returned as it
    // stands.
    image.save(&buffer, "PNG");
    return bytes;
}

// The library of every test: category C with items A, B and X (and D with item Z).
struct Fixture {
    // Members are built in declaration order. The temporary folder comes first because every later
    // member uses its path.
    QTemporaryDir dir;
    // This runs before `ds` is built, so the application folder already points into the temporary
    // folder and holds an `images` subfolder when the store and the panel look up paths. The flag
    // itself is never read.
    const bool app_dir_set = [this] {
        config::set_app_dir_for_testing(dir.path());
        return QDir(dir.path()).mkpath(u"images"_s);
    }();
    // The store is tied to `prompts.json` in the temporary folder. `saved()` rereads this same
    // file to see what reached the disk.
    DataStore ds{dir.filePath(u"prompts.json"_s)};
    std::string cat;
    std::string other_cat;
    std::string a, b, x, z;
    // `selected_category` and `selected` are what the panel's two callbacks return. Tests assign
    // them to act as the current selection in the category tree and the item list.
    std::optional<std::string> selected_category;
    std::vector<ItemRef> selected;
    // This counts every change notice the store sends. It is compared against how many writes a
    // test expects.
    int refreshes = 0;  // notices the library gave
    // The subscription object must live as long as the fixture for the counting to continue. It is
    // declared after `ds`, so it is destroyed before the store.
    sorvane::StoreSubscription listening = ds.subscribe([this](const sorvane::LibraryChange&) { ++refreshes; });
    QList<dialogs::testing::Message> messages;
    // Returned by the message hook to each question box: true answers yes, false answers no.
    bool answer = true;
    // The panel is declared last so it is destroyed first, while the store it refers to still
    // exists.
    std::unique_ptr<DetailPanel> panel;

    Fixture()
    {
        // The two categories and four items are the same in every test. X has empty prompt,
        // negative and note, which the empty-prompt copy case relies on.
        cat = ds.add_parent_category("C");
        other_cat = ds.add_parent_category("D");
        a = ds.add_item(cat, "A", "alpha", "neg a", "note a");
        b = ds.add_item(cat, "B", "beta", "neg b", "note b");
        x = ds.add_item(cat, "X", "", "", "");
        z = ds.add_item(other_cat, "Z", "zeta", "neg z", "");
        // Every message box the code under test shows is recorded here instead of being displayed,
        // and its answer comes from `answer`.
        dialogs::testing::set_message_hook([this](const dialogs::testing::Message& m) {
            messages << m;
            return answer;
        });
        // With no parent the panel is a top-level widget. The lambdas read the fixture's members
        // on each call, so changing `selected_category` or `selected` later takes effect at once.
        panel = std::make_unique<DetailPanel>(
            nullptr, ds, [this] { return selected_category; }, [this] { return selected; });
        // Adding the categories and items above already sent notices, so the count is reset for
        // the test's own actions.
        refreshes = 0;  // the library made above is no change of the tests'.
    }
    // The hooks are process-wide. Clearing them stops a later fixture or test from calling lambdas
    // that captured this destroyed fixture or a finished test's locals.
    ~Fixture()
    {
        dialogs::testing::set_message_hook({});
        dialogs::testing::set_file_hook({});
        sorvane::testing::set_ask_text_hook({});
    }
    // Copying or moving is disabled because the hooks, the subscription and the panel callbacks
    // all capture `this`.
    Q_DISABLE_COPY_MOVE(Fixture)

    QString field(const std::string& item, const char* name, const std::string& category = {}) const
    {
        // An empty `category` means category C. Z has to be read by passing `other_cat`.
        const json::Object* record = ds.get_item(category.empty() ? cat : category, item);
        const json::Value* value = record != nullptr ? record->find(name) : nullptr;
        return value != nullptr ? QString::fromStdString(value->as_string()) : u"<none>"_s;
    }
    // The same field as the saved file holds it.
    QString saved(const std::string& item, const char* name) const
    {
        // A fresh store reads the file again, so the result shows what was written to disk, not
        // what `ds` holds in memory.
        DataStore reread(dir.filePath(u"prompts.json"_s));
        const json::Object* record = reread.get_item(cat, item);
        const json::Value* value = record != nullptr ? record->find(name) : nullptr;
        return value != nullptr ? QString::fromStdString(value->as_string()) : u"<none>"_s;
    }
    // Each undo snapshot is one undo step. Tests compare this count before and after an action to
    // see whether a step was added or merged.
    std::size_t steps() const { return ds.undo_snapshots().size(); }
    // Reads the label of the newest undo step. It may only be called once at least one snapshot
    // exists.
    QString last_label() const { return ds.undo_snapshots().back().label; }

    void type(sorvane::PromptTextEdit* view, const QString& text)
    {
        // Moving the cursor to the end makes the keys append to the field. Key clicks go through
        // the widget's normal key handling, so the panel sees them as typing.
        view->moveCursor(QTextCursor::End);
        QTest::keyClicks(view, text);
    }
    QString image_path(const QString& name) const { return dir.filePath(u"images/"_s + name); }
    // Attaches a reference as a hand-edited file would: saved, without an undo step.
    void set_image(const std::string& item, const QString& reference)
    {
        // Only the records of category C are searched, so this cannot attach an image to Z.
        for (json::Value& record : sorvane::DataStoreTestAccess::item_list(ds, cat)) {
            if (record.as_object().find("id")->as_string() == item) {
                record.mut_object().set("image", json::Value(reference.toStdString()));
            }
        }
        // Writes the edited record to disk so that `saved()` and a later `set_item` read the new
        // reference.
        ds.save();
    }
};

// Answers the next editor dialog that opens, from inside its modal loop.
class DialogAnswer final : public QObject {
public:
    // The call that opens the dialog blocks in the dialog's own event loop. The answer therefore
    // has to come from a timer that fires inside that loop.
    explicit DialogAnswer(std::function<void(RegisterDialog*)> answer) : answer_(std::move(answer))
    {
        // The timer polls every 5 ms until a matching dialog appears. If none ever opens, it keeps
        // polling until this object is destroyed.
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // The cast gives null when no modal widget is active or the active one is some other
            // dialog, and that tick is skipped.
            auto* dialog = qobject_cast<RegisterDialog*>(QApplication::activeModalWidget());
            // Waits until the dialog is actually shown, so the clicks and typing land on a visible
            // window.
            if (dialog == nullptr || !dialog->isVisible()) {
                return;
            }
            // The timer is stopped before answering so the callback runs once, even while the
            // dialog is still closing.
            timer_.stop();
            // Tests check this flag: true when a dialog was answered, and still false when the
            // command should have opened none.
            opened = true;
            answer_(dialog);
        });
        timer_.start();
    }
    Q_DISABLE_COPY_MOVE(DialogAnswer)

    bool opened = false;

private:
    QTimer timer_;
    std::function<void(RegisterDialog*)> answer_;
};

// Drags data over the widget and drops it there, as the window system does:
// a drop reaches only a widget that accepted the drag. Text fields take
// drops on their viewport. Returns whether the drop was taken.
bool drag_and_drop(QWidget* widget, const QMimeData* data)
{
    // A scroll area takes drags and drops on its viewport, not on the frame, so events for text
    // fields must go there.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) {
        widget = area->viewport();
    }
    // The point (5, 5) lies inside any shown widget. Copy is the proposed action and the left
    // button is held, as in a real drag.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    // A widget that ignores the enter event would never get the drop from the window system, so
    // none is sent here either.
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    // True only when the widget accepted the drop itself, as the pane does for image files.
    return drop.isAccepted();
}

QStringList menu_entries(const QMenu* menu)
{
    QStringList entries;
    const QList<QAction*> actions = menu->actions();
    for (const QAction* action : actions) {
        // Separators have no text, so they appear as "---" and can be compared in a flat list of
        // strings.
        entries << (action->isSeparator() ? u"---"_s : action->text());
    }
    return entries;
}

// The image menu after a right press on the preview, or nullptr when none opened.
QMenu* open_image_menu(DetailPanel& panel)
{
    // A right press at (10, 10) on the preview label is what opens the image menu.
    QTest::mousePress(panel.image_label(), Qt::RightButton, {}, QPoint(10, 10));
    // The menu is looked up by object name among the panel's children. Null here means the press
    // opened no menu.
    return panel.findChild<QMenu*>(u"image_menu"_s);
}

QAction* action_named(const QMenu* menu, const QString& text)
{
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        // The first action whose text matches exactly is returned. Null is returned when no action
        // has that text.
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Receives ShowItems on a private session bus in place of the desktop's file manager.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> calls;

public slots:
    // Exported as a D-Bus method with the same name. Each call's list of URIs is stored in order,
    // and the startup id is ignored.
    void ShowItems(const QStringList& uris, const QString& startup_id)
    {
        Q_UNUSED(startup_id);
        calls << uris;
    }
};

}  // namespace

class TestDetailPanel final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void layout_and_labels();
    void set_item_fills_silently();
    void burst_of_typing_writes_once();
    void typing_then_other_item_writes_to_first();
    void fields_of_one_item_are_one_write();
    void each_field_edit_is_announced_once_data();
    void each_field_edit_is_announced_once();
    void typing_without_current_item_writes_nothing();
    void failed_write_keeps_the_pending_edits();
    void dropped_text_counts_as_typing();
    void register_new_adds_item();
    void register_new_needs_category();
    void edit_current_writes_four_fields();
    void rename_current_asks_for_title();
    void delete_current_asks_once();
    void delete_current_hands_several_to_bulk();
    void copy_adds_comma_space_data();
    void copy_adds_comma_space();
    void trays_receive_prompts_in_pick_order();

    void preview_decodes_formats_data();
    void preview_decodes_formats();
    void preview_texts_for_missing_and_broken();
    void preview_redraws_on_eight_pixels();
    void image_menu_entries();
    void choose_image_imports_copy();
    void dropped_file_refusals_data();
    void dropped_file_refusals();
    void file_dropped_on_pane_or_field_attaches();
    void import_failure_changes_nothing();
    void delete_image_shared_file_data();
    void delete_image_shared_file();
    void open_location_of_missing_file_warns();
    void open_location_asks_file_manager();
    void open_location_falls_back_to_xdg_open();

private:
    // The `dbus-daemon` process runs for the whole test case and is stopped in `cleanupTestCase`.
    QProcess bus_;
    // Stays empty when the daemon did not start or printed nothing. The file-manager test is then
    // skipped.
    QString bus_address_;
    // Holds the bus configuration, the `xdg-open` script and that script's log.
    QTemporaryDir bin_dir_;
    QString xdg_log_;
};

void TestDetailPanel::initTestCase()
{
    // A private session bus, so no real file manager is ever asked; and a
    // stand-in xdg-open that only writes down its arguments.
    // The bus has no service folders, so nothing is started on demand either.
    const QString bus_config = bin_dir_.filePath(u"bus.conf"_s);
    // The configuration makes a session bus that listens on a Unix socket in the temp folder, uses
    // EXTERNAL authentication and allows any sending and any name ownership. The last rule lets
    // the test own the FileManager1 name.
    QVERIFY(write_file(bus_config, "<busconfig><type>session</type><listen>unix:tmpdir=" +
                                       QDir::tempPath().toUtf8() +
                                       "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                       "<allow own=\"*\"/></policy></busconfig>"));
    // `--nofork` keeps the daemon a child of this process so it can be killed. `--print-address=1`
    // writes the bus address to standard output.
    bus_.start(u"dbus-daemon"_s, {u"--config-file="_s + bus_config, u"--nofork"_s, u"--print-address=1"_s});
    // Each wait is limited to 5 s. If the daemon does not start or prints no address in that time,
    // `bus_address_` stays empty.
    if (bus_.waitForStarted(5000) && bus_.waitForReadyRead(5000)) {
        // The first output line is the address. Trimming removes the trailing newline.
        bus_address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    }
    // This is set before any session bus connection is made. Without a private bus, it names a
    // socket path that does not exist, so connections fail instead of reaching the desktop's real
    // bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_address_.isEmpty() ? "unix:path=/nonexistent" : bus_address_.toUtf8());
    xdg_log_ = bin_dir_.filePath(u"xdg-open.log"_s);
    const QString script = bin_dir_.filePath(u"xdg-open"_s);
    // The script appends each argument on its own line to the log. One call with one argument
    // therefore adds exactly one line.
    QVERIFY(write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + xdg_log_.toUtf8() + "'\n"));
    // The owner-execute bit lets the shell run the script by name.
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Putting the folder first in PATH makes this script the `xdg-open` that is found before any
    // other.
    qputenv("PATH", bin_dir_.path().toUtf8() + ':' + qgetenv("PATH"));
}

void TestDetailPanel::cleanupTestCase()
{
    // Only a daemon that is still running is killed. The wait lets the process be collected before
    // the test case ends.
    if (bus_.state() != QProcess::NotRunning) {
        bus_.kill();
        bus_.waitForFinished(5000);
    }
}

// --- layout -----------------------------------------------------------------

void TestDetailPanel::layout_and_labels()
{
    Fixture f;
    // 1200 x 900 gives the layout room for the minimum sizes checked below.
    f.panel->resize(1200, 900);
    f.panel->show();
    // Sizes and positions are only final once the window has been exposed and laid out.
    QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));

    // `names` and `labels` are parallel lists: the button named at each index must show the label
    // at the same index.
    const QStringList names{u"register_button"_s, u"edit_button"_s, u"rename_button"_s, u"delete_button"_s,
                            u"copy_button"_s, u"copy_neg_button"_s, u"add_tray_button"_s,
                            u"add_neg_tray_button"_s, u"delete_image_button"_s};
    const QStringList labels{u"登録"_s, u"編集"_s, u"名前"_s, u"削除"_s, u"コピー"_s, u"ネガコピー"_s,
                             u"Trayへ追加"_s, u"ネガTrayへ追加"_s, u"画像削除"_s};
    for (qsizetype i = 0; i < names.size(); ++i) {
        const auto* button = f.panel->findChild<QPushButton*>(names[i]);
        QVERIFY2(button != nullptr, qPrintable(names[i]));
        QCOMPARE(button->text(), labels[i]);
        // Every button must carry its own tooltip widget as a child.
        QVERIFY2(button->findChild<sorvane::Tooltip*>() != nullptr, qPrintable(names[i]));
    }
    QCOMPARE(f.panel->findChild<QPushButton*>(u"register_button"_s)->findChild<sorvane::Tooltip*>()->text(),
             u"選択中のカテゴリに新しいアイテムを登録します。(Ctrl+N)"_s);

    // The image column is at least 360 px wide and right of the fields; the
    // preview at least 260 px high; the tray area shares the height 2 : 3.
    QVERIFY(f.panel->preview_box()->height() >= 260);
    // The label's grandparent is the image column, whose width is checked.
    QVERIFY(f.panel->image_label()->parentWidget()->parentWidget()->width() >= 360);
    const QPoint preview = f.panel->preview_box()->mapTo(f.panel.get(), QPoint(0, 0));
    const QPoint fields = f.panel->text_view()->mapTo(f.panel.get(), QPoint(0, 0));
    // The preview starts right of the prompt field's right edge, so the image column sits to the
    // right of the fields.
    QVERIFY(preview.x() > fields.x() + f.panel->text_view()->width());
    QVERIFY(f.panel->tray_area()->height() > 0);
    // The tray area starts lower than the note field, so it lies below the fields.
    QVERIFY(f.panel->tray_area()->mapTo(f.panel.get(), QPoint(0, 0)).y() >
            f.panel->note_view()->mapTo(f.panel.get(), QPoint(0, 0)).y());
    QCOMPARE(f.panel->tray_area()->layout(), nullptr);  // left empty for the main window
    QCOMPARE(f.panel->image_label()->text(), u"(画像なし)"_s);
    QCOMPARE(f.panel->image_label()->frameShape(), QFrame::Box);
    QCOMPARE(f.panel->image_label()->frameShadow(), QFrame::Sunken);

    // The prompt field gets the larger share of the fields column: 3 : 2 : 2.
    QVERIFY(f.panel->text_view()->height() > f.panel->neg_view()->height());
    // The negative and note fields share the same weight. Up to 2 px of difference is allowed for
    // rounding.
    QVERIFY(std::abs(f.panel->neg_view()->height() - f.panel->note_view()->height()) <= 2);
}

// --- showing and auto-save --------------------------------------------------

void TestDetailPanel::set_item_fills_silently()
{
    Fixture f;
    // Filling the fields from the store must add no undo step and send no notice. Both are
    // compared at the end.
    const std::size_t steps = f.steps();
    f.panel->set_item(f.cat, f.a);
    QCOMPARE(f.panel->text_view()->text(), u"alpha"_s);
    QCOMPARE(f.panel->neg_view()->text(), u"neg a"_s);
    QCOMPARE(f.panel->note_view()->text(), u"note a"_s);
    QCOMPARE(*f.panel->current_cat_id(), f.cat);
    QCOMPARE(*f.panel->current_item_id(), f.a);
    f.panel->set_item(f.cat, f.b);
    // An id that is not in the store empties the fields instead of keeping B's text.
    f.panel->set_item(f.cat, "missing");
    QCOMPARE(f.panel->text_view()->text(), QString());
    QVERIFY(!f.panel->has_pending_saves());
    // `clear` drops both the current category and the current item and empties every field.
    f.panel->clear();
    QVERIFY(!f.panel->current_item_id().has_value());
    QVERIFY(!f.panel->current_cat_id().has_value());
    QCOMPARE(f.panel->note_view()->text(), QString());
    QVERIFY(!f.panel->has_pending_saves());
    QCOMPARE(f.steps(), steps);
    QCOMPARE(f.refreshes, 0);
}

void TestDetailPanel::burst_of_typing_writes_once()
{
    Fixture f;
    f.panel->show();
    f.panel->set_item(f.cat, f.a);
    const std::size_t steps = f.steps();

    // The three keys start the 300 ms timer. Until it fires, the store still holds the old text.
    f.type(f.panel->text_view(), u"xyz"_s);
    QVERIFY(f.panel->has_pending_saves());
    QCOMPARE(f.field(f.a, "text"), u"alpha"_s);  // nothing written while typing

    // `QTRY_VERIFY` keeps the event loop running until the timer has fired and written, up to its
    // default timeout.
    QTRY_VERIFY(!f.panel->has_pending_saves());
    QCOMPARE(f.field(f.a, "text"), u"alphaxyz"_s);
    QCOMPARE(f.saved(f.a, "text"), u"alphaxyz"_s);
    // One step and one notice for the whole burst of keys.
    QCOMPARE(f.steps(), steps + 1);
    QCOMPARE(f.last_label(), u"「A」の編集"_s);
    QCOMPARE(f.refreshes, 1);

    // Typing again after the write: another write, merged into the same undo step.
    f.type(f.panel->text_view(), u"!"_s);
    // The second write changes the store again, which gives a second notice, but it merges into
    // the existing step, so the count stays at one more than at the start.
    QTRY_VERIFY(!f.panel->has_pending_saves());
    QCOMPARE(f.saved(f.a, "text"), u"alphaxyz!"_s);
    QCOMPARE(f.steps(), steps + 1);
    QCOMPARE(f.refreshes, 2);

    // That one step brings back the text as it was before the typing.
    f.ds.undo();
    QCOMPARE(f.field(f.a, "text"), u"alpha"_s);
}

void TestDetailPanel::typing_then_other_item_writes_to_first()
{
    Fixture f;
    f.panel->show();
    f.panel->set_item(f.cat, f.a);
    f.type(f.panel->text_view(), u" typed"_s);
    // Switching items writes the pending text to A before B is loaded. A's edit is therefore in
    // the store at once, without waiting for the timer.
    f.panel->set_item(f.cat, f.b);  // at once, before the 300 ms are over

    QCOMPARE(f.field(f.a, "text"), u"alpha typed"_s);
    QCOMPARE(f.field(f.b, "text"), u"beta"_s);
    QCOMPARE(f.panel->text_view()->text(), u"beta"_s);
    QVERIFY(!f.panel->has_pending_saves());
    // One notice: the forced write for A. Loading B adds none.
    QCOMPARE(f.refreshes, 1);

    // The pane's own fill of B's text queued nothing for B.
    QCOMPARE(f.saved(f.b, "text"), u"beta"_s);
    // After `clear` nothing is left to write, so B's text is unchanged too.
    f.panel->clear();
    QCOMPARE(f.field(f.b, "text"), u"beta"_s);
}

void TestDetailPanel::fields_of_one_item_are_one_write()
{
    Fixture f;
    f.panel->show();
    f.panel->set_item(f.cat, f.a);
    const std::size_t steps = f.steps();
    // The three keys in two fields of one item stay pending together. The flush writes them in one
    // store write.
    f.type(f.panel->neg_view(), u"1"_s);
    f.type(f.panel->note_view(), u"2"_s);
    f.type(f.panel->neg_view(), u"3"_s);
    f.panel->flush_pending_saves();

    QCOMPARE(f.saved(f.a, "neg"), u"neg a13"_s);
    QCOMPARE(f.saved(f.a, "note"), u"note a2"_s);
    QCOMPARE(f.steps(), steps + 1);
    // Worked through: after the first flush there is one more step than at the start. Typing the
    // note and then the negative again touches the same pair of fields, so the second flush still
    // leaves one more step. The note alone is a different set of fields and adds a second step.
    // The note ends as "note a246".
    QCOMPARE(f.refreshes, 1);  // one write, one notice

    // The same pair of fields again merges; a different set makes a new step.
    f.type(f.panel->note_view(), u"4"_s);
    f.type(f.panel->neg_view(), u"5"_s);
    f.panel->flush_pending_saves();
    QCOMPARE(f.steps(), steps + 1);
    f.type(f.panel->note_view(), u"6"_s);
    f.panel->flush_pending_saves();
    QCOMPARE(f.steps(), steps + 2);
    QCOMPARE(f.saved(f.a, "note"), u"note a246"_s);

    // Nothing pending: flushing does nothing.
    f.panel->flush_pending_saves();
    QCOMPARE(f.steps(), steps + 2);
}

void TestDetailPanel::each_field_edit_is_announced_once_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("prompt") << u"text"_s;
    QTest::newRow("negative") << u"neg"_s;
    QTest::newRow("note") << u"note"_s;
}

// The library tells the other panes of the write; which of them rebuild is theirs to decide.
void TestDetailPanel::each_field_edit_is_announced_once()
{
    QFETCH(QString, field);
    // Each single edit must give exactly one notice, whichever field it is in.
    const int refreshes = 1;
    Fixture f;
    f.panel->show();
    f.panel->set_item(f.cat, f.b);
    // Each field's view is named after its key with "_view" added, so "neg" finds "neg_view".
    auto* view = f.panel->findChild<sorvane::PromptTextEdit*>(field + u"_view"_s);
    QVERIFY(view != nullptr);
    f.type(view, u"+"_s);
    QTRY_VERIFY(!f.panel->has_pending_saves());
    QCOMPARE(f.refreshes, refreshes);
    // The field's key is passed as UTF-8 text. The saved value must equal the field's text, which
    // ends in the typed "+".
    QCOMPARE(f.saved(f.b, field.toUtf8().constData()), view->text());
    QVERIFY(view->text().endsWith(u'+'));
}

void TestDetailPanel::typing_without_current_item_writes_nothing()
{
    Fixture f;
    f.panel->show();
    const std::size_t steps = f.steps();
    // With no current item the text stays in the field but nothing is queued, so it is never
    // written.
    f.type(f.panel->text_view(), u"lost"_s);
    QVERIFY(!f.panel->has_pending_saves());
    QCOMPARE(f.panel->text_view()->text(), u"lost"_s);  // the text stays in the field

    // After a single deletion the category stays current, the item does not.
    f.panel->set_item(f.cat, f.a);
    f.answer = true;
    // `answer` is true, so the question box says yes and A is deleted. That deletion is the only
    // undo step this test expects.
    f.panel->delete_current();
    QVERIFY(f.panel->current_cat_id().has_value());
    QVERIFY(!f.panel->current_item_id().has_value());
    // Typing after the deletion is not queued either, because no item is current, even though the
    // category still is.
    f.type(f.panel->note_view(), u"lost too"_s);
    QVERIFY(!f.panel->has_pending_saves());
    QCOMPARE(f.steps(), steps + 1);  // the deletion only
}

// A write that fails (the save is blocked by a folder at the temporary
// file's name) is reported to the caller and keeps every typed field pending;
// the next flush, once the cause is gone, writes them in the same undo step.
void TestDetailPanel::failed_write_keeps_the_pending_edits()
{
    Fixture f;
    f.panel->show();
    f.panel->set_item(f.cat, f.a);
    const std::size_t steps = f.steps();
    const int refreshes = f.refreshes;
    f.type(f.panel->text_view(), u" typed"_s);
    f.type(f.panel->note_view(), u" noted"_s);
    // A folder where the save would put its temporary file makes the save fail.
    const QString blocker = f.dir.filePath(u"prompts.json.tmp"_s);
    QVERIFY(QDir().mkpath(blocker));

    // The flush must report the failed write to its caller as `SaveError` and keep both fields
    // pending.
    QVERIFY_THROWS_EXCEPTION(sorvane::SaveError, f.panel->flush_pending_saves());
    QVERIFY(f.panel->has_pending_saves());
    QCOMPARE(f.saved(f.a, "text"), u"alpha"_s);
    // The library holds the text in memory, and the panes hear of it.
    QCOMPARE(f.refreshes, refreshes + 1);
    // Switching items writes first, so it fails as well and the item stays shown.
    QVERIFY_THROWS_EXCEPTION(sorvane::SaveError, f.panel->set_item(f.cat, f.b));
    QCOMPARE(f.panel->current_item_id(), std::optional<std::string>(f.a));
    QVERIFY(f.panel->has_pending_saves());

    // Once the folder is gone, the same pending edits are written with no new typing.
    QVERIFY(QDir(blocker).removeRecursively());
    f.panel->flush_pending_saves();
    QVERIFY(!f.panel->has_pending_saves());
    QCOMPARE(f.saved(f.a, "text"), u"alpha typed"_s);
    QCOMPARE(f.saved(f.a, "note"), u"note a noted"_s);
    QCOMPARE(f.saved(f.b, "text"), u"beta"_s);
    // Across the failed and the successful attempt there is one undo step and one notice in total.
    QCOMPARE(f.steps(), steps + 1);
    QCOMPARE(f.refreshes, refreshes + 1);
}

void TestDetailPanel::dropped_text_counts_as_typing()
{
    Fixture f;
    f.panel->show();
    f.panel->set_item(f.cat, f.a);
    // The cursor is placed after "al", where the dropped text must go.
    QTextCursor cursor = f.panel->text_view()->textCursor();
    cursor.setPosition(2);
    f.panel->text_view()->setTextCursor(cursor);
    QMimeData data;
    data.setText(u"[drop]"_s);
    // Dropped text goes into the field like typed text and starts the auto-save timer.
    QVERIFY(drag_and_drop(f.panel->text_view(), &data));
    QCOMPARE(f.panel->text_view()->text(), u"al[drop]pha"_s);
    QVERIFY(f.panel->has_pending_saves());
    // Waits for the timer to write "al" + "[drop]" + "pha" to the file.
    QTRY_COMPARE(f.saved(f.a, "text"), u"al[drop]pha"_s);
}

// --- item commands ----------------------------------------------------------

void TestDetailPanel::register_new_adds_item()
{
    Fixture f;
    // D holds only Z, so after a cancel it still has one item.
    f.selected_category = f.other_cat;
    const std::size_t steps = f.steps();

    // Cancel changes nothing.
    DialogAnswer cancel([](RegisterDialog* dialog) { QTest::mouseClick(dialog->cancel_button(), Qt::LeftButton); });
    // Cancelling the dialog adds no item and no undo step.
    f.panel->register_new();
    QVERIFY(cancel.opened);
    QCOMPARE(f.steps(), steps);
    QCOMPARE(f.ds.get_items(f.other_cat).size(), std::size_t(1));

    DialogAnswer answer([](RegisterDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), u"登録"_s);
        QCOMPARE(dialog->title_field()->text(), QString());
        // The title is typed with spaces around it. The saved title "Fresh" shows it is trimmed.
        QTest::keyClicks(dialog->title_field(), u"  Fresh "_s);
        QTest::keyClicks(dialog->text_field(), u"new prompt"_s);
        QTest::keyClicks(dialog->neg_field(), u"new neg"_s);
        QTest::keyClicks(dialog->note_field(), u"new note"_s);
        QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
    });
    f.panel->register_new();
    QVERIFY(answer.opened);

    // The new item is the last one in D, and the panel makes it current at once.
    const json::Array& items = f.ds.get_items(f.other_cat);
    QCOMPARE(items.size(), std::size_t(2));
    const json::Object& added = items.back().as_object();
    const std::string id = added.find("id")->as_string();
    QCOMPARE(*f.panel->current_item_id(), id);
    QCOMPARE(*f.panel->current_cat_id(), f.other_cat);
    QCOMPARE(f.panel->text_view()->text(), u"new prompt"_s);
    QCOMPARE(f.steps(), steps + 1);
    QCOMPARE(f.last_label(), u"「Fresh」の登録"_s);
    QCOMPARE(f.refreshes, 1);
    DataStore reread(f.dir.filePath(u"prompts.json"_s));
    const json::Object* saved = reread.get_item(f.other_cat, id);
    QVERIFY(saved != nullptr);
    QCOMPARE(saved->find("title")->as_string(), std::string("Fresh"));
    QCOMPARE(saved->find("neg")->as_string(), std::string("new neg"));
    QCOMPARE(saved->find("note")->as_string(), std::string("new note"));
    // A new item is saved with an empty image reference.
    QCOMPARE(saved->find("image")->as_string(), std::string());
}

void TestDetailPanel::register_new_needs_category()
{
    Fixture f;
    // The answer would only close a dialog. The test checks that none opened at all.
    DialogAnswer watch([](RegisterDialog* dialog) { dialog->reject(); });
    f.panel->register_new();
    QVERIFY(!watch.opened);
    QCOMPARE(f.messages.size(), 1);
    // Without a selected category the command shows an Information box instead of the dialog.
    QCOMPARE(f.messages[0].kind, dialogs::Kind::Information);
    QCOMPARE(f.messages[0].title, u"カテゴリ未選択"_s);
    QCOMPARE(f.messages[0].text, u"先にカテゴリを選択してください"_s);
}

void TestDetailPanel::edit_current_writes_four_fields()
{
    Fixture f;
    f.panel->show();
    {
        DialogAnswer none([](RegisterDialog* dialog) { dialog->reject(); });
        // With no current item, `edit_current` opens no dialog.
        f.panel->edit_current();  // no current item: nothing
        QVERIFY(!none.opened);
    }

    f.panel->set_item(f.cat, f.a);
    // The "!" is still pending. The dialog must show "note a!", so the pending edit is written
    // before it opens.
    f.type(f.panel->note_view(), u"!"_s);  // still pending when the dialog opens
    const std::size_t steps = f.steps();
    DialogAnswer answer([](RegisterDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), u"編集"_s);
        QCOMPARE(dialog->title_field()->text(), u"A"_s);
        QCOMPARE(dialog->text_field()->text(), u"alpha"_s);
        QCOMPARE(dialog->note_field()->text(), u"note a!"_s);
        // The title's trailing space is trimmed on save. The prompt's trailing space and line
        // break are kept.
        dialog->title_field()->setText(u"A2 "_s);
        dialog->text_field()->setPlainText(u"line 1\nline 2 "_s);
        QTest::mouseClick(dialog->ok_button(), Qt::LeftButton);
    });
    f.panel->edit_current();
    QVERIFY(answer.opened);

    QCOMPARE(f.saved(f.a, "title"), u"A2"_s);
    QCOMPARE(f.saved(f.a, "text"), u"line 1\nline 2 "_s);
    QCOMPARE(f.saved(f.a, "note"), u"note a!"_s);
    QCOMPARE(f.panel->text_view()->text(), u"line 1\nline 2 "_s);
    // The flushed note and the dialog's write are two separate undo steps. The label still names
    // the item by its title from before the edit.
    QCOMPARE(f.steps(), steps + 2);  // the note typed before, then the dialog's four fields
    QCOMPARE(f.last_label(), u"「A」の編集"_s);
    QCOMPARE(f.refreshes, 2);  // the typed note, then the dialog's fields
    QVERIFY(!f.panel->has_pending_saves());
}

void TestDetailPanel::rename_current_asks_for_title()
{
    Fixture f;
    QStringList asked;
    std::optional<QString> reply = u"  Renamed  "_s;
    // Every question is recorded and answered with `reply`. A value that is not set acts as
    // Cancel.
    sorvane::testing::set_ask_text_hook([&](const QString& title, const QString& label, const QString& initial) {
        asked << title << label << initial;
        return reply;
    });
    // With no current item, nothing is asked.
    f.panel->rename_current();
    QVERIFY(asked.isEmpty());

    f.panel->set_item(f.cat, f.b);
    const std::size_t steps = f.steps();
    f.panel->rename_current();
    QCOMPARE(asked, (QStringList{u"名前変更"_s, u"新しい登録名:"_s, u"B"_s}));
    // The reply "  Renamed  " is saved with the spaces around it removed.
    QCOMPARE(f.saved(f.b, "title"), u"Renamed"_s);
    QCOMPARE(f.steps(), steps + 1);
    QCOMPARE(f.last_label(), u"「B」の編集"_s);
    QCOMPARE(f.refreshes, 1);

    // Without a value the rename is cancelled: no write, no step and no notice.
    reply.reset();
    f.panel->rename_current();
    QCOMPARE(f.field(f.b, "title"), u"Renamed"_s);
    QCOMPARE(f.steps(), steps + 1);
    QCOMPARE(f.refreshes, 1);
}

void TestDetailPanel::delete_current_asks_once()
{
    Fixture f;
    f.panel->show();
    // With nothing current, no question is shown.
    f.panel->delete_current();  // nothing current: nothing asked
    QCOMPARE(f.messages.size(), 0);

    // Only the presence of the file matters here; it is never decoded.
    f.set_image(f.a, u"images/a.png"_s);
    QVERIFY(write_file(f.image_path(u"a.png"_s), "not looked at"));
    f.panel->set_item(f.cat, f.a);
    const std::size_t steps = f.steps();
    f.refreshes = 0;
    // "No" to the question keeps A and adds no step.
    f.answer = false;
    f.panel->delete_current();
    QCOMPARE(f.messages.size(), 1);
    QCOMPARE(f.messages[0].kind, dialogs::Kind::Question);
    QCOMPARE(f.messages[0].title, u"削除確認"_s);
    QCOMPARE(f.messages[0].text, u"「A」を削除しますか？\n\n（削除後 Ctrl+Z で元に戻せます）"_s);
    QVERIFY(f.ds.get_item(f.cat, f.a) != nullptr);
    QCOMPARE(f.steps(), steps);

    f.answer = true;
    f.panel->delete_current();
    QVERIFY(f.ds.get_item(f.cat, f.a) == nullptr);
    QCOMPARE(f.saved(f.a, "title"), u"<none>"_s);
    QCOMPARE(f.steps(), steps + 1);
    QCOMPARE(f.last_label(), u"「A」の削除"_s);
    QCOMPARE(f.refreshes, 1);
    // After the deletion the category stays current, the fields empty and the preview shows its
    // empty text.
    QCOMPARE(*f.panel->current_cat_id(), f.cat);
    QVERIFY(!f.panel->current_item_id().has_value());
    QCOMPARE(f.panel->text_view()->text(), QString());
    QCOMPARE(f.panel->image_label()->text(), u"(画像なし)"_s);
    QVERIFY(QFileInfo::exists(f.image_path(u"a.png"_s)));  // the image file stays
}

void TestDetailPanel::delete_current_hands_several_to_bulk()
{
    Fixture f;
    std::vector<std::vector<ItemRef>> bulk;
    // The callback receives the selected rows of a deletion of several items.
    f.panel->bulk_delete_callback = [&](const std::vector<ItemRef>& refs) { bulk.push_back(refs); };
    f.panel->set_item(f.cat, f.a);
    f.selected = {{f.cat, f.x}, {f.cat, f.a}, {f.cat, f.b}};
    // With three rows selected, the button hands every selected row, in selection order, to the
    // callback. The panel neither asks nor deletes anything itself.
    QTest::mouseClick(f.panel->findChild<QPushButton*>(u"delete_button"_s), Qt::LeftButton);
    QCOMPARE(bulk.size(), std::size_t(1));
    QCOMPARE(bulk[0], f.selected);
    QCOMPARE(f.messages.size(), 0);  // the main window asks, once
    QVERIFY(f.ds.get_item(f.cat, f.a) != nullptr);

    // One selected row: the pane's own question.
    f.selected = {{f.cat, f.a}};
    f.answer = false;
    // With one selected row the panel asks its own question. It is answered "no", so nothing is
    // deleted and the callback is not called again.
    f.panel->delete_current();
    QCOMPARE(bulk.size(), std::size_t(1));
    QCOMPARE(f.messages.size(), 1);
}

void TestDetailPanel::copy_adds_comma_space_data()
{
    QTest::addColumn<bool>("negative");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("clipboard");
    // The copied text always ends in ", ". An empty prompt gives ", " alone.
    QTest::newRow("prompt") << false << u"a"_s << u"alpha, "_s;
    QTest::newRow("negative") << true << u"a"_s << u"neg a, "_s;
    QTest::newRow("empty prompt") << false << u"x"_s << u", "_s;
    // With no current item, or one that is no longer in the store, the clipboard keeps what it
    // held.
    QTest::newRow("no current item") << false << QString() << u"untouched"_s;
    QTest::newRow("current item gone") << true << u"gone"_s << u"untouched"_s;
}

void TestDetailPanel::copy_adds_comma_space()
{
    QFETCH(bool, negative);
    QFETCH(QString, item);
    QFETCH(QString, clipboard);
    Fixture f;
    // Setting this text first shows whether the click wrote to the clipboard at all.
    QApplication::clipboard()->setText(u"untouched"_s);
    if (item == u"a"_s) {
        f.panel->set_item(f.cat, f.a);
    } else if (item == u"x"_s) {
        f.panel->set_item(f.cat, f.x);
    } else if (item == u"gone"_s) {
        f.panel->set_item(f.cat, "gone");
    }
    const QString button = negative ? u"copy_neg_button"_s : u"copy_button"_s;
    QTest::mouseClick(f.panel->findChild<QPushButton*>(button), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), clipboard);
}

void TestDetailPanel::trays_receive_prompts_in_pick_order()
{
    Fixture f;
    QStringList tray;
    QStringList neg_tray;
    // Without callbacks, the call must do nothing and must not fail.
    f.panel->add_to_tray();  // no callbacks yet: nothing
    f.panel->tray_add_callback = [&](const QString& text) { tray << text; };
    f.panel->neg_tray_add_callback = [&](const QString& text) { neg_tray << text; };

    f.panel->add_to_tray();  // nothing current, nothing selected
    QCOMPARE(tray, QStringList());

    f.panel->set_item(f.cat, f.a);
    // The row that is no longer in the store is skipped. The others are sent in selection order,
    // across both categories.
    f.selected = {{f.cat, f.b}, {f.cat, "vanished"}, {f.other_cat, f.z}, {f.cat, f.a}};
    QTest::mouseClick(f.panel->findChild<QPushButton*>(u"add_tray_button"_s), Qt::LeftButton);
    QCOMPARE(tray, (QStringList{u"beta"_s, u"zeta"_s, u"alpha"_s}));
    QTest::mouseClick(f.panel->findChild<QPushButton*>(u"add_neg_tray_button"_s), Qt::LeftButton);
    QCOMPARE(neg_tray, (QStringList{u"neg b"_s, u"neg z"_s, u"neg a"_s}));

    // A single selected row means the current item alone.
    tray.clear();
    // With one selected row, the current item's text is sent, even though B is the selected row.
    f.selected = {{f.cat, f.b}};
    f.panel->add_to_tray();
    QCOMPARE(tray, QStringList{u"alpha"_s});
}

// --- images -----------------------------------------------------------------

void TestDetailPanel::preview_decodes_formats_data()
{
    QTest::addColumn<QString>("file");
    // An empty format selects the GIF bytes above, because GIF cannot be written with
    // `QImage::save`.
    QTest::addColumn<QByteArray>("format");  // written with QImage::save; empty: the GIF bytes
    QTest::addColumn<QSize>("shown");

    // Before the first layout the picture is fitted into 480 x 480.
    QTest::newRow("PNG") << u"p.png"_s << QByteArray("PNG") << QSize(480, 240);
    // The upper-case ".JPG" extension must still be read.
    QTest::newRow("JPEG") << u"p.JPG"_s << QByteArray("JPEG") << QSize(480, 240);
    QTest::newRow("BMP") << u"p.bmp"_s << QByteArray("BMP") << QSize(480, 240);
    QTest::newRow("WebP") << u"p.webp"_s << QByteArray("WEBP") << QSize(480, 240);
    QTest::newRow("TIFF") << u"p.tiff"_s << QByteArray("TIFF") << QSize(480, 240);
    // The 1 x 1 picture already fits, and it is shown at its own size instead of being enlarged.
    QTest::newRow("GIF, never enlarged") << u"p.gif"_s << QByteArray() << QSize(1, 1);
}

void TestDetailPanel::preview_decodes_formats()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, format);
    QFETCH(QSize, shown);
    Fixture f;
    if (format.isEmpty()) {
        QVERIFY(write_file(f.image_path(file), TINY_GIF));
    } else {
        QImage image(600, 300, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // The format name is printed if saving fails, for example when the format's image plugin
        // is missing.
        QVERIFY2(image.save(f.image_path(file), format.constData()), format.constData());
    }
    f.set_image(f.a, u"images/"_s + file);
    f.panel->set_item(f.cat, f.a);

    QCOMPARE(f.panel->image_label()->text(), QString());
    QCOMPARE(f.panel->image_label()->pixmap().size(), shown);
    // The path of the shown image is the full path of the file inside the application folder.
    QCOMPARE(f.panel->shown_image_path().value_or(QString()), f.dir.filePath(u"images/"_s + file));

    f.panel->clear();
    // After `clear` the picture is removed and the empty text is back.
    QVERIFY(f.panel->image_label()->pixmap().isNull());
    QCOMPARE(f.panel->image_label()->text(), u"(画像なし)"_s);
}

void TestDetailPanel::preview_texts_for_missing_and_broken()
{
    Fixture f;
    // A missing file gives the same empty text as an item without an image.
    f.set_image(f.a, u"images/missing.png"_s);
    QVERIFY(write_file(f.image_path(u"broken.png"_s), "this is no PNG"));
    // A reference with a backslash is still resolved to the file in the images folder.
    f.set_image(f.b, u"images\\broken.png"_s);  // written on Windows

    f.panel->set_item(f.cat, f.a);
    QCOMPARE(f.panel->image_label()->text(), u"(画像なし)"_s);
    QVERIFY(f.panel->image_label()->pixmap().isNull());
    f.panel->set_item(f.cat, f.b);
    // A file that exists but does not decode shows the failure text and no picture.
    QCOMPARE(f.panel->image_label()->text(), u"(読み込み失敗)"_s);
    QVERIFY(f.panel->image_label()->pixmap().isNull());
    QCOMPARE(f.field(f.b, "image"), u"images\\broken.png"_s);  // neither changes the item
}

void TestDetailPanel::preview_redraws_on_eight_pixels()
{
    Fixture f;
    // The picture is much taller than wide, so its height decides the fit at every size.
    QImage tall(60, 4000, QImage::Format_RGB32);
    tall.fill(Qt::red);
    QVERIFY(tall.save(f.image_path(u"tall.png"_s)));
    f.set_image(f.a, u"images/tall.png"_s);
    f.panel->resize(1000, 800);
    f.panel->set_item(f.cat, f.a);
    // Before the first layout, the height is fitted to 480.
    QCOMPARE(f.panel->image_label()->pixmap().height(), 480);  // not laid out yet

    f.panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
    QWidget* box = f.panel->preview_box();
    // Once laid out, the picture's height is the preview box's height less 8.
    QTRY_COMPARE(f.panel->image_label()->pixmap().height(), box->height() - 8);
    const int drawn = f.panel->image_label()->pixmap().height();

    // A few pixels more: the box changes, the picture is not drawn again.
    const int before = box->height();
    // Five more pixels of height change the box by less than 8, so the drawn picture stays as it
    // was.
    f.panel->resize(1000, 805);
    QTRY_VERIFY(box->height() != before);
    QVERIFY(std::abs(box->height() - before) < 8);
    QCOMPARE(f.panel->image_label()->pixmap().height(), drawn);

    // Eight pixels or more from the last drawn size: drawn again to fit.
    f.panel->resize(1000, 840);
    QTRY_VERIFY(std::abs(box->height() - before) >= 8);
    QTRY_COMPARE(f.panel->image_label()->pixmap().height(), box->height() - 8);
}

void TestDetailPanel::image_menu_entries()
{
    Fixture f;
    f.panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
    // With no current item, the press opens no menu.
    QVERIFY(open_image_menu(*f.panel) == nullptr);  // no item current

    f.panel->set_item(f.cat, f.a);
    QMenu* menu = open_image_menu(*f.panel);
    QVERIFY(menu != nullptr);
    // Without an image, the only entry is choosing one.
    QCOMPARE(menu_entries(menu), QStringList{u"画像を選択して登録..."_s});
    menu->close();
    // The closed menu must disappear from the panel's children. Otherwise the next lookup would
    // find the old menu.
    QTRY_VERIFY(f.panel->findChild<QMenu*>(u"image_menu"_s) == nullptr);

    // The file only has to exist for the full menu. Its contents are never decoded here.
    QVERIFY(write_file(f.image_path(u"m.png"_s), "x"));
    f.set_image(f.a, u"images/m.png"_s);
    f.panel->set_item(f.cat, f.a);
    menu = open_image_menu(*f.panel);
    QVERIFY(menu != nullptr);
    QCOMPARE(menu_entries(menu), (QStringList{u"画像を選択して登録..."_s, u"画像を差し替え..."_s, u"---"_s,
                                              u"保存場所を開く"_s, u"---"_s, u"画像を削除"_s}));

    // "画像を削除" detaches the image (the only user of the file, so it goes too).
    action_named(menu, u"画像を削除"_s)->trigger();
    QCOMPARE(f.field(f.a, "image"), QString());
    QVERIFY(!QFileInfo::exists(f.image_path(u"m.png"_s)));
    menu->close();
}

void TestDetailPanel::choose_image_imports_copy()
{
    Fixture f;
    QList<dialogs::testing::FileRequest> requests;
    QString chosen;
    // Each file request is recorded and answered with `chosen`. An empty string acts as a
    // cancelled choice.
    dialogs::testing::set_file_hook([&](const dialogs::testing::FileRequest& r) {
        requests << r;
        return chosen;
    });
    // With no current item, a message is shown and no file is asked for.
    f.panel->choose_image();
    QCOMPARE(requests.size(), 0);
    QCOMPARE(f.messages.size(), 1);
    QCOMPARE(f.messages[0].title, u"アイテム未選択"_s);
    QCOMPARE(f.messages[0].text, u"先にアイテムを選択してください"_s);

    f.panel->set_item(f.cat, f.a);
    const std::size_t steps = f.steps();
    f.panel->choose_image();  // cancelled
    QCOMPARE(requests.size(), 1);
    // The request is an open request, not a save, and offers the image formats and then all files.
    QVERIFY(!requests[0].save);
    QCOMPARE(requests[0].title, u"画像を選択"_s);
    QCOMPARE(requests[0].filters, (QStringList{u"画像ファイル (*.png *.jpg *.jpeg *.webp *.gif *.bmp *.tiff)"_s,
                                               u"すべてのファイル (*)"_s}));
    QCOMPARE(f.steps(), steps);

    QTemporaryDir source_dir;
    chosen = source_dir.filePath(u"chosen.png"_s);
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(chosen, "PNG"));
    f.panel->choose_image();

    const QString reference = f.saved(f.a, "image");
    // The copy's name is ten lower-case hex characters plus the original extension, and the
    // reference is relative to the application folder.
    QVERIFY2(QRegularExpression(u"^images/[0-9a-f]{10}\\.png$"_s).match(reference).hasMatch(), qPrintable(reference));
    // The copy has the same bytes as the chosen file.
    QCOMPARE(read_file(f.dir.filePath(reference)), read_file(chosen));
    QCOMPARE(f.steps(), steps + 1);
    QCOMPARE(f.last_label(), u"「A」の編集"_s);
    QCOMPARE(f.panel->image_label()->pixmap().size(), QSize(40, 20));

    // Replacing leaves the earlier file in the images folder.
    f.panel->choose_image();
    // Choosing again gives a new reference, while the first copy is kept on disk.
    QVERIFY(f.saved(f.a, "image") != reference);
    QVERIFY(QFileInfo::exists(f.dir.filePath(reference)));
}

void TestDetailPanel::dropped_file_refusals_data()
{
    QTest::addColumn<bool>("item_current");
    // "<dir>" is replaced by the source folder in both the dropped paths and the expected text.
    QTest::addColumn<QStringList>("dropped");  // "<dir>" stands for a folder of the test
    QTest::addColumn<QString>("title");        // of the box; empty: accepted without one
    QTest::addColumn<QString>("text");

    const QString exts = u".bmp, .gif, .jpeg, .jpg, .png, .tiff, .webp"_s;
    QTest::newRow("no item") << false << QStringList{u"<dir>/ok.png"_s} << u"アイテム未選択"_s
                             << u"先にアイテムを選択してください"_s;
    QTest::newRow("nothing dropped") << true << QStringList() << QString() << QString();
    QTest::newRow("folder") << true << QStringList{u"<dir>/folder.png"_s} << u"フォルダは登録できません"_s
                            << u"画像ファイルをドロップしてください。\n(フォルダがドロップされました)"_s;
    // The path contains "sub/.." and is shown cleaned in the message, as "<dir>/gone.png".
    QTest::newRow("missing file") << true << QStringList{u"<dir>/sub/../gone.png"_s} << u"ファイルなし"_s
                                  << u"ファイルが見つかりません:\n<dir>/gone.png"_s;
    // ".tif" is refused although ".tiff" is accepted.
    QTest::newRow("tif is refused") << true << QStringList{u"<dir>/scan.tif"_s} << u"非対応のファイル形式"_s
                                    << u"画像ファイルをドロップしてください。\n対応形式: "_s + exts;
    QTest::newRow("no extension is refused") << true << QStringList{u"<dir>/plain"_s} << u"非対応のファイル形式"_s
                                             << u"画像ファイルをドロップしてください。\n対応形式: "_s + exts;
    // Upper-case extensions are accepted.
    QTest::newRow("upper-case PNG") << true << QStringList{u"<dir>/UP.PNG"_s} << QString() << QString();
    // Only the first path is used, so the refused second and third entries cause no message.
    QTest::newRow("first of three") << true
                                    << QStringList{u"<dir>/ok.png"_s, u"<dir>/scan.tif"_s, u"<dir>/folder.png"_s}
                                    << QString() << QString();
}

void TestDetailPanel::dropped_file_refusals()
{
    QFETCH(bool, item_current);
    QFETCH(QStringList, dropped);
    QFETCH(QString, title);
    QFETCH(QString, text);
    Fixture f;
    QTemporaryDir source;
    for (const QString& name : {u"ok.png"_s, u"scan.tif"_s, u"plain"_s, u"UP.PNG"_s}) {
        // The names with an image extension hold real pictures: a file that does not decode is refused.
        const bool picture = name.endsWith(u".png"_s, Qt::CaseInsensitive);
        // The ".png" names, in any case, get real pictures. The other files only hold their own
        // names as bytes.
        QVERIFY(write_file(source.filePath(name), picture ? small_png(name) : name.toUtf8()));
    }
    // A folder whose name ends in ".png" must still be refused as a folder.
    QVERIFY(QDir(source.path()).mkpath(u"folder.png"_s));
    QVERIFY(QDir(source.path()).mkpath(u"sub"_s));
    for (QString& path : dropped) {
        path.replace(u"<dir>"_s, source.path());
    }
    text.replace(u"<dir>"_s, source.path());
    if (item_current) {
        f.panel->set_item(f.cat, f.a);
    }
    const std::size_t steps = f.steps();

    // The paths are given straight to the drop handler, without drag events.
    f.panel->_on_image_drop(dropped);

    // The number of files in the images folder shows whether anything was imported.
    const QStringList imported = QDir(f.dir.filePath(u"images"_s)).entryList(QDir::Files);
    if (title.isEmpty()) {
        QCOMPARE(f.messages.size(), 0);
        if (dropped.isEmpty()) {
            QCOMPARE(imported.size(), 0);
            QCOMPARE(f.steps(), steps);
        } else {
            QCOMPARE(imported.size(), 1);
            // The imported copy holds the same bytes as the first dropped file.
            QCOMPARE(read_file(f.dir.filePath(u"images/"_s + imported[0])), read_file(dropped.first()));
            QCOMPARE(f.saved(f.a, "image"), u"images/"_s + imported[0]);
            QCOMPARE(f.steps(), steps + 1);
        }
        return;
    }
    QCOMPARE(f.messages.size(), 1);
    // A refusal with an item current is a Warning. With no item current it is Information.
    QCOMPARE(f.messages[0].kind, item_current ? dialogs::Kind::Warning : dialogs::Kind::Information);
    QCOMPARE(f.messages[0].title, title);
    QCOMPARE(f.messages[0].text, text);
    QCOMPARE(imported.size(), 0);
    QCOMPARE(f.steps(), steps);
}

void TestDetailPanel::file_dropped_on_pane_or_field_attaches()
{
    Fixture f;
    f.panel->resize(1000, 800);
    f.panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.panel.get()));
    f.panel->set_item(f.cat, f.a);
    QTemporaryDir source;
    QImage image(30, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    // A real WebP picture, so the drop passes the decode check.
    QVERIFY(image.save(source.filePath(u"drop.webp"_s), "WEBP"));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(source.filePath(u"drop.webp"_s))});

    // On the pane itself (the preview box and the labels leave drops to the pane).
    QVERIFY(drag_and_drop(f.panel.get(), &files));
    const QString first = f.field(f.a, "image");
    QVERIFY2(first.endsWith(u".webp"_s), qPrintable(first));
    QCOMPARE(f.panel->image_label()->pixmap().size(), QSize(30, 10));

    // On a text field: the file is attached, nothing is typed.
    QVERIFY(drag_and_drop(f.panel->note_view(), &files));
    // Dropped on a text field, the same file is attached again with a new reference, and the note
    // neither changes nor gets queued for saving.
    QVERIFY(f.field(f.a, "image") != first);
    QCOMPARE(f.panel->note_view()->text(), u"note a"_s);
    QVERIFY(!f.panel->has_pending_saves());

    // Text is not for the pane.
    QMimeData text;
    text.setText(u"words"_s);
    // A text-only drag is not taken by the pane.
    QVERIFY(!drag_and_drop(f.panel.get(), &text));
}

void TestDetailPanel::import_failure_changes_nothing()
{
    Fixture f;
    f.panel->set_item(f.cat, f.a);
    QTemporaryDir source;
    QVERIFY(write_file(source.filePath(u"ok.png"_s), small_png(u"ok"_s)));
    // Without the images folder the copy cannot be written, so the import fails.
    QVERIFY(QDir(f.dir.filePath(u"images"_s)).removeRecursively());
    const std::size_t steps = f.steps();
    f.panel->_on_image_drop({source.filePath(u"ok.png"_s)});
    QCOMPARE(f.messages.size(), 1);
    // The failure is shown as a Critical box with a non-empty text. The item keeps its empty
    // reference and no step is added.
    QCOMPARE(f.messages[0].kind, dialogs::Kind::Critical);
    QCOMPARE(f.messages[0].title, u"画像の登録に失敗しました"_s);
    QVERIFY(!f.messages[0].text.isEmpty());
    QCOMPARE(f.field(f.a, "image"), QString());
    QCOMPARE(f.steps(), steps);
}

void TestDetailPanel::delete_image_shared_file_data()
{
    // "<out>" is replaced by a temporary folder outside the application folder, which gives an
    // absolute reference.
    QTest::addColumn<QString>("reference");  // "<out>": a folder outside the application folder
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("deleted_after_first");
    QTest::addColumn<bool>("deleted_after_both");

    QTest::newRow("shared file in images") << u"images/s.png"_s << true << false << true;
    QTest::newRow("shared, written on Windows") << u"images\\s.png"_s << true << false << true;
    QTest::newRow("own file in images") << u"images/s.png"_s << false << true << true;
    // An absolute path outside the application folder is never deleted, only detached.
    QTest::newRow("absolute path outside") << u"<out>/s.png"_s << false << false << false;
}

void TestDetailPanel::delete_image_shared_file()
{
    QFETCH(QString, reference);
    QFETCH(bool, shared);
    QFETCH(bool, deleted_after_first);
    QFETCH(bool, deleted_after_both);
    Fixture f;
    QTemporaryDir outside;
    reference.replace(u"<out>"_s, outside.path());
    // The file goes outside when the reference starts with the outside folder, and into the images
    // folder otherwise.
    const QString file = reference.startsWith(outside.path()) ? outside.filePath(u"s.png"_s) : f.image_path(u"s.png"_s);
    QVERIFY(write_file(file, "s"));
    f.set_image(f.a, reference);
    if (shared) {
        // Duplicating an item shares its image reference.
        const std::string copy = *f.ds.duplicate_item(f.cat, f.a);
        // From here on `b` names the duplicate, so the second removal acts on it.
        f.b = copy;
    }
    f.panel->set_item(f.cat, f.a);
    const std::size_t steps = f.steps();

    // The first removal detaches A's reference in one undo step. The file is deleted only if no
    // other item still refers to it.
    QTest::mouseClick(f.panel->findChild<QPushButton*>(u"delete_image_button"_s), Qt::LeftButton);
    QCOMPARE(f.saved(f.a, "image"), QString());
    QCOMPARE(f.steps(), steps + 1);
    QCOMPARE(f.last_label(), u"「A」の編集"_s);
    QCOMPARE(f.panel->image_label()->text(), u"(画像なし)"_s);
    QCOMPARE(!QFileInfo::exists(file), deleted_after_first);

    if (shared) {
        f.panel->set_item(f.cat, f.b);
        // Once the last user has detached it, a shared file in the images folder is deleted.
        f.panel->delete_image();
        QCOMPARE(f.saved(f.b, "image"), QString());
    }
    QCOMPARE(!QFileInfo::exists(file), deleted_after_both);

    // Nothing attached: nothing happens.
    const std::size_t after = f.steps();
    // With nothing attached, removing adds no step.
    f.panel->delete_image();
    QCOMPARE(f.steps(), after);
}

void TestDetailPanel::open_location_of_missing_file_warns()
{
    Fixture f;
    // Neither a missing current item nor a missing image gives a message.
    f.panel->open_image_location();  // nothing current: silent
    f.panel->set_item(f.cat, f.a);
    f.panel->open_image_location();  // no image: silent
    QCOMPARE(f.messages.size(), 0);

    f.set_image(f.a, u"images/vanished.png"_s);
    f.panel->set_item(f.cat, f.a);
    // A reference whose file is gone gives a Warning instead of opening anything.
    f.panel->open_image_location();
    QCOMPARE(f.messages.size(), 1);
    QCOMPARE(f.messages[0].kind, dialogs::Kind::Warning);
    QCOMPARE(f.messages[0].title, u"ファイルなし"_s);
    QCOMPARE(f.messages[0].text, u"画像ファイルが見つかりません"_s);

    // Removing an image that no longer resolves still clears the reference.
    f.panel->delete_image();
    QCOMPARE(f.saved(f.a, "image"), QString());
}

void TestDetailPanel::open_location_asks_file_manager()
{
    if (bus_address_.isEmpty()) {
        QSKIP("dbus-daemon could not be started");
    }
    // A second connection under its own name acts as the file manager on the private bus.
    QDBusConnection service = QDBusConnection::connectToBus(bus_address_, u"fake_file_manager"_s);
    QVERIFY(service.isConnected());
    FakeFileManager manager;
    // The object's slots are exported at the file manager's usual path, and then the service name
    // is taken.
    QVERIFY(service.registerObject(u"/org/freedesktop/FileManager1"_s, &manager, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(u"org.freedesktop.FileManager1"_s));

    Fixture f;
    QVERIFY(write_file(f.image_path(u"with space.png"_s), "x"));
    f.set_image(f.a, u"images/with space.png"_s);
    f.panel->set_item(f.cat, f.a);
    // The file name contains a space. The call must carry the file's URL as `QUrl::fromLocalFile`
    // builds it.
    f.panel->open_image_location();

    QTRY_COMPARE(manager.calls.size(), 1);
    QCOMPARE(manager.calls[0], QStringList{QUrl::fromLocalFile(f.image_path(u"with space.png"_s)).toString()});
    // A successful call shows no message.
    QVERIFY(f.messages.isEmpty());

    // The object, the name and the connection are all removed, so later tests find no file manager
    // on the bus.
    service.unregisterObject(u"/org/freedesktop/FileManager1"_s);
    service.unregisterService(u"org.freedesktop.FileManager1"_s);
    QDBusConnection::disconnectFromBus(u"fake_file_manager"_s);
}

void TestDetailPanel::open_location_falls_back_to_xdg_open()
{
    // No file manager service on the bus (or no bus at all): xdg-open opens the folder.
    Fixture f;
    QVERIFY(write_file(f.image_path(u"o.png"_s), "x"));
    f.set_image(f.a, u"images/o.png"_s);
    f.panel->set_item(f.cat, f.a);
    f.panel->open_image_location();

    // The script writes its log only when it is run. Waiting for the log waits for the call.
    QTRY_VERIFY(QFileInfo::exists(xdg_log_));
    // One line: only this request went to xdg-open, not the one the file manager answered.
    QTRY_COMPARE(read_file(xdg_log_), QFileInfo(f.dir.filePath(u"images"_s)).absoluteFilePath().toUtf8() + '\n');
}

// Builds the application object and runs each private slot of the class as a test, once per data
// row for the data-driven ones.
QTEST_MAIN(TestDetailPanel)
#include "test_detail_panel.moc"
