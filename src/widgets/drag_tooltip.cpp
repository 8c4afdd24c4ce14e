/*
 * Shows a small frameless, input-transparent tool-tip window near the pointer during a drag,
 * rebuilt from scratch by each show_at and destroyed by hide or the destructor; window_ and label_
 * are QPointers, so they read null once the owner has destroyed the window.
 */
#include "widgets/drag_tooltip.h"

#include "widgets/theme.h"

#include <QVBoxLayout>

namespace sorvane {

DragTooltip::DragTooltip(QWidget* owner) : QObject(owner), owner_(owner)
{
}

DragTooltip::~DragTooltip()
{
    // The window is a child of the owner, not of this object, so it is destroyed here explicitly.
    hide();
}

void DragTooltip::show_at(const QPoint& global_pos, const QString& text)
{
    // Only one window exists at a time.
    hide();
    auto* window = new QWidget(owner_,
                               Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                   Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    window->setObjectName(QStringLiteral("drag_tooltip_window"));
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(window);
    label->setObjectName(QStringLiteral("drag_tooltip_label"));
    // Plain text, so any markup in the drop description is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2;"
                                        " border: 1px solid %2; padding: 2px 4px; }")
                             .arg(theme::colours().drag_tooltip_bg.name(), theme::colours().drag_tooltip_text.name()));
    label->setText(text);
    layout->addWidget(label);
    window->adjustSize();
    window->move(global_pos + QPoint(OFFSET_X, OFFSET_Y));
    window->show();
    window_ = window;
    label_ = label;
}

void DragTooltip::hide()
{
    // The owner may already have destroyed the window; QPointer is then null.
    delete window_.data();
    window_.clear();
    label_.clear();
}

}  // namespace sorvane
