// The text fields of the detail pane, the editor dialog, the trays and the
// one-line dialogs: pasting takes plain text only and nothing at all when the
// clipboard holds no text (an X11 clipboard without owner, an image), by key
// and by the right-click menu; Shift+Enter breaks the line with "\n".

#include "library/data_store.h"
#include "panes/detail_panel.h"
#include "panes/register_dialog.h"
#include "panes/text_field.h"
#include "panes/tray_panel.h"
#include "shell/config.h"
#include "widgets/context_menu.h"
#include "widgets/input_dialog.h"
#include "widgets/safe_paste.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

using namespace Qt::Literals::StringLiterals;
using sorvane::DataStore;
using sorvane::DetailPanel;
using sorvane::PromptTextEdit;
using sorvane::RegisterDialog;
using sorvane::TrayPanel;
namespace config = sorvane::config;

namespace {

// Puts what a row names on the clipboard. "absent" is the null data that a
// clipboard may give; only the read-through seam can stand for it. "no
// formats" is what an X11 clipboard without owner gives.
void prepare_clipboard(const QString& clip)
{
    if (clip == u"absent") {
        sorvane::testing::set_clipboard_source([](QClipboard::Mode) { return nullptr; });
        return;
    }
    if (clip == u"cleared") {
        QGuiApplication::clipboard()->clear();
        return;
    }
    auto data = std::make_unique<QMimeData>();
    if (clip == u"no formats") {
        // nothing at all
    } else if (clip == u"image only") {
        data->setData(u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n", 8));
    } else if (clip == u"rich only") {
        data->setData(u"text/markdown"_s, "**md**");
        data->setHtml(u"<b>bold</b>"_s);
    } else {  // "text and rich"
        data->setData(u"text/markdown"_s, "**md**");
        data->setHtml(u"<b>rich</b>"_s);
        data->setText(u"plain\ntwo"_s);
    }
    QGuiApplication::clipboard()->setMimeData(data.release());
}

// The toolkit's own paths (the selection's middle click, a move inside the
// field) hand their data to these two; a test reaches them directly.
struct OpenPromptTextEdit final : PromptTextEdit {
    using PromptTextEdit::PromptTextEdit;
    using PromptTextEdit::canInsertFromMimeData;
    using PromptTextEdit::insertFromMimeData;
};

// One editable field under test with the right-click menu attached and "ab"
// in it; place_cursor puts the cursor between the two letters, no selection.
struct Field {
    std::unique_ptr<QWidget> owner;
    QWidget* widget = nullptr;
    QMenu* menu = nullptr;
    std::function<QString()> text;
    std::function<void()> place_cursor;
};

Field make_field(const QString& kind)
{
    Field f;
    if (kind == u"prompt") {
        auto* edit = new PromptTextEdit(20, 3);
        f.owner.reset(edit);
        f.widget = edit;
        edit->setPlainText(u"ab"_s);
        f.text = [edit] { return edit->text(); };
        f.place_cursor = [edit] {
            QTextCursor cursor = edit->textCursor();
            cursor.setPosition(1);
            edit->setTextCursor(cursor);
        };
    } else if (kind == u"line") {
        auto* line = new sorvane::DropLineEdit(u"ab"_s, 20);
        f.owner.reset(line);
        f.widget = line;
        f.text = [line] { return line->text(); };
        f.place_cursor = [line] { line->setCursorPosition(1); };
    } else {  // the one-line input dialog's field
        auto* dialog = new sorvane::TextInputDialog(nullptr, u"T"_s, {}, u"ab"_s);
        f.owner.reset(dialog);
        QLineEdit* entry = dialog->entry();
        f.widget = entry;
        f.text = [entry] { return entry->text(); };
        f.place_cursor = [entry] { entry->setCursorPosition(1); };
    }
    f.menu = f.widget->findChild<QMenu*>(u"text_field_menu"_s);
    if (f.menu == nullptr) {
        f.menu = sorvane::attach_context_menu(f.widget);
    }
    return f;
}

// Typing into a field of one of the hosts below.
using TypeInto = std::function<void(PromptTextEdit*)>;

// Types into a detail pane field of an item with empty texts and gives back
// that field as the library file holds it after the auto-save.
QString detail_field_saved(const TypeInto& type, const char* field)
{
    QTemporaryDir dir;
    config::set_app_dir_for_testing(dir.path());
    const QString path = dir.filePath(u"prompts.json"_s);
    DataStore ds(path);
    const std::string cat = ds.add_parent_category("C");
    const std::string item = ds.add_item(cat, "A", "", "", "");
    DetailPanel panel(nullptr, ds, [cat] { return std::optional<std::string>(cat); });
    panel.show();
    panel.set_item(cat, item);
    const std::string_view name(field);
    type(name == "text" ? panel.text_view() : name == "neg" ? panel.neg_view() : panel.note_view());
    if (!QTest::qWaitFor([&panel] { return !panel.has_pending_saves(); })) {
        return u"<not saved>"_s;
    }
    return QString::fromStdString(DataStore(path).get_item(cat, item)->find(field)->as_string());
}

// Types into the editor dialog's prompt (or negative) field and gives back
// that field of the dialog's result after OK.
QString editor_prompt_result(const TypeInto& type, bool negative = false)
{
    RegisterDialog dialog(nullptr, u"New"_s);
    dialog.show();
    dialog.title_field()->setText(u"T"_s);
    type(negative ? dialog.neg_field() : dialog.text_field());
    dialog.ok_button()->click();
    if (!dialog.result()) {
        return u"<no result>"_s;
    }
    return negative ? dialog.result()->neg : dialog.result()->text;
}

// Types into a tray and gives back the text it last reported to its listener.
QString tray_reported_text(const TypeInto& type)
{
    QString reported = u"<no report>"_s;
    TrayPanel tray(nullptr, u"Tray"_s, [&reported](const QString& text) { reported = text; });
    tray.show();
    type(tray.text());
    return reported;
}

}  // namespace

class TestTextField final : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void paste_inserts_plain_text_only_data();
    void paste_inserts_plain_text_only();
    void inserted_data_arrives_as_plain_text();
    void shift_enter_stores_a_line_feed_data();
    void shift_enter_stores_a_line_feed();
    void emphasis_keys_step_and_undo_in_prompt_fields_data();
    void emphasis_keys_step_and_undo_in_prompt_fields();
};

