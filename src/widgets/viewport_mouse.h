#pragma once

#include <QEvent>
#include <QMouseEvent>

#include <optional>

namespace sorvane {

// A pane's handlers for the mouse on its list view's viewport.
template <typename Pane>
struct ViewportMouseRoutes {
    bool (Pane::*press)(QMouseEvent*);        // left press or double-click
    bool (Pane::*motion)(QMouseEvent*);       // motion with the left button held
    bool (Pane::*release)(QMouseEvent*);      // left release
    void (Pane::*right_click)(QMouseEvent*);  // right press (always consumed)
};

// Routes one viewport event to the pane's handlers. Returns whether a mouse
// event was consumed, or nothing for events that are not the pane's to handle.
template <typename Pane>
std::optional<bool> route_viewport_mouse(Pane& pane, QEvent* event, const ViewportMouseRoutes<Pane>& routes)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            return (pane.*routes.press)(mouse);
        }
        if (mouse->button() == Qt::RightButton && event->type() == QEvent::MouseButtonPress) {
            (pane.*routes.right_click)(mouse);
            return true;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        return (mouse->buttons() & Qt::LeftButton) != 0 && (pane.*routes.motion)(mouse);
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        return mouse->button() == Qt::LeftButton && (pane.*routes.release)(mouse);
    }
    default:
        return std::nullopt;
    }
}

}  // namespace sorvane
