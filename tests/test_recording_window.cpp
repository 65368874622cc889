// SPDX-License-Identifier: GPL-3.0-or-later
// A recording turned into a capture file by quorvane-export's capture verb, loaded in the window
// through the Load button: the rows show the recorded feed, slot for slot as the window's own
// acquisition would have filed it; a feed recorded by quorvane-record over pseudo-terminals, back
// in the window; and a capture sent through the pcap verb and back.
#include "files/CaptureFileIO.h"
#include "support/Pty.h"
#include "support/Recordings.h"
#include "support/WindowFixture.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>

namespace {

const QString kProgram = QStringLiteral(QUORVANE_EXPORT_PROGRAM);
const QString kRecorder = QStringLiteral(QUORVANE_RECORD_PROGRAM);
const QString kExample = QStringLiteral(QUORVANE_SOURCE_DIR "/examples/modbus-rtu.txt");

// Runs quorvane-export; the standard error when it failed, empty when it succeeded.
QByteArray exportTool(const QStringList& arguments) {
    QProcess process;
    process.start(kProgram, arguments);
    if (!process.waitForFinished(60000))
        return "did not finish";
    const QByteArray err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
               ? QByteArray()
               : "failed: " + err;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void load(WindowFixture& f, const QString& path) {
    f.dialogs.openReplies.push_back(path);
    f.click("LoadPB");
}

} // namespace

class RecordingWindowTest : public QObject {
    Q_OBJECT
private slots:
    void aRecordingLoadsAsItsFeed() {
        using namespace recordings;
        // Port 2 sends PING while port 1 answers ok in the same 10 ms tick; CTS rises; after a
        // quiet stretch port 1 sends HI. DSR (mask 8) and DTR (port 2's DSR, mask 4) are up
        // throughout.
        const QByteArray pcap = pcapOf({status(0, 0x14), tx(0, "PING", 0x14), rx(3, "ok", 0x14),
                                        status(100, 0x15), rx(550, "HI", 0x15)});
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("feed.pcap"), pcap));
        QCOMPARE(exportTool({"capture", dir.filePath("feed.pcap"), dir.filePath("feed.txt")}),
                 QByteArray());

        WindowFixture f;
        f.choosePorts();  // the rows of a port are drawn once it is chosen
        f.click("HexRB"); // the gap text of the hex format: "-  "
        load(f, dir.filePath("feed.txt"));
        QVERIFY(f.dialogs.messages.isEmpty());
        // The i-th bytes of one tick share a slot; the line change; the gap timer's tick at
        // 400 ms found nothing filed since the one at 200 ms; then HI.
        QCOMPARE(f.state().BufIndex, 8);
        QCOMPARE(f.txd(), QByteArray("PING"));
        QCOMPARE(f.rxd(), QByteArray("okHI"));
        QTRY_COMPARE(f.row("txd"), QStringLiteral("50 49 4E 47    -        "));
        QCOMPARE(f.row("rxd"), QStringLiteral("6F 6B          -  48 49 "));
        const QString low(12, u'_'), high(12, QChar(0x2014));
        QCOMPARE(f.row("cts"), low + high);
        QCOMPARE(f.row("dsr"), high + high);
        QCOMPARE(f.row("dtr"), high + high);
        QCOMPARE(f.row("rts"), low + low);
    }

    // The whole way: quorvane-record records a known feed from two pseudo-terminals, the capture
    // verb files it, the window loads it and its rows show that feed.
    void aFeedRecordedByTheRecorderLoadsAsItsFeed() {
        Pty j4, j5;
        QVERIFY(j4.isValid() && j5.isValid());
        QTemporaryDir dir;
        const QString pcap = dir.filePath("rec.pcap"), capture = dir.filePath("rec.txt");
        QProcess recorder;
        recorder.start(kRecorder, {"--j4", j4.slavePath(), "--j5", j5.slavePath(), "--baud", "9600",
                                   "-q", "-w", pcap});
        QVERIFY(recorder.waitForStarted(30000));
        // The file holds its header and the lines' starting state once the ports are open.
        QDeadlineTimer ready(20000);
        while (QFileInfo(pcap).size() <= 24 && !ready.hasExpired())
            QThread::msleep(10);
        QVERIFY2(QFileInfo(pcap).size() > 24, recorder.readAllStandardError().constData());

        // A request and its answer, a quiet stretch of more than two gap times, a second answer.
        QCOMPARE(j5.writeAll("PING"), 4);
        QThread::msleep(30);
        QCOMPARE(j4.writeAll("ok"), 2);
        QThread::msleep(700);
        QCOMPARE(j4.writeAll("HI"), 2);
        QThread::msleep(100);
        recorder.terminate(); // SIGTERM ends a recording cleanly
        QVERIFY(recorder.waitForFinished(20000));
        QCOMPARE(recorder.exitCode(), 0);
        QCOMPARE(exportTool({"capture", pcap, capture}), QByteArray());

        WindowFixture f;
        f.choosePorts();
        f.click("HexRB");
        load(f, capture);
        QVERIFY(f.dialogs.messages.isEmpty());
        QCOMPARE(f.txd(), QByteArray("PING"));
        QCOMPARE(f.rxd(), QByteArray("okHI"));
        // The quiet stretch is gap markers between the answers: "ok", markers, "HI".
        QTRY_VERIFY(f.row("rxd").contains(QStringLiteral("6F 6B ")));
        const QString rxd = f.row("rxd");
        const qsizetype ok = rxd.indexOf(QStringLiteral("6F 6B ")),
                        hi = rxd.indexOf(QStringLiteral("48 49 "));
        QVERIFY(ok >= 0 && hi > ok);
        QVERIFY2(rxd.mid(ok, hi - ok).count(QStringLiteral("-  ")) >= 2, qPrintable(rxd));
        QVERIFY(f.row("txd").startsWith(QStringLiteral("50 49 4E 47 ")));
    }

    void aCaptureThroughPcapAndBack() {
        QTemporaryDir dir;
        const QString pcap = dir.filePath("example.pcap"), back = dir.filePath("back.txt");
        QCOMPARE(exportTool({"pcap", kExample, pcap}), QByteArray());
        QCOMPARE(exportTool({"capture", pcap, back}), QByteArray());

        WindowFixture original;
        load(original, kExample);
        WindowFixture f;
        load(f, back);
        QVERIFY(f.dialogs.messages.isEmpty());
        // Every byte of both directions in order, and the lines where they end.
        QCOMPARE(f.txd(), original.txd());
        QCOMPARE(f.rxd(), original.rxd());
        QCOMPARE(f.state().pBuf[size_t(f.state().BufIndex)],
                 original.state().pBuf[size_t(original.state().BufIndex)]);
    }
};

QTEST_MAIN(RecordingWindowTest)
#include "test_recording_window.moc"
