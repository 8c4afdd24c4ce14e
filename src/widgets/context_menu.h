#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class QMenu;
class QWidget;

// The font of every pop-up menu and the right-click menu of text fields.
namespace sorvane {

// The menu font as (family, size): the first installed interface font family,
// or "" for the toolkit's default family, at MENU_FONT_SIZE. The family is
// looked up once per run and never again.
std::pair<QString, int> menu_font(QWidget* widget);

// menu_font as a QFont ready for QMenu::setFont.
QFont menu_qfont(QWidget* widget);

// Gives a QLineEdit, QPlainTextEdit or QTextEdit a right-click menu with Cut,
// Copy, Paste and Select All (only Copy and Select All when readonly) and
// returns it. It replaces the field's earlier right-click menu.
QMenu* attach_context_menu(QWidget* widget, bool readonly = false);

namespace testing {

// Forgets the cached menu family; later look-ups ask `families` for the
// installed families (the font database when empty). For tests only.
void reset_menu_font(std::function<QStringList()> families = {});

}  // namespace testing

}  // namespace sorvane
