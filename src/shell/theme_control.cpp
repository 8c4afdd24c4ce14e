/*
 * Reads the desktop's colour-scheme preference from the freedesktop settings portal over the
 * session bus and decides which scheme is shown. The single ThemeControl asks the portal once when
 * it is built and subscribes to SettingChanged. Both paths pass the raw value through
 * scheme_from_portal into desktop_. apply_stored and choose set choice_, and show_choice applies
 * either the fixed scheme or desktop_.
 */
#include "shell/theme_control.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace sorvane {

namespace {

const QString PORTAL_SERVICE = u"org.freedesktop.portal.Desktop"_s;
const QString PORTAL_PATH = u"/org/freedesktop/portal/desktop"_s;
const QString PORTAL_INTERFACE = u"org.freedesktop.portal.Settings"_s;
const QString APPEARANCE = u"org.freedesktop.appearance"_s;
const QString COLOR_SCHEME = u"color-scheme"_s;
// How long start-up waits for the portal's answer.
constexpr int PORTAL_TIMEOUT_MS = 500;

// Read returns the value inside one more variant than ReadOne does.
constexpr int MAX_WRAPPING = 4;

// Blocks for at most PORTAL_TIMEOUT_MS. An error reply, a timeout or an empty argument list gives
// nullopt, so the caller can try Read or keep the light default.
std::optional<QVariant> call_portal(const QDBusConnection& bus, const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, PORTAL_INTERFACE, method);
    call << APPEARANCE << COLOR_SCHEME;
    const QDBusMessage reply = bus.call(call, QDBus::Block, PORTAL_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst();
}

}  // namespace

std::optional<theme::Scheme> scheme_from_portal(const QVariant& value)
{
    QVariant inner = value;
    // Peels nested QDBusVariant layers so that both ReadOne's single wrap and Read's extra one
    // reach the number. Anything nested deeper than MAX_WRAPPING stays a QDBusVariant and fails
    // the type check below.
    for (int depth = 0; depth < MAX_WRAPPING && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth) {
        inner = inner.value<QDBusVariant>().variant();
    }
    // Only integer types go on. A string such as "1" would convert through toLongLong, but it
    // gives nullopt here rather than Dark.
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return std::nullopt;
    }
    switch (inner.toLongLong()) {
    case 0:
    case 2:
        return theme::Scheme::Light;
    case 1:
        return theme::Scheme::Dark;
    default:
        return std::nullopt;
    }
}

ThemeControl& ThemeControl::instance()
{
    // The control is a child of the application object. If that object destroys it, the QPointer
    // turns null and the next call builds a new control.
    static QPointer<ThemeControl> control;
    if (control == nullptr) {
        control = new ThemeControl;
    }
    return *control;
}

ThemeControl::ThemeControl() : QObject(QCoreApplication::instance())
{
    read_desktop();
}

void ThemeControl::read_desktop()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // D-Bus signals reach a slot named by its signature (there is no typed
    // form). The slot's parameter types are looked up by name, and the variant
    // type is known by name only once registered: without it the connection
    // fails, silently.
    qRegisterMetaType<QDBusVariant>();
    bus.connect(PORTAL_SERVICE, PORTAL_PATH, PORTAL_INTERFACE, u"SettingChanged"_s, this,
                SLOT(on_setting_changed(QString, QString, QDBusVariant)));
    // ReadOne is the current method; portals older than it only have Read.
    std::optional<QVariant> reply = call_portal(bus, u"ReadOne"_s);
    if (!reply) {
        reply = call_portal(bus, u"Read"_s);
    }
    if (reply) {
        desktop_ = scheme_from_portal(*reply).value_or(theme::Scheme::Light);
    }
}

void ThemeControl::apply_stored()
{
    choice_ = app_settings::get_theme();
    show_choice();
}

void ThemeControl::choose(app_settings::ThemeChoice choice)
{
    choice_ = choice;
    app_settings::set_theme(choice);
    show_choice();
}

void ThemeControl::on_setting_changed(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The portal reports every setting change, and only the appearance colour-scheme key matters
    // here.
    if (group != APPEARANCE || key != COLOR_SCHEME) {
        return;
    }
    desktop_ = scheme_from_portal(QVariant::fromValue(value)).value_or(theme::Scheme::Light);
    show_choice();
}

void ThemeControl::show_choice()
{
    // The scheme is remembered first so that scheme_changed fires only on a real change. For
    // example, switching from System to Light while the desktop is light emits nothing.
    const theme::Scheme before = theme::current_scheme();
    switch (choice_) {
    case app_settings::ThemeChoice::Light:
        theme::apply(theme::Scheme::Light);
        break;
    case app_settings::ThemeChoice::Dark:
        theme::apply(theme::Scheme::Dark);
        break;
    case app_settings::ThemeChoice::System:
        theme::apply(desktop_);
        break;
    }
    if (theme::current_scheme() != before) {
        emit scheme_changed();
    }
}

}  // namespace sorvane
