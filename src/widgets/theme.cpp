/*
 * Tracks which colour scheme is shown and the colours for each scheme, and switches the
 * application between its starting style and palette and a dark Fusion look. The scheme starts as
 * Light. apply saves the starting style and palette before any change, so switching back to Light
 * restores them. colours() follows the scheme last applied, and contrast_ratio compares two
 * colours by relative luminance.
 */
#include "widgets/theme.h"

#include <QApplication>
#include <QStyle>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::theme {

namespace {

Scheme shown = Scheme::Light;

// The style and palette in place before the first switch, which Light restores.
struct Original {
    QString style;
    QPalette palette;
};

const Original& original()
{
    // Saved on the first call only; apply calls this before its early return, so the snapshot is
    // taken while the starting look is still in place.
    static const Original saved{QApplication::style()->name(), QApplication::palette()};
    return saved;
}

double channel(double value)
{
    // Undoes sRGB gamma for one channel in 0..1: values up to 0.04045 are scaled linearly, and 0.5
    // gives ((0.5 + 0.055) / 1.055)^2.4, about 0.214.
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    // Weights the linear channels, green most and blue least; white gives 1 and black 0.
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

}  // namespace

const Colours& colours_of(Scheme scheme)
{
    static const Colours light{
        .drop_bar = QColor(u"#3399ff"_s),
        .marquee = QColor(u"#3399ff"_s),
        .drop_tag_bg = QColor(u"#cce4ff"_s),
        .tooltip_bg = QColor(u"#ffffe1"_s),
        .tooltip_text = QColor(Qt::black),
        .drag_tooltip_bg = QColor(u"#ffffe0"_s),
        .drag_tooltip_text = QColor(Qt::black),
        .note_text = QColor(u"#666666"_s),
        .prompt_weight = QColor(u"#0b57d0"_s),
        .prompt_lowered = QColor(u"#6f42c1"_s),
        .prompt_network = QColor(u"#9a4d00"_s),
        .prompt_wildcard = QColor(u"#1a7f37"_s),
        .prompt_variant = QColor(u"#b3006b"_s),
        .prompt_variable = QColor(u"#00758f"_s),
        .bracket_partner = QColor(u"#ffe08a"_s),
    };
    static const Colours dark{
        .drop_bar = QColor(u"#7fbfff"_s),
        .marquee = QColor(u"#7fbfff"_s),
        .drop_tag_bg = QColor(u"#1d4a7a"_s),
        .tooltip_bg = QColor(u"#414132"_s),
        .tooltip_text = QColor(u"#f5f5dc"_s),
        .drag_tooltip_bg = QColor(u"#43432f"_s),
        .drag_tooltip_text = QColor(u"#ffffe0"_s),
        .note_text = QColor(u"#b4b4b4"_s),
        .prompt_weight = QColor(u"#8ab4f8"_s),
        .prompt_lowered = QColor(u"#c5a5f5"_s),
        .prompt_network = QColor(u"#ffb86b"_s),
        .prompt_wildcard = QColor(u"#7ee787"_s),
        .prompt_variant = QColor(u"#ff8fc8"_s),
        .prompt_variable = QColor(u"#6fd6e8"_s),
        .bracket_partner = QColor(u"#5a4a10"_s),
    };
    // Any scheme other than Dark gets the light set.
    return scheme == Scheme::Dark ? dark : light;
}

const Colours& colours()
{
    return colours_of(shown);
}

Scheme current_scheme()
{
    return shown;
}

QPalette dark_palette()
{
    const QColor window(u"#353535"_s);
    const QColor base(u"#2a2a2a"_s);
    const QColor text(u"#f0f0f0"_s);
    const QColor disabled(u"#8c8c8c"_s);
    QPalette palette(text, window);  // window text and button colours, the rest derived
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(u"#ff6b6b"_s));
    // The palette's tooltip roles reuse the Dark scheme's tooltip colours, so the two always
    // agree.
    palette.setColor(QPalette::ToolTipBase, colours_of(Scheme::Dark).tooltip_bg);
    palette.setColor(QPalette::ToolTipText, colours_of(Scheme::Dark).tooltip_text);
    palette.setColor(QPalette::PlaceholderText, QColor(u"#a0a0a0"_s));
    palette.setColor(QPalette::Link, QColor(u"#7cbcff"_s));
    palette.setColor(QPalette::LinkVisited, QColor(u"#c09cff"_s));
    palette.setColor(QPalette::Highlight, QColor(u"#1f6fbf"_s));
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    palette.setColor(QPalette::Light, QColor(u"#505050"_s));
    palette.setColor(QPalette::Midlight, QColor(u"#424242"_s));
    palette.setColor(QPalette::Mid, QColor(u"#2c2c2c"_s));
    palette.setColor(QPalette::Dark, QColor(u"#232323"_s));
    palette.setColor(QPalette::Shadow, QColor(u"#141414"_s));
    // Disabled text in all three text roles falls to the one grey, and a disabled highlight is
    // dimmed as well.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabled);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(u"#505050"_s));
    return palette;
}

void apply(Scheme scheme)
{
    const Original& before = original();
    // Applying the scheme already shown does nothing, so the style is not rebuilt; since Light is
    // shown at start, a first apply(Light) leaves the look alone.
    if (scheme == shown) {
        return;
    }
    shown = scheme;
    if (scheme == Scheme::Dark) {
        QApplication::setStyle(u"Fusion"_s);
        QApplication::setPalette(dark_palette());
    } else {
        // The style is restored by its saved name, which makes the toolkit create a new style
        // object of that name.
        QApplication::setStyle(before.style);
        QApplication::setPalette(before.palette);
    }
}

double contrast_ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter luminance always goes on top, so argument order does not matter; the ratio runs
    // from 1 for equal colours to 21 for black against white, (1 + 0.05) / (0 + 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace sorvane::theme
