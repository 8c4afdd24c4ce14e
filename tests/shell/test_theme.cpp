// Light and dark: the desktop's preference read from the settings portal's
// answer, the chosen theme followed live, and every colour the program paints
// itself readable on its background in both schemes.
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/theme_control.h"
#include "test_files.h"
#include "widgets/drag_tooltip.h"
#include "widgets/theme.h"
#include "widgets/tooltip.h"

#include <QApplication>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::Literals::StringLiterals;
namespace theme = sorvane::theme;
using sorvane::ThemeControl;
using Choice = sorvane::app_settings::ThemeChoice;

// Needed so theme::Scheme can be a QTest data column.
Q_DECLARE_METATYPE(theme::Scheme)

namespace {

// Stands in the data rows for an empty optional, meaning no scheme was read.
constexpr int NONE = -1;

QDBusVariant wrapped(const QVariant& value)
{
    // Wraps the value as a D-Bus variant, the form in which the desktop portal delivers settings.
    return QDBusVariant(value);
}

// The colour of the tooltip pop-up just inside its border.
QColor tooltip_fill()
{
    QWidget owner;
    // TIP is one shared pop-up, so it is shown, grabbed and hidden here, and later checks do not
    // find it still open.
    sorvane::tooltip::TIP.show(&owner, u"colour"_s, 10, 10);
    // (3, 2) lies just inside the border, so the pixel reads the fill and not the frame.
    const QColor fill = sorvane::tooltip::TIP.win()->grab().toImage().pixelColor(3, 2);
    sorvane::tooltip::TIP.hide();
    return fill;
}

void send_desktop_scheme(const QVariant& value)
{
    // Calls the settings-changed slot directly with the namespace and key the control listens for,
    // with no D-Bus involved.
    ThemeControl::instance().on_setting_changed(u"org.freedesktop.appearance"_s, u"color-scheme"_s, wrapped(value));
}

}  // namespace

// Each test starts with no settings file, and cleanup() returns the application to the light
// scheme so no test inherits dark.
class TestTheme final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void portal_answers_data();
    void portal_answers();
    void contrast_ratio_data();
    void contrast_ratio();
    void own_colours_are_legible_data();
    void own_colours_are_legible();
    void dark_palette_is_legible();
    void dark_and_back_restores_the_palette_and_style();
    void system_choice_follows_the_desktop_live();

private:
    QTemporaryDir dir_;
};

void TestTheme::init()
{
    QFile::remove(dir_.filePath(u"settings.json"_s));
    sorvane::config::set_app_dir_for_testing(dir_.path());
}

void TestTheme::cleanup()
{
    // theme::apply changes the application-wide palette and style, so it must be reset after each
    // test.
    theme::apply(theme::Scheme::Light);
}

void TestTheme::portal_answers_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("scheme");
    const int light = int(theme::Scheme::Light);
    const int dark = int(theme::Scheme::Dark);
    // 1 means dark. 2 and 0 (no preference) both map to light.
    QTest::newRow("dark") << QVariant(1u) << dark;
    QTest::newRow("light") << QVariant(2u) << light;
    QTest::newRow("no preference") << QVariant(0u) << light;
    // A signed 1 is accepted like an unsigned one.
    QTest::newRow("signed number") << QVariant(1) << dark;
    QTest::newRow("in a variant (ReadOne)") << QVariant::fromValue(wrapped(1u)) << dark;
    // One or two layers of D-Bus variant are unwrapped before the number is read.
    QTest::newRow("in two variants (Read)") << QVariant::fromValue(wrapped(QVariant::fromValue(wrapped(1u)))) << dark;
    QTest::newRow("light in two variants") << QVariant::fromValue(wrapped(QVariant::fromValue(wrapped(2u)))) << light;
    // Anything else, such as other numbers, text, booleans, fractions, empty values or lists,
    // gives no scheme at all.
    QTest::newRow("unknown number") << QVariant(3u) << NONE;
    QTest::newRow("negative") << QVariant(-1) << NONE;
    QTest::newRow("text") << QVariant(u"1"_s) << NONE;
    QTest::newRow("text in a variant") << QVariant::fromValue(wrapped(u"dark"_s)) << NONE;
    QTest::newRow("boolean") << QVariant(true) << NONE;
    QTest::newRow("fraction") << QVariant(1.0) << NONE;
    QTest::newRow("empty variant") << QVariant::fromValue(wrapped(QVariant())) << NONE;
    QTest::newRow("nothing") << QVariant() << NONE;
    QTest::newRow("list") << QVariant(QVariantList{1u}) << NONE;
}

