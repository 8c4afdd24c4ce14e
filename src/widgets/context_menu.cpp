/*
 * Builds the right-click menu of line and multi-line text fields and picks the font that menus
 * use. attach_context_menu creates a QMenu whose actions call the cut, copy, paste and select-all
 * helpers, each dispatching on the field's concrete type. It then installs a RightClickFilter on
 * whichever widget receives the field's mouse presses. The menu family is looked up once among
 * config's candidates and cached, and tests can replace the source of installed families.
 */
#include "widgets/context_menu.h"

#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/safe_paste.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextEdit>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

// This object name marks the filter, so a later attach_context_menu on the same field can find and
// delete the earlier filter instead of stacking a second one.
const QString FILTER_NAME = QStringLiteral("text_field_menu_filter");

std::optional<QString>& family_cache()
{
    // nullopt means the family has not been looked up yet. An empty string means it was looked up
    // and no candidate is installed, which must not trigger another lookup.
    static std::optional<QString> family;
    return family;
}

std::function<QStringList()>& families_source()
{
    static std::function<QStringList()> source;
    return source;
}

QString find_family()
{
    QStringList installed;
    if (families_source()) {
        installed = families_source()();
    } else {
        installed = QFontDatabase::families();
    }
    // Candidates are tried in config's order, so the first one installed wins. When none is
    // installed the result is an empty string, which menu_qfont reads as the toolkit's default
    // family.
    for (const QString& candidate : config::ui_font_candidates()) {
        if (installed.contains(candidate)) {
            return candidate;
        }
    }
    return QString();
}

// Pops the menu up on a right press over the field; keeps the press from the
// field so its own right-button handling never runs alongside.
class RightClickFilter final : public QObject {
public:
    RightClickFilter(QWidget* target, QWidget* field, QMenu* menu) : QObject(target), field_(field), menu_(menu)
    {
        setObjectName(FILTER_NAME);
    }
    Q_DISABLE_COPY_MOVE(RightClickFilter)

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonPress) {
            return false;
        }
        const auto* mouse = static_cast<const QMouseEvent*>(event);
        // Any other button, or a field or menu already destroyed (its QPointer is null), lets the
        // press through untouched.
        if (mouse->button() != Qt::RightButton || field_.isNull() || menu_.isNull()) {
            return false;
        }
        field_->setFocus(Qt::MouseFocusReason);
        menu_->popup(mouse->globalPosition().toPoint());
        return true;
    }

private:
    QPointer<QWidget> field_;
    QPointer<QMenu> menu_;
};

void cut(QWidget* field)
{
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        // QLineEdit::cut ignores read-only; its Ctrl+X does not.
        if (!line->isReadOnly()) {
            line->cut();
        }
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        plain->cut();
    } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        rich->cut();
    }
}

void copy(QWidget* field)
{
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->copy();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        plain->copy();
    } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        rich->copy();
    }
}

// Plain text only, and only when the clipboard holds some: the toolkit's own
// paste is not safe with a clipboard that nobody owns.
void paste(QWidget* field)
{
    paste_plain_text(field);
}

// Qt ties the insertion cursor to one end of the selection, so the cursor goes
// to the end nearer to where it was, and the view does not scroll.
void select_all_in_document(QAbstractScrollArea* area, QTextCursor cursor, QTextDocument* document,
                            const std::function<void(const QTextCursor&)>& apply)
{
    const int old_pos = cursor.position();
    QTextCursor all(document);
    all.movePosition(QTextCursor::End);
    const int end = all.position();
    // Example: with the document end at 100 and the cursor at 30, 60 < 100, so the anchor goes to
    // 100 and the cursor to 0. With the cursor at 70, the cursor ends at 100 instead.
    const bool cursor_at_start = old_pos * 2 < end;
    all.setPosition(cursor_at_start ? end : 0);
    all.setPosition(cursor_at_start ? 0 : end, QTextCursor::KeepAnchor);
    // setTextCursor scrolls to keep the cursor visible, so both scroll positions are saved here
    // and restored after apply.
    const int h = area->horizontalScrollBar()->value();
    const int v = area->verticalScrollBar()->value();
    apply(all);
    area->horizontalScrollBar()->setValue(h);
    area->verticalScrollBar()->setValue(v);
}

void select_all(QWidget* field)
{
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        const auto length = static_cast<int>(line->text().size());
        // With 10 characters and the cursor at 3, the selection runs backwards from 10 over 10
        // characters and leaves the cursor at 0. Otherwise it runs forwards and leaves the cursor
        // at the end.
        if (line->cursorPosition() * 2 < length) {
            line->setSelection(length, -length);
        } else {
            line->setSelection(0, length);
        }
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
        select_all_in_document(plain, plain->textCursor(), plain->document(),
                               [plain](const QTextCursor& c) { plain->setTextCursor(c); });
    } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
        select_all_in_document(rich, rich->textCursor(), rich->document(),
                               [rich](const QTextCursor& c) { rich->setTextCursor(c); });
    }
}

QAction* add_entry(QMenu* menu, const QString& label, const QString& name, QWidget* field, void (*run)(QWidget*))
{
    QAction* action = menu->addAction(label);
    action->setObjectName(name);
    QObject::connect(action, &QAction::triggered, menu, [field, run] { run(field); });
    return action;
}

}  // namespace

std::pair<QString, int> menu_font(QWidget* /*widget*/)
{
    std::optional<QString>& family = family_cache();
    if (!family.has_value()) {
        family = find_family();
    }
    return {*family, config::MENU_FONT_SIZE};
}

QFont menu_qfont(QWidget* widget)
{
    const auto [family, size] = menu_font(widget);
    // Starts from the application font so its other attributes carry over. An empty family keeps
    // the application's family.
    QFont font = QApplication::font();
    if (!family.isEmpty()) {
        font.setFamilies({family});
    }
    font.setPointSize(size);
    return font;
}

QMenu* attach_context_menu(QWidget* widget, bool readonly)
{
    auto* menu = new QMenu(widget);
    menu->setObjectName(QStringLiteral("text_field_menu"));
    menu->setTearOffEnabled(false);
    menu->setFont(menu_qfont(widget));
    if (!readonly) {
        add_entry(menu, t(u"切り取り"_s), QStringLiteral("cut"), widget, &cut);
    }
    add_entry(menu, t(u"コピー"_s), QStringLiteral("copy"), widget, &copy);
    if (!readonly) {
        add_entry(menu, t(u"貼り付け"_s), QStringLiteral("paste"), widget, &paste);
    }
    menu->addSeparator();
    add_entry(menu, t(u"すべて選択"_s), QStringLiteral("select_all"), widget, &select_all);

    // Multi-line fields receive their mouse presses on the viewport.
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    QWidget* target = area != nullptr ? area->viewport() : widget;
    // Looks for the filter only among the target's direct children, by FILTER_NAME, so one right
    // press never opens two menus.
    delete target->findChild<QObject*>(FILTER_NAME, Qt::FindDirectChildrenOnly);
    target->installEventFilter(new RightClickFilter(target, widget, menu));
    // Qt's own context menu of the field would otherwise follow ours.
    widget->setContextMenuPolicy(Qt::PreventContextMenu);
    return menu;
}

namespace testing {

void reset_menu_font(std::function<QStringList()> families)
{
    // Clearing the cache makes the next menu_font call look the family up again through the new
    // source.
    family_cache().reset();
    families_source() = std::move(families);
}

}  // namespace testing

}  // namespace sorvane
