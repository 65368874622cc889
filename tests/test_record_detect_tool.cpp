// SPDX-License-Identifier: GPL-3.0-or-later
// quorvane-record --detect as a program: its answers on a quiet pseudo-terminal, its command
// line, its help and man page. (Finding settings needs a receiver: test_detect and
// test_adapters_detect.)
#include "recordercore/Arguments.h"
#include "support/Pty.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <asm/termbits.h>
#include <atomic>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(QUORVANE_RECORD_PROGRAM);

struct Run {
    int status = -1;
    QByteArray out, err;
};

Run run(const QStringList& arguments) {
    QProcess process;
    process.start(kProgram, arguments);
    Run r;
    if (!process.waitForStarted(30000) || !process.waitForFinished(60000))
        return r;
    r.status = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

termios2 settingsOf(const QString& path) {
    termios2 t{};
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ::ioctl(fd, TCGETS2, &t);
    ::close(fd);
    return t;
}

} // namespace

class TestRecordDetectTool : public QObject {
    Q_OBJECT

private slots:
    // A quiet line: "not enough traffic" for the port, no command to record with, status 1; the
    // port's settings as they were, nothing written to it.
    void quietPort() {
        Pty pty;
        QVERIFY(pty.isValid());
        const termios2 before = settingsOf(pty.slavePath());
        const Run r = run({"--detect", "--j4", pty.slavePath(), "--timeout", "1"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.startsWith(("J4 " + pty.slavePath() + ": not enough traffic").toUtf8()),
                 r.out.constData());
        QVERIFY(!r.out.contains("To record"));
        const termios2 after = settingsOf(pty.slavePath());
        QCOMPARE(after.c_iflag, before.c_iflag);
        QCOMPARE(after.c_cflag, before.c_cflag);
        QCOMPARE(after.c_lflag, before.c_lflag);
        QCOMPARE(after.c_ospeed, before.c_ospeed);
        // The master reads what the slave side wrote (with no slave open, a read fails with EIO).
        char byte = 0;
        QVERIFY(::read(pty.master(), &byte, 1) <= 0);
    }

    // Both ports at once: the two listen side by side, so the time is one timeout, not two.
    void bothPortsAtOnce() {
        Pty j4, j5;
        QElapsedTimer clock;
        clock.start();
        const Run r =
            run({"--detect", "--j4", j4.slavePath(), "--j5", j5.slavePath(), "--timeout", "2"});
        QCOMPARE(r.status, 1);
        QVERIFY(r.out.contains(("J4 " + j4.slavePath() + ": not enough traffic").toUtf8()));
        QVERIFY(r.out.contains(("J5 " + j5.slavePath() + ": not enough traffic").toUtf8()));
        QVERIFY2(clock.elapsed() < 3800, qPrintable(QString::number(clock.elapsed())));
    }

    // Traffic on a pseudo-terminal: no UART receives it, every setting reads clean, so it says
    // that nothing can be told, offers no command and exits with 1.
    void pseudoTerminalWithTraffic() {
        Pty pty;
        QVERIFY(pty.isValid());
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const QByteArray sentence("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,"
                                      "46.9,M,,*47\r\n");
            while (!stop.load())
                pty.writePaced(sentence.repeated(4), 2000, stop);
        });
        const Run r = run({"--detect", "--j4", pty.slavePath(), "--timeout", "10"});
        stop.store(true);
        writer.join();
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.startsWith(("J4 " + pty.slavePath() + ": cannot tell").toUtf8()),
                 r.out.constData());
        QVERIFY2(r.out.contains("the port is a pseudo-terminal"), r.out.constData());
        QVERIFY(!r.out.contains("To record"));
    }

    void portThatIsNoPort() {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("plain")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const Run r = run({"--detect", "--j4", file.fileName()});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.out.contains("the port failed: not a serial port"), r.out.constData());
    }

    void badCommandLines_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no port") << QStringList{"--detect"} << "no port to listen on";
        QTest::newRow("recording option")
            << QStringList{"--detect", "--j4", "/dev/null", "-w", "x.pcap"} << "not '-w'";
        QTest::newRow("bad rates") << QStringList{"--detect", "--j4", "/dev/null", "--rates", "x"}
                                   << "--rates: 'x' is not a bit rate";
    }
    void badCommandLines() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run r = run(arguments);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    // The help and the man page tell of --detect and its options.
    void helpAndManPage() {
        const Run r = run({"--detect", "--help"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, recorder::helpText().toUtf8());
        for (const char* item : {"--detect", "--rates", "--timeout", "--verbose"})
            QVERIFY2(r.out.contains(item), item);
        QFile page(QStringLiteral(QUORVANE_SOURCE_DIR "/packaging/quorvane-record.1"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray man = page.readAll();
        for (const char* item : {"\\-\\-detect", "\\-\\-rates", "\\-\\-timeout", "\\-\\-verbose",
                                 "FINDING THE RATE AND FRAMING", "not enough traffic",
                                 "cannot tell", "pseudo-terminal"})
            QVERIFY2(man.contains(item), item);
    }
};

QTEST_GUILESS_MAIN(TestRecordDetectTool)
#include "test_record_detect_tool.moc"