void TestTheme::portal_answers()
{
    QFETCH(QVariant, value);
    QFETCH(int, scheme);
    const std::optional<theme::Scheme> read = sorvane::scheme_from_portal(value);
    QCOMPARE(read ? int(*read) : NONE, scheme);
}

void TestTheme::contrast_ratio_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    // The values fit (L1 + 0.05) / (L2 + 0.05) on relative luminance. Black on white gives 1.05 /
    // 0.05 = 21.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("order does not matter") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("same colour") << QColor(u"#3399ff"_s) << QColor(u"#3399ff"_s) << 1.0;
    QTest::newRow("grey 777 on white") << QColor(u"#777777"_s) << QColor(Qt::white) << 4.48;
    // Pure red has luminance 0.2126, so (1 + 0.05) / (0.2126 + 0.05) ≈ 4.0.
    QTest::newRow("pure red on white") << QColor(Qt::red) << QColor(Qt::white) << 4.0;
    // Pure blue has luminance 0.0722, so (0.0722 + 0.05) / 0.05 ≈ 2.44.
    QTest::newRow("pure blue on black") << QColor(Qt::blue) << QColor(Qt::black) << 2.44;
}

void TestTheme::contrast_ratio()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    // A tolerance of 0.01 allows for the rounded expected values. The failure message prints the
    // actual ratio.
    QVERIFY2(qAbs(theme::contrast_ratio(a, b) - ratio) < 0.01,
             qPrintable(QString::number(theme::contrast_ratio(a, b))));
}

void TestTheme::own_colours_are_legible_data()
{
    QTest::addColumn<theme::Scheme>("scheme");
    QTest::newRow("light") << theme::Scheme::Light;
    QTest::newRow("dark") << theme::Scheme::Dark;
}

// Text needs 4.5:1 against its background. Strips and edges carry no text
// and are a few pixels thick; they need to stand out from the rows they lie
// on, 2.5:1 (the light scheme's blue gives 2.9:1 on white).
void TestTheme::own_colours_are_legible()
{
    QFETCH(theme::Scheme, scheme);
    // Applies the scheme before reading the palette and own colours, so each pair is read from the
    // scheme under test.
    theme::apply(scheme);
    const QPalette palette = QApplication::palette();
    const theme::Colours& own = theme::colours();
    struct Pair {
        const char* what;
        QColor front;
        QColor back;
        double least;
    };
    const Pair pairs[] = {
        {"tooltip", own.tooltip_text, own.tooltip_bg, 4.5},
        {"drag tooltip", own.drag_tooltip_text, own.drag_tooltip_bg, 4.5},
        {"row text on the drop tint", palette.color(QPalette::Text), own.drop_tag_bg, 4.5},
        {"note", own.note_text, palette.color(QPalette::Window), 4.5},
        {"drop bar", own.drop_bar, palette.color(QPalette::Base), 2.5},
        {"marquee", own.marquee, palette.color(QPalette::Base), 2.5},
    };
    for (const Pair& pair : pairs) {
        const double ratio = theme::contrast_ratio(pair.front, pair.back);
        // On failure, the message names the pair, both colours and the ratio reached.
        QVERIFY2(ratio >= pair.least,
                 qPrintable(u"%1: %2 on %3 is %4"_s.arg(QLatin1String(pair.what), pair.front.name(), pair.back.name(),
                                                        QString::number(ratio))));
    }
    // The pop-ups are painted in the scheme's colours.
    QCOMPARE(tooltip_fill(), own.tooltip_bg);
    QWidget owner;
    sorvane::DragTooltip drag_tip(&owner);
    drag_tip.show_at(QPoint(10, 10), u"drop here"_s);
    // (1, 1) is read from the grabbed window as the drag pop-up's fill.
    QCOMPARE(drag_tip.window()->grab().toImage().pixelColor(1, 1), own.drag_tooltip_bg);
}

// The light palette is the desktop's own; the dark one is the program's.
void TestTheme::dark_palette_is_legible()
{
    const QPalette palette = theme::dark_palette();
    struct Pair {
        QPalette::ColorRole front;
        QPalette::ColorRole back;
    };
    const Pair pairs[] = {
        {QPalette::Text, QPalette::Base},
        {QPalette::Text, QPalette::AlternateBase},
        {QPalette::PlaceholderText, QPalette::Base},
        {QPalette::WindowText, QPalette::Window},
        {QPalette::ButtonText, QPalette::Button},
        {QPalette::HighlightedText, QPalette::Highlight},
        {QPalette::ToolTipText, QPalette::ToolTipBase},
        {QPalette::Link, QPalette::Window},
        {QPalette::Link, QPalette::Base},
        {QPalette::LinkVisited, QPalette::Window},
        {QPalette::BrightText, QPalette::Base},
    };
    for (const Pair& pair : pairs) {
        const double ratio = theme::contrast_ratio(palette.color(pair.front), palette.color(pair.back));
        // Every listed foreground and background role pair in the dark palette must reach 4.5:1.
        QVERIFY2(ratio >= 4.5, qPrintable(u"roles %1 on %2: %3"_s.arg(pair.front).arg(pair.back).arg(ratio)));
    }
    // Text that is switched off stays readable, only fainter.
    const double disabled =
        theme::contrast_ratio(palette.color(QPalette::Disabled, QPalette::Text), palette.color(QPalette::Base));
    // Disabled text must stay at or above 3:1 and below the normal text's ratio, so it reads as
    // fainter but still readable.
    QVERIFY2(disabled >= 3.0 &&
                 disabled < theme::contrast_ratio(palette.color(QPalette::Text), palette.color(QPalette::Base)),
             qPrintable(QString::number(disabled)));
}

