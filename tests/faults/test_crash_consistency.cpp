// Saving survives being killed at any moment: a child process saves a large
// library over and over, each save a new state of a deterministic chain, and
// is killed with SIGKILL at random moments. After every kill the file must be
// exactly the last state the child reported as saved, or the one it was
// saving, and must open without recovery; the next child carries on from it.
#include "crash_states.h"
#include "library/data_store.h"
#include "library/json_io.h"
#include "library_generator.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::Literals::StringLiterals;
using test_files::read_file;
using test_files::write_file;
namespace json = sorvane::json;
namespace crash_states = sorvane::crash_states;

namespace {

// Sanitizer builds run the child several times slower; half the kills keep
// the run about as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr int KILLS = 100;
#else
constexpr int KILLS = 200;
#endif
constexpr int ITEMS = 1500;
constexpr unsigned SEED = 20260117;

std::int64_t now_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

// What the child was doing when it was killed, from the system call it was in.
QString phase_of(pid_t pid)
{
    const QByteArray line = read_file(u"/proc/%1/syscall"_s.arg(pid)).trimmed();
    if (line.isEmpty()) {
        return u"unknown"_s;
    }
    if (line.startsWith("running")) {
        return u"computing"_s;
    }
    bool ok = false;
    const long number = line.split(' ').value(0).toLong(&ok);
    if (!ok) {
        return u"unknown"_s;
    }
    switch (number) {
    case SYS_write:
        return u"write"_s;
    case SYS_fsync:
    case SYS_fdatasync:
        return u"fsync"_s;
#ifdef SYS_rename
    case SYS_rename:
#endif
    case SYS_renameat:
#ifdef SYS_renameat2
    case SYS_renameat2:
#endif
        return u"rename"_s;
#ifdef SYS_open
    case SYS_open:
#endif
    case SYS_openat:
        return u"open"_s;
    case SYS_close:
        return u"close"_s;
    default:
        return u"other system call"_s;
    }
}

// One run of the saving child, fed with the library path and the state on disk.
class Saver {
public:
    Saver(const QString& library, std::int64_t state)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        read_fd_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const QByteArray program = CRASH_SAVER_PATH;
        const QByteArray path = QFile::encodeName(library);
        const QByteArray start = QByteArray::number(static_cast<qlonglong>(state));
        char* const argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(path.constData()),
                              const_cast<char*>(start.constData()), nullptr};
        if (posix_spawn(&pid_, program.constData(), &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        started_us_ = now_us();
    }
    ~Saver()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (read_fd_ >= 0) {
            ::close(read_fd_);
        }
    }
    Q_DISABLE_COPY_MOVE(Saver)

    bool started() const { return pid_ > 0 && read_fd_ >= 0; }
    pid_t pid() const { return pid_; }
    std::int64_t started_us() const { return started_us_; }
    const std::vector<std::int64_t>& acks() const { return acks_; }
    const std::vector<std::int64_t>& ack_times() const { return ack_times_; }

    // Collects reports until `deadline_us`, or until `until_acks` reports have come;
    // false when the child closed its end (it ended by itself).
    bool read_until(std::int64_t deadline_us, std::size_t until_acks = SIZE_MAX)
    {
        while (acks_.size() < until_acks) {
            const std::int64_t left = deadline_us - now_us();
            if (left <= 0) {
                return true;
            }
            pollfd p{read_fd_, POLLIN, 0};
            const timespec timeout{static_cast<time_t>(left / 1'000'000), static_cast<long>(left % 1'000'000) * 1000};
            const int ready = ppoll(&p, 1, &timeout, nullptr);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                continue;
            }
            if (!take_available()) {
                return false;
            }
        }
        return true;
    }

    // Kills the child, reaps it and collects every report it managed to send.
    // Returns the wait status.
    int kill_and_drain()
    {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        while (take_available()) {
        }
        return status;
    }

