// End-to-end: the real program on a real X server (Xvfb), driven with
// xdotool as a person would, ended with SIGTERM; then the files it left
// are checked. Windows and message boxes are recognised by their titles.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString xdotool(const QStringList& args)
{
    QProcess process;
    process.start(u"xdotool"_s, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The id of a visible window whose title matches, waiting up to `ms`.
QString wait_for_window(const QString& title_regex, int ms = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        const QString ids = xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, title_regex});
        if (!ids.isEmpty()) {
            // Give the window a moment to take input once it is mapped.
            QTest::qWait(400);
            return ids.split(u'\n').first();
        }
        QTest::qWait(100);
    }
    return {};
}

void keys(const QString& window, const QStringList& sequence)
{
    xdotool({u"windowfocus"_s, u"--sync"_s, window});
    for (const QString& key : sequence) {
        xdotool({u"key"_s, u"--clearmodifiers"_s, key});
        QTest::qWait(80);
    }
}

// One installation of the program in a temporary application folder, with
// its own temporary folder (and so its own single-instance lock).
class Installation {
public:
    Installation()
    {
        QFile::copy(QStringLiteral(SORVANE_BINARY), dir_.filePath(u"sorvane"_s));
        QFile::setPermissions(dir_.filePath(u"sorvane"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(dir_.path()).mkpath(u"tmp"_s);
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    // Starts a copy of the program; several may run at once.
    QProcess* start()
    {
        auto* process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TMPDIR"_s, dir_.filePath(u"tmp"_s));
        env.remove(u"PROMPTS_JSON_PATH"_s);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(dir_.path());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(dir_.filePath(u"sorvane"_s), {});
        processes_.emplace_back(process);
        return process;
    }

    ~Installation()
    {
        for (const auto& process : processes_) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

private:
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

// SIGTERM, then the exit status (or -1 when it did not end normally).
int terminate(QProcess* process)
{
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    if (!process->waitForFinished(15000) || process->exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process->exitCode();
}

}  // namespace

class TestE2e final : public QObject {
    Q_OBJECT

private slots:
    void first_start_asks_for_the_language();
    void damaged_library_is_restored_from_a_backup();
    void second_copy_is_refused();
};

void TestE2e::first_start_asks_for_the_language()
{
    Installation install;
    QProcess* app = install.start();
    const QString picker = wait_for_window(u"^Language / 言語$"_s);
    QVERIFY2(!picker.isEmpty(), "the language picker did not appear");
    // Enter answers with the language selected when the picker opens.
    keys(picker, {u"Return"_s});
    const QString main = wait_for_window(u"^Sorvane  v1\\.00$"_s);
    QVERIFY2(!main.isEmpty(), "the main window did not appear");
    QCOMPARE(read_file(install.path(u"settings.json"_s)), QByteArray("{\n  \"language\": \"ja\"\n}"));
    QCOMPARE(terminate(app), 0);
    QVERIFY(read_file(install.path(u"prompts.json"_s)).startsWith("{\n  \"categories\": []"));
}

void TestE2e::damaged_library_is_restored_from_a_backup()
{
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(QDir(install.path(QString())).mkpath(u"backups"_s));
    const QByteArray good = R"({"categories": [{"id": "c1", "name": "Kept", "children": []}], )"
                            R"("items": {"c1": [{"id": "i1", "title": "Saved prompt", "text": "a, b"}]}})";
    QVERIFY(write_file(install.path(u"backups/prompts_20250101_000000.json"_s), good));
    QVERIFY(write_file(install.path(u"prompts.json"_s), "{\"categories\": [ damaged"));
    QProcess* app = install.start();
    const QString box = wait_for_window(u"^Loading data$"_s);
    QVERIFY2(!box.isEmpty(), "no load warning");
    keys(box, {u"Return"_s});
    QCOMPARE(terminate(app), 0);
    const QByteArray saved = read_file(install.path(u"prompts.json"_s));
    QVERIFY(saved.contains("\"title\": \"Saved prompt\""));
    const QStringList kept = QDir(install.path(u"backups"_s)).entryList({u"unreadable_*.json"_s});
    QCOMPARE(kept.size(), 1);
    QCOMPARE(read_file(install.path(u"backups/"_s + kept.first())), QByteArray("{\"categories\": [ damaged"));
}

void TestE2e::second_copy_is_refused()
{
    Installation install;
    QVERIFY(write_file(install.path(u"settings.json"_s), R"({"language": "en"})"));
    QProcess* first = install.start();
    QVERIFY(!wait_for_window(u"^Sorvane  v1\\.00$"_s).isEmpty());
    QProcess* second = install.start();
    const QString box = wait_for_window(u"^Already running$"_s);
    QVERIFY2(!box.isEmpty(), "the second copy did not say it was refused");
    // The second copy never builds a main window; the first keeps running and saving.
    QCOMPARE(xdotool({u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"^Sorvane  v1\\.00$"_s}).split(u'\n').size(), 1);
    second->kill();
    second->waitForFinished(5000);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(terminate(first), 0);
    QVERIFY(QFile::exists(install.path(u"prompts.json"_s)));
}

int main(int argc, char** argv)
{
    // A private X server for this run; the program under test and this test
    // process both use it.
    QProcess xvfb;
    xvfb.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1600x1000x24"_s, u"-nolisten"_s,
                           u"tcp"_s});
    if (!xvfb.waitForStarted(10000) || !xvfb.waitForReadyRead(10000)) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    const QByteArray display = xvfb.readLine().trimmed();
    qputenv("DISPLAY", ":" + display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    int status = 1;
    {
        QCoreApplication app(argc, argv);
        TestE2e test;
        status = QTest::qExec(&test, argc, argv);
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
    return status;
}

#include "test_e2e.moc"
