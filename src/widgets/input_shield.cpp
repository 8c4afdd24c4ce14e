// Keeping the user's input away from a window while nested event loops run.
// The filter sits on the application, so it sees every event before the
// widget it is meant for, the shortcut and action events included.
#include "widgets/input_shield.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QEvent>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

namespace sorvane {

namespace {

bool is_user_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// The window a widget belongs to; a menu belongs to the window of the menu
// bar or widget it drops down from.
const QWidget* owner_window(const QWidget* widget)
{
    while (qobject_cast<const QMenu*>(widget) != nullptr && widget->parentWidget() != nullptr) {
        widget = widget->parentWidget();
    }
    return widget->window();
}

}  // namespace

InputShield::InputShield(QWidget& window) : window_(&window)
{
    qApp->installEventFilter(this);
    // A shortcut can reach its action by a way that no event filter sees
    // (a key pressed straight into the shortcut map): the window's actions
    // and shortcuts are switched off as well.
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->isEnabled()) {
            action->setEnabled(false);
            switched_off_.emplace_back(action);
        }
    }
    for (QShortcut* shortcut : window.findChildren<QShortcut*>()) {
        if (shortcut->isEnabled()) {
            shortcut->setEnabled(false);
            switched_off_.emplace_back(shortcut);
        }
    }
}

InputShield::~InputShield()
{
    qApp->removeEventFilter(this);
    for (const QPointer<QObject>& object : switched_off_) {
        if (auto* action = qobject_cast<QAction*>(object.data())) {
            action->setEnabled(true);
        } else if (auto* shortcut = qobject_cast<QShortcut*>(object.data())) {
            shortcut->setEnabled(true);
        }
    }
}

bool InputShield::guards(const QObject* target) const
{
    // A shortcut or an action is owned by the nearest widget above it.
    for (const QObject* object = target; object != nullptr; object = object->parent()) {
        if (const auto* widget = qobject_cast<const QWidget*>(object)) {
            return owner_window(widget) == window_;
        }
    }
    return false;
}

bool InputShield::eventFilter(QObject* watched, QEvent* event)
{
    if (window_ == nullptr || !is_user_input(event->type()) || !guards(watched)) {
        return false;
    }
    // A drag over the window is refused, so the pointer shows that nothing can be dropped.
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        static_cast<QDropEvent*>(event)->ignore();
    }
    return true;
}

}  // namespace sorvane
