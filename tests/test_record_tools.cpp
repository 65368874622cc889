// SPDX-License-Identifier: GPL-3.0-or-later
// quorvane-record as a program over pseudo-terminals the test makes: a ring of files, a kill at
// any moment while fed, a full disk and the file-size limit, a port unplugged and plugged back
// under the same name, standard output, every bad command line, and the program as a Wireshark
// extcap through the real tshark.
#include "recordercore/Arguments.h"
#include "stream/RtacPcap.h"
#include "support/PcapRecords.h"
#include "support/Pty.h"
#include "support/Values.h"
#include "support/Waiting.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs the recorder as a child process on pseudo-terminals the test creates, then checks what it
// writes and what it says. The cases are ring rotation by size and by time, a SIGKILL while fed,
// file-size and disk limits, a port replaced under its name, and standard output into pipes, FIFOs
// and files. They also cover refused outputs, bad and overlong arguments, resource limits at the
// start, and tshark reading the results and loading the program as an extcap. Children mostly get
// their environment from environment(), whose HOME is one static temporary folder kept for the
// whole run. Feeder writes a pattern into a pty on its own thread and keeps what reached it,
// Recorder owns a running child and gathers its standard error, and SmallDisk wraps the child in a
// mount namespace with a tmpfs. The tests then compare the fed bytes with the payloads found in
// the pcap files.
const QString kProgram = QStringLiteral(QUORVANE_RECORD_PROGRAM);
// Used by helpVersionAndManPage alone; the path is fixed at build time and points into the source
// folder, not the build folder.
const QString kManPage = QStringLiteral(QUORVANE_SOURCE_DIR "/packaging/quorvane-record.1");

// A function-local static, made on first call and kept until the test binary exits, so children
// share this HOME and the extcap folder made under it stays in place for later tshark runs.
QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

// A scratch HOME, so that no Wireshark profile of the host's user changes what tshark does.
QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home().path());
    // The config folder under HOME is where wiresharkExtcap puts its extcap link;
    // readmeLinksTheExtcapOfAClone removes this variable for its own user folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home().filePath(QStringLiteral("config")));
    // A fixed C.UTF-8 locale keeps system error texts such as "No such file or directory" in the
    // English form that the byte comparisons below look for.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Starts a program with the shared environment and collects its result through finish, allowing
// four minutes. inChild runs in the forked child just before exec; the tests use it to set a umask
// or rlimits, or to move descriptors. A program that has not started within 30 s yields a
// default-constructed Run.
Run run(const QString& program, const QStringList& arguments,
        const std::function<void()>& inChild = {}) {
    QProcess process;
    process.setProcessEnvironment(environment());
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return {};
    return finish(process, 240000);
}

// Gives an empty path, after a warning, when tshark is not on PATH; the extcap tests check for
// that emptiness before going on.
QString tshark() {
    QString path = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (path.isEmpty())
        qWarning("tshark is not installed (./dev installs it)");
    return path;
}

// tshark reads the whole file without a complaint; its records' payloads per event.
bool tsharkReads(const QString& file, QString* why, QByteArray* rx = nullptr) {
    // -T fields prints one line per packet: the rtacser event type, a tab, and the payload as hex.
    const Run r =
        run(tshark(), {"-r", file, "-T", "fields", "-e", "rtacser.eventtype", "-e", "data.data"});
    // tshark's warning about running as root is its only other line on standard error.
    QByteArray err = r.err;
    err.replace(
        QByteArray("Running as user \"root\" and group \"root\". This could be dangerous.\n"), "");
    // Any other text on standard error counts as a failure even with status 0, so a dissector
    // warning about a malformed record fails the check.
    if (r.status != 0 || r.crashed || !err.trimmed().isEmpty()) {
        *why = QStringLiteral("%1: tshark status %2: %3")
                   .arg(file)
                   .arg(r.status)
                   .arg(QString::fromLocal8Bit(err));
        return false;
    }
    // rx is appended to, never cleared, so killedAtAnyMomentWhileFed can pass one buffer for
    // several files and get their payloads one after another in name order.
    if (rx) {
        for (const QByteArray& line : r.out.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            // Only lines with two fields whose event type prints as 0x02 add to rx; e.g.
            // "0x02\t3132" adds "12", while a line with another type or no payload field is
            // skipped.
            if (fields.size() == 2 && fields[0] == "0x02")
                *rx += QByteArray::fromHex(fields[1]);
        }
    }
    return true;
}

// Lists every entry, hidden ones included, sorted by name, so a leftover temporary file would
// show; ring files share a prefix and have zero-padded numbers, so name order is also creation
// order.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Feeds a pty on a thread of its own until stopped.
class Feeder {
public:
    // The thread holds pty by reference, so the Pty must outlive the Feeder. Each pass writes the
    // pattern at the given rate until m_stop is set. The prefix of n bytes that writePaced reports
    // is appended to m_sent under the lock. E.g. a stop after 500 of a 997-byte pattern adds
    // exactly those 500 bytes, so sent() is what reached the pty.
    Feeder(const Pty& pty, const QByteArray& pattern, double bytesPerSecond) {
        m_thread = std::thread([this, &pty, pattern, bytesPerSecond] {
            while (!m_stop.load()) {
                const qsizetype n = pty.writePaced(pattern, bytesPerSecond, m_stop);
                const std::lock_guard lock(m_lock);
                m_sent += pattern.left(n);
            }
        });
    }
    // Joins the thread before m_sent and m_lock are destroyed, since the thread still uses them
    // while it runs.
    ~Feeder() { stop(); }
    // Can be called twice: the second call finds the thread no longer joinable and returns.
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    // Returns a copy taken under the lock, so a test can poll it while the thread keeps appending.
    QByteArray sent() {
        const std::lock_guard lock(m_lock);
        return m_sent;
    }

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    QByteArray m_sent;
    std::thread m_thread;
};

// The recorder running as a program.
struct Recorder {
    QProcess process;
    // Holds the standard error that says() has read; once read, those bytes are gone from the
    // process, so stop() puts them in front of what finish collects.
    QByteArray err;

    // The result of waitForStarted is not checked here; a test notices a failed start through its
    // own waits.
    explicit Recorder(const QStringList& arguments, const std::function<void()>& inChild = {}) {
        process.setProcessEnvironment(environment());
        if (inChild)
            process.setChildProcessModifier(inChild);
        process.start(kProgram, arguments);
        process.waitForStarted(30000);
    }
    // A recorder still running when a test returns early, as after a failed QVERIFY, is killed and
    // reaped so that it does not outlive the test.
    ~Recorder() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Waits for a text on standard error.
    bool says(const QByteArray& text, int ms = 10000) {
        // Polls in 50 ms steps until the text appears or ms passes; the text can arrive split
        // across reads, so the whole of err is searched on each pass.
        QDeadlineTimer deadline(ms);
        while (!err.contains(text) && !deadline.hasExpired()) {
            process.waitForReadyRead(50);
            err += process.readAllStandardError();
        }
        return err.contains(text);
    }
    // Uses kill(2) directly so that any signal can be sent, SIGKILL and SIGHUP included.
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    // Signals the process, then waits through finish; the returned err is what says() took
    // followed by the rest.
    Run stop(int number = SIGTERM) {
        signal(number);
        Run r = finish(process);
        r.err = err + r.err;
        return r;
    }
};

// The recorder on a tmpfs of a given size in a mount namespace of its own, with "DISK" in its
// arguments standing for the disk's folder. What the disk holds at the end is copied into
// `kept`. Empty, with `skip` saying why, where such a disk cannot be made here.
struct SmallDisk {
    QTemporaryDir dir;
    // Initialised from dir, which works because dir is declared first and is therefore constructed
    // first.
    QString kept = dir.filePath(QStringLiteral("kept"));
    QString skip;
    QProcess process;

