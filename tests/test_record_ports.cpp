// SPDX-License-Identifier: GPL-3.0-or-later
// How quorvane-record takes and gives back its ports, as a program over pseudo-terminals the
// test makes: every way out that runs code puts the port back as it was found (settings,
// exclusive flag), so that a plain user's next recording opens it; a port another program holds
// (exclusive flag, flock, another recorder) is refused, also as root, with its holder named,
// and left as it was.
#include "support/Pty.h"
#include "support/Waiting.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <asm/termbits.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(QUORVANE_RECORD_PROGRAM);
// The plain user a root test runs a second program as.
constexpr uid_t kNobody = 65534;

bool isRoot() {
    return ::geteuid() == 0;
}

// The program as the user nobody may run it: a copy in a folder of its own, whatever the
// permissions of the build folder's parents.
QString programForNobody() {
    static QTemporaryDir dir;
    static const QString copy = [] {
        QString path = dir.filePath(QStringLiteral("quorvane-record"));
        if (!QFile::copy(kProgram, path) ||
            !QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::ReadOther |
                                                   QFile::ExeOther))
            return QString();
        return path;
    }();
    return copy;
}

// The recorder as a program; as the plain user nobody when asked and the test runs as root.
struct Program {
    QProcess process;

    explicit Program(const QStringList& arguments, bool plainUser = false) {
        const bool nobody = plainUser && isRoot();
        if (nobody)
            process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                    ::setuid(kNobody) != 0)
                    ::_exit(99);
            });
        process.start(nobody ? programForNobody() : kProgram, arguments);
        process.waitForStarted(30000);
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    qint64 pid() const { return process.processId(); }
    Run finish(int timeoutMs = 60000) { return ::finish(process, timeoutMs); }
};

// A port's settings and exclusive flag as another program sees them.
struct PortState {
    bool read = false;
    termios2 settings{};
    int exclusive = -1;
};

// A descriptor on the port opened before any program takes it, so that the port can be looked
// at while it is held exclusively (a plain user's opening would fail then). It neither locks
// the port nor sets its flag.
class Probe {
public:
    explicit Probe(const QString& path)
        : m_fd(::open(path.toLocal8Bit().constData(),
                      O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    ~Probe() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    PortState state() const {
        PortState state;
        state.read = ::ioctl(m_fd, TCGETS2, &state.settings) == 0 &&
                     ::ioctl(m_fd, TIOCGEXCL, &state.exclusive) == 0;
        return state;
    }

private:
    int m_fd;
};

// Where two settings differ, empty when they do not.
QString difference(const termios2& before, const termios2& after) {
    QStringList fields;
    auto compare = [&](const char* name, qint64 a, qint64 b) {
        if (a != b)
            fields << QStringLiteral("%1 %2 -> %3").arg(QLatin1String(name)).arg(a).arg(b);
    };
    compare("c_iflag", before.c_iflag, after.c_iflag);
    compare("c_oflag", before.c_oflag, after.c_oflag);
    compare("c_cflag", before.c_cflag, after.c_cflag);
    compare("c_lflag", before.c_lflag, after.c_lflag);
    compare("c_line", before.c_line, after.c_line);
    compare("c_ispeed", before.c_ispeed, after.c_ispeed);
    compare("c_ospeed", before.c_ospeed, after.c_ospeed);
    if (std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) != 0)
        fields << QStringLiteral("c_cc");
    return fields.join(QStringLiteral(", "));
}

// Settings no recording would leave behind: 19200 bit/s, 7E1, cooked, HUPCL.
void setDistinctSettings(const QString& path) {
    const int fd =
        ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios2 t{};
    ::ioctl(fd, TCGETS2, &t);
    t.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | PARODD);
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT) | CS7 | PARENB | HUPCL | CREAD;
    t.c_ispeed = t.c_ospeed = 19200;
    t.c_iflag |= ICRNL | IXON;
    t.c_lflag |= ICANON | ECHO;
    t.c_cc[VMIN] = 3;
    ::ioctl(fd, TCSETS2, &t);
    ::close(fd);
}

QString ownName() {
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed()
                                          : QString();
}

