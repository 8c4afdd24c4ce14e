// settings.json: tolerant reading, key order kept, atomic writing.
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;
namespace settings = sorvane::app_settings;

namespace {

}  // namespace

class TestAppSettings final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void unreadable_files_read_as_empty_data();
    void unreadable_files_read_as_empty();
    void language_values_data();
    void language_values();
    void writing_keeps_other_keys_and_drops_the_mark();
    void list_file_is_replaced_by_an_object();
    void failed_write_returns_false_and_leaves_no_tmp();
    void saved_language_is_applied();
    void theme_values_data();
    void theme_values();
    void theme_is_written_beside_the_other_keys();

private:
    QTemporaryDir dir_;
    QString path_;
};

void TestAppSettings::init()
{
    // The directory is removed and made again so each test starts with no settings.json. Japanese
    // is set as the known current language, which the rows below expect to stay when nothing valid
    // is applied.
    QDir(dir_.path()).removeRecursively();
    QVERIFY(QDir().mkpath(dir_.path()));
    sorvane::config::set_app_dir_for_testing(dir_.path());
    path_ = sorvane::config::settings_path();
    sorvane::i18n::set_language(u"ja"_s);
}

void TestAppSettings::unreadable_files_read_as_empty_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Malformed JSON, a list at the top level, invalid UTF-8 and an empty file all read as no
    // settings and no language.
    QTest::newRow("not json") << QByteArray("{language: en");
    QTest::newRow("list") << QByteArray(R"(["language","en"])");
    QTest::newRow("not utf-8") << QByteArray("{\"language\": \"\xff\xfe\"}");
    QTest::newRow("empty file") << QByteArray();
}

void TestAppSettings::unreadable_files_read_as_empty()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(write_file(path_, bytes));
    QVERIFY(settings::load().empty());
    QVERIFY(!settings::get_language());
}

void TestAppSettings::language_values_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("current");
    QTest::newRow("english") << QByteArray(R"({"language": "en"})") << u"en"_s << u"en"_s;
    // "fr" is returned as the stored choice, but the current language stays "ja". Empty, number
    // and null values count as not chosen.
    QTest::newRow("unknown code counts as chosen") << QByteArray(R"({"language": "fr"})") << u"fr"_s << u"ja"_s;
    QTest::newRow("empty") << QByteArray(R"({"language": ""})") << QString() << u"ja"_s;
    QTest::newRow("number") << QByteArray(R"({"language": 3})") << QString() << u"ja"_s;
    QTest::newRow("null") << QByteArray(R"({"language": null})") << QString() << u"ja"_s;
    // Empty bytes skip the write, and init has removed the directory, so no file exists.
    QTest::newRow("missing file") << QByteArray() << QString() << u"ja"_s;
}

void TestAppSettings::language_values()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, stored);
    QFETCH(QString, current);
    if (!bytes.isEmpty()) {
        QVERIFY(write_file(path_, bytes));
    }
    // Returns the stored code whenever one is present. The current language changes only when that
    // code is one the app knows.
    const std::optional<QString> applied = settings::_apply_saved_language();
    QCOMPARE(applied.value_or(QString()), stored);
    QCOMPARE(applied.has_value(), !stored.isEmpty());
    QCOMPARE(sorvane::i18n::current_language(), current);
}

void TestAppSettings::writing_keeps_other_keys_and_drops_the_mark()
{
    // The source file opens with a UTF-8 byte order mark and holds three keys. After a rewrite the
    // mark is gone, key order is kept, and output uses two-space indents with nested arrays
    // expanded and no final newline. set_value appends a new key at the end.
    QVERIFY(write_file(path_, "\xEF\xBB\xBF{\n  \"zoom\": 2,\n  \"language\": \"ko\",\n  \"名前\": [true]\n}\n"));
    QCOMPARE(settings::get_language(), std::optional<QString>(u"ko"_s));
    QVERIFY(settings::set_language(u"zh"_s));
    QCOMPARE(read_file(path_), QByteArray("{\n  \"zoom\": 2,\n  \"language\": \"zh\",\n  \"名前\": [\n    true\n  ]\n}"));
    QVERIFY(settings::set_value("added", sorvane::json::Value("x")));
    QVERIFY(read_file(path_).endsWith(",\n  \"added\": \"x\"\n}"));
    QCOMPARE(settings::get("zoom").as_int(), 2);
    // get returns the given default for an absent key.
    QVERIFY(settings::get("absent", sorvane::json::Value("d")).as_string() == "d");
}