    // When not root or without unshare, skip is set and nothing is started; the test checks skip
    // right after construction, before calling end().
    SmallDisk(const QString& size, const QStringList& arguments) {
        if (::geteuid() != 0) {
            skip = QStringLiteral("mounting a small tmpfs needs root");
            return;
        }
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty()) {
            skip = QStringLiteral("no unshare(1)");
            return;
        }
        const QString mount = dir.filePath(QStringLiteral("disk"));
        QDir().mkpath(mount);
        QDir().mkpath(kept);
        QStringList program{kProgram};
        for (const QString& argument : arguments)
            program << QString(argument).replace(QStringLiteral("DISK"), mount);
        // Inside the new namespace, the script mounts the tmpfs at $1 or exits 99. It then runs
        // the recorder with the remaining arguments and copies everything on the tmpfs into $2
        // before the namespace, and the tmpfs with it, goes away. The recorder's own status is
        // passed on.
        const QString script =
            QStringLiteral(
                "mount -t tmpfs -o size=%1 quorvane-test \"$1\" || exit 99; d=$1; k=$2; shift 2; "
                "\"$@\"; status=$?; cp -a \"$d\"/. \"$k\"/; exit $status")
                .arg(size);
        process.setProcessEnvironment(environment());
        // The first "sh" fills $0 of the script, so the mount point and kept become $1 and $2,
        // followed by the recorder's command line; --propagation private keeps the mount out of
        // the host's namespace.
        process.start(unshare, QStringList{"-m", "--propagation", "private", "sh", "-c", script,
                                           "sh", mount, kept} +
                                   program);
        process.waitForStarted(30000);
    }
    // Waits for the end; skip says why when the disk could not be mounted.
    Run end(int timeoutMs = 30000) {
        // A timeout here is not reported; finish is called in any case.
        process.waitForFinished(timeoutMs);
        Run r = finish(process);
        // 99 is the script's own code for a failed mount, so it becomes a reason to skip rather
        // than a status of the recorder.
        if (r.status == 99)
            skip = "mounting a tmpfs is not permitted here: " + QString::fromLocal8Bit(r.err);
        return r;
    }
};

} // namespace

class RecordToolsTest : public QObject {
    Q_OBJECT
private slots:
    // Compares --help byte for byte with recorder::helpText from the library the program is built
    // on, and --version with the build's version string. It then checks that the man page names
    // each item, with options escaped for roff, where \- is a hyphen.
    void helpVersionAndManPage() {
        const Run help = run(kProgram, {"--help"});
        QCOMPARE(help.status, 0);
        QCOMPARE(help.out, recorder::helpText().toUtf8());
        const Run version = run(kProgram, {"--version"});
        QCOMPARE(version.status, 0);
        QCOMPARE(version.out, QByteArray("quorvane-record " QUORVANE_VERSION "\n"));
        QFile file(kManPage);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray man = file.readAll();
        // After the comment lines, the title.
        QVERIFY(man.contains("\n.TH QUORVANE-RECORD 1"));
        // Every option of --help, the footer convention, the bound on a kill.
        for (const char* item : {"\\-\\-j4",
                                 "\\-\\-j5",
                                 "\\-\\-baud",
                                 "\\-\\-baud1",
                                 "\\-\\-baud2",
                                 "\\-\\-framing",
                                 "\\-\\-framing1",
                                 "\\-\\-framing2",
                                 "\\-w",
                                 "\\-\\-max\\-size",
                                 "\\-\\-max\\-time",
                                 "\\-\\-max\\-files",
                                 "\\-\\-duration",
                                 "\\-\\-quiet",
                                 "\\-\\-version",
                                 "\\-\\-extcap\\-interfaces",
                                 "footer",
                                 "SIGKILL",
                                 "FRAMING_ERROR",
                                 "sshdump",
                                 "\\-\\-group\\-read",
                                 "0600",
                                 "fs.protected_",
                                 "waiting for a reader"})
            QVERIFY2(man.contains(item), item);
    }