void TestTextField::cleanup()
{
    sorvane::testing::set_clipboard_source({});
    QGuiApplication::clipboard()->clear();
}

void TestTextField::paste_inserts_plain_text_only_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("expected");
    for (const QString& kind : {u"prompt"_s, u"line"_s, u"input dialog"_s}) {
        for (const QString& how : {u"ctrl+v"_s, u"shift+insert"_s, u"menu"_s}) {
            for (const QString& clip :
                 {u"absent"_s, u"cleared"_s, u"no formats"_s, u"image only"_s, u"rich only"_s, u"text and rich"_s}) {
                // A line edit keeps the line break of pasted text, as its own paste does.
                const QString expected = clip == u"text and rich" ? u"aplain\ntwob"_s : u"ab"_s;
                QTest::addRow("%s, %s, %s", qPrintable(kind), qPrintable(how), qPrintable(clip))
                    << kind << how << clip << expected;
            }
        }
    }
}

void TestTextField::paste_inserts_plain_text_only()
{
    QFETCH(QString, kind);
    QFETCH(QString, how);
    QFETCH(QString, clip);
    QFETCH(QString, expected);
    Field field = make_field(kind);
    field.owner->show();
    field.widget->setFocus();
    field.place_cursor();
    prepare_clipboard(clip);

    if (how == u"ctrl+v") {
        QTest::keyClick(field.widget, Qt::Key_V, Qt::ControlModifier);
    } else if (how == u"shift+insert") {
        QTest::keyClick(field.widget, Qt::Key_Insert, Qt::ShiftModifier);
    } else {
        auto* paste = field.menu->findChild<QAction*>(u"paste"_s);
        QVERIFY(paste != nullptr);
        paste->trigger();
    }
    QCOMPARE(field.text(), expected);
}

void TestTextField::inserted_data_arrives_as_plain_text()
{
    OpenPromptTextEdit edit(20, 3);
    edit.setPlainText(u"ab"_s);
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(1);
    edit.setTextCursor(cursor);

    // No formats at all is what the toolkit's own insertion could not survive.
    QMimeData nothing;
    QVERIFY(!edit.canInsertFromMimeData(&nothing));
    edit.insertFromMimeData(nullptr);
    edit.insertFromMimeData(&nothing);
    QCOMPARE(edit.text(), u"ab"_s);

    // Markdown offered first would be converted and inserted; only the plain text counts.
    QMimeData rich;
    rich.setData(u"text/markdown"_s, "**md**");
    rich.setHtml(u"<b>x</b>"_s);
    QVERIFY(!edit.canInsertFromMimeData(&rich));
    edit.insertFromMimeData(&rich);
    QCOMPARE(edit.text(), u"ab"_s);
    rich.setText(u"plain"_s);
    QVERIFY(edit.canInsertFromMimeData(&rich));
    edit.insertFromMimeData(&rich);
    QCOMPARE(edit.text(), u"aplainb"_s);
}

