#pragma once

#include <QColor>
#include <QRect>

class QWidget;

namespace sorvane {

// A plain strip of colour laid over a view's viewport to show where dragged
// rows will land: no border, no focus, transparent for the mouse, on top of
// its siblings. The caller owns it through `parent` and deletes it when the
// mark goes.
QWidget* make_drop_bar(QWidget* parent, const QRect& geometry, const QColor& color);

}  // namespace sorvane
