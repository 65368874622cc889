// SPDX-License-Identifier: GPL-3.0-or-later
// A recording turned into a capture file by quorvane-export's capture verb, loaded in the window
// through the Load button: the rows show the recorded feed, slot for slot as the window's own
// acquisition would have filed it; and a capture sent through the pcap verb and back.
#include "files/CaptureFileIO.h"
#include "support/Recordings.h"
#include "support/WindowFixture.h"

#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>

namespace {

const QString kProgram = QStringLiteral(QUORVANE_EXPORT_PROGRAM);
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