void TestTheme::dark_and_back_restores_the_palette_and_style()
{
    const QPalette before = QApplication::palette();
    // Saved so the switch back to light can be compared with the starting style and palette.
    const QString style = QApplication::style()->name();
    theme::apply(theme::Scheme::Dark);
    QCOMPARE(theme::current_scheme(), theme::Scheme::Dark);
    // The dark scheme switches the style to fusion, and Base comes from dark_palette.
    QCOMPARE(QApplication::style()->name(), u"fusion"_s);
    QCOMPARE(QApplication::palette().color(QPalette::Base), theme::dark_palette().color(QPalette::Base));
    QVERIFY(theme::colours().tooltip_bg != theme::colours_of(theme::Scheme::Light).tooltip_bg);
    QVERIFY(theme::colours().drop_tag_bg != theme::colours_of(theme::Scheme::Light).drop_tag_bg);

    theme::apply(theme::Scheme::Light);
    QCOMPARE(theme::current_scheme(), theme::Scheme::Light);
    // Back on light, the original style name and palette roles return.
    QCOMPARE(QApplication::style()->name(), style);
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Text, QPalette::Highlight}) {
        QCOMPARE(QApplication::palette().color(role), before.color(role));
    }
    // The light tooltip background is the fixed colour #ffffe1.
    QCOMPARE(theme::colours().tooltip_bg, QColor(u"#ffffe1"_s));
}

void TestTheme::system_choice_follows_the_desktop_live()
{
    ThemeControl& control = ThemeControl::instance();
    // With no settings file, the stored choice is System, so the scheme follows the desktop.
    control.apply_stored();
    QCOMPARE(control.choice(), Choice::System);
    QCOMPARE(theme::current_scheme(), control.desktop_scheme());

    send_desktop_scheme(1u);
    QCOMPARE(theme::current_scheme(), theme::Scheme::Dark);
    QCOMPARE(QApplication::palette().color(QPalette::Window), theme::dark_palette().color(QPalette::Window));
    // The spy is created after the switch to dark, so only later changes are counted.
    QSignalSpy changes(&control, &ThemeControl::scheme_changed);
    // Other settings of the desktop change nothing.
    control.on_setting_changed(u"org.freedesktop.appearance"_s, u"accent-color"_s, wrapped(2u));
    control.on_setting_changed(u"org.gnome.desktop.interface"_s, u"color-scheme"_s, wrapped(2u));
    // The same dark value a second time changes nothing and sends no notice.
    send_desktop_scheme(1u);
    QCOMPARE(theme::current_scheme(), theme::Scheme::Dark);
    QCOMPARE(changes.size(), 0);

    // A chosen theme holds whatever the desktop does, and is stored.
    control.choose(Choice::Light);
    QCOMPARE(theme::current_scheme(), theme::Scheme::Light);
    // With Light chosen, a dark value from the desktop is ignored.
    send_desktop_scheme(1u);
    QCOMPARE(theme::current_scheme(), theme::Scheme::Light);
    QCOMPARE(sorvane::app_settings::get_theme(), Choice::Light);

    // Back on System the desktop's last word counts.
    control.choose(Choice::System);
    // The desktop's last value was 1, sent while Light was chosen, and it applies as soon as
    // System is chosen again.
    QCOMPARE(theme::current_scheme(), theme::Scheme::Dark);
    send_desktop_scheme(QVariant::fromValue(wrapped(0u)));
    QCOMPARE(theme::current_scheme(), theme::Scheme::Light);
    send_desktop_scheme(1u);
    send_desktop_scheme(u"garbage"_s);
    // After the unreadable text value, the test expects Light, not the Dark sent just before.
    QCOMPARE(theme::current_scheme(), theme::Scheme::Light);
    // Light, Dark, Light, Dark, Light: one notice for each change shown.
    QCOMPARE(changes.size(), 5);
}

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
