// The desktop's colour scheme over a real session bus: a private bus daemon,
// a stand-in settings portal on its own connection and thread, and the
// program's theme control reading it at start and following its signals.
#include "shell/config.h"
#include "shell/theme_control.h"
#include "widgets/theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace Qt::Literals::StringLiterals;
namespace theme = sorvane::theme;

namespace {

// Object path and interface name that the fake portal is registered under and that send_change
// emits SettingChanged from.
const QString PORTAL_PATH = u"/org/freedesktop/portal/desktop"_s;
const QString PORTAL_INTERFACE = u"org.freedesktop.portal.Settings"_s;

}  // namespace

// Answers ReadOne for the appearance's colour scheme with the value it holds.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The colour-scheme number that ReadOne answers with. It is atomic because ReadOne runs on the
    // portal thread while the test thread reads and changes it. The starting 1 is what the test
    // expects to read as Dark.
    std::atomic<uint> value{1};
    // Counts ReadOne calls. The test expects exactly one by the time ThemeControl::instance() has
    // returned.
    std::atomic<int> reads{0};

public slots:
    // Exported through ExportAllSlots. Any group or key other than the appearance colour scheme
    // gets 0.
    QDBusVariant ReadOne(const QString& group, const QString& key)
    {
        ++reads;
        return QDBusVariant(group == u"org.freedesktop.appearance"_s && key == u"color-scheme"_s ? value.load() : 0u);
    }
};

class TestThemePortal final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void desktop_scheme_is_read_at_start_and_followed();

private:
    void send_change(const QString& key, uint value) const;

    QProcess daemon_;
    QThread portal_thread_;
    FakePortal* portal_ = nullptr;
    QTemporaryDir dir_;
};

void TestThemePortal::initTestCase()
{
    const QString program = QStandardPaths::findExecutable(u"dbus-daemon"_s);
    if (program.isEmpty()) {
        QSKIP("dbus-daemon is not installed");
    }
    // With --nofork the daemon stays this process's child, so kill() in cleanup ends it. With
    // --print-address=1 it writes its address as the first line of its standard output.
    daemon_.start(program, {u"--session"_s, u"--nofork"_s, u"--print-address=1"_s});
    QVERIFY(daemon_.waitForStarted());
    QTRY_VERIFY(daemon_.canReadLine());
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Before any use of the session bus, which reads the address once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    // The portal gets its own named connection, so it is a separate bus peer from the program's
    // default session connection. send_change sends through this same connection.
    QDBusConnection bus = QDBusConnection::connectToBus(address, u"portal"_s);
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    portal_ = new FakePortal;
    // The portal lives on its own thread, so its slot is answered from that thread's event loop
    // rather than from the main thread that makes the call.
    portal_->moveToThread(&portal_thread_);
    // Once the thread quits, the portal is deleted in that thread.
    connect(&portal_thread_, &QThread::finished, portal_, &QObject::deleteLater);
    portal_thread_.start();
    QVERIFY(bus.registerObject(PORTAL_PATH, portal_, QDBusConnection::ExportAllSlots));
    // Claiming the well-known name routes calls addressed to the portal service to this
    // connection.
    QVERIFY(bus.registerService(u"org.freedesktop.portal.Desktop"_s));
    // Points the program's settings at the empty temporary directory, so no stored choice is
    // found.
    sorvane::config::set_app_dir_for_testing(dir_.path());
}

void TestThemePortal::cleanupTestCase()
{
    // Resets the global scheme so later tests in the process start from Light.
    theme::apply(theme::Scheme::Light);
    portal_thread_.quit();
    portal_thread_.wait();
    QDBusConnection::disconnectFromBus(u"portal"_s);
    daemon_.kill();
    daemon_.waitForFinished();
}

void TestThemePortal::send_change(const QString& key, uint value) const
{
    QDBusMessage signal = QDBusMessage::createSignal(PORTAL_PATH, PORTAL_INTERFACE, u"SettingChanged"_s);
    // The arguments follow SettingChanged's shape: group, key, and the value wrapped in a D-Bus
    // variant.
    signal << u"org.freedesktop.appearance"_s << key << QVariant::fromValue(QDBusVariant(value));
    QVERIFY(QDBusConnection(u"portal"_s).send(signal));
}

void TestThemePortal::desktop_scheme_is_read_at_start_and_followed()
{
    sorvane::ThemeControl& control = sorvane::ThemeControl::instance();
    QCOMPARE(portal_->reads.load(), 1);
    QCOMPARE(control.desktop_scheme(), theme::Scheme::Dark);
    // With nothing stored in the fresh settings directory, the applied scheme is expected to
    // follow the desktop's.
    control.apply_stored();
    QCOMPARE(theme::current_scheme(), theme::Scheme::Dark);

    send_change(u"color-scheme"_s, 2);
    // Signals arrive asynchronously, so QTRY_COMPARE polls until the scheme follows.
    QTRY_COMPARE(theme::current_scheme(), theme::Scheme::Light);
    send_change(u"color-scheme"_s, 1);
    QTRY_COMPARE(theme::current_scheme(), theme::Scheme::Dark);
    // Another key of the same group, then no preference: only the latter counts.
    send_change(u"accent-color"_s, 2);
    send_change(u"color-scheme"_s, 0);
    // The value 0 is expected to give Light as the desktop scheme.
    QTRY_COMPARE(control.desktop_scheme(), theme::Scheme::Light);
    QCOMPARE(theme::current_scheme(), theme::Scheme::Light);
}

QTEST_MAIN(TestThemePortal)
#include "test_theme_portal.moc"
