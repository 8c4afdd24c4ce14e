#pragma once

#include <QColor>
#include <QPalette>

// Light and dark: the palette of the whole program and the colours the
// program paints itself (drop bars, the tint of a drop target, tooltips,
// notes), each in a light and a dark version that stay legible on their
// background.
namespace sorvane::theme {

enum class Scheme { Light, Dark };

// The colours the program sets itself, for one scheme.
struct Colours {
    QColor drop_bar;  // strips showing where dragged rows land
    QColor marquee;  // edges of the rectangle selection
    QColor drop_tag_bg;  // tint of the category row under dragged items
    QColor tooltip_bg;  // hover help
    QColor tooltip_text;
    QColor drag_tooltip_bg;  // the window telling what a drop will do
    QColor drag_tooltip_text;
    QColor note_text;  // secondary notes on a window's background
    // The parts of a prompt in a prompt field, on the field's background.
    QColor prompt_weight;  // (x:1.2), (x)
    QColor prompt_lowered;  // [x]
    QColor prompt_network;  // <lora:…>
    QColor prompt_wildcard;  // __name__
    QColor prompt_variant;  // {a|b}
    QColor prompt_variable;  // ${name}
    QColor bracket_partner;  // background of the bracket at the cursor and its partner
};

const Colours& colours_of(Scheme scheme);
// The colours of the scheme shown now.
const Colours& colours();
Scheme current_scheme();

// Fusion's dark palette with link and highlight colours readable on it.
QPalette dark_palette();

// Shows `scheme` everywhere at once: the dark palette on the Fusion style, or
// the style and palette the program started with. Widgets made afterwards
// take the scheme's own colours.
void apply(Scheme scheme);

// WCAG contrast ratio of two colours, from 1 (same) to 21 (black on white).
double contrast_ratio(const QColor& a, const QColor& b);

}  // namespace sorvane::theme