    // Each row holds arguments with PTY, OUT and DIR placeholders, the expected exit status, and a
    // text that standard error must contain. Status 2 is used where the command line alone is
    // wrong, and 1 where opening a port or the output fails.
    void badCommandLines_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // PTY is the slave of a live pty, OUT a file in the empty folder.
        QTest::newRow("missing port") << QStringList{"-w", "OUT"} << 2 << "no port to record";
        QTest::newRow("unknown framing")
            << QStringList{"--j4", "PTY", "--framing", "9Z1", "-w", "OUT"} << 2
            << "--framing: '9Z1' is not a framing";
        QTest::newRow("rate 0") << QStringList{"--j4", "PTY", "--baud", "0", "-w", "OUT"} << 2
                                << "--baud: '0' is not a bit rate";
        QTest::newRow("no output") << QStringList{"--j4", "PTY"} << 2 << "no output";
        QTest::newRow("unwritable output")
            << QStringList{"--j4", "PTY", "-w", "DIR/missing/out.pcap"} << 1
            << "missing/out.pcap: No such file or directory";
        QTest::newRow("output is a folder")
            << QStringList{"--j4", "PTY", "-w", "DIR"} << 1 << "is a folder";
        QTest::newRow("port not there") << QStringList{"--j4", "DIR/ttyNone", "-w", "OUT"} << 1
                                        << "J4 (DIR/ttyNone): No such file or directory";
        QTest::newRow("not a serial port") << QStringList{"--j5", "/dev/null", "-w", "OUT"} << 1
                                           << "J5 (/dev/null): not a serial port";
    }
    void badCommandLines() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        // A live pty is made for every row, even those that never name PTY, so that a row naming
        // it always finds a real device.
        Pty pty;
        QVERIFY(pty.isValid());
        QTemporaryDir dir;
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("PTY"), pty.slavePath());
            argument.replace(QStringLiteral("OUT"), dir.filePath(QStringLiteral("out.pcap")));
            argument.replace(QStringLiteral("DIR"), dir.path());
        }
        message.replace(QStringLiteral("DIR"), dir.path());
        const Run r = run(kProgram, arguments);
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, status);
        // Messages must start with the program's name and a colon; standard output must stay empty
        // on an error.
        QVERIFY2(r.err.startsWith("quorvane-record: ") && r.err.contains(message.toUtf8()),
                 r.err.constData());
        QCOMPARE(r.out, QByteArray());
        // Nothing half-written.
        QCOMPARE(entries(dir.path()), QStringList());
    }

    // Feeds over 30000 bytes at 40000 bytes/s into 4k files, three kept. It checks that the files
    // left are consecutive and open with a status record, and that the full ones reached about
    // 4000 bytes. Their received payloads together must be the last bytes sent.
    void aRingOfFiles() {
        Pty pty;
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("ring.pcap"));
        Recorder recorder(
            {"--j4", pty.slavePath(), "-w", base, "--max-size", "4k", "--max-files", "3", "-q"});
        // Feeding starts only once the first file exists, that is, once the recorder has opened
        // its output.
        QVERIFY(waitFor([&] { return !entries(dir.path()).isEmpty(); }));
        Feeder feeder(pty, traffic(997, 3, 0), 40000);
        // Enough for several files of 4 kB.
        QVERIFY(waitFor([&] { return feeder.sent().size() > 30000; }, 20000));
        feeder.stop();
        const QByteArray sent = feeder.sent();
        // The pause after the last write lets the recorder read and write what is still in the pty
        // before SIGINT.
        QThread::msleep(300);
        const Run r = recorder.stop(SIGINT);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());

        const QStringList names = entries(dir.path());
        // 30000 bytes or more in files of about 4000 bytes means about 8 files were made, so the
        // ring must have removed the oldest; the number > 3 check below relies on this.
        QCOMPARE(names.size(), 3);
        // A name is the base name, a five-digit sequence number, a 14-digit time and the extension
        // kept at the end, e.g. ring_00006_ followed by 14 digits and .pcap.
        const QRegularExpression pattern(QStringLiteral("^ring_(\\d{5})_(\\d{14})\\.pcap$"));
        int previous = 0;
        QByteArray tail;
        for (const QString& name : names) {
            const auto match = pattern.match(name);
            QVERIFY2(match.hasMatch(), qPrintable(name));
            const int number = match.captured(1).toInt();
            // The newest files, one after the other; the oldest were removed.
            QVERIFY(number > 3);
            QVERIFY(previous == 0 || number == previous + 1);
            previous = number;
            const QString path = dir.filePath(name);
            const PcapFile file = readPcapFile(path);
            QVERIFY2(file.valid, qPrintable(file.fault));
            // Every file starts with the lines as they are.
            QCOMPARE(file.records.first().event, stream::kStatusChange);
            // At most one record beyond the size.
            const qint64 size = QFileInfo(path).size();
            // The size minus the last record (its payload plus 28 bytes) must be under 4000, so
            // only the last record crossed the limit. E.g. a 4300-byte file ending in a 400-byte
            // payload gives 4300 - 428 = 3872 < 4000.
            QVERIFY2(size - (file.records.last().payload.size() + 28) < 4000,
                     qPrintable(QString::number(size)));
            QString why;
            QVERIFY2(tsharkReads(path, &why), qPrintable(why));
            // A file is closed once it reached the size: all but the newest are full. (How
            // many bytes of the line that is depends on the size of the reads, a record each.)
            const QByteArray rx = payloadOf(file.records, stream::kDataRxStart);
            if (name != names.last()) {
                QVERIFY2(size >= 4000, qPrintable(QString::number(size)));
                QVERIFY(!rx.isEmpty());
            }
            tail += rx;
        }
        // What the kept files hold is the end of what was sent, without a gap.
        QVERIFY(sent.endsWith(tail));
    }

    void aRingByTime() {
        // A quiet line still gets a new file every interval, each starting with the lines.
        Pty pty;
        QTemporaryDir dir;
        // "t" has no extension, so names are t_, a five-digit number, _ and the time, with nothing
        // after.
        Recorder recorder({"--j4", pty.slavePath(), "-w", dir.filePath(QStringLiteral("t")),
                           "--max-time", "1", "-q"});
        // One file per second should give three files well within ten seconds.
        QVERIFY(waitFor([&] { return entries(dir.path()).size() >= 3; }, 10000));
        const Run r = recorder.stop();
        QCOMPARE(r.status, 0);
        const QStringList names = entries(dir.path());
        // The single captured digit assumes fewer than ten files; the loop expects them numbered
        // from 1 in order, none removed, since --max-files is not given.
        const QRegularExpression pattern(QStringLiteral("^t_0000(\\d)_\\d{14}$"));
        for (int i = 0; i < names.size(); ++i) {
            const auto match = pattern.match(names[i]);
            QVERIFY2(match.hasMatch(), qPrintable(names[i]));
            QCOMPARE(match.captured(1).toInt(), i + 1);
            const PcapFile file = readPcapFile(dir.filePath(names[i]));
            QVERIFY2(file.valid, qPrintable(file.fault));
            // A quiet line gives exactly one record per file: the status record that opens it.
            QCOMPARE(file.records.size(), 1);
            QCOMPARE(file.records.first().event, stream::kStatusChange);
        }
    }

    void aStatusLineOnATerminal_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("shows"); // after the bytes, errors and line changes
        QTest::addColumn<QByteArray>("said");  // the lines before the first status line
        // With no options, nothing is said before the first status line, and the line ends after
        // the line changes with the arrow and the output name.
        QTest::newRow("records as read") << QStringList{} << QByteArray() << QByteArray();
        // A pseudo-terminal has no latency to lower: said once, and in the status line.
        QTest::newRow("frames") << QStringList{"--frames", "--frame-gap", "50"}
                                << QByteArray("  frames 1  latency J4 not lowered")
                                << QByteArray("quorvane-record: J4 (PTY): its latency could not be "
                                              "lowered (the driver has no latency setting): "
                                              "frames are cut at the silences its driver lets "
                                              "through\r\n");
    }
    void aStatusLineOnATerminal() {
        // Standard error on a pseudo-terminal: the status line is kept there, with \r.
        QFETCH(QStringList, options);
        QFETCH(QByteArray, shows);
        QFETCH(QByteArray, said);
        Pty pty, terminal;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("s.pcap"));
        const QByteArray slave = terminal.slavePath().toLocal8Bit();
        // The child opens the second pty's slave and puts it on descriptor 2, so the recorder
        // finds a terminal on standard error; O_NOCTTY keeps it from becoming the child's
        // controlling terminal.
        Recorder recorder(QStringList{"--j4", pty.slavePath(), "-w", out} + options, [slave] {
            const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
            if (fd >= 0)
                ::dup2(fd, STDERR_FILENO);
        });
        // A file over 24 bytes, the size of a pcap file header, already holds its first record, so
        // the recording has begun.
        QVERIFY(waitFor([&] { return QFileInfo(out).size() > 24; }));
        pty.writeAll("12345");
        QByteArray shown;
        // Reads from the terminal are appended until the whole status line shows. For the "frames"
        // row the expected line is "J4 5 B  J5 0 B  errors 0  line changes 0  frames 1  latency J4
        // not lowered  -> " followed by the output's path.
        QVERIFY2(waitFor([&] {
                     shown += terminal.read(4096, 50);
                     return shown.contains("J4 5 B  J5 0 B  errors 0  line changes 0" + shows +
                                           "  -> " + out.toUtf8());
                 }),
                 shown.toPercentEncoding().constData());
        said.replace("PTY", pty.slavePath().toUtf8());
        // The terminal must start with the expected message (empty, or the latency notice ending
        // in \r\n), followed directly by the \r that begins a status line.
        QVERIFY2(shown.startsWith(said + '\r'), shown.toPercentEncoding().constData());
        QCOMPARE(recorder.stop().status, 0);
    }

    // With frames, a stop signal still writes the frame the framer holds; a port whose driver
    // has no latency to lower (a pseudo-terminal) is said once and recorded all the same.
    void framesWrittenToTheEnd_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void framesWrittenToTheEnd() {
        QFETCH(int, signal);
        Pty pty;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("f.pcap"));
        Recorder recorder({"--j4", pty.slavePath(), "--frames", "--frame-gap", "300", "-w", out});
        QVERIFY(recorder.says("J4 (" + pty.slavePath().toUtf8() +
                              "): its latency could not be lowered (the driver has no latency "
                              "setting)"));
        QVERIFY(waitFor([&] { return QFileInfo(out).size() > 24; }));
        const qint64 start = QFileInfo(out).size();
        // A frame, written once its 300 ms of silence have passed ...
        pty.writeAll("one");
        // The file grows only once "one" is written as a frame, after the 300 ms gap has passed.
        QVERIFY(waitFor([&] { return QFileInfo(out).size() > start; }));
        // ... and one that only the end writes.
        pty.writeAll("two");
        // 100 ms is well under the 300 ms gap, so "two" is still held by the framer when the
        // signal arrives; only the stop can write it.
        QThread::msleep(100);
        const Run r = recorder.stop(signal);
        QCOMPARE(r.status, 0);
        const PcapFile file = readPcapFile(out);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QStringList frames;
        for (const PcapRecord& record : file.records) {
            if (record.event == stream::kDataRxStart)
                frames << QString::fromLatin1(record.payload);
        }
        QCOMPARE(frames, (QStringList{"one", "two"}));
        // The latency notice appears once, although err joins what says() read with what finish
        // collected.
        QCOMPARE(r.err.count("latency could not be lowered"), 1);
    }

    void killedAtAnyMomentWhileFed_data() {
        QTest::addColumn<int>("afterMs");
        // At 90000 bytes/s on each of two ports, a 50k file fills in roughly 50000 / 180000 ≈ 0.28
        // s before record overhead. So 150 ms kills inside the first file, and 1300 ms after
        // several have been made.
        for (int ms : {150, 420, 777, 1300})
            QTest::newRow(qPrintable(QStringLiteral("%1 ms").arg(ms))) << ms;
    }
    void killedAtAnyMomentWhileFed() {
        QFETCH(int, afterMs);
        Pty j4, j5;
        QTemporaryDir dir;
        Recorder recorder({"--j4", j4.slavePath(), "--j5", j5.slavePath(), "--baud", "921600", "-w",
                           dir.filePath(QStringLiteral("k.pcap")), "--max-size", "50k", "-q"});
        // Fed once the ports are open: what came before is not part of the recording.
        QVERIFY(waitFor([&] { return !entries(dir.path()).isEmpty(); }));
        Feeder rx(j4, traffic(4093, 7, 3), 90000);
        Feeder tx(j5, traffic(4091, 11, 5), 90000);
        QThread::msleep(afterMs);
        // SIGKILL leaves the recorder no chance to finish a file, so the files checked below are
        // as they were at the moment of the kill.
        recorder.signal(SIGKILL);
        QVERIFY(recorder.process.waitForFinished(10000));
        // CrashExit is how QProcess reports a child ended by a signal.
        QCOMPARE(recorder.process.exitStatus(), QProcess::CrashExit);
        rx.stop();
        tx.stop();
        const QStringList names = entries(dir.path());
        QVERIFY(!names.isEmpty());
        QByteArray recorded;
        // Every file, including the one being written at the kill, must parse and be read by
        // tshark without complaint; their received payloads gather in recorded in name order.
        for (const QString& name : names) {
            const PcapFile file = readPcapFile(dir.filePath(name));
            QVERIFY2(file.valid, qPrintable(name + u' ' + file.fault));
            QString why;
            QVERIFY2(tsharkReads(dir.filePath(name), &why, &recorded), qPrintable(why));
        }
        // What was recorded is what was sent, from its start.
        const QByteArray sent = rx.sent();
        // Counts the common prefix of recorded and what j4 was fed; it must cover all of recorded.
        // E.g. 5000 recorded bytes must equal the first 5000 sent, so there is no gap and no stray
        // byte before the end.
        qsizetype same = 0;
        while (same < recorded.size() && same < sent.size() && recorded[same] == sent[same])
            ++same;
        QVERIFY2(same == recorded.size(),
                 qPrintable(QStringLiteral("sent %1, recorded %2, same for %3")
                                .arg(sent.size())
                                .arg(recorded.size())
                                .arg(same)));
    }

    void fileSizeLimit() {
        Pty pty;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("big.pcap"));
        // Only the soft limit drops to 20000 bytes in the child; the hard limit stays as the
        // test's own.
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        Recorder recorder({"--j4", pty.slavePath(), "-w", out, "-q"}, [limit] {
            rlimit lower = limit;
            lower.rlim_cur = 20000;
            setrlimit(RLIMIT_FSIZE, &lower);
        });
        Feeder feeder(pty, traffic(1021, 5, 1), 60000);
        // No --duration is given, so the recorder must end by itself once a write passes the
        // limit, with status 1 rather than by a signal, and with "File too large", the text of
        // EFBIG.
        QVERIFY(recorder.process.waitForFinished(20000));
        feeder.stop();
        const Run r = finish(recorder.process);
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(out.toUtf8() + ": File too large"), r.err.constData());
        const PcapFile file = readPcapFile(out);
        QVERIFY2(file.valid, qPrintable(file.fault));
        // The file stays within the limit yet holds more than half of it, and it still parses: the
        // recording went on until close to the limit and stops on whole records.
        QVERIFY(QFileInfo(out).size() <= 20000);
        QVERIFY(QFileInfo(out).size() > 10000);
        QString why;
        QVERIFY2(tsharkReads(out, &why), qPrintable(why));
    }

    void fullDisk() {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("no unshare(1)");
        // unshare -m true checks that a mount namespace can be made before any pty or folder is
        // set up.
        const Run probe = run(unshare, {"-m", "true"});
        if (probe.status != 0)
            QSKIP(qPrintable("unshare -m is not permitted here: " +
                             QString::fromLocal8Bit(probe.err)));
        Pty pty;
        QTemporaryDir dir;
        const QString mount = dir.filePath(QStringLiteral("disk"));
        const QString kept = dir.filePath(QStringLiteral("kept"));
        QVERIFY(QDir().mkpath(mount) && QDir().mkpath(kept));
        // The disk lives in the recorder's own mount namespace: its file is copied out before
        // the namespace ends.
        const QString script =
            QStringLiteral("mount -t tmpfs -o size=64k quorvane-test \"$1\" || exit 99; "
                           "\"$2\" --j4 \"$3\" -w \"$1/full.pcap\" -q; status=$?; "
                           "cp \"$1/full.pcap\" \"$4/\"; exit $status");
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(unshare, {"-m", "--propagation", "private", "sh", "-c", script, "sh", mount,
                                kProgram, pty.slavePath(), kept});
        QVERIFY(process.waitForStarted());
        // The pause gives the recorder time to open the port before feeding starts.
        QThread::msleep(300);
        Feeder feeder(pty, traffic(1019, 3, 2), 80000);
        QVERIFY(process.waitForFinished(30000));
        feeder.stop();
        const Run r = finish(process);
        if (r.status == 99)
            QSKIP(qPrintable("mounting a tmpfs is not permitted here: " +
                             QString::fromLocal8Bit(r.err)));
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("full.pcap: No space left on device"), r.err.constData());
        const QString copy = QDir(kept).filePath(QStringLiteral("full.pcap"));
        const PcapFile file = readPcapFile(copy);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QVERIFY(file.records.size() > 10);
        QString why;
        QByteArray rx;
        QVERIFY2(tsharkReads(copy, &why, &rx), qPrintable(why));
        // startsWith: the copy holds the start of the feed with no gap, up to where the disk
        // filled.
        QVERIFY(feeder.sent().startsWith(rx));
        // Over 30000 of the 65536 bytes the tmpfs allows must be received payload, so the recorder
        // wrote until close to full.
        QVERIFY(rx.size() > 30000);
    }

    void anUnpluggedPortComesBack() {
        QTemporaryDir dir;
        auto first = std::make_unique<Pty>();
        Pty j5;
        const QString link = dir.filePath(QStringLiteral("ttyTap0"));
        // The port is named through a symbolic link, so the link can later be pointed at another
        // pty while the recorder keeps using the same name.
        QVERIFY(QFile::link(first->slavePath(), link));
        const QString out = dir.filePath(QStringLiteral("plug.pcap"));
        Recorder recorder({"--j4", link, "--j5", j5.slavePath(), "-w", out, "-q"});
        QVERIFY(waitFor([&] { return QFileInfo(out).size() > 24; }));
        first->writeAll("before;");
        j5.writeAll("one;");
        QThread::msleep(200);
        // Unplugged: the far end goes away.
        first->closeMaster();
        // Any message naming J4 shows the recorder noticed the far end going away.
        QVERIFY(recorder.says("J4 (" + link.toUtf8() + "): "));
        // j5 is still recorded while j4 is gone.
        j5.writeAll("two;");
        // Plugged back: the same name, another device.
        Pty second;
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(second.slavePath(), link));
        QVERIFY2(recorder.says("J4 (" + link.toUtf8() + "): back"), recorder.err.constData());
        second.writeAll("after;");
        j5.writeAll("three;");
        QThread::msleep(300);
        const Run r = recorder.stop();
        QCOMPARE(r.status, 0);
        const PcapFile file = readPcapFile(out);
        QVERIFY2(file.valid, qPrintable(file.fault));
        // j4's payload is "before;" then "after;", with nothing lost or repeated across the gap,
        // and j5's three writes come through in order.
        QCOMPARE(payloadOf(file.records, stream::kDataRxStart), QByteArray("before;after;"));
        QCOMPARE(payloadOf(file.records, stream::kDataTxStart), QByteArray("one;two;three;"));
        bool lost = false;
        // A capture-data-lost record with footer value 1 must mark the gap.
        for (const PcapRecord& record : file.records)
            lost = lost || (record.event == stream::kCaptureDataLost && record.footer == 1);
        QVERIFY(lost);
        QString why;
        QVERIFY2(tsharkReads(out, &why), qPrintable(why));
    }

    void standardOutputUntilInterrupted() {
        Pty pty;
        // With -w -, the pcap goes to standard output, a pipe here, without -q.
        Recorder recorder({"--j5", pty.slavePath(), "--baud", "115200", "-w", "-"});
        QThread::msleep(300);
        pty.writeAll("to standard output");
        QThread::msleep(300);
        const Run r = recorder.stop(SIGINT);
        QCOMPARE(r.status, 0);
        // No status line when standard error is not a terminal.
        QCOMPARE(r.err, QByteArray());
        const PcapFile file = readPcap(r.out);
        QVERIFY2(file.valid, qPrintable(file.fault));
        // Text written on j5 comes back as kDataTxStart records.
        QCOMPARE(payloadOf(file.records, stream::kDataTxStart), QByteArray("to standard output"));
    }

    void aDurationEndsItself() {
        Pty pty;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("d.pcap"));
        QElapsedTimer clock;
        clock.start();
        // --duration is in seconds: 0.6 means the run must take at least 600 ms and end by itself
        // within ten seconds.
        const Run r = run(kProgram, {"--j5", pty.slavePath(), "-w", out, "--duration", "0.6"});
        QCOMPARE(r.status, 0);
        QVERIFY(clock.elapsed() >= 600);
        QVERIFY(clock.elapsed() < 10000);
        const PcapFile file = readPcapFile(out);
        QVERIFY2(file.valid, qPrintable(file.fault));
        // Nothing is fed, so the file holds a single record.
        QCOMPARE(file.records.size(), 1);
    }

    void standardOutputIntoAFile() {
        // "-w - > file": a file all the same, appended to where the shell left it.
        Pty pty;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("redirected.pcap"));
        QProcess process;
        process.setProcessEnvironment(environment());
        // Here standard output is a regular file, not a pipe.
        process.setStandardOutputFile(out);
        process.start(kProgram, {"--j4", pty.slavePath(), "-w", "-"});
        QVERIFY(process.waitForStarted());
        QVERIFY(waitFor([&] { return QFileInfo(out).size() > 24; }));
        pty.writeAll("into a file");
        // Growth past 24 + 28 + 28 = 80 bytes means a second record follows the opening one, since
        // a data record is 28 bytes plus its payload.
        QVERIFY(waitFor([&] { return QFileInfo(out).size() > 24 + 28 + 28; }));
        ::kill(pid_t(process.processId()), SIGTERM);
        const Run r = finish(process);
        QCOMPARE(r.status, 0);
        const PcapFile file = readPcapFile(out);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QCOMPARE(payloadOf(file.records, stream::kDataRxStart), QByteArray("into a file"));
    }

    // The README's commands that link the recorder into Wireshark from a clone, run as written
    // in a clone's folder after `./dev run`: tshark then lists the interface.
    void readmeLinksTheExtcapOfAClone() {
        QVERIFY(!tshark().isEmpty());
        QFile readme(QStringLiteral(QUORVANE_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList commands;
        // Gathers the first run of lines indented by four spaces that mention wireshark/extcap;
        // the loop breaks at the first line after that run that does not match.
        for (const QByteArray& line : readme.readAll().split('\n')) {
            const QString text = QString::fromUtf8(line).trimmed();
            if (line.startsWith("    ") && text.contains(QStringLiteral("wireshark/extcap")))
                commands << text;
            else if (!commands.isEmpty())
                break; // the first block only: the one for a clone
        }
        // The block must hold at least two commands; if not, what was found is shown.
        QVERIFY2(commands.size() >= 2, qPrintable(commands.join(u'\n')));
        QTemporaryDir clone, user;
        // The fake clone has a link to the built program at build/debug/src/quorvane-record, the
        // place the README's commands are run against.
        QVERIFY(QDir().mkpath(clone.filePath(QStringLiteral("build/debug/src"))));
        QVERIFY(QFile::link(kProgram,
                            clone.filePath(QStringLiteral("build/debug/src/quorvane-record"))));
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("HOME"), user.path());
        // With XDG_CONFIG_HOME removed, both the commands and tshark fall back to the fresh HOME.
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        QProcess shell;
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(clone.path());
        // bash -e -u stops at any failing command or unset variable, so a broken README line fails
        // the run.
        shell.start(QStringLiteral("bash"), {"-euc", commands.join(u'\n')});
        QVERIFY(shell.waitForStarted(30000));
        const Run linked = finish(shell);
        QVERIFY2(linked.status == 0, linked.err.constData());
        QProcess list;
        list.setProcessEnvironment(env);
        list.start(tshark(), {"-D"});
        QVERIFY(list.waitForStarted(30000));
        const Run listed = finish(list);
        // tshark -D lists interfaces as "N. name (description)"; the extcap must show under the
        // fresh HOME alone.
        QVERIFY2(listed.out.contains(". quorvane (Quorvane serial tap)"),
                 (commands.join(u'\n').toUtf8() + "\n" + listed.out).constData());
    }

    void filesAreOwnerOnly_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("existing"); // a 0644 file of that name is there before
        QTest::addColumn<int>("mode");
        // mode holds the permission bits expected on each file: 0600, or 0640 with --group-read,
        // whatever the umask. Under umask 077, 0640 shows the group bit is set explicitly rather
        // than left to the umask.
        QTest::newRow("new file") << QStringList{} << 022 << false << 0600;
        QTest::newRow("existing file") << QStringList{} << 022 << true << 0600;
        QTest::newRow("ring files") << QStringList{"--max-time", "1"} << 022 << false << 0600;
        QTest::newRow("--group-read") << QStringList{"--group-read"} << 022 << false << 0640;
        QTest::newRow("--group-read, umask 077")
            << QStringList{"--group-read"} << 077 << false << 0640;
        QTest::newRow("--group-read, ring")
            << QStringList{"--group-read", "--max-time", "1"} << 022 << false << 0640;
    }
    void filesAreOwnerOnly() {
        // A recording may hold passwords: its files are the owner's alone unless asked.
        QFETCH(QStringList, options);
        QFETCH(int, umask);
        QFETCH(bool, existing);
        QFETCH(int, mode);
        Pty pty;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("m.pcap"));
        // A file already there with mode 0644 must come out 0600, so the mode is set on it, not
        // kept from before.
        if (existing) {
            QFile file(out);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(::chmod(QFile::encodeName(out).constData(), 0644) == 0);
        }
        // The umask is set in the child just before exec, so the recorder inherits it.
        const Run r =
            run(kProgram,
                QStringList{"--j4", pty.slavePath(), "-w", out, "--duration", "1.5"} + options,
                [umask] { ::umask(mode_t(umask)); });
        QCOMPARE(r.status, 0);
        const QStringList names = entries(dir.path());
        QVERIFY(!names.isEmpty());
        // Every entry is checked, ring files included; with --max-time 1 a run of 1.5 s can leave
        // more than one file.
        for (const QString& name : names) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(dir.filePath(name)).constData(), &info), 0);
            QVERIFY2(
                int(info.st_mode & 07777) == mode,
                qPrintable(QStringLiteral("%1: %2").arg(name).arg(info.st_mode & 07777, 0, 8)));
        }
    }

    void plantedNamesAreRefused_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind :
             {"symbolic link", "FIFO", "regular file", "a link of ours to their file"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void plantedNamesAreRefused() {
        // Another user's entry in a folder anyone may write to (as /tmp) is never written
        // through, whatever the host's fs.protected_* settings: here the entries belong to
        // nobody (65534) and the recorder runs as root.
        if (::geteuid() != 0)
            QSKIP("giving an entry to another user needs root");
        QFETCH(QString, kind);
        Pty pty;
        QTemporaryDir dir;
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        // 01777 is world-writable with the sticky bit, as /tmp usually is.
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QVERIFY(QFile(victim).open(QIODevice::WriteOnly));
        // victim starts empty and owner-only; its size must still be 0 at the end, so nothing was
        // written through the planted link.
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        const QString planted = shared + QStringLiteral("/out.pcap");
        const QByteArray name = QFile::encodeName(planted);
        int reader = -1;
        if (kind == u"symbolic link") {
            QVERIFY(QFile::link(victim, planted));
        } else if (kind == u"FIFO") {
            // The reader is opened with O_NONBLOCK, so open returns with no writer yet; it stays
            // open so that anything written into the FIFO is caught in leaked.
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
            // The other user's reader, which must get nothing.
            reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
        } else {
            QFile file(planted);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("theirs") == 6);
        }
        // lchown gives the entry itself, not what a link points to, to uid and gid 65534.
        QCOMPARE(::lchown(name.constData(), 65534, 65534), 0);
        // Named directly, or through a link of ours outside the shared folder.
        const bool throughOurs = kind.startsWith(u"a link of ours");
        // For the fourth kind, a regular file is planted, and the recorder is given a link in the
        // test's own folder that points at it.
        const QString output = throughOurs ? dir.filePath(QStringLiteral("ours")) : planted;
        if (throughOurs)
            QVERIFY(QFile::link(planted, output));
        const Run r = run(kProgram, {"--j4", pty.slavePath(), "-w", output, "--duration", "0.5"});
        QByteArray leaked;
        if (reader >= 0) {
            // What the FIFO holds is read into leaked; it must stay empty.
            readWhatIsThere(reader, leaked);
            ::close(reader);
        }
        QCOMPARE(r.status, 1);
        // Two message forms: through our link, it names both the link and the planted entry it
        // leads to; named directly, it names the entry alone. Both add the owner's uid.
        QVERIFY2(r.err.contains(throughOurs
                                    ? QFile::encodeName(output) + ": refused: it leads to " + name +
                                          ", which belongs to another user"
                                    : name + ": refused: it belongs to another user"),
                 r.err.constData());
        QVERIFY(r.err.contains("(uid 65534)"));
        QCOMPARE(leaked, QByteArray());
        QCOMPARE(QFileInfo(victim).size(), 0);
        // The planted link is still a link, not replaced by a file, and a planted regular file
        // keeps its six bytes.
        QCOMPARE(QFileInfo(planted).isSymLink(), kind == u"symbolic link");
        if (kind != u"symbolic link" && kind != u"FIFO") {
            QFile file(planted);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("theirs"));
        }
        // Our own name in the same folder is written as usual.
        const QString own = shared + QStringLiteral("/own.pcap");
        // The refusal depends on the owner: in the same sticky folder, a new name of our own is
        // written.
        const Run mine = run(kProgram, {"--j4", pty.slavePath(), "-w", own, "--duration", "0.3"});
        QCOMPARE(mine.status, 0);
        QVERIFY(readPcapFile(own).valid);
    }

    void terminalsAreRefused_data() {
        QTest::addColumn<bool>("standardOutput"); // -w - with standard output on the terminal
        QTest::addColumn<QString>("message");
        QTest::newRow("-w TERMINAL") << false << "TERMINAL: is a terminal";
        QTest::newRow("-w - on a terminal") << true << "standard output is a terminal";
    }
    void terminalsAreRefused() {
        // The recorder never sends on a line: a pcap named onto a terminal would go out of it.
        QFETCH(bool, standardOutput);
        QFETCH(QString, message);
        Pty pty, line;
        const QByteArray slave = line.slavePath().toLocal8Bit();
        const Run r =
            run(kProgram,
                {"--j4", pty.slavePath(), "-w",
                 standardOutput ? QStringLiteral("-") : line.slavePath(), "--duration", "0.5"},
                [standardOutput, slave] {
                    if (!standardOutput)
                        return;
                    const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
                    if (fd >= 0)
                        ::dup2(fd, STDOUT_FILENO);
                });
        QCOMPARE(r.status, 1);
        message.replace(QStringLiteral("TERMINAL"), line.slavePath());
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        // Nothing came out of the other end of the line.
        QCOMPARE(line.read(4096, 200), QByteArray());
        // /dev/null is no terminal.
        QCOMPARE(
            run(kProgram, {"--j4", pty.slavePath(), "-w", "/dev/null", "--duration", "0.3"}).status,
            0);
    }

    void aFifoWaitsForItsReader() {
        // Said at once, and a stop signal ends the wait cleanly; then a reader gets the
        // recording.
        Pty pty;
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        {
            // This recorder lives in its own block, so its destructor has run before the second
            // one starts on the same FIFO.
            Recorder recorder({"--j4", pty.slavePath(), "-w", fifo, "-q"});
            QVERIFY2(recorder.says(fifo.toUtf8() + ": waiting for a reader on this FIFO"),
                     recorder.err.constData());
            QElapsedTimer clock;
            clock.start();
            const Run r = recorder.stop(SIGTERM);
            QVERIFY(!r.crashed);
            QCOMPARE(r.status, 0);
            // Under five seconds: the wait for a reader gives way to SIGTERM.
            QVERIFY(clock.elapsed() < 5000);
            QVERIFY2(r.err.contains("stopped while waiting for a reader"), r.err.constData());
        }
        Recorder recorder({"--j4", pty.slavePath(), "-w", fifo, "-q"});
        QVERIFY(recorder.says("waiting for a reader"));
        QFile reader(fifo);
        // Opening for reading lets the recorder's open for writing return; Unbuffered skips
        // QFile's own buffer.
        QVERIFY(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QThread::msleep(300);
        pty.writeAll("through the FIFO");
        QThread::msleep(300);
        const Run r = recorder.stop(SIGINT);
        QCOMPARE(r.status, 0);
        // Read only after the recorder has ended: the small recording sits in the pipe, and
        // readAll reaches end of file since the writer is gone.
        const PcapFile file = readPcap(reader.readAll());
        QVERIFY2(file.valid, qPrintable(file.fault));
        QCOMPARE(payloadOf(file.records, stream::kDataRxStart), QByteArray("through the FIFO"));
    }

    void aReaderThatWentAwayOnAQuietLine() {
        // Nothing comes on the line, and still the recorder sees that its reader has gone.
        int pipe[2];
        // O_CLOEXEC keeps the ends from leaking into other children; dup2 in the child gives the
        // write end as descriptor 1 without that flag, so the recorder keeps it across exec.
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        const int writeEnd = pipe[1];
        Pty pty;
        Recorder recorder({"--j4", pty.slavePath(), "-w", "-", "-q"},
                          [writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        ::close(writeEnd);
        // The file header and the lines at the start: all there is to write on a quiet line.
        QByteArray start;
        // Blocking reads until the 52 bytes of header and opening record have arrived, or the read
        // fails or reaches end of file.
        QVERIFY(waitFor([&] {
            char buffer[64];
            const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            if (n > 0)
                start.append(buffer, n);
            return n <= 0 || start.size() >= 24 + 28;
        }));
        // Exactly 24 + 28 = 52 bytes: nothing more is written while the line is quiet.
        QCOMPARE(start.size(), 24 + 28);
        QThread::msleep(200);
        ::close(pipe[0]);
        // With nothing to write, the recorder must still notice the closed read end and exit with
        // status 0 within five seconds.
        QVERIFY(recorder.process.waitForFinished(5000));
        QCOMPARE(recorder.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(recorder.process.exitCode(), 0);
    }

    void aSlowReaderDoesNotHoldUpAStop_data() {
        QTest::addColumn<bool>("byDuration"); // the stop: the duration's end, or SIGTERM
        QTest::newRow("SIGTERM") << false;
        QTest::newRow("--duration") << true;
    }
    void aSlowReaderDoesNotHoldUpAStop() {
        // Standard output into a pipe read at 10 KiB/s while the line brings far more: a stop
        // ends the recording within seconds, on whole records, and says what was left.
        QFETCH(bool, byDuration);
        int pipe[2];
        QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
        const int writeEnd = pipe[1];
        std::atomic<bool> done{false};
        QByteArray taken;
        // Joined also when a check fails before its end (the recorder then is killed, and the
        // read ends).
        std::jthread slowReader([&] {
            char buffer[1024];
            // At most 1024 bytes every 100 ms, about 10 KiB/s, against a feed of 90000 bytes/s.
            while (!done.load()) {
                const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                taken.append(buffer, n);
                QThread::msleep(100);
            }
        });
        Pty pty;
        QByteArray err;
        {
            QStringList arguments{"--j4", pty.slavePath(), "--baud", "921600", "-w", "-", "-q"};
            if (byDuration)
                arguments << "--duration"
                          << "3";
            // The child gets the pipe's write end as standard output; the test's own copy is
            // closed next, so the read end sees end of file once the recorder exits.
            Recorder recorder(arguments, [writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
            ::close(writeEnd);
            Feeder feeder(pty, traffic(4093, 7, 3), 90000);
            // Three seconds at 90000 bytes/s is about 270000 bytes of line data against roughly 30
            // KiB read, so a large backlog builds inside the recorder.
            QThread::msleep(3000);
            feeder.stop();
            QElapsedTimer clock;
            clock.start();
            if (!byDuration)
                recorder.signal(SIGTERM);
            QVERIFY(recorder.process.waitForFinished(15000));
            // The stop must end the recorder within ten seconds, however much is still unwritten.
            QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(recorder.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(recorder.process.exitCode(), 0);
            // Standard error is read after the process has ended, so all of it is there.
            err = recorder.process.readAllStandardError();
        }
        // The rest, at full speed now.
        done.store(true);
        slowReader.join();
        char buffer[65536];
        ssize_t n = 0;
        // Drains to end of file; the recorder has exited, so read returns 0 once the pipe is
        // empty.
        while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0)
            taken.append(buffer, n);
        ::close(pipe[0]);
        // With -q, standard error must be one line: the count of records and bytes dropped because
        // the reader was slow.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^quorvane-record: \\d+ records \\(\\d+ bytes\\) "
                                              "were not written: the reader of standard "
                                              "output was too slow\n$"))
                .match(QString::fromUtf8(err))
                .hasMatch(),
            err.constData());
        // What did get through must still be a valid pcap of whole records, more than the opening
        // one.
        const PcapFile file = readPcap(taken);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QVERIFY(file.records.size() > 1);
    }

    void closedStandardOutput() {
        // Said as it is; and a descriptor 1 closed at the start is lent to nothing else (it
        // once was the eventfd that received the recording).
        Pty pty;
        // The child closes descriptor 1 before exec, so -w - finds no standard output.
        const Run r = run(kProgram, {"--j4", pty.slavePath(), "-w", "-", "--duration", "0.3"},
                          [] { ::close(STDOUT_FILENO); });
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("quorvane-record: standard output is closed"), r.err.constData());
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("c.pcap"));
        pty.writeAll("x");
        const Run file = run(kProgram, {"--j4", pty.slavePath(), "-w", out, "--duration", "0.5"},
                             [] { ::close(STDOUT_FILENO); });
        // A file output must work even with descriptor 1 closed.
        QCOMPARE(file.status, 0);
        QVERIFY(readPcapFile(out).valid);
    }

    void longArgumentsAreCutInMessages_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // 100000 characters, far past any name limit. Each row gives the start of its message,
        // which must also show "..." and stay under 400 bytes in all.
        const QString longText(100000, u'x');
        QTest::newRow("unknown argument")
            << QStringList{"--j4", "PTY", "-w", "OUT", longText} << "unknown argument 'xxx";
        QTest::newRow("framing") << QStringList{"--j4", "PTY", "--framing", longText, "-w", "OUT"}
                                 << "--framing: 'xxx";
        QTest::newRow("output name")
            << QStringList{"--j4", "PTY", "-w", longText} << ": File name too long";
        QTest::newRow("port name") << QStringList{"--j4", longText, "-w", "OUT"} << "J4 (";
        // --detect is another mode of the program; its --rates argument must be cut in the same
        // way.
        QTest::newRow("detection's rates")
            << QStringList{"--detect", "--j4", "PTY", "--rates", longText} << "--rates: 'xxx";
    }
    void longArgumentsAreCutInMessages() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        Pty pty;
        QTemporaryDir dir;
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("PTY"), pty.slavePath());
            argument.replace(QStringLiteral("OUT"), dir.filePath(QStringLiteral("out.pcap")));
        }
        const Run r = run(kProgram, arguments);
        // Any failing status will do; the check is on the message.
        QVERIFY(r.status != 0);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.left(300).constData());
        QVERIFY2(r.err.contains("..."), r.err.left(300).constData());
        QVERIFY2(r.err.size() < 400, qPrintable(QString::number(r.err.size())));
    }

    void wiresharkExtcap() {
        QVERIFY(!tshark().isEmpty());
        // tshark finds extcaps in the personal configuration's extcap folder.
        const QString folder = home().filePath(QStringLiteral("config/wireshark/extcap"));
        QVERIFY(QDir().mkpath(folder));
        const QString link = folder + QStringLiteral("/quorvane-record");
        // Any link already there is removed first, since QFile::link does not overwrite an
        // existing entry.
        QFile::remove(link);
        QVERIFY(QFile::link(kProgram, link));
        const Run list = run(tshark(), {"-D"});
        QCOMPARE(list.status, 0);
        QVERIFY2(list.out.contains(". quorvane (Quorvane serial tap)"), list.out.constData());

        Pty pty;
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("live.pcap"));
        QProcess capture;
        capture.setProcessEnvironment(environment());
        // The -o preferences set the extcap's port and bit rate; -a duration:4 ends the capture
        // after four seconds, and -F pcap asks for the classic pcap format that readPcapFile
        // parses.
        capture.start(tshark(),
                      {"-i", "quorvane", "-o", "extcap.quorvane.j4:" + pty.slavePath(), "-o",
                       "extcap.quorvane.baud:57600", "-a", "duration:4", "-F", "pcap", "-w", out});
        QVERIFY(capture.waitForStarted());
        // Fed until tshark ends its capture; the first lines may come before the recorder opened
        // the port.
        QByteArray sent;
        for (int i = 0; capture.state() != QProcess::NotRunning && i < 300; ++i) {
            const QByteArray line = QByteArray("line ") + QByteArray::number(i) + ";";
            pty.writeAll(line);
            sent += line;
            capture.waitForFinished(50);
        }
        const Run r = finish(capture);
        QCOMPARE(r.status, 0);
        const PcapFile file = readPcapFile(out);
        QVERIFY2(file.valid, qPrintable(file.fault));
        const QByteArray rx = payloadOf(file.records, stream::kDataRxStart);
        // sent.contains(rx): the first lines may come before the port is open, so the recorded
        // bytes are a run inside what was sent, not its start; over 100 bytes shows data flowed.
        QVERIFY2(rx.size() > 100 && sent.contains(rx), rx.constData());
        QCOMPARE(file.records.first().event, stream::kStatusChange);
    }

    void aRingOnADiskSizedForIt() {
        // Room for exactly three files of 5 kB (two 4 KiB pages each): the oldest file goes
        // before the next is made, so the ring runs on a disk that holds --max-files files.
        Pty pty;
        // A 24k tmpfs for 5k files, three kept; --duration 3 ends the run by itself.
        SmallDisk disk(QStringLiteral("24k"),
                       {"--j4", pty.slavePath(), "-w", "DISK/ring.pcap", "--max-size", "5k",
                        "--max-files", "3", "--duration", "3", "-q"});
        if (!disk.skip.isEmpty())
            QSKIP(qPrintable(disk.skip));
        QThread::msleep(300);
        // 20000 bytes/s for about three seconds is some 60000 bytes, several times what the disk
        // holds.
        Feeder feeder(pty, traffic(1019, 3, 2), 20000);
        const Run r = disk.end();
        feeder.stop();
        // skip is checked again, since the mount can only fail inside the namespace, which end()
        // reports through status 99.
        if (!disk.skip.isEmpty())
            QSKIP(qPrintable(disk.skip));
        QVERIFY2(r.status == 0 && r.err.isEmpty(), r.err.constData());
        const QStringList names = entries(disk.kept);
        QCOMPARE(names.size(), 3);
        const QRegularExpression pattern(QStringLiteral("^ring_(\\d{5})_\\d{14}\\.pcap$"));
        int previous = 0;
        QByteArray tail;
        for (const QString& name : names) {
            const auto match = pattern.match(name);
            QVERIFY2(match.hasMatch(), qPrintable(name));
            const int number = match.captured(1).toInt();
            // Numbers above 3 show the oldest files were removed; consecutive numbers show the
            // kept ones follow each other.
            QVERIFY(number > 3 && (previous == 0 || number == previous + 1));
            previous = number;
            const QString path = QDir(disk.kept).filePath(name);
            const PcapFile file = readPcapFile(path);
            QVERIFY2(file.valid, qPrintable(file.fault));
            QString why;
            QVERIFY2(tsharkReads(path, &why), qPrintable(why));
            tail += payloadOf(file.records, stream::kDataRxStart);
        }
        // The kept files follow on without a gap (records are small when the line is read in
        // small pieces, so a full file holds well under 5 kB of bytes).
        QVERIFY2(tail.size() > 2000, qPrintable(QString::number(tail.size())));
        // contains, not endsWith: the feeder stops only after the recorder has ended, so bytes
        // sent after its end are in no file.
        QVERIFY(feeder.sent().contains(tail));
    }

    void theOutputRemovedWhileRecording_data() {
        QTest::addColumn<bool>("ring");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // For a single file, removing it or its folder ends the recording with status 1. For a
        // ring, a removed file leads to the next file, number 00002, with status 0, while a
        // removed folder still ends it. SUB stands for the folder.
        QTest::newRow("a file, its folder removed")
            << false << true << 1 << "out.pcap: removed while recording";
        QTest::newRow("a file removed")
            << false << false << 1 << "out.pcap: removed while recording";
        QTest::newRow("a ring, its folder removed")
            << true << true << 1 << ".pcap: removed while recording; SUB/out_00002_";
        QTest::newRow("a ring's file removed")
            << true << false << 0 << ".pcap: removed while recording; going on with SUB/out_00002_";
    }
    void theOutputRemovedWhileRecording() {
        QFETCH(bool, ring);
        QFETCH(bool, folder);
        QFETCH(int, status);
        QFETCH(QString, message);
        Pty pty;
        QTemporaryDir dir;
        const QString sub = dir.filePath(QStringLiteral("sub"));
        QVERIFY(QDir().mkpath(sub));
        QStringList arguments{"--j4", pty.slavePath(), "-w", sub + "/out.pcap", "-q"};
        // --max-size 1M makes a ring whose file does not fill in this test, so the only new file
        // comes from the removal.
        if (ring)
            arguments << "--max-size"
                      << "1M";
        Recorder recorder(arguments);
        // A ring's file name has a number and a time, so the name is read from the folder.
        QVERIFY(waitFor([&] { return entries(sub).size() == 1; }));
        const QString first = QDir(sub).filePath(entries(sub).first());
        pty.writeAll("before;");
        // Waits until "before;" is in the file.
        QVERIFY(waitFor([&] { return QFileInfo(first).size() > 24 + 28 + 28; }));
        QVERIFY(folder ? QDir(sub).removeRecursively() : QFile::remove(first));
        message.replace(QStringLiteral("SUB"), sub);
        QVERIFY2(recorder.says(message.toUtf8()), recorder.err.constData());
        Run r;
        if (status == 0) {
            pty.writeAll("after;");
            QVERIFY(waitFor([&] { return entries(sub).size() == 1; }));
            const QString next = QDir(sub).filePath(entries(sub).first());
            QVERIFY(next != first);
            QVERIFY(waitFor([&] { return QFileInfo(next).size() > 24 + 28 + 28; }));
            r = recorder.stop();
            const PcapFile file = readPcapFile(next);
            QVERIFY2(file.valid, qPrintable(file.fault));
            // The new file must open with a status record and hold only "after;", so nothing from
            // before the removal is repeated.
            QCOMPARE(file.records.first().event, stream::kStatusChange);
            QCOMPARE(payloadOf(file.records, stream::kDataRxStart), QByteArray("after;"));
        } else {
            // It ends by itself.
            QVERIFY(recorder.process.state() == QProcess::NotRunning ||
                    recorder.process.waitForFinished(10000));
            r = finish(recorder.process);
            r.err = recorder.err + r.err;
        }
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, status);
    }

    void shortOfMemoryWithASlowReader() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves far more address space than the limit leaves");
