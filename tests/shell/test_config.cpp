// Application folder constants and the wildcard folder choice.
#include "shell/config.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
namespace config = sorvane::config;

class TestConfig final : public QObject {
    Q_OBJECT

private slots:
    void paths_live_in_the_application_folder();
    void prompts_path_follows_the_environment();
    void wildcard_folder_is_used_once_it_exists();
};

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
    QCOMPARE(config::default_wildcard_dir(), dir.path());
    QVERIFY(!QDir(dir.filePath(u"wildcards"_s)).exists());
    QVERIFY(QDir(dir.path()).mkdir(u"wildcards"_s));
    QCOMPARE(config::default_wildcard_dir(), dir.path() + u"/wildcards"_s);
}

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
