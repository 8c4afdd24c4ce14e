// Saves that fail because the disk is full or cannot be written: the file
// that was there stays byte for byte, nothing half-written is left under the
// final name, the change stays in memory, the failure reaches the user, and
// the next save after the disk recovers writes the change. Each case runs
// under every fault that can strike it: a file size limit, a full file
// system, a read-only file system, and a folder or file standing where the
// write has to go.
#include "export/wildcard_export.h"
#include "library/data_store.h"
#include "library/json_io.h"
#include "panes/detail_panel.h"
#include "panes/image_manager.h"
#include "panes/tray_panel.h"
#include "shell/app.h"
#include "shell/app_settings.h"
#include "shell/config.h"
#include "shell/i18n.h"
#include "widgets/dialogs.h"
#include "test_files.h"
#include "image_builders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;
using sorvane::DataStore;
namespace dialogs = sorvane::dialogs;
namespace config = sorvane::config;
namespace json = sorvane::json;

namespace {

enum class Fault { FileSizeLimit, FileSystemFull, ReadOnly, PathBlocked };

// Every write beyond this size fails; the cases write several times as much.
constexpr rlim_t SIZE_LIMIT = 4096;
constexpr qint64 PAGE = 4096;

// True when this process has its own mount table, so tmpfs mounts stay private to it.
bool own_mounts = false;

// Text of `size` bytes that differs with `seed`.
QByteArray filler_text(qsizetype size, char seed)
{
    QByteArray text(size, seed);
    for (qsizetype i = 0; i < size; i += 61) {
        text[i] = ' ';
    }
    return text;
}

// The application folder of one case and the fault that strikes it. The
// folder is a small tmpfs of its own for the file-system faults.
class Disk {
public:
    explicit Disk(Fault fault) : fault_(fault)
    {
        app_ = base_.filePath(u"app"_s);
        test_files::make_folder(app_);
        if (uses_mount()) {
            mounted_ = own_mounts && ::mount("tmpfs", QFile::encodeName(app_).constData(), "tmpfs", 0, "size=1m") == 0;
        }
        config::set_app_dir_for_testing(app_);
        test_files::make_folder(config::local_images_dir());
    }
    ~Disk()
    {
        heal();
        if (mounted_) {
            ::umount2(QFile::encodeName(app_).constData(), MNT_DETACH);
        }
    }
    Q_DISABLE_COPY_MOVE(Disk)

    // False when the fault needs a mount this process may not make.
    bool usable() const { return !uses_mount() || mounted_; }
    const QString& app() const { return app_; }
    QString path(const QString& name) const { return QDir(app_).filePath(name); }

    // Strikes: `blocked` is the path that the write needs (a file to create,
    // or a folder to write into) and that PathBlocked fills with the wrong kind.
    bool strike(const QString& blocked)
    {
        broken_ = true;
        switch (fault_) {
        case Fault::FileSizeLimit: {
            getrlimit(RLIMIT_FSIZE, &saved_limit_);
            rlimit limit = saved_limit_;
            limit.rlim_cur = SIZE_LIMIT;
            return setrlimit(RLIMIT_FSIZE, &limit) == 0;
        }
        case Fault::FileSystemFull:
            return fill();
        case Fault::ReadOnly:
            return remount(MS_RDONLY);
        case Fault::PathBlocked:
            blocked_ = blocked;
            if (QFileInfo(blocked).isDir()) {
                // A file where a folder is expected.
                return QDir().rename(blocked, blocked + u".aside"_s) && write_file(blocked, "not a folder");
            }
            // A folder where a file is expected.
            return QDir().mkpath(blocked);
        }
        return false;
    }

    void heal()
    {
        if (!broken_) {
            return;
        }
        broken_ = false;
        switch (fault_) {
        case Fault::FileSizeLimit:
            setrlimit(RLIMIT_FSIZE, &saved_limit_);
            break;
        case Fault::FileSystemFull:
            QFile::remove(path(u"filler"_s));
            break;
        case Fault::ReadOnly:
            remount(0);
            break;
        case Fault::PathBlocked:
            if (QFileInfo(blocked_).isDir()) {
                QDir(blocked_).removeRecursively();
            } else {
                QFile::remove(blocked_);
                QDir().rename(blocked_ + u".aside"_s, blocked_);
            }
            break;
        }
    }

private:
    bool uses_mount() const { return fault_ == Fault::FileSystemFull || fault_ == Fault::ReadOnly; }