#endif
        // 120000 KiB of address space and a FIFO nobody reads for a while: the queue cannot
        // grow to its bound and the writer holds a batch. What cannot be held is dropped and
        // marked; the recording stays whole.
        Pty pty;
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("slow"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // Opened before the recorder and non-blocking, so the recorder's open for writing finds a
        // reader and returns.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        Recorder recorder({"--j4", pty.slavePath(), "-w", fifo, "-q"}, [] {
            // 120000 KiB is 122880000 bytes, set as both the soft and the hard limit of address
            // space.
            const rlimit limit{rlim_t{120000} * 1024, rlim_t{120000} * 1024};
            setrlimit(RLIMIT_AS, &limit);
        });
        QByteArray written;
        auto drain = [&] { readWhatIsThere(reader, written); };
        // More than the queue's bound, as fast as the pty takes it.
        const QByteArray block = traffic(1 << 20, 7, 3);
        std::atomic<bool> fed{false}, stopFeeding{false};
        std::thread feeding([&] {
            // Up to 80 blocks, stopping early when stopFeeding is set.
            for (int i = 0; i < 80 && !stopFeeding.load(); ++i)
                pty.writeAll(block, stopFeeding);
            fed.store(true);
        });
        auto ended = [&] {
            return recorder.process.state() == QProcess::NotRunning ||
                   recorder.process.waitForFinished(20);
        };
        // Waits up to two minutes for feeding to finish, returning early if the recorder exits.
        waitFor([&] { return fed.load() || ended(); }, 120000);
        stopFeeding.store(true);
        feeding.join();
        // The recorder must have lived through the feed under the limit; if it did end, its
        // standard error is shown.
        QVERIFY2(!ended(), recorder.process.readAllStandardError().constData());
        QThread::msleep(200);
        std::atomic<bool> done{false};
        // Now the FIFO is drained every millisecond, so the held batch and the records after it
        // can be written.
        std::thread reading([&] {
            while (!done.load()) {
                drain();
                QThread::msleep(1);
            }
        });
        QThread::msleep(500);
        // "after", written once reading has resumed, must come through as the end of the received
        // payload.
        pty.writeAll("after");
        QThread::msleep(300);
        const Run r = recorder.stop();
        done.store(true);
        reading.join();
        drain();
        ::close(reader);
        QVERIFY2(!r.crashed && r.status == 0, r.err.constData());
        const PcapFile file = readPcap(written);
        QVERIFY2(file.valid, qPrintable(file.fault));
        bool lost = false;
        // A capture-data-lost record with footer value 1 must mark what was dropped.
        for (const PcapRecord& record : file.records)
            lost = lost || (record.event == stream::kCaptureDataLost && record.footer == 1);
        QVERIFY(lost);
        QVERIFY(payloadOf(file.records, stream::kDataRxStart).endsWith("after"));
    }

    void noThreadAtTheStart_data() {
        QTest::addColumn<bool>("bothPorts");
        QTest::addColumn<qint64>("addressSpace");
        QTest::addColumn<qint64>("stack");
        // Thread stacks of 256 MiB in 420 MiB of address space: the program (about 60 MB) and
        // one port's watcher fit, the capture thread does not.
        QTest::newRow("no room for the capture thread")
            << false << (qint64(420) << 20) << (qint64(256) << 20);
        // Stacks larger than the address space: no thread at all.
        QTest::newRow("no room for a watcher") << true << (qint64(400) << 20) << (qint64(1) << 30);
    }
    void noThreadAtTheStart() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves far more address space than the limit leaves");
