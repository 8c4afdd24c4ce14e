// The real program runs in the process it was started as, with the
// environment it was given: nothing is added for the processes it starts
// (the file manager, xdg-open), and the allocator is not tuned by starting
// the program over again.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The environment a running process was started with, one "NAME=value" each.
QList<QByteArray> environment_of(qint64 pid)
{
    QFile file(u"/proc/%1/environ"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> entries = file.readAll().split('\0');
    entries.removeAll(QByteArray());
    return entries;
}

}  // namespace

class TestProgramEnvironment final : public QObject {
    Q_OBJECT

private slots:
    void window_keeps_the_given_environment_data();
    void window_keeps_the_given_environment();
};

void TestProgramEnvironment::window_keeps_the_given_environment_data()
{
    QTest::addColumn<QString>("tunables");  // null: not set at all

    QTest::newRow("no tunables") << QString();
    QTest::newRow("tunables of the caller") << u"glibc.malloc.perturb=0"_s;
}

void TestProgramEnvironment::window_keeps_the_given_environment()
{
    QFETCH(QString, tunables);
    QTemporaryDir install;
    const QString program = install.filePath(u"sorvane"_s);
    QVERIFY(QFile::copy(QStringLiteral(SORVANE_BINARY), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile settings(install.filePath(u"settings.json"_s));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"language": "en"})");
    settings.close();
    QVERIFY(QDir(install.path()).mkpath(u"tmp"_s));
    QVERIFY(QFile::setPermissions(install.filePath(u"tmp"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"TMPDIR"_s, install.filePath(u"tmp"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, install.filePath(u"tmp"_s));
    env.insert(u"SORVANE_REPORT_FIRST_PAINT"_s, u"1"_s);
    env.remove(u"PROMPTS_JSON_PATH"_s);
    env.remove(u"GLIBC_TUNABLES"_s);
    if (!tunables.isNull()) {
        env.insert(u"GLIBC_TUNABLES"_s, tunables);
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program, {});
    QVERIFY(app.waitForStarted(10000));
    QByteArray out;
    while (!out.contains("first_paint") && app.waitForReadyRead(20000)) {
        out += app.readAllStandardOutput();
    }
    const QList<QByteArray> seen = environment_of(app.processId());
    app.kill();
    app.waitForFinished(10000);
    QVERIFY2(out.contains("first_paint"), out.constData());

    // A program that started itself over would show the environment of that second start.
    QVERIFY(seen.contains("SORVANE_REPORT_FIRST_PAINT=1"));
    QList<QByteArray> given;
    for (const QByteArray& entry : std::as_const(seen)) {
        if (entry.startsWith("GLIBC_TUNABLES=")) {
            given.append(entry);
        }
    }
    const QList<QByteArray> expected =
        tunables.isNull() ? QList<QByteArray>() : QList<QByteArray>{"GLIBC_TUNABLES=" + tunables.toUtf8()};
    QCOMPARE(given, expected);
}

QTEST_MAIN(TestProgramEnvironment)
#include "test_program_environment.moc"