void TestAppSettings::list_file_is_replaced_by_an_object()
{
    QVERIFY(write_file(path_, "[1,2]"));
    QVERIFY(settings::set_language(u"en"_s));
    // A top-level list is discarded and replaced by an object holding only the key that was set.
    QCOMPARE(read_file(path_), QByteArray("{\n  \"language\": \"en\"\n}"));
}

void TestAppSettings::failed_write_returns_false_and_leaves_no_tmp()
{
    QVERIFY(write_file(path_, R"({"language": "en"})"));
    // A folder in the way of the rename target makes the write fail, even as root.
    const QString blocked = dir_.filePath(u"blocked"_s);
    // A directory named settings.json stands where the rename must land. The write must report
    // failure, leave no .tmp file, and leave the directory in place.
    QVERIFY(QDir().mkpath(blocked + u"/settings.json"_s));
    sorvane::config::set_app_dir_for_testing(blocked);
    QVERIFY(!settings::set_language(u"ko"_s));
    QVERIFY(!QFile::exists(blocked + u"/settings.json.tmp"_s));
    QVERIFY(QFileInfo(blocked + u"/settings.json"_s).isDir());
    sorvane::config::set_app_dir_for_testing(dir_.path());
    // With the app dir restored, the original file must be unchanged.
    QCOMPARE(read_file(path_), QByteArray(R"({"language": "en"})"));
}

void TestAppSettings::saved_language_is_applied()
{
    QVERIFY(settings::set_language(u"en"_s));
    QCOMPARE(settings::_apply_saved_language(), std::optional<QString>(u"en"_s));
    // Once English is applied, t() translates the Japanese source string.
    QCOMPARE(sorvane::t(u"データの読み込み"_s), u"Loading data"_s);
}

void TestAppSettings::theme_values_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("choice");
    using Choice = settings::ThemeChoice;
    QTest::newRow("dark") << QByteArray(R"({"theme": "dark"})") << int(Choice::Dark);
    QTest::newRow("light") << QByteArray(R"({"theme": "light"})") << int(Choice::Light);
    QTest::newRow("system") << QByteArray(R"({"theme": "system"})") << int(Choice::System);
    // Only the exact lowercase names dark, light and system are read. Any other name, case, type
    // or broken file gives System.
    QTest::newRow("unknown name") << QByteArray(R"({"theme": "solarized"})") << int(Choice::System);
    QTest::newRow("other case") << QByteArray(R"({"theme": "Dark"})") << int(Choice::System);
    QTest::newRow("number") << QByteArray(R"({"theme": 2})") << int(Choice::System);
    QTest::newRow("list") << QByteArray(R"({"theme": ["dark"]})") << int(Choice::System);
    QTest::newRow("absent") << QByteArray(R"({"language": "en"})") << int(Choice::System);
    QTest::newRow("not json") << QByteArray("{theme: dark") << int(Choice::System);
}

void TestAppSettings::theme_values()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, choice);
    QVERIFY(write_file(path_, bytes));
    QCOMPARE(int(settings::get_theme()), choice);
}

void TestAppSettings::theme_is_written_beside_the_other_keys()
{
    // The bogus theme value is overwritten in its own place, between zoom and language. Later
    // writes keep that position and leave language untouched.
    QVERIFY(write_file(path_, R"({"zoom": 2, "theme": "bogus", "language": "ko"})"));
    QVERIFY(settings::set_theme(settings::ThemeChoice::Dark));
    QCOMPARE(read_file(path_), QByteArray("{\n  \"zoom\": 2,\n  \"theme\": \"dark\",\n  \"language\": \"ko\"\n}"));
    QCOMPARE(settings::get_theme(), settings::ThemeChoice::Dark);
    QVERIFY(settings::set_theme(settings::ThemeChoice::Light));
    QCOMPARE(settings::get_theme(), settings::ThemeChoice::Light);
    QVERIFY(settings::set_theme(settings::ThemeChoice::System));
    QCOMPARE(read_file(path_), QByteArray("{\n  \"zoom\": 2,\n  \"theme\": \"system\",\n  \"language\": \"ko\"\n}"));
    QCOMPARE(settings::get_language(), std::optional<QString>(u"ko"_s));
}

QTEST_GUILESS_MAIN(TestAppSettings)
#include "test_app_settings.moc"