#endif
        QFETCH(bool, bothPorts);
        QFETCH(qint64, addressSpace);
        QFETCH(qint64, stack);
        Pty j4, j5;
        QTemporaryDir dir;
        QStringList arguments{"--j4",       j4.slavePath(),
                              "-w",         dir.filePath(QStringLiteral("never.pcap")),
                              "--duration", "1"};
        if (bothPorts)
            arguments << "--j5" << j5.slavePath();
        const Run r = run(kProgram, arguments, [addressSpace, stack] {
            // The stack limit is set first, then the address space, both soft and hard; glibc
            // sizes the default stack of threads made later from RLIMIT_STACK.
            const rlimit stacks{rlim_t(stack), rlim_t(stack)};
            setrlimit(RLIMIT_STACK, &stacks);
            const rlimit space{rlim_t(addressSpace), rlim_t(addressSpace)};
            setrlimit(RLIMIT_AS, &space);
        });
        QVERIFY(!r.crashed);
        // Status 1 and a message starting "cannot start: " show a thread that could not be made
        // was reported, not a crash.
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("quorvane-record: cannot start: "), r.err.constData());
        // Refused before the output was made.
        QCOMPARE(entries(dir.path()), QStringList());
    }
};

// Runs the private slots as tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(RecordToolsTest)
#include "test_record_tools.moc"