    bool remount(unsigned long flags)
    {
        return ::mount(nullptr, QFile::encodeName(app_).constData(), nullptr, MS_REMOUNT | flags, "size=1m") == 0;
    }

    // Fills the file system, then frees one page: a write starts and runs out part-way.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(path(u"filler"_s)).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) {
            return false;
        }
        const QByteArray chunk(PAGE, 'f');
        off_t size = 0;
        while (true) {
            const ssize_t n = ::write(fd, chunk.constData(), static_cast<std::size_t>(chunk.size()));
            if (n <= 0) {
                break;
            }
            size += n;
        }
        const bool freed = size >= PAGE && ::ftruncate(fd, size - PAGE) == 0;
        ::close(fd);
        return freed;
    }

    Fault fault_;
    QTemporaryDir base_;
    QString app_;
    bool mounted_ = false;
    bool broken_ = false;
    rlimit saved_limit_{};
    QString blocked_;
};

// Answers and records the message boxes of one case.
struct Messages {
    QList<dialogs::testing::Message> list;
    Messages()
    {
        dialogs::testing::set_message_hook([this](const dialogs::testing::Message& m) {
            list << m;
            return true;
        });
    }
    ~Messages() { dialogs::testing::set_message_hook({}); }
    Q_DISABLE_COPY_MOVE(Messages)
};

}  // namespace

Q_DECLARE_METATYPE(Fault)

class TestFullDisk final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void library_save_data();
    void library_save();
    void settings_save_data();
    void settings_save();
    void wildcard_save_data();
    void wildcard_save();
    void image_import_data();
    void image_import();
    void signal_with_failing_save_data();
    void signal_with_failing_save();

private:
    static void add_faults();
};

void TestFullDisk::initTestCase()
{
    // A write past the size limit fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    own_mounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    qunsetenv("PROMPTS_JSON_PATH");
}

void TestFullDisk::init()
{
    sorvane::i18n::set_language(u"ja"_s);
}

void TestFullDisk::add_faults()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("file size limit") << Fault::FileSizeLimit;
    QTest::newRow("file system full") << Fault::FileSystemFull;
    QTest::newRow("read-only file system") << Fault::ReadOnly;
    QTest::newRow("path blocked") << Fault::PathBlocked;
}

#define OPEN_DISK(disk, fault)                                                           \
    Disk disk(fault);                                                                    \
    if (!disk.usable()) {                                                                \
        QSKIP("needs a private tmpfs mount (root in its own mount namespace)");         \
    }

void TestFullDisk::library_save_data()
{
    add_faults();
}

// The main window saves on closing; a failed save reaches its error box, the
// change stays in the library, and the next save writes it.
void TestFullDisk::library_save()
{
    QFETCH(Fault, fault);
    OPEN_DISK(disk, fault)
    const QString path = disk.path(u"prompts.json"_s);
    {
        DataStore seed(path);
        const std::string cat = seed.add_parent_category("C");
        seed.add_item(cat, "long", filler_text(3 * PAGE, 'p').toStdString());
    }
    Messages messages;
    auto app = std::make_unique<sorvane::App>();
    const QByteArray before = read_file(path);
    QVERIFY(before.size() > 3 * PAGE);
    const QString tray = QString::fromLatin1(filler_text(2 * PAGE, 't'));
    app->tray()->set_text(tray);

    QVERIFY(disk.strike(path + u".tmp"_s));
    app->on_close();
    disk.heal();

    QCOMPARE(messages.list.size(), 1);
    QCOMPARE(messages.list[0].kind, dialogs::Kind::Critical);
    QCOMPARE(messages.list[0].title, u"Error"_s);
    QVERIFY2(messages.list[0].text.contains(u"prompts.json"_s), qPrintable(messages.list[0].text));
    QCOMPARE(read_file(path), before);
    QVERIFY(!QFileInfo::exists(path + u".tmp"_s));
    QCOMPARE(QString::fromStdString(app->store().ui_state().find("tray")->as_string()), tray);

    app->store().save();
    DataStore reopened(path);
    QVERIFY(!reopened.load_warning());
    QCOMPARE(QString::fromStdString(reopened.ui_state().find("tray")->as_string()), tray);
    QCOMPARE(reopened.item_count(), std::size_t{1});
}