// A second recording, as a plain user when the test runs as root: it opens the port and
// records, the lines' first record and the bytes sent.
QString whySecondRecordingFails(Pty& pty) {
    if (isRoot() && ::chown(pty.slavePath().toLocal8Bit().constData(), kNobody, kNobody) != 0)
        return QStringLiteral("cannot give the pty to nobody");
    Program second({"--j4", pty.slavePath(), "-w", "-", "--duration", "1.5"}, true);
    QThread::msleep(500);
    pty.writeAll("again");
    const Run r = second.finish();
    if (r.status != 0 || r.crashed || !r.out.startsWith("\xd4\xc3\xb2\xa1") ||
        !r.out.contains("again"))
        return QStringLiteral("status %1: %2").arg(r.status).arg(QString::fromLocal8Bit(r.err));
    return {};
}

} // namespace

class RecordPortsTest : public QObject {
    Q_OBJECT
private slots:
    // Every way out that runs code gives the port back: settings, exclusive flag; a plain user's
    // recording started next opens it.
    void givenBackAsFound_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signal"); // 0: the program ends by itself
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("lasts"); // long enough to be seen holding the port
        QTest::newRow("SIGTERM") << QStringList{"-w", "OUT"} << int(SIGTERM) << 0 << true;
        QTest::newRow("SIGINT") << QStringList{"-w", "OUT"} << int(SIGINT) << 0 << true;
        QTest::newRow("SIGHUP") << QStringList{"-w", "-"} << int(SIGHUP) << 0 << true;
        QTest::newRow("duration") << QStringList{"-w", "OUT", "--duration", "1"} << 0 << 0 << true;
        QTest::newRow("output fails") << QStringList{"-w", "/dev/full"} << 0 << 1 << false;
        QTest::newRow("detection") << QStringList{"--detect", "--timeout", "1"} << 0 << 1 << true;
        // Stopped half way, detection ends with the shell's status for the signal.
        QTest::newRow("detection, SIGTERM")
            << QStringList{"--detect", "--timeout", "30"} << int(SIGTERM) << 128 + SIGTERM << true;
        QTest::newRow("detection, SIGINT")
            << QStringList{"--detect", "--timeout", "30"} << int(SIGINT) << 128 + SIGINT << true;
    }
    void givenBackAsFound() {
        QFETCH(QStringList, arguments);
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(bool, lasts);
        Pty pty;
        QVERIFY(pty.isValid());
        setDistinctSettings(pty.slavePath());
        const Probe probe(pty.slavePath());
        const PortState before = probe.state();
        QVERIFY(before.read);
        QCOMPARE(before.exclusive, 0);
        QCOMPARE(before.settings.c_ospeed, 19200u);

        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out.pcap"));
        arguments.replaceInStrings(QStringLiteral("OUT"), out);
        Program program(QStringList{"--j4", pty.slavePath()} + arguments);
        // Recording: the port is the program's, set up as it needs.
        if (lasts)
            QVERIFY(waitFor([&] { return probe.state().exclusive == 1; }));
        pty.writeAll("while recording");
        if (signal != 0) {
            QThread::msleep(300);
            ::kill(pid_t(program.pid()), signal);
        }
        const Run r = program.finish();
        QVERIFY(!r.crashed);
        QVERIFY2(r.status == status, r.err.constData());

        const PortState after = probe.state();
        QVERIFY(after.read);
        QCOMPARE(after.exclusive, 0);
        QVERIFY2(difference(before.settings, after.settings).isEmpty(),
                 qPrintable(difference(before.settings, after.settings)));
        const QString second = whySecondRecordingFails(pty);
        QVERIFY2(second.isEmpty(), qPrintable(second));
    }

    // A port another program holds is refused before anything of it changes, also as root, and
    // the message names the holder where this user can see it.
    void heldPortRefused_data() {
        QTest::addColumn<QString>("holder"); // exclusive, flock, inherited, recorder
        QTest::addColumn<bool>("detect");
        QTest::addColumn<bool>("plainUser");
        QTest::addColumn<QString>("message"); // SELF: this test's PID and name
        QTest::newRow("exclusive flag")
            << "exclusive" << false << false
            << (isRoot() ? "held exclusively by another program: SELF"
                         : "Device or resource busy: held exclusively by another program: SELF");
        QTest::newRow("exclusive flag, a plain user")
            << "exclusive" << false << true
            << (isRoot() ? "Device or resource busy: held exclusively by another program (none "
                           "that this user can see)"
                         : "Device or resource busy: held exclusively by another program: SELF");
        QTest::newRow("flock") << "flock" << false << false << "locked by another program: SELF";
        // The lock taken by a process that has ended, on a descriptor this test still holds: the
        // PID /proc/locks gives is gone, the program that has the port open is named.
        QTest::newRow("flock of an ended process")
            << "inherited" << false << false << "locked by another program: SELF";
        // The test has the port open too, to look at it: named beside the recorder.
        QTest::newRow("another recording")
            << "recorder" << false << false
            << (isRoot() ? "held exclusively by another program: "
                         : "Device or resource busy: held exclusively by another program: ");
        QTest::newRow("detection, exclusive flag")
            << "exclusive" << true << false
            << (isRoot() ? "held exclusively by another program: SELF"
                         : "Device or resource busy: held exclusively by another program: SELF");
        QTest::newRow("detection, flock")
            << "flock" << true << false << "locked by another program: SELF";
    }
    void heldPortRefused() {
        QFETCH(QString, holder);
        QFETCH(bool, detect);
        QFETCH(bool, plainUser);
        QFETCH(QString, message);
        Pty pty;
        QVERIFY(pty.isValid());
        const QString& path = pty.slavePath();
        setDistinctSettings(path);
        if (plainUser && isRoot())
            QCOMPARE(::chown(path.toLocal8Bit().constData(), kNobody, kNobody), 0);
        QTemporaryDir dir;

        const Probe probe(path);
        int held = -1;
        std::unique_ptr<Program> first;
        QString firstOut;
        if (holder == QLatin1String("recorder")) {
            firstOut = dir.filePath(QStringLiteral("first.pcap"));
            first = std::make_unique<Program>(QStringList{"--j4", path, "-w", firstOut});
            QVERIFY(waitFor([&] { return QFileInfo(firstOut).size() > 24; }));
            pty.writeAll("one;");
        } else {
            held = ::open(path.toLocal8Bit().constData(),
                          O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(held >= 0);
            if (holder == QLatin1String("exclusive")) {
                QCOMPARE(::ioctl(held, TIOCEXCL), 0);
            } else if (holder == QLatin1String("flock")) {
                QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
            } else {
                const pid_t child = ::fork();
                if (child == 0)
                    ::_exit(::flock(held, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
                int childStatus = -1;
                QCOMPARE(::waitpid(child, &childStatus, 0), child);
                QVERIFY(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0);
                // Still held: the lock belongs to the open file, which this test holds.
                const int other = ::open(path.toLocal8Bit().constData(),
                                         O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
                const bool locked = ::flock(other, LOCK_EX | LOCK_NB) == -1;
                ::close(other);
                QVERIFY(locked);
            }
        }
        const PortState before = probe.state();
        QVERIFY(before.read);

        const QStringList arguments =
            detect ? QStringList{"--detect", "--j4", path, "--timeout", "1"}
                   : QStringList{"--j4", path, "-w", dir.filePath(QStringLiteral("second.pcap"))};
        Program second(arguments, plainUser);
        const Run r = second.finish();
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, 1);
        message.replace(QStringLiteral("SELF"),
                        QStringLiteral("PID %1 (%2)").arg(::getpid()).arg(ownName()));
        const QByteArray said = detect ? r.out : r.err;
        // The whole message, but for the row whose holders follow.
        const QString end = message.endsWith(u' ') ? QString() : QStringLiteral("\n");
        const QByteArray expected =
            (detect ? "J4 " + path + ": the port failed: " + message
                    : "quorvane-record: J4 (" + path + "): " + message + end)
                .toLocal8Bit();
        QVERIFY2(said.contains(expected), said.constData());
        if (first)
            QVERIFY2(
                said.contains(
                    QStringLiteral("PID %1 (quorvane-record)").arg(first->pid()).toLocal8Bit()),
                said.constData());
        // Nothing written, nothing of the port changed: the holder's settings and flag stay.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("second.pcap"))));
        const PortState after = probe.state();
        QCOMPARE(after.exclusive, before.exclusive);
        QVERIFY2(difference(before.settings, after.settings).isEmpty(),
                 qPrintable(difference(before.settings, after.settings)));

        if (first) {
            // The first recording goes on with every byte.
            pty.writeAll("two;");
            QThread::msleep(300);
            ::kill(pid_t(first->pid()), SIGTERM);
            const Run r1 = first->finish();
            QCOMPARE(r1.status, 0);
            QFile file(firstOut);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray recorded = file.readAll();
            QVERIFY(recorded.contains("one;") && recorded.contains("two;"));
        }
        if (held >= 0) {
            ::ioctl(held, TIOCNXCL);
            ::close(held);
        }
    }
};

QTEST_GUILESS_MAIN(RecordPortsTest)
#include "test_record_ports.moc"