private:
    // Reads what is in the pipe; false at its end.
    bool take_available()
    {
        char chunk[4096];
        const ssize_t n = ::read(read_fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            return true;
        }
        if (n <= 0) {
            return false;
        }
        pending_.append(chunk, n);
        const std::int64_t at = now_us();
        while (pending_.size() >= static_cast<qsizetype>(sizeof(std::int64_t))) {
            std::int64_t k = 0;
            std::memcpy(&k, pending_.constData(), sizeof k);
            pending_.remove(0, sizeof k);
            acks_.push_back(k);
            ack_times_.push_back(at);
        }
        return true;
    }

    pid_t pid_ = -1;
    int read_fd_ = -1;
    std::int64_t started_us_ = 0;
    QByteArray pending_;
    std::vector<std::int64_t> acks_;
    std::vector<std::int64_t> ack_times_;
};

// The parent's own copy of the chain: the library at one state, stepped forward on demand.
class Model {
public:
    explicit Model(json::Value root) : root_(std::move(root))
    {
        for (const auto& [key, value] : root_.as_object().find("items")->as_object()) {
            categories_.push_back(key);
        }
    }

    bool usable() const { return !categories_.empty(); }
    std::int64_t state() const { return state_; }

    void advance_to(std::int64_t k)
    {
        while (state_ < k) {
            ++state_;
            step(root_, state_);
        }
    }

    QByteArray bytes() const { return QByteArray::fromStdString(json::to_text(root_)); }

    // The bytes of the state after the current one, leaving the model where it is.
    QByteArray next_bytes() const
    {
        json::Value next = root_;
        step(next, state_ + 1);
        return QByteArray::fromStdString(json::to_text(next));
    }

private:
    void step(json::Value& root, std::int64_t k) const
    {
        json::Object& items = root.mut_object().find_mut("items")->mut_object();
        crash_states::apply_step(static_cast<long>(k), categories_, [&items](std::string_view id) -> json::Array& {
            return items.find_mut(id)->mut_array();
        });
    }

    json::Value root_;
    std::vector<std::string> categories_;
    std::int64_t state_ = 0;
};

qsizetype first_difference(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return i;
        }
    }
    return n;
}

}  // namespace

class TestCrashConsistency final : public QObject {
    Q_OBJECT

private slots:
    void killed_saves_leave_a_whole_state();
};