void TestFullDisk::settings_save_data()
{
    add_faults();
}

// A failed write of settings.json says so, keeps the old file and leaves no
// .tmp file; storing the language again once the disk recovers works.
void TestFullDisk::settings_save()
{
    QFETCH(Fault, fault);
    OPEN_DISK(disk, fault)
    const QString path = config::settings_path();
    const QByteArray note = filler_text(3 * PAGE, 'n');
    QVERIFY(write_file(path, "{\"language\": \"en\", \"note\": \"" + note + "\"}"));
    const QByteArray before = read_file(path);

    QVERIFY(disk.strike(path + u".tmp"_s));
    const bool stored = sorvane::app_settings::set_language(u"ko"_s);
    disk.heal();

    QVERIFY(!stored);
    QCOMPARE(read_file(path), before);
    QVERIFY(!QFileInfo::exists(path + u".tmp"_s));
    QVERIFY(sorvane::app_settings::set_language(u"ko"_s));
    QCOMPARE(sorvane::app_settings::get_language(), std::optional<QString>(u"ko"_s));
    QCOMPARE(sorvane::app_settings::get("note").as_string(),
             note.toStdString());
}

void TestFullDisk::wildcard_save_data()
{
    add_faults();
}

// A tray saved over an existing wildcard file, and a category exported to a
// new one: the failure is shown in the tray's "Save failed" box (the export
// throws to its caller), the old file is untouched and the new one absent.
void TestFullDisk::wildcard_save()
{
    QFETCH(Fault, fault);
    OPEN_DISK(disk, fault)
    const QString folder = disk.path(u"wildcards"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString existing = QDir(folder).filePath(u"tray.txt"_s);
    QVERIFY(write_file(existing, "old line\n"));
    const QString fresh = QDir(folder).filePath(u"export.txt"_s);

    QStringList prompts;
    json::Array records;
    for (int i = 0; i < 600; ++i) {
        prompts << u"prompt number %1, with a few tags"_s.arg(i);
        json::Object record;
        record.set("text", json::Value(prompts.last().toStdString()));
        records.push_back(json::Value(std::move(record)));
    }
    const QByteArray expected = (prompts.join(u'\n') + u'\n').toUtf8();
    QVERIFY(expected.size() > 3 * PAGE);

    Messages messages;
    dialogs::testing::set_file_hook([&](const dialogs::testing::FileRequest&) { return existing; });
    sorvane::TrayPanel tray(nullptr, u"Tray"_s);
    tray.set_text(prompts.join(u'\n'));

    QVERIFY(disk.strike(fault == Fault::PathBlocked ? existing + u".tmp"_s : existing));
    tray.save_wildcard();
    bool export_failed = false;
    if (fault == Fault::PathBlocked) {
        disk.heal();
        QVERIFY(disk.strike(fresh + u".tmp"_s));
    }
    try {
        sorvane::wildcard_export::export_to_file(records, fresh, "text");
    } catch (const sorvane::SaveError& error) {
        export_failed = !QString::fromUtf8(error.what()).isEmpty();
    }
    disk.heal();

    QVERIFY(!messages.list.isEmpty());
    const dialogs::testing::Message failure = messages.list.last();
    QCOMPARE(failure.kind, dialogs::Kind::Critical);
    QCOMPARE(failure.title, u"保存に失敗しました"_s);
    QVERIFY(!failure.text.isEmpty());
    QVERIFY(export_failed);
    QCOMPARE(read_file(existing), QByteArray("old line\n"));
    QVERIFY(!QFileInfo::exists(fresh));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({u"tray.txt"_s}));

    messages.list.clear();
    tray.save_wildcard();
    QCOMPARE(messages.list.last().title, u"保存完了"_s);
    QCOMPARE(read_file(existing), expected);
    QCOMPARE(sorvane::wildcard_export::export_to_file(records, fresh, "text"), 600);
    QCOMPARE(read_file(fresh), expected);
    dialogs::testing::set_file_hook({});
}

void TestFullDisk::image_import_data()
{
    add_faults();
}

