#include "widgets/drop_bar.h"

#include <QPalette>
#include <QWidget>

namespace sorvane {

QWidget* make_drop_bar(QWidget* parent, const QRect& geometry, const QColor& color)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("drop_bar"));
    // A child takes its parent's background role unless told otherwise; over a
    // view's viewport that is Base, and the bar would fill with the view's
    // white instead of its own colour.
    bar->setBackgroundRole(QPalette::Window);
    bar->setAutoFillBackground(true);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Window, color);
    bar->setPalette(palette);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    bar->setGeometry(geometry);
    bar->show();
    bar->raise();
    return bar;
}

}  // namespace sorvane