void TestCrashConsistency::killed_saves_leave_a_whole_state()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"prompts.json"_s);
    const QString tmp = path + u".tmp"_s;
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const std::string text = sorvane::bench::generate_library(ITEMS, SEED);
        QCOMPARE(file.write(text.data(), static_cast<qint64>(text.size())), static_cast<qint64>(text.size()));
    }
    // State 0 is the library as the program writes it.
    {
        sorvane::DataStore store(path);
        QVERIFY(!store.load_warning());
        store.save();
    }
    const QByteArray initial = read_file(path);
    Model model(json::parse(std::string_view(initial.constData(), static_cast<std::size_t>(initial.size()))));
    QVERIFY(model.usable());
    QCOMPARE(model.bytes(), initial);

    std::mt19937 rng(SEED);
    std::int64_t on_disk = 0;
    double startup_us = 0;  // spawn to first report, running mean
    double save_us = 0;     // between two reports, running mean
    int kills = 0;
    int new_state_kills = 0;
    int tmp_left = 0;
    QMap<QString, int> phases;
    QElapsedTimer clock;
    clock.start();

    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < KILLS; ++round) {
        Saver saver(path, on_disk);
        QVERIFY(saver.started());
        if (round == 0) {
            // The first run measures how long starting and saving take.
            QVERIFY2(saver.read_until(now_us() + 60'000'000, 6), "the saving child ended by itself");
            QVERIFY2(saver.acks().size() == 6, "the saving child reported no saves within a minute");
            startup_us = static_cast<double>(saver.ack_times().front() - saver.started_us());
            save_us = static_cast<double>(saver.ack_times().back() - saver.ack_times().front()) / 5.0;
        } else if (unit(rng) < 0.1) {
            // One kill in ten lands anywhere from the start on (loading, the
            // first save); the others land in the save cycle after the first
            // report, spread over three saves, so every phase of a save gets
            // its share.
            QVERIFY2(saver.read_until(saver.started_us() + static_cast<std::int64_t>(unit(rng) * 1.2 * startup_us)),
                     "the saving child ended by itself");
        } else {
            QVERIFY2(saver.read_until(now_us() + 60'000'000, 1), "the saving child ended by itself");
            QVERIFY2(!saver.acks().empty(), "the saving child reported no save within a minute");
            QVERIFY2(saver.read_until(now_us() + static_cast<std::int64_t>(unit(rng) * 3.0 * save_us)),
                     "the saving child ended by itself");
        }
        phases[phase_of(saver.pid())] += 1;
        const int status = saver.kill_and_drain();
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL,
                 qPrintable(u"round %1: the saving child ended with status %2"_s.arg(round).arg(status)));
        ++kills;

        const std::vector<std::int64_t>& acks = saver.acks();
        for (std::size_t i = 0; i < acks.size(); ++i) {
            QCOMPARE(acks[i], on_disk + 1 + static_cast<std::int64_t>(i));
        }
        const std::int64_t acked = acks.empty() ? on_disk : acks.back();
        if (acks.size() >= 2) {
            save_us = 0.9 * save_us +
                      0.1 * static_cast<double>(saver.ack_times().back() - saver.ack_times().front()) /
                          static_cast<double>(acks.size() - 1);
        }
        if (!acks.empty()) {
            startup_us = 0.9 * startup_us + 0.1 * static_cast<double>(saver.ack_times().front() - saver.started_us());
        }

        const QByteArray bytes = read_file(path);
        QVERIFY2(!bytes.isEmpty(), qPrintable(u"round %1: prompts.json is empty or missing"_s.arg(round)));
        try {
            json::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        } catch (const json::ParseError& error) {
            QFAIL(qPrintable(u"round %1: prompts.json does not parse: %2"_s.arg(round).arg(QString::fromUtf8(error.what()))));
        }
        model.advance_to(acked);
        const QByteArray reported = model.bytes();
        if (bytes == reported) {
            on_disk = acked;
        } else {
            const QByteArray next = model.next_bytes();
            if (bytes != next) {
                QFAIL(qPrintable(u"round %1: prompts.json (%2 bytes) is neither state %3 (%4 bytes, first "
                                "difference at %5) nor state %6 (%7 bytes, first difference at %8)"_s
                                    .arg(round)
                                    .arg(bytes.size())
                                    .arg(acked)
                                    .arg(reported.size())
                                    .arg(first_difference(bytes, reported))
                                    .arg(acked + 1)
                                    .arg(next.size())
                                    .arg(first_difference(bytes, next))));
            }
            on_disk = acked + 1;
            ++new_state_kills;
        }
        if (QFile::exists(tmp)) {
            ++tmp_left;
        }
        // The next start opens the file as it is, without recovery.
        sorvane::DataStore reopened(path);
        QVERIFY2(!reopened.load_warning(),
                 qPrintable(u"round %1: %2"_s.arg(round).arg(reopened.load_warning().value_or(QString()))));
        QVERIFY(!QDir(dir.filePath(u"backups"_s)).exists());
    }

    QString phase_text;
    for (auto it = phases.cbegin(); it != phases.cend(); ++it) {
        phase_text += u" %1=%2"_s.arg(it.key()).arg(it.value());
    }
    qInfo("crash consistency: %d kills in %.1f s, %lld states saved, %d kills left the state being saved, "
          "%d left a .tmp file; save %.1f ms, start %.1f ms; killed while:%s",
          kills, static_cast<double>(clock.elapsed()) / 1000.0, static_cast<long long>(on_disk), new_state_kills,
          tmp_left, save_us / 1000.0, startup_us / 1000.0, qPrintable(phase_text));
    // Kills must have struck both inside a write (a .tmp file left) and
    // between the rename and the report, or the run proved little.
    QVERIFY2(tmp_left > 0, "no kill landed while a save was writing");
    QVERIFY2(new_state_kills > 0, "no kill landed between a rename and its report");
}

QTEST_GUILESS_MAIN(TestCrashConsistency)
#include "test_crash_consistency.moc"
