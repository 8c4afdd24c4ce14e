// Application folder constants and the wildcard folder choice.
#include "shell/config.h"
#include "test_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
namespace config = sorvane::config;

// QTest runs each private slot as one test. A slot ending in _data only fills the rows that the
// slot of the same name without it reads through QFETCH.
class TestConfig final : public QObject {
    Q_OBJECT

private slots:
    void paths_live_in_the_application_folder();
    void prompts_path_follows_the_environment();
    void wildcard_folder_is_used_once_it_exists();
    void installed_program_keeps_data_in_the_xdg_folder_data();
    void installed_program_keeps_data_in_the_xdg_folder();
};

// QTemporaryDir makes a fresh empty folder and removes it when the test ends. Pointing the
// application folder at it makes every derived path comparable against a known base.
void TestConfig::paths_live_in_the_application_folder()
{
    QTemporaryDir dir;
    config::set_app_dir_for_testing(dir.path());
    QCOMPARE(config::app_dir(), dir.path());
    QCOMPARE(config::local_images_dir(), dir.path() + u"/images"_s);
    QCOMPARE(config::settings_path(), dir.path() + u"/settings.json"_s);
    QCOMPARE(config::error_log_path(), dir.path() + u"/error.log"_s);
    QCOMPARE(config::ROW_HEIGHT, 22);
    QCOMPARE(config::CATEGORY_ROW_HEIGHT, 24);
    QCOMPARE(config::MENU_FONT_SIZE, 12);
}

void TestConfig::prompts_path_follows_the_environment()
{
    QTemporaryDir dir;
    config::set_app_dir_for_testing(dir.path());
    // Unset and set-but-empty both fall back to prompts.json in the application folder, while a
    // relative value resolves against the current working folder. The final unset keeps the
    // variable from leaking into later tests.
    qunsetenv("PROMPTS_JSON_PATH");
    QCOMPARE(config::prompts_json_path(), dir.path() + u"/prompts.json"_s);
    qputenv("PROMPTS_JSON_PATH", "");
    QCOMPARE(config::prompts_json_path(), dir.path() + u"/prompts.json"_s);
    qputenv("PROMPTS_JSON_PATH", "relative/lib.json");
    QCOMPARE(config::prompts_json_path(), QDir::current().absoluteFilePath(u"relative/lib.json"_s));
    qunsetenv("PROMPTS_JSON_PATH");
}

void TestConfig::wildcard_folder_is_used_once_it_exists()
{
    QTemporaryDir dir;
    config::set_app_dir_for_testing(dir.path());
    // The choice is made on each call: without a wildcards subfolder the application folder itself
    // is returned, and once the subfolder exists the same call returns it.
    QCOMPARE(config::default_wildcard_dir(), dir.path());
    QVERIFY(!QDir(dir.filePath(u"wildcards"_s)).exists());
    QVERIFY(QDir(dir.path()).mkdir(u"wildcards"_s));
    QCOMPARE(config::default_wildcard_dir(), dir.path() + u"/wildcards"_s);
}

void TestConfig::installed_program_keeps_data_in_the_xdg_folder_data()
{
    QTest::addColumn<QString>("program_dir");
    QTest::addColumn<QString>("desktop_entry");  // made when not empty
    QTest::addColumn<bool>("portable");
    const QString entry = u"share/applications/"_s + QString::fromLatin1(config::APP_ID) + u".desktop"_s;
    // Only the third row counts as installed: a program folder named bin together with
    // share/applications/<APP_ID>.desktop under the same prefix. Either half alone keeps the
    // program portable, with its data beside the executable.
    QTest::newRow("a folder of its own") << u"Sorvane"_s << QString() << true;
    QTest::newRow("a bin folder alone") << u"bin"_s << QString() << true;
    QTest::newRow("installed: bin beside its desktop entry") << u"bin"_s << entry << false;
    QTest::newRow("a desktop entry but not in bin") << u"Sorvane"_s << entry << true;
}

void TestConfig::installed_program_keeps_data_in_the_xdg_folder()
{
    QFETCH(QString, program_dir);
    QFETCH(QString, desktop_entry);
    QFETCH(bool, portable);
    QTemporaryDir root;
    const QString exe_dir = root.filePath(u"prefix/"_s + program_dir);
    QVERIFY(QDir().mkpath(exe_dir));
    if (!desktop_entry.isEmpty()) {
        QVERIFY(test_files::write_file(root.filePath(u"prefix/"_s + desktop_entry), "[Desktop Entry]\n"));
    }
    // XDG_DATA_HOME is pointed into the temporary root and restored straight after the call,
    // before any QCOMPARE can end the test early.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", root.filePath(u"data"_s).toLocal8Bit());
    const QString chosen = config::app_dir_for_program_in(exe_dir);
    qputenv("XDG_DATA_HOME", saved);
    QCOMPARE(chosen, portable ? exe_dir : root.filePath(u"data/sorvane"_s));
    // In the installed case the data folder did not exist beforehand, so this check shows that
    // app_dir_for_program_in creates the folder it picks.
    QCOMPARE(QFileInfo(chosen).isDir(), true);
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the tests run with an application object but
// no GUI.
QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
