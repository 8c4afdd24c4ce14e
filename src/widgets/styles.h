#pragma once

#include <QString>

class QAbstractButton;
class QAbstractItemView;
class QTreeView;

// The named styles the main window sets up for the panes.
namespace sorvane::styles {

// The first installed family of the interface candidates, or empty for the
// toolkit's default family. Computed once.
QString ui_family();

// Compact button: 2 px inner padding left and right, 3 px top and bottom, no
// minimum width (as wide as its label), interface family at 9 points.
void make_compact(QAbstractButton* button);

// Every row of the view is exactly `pixels` high (22 for lists and trees,
// 24 for the category tree).
void set_row_height(QAbstractItemView* view, int pixels);

// The list view of a pane (category tree, item list): rows picked one or
// several at a time, never edited in place, rows `row_height` high, and no
// built-in drag or auto-scroll, because the pane's own drag handling owns
// the pointer while a button is held.
void set_up_pane_view(QTreeView* view, int row_height);

}  // namespace sorvane::styles
