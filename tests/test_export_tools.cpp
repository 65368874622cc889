// SPDX-License-Identifier: GPL-3.0-or-later
// quorvane-export as a program, read by the tools its files are for: tshark decodes the pcap of
// the Modbus RTU example, sigrok-cli decodes the VCD back to every byte of both directions; the
// refusals, the exit statuses and the standard streams.
#include "export/Command.h"
#include "export/Formats.h"
#include "files/CaptureFileIO.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <sys/resource.h>

namespace {

const QString kProgram = QStringLiteral(QUORVANE_EXPORT_PROGRAM);
const QString kExample = QStringLiteral(QUORVANE_SOURCE_DIR "/examples/modbus-rtu.txt");
const QString kManPage = QStringLiteral(QUORVANE_SOURCE_DIR "/packaging/quorvane-export.1");

struct Run {
    int status = -1;
    bool crashed = false;
    QByteArray out, err;
};

// Runs a program to its end with HOME in a scratch folder, so that no preference of the host's
// user (a Wireshark profile, say) can change what the tools print.
Run run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
        const std::function<void()>& inChild = {}) {
    static QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    if (inChild)
        process.setChildProcessModifier(inChild);
    process.start(program, arguments);
    Run result;
    if (!process.waitForStarted(30000)) {
        result.err = "could not start " + program.toUtf8();
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(240000);
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.status = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

Run exportTool(const QStringList& arguments, const QByteArray& input = {}) {
    return run(kProgram, arguments, input);
}

// One of the consumers, which ./dev installs; a missing one fails the test with the reason.
QString consumer(const char* name) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (path.isEmpty())
        qWarning("%s is not installed (./dev installs it)", name);
    return path;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QStringList lines(const QByteArray& text) {
    QStringList list = QString::fromUtf8(text).split(u'\n');
    while (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

uint16_t modbusCrc(const QByteArray& bytes) {
    uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// The bytes sigrok's UART decoder finds on one line ("rx" or "tx") of a VCD file.
QByteArray uartBytes(const QString& sigrok, const QString& vcd, int baud, const char* line) {
    const Run r = run(sigrok, {"-i", vcd, "-I", "vcd", "-P",
                               QStringLiteral("uart:rx=RXD:tx=TXD:baudrate=%1").arg(baud), "-A",
                               QStringLiteral("uart=%1-data").arg(QLatin1String(line))});
    if (r.status != 0 || r.crashed) {
        qWarning("sigrok-cli failed: %s", r.err.constData());
        return "<sigrok-cli failed>";
    }
    QByteArray bytes;
    for (const QString& l : lines(r.out)) {
        if (!l.startsWith(u"uart-1: ") || l.size() != 10)
            return "<unexpected line: " + l.toUtf8() + ">";
        bytes.append(char(l.mid(8).toInt(nullptr, 16)));
    }
    return bytes;
}

} // namespace

class ExportToolsTest : public QObject {
    Q_OBJECT
private slots:
    void theModbusExampleIsACapture() {
        // Request on port 2 (TxD) and answer on port 1 (RxD), each with a correct CRC, a gap
        // between them and a handshake change.
        const files::ReadResult read = files::loadCaptureFile(kExample);
        const auto* capture = std::get_if<files::CaptureFileContent>(&read);
        QVERIFY(capture);
        QByteArray request, answer;
        int gaps = 0;
        for (const files::Slot& slot : capture->slotData) {
            if (exporter::isByte(slot.txd))
                request.append(char(slot.txd));
            if (exporter::isByte(slot.rxd))
                answer.append(char(slot.rxd));
            if (slot.txd == capture::kGapMarker && slot.rxd == capture::kGapMarker &&
                !request.isEmpty() && answer.isEmpty())
                ++gaps;
        }
        QCOMPARE(request.toHex(), QByteArray("1103006b00037687"));
        QCOMPARE(answer.toHex(), QByteArray("110306022b00000064c8ba"));
        QCOMPARE(modbusCrc(request), uint16_t(0)); // a frame with its CRC sums to 0
        QCOMPARE(modbusCrc(answer), uint16_t(0));
        QVERIFY(gaps >= 1);
        QVERIFY(std::any_of(
            capture->slotData.begin(), capture->slotData.end(),
            [&](const files::Slot& slot) { return slot.mask != capture->slotData.front().mask; }));
    }

    void tsharkDecodesTheModbusExample() {
        const QString tshark = consumer("tshark");
        QVERIFY(!tshark.isEmpty());
        QTemporaryDir dir;
        const QString pcap = dir.filePath("modbus.pcap");
        const Run exported = exportTool({"pcap", kExample, pcap});
        QCOMPARE(exported.status, 0);
        QCOMPARE(exported.err, QByteArray());
        // The RTAC payload decoded as Modbus RTU, with the CRC checked.
        const Run r = run(tshark, {"-r", pcap,
                                   "-d", "rtacser.data,mbrtu",
                                   "-o", "mbrtu.crc_verification:TRUE",
                                   "-T", "fields",
                                   "-E", "separator=;",
                                   "-e", "frame.number",
                                   "-e", "rtacser.eventtype",
                                   "-e", "rtacser.rts",
                                   "-e", "rtacser.cts",
                                   "-e", "rtacser.dtr",
                                   "-e", "rtacser.dsr",
                                   "-e", "rtacser.dcd",
                                   "-e", "rtacser.ring",
                                   "-e", "mbrtu.unit_id",
                                   "-e", "modbus.func_code",
                                   "-e", "modbus.reference_num",
                                   "-e", "modbus.word_cnt",
                                   "-e", "modbus.regnum16",
                                   "-e", "modbus.regval_uint16",
                                   "-e", "mbrtu.crc16.status",
                                   "-e", "modbus.request_frame"});
        QCOMPARE(r.status, 0);
        // frame; event; RTS CTS DTR DSR DCD RI; unit; function; reference; count; registers;
        // values; CRC good; the request of an answer.
        QCOMPARE(lines(r.out),
                 (QStringList{
                     "1;0x00;1;0;1;1;0;0;;;;;;;;",                          // RTS raised
                     "2;0x00;1;1;1;1;0;0;;;;;;;;",                          // CTS raised
                     "3;0x01;1;1;1;1;0;0;17;3;107;3;;;1;",                  // the request
                     "4;0x00;0;0;1;1;0;0;;;;;;;;",                          // both dropped
                     "5;0x02;0;0;1;1;0;0;17;3;;;107,108,109;555,0,100;1;3", // the answer
                 }));
    }

    void sigrokDecodesTheModbusExample() {
        const QString sigrok = consumer("sigrok-cli");
        QVERIFY(!sigrok.isEmpty());
        QTemporaryDir dir;
        const QString vcd = dir.filePath("modbus.vcd");
        QCOMPARE(exportTool({"vcd", kExample, vcd}).status, 0);
        // The Modbus decoder splits frames on an idle line: the gap marker between request and
        // answer must be one.
        const Run r = run(sigrok, {"-i", vcd, "-I", "vcd", "-P",
                                   "uart:rx=RXD:tx=TXD:baudrate=9600,modbus", "-A", "modbus"});
        QCOMPARE(r.status, 0);
        QCOMPARE(lines(r.out),
                 (QStringList{
                     "modbus-1: Slave ID: 17", "modbus-1: Function 3: Read Holding Registers",
                     "modbus-1: Start at address 0x6B / 30108", "modbus-1: Read 3 units of data",
                     "modbus-1: CRC correct", "modbus-1: Slave ID: 17",
                     "modbus-1: Function 3: Read Holding Registers", "modbus-1: Byte count: 6",
                     "modbus-1: 0x022B / 555", "modbus-1: 0x0000 / 0", "modbus-1: 0x0064 / 100",
                     "modbus-1: CRC correct"}));
    }

    void sigrokDecodesEveryByteValue_data() {
        QTest::addColumn<int>("baud");
        QTest::newRow("1200") << 1200;
        QTest::newRow("9600") << 9600;
        QTest::newRow("115200") << 115200;
        QTest::newRow("921600") << 921600;
    }
    void sigrokDecodesEveryByteValue() {
        QFETCH(int, baud);
        const QString sigrok = consumer("sigrok-cli");
        QVERIFY(!sigrok.isEmpty());
        // Port 1 brings 0..255 in order, port 2 the same values in another order; the slots mix
        // both in one slot, each alone, gap markers and line changes.
        QByteArray file("FALSE TRUE 200 '- '\r");
        QByteArray rxExpected, txExpected;
        const auto slot = [&](int txd, int rxd, int mask) {
            file += QByteArray::number(txd) + ' ' + QByteArray::number(rxd) + ' ' +
                    QByteArray::number(mask) + '\r';
            if (txd < 256)
                txExpected.append(char(txd));
            if (rxd < 256)
                rxExpected.append(char(rxd));
        };
        for (int i = 0; i < 256; ++i) {
            const int other = (i * 167 + 13) % 256;
            const int mask = i % 64;
            switch (i % 5) {
            case 0:
                slot(other, i, mask);
                break;
            case 1:
                slot(256, i, mask);
                slot(other, 256, mask);
                break;
            case 2:
                slot(other, 256, mask);
                slot(256, i, mask);
                break;
            case 3:
                slot(other, i, mask);
                slot(257, 257, mask);
                break;
            case 4:
                slot(other, i, mask);
                slot(256, 256, 63 - mask);
                break;
            }
        }
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("all.txt"), file));
        const QString vcd = dir.filePath("all.vcd");
        const Run exported =
            exportTool({"vcd", "--baud", QString::number(baud), dir.filePath("all.txt"), vcd});
        QCOMPARE(exported.status, 0);
        QCOMPARE(rxExpected.size(), 256);
        QCOMPARE(txExpected.size(), 256);
        QCOMPARE(uartBytes(sigrok, vcd, baud, "rx").toHex(' '), rxExpected.toHex(' '));
        QCOMPARE(uartBytes(sigrok, vcd, baud, "tx").toHex(' '), txExpected.toHex(' '));
    }

    // Standard streams and help

    void standardStreams_data() {
        QTest::addColumn<QString>("verb");
        QTest::newRow("pcap") << "pcap";
        QTest::newRow("vcd") << "vcd";
        QTest::newRow("csv") << "csv";
        QTest::newRow("summary") << "summary";
    }
    void standardStreams() {
        QFETCH(QString, verb);
        QTemporaryDir dir;
        const QString file = dir.filePath("out");
        QCOMPARE(exportTool({verb, kExample, file}).status, 0);
        const QByteArray written = contents(file);
        QVERIFY(!written.isEmpty());
        const Run toStdout = exportTool({verb, kExample, "-"});
        QCOMPARE(toStdout.status, 0);
        QCOMPARE(toStdout.out, written);
        const Run fromStdin = exportTool({verb, "-", "-"}, contents(kExample));
        QCOMPARE(fromStdin.status, 0);
        QCOMPARE(fromStdin.out, written);
        QCOMPARE(fromStdin.err, QByteArray());
    }

    void helpAndManPage() {
        const Run help = exportTool({"--help"});
        QCOMPARE(help.status, 0);
        QCOMPARE(help.out, exporter::helpText().toUtf8());
        QVERIFY(help.out.contains("synthetic"));
        // The man page documents every verb and option that --help does.
        const QByteArray man = contents(kManPage);
        // Its title line comes first, after the comment lines (the licence line).
        qsizetype title = 0;
        while (man.mid(title).startsWith(".\\\""))
            title = man.indexOf('\n', title) + 1;
        QVERIFY(man.mid(title).startsWith(".TH QUORVANE-EXPORT 1"));
        for (const char* item : {"pcap", "vcd", "csv", "summary", "\\-\\-baud", "\\-\\-gap",
                                 "\\-\\-help", "synthetic", "rtacser.data,mbrtu"})
            QVERIFY2(man.contains(item), item);
    }

    // Refusals

    void refusesACaptureFile_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // written to the name unless it is special
        QTest::newRow("binary") << "pcap"
                                << "image.png" << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
        QTest::newRow("invalid UTF-8") << "vcd"
                                       << "latin1.txt" << QByteArray("TRUE TRUE 20 '\xE9'\r");
        QTest::newRow("header of two fields") << "csv"
                                              << "short.txt" << QByteArray("TRUE TRUE\r");
        QTest::newRow("slot field not a number")
            << "summary"
            << "nine.txt" << QByteArray("TRUE TRUE 20 'z'\r1 2 3\r7 8 nine\r");
        QTest::newRow("empty") << "pcap"
                               << "empty.txt" << QByteArray("");
        QTest::newRow("missing") << "vcd"
                                 << "missing.txt" << QByteArray();
        QTest::newRow("a folder") << "csv"
                                  << "folder" << QByteArray();
    }
    void refusesACaptureFile() {
        QFETCH(QString, verb);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        const QString path = dir.filePath(name);
        if (name != u"missing.txt" && name != u"folder")
            QVERIFY(writeFile(path, bytes));
        const QStringList before = entries(dir.path());
        // The reason is the text the window shows for the same file.
        const files::ReadResult read = files::loadCaptureFile(path);
        const auto* error = std::get_if<files::ReadError>(&read);
        QVERIFY(error);
        const Run r = exportTool({verb, path, dir.filePath("out")});
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, exporter::kExitFailed);
        QCOMPARE(QString::fromUtf8(r.err),
                 QStringLiteral("quorvane-export: %1: %2\n").arg(path, error->message));
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(entries(dir.path()), before);
    }

    void refusesAnOutput_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder does not exist") << "missing/out.pcap"
                                               << "could not be written: No such file or directory";
        QTest::newRow("a folder") << "folder"
                                  << "could not be written: ";
        QTest::newRow("the capture itself") << "capture.txt"
                                            << "is the capture file itself; choose another output";
    }
    void refusesAnOutput() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        const QString capture = dir.filePath("capture.txt");
        QVERIFY(QFile::copy(kExample, capture));
        const QStringList before = entries(dir.path());
        const Run r = exportTool({"pcap", capture, dir.filePath(name)});
        QCOMPARE(r.status, exporter::kExitFailed);
        QVERIFY2(r.err.startsWith("quorvane-export: " + dir.filePath(name).toUtf8() + ": " +
                                  reason.toUtf8()),
                 r.err.constData());
        QCOMPARE(entries(dir.path()), before);
        QVERIFY(QDir(dir.filePath("folder")).isEmpty());
        QCOMPARE(contents(capture), contents(kExample));
    }

    void outputPastTheFileSizeLimit() {
        // `ulimit -f` in the program's own process: the write fails, the program says so and
        // ends normally, the old file stays and no temporary file is left.
        QTemporaryDir dir;
        QByteArray file("FALSE TRUE 200 '- '\r");
        for (int i = 0; i < 5000; ++i)
            file += "256 " + QByteArray::number(i % 256) + " 0\r";
        QVERIFY(writeFile(dir.filePath("capture.txt"), file));
        QVERIFY(writeFile(dir.filePath("old.vcd"), "the old export\n"));
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
        const Run r = run(kProgram, {"vcd", dir.filePath("capture.txt"), dir.filePath("old.vcd")},
                          {}, [limit] {
                              rlimit lower = limit;
                              lower.rlim_cur = 64 * 1024;
                              setrlimit(RLIMIT_FSIZE, &lower);
                          });
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, exporter::kExitFailed);
        QVERIFY2(r.err.startsWith("quorvane-export: " + dir.filePath("old.vcd").toUtf8() +
                                  ": could not be written: "),
                 r.err.constData());
        QCOMPARE(contents(dir.filePath("old.vcd")), QByteArray("the old export\n"));
        QCOMPARE(entries(dir.path()), (QStringList{"capture.txt", "old.vcd"}));
        // Without the limit the same export is written.
        QCOMPARE(exportTool({"vcd", dir.filePath("capture.txt"), dir.filePath("old.vcd")}).status,
                 0);
        QVERIFY(contents(dir.filePath("old.vcd")).size() > 64 * 1024);
    }

    void wrongCommandLines_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown verb") << QStringList{"wav", kExample, "-"};
        QTest::newRow("no output") << QStringList{"pcap", kExample};
        QTest::newRow("bad rate") << QStringList{"vcd", "--baud", "fast", kExample, "-"};
    }
    void wrongCommandLines() {
        QFETCH(QStringList, arguments);
        const Run r = exportTool(arguments);
        QCOMPARE(r.status, exporter::kExitUsage);
        QCOMPARE(r.out, QByteArray());
        QVERIFY(r.err.startsWith("quorvane-export: "));
        QVERIFY(r.err.endsWith("\nTry 'quorvane-export --help'.\n"));
    }
};

QTEST_GUILESS_MAIN(ExportToolsTest)
#include "test_export_tools.moc"
