// The single-instance lock: one holder at a time, across processes.
#include "shell/single_instance.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
namespace lock = sorvane::single_instance;

namespace {

// Runs acquire() in a child process, as a second copy of the program would,
// and returns its answer.
bool acquire_in_child()
{
    // fork gives a separate process, so the lock is tested across processes and not just within
    // this one.
    const pid_t child = fork();
    if (child == 0) {
        // Forget the descriptor inherited from the parent; the parent's lock stays.
        lock::release();
        // Exit code 1 means the child got the lock. _exit skips atexit handlers and stdio flushing
        // inherited from the parent.
        _exit(lock::acquire() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child that crashed or was killed counts as "not acquired".
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

// Every test points the lock at a file in a private temporary folder.
class TestSingleInstance final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void second_holder_is_refused_until_release();
    void lock_file_holds_pid_with_owner_only_mode();
    void stale_lock_file_does_not_block();
    void planted_symlink_is_not_followed();
    void unusable_temp_folder_lets_the_program_start();
    void each_user_has_a_lock_of_their_own_data();
    void each_user_has_a_lock_of_their_own();

private:
    QTemporaryDir dir_;
    QString path_;
};

void TestSingleInstance::init()
{
    path_ = dir_.filePath(u"sorvane.lock"_s);
    QFile::remove(path_);
    // Removing the file first means each test starts with no lock file, stale or otherwise.
    lock::set_lock_path_for_testing(path_);
}

void TestSingleInstance::cleanup()
{
    // Releases after every test, so a failed check cannot leave the lock held for the next test.
    lock::release();
}

void TestSingleInstance::second_holder_is_refused_until_release()
{
    QVERIFY(lock::acquire());
    // A second acquire in the same holding process also succeeds.
    QVERIFY(lock::acquire());
    QVERIFY(!acquire_in_child());
    lock::release();
    // Two releases match the two acquires. After them, another process can take the lock.
    lock::release();
    QVERIFY(acquire_in_child());
}

void TestSingleInstance::lock_file_holds_pid_with_owner_only_mode()
{
    QVERIFY(lock::acquire());
    QFile file(path_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray::number(getpid()));
    // Checks that no read or write bit for group or others is set.
    QCOMPARE(QFileInfo(path_).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                                QFile::WriteOther),
             QFile::Permissions());
}

void TestSingleInstance::stale_lock_file_does_not_block()
{
    QFile stale(path_);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    // Leaves a file holding a number but no lock on it, as after a crash.
    QCOMPARE(stale.write("99999999"), qint64(8));
    stale.close();
    QVERIFY(lock::acquire());
    QFile file(path_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The exact match shows that the eight stale digits were replaced entirely by this process's
    // id, not overwritten only in part.
    QCOMPARE(file.readAll(), QByteArray::number(getpid()));
}

void TestSingleInstance::planted_symlink_is_not_followed()
{
    const QString victim = dir_.filePath(u"victim.txt"_s);
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("precious"), qint64(8));
    file.close();
    QVERIFY(QFile::link(victim, path_));
    // The result is not checked: failing or succeeding are both accepted, as long as the file the
    // link points at keeps its contents.
    lock::acquire();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
}

void TestSingleInstance::unusable_temp_folder_lets_the_program_start()
{
    lock::set_lock_path_for_testing(dir_.filePath(u"missing/folder/sorvane.lock"_s));
    QVERIFY(lock::acquire());
    // When the lock file cannot be created, acquire still answers true, even in a second process,
    // so the program is not blocked from starting.
    QVERIFY(acquire_in_child());
}

void TestSingleInstance::each_user_has_a_lock_of_their_own_data()
{
    QTest::addColumn<QString>("runtime");  // "<dir>" for an existing folder
    QTest::addColumn<uint>("uid");
    QTest::addColumn<QString>("expected");
    // An existing absolute runtime folder is used directly and the name carries no user id.
    QTest::newRow("the runtime folder") << u"<dir>"_s << 1000u << u"<dir>/sorvane.lock"_s;
    QTest::newRow("no runtime folder: the user id in the name") << QString() << 1000u << u"/tmp/x/sorvane-1000.lock"_s;
    QTest::newRow("another user") << QString() << 1001u << u"/tmp/x/sorvane-1001.lock"_s;
    // Without a usable runtime folder, the lock goes in the temp folder given, with the user id in
    // its name, for example "/tmp/x/sorvane-7.lock".
    QTest::newRow("a relative runtime folder is ignored") << u"run/user"_s << 7u << u"/tmp/x/sorvane-7.lock"_s;
    QTest::newRow("a missing runtime folder is ignored") << u"/no/such/folder"_s << 7u << u"/tmp/x/sorvane-7.lock"_s;
}

void TestSingleInstance::each_user_has_a_lock_of_their_own()
{
    QFETCH(QString, runtime);
    QFETCH(uint, uid);
    QFETCH(QString, expected);
    // "<dir>" is filled in here because the temporary folder path is only known at run time.
    runtime.replace(u"<dir>"_s, dir_.path());
    expected.replace(u"<dir>"_s, dir_.path());
    QCOMPARE(lock::default_lock_path(runtime, u"/tmp/x"_s, uid), expected);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