void TestTextField::shift_enter_stores_a_line_feed_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<Qt::Key>("key");
    for (const QString& host : {u"detail prompt"_s, u"detail note"_s, u"editor prompt"_s, u"tray"_s}) {
        QTest::addRow("%s, Return", qPrintable(host)) << host << Qt::Key_Return;
        QTest::addRow("%s, keypad Enter", qPrintable(host)) << host << Qt::Key_Enter;
    }
}

void TestTextField::shift_enter_stores_a_line_feed()
{
    QFETCH(QString, host);
    QFETCH(Qt::Key, key);
    const TypeInto type_a_shift_enter_b = [key](PromptTextEdit* field) {
        field->setFocus();
        QTest::keyClicks(field, u"a"_s);
        QTest::keyClick(field, key, Qt::ShiftModifier | (key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier));
        QTest::keyClicks(field, u"b"_s);
    };
    QString kept;
    if (host == u"detail prompt" || host == u"detail note") {
        kept = detail_field_saved(type_a_shift_enter_b, host == u"detail prompt" ? "text" : "note");
    } else if (host == u"editor prompt") {
        kept = editor_prompt_result(type_a_shift_enter_b);
    } else {
        kept = tray_reported_text(type_a_shift_enter_b);
    }
    QCOMPARE(kept, u"a\nb"_s);
}

void TestTextField::emphasis_keys_step_and_undo_in_prompt_fields_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("weighs");
    QTest::newRow("detail prompt") << u"detail prompt"_s << true;
    QTest::newRow("detail negative") << u"detail negative"_s << true;
    QTest::newRow("detail note") << u"detail note"_s << false;
    QTest::newRow("editor prompt") << u"editor prompt"_s << true;
    QTest::newRow("editor negative") << u"editor negative"_s << true;
    QTest::newRow("tray") << u"tray"_s << true;
}

void TestTextField::emphasis_keys_step_and_undo_in_prompt_fields()
{
    QFETCH(QString, host);
    QFETCH(bool, weighs);
    // Up, up, down: each press one step of the field's undo, the selection
    // on the word throughout; undo goes back press by press, then redo.
    QStringList seen;
    const TypeInto press_and_undo = [&seen](PromptTextEdit* field) {
        field->setFocus();
        QTest::keyClicks(field, u"red cat"_s);
        const auto record = [&seen, field] {
            seen << field->text() + u" / "_s + field->textCursor().selectedText();
        };
        for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Up, Qt::Key_Down}) {
            QTest::keyClick(field, key, Qt::ControlModifier);
            record();
        }
        for (int i = 0; i < 3; ++i) {
            field->undo();
            record();
        }
        field->redo();
        record();
    };
    QString kept;
    if (host.startsWith(u"detail")) {
        kept = detail_field_saved(press_and_undo,
                                  host.endsWith(u"prompt") ? "text" : host.endsWith(u"negative") ? "neg" : "note");
    } else if (host.startsWith(u"editor")) {
        kept = editor_prompt_result(press_and_undo, host.endsWith(u"negative"));
    } else {
        kept = tray_reported_text(press_and_undo);
    }
    if (!weighs) {
        // The note field is no prompt: the keys leave its text alone.
        QCOMPARE(seen.mid(0, 3), QStringList(3, u"red cat / "_s));
        return;
    }
    const QStringList expected{u"red (cat:1.1) / cat"_s, u"red (cat:1.2) / cat"_s, u"red (cat:1.1) / cat"_s,
                               u"red (cat:1.2) / "_s,    u"red (cat:1.1) / "_s,    u"red cat / "_s,
                               u"red (cat:1.1) / "_s};
    QCOMPARE(seen, expected);
    QCOMPARE(kept, u"red (cat:1.1)"_s);
}

QTEST_MAIN(TestTextField)
#include "test_text_field.moc"