// A dropped image that cannot be copied: the error box, nothing new in the
// images folder, the item still without an image and the library file as it
// was; once the disk recovers the same drop attaches a whole copy.
void TestFullDisk::image_import()
{
    QFETCH(Fault, fault);
    OPEN_DISK(disk, fault)
    QTemporaryDir elsewhere;
    const QString source = elsewhere.filePath(u"photo.png"_s);
    // A real picture (a file that does not decode is refused before copying), five pages long.
    const QByteArray image =
        image_builders::png_with_chunks({image_builders::text_chunk("Comment", filler_text(5 * PAGE, 'i'))});
    QVERIFY(write_file(source, image));
    const QString images = config::local_images_dir();

    DataStore ds(disk.path(u"prompts.json"_s));
    const std::string cat = ds.add_parent_category("C");
    const std::string item = ds.add_item(cat, "A", "alpha");
    const QByteArray library = read_file(ds.path());
    Messages messages;
    sorvane::DetailPanel panel(nullptr, ds, [&] { return std::optional<std::string>(cat); });
    panel.set_item(cat, item);
    const auto image_of = [&] { return QString::fromStdString(ds.get_item(cat, item)->find("image")->as_string()); };

    QVERIFY(disk.strike(images));
    panel._on_image_drop({source});
    const QStringList left = QDir(images).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    disk.heal();

    QCOMPARE(messages.list.size(), 1);
    QCOMPARE(messages.list[0].kind, dialogs::Kind::Critical);
    QCOMPARE(messages.list[0].title, u"画像の登録に失敗しました"_s);
    QVERIFY(!messages.list[0].text.isEmpty());
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u", "_s)));
    QVERIFY(QDir(images).isEmpty());
    QCOMPARE(image_of(), QString());
    QCOMPARE(read_file(ds.path()), library);

    panel._on_image_drop({source});
    QCOMPARE(messages.list.size(), 1);
    const std::optional<QString> copy = sorvane::image_manager::resolve_path(image_of());
    QVERIFY(copy);
    QCOMPARE(read_file(*copy), image);
    QCOMPARE(QDir(images).entryList(QDir::Files).size(), 1);
}

void TestFullDisk::signal_with_failing_save_data()
{
    // The faults that strike a running program from outside; a file size
    // limit binds only the process that sets it.
    QTest::addColumn<Fault>("fault");
    QTest::newRow("file system full") << Fault::FileSystemFull;
    QTest::newRow("read-only file system") << Fault::ReadOnly;
    QTest::newRow("path blocked") << Fault::PathBlocked;
}

// The real program, ended with SIGTERM while its library cannot be saved:
// no box waits for an answer; the failure is in error.log, the exit status
// says so, and the library file is as it was.
void TestFullDisk::signal_with_failing_save()
{
    QFETCH(Fault, fault);
    OPEN_DISK(disk, fault)
    // The program's own folder (settings, error.log, a private lock folder)
    // stays writable; its library lives on the struck disk.
    QTemporaryDir install;
    const QString program = install.filePath(u"sorvane"_s);
    QVERIFY(QFile::copy(QStringLiteral(SORVANE_BINARY), program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(write_file(install.filePath(u"settings.json"_s), R"({"language": "en"})"));
    QVERIFY(QDir(install.path()).mkpath(u"tmp"_s));
    const QString library = disk.path(u"prompts.json"_s);
    {
        DataStore seed(library);
        seed.add_item(seed.add_parent_category("C"), "long", filler_text(3 * PAGE, 'p').toStdString());
    }
    const QByteArray before = read_file(library);

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"TMPDIR"_s, install.filePath(u"tmp"_s));
    env.insert(u"PROMPTS_JSON_PATH"_s, library);
    env.insert(u"SORVANE_REPORT_FIRST_PAINT"_s, u"1"_s);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program, {});
    QVERIFY(app.waitForStarted(10000));
    QByteArray out;
    while (!out.contains("first_paint") && app.waitForReadyRead(20000)) {
        out += app.readAllStandardOutput();
    }
    QVERIFY2(out.contains("first_paint"), out.constData());

    QVERIFY(disk.strike(library + u".tmp"_s));
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    const bool ended = app.waitForFinished(15000);
    disk.heal();
    if (!ended) {
        app.kill();
        app.waitForFinished(5000);
    }

    QVERIFY2(ended, "the program did not end after SIGTERM");
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY(app.exitCode() != 0);
    QCOMPARE(read_file(library), before);
    const QByteArray log = read_file(install.filePath(u"error.log"_s));
    QVERIFY2(log.contains("\n===== ") && log.contains("prompts.json"), log.constData());
}

QTEST_MAIN(TestFullDisk)
#include "test_full_disk.moc"
