// SPDX-License-Identifier: GPL-3.0-or-later
// quorvane-export as a program, read by the tools its files are for: tshark decodes the pcap of
// the Modbus RTU example and, through the Wireshark profiles the package installs, the frames
// verb's recordings; sigrok-cli decodes the VCD back to every byte of both directions; the
// refusals, the exit statuses and the standard streams; outputs that are not regular files, a
// full disk, and --version of both programs. A recording back to a capture file.
#include "export/Command.h"
#include "export/Exchanges.h"
#include "export/Formats.h"
#include "files/CaptureFileIO.h"
#include "support/Recordings.h"
#include "support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kProgram = QStringLiteral(QUORVANE_EXPORT_PROGRAM);
const QString kWindowProgram = QStringLiteral(QUORVANE_WINDOW_PROGRAM);
const QString kExample = QStringLiteral(QUORVANE_SOURCE_DIR "/examples/modbus-rtu.txt");
const QString kManPage = QStringLiteral(QUORVANE_SOURCE_DIR "/packaging/quorvane-export.1");

// Runs a program to its end with HOME in a scratch folder, so that no preference of the host's
// user (a Wireshark profile, say) can change what the tools print. `inChild` runs in the child
// after its standard streams are set up; `unset` names variables the program does not get, `set`
// gives others as NAME=VALUE.
Run run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
        const std::function<void()>& inChild = {}, const QStringList& unset = {},
        const QStringList& set = {}) {
    static QTemporaryDir home;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : unset)
        environment.remove(name);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (const QString& pair : set)
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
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
    return finish(process, 240000);
}

Run exportTool(const QStringList& arguments, const QByteArray& input = {}) {
    return run(kProgram, arguments, input);
}

// One of the consumers, which ./dev installs; a missing one fails the test with the reason.
QString consumer(const char* name) {
    QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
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

// The same character device as /dev/null (minor 3) or /dev/full (minor 7). Made in the test's
// folder where the test may make device nodes (as root), so that a fault which replaces the
// node by a file costs the test's node, not the host's; otherwise the host's own, which a user
// without root rights could not replace anyway.
QString memoryDevice(const QString& dir, const QString& name, unsigned minor) {
    const QByteArray own = QFile::encodeName(dir + u'/' + name);
    if (::mknod(own.constData(), S_IFCHR | 0666, makedev(1, minor)) == 0) {
        const int fd = ::open(own.constData(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return QFile::decodeName(own);
        }
        ::unlink(own.constData()); // a file system mounted nodev
    }
    return QStringLiteral("/dev/") + name;
}

// What kind of node the path is: "character device 1,7", "FIFO", "file", "none", ...
QString nodeKind(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("none");
    if (S_ISCHR(status.st_mode))
        return QStringLiteral("character device %1,%2")
            .arg(major(status.st_rdev))
            .arg(minor(status.st_rdev));
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("FIFO");
    if (S_ISREG(status.st_mode))
        return QStringLiteral("file");
    return QStringLiteral("other");
}

// A capture whose VCD is larger than 64 KiB.
QByteArray longCapture() {
    QByteArray file("FALSE TRUE 200 '- '\r");
    for (int i = 0; i < 5000; ++i)
        file += "256 " + QByteArray::number(i % 256) + " 0\r";
    return file;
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

// The sanitizers reserve terabytes of address space, so a limit on it says nothing of a
// sanitizer build.
#if defined(QUORVANE_SANITIZED) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The address space the program gets in the tests of its memory: its libraries take about
// 60 MiB of it, a recording read as a stream a few more.
constexpr rlim_t kAddressSpace = rlim_t{160} * 1024 * 1024;

// The bytes of one record of a recording, as recordings::pcapOf writes it.
QByteArray recordBytes(const recordings::Record& record) {
    return recordings::pcapOf({record}).mid(stream::kFileHeaderSize);
}

// A STATUS_CHANGE record without lines at `ms` after recordings::kStart, as recordBytes makes
// it, appended directly: some tests make millions.
void appendQuietStatus(QByteArray& out, int64_t ms) {
    const int64_t micros = recordings::kStart + ms * 1000;
    char record[28] = {};
    qToLittleEndian(uint32_t(micros / 1000000), record);
    qToLittleEndian(uint32_t(micros % 1000000), record + 4);
    qToLittleEndian(uint32_t(12), record + 8);
    qToLittleEndian(uint32_t(12), record + 12);
    qToBigEndian(uint32_t(micros / 1000000), record + 16);
    qToBigEndian(uint32_t(micros % 1000000), record + 20);
    out.append(record, sizeof record);
}

// Writes a recording into a FIFO from a thread of its own: the file header, then record(i) for
// i from 0 up to `count` (without end for -1), in pieces, until they are all out or the reader
// goes away.
class FifoFeed {
public:
    FifoFeed(const QString& path, const std::function<QByteArray(int64_t)>& record, int64_t count)
        : m_thread([=] { feed(path, record, count); }) {}
    ~FifoFeed() { m_thread.join(); }

private:
    static void feed(const QString& path, const std::function<QByteArray(int64_t)>& record,
                     int64_t count) {
        // A reader that goes away fails the write with EPIPE, not the test with SIGPIPE.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        // Waits for the program to open it, at most a minute.
        int fd = -1;
        for (int tries = 0; fd < 0 && tries < 6000; ++tries) {
            fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                QThread::msleep(10);
        }
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        QByteArray piece = recordings::pcapOf({});
        bool open = true;
        for (int64_t i = 0; open && (count < 0 || i < count); ++i) {
            piece += record(i);
            if (piece.size() >= 65536 || i + 1 == count) {
                open = ::write(fd, piece.constData(), size_t(piece.size())) == piece.size();
                piece.clear();
            }
        }
        if (open && !piece.isEmpty())
            (void)!::write(fd, piece.constData(), size_t(piece.size()));
        ::close(fd);
    }

    std::thread m_thread;
};

// An X display number no server of this host listens on (neither its socket file nor an
// abstract socket of that name).
QString absentDisplay() {
    QFile sockets(QStringLiteral("/proc/net/unix"));
    const QByteArray listening =
        sockets.open(QIODevice::ReadOnly) ? sockets.readAll() : QByteArray();
    for (int n = 7931;; ++n) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        if (!QFile::exists(socket) && !listening.contains(socket.toUtf8() + '\n'))
            return QStringLiteral(":%1").arg(n);
    }
}

// An input for `verb` in `dir`: a short recording holding a secret for capture, the Modbus
// example otherwise; empty when it could not be written.
QString inputFor(const QTemporaryDir& dir, const QString& verb) {
    const QString input = dir.filePath(verb == u"capture" ? "in.pcap" : "in.txt");
    const bool written =
        verb == u"capture"
            ? writeFile(input, recordings::pcapOf({recordings::status(0, 0x14),
                                                   recordings::rx(3, "secret", 0x14)}))
            : QFile::copy(kExample, input);
    return written ? input : QString();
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

    // A recording rewritten by the frames verb decodes in tshark through the profile the
    // package installs, which tshark is given by name: every frame of its protocol whole, every
    // checked CRC good, whether the recording held whole frames or reads that cut them
    // anywhere, framed by the protocol or by silences alone. The profiles are copied from the
    // source tree into a configuration folder of the test's own.
    void tsharkDecodesFramesWithTheProfiles_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QList<QByteArray>>("frames"); // sent in turn by port 1 and port 2
        QTest::addColumn<QByteArray>("good");          // what -V shows once for each good frame
        QTest::addColumn<int>("chunk");                // bytes a read holds; 0: a whole frame
        QTest::addColumn<bool>("byProtocol");          // --protocol, or silences only
        const auto modbus = [](const QByteArray& body) {
            const uint16_t crc = exporter::modbusCrc(body);
            return body + char(crc & 0xFF) + char(crc >> 8);
        };
        // A read, its answer, a write of two registers and its answer, a write-single and its
        // echo.
        const QList<QByteArray> modbusFrames{modbus(QByteArray::fromHex("0103006b0003")),
                                             modbus(QByteArray::fromHex("010306022b00000064")),
                                             modbus(QByteArray::fromHex("01100001000204000a0102")),
                                             modbus(QByteArray::fromHex("011000010002")),
                                             modbus(QByteArray::fromHex("110600010003")),
                                             modbus(QByteArray::fromHex("110600010003"))};
        const QByteArray modbusGood("[CRC-16 Status: Good]");
        QTest::newRow("modbus-rtu, whole frames")
            << "modbus-rtu" << modbusFrames << modbusGood << 0 << true;
        QTest::newRow("modbus-rtu, reads of 5")
            << "modbus-rtu" << modbusFrames << modbusGood << 5 << true;
        QTest::newRow("modbus-rtu, reads of 5, silences only")
            << "modbus-rtu" << modbusFrames << modbusGood << 5 << false;
        // DNP3's CRC (0x3D65, reflected, inverted) after its link header.
        const auto dnp3 = [](const QByteArray& header) {
            uint16_t crc = 0;
            for (const char c : header) {
                crc ^= uint8_t(c);
                for (int bit = 0; bit < 8; ++bit)
                    crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA6BC) : uint16_t(crc >> 1);
            }
            crc = uint16_t(~crc);
            return header + char(crc & 0xFF) + char(crc >> 8);
        };
        const QList<QByteArray> dnp3Frames{dnp3(QByteArray::fromHex("056405c901000004")),
                                           dnp3(QByteArray::fromHex("0564050b04000100"))};
        const QByteArray dnp3Good("[Data Link Header Checksum Status: Good]");
        QTest::newRow("dnp3, whole frames") << "dnp3" << dnp3Frames << dnp3Good << 0 << true;
        QTest::newRow("dnp3, reads of 4") << "dnp3" << dnp3Frames << dnp3Good << 4 << true;
        // IEC 60870-5-101: a fixed frame and a variable one (an interrogation), each with the
        // sum of its control field, address and data.
        const QList<QByteArray> iecFrames{QByteArray::fromHex("1049014a16"),
                                          QByteArray::fromHex("68090968530164010601000014d316")};
        const QByteArray iecGood("IEC 60870-5-101\n");
        QTest::newRow("iec101, whole frames") << "iec101" << iecFrames << iecGood << 0 << true;
        QTest::newRow("iec101, reads of 3") << "iec101" << iecFrames << iecGood << 3 << true;
    }

    void tsharkDecodesFramesWithTheProfiles() {
        QFETCH(QString, protocol);
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QByteArray, good);
        QFETCH(int, chunk);
        QFETCH(bool, byProtocol);
        const QString tshark = consumer("tshark");
        QVERIFY(!tshark.isEmpty());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        std::vector<recordings::Record> records{recordings::status(0, 0x18)};
        // 9600 8N1: a character takes 1.0417 ms; a read is stamped when its last byte came.
        constexpr double kCharacterMs = 10 * 1000.0 / 9600;
        for (qsizetype k = 0; k < frames.size(); ++k) {
            const double start = 50.0 * double(k + 1);
            const qsizetype step = chunk == 0 ? frames[k].size() : chunk;
            for (qsizetype from = 0; from < frames[k].size(); from += step) {
                const QByteArray piece = frames[k].mid(from, step);
                const double read = start + kCharacterMs * double(from + piece.size());
                records.push_back(k % 2 == 0 ? recordings::rx(read, piece)
                                             : recordings::tx(read, piece));
            }
        }
        const QString in = dir.filePath("in.pcap");
        const QString out = dir.filePath("frames.pcap");
        QVERIFY(writeFile(in, recordings::pcapOf(records)));
        const QStringList how = byProtocol ? QStringList{"--protocol", protocol} : QStringList{};
        const Run framed =
            exportTool(QStringList{"frames", "--baud", "9600"} + how + QStringList{in, out});
        QCOMPARE(framed.err, QByteArray());
        QCOMPARE(framed.status, 0);
        const QString config = dir.filePath("wireshark");
        QVERIFY(QDir().mkpath(config + "/profiles"));
        const QString profile = "quorvane-" + protocol;
        const QString source =
            QStringLiteral(QUORVANE_SOURCE_DIR "/packaging/wireshark/") + profile;
        QVERIFY(QDir().mkpath(config + "/profiles/" + profile));
        for (const QString& name : entries(source))
            QVERIFY(QFile::copy(source + '/' + name, config + "/profiles/" + profile + '/' + name));
        const Run r = run(tshark, {"-C", profile, "-r", out, "-V"}, {}, {}, {},
                          {"WIRESHARK_CONFIG_DIR=" + config});
        QCOMPARE(r.status, 0);
        QVERIFY2(!r.err.contains("rror") && !r.err.contains("arning"), r.err.constData());
        QVERIFY2(!r.out.contains("Malformed"), r.out.constData());
        QCOMPARE(r.out.count(good), frames.size());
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
        // After the comment lines (the licence) the page starts with its title.
        QStringList pageLines = QString::fromUtf8(man).split(u'\n');
        while (!pageLines.isEmpty() && pageLines.first().startsWith(u".\\\""))
            pageLines.removeFirst();
        QVERIFY(!pageLines.isEmpty());
        QVERIFY2(pageLines.first().startsWith(u".TH QUORVANE-EXPORT 1"),
                 qPrintable(pageLines.first()));
        for (const char* item : {"pcap",
                                 "vcd",
                                 "csv",
                                 "summary",
                                 "capture",
                                 "\\-\\-baud",
                                 "\\-\\-gap",
                                 "\\-\\-from",
                                 "\\-\\-to",
                                 "\\-\\-help",
                                 "\\-\\-version",
                                 "synthetic",
                                 "rtacser.data,mbrtu",
                                 "footer",
                                 "100000",
                                 "frames",
                                 "exchanges",
                                 "\\-\\-protocol",
                                 "\\-\\-frame\\-gap",
                                 "\\-\\-framing",
                                 "\\-\\-master",
                                 "\\-\\-timeout",
                                 "\\-\\-summary",
                                 "\\-\\-plot",
                                 "quorvane\\-modbus\\-rtu",
                                 "mbrtu.crc_verification:TRUE"})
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
        // The reason is the text the window shows for the same file, or the system's reason
        // where the file could not be found or read.
        const files::ReadResult read = files::loadCaptureFile(path);
        const auto* error = std::get_if<files::ReadError>(&read);
        QVERIFY(error);
        const Run r = exportTool({verb, path, dir.filePath("out")});
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, exporter::kExitFailed);
        QCOMPARE(
            QString::fromUtf8(r.err),
            QStringLiteral("quorvane-export: %1: %2\n")
                .arg(path, error->systemReason.isEmpty() ? error->message : error->systemReason));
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
                              lower.rlim_cur = rlim_t{64} * 1024;
                              setrlimit(RLIMIT_FSIZE, &lower);
                          });
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, exporter::kExitFailed);
        // EFBIG's reason: a write cut short by the limit used to end without one.
        QCOMPARE(QString::fromUtf8(r.err),
                 QStringLiteral("quorvane-export: %1: could not be written: File too large\n")
                     .arg(dir.filePath("old.vcd")));
        QCOMPARE(contents(dir.filePath("old.vcd")), QByteArray("the old export\n"));
        QCOMPARE(entries(dir.path()), (QStringList{"capture.txt", "old.vcd"}));
        // Without the limit the same export is written.
        QCOMPARE(exportTool({"vcd", dir.filePath("capture.txt"), dir.filePath("old.vcd")}).status,
                 0);
        QVERIFY(contents(dir.filePath("old.vcd")).size() > qsizetype{64} * 1024);
    }

    // A recording back to a capture

    void captureFromARecording() {
        using namespace recordings;
        QTemporaryDir dir;
        const QString recording = dir.filePath("feed.pcap"), out = dir.filePath("feed.txt");
        QVERIFY(
            writeFile(recording, pcapOf({status(0, 0x14), tx(0, "PING", 0x14), rx(3, "ok", 0x14),
                                         status(100, 0x15), rx(550, "HI", 0x15)})));
        // The recording is what tshark reads as RTAC serial.
        const QString tshark = consumer("tshark");
        QVERIFY(!tshark.isEmpty());
        const Run read = run(tshark, {"-r", recording, "-T", "fields", "-E", "separator=,", "-e",
                                      "rtacser.eventtype", "-e", "data.data"});
        QCOMPARE(read.status, 0);
        QCOMPARE(lines(read.out),
                 (QStringList{"0x00,", "0x01,50494e47", "0x02,6f6b", "0x00,", "0x02,4849"}));

        const Run r = exportTool({"capture", recording, out});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        // Port 2 first on each line; the i-th bytes of one tick share slot i; CTS rises (mask
        // 12 to 14); the gap timer's tick at 400 ms found nothing since the one at 200 ms.
        const QByteArray expected = "FALSE TRUE 200 '-'\r80 111 12\r73 107 12\r78 256 12\r"
                                    "71 256 12\r256 256 14\r257 257 14\r256 72 14\r256 73 14\r";
        QCOMPARE(contents(out), expected);
        const Run piped = exportTool({"capture", "-", "-"}, contents(recording));
        QCOMPARE(piped.status, 0);
        QCOMPARE(piped.out, expected);
        // Another gap time, and none.
        QVERIFY(exportTool({"capture", "--gap", "100", recording, out}).status == 0);
        QVERIFY(contents(out).startsWith("FALSE TRUE 100 '-'\r"));
        QCOMPARE(contents(out).count("257 257"), 3);
        QVERIFY(exportTool({"capture", "--gap=0", recording, out}).status == 0);
        QVERIFY(contents(out).startsWith("FALSE FALSE 200 '-'\r"));
        QCOMPARE(contents(out).count("257 257"), 0);
    }

    void captureOfARangeInLocalTime() {
        using namespace recordings;
        QTemporaryDir dir;
        const QString recording = dir.filePath("r.pcap"), out = dir.filePath("r.txt");
        QVERIFY(writeFile(recording, pcapOf({rx(0, "a"), rx(100, "b"), rx(200, "c")})));
        // 19:35 in India (UTC+05:30, no daylight saving) is 14:05 UTC.
        const QByteArray zone = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Asia/Kolkata");
        const Run r = exportTool(
            {"capture", "--from", "2026-12-13T19:35:00.05", "--to", "+0.15", recording, out});
        if (hadZone)
            qputenv("TZ", zone);
        else
            qunsetenv("TZ");
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.status, 0);
        QCOMPARE(contents(out), QByteArray("FALSE TRUE 200 '-'\r256 98 0\r"));
    }

    void captureSaysWhatItLeftOut() {
        using namespace recordings;
        QTemporaryDir dir;
        const QString recording = dir.filePath("r.pcap");
        QVERIFY(writeFile(recording, pcapOf({rx(0, "a"),
                                             onPort(1, 0x07, 5, "x"),
                                             {kStart + 2000, 0x42, 0, 0, "?"},
                                             rx(3, "b")})));
        const Run r = exportTool({"capture", recording, "-"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray("FALSE TRUE 200 '-'\r256 97 0\r256 98 0\r"));
        QCOMPARE(QString::fromUtf8(r.err),
                 QStringLiteral("quorvane-export: %1: 2 record(s) of an unknown event type or "
                                "port left out\n")
                     .arg(recording));
    }

    void captureRefusesARecording_data() {
        using namespace recordings;
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("reason");
        const QByteArray good = pcapOf({rx(0, "ab"), tx(20, "c")});
        QTest::newRow("a capture file")
            << "c.txt" << contents(kExample) << QStringList{} << "not a pcap file";
        QTest::newRow("missing") << "missing.pcap" << QByteArray() << QStringList{}
                                 << "No such file or directory";
        QTest::newRow("cut") << "cut.pcap" << good.chopped(1) << QStringList{}
                             << "record 2 (at byte 54) is 13 bytes long, past the end of the "
                                "file (12 bytes left): the file is cut";
        QTest::newRow("Ethernet") << "eth.pcap" << pcapOf({rx(0, "a")}, {false, false, 2, 1})
                                  << QStringList{}
                                  << "link type 1, not 250 (RTAC serial) as a recording has";
        QTest::newRow("more slots than a capture holds")
            << "long.pcap"
            << pcapOf({rx(0, QByteArray(60000, 'x')), rx(30, QByteArray(60000, 'y'))})
            << QStringList{}
            << "the range holds more than 100000 slots, the most a capture holds; the first slot "
               "past them comes from 2026-12-13T14:05:00.030000Z (+0.03 s after the first "
               "record). Narrow the range with --from and --to: --to +0.03 converts up to there, "
               "--from +0.03 the rest.";
        QTest::newRow("a range after the end")
            << "r.pcap" << good << QStringList{"--from", "+1"}
            << "--from (2026-12-13T14:05:01.000000Z) is after the recording's last record; the "
               "recording runs from 2026-12-13T14:05:00.000000Z to 2026-12-13T14:05:00.020000Z "
               "(+0.02 s)";
    }
    void captureRefusesARecording() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, options);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (name != u"missing.pcap")
            QVERIFY(writeFile(path, bytes));
        QVERIFY(writeFile(dir.filePath("out.txt"), "an older capture"));
        const QStringList before = entries(dir.path());
        const Run r = exportTool(QStringList{"capture"} + options +
                                 QStringList{path, dir.filePath("out.txt")});
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, exporter::kExitFailed);
        QCOMPARE(QString::fromUtf8(r.err),
                 QStringLiteral("quorvane-export: %1: %2\n").arg(path, reason));
        QCOMPARE(r.out, QByteArray());
        // Nothing written: the old output stays, no temporary file is left.
        QCOMPARE(entries(dir.path()), before);
        QCOMPARE(contents(dir.filePath("out.txt")), QByteArray("an older capture"));
    }

    // The recording is read as a stream, as far as the capture needs it: memory does not grow
    // with it. Run in an address space smaller than the input.
    void readsARecordingInBoundedMemory_data() {
        using namespace recordings;
        QTest::addColumn<QString>("input"); // zero, zero-stdin, sparse, endless, before-from, tiny
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("reason"); // the refusal, or "" for a capture
        QTest::addColumn<QByteArray>("capture");
        QTest::newRow("/dev/zero, not a pcap file")
            << "zero" << QStringList{} << "not a pcap file" << QByteArray();
        QTest::newRow("zeros without end on standard input")
            << "zero-stdin" << QStringList{} << "not a pcap file" << QByteArray();
        QTest::newRow("a sparse file of 1 GiB, one record as long as the file")
            << "sparse" << QStringList{}
            << "record 1 (at byte 24) is 1073741784 bytes long, beyond 262144, the longest record "
               "read"
            << QByteArray();
        QTest::newRow("a byte every tick without end")
            << "endless" << QStringList{}
            << "the range holds more than 100000 slots, the most a capture holds; the first slot "
               "past them comes from 2026-12-13T14:21:40.000000Z (+1000 s after the first "
               "record). Narrow the range with --from and --to: --to +1000 converts up to there, "
               "--from +1000 the rest."
            << QByteArray();
        // 1000 records of 200000 bytes, one a millisecond, before --from; then "ab".
        QTest::newRow("200 MB of records before --from")
            << "before-from" << QStringList{"--from", "+1"} << ""
            << QByteArray("FALSE TRUE 200 '-'\r256 97 0\r256 98 0\r");
        // 6000001 records of 28 bytes, a millisecond apart, that file nothing: the gap timer
        // ticks every 200 ms up to the last record's 6000 s, the first tick only starts the
        // count.
        QByteArray markers("FALSE TRUE 200 '-'\r");
        for (int i = 0; i < 29999; ++i)
            markers += "257 257 0\r";
        QTest::newRow("168 MB of tiny records") << "tiny" << QStringList{} << "" << markers;
    }
    void readsARecordingInBoundedMemory() {
        using namespace recordings;
        QFETCH(QString, input);
        QFETCH(QStringList, options);
        QFETCH(QString, reason);
        QFETCH(QByteArray, capture);
        if (kSanitized)
            QSKIP("a sanitizer build reserves more address space than the limit");
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("r.pcap"));
        const QString out = dir.filePath(QStringLiteral("out.txt"));
        std::optional<FifoFeed> feed;
        std::function<void()> inChild;
        if (input == u"zero") {
            path = QStringLiteral("/dev/zero");
        } else if (input == u"zero-stdin") {
            path = QStringLiteral("-");
            inChild = [] {
                const int zero = ::open("/dev/zero", O_RDONLY);
                ::dup2(zero, STDIN_FILENO);
            };
        } else if (input == u"sparse") {
            // The file header without a snap length, and a record header claiming the rest.
            const uint32_t length = (1U << 30) - 40;
            QByteArray head = pcapOf({}, {false, false, 2, 250, 0}) + QByteArray(16, '\0');
            qToLittleEndian(length, head.data() + 24 + 8);
            qToLittleEndian(length, head.data() + 24 + 12);
            QVERIFY(writeFile(path, head));
            QVERIFY(QFile::resize(path, qint64(1) << 30));
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            std::function<QByteArray(int64_t)> record;
            int64_t count = -1;
            if (input == u"endless") {
                record = [](int64_t i) { return recordBytes(rx(double(i) * 10, "x")); };
            } else if (input == u"before-from") {
                const QByteArray large(200000, 'x');
                record = [large](int64_t i) {
                    return recordBytes(i == 1000 ? rx(1000, "ab") : rx(double(i), large));
                };
                count = 1001;
            } else {
                record = [](int64_t i) {
                    QByteArray bytes;
                    appendQuietStatus(bytes, i);
                    return bytes;
                };
                count = 6000001;
            }
            feed.emplace(path, record, count);
        }
        const Run r =
            run(kProgram, QStringList{"capture"} + options + QStringList{path, out}, {}, [inChild] {
                const rlimit limit{kAddressSpace, kAddressSpace};
                ::setrlimit(RLIMIT_AS, &limit);
                if (inChild)
                    inChild();
            });
        feed.reset();
        QVERIFY2(!r.crashed, r.err.constData());
        if (reason.isEmpty()) {
            QCOMPARE(r.err, QByteArray());
            QCOMPARE(r.status, 0);
            QCOMPARE(contents(out), capture);
        } else {
            QCOMPARE(QString::fromUtf8(r.err),
                     QStringLiteral("quorvane-export: %1: %2\n").arg(path, reason));
            QCOMPARE(r.status, exporter::kExitFailed);
            QVERIFY(!QFile::exists(out));
        }
    }

    // A recording that shrinks while it is read (a recorder starting a new recording over it,
    // say) is a cut file. Mapped, it ended the program with SIGBUS.
    void recordingShrinkingWhileRead() {
        using namespace recordings;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.pcap"));
        const QString out = dir.filePath(QStringLiteral("out.txt"));
        // 64 MiB of status records with the same lines, a millisecond apart.
        constexpr int64_t kRecords = 2396744;
        QByteArray one;
        appendQuietStatus(one, 1234);
        QCOMPARE(one, recordBytes(status(1234, 0)));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray piece = pcapOf({});
            for (int64_t i = 0; i < kRecords; ++i) {
                appendQuietStatus(piece, i);
                if (piece.size() >= (1 << 20) || i + 1 == kRecords) {
                    QCOMPARE(file.write(piece), piece.size());
                    piece.clear();
                }
            }
        }
        // Cut it within the RTAC header of record 1799460, far ahead of where the program got
        // to, at a page boundary: a mapping gives zeros for the rest of the last page and a
        // signal for the pages after it.
        constexpr int64_t kWhole = 1799459;
        constexpr qint64 cut = 24 + kWhole * 28 + 20;
        static_assert(cut % 4096 == 0);
        QProcess process;
        process.start(kProgram, {"capture", path, out});
        QVERIFY(process.waitForStarted(30000));
        // Waits until it maps the file or has read from it.
        const QString proc = QStringLiteral("/proc/%1/").arg(process.processId());
        const QString target = QFileInfo(path).canonicalFilePath();
        const auto reading = [&] {
            if (contents(proc + "maps").contains(QFile::encodeName(target)))
                return true;
            for (int fd = 0; fd < 64; ++fd) {
                const QString name = QString::number(fd);
                if (QFile::symLinkTarget(proc + "fd/" + name) == target &&
                    !contents(proc + "fdinfo/" + name).startsWith("pos:\t0\n"))
                    return true;
            }
            return false;
        };
        QElapsedTimer waiting;
        waiting.start();
        while (!reading() && process.state() == QProcess::Running && waiting.elapsed() < 30000)
            QThread::usleep(200);
        QVERIFY(QFile::resize(path, cut));
        QVERIFY(process.waitForFinished(120000));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit,
                 qPrintable(QStringLiteral("ended by signal %1").arg(process.exitCode())));
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("quorvane-export: %1: record %2 (at byte %3) is 12 bytes long, "
                                "past the end of the file (4 bytes left): the file is cut\n")
                     .arg(path)
                     .arg(kWhole + 1)
                     .arg(24 + kWhole * 28));
        QCOMPARE(process.exitCode(), exporter::kExitFailed);
        QVERIFY(!QFile::exists(out));
    }

    void wrongCommandLines_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("unknown verb") << QStringList{"wav", kExample, "-"};
        QTest::newRow("no output") << QStringList{"pcap", kExample};
        QTest::newRow("bad rate") << QStringList{"vcd", "--baud", "fast", kExample, "-"};
        QTest::newRow("a range of a capture") << QStringList{"csv", "--to", "+1", kExample, "-"};
        QTest::newRow("a time that is none")
            << QStringList{"capture", "--from", "soon", kExample, "-"};
    }
    void wrongCommandLines() {
        QFETCH(QStringList, arguments);
        const Run r = exportTool(arguments);
        QCOMPARE(r.status, exporter::kExitUsage);
        QCOMPARE(r.out, QByteArray());
        QVERIFY(r.err.startsWith("quorvane-export: "));
        QVERIFY(r.err.endsWith("\nTry 'quorvane-export --help'.\n"));
    }

    // Hostile paths

    void namesTheSystemsReasonForACapture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "nosuch.txt"
                                 << "No such file or directory";
        QTest::newRow("in a missing folder") << "nosuch/capture.txt"
                                             << "No such file or directory";
        QTest::newRow("a folder") << "folder"
                                  << "Is a directory";
    }
    void namesTheSystemsReasonForACapture() {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        const Run r = exportTool({"csv", dir.filePath(name), dir.filePath("out.csv")});
        QCOMPARE(r.status, exporter::kExitFailed);
        QCOMPARE(QString::fromUtf8(r.err),
                 QStringLiteral("quorvane-export: %1: %2\n").arg(dir.filePath(name), reason));
        QCOMPARE(entries(dir.path()), QStringList{"folder"});
    }

    // A device or a FIFO is written in place; replacing it would have removed the node (as root
    // even /dev/null) and left a regular file in its place.
    void writesAnOutputThatIsNotARegularFileInPlace_data() {
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason"); // after "could not be written: "
        QTest::newRow("FIFO") << "fifo" << 0 << QString();
        QTest::newRow("null device") << "null" << 0 << QString();
        QTest::newRow("full device") << "full" << 1 << "No space left on device";
    }
    void writesAnOutputThatIsNotARegularFileInPlace() {
        QFETCH(QString, node);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const Run expected = exportTool({"csv", kExample, "-"});
        QCOMPARE(expected.status, 0);
        QString path;
        int reader = -1;
        if (node == u"fifo") {
            path = dir.filePath("fifo");
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            // A reader that does not block: the export (under a pipe's 64 KiB) waits in the FIFO
            // until the program has ended.
            reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
        } else {
            path = memoryDevice(dir.path(), node, node == u"null" ? 3 : 7);
        }
        const QString kind = nodeKind(path);
        const QStringList before = entries(dir.path());
        const Run r = exportTool({"csv", kExample, path});
        QByteArray received;
        if (reader >= 0) {
            char block[4096];
            ssize_t got = 0;
            while ((got = ::read(reader, block, sizeof block)) > 0)
                received.append(block, got);
            ::close(reader);
        }
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, status);
        QCOMPARE(QString::fromUtf8(r.err),
                 reason.isEmpty()
                     ? QString()
                     : QStringLiteral("quorvane-export: %1: could not be written: %2\n")
                           .arg(path, reason));
        QCOMPARE(nodeKind(path), kind);
        QVERIFY2(kind != u"file" && kind != u"none", qPrintable(kind));
        QCOMPARE(entries(dir.path()), before); // no temporary file
        if (node == u"fifo")
            QCOMPARE(received, expected.out);
    }

    // A full disk under a regular file: the system's reason, the old file kept, no temporary
    // file left. The disk is a 64 KiB tmpfs mounted in a mount namespace of the program's own,
    // so nothing of it is seen outside or outlives the run.
    void fullDiskKeepsTheOldFile() {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed");
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("disk"));
        const QString disk = dir.filePath("disk");
        const Run probe =
            run(unshare, {"-m", "mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk});
        if (probe.status != 0 || probe.crashed)
            QSKIP(qPrintable(QStringLiteral("a tmpfs in a mount namespace of its own is not "
                                            "permitted here (it needs root or CAP_SYS_ADMIN): ") +
                             QString::fromLocal8Bit(probe.err).trimmed()));
        QVERIFY(writeFile(dir.filePath("capture.txt"), longCapture()));
        const char* script = R"(mount -t tmpfs -o size=64k tmpfs "$1" || exit 99
printf 'the old export\n' >"$1/old.vcd"
"$2" vcd "$3" "$1/old.vcd"
status=$?
cat "$1/old.vcd"
ls -A "$1"
exit $status)";
        const Run r = run(unshare, {"-m", "sh", "-c", QString::fromLatin1(script), "sh", disk,
                                    kProgram, dir.filePath("capture.txt")});
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, exporter::kExitFailed);
        QCOMPARE(QString::fromUtf8(r.err),
                 QStringLiteral("quorvane-export: %1/old.vcd: could not be written: No space left "
                                "on device\n")
                     .arg(disk));
        QCOMPARE(r.out, QByteArray("the old export\nold.vcd\n"));
        QVERIFY(QDir(disk).isEmpty()); // the mount stayed in its namespace
    }

    // The capture under another name, or as the standard input, is still the capture: an export
    // there would replace what it is made from.
    void refusesToReplaceTheCapture_data() {
        QTest::addColumn<bool>("fromStandardInput");
        QTest::addColumn<QString>("output");
        QTest::newRow("a hard link to it") << false << "hard.txt";
        QTest::newRow("a symbolic link to it") << false << "soft.txt";
        QTest::newRow("standard input, its own name") << true << "capture.txt";
        QTest::newRow("standard input, a hard link") << true << "hard.txt";
    }
    void refusesToReplaceTheCapture() {
        QFETCH(bool, fromStandardInput);
        QFETCH(QString, output);
        QTemporaryDir dir;
        const QString capture = dir.filePath("capture.txt");
        QVERIFY(QFile::copy(kExample, capture));
        QCOMPARE(::link(QFile::encodeName(capture).constData(),
                        QFile::encodeName(dir.filePath("hard.txt")).constData()),
                 0);
        QVERIFY(QFile::link(capture, dir.filePath("soft.txt")));
        const QStringList before = entries(dir.path());
        const QByteArray captureName = QFile::encodeName(capture);
        const Run r =
            run(kProgram, {"csv", fromStandardInput ? "-" : capture, dir.filePath(output)}, {},
                [fromStandardInput, captureName] {
                    if (!fromStandardInput)
                        return;
                    const int fd = ::open(captureName.constData(), O_RDONLY);
                    if (fd >= 0)
                        ::dup2(fd, STDIN_FILENO);
                });
        QCOMPARE(r.status, exporter::kExitFailed);
        QCOMPARE(QString::fromUtf8(r.err),
                 QStringLiteral("quorvane-export: %1: is the capture file itself; choose another "
                                "output\n")
                     .arg(dir.filePath(output)));
        QCOMPARE(entries(dir.path()), before);
        QCOMPARE(contents(capture), contents(kExample));
    }

    void outputModes_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("existing"); // a 0644 file of that name is there before
        QTest::addColumn<bool>("shared");   // in a folder anyone may write to (sticky)
        QTest::addColumn<int>("mode");
        // What is made from a recording holds what it holds: the owner's alone.
        QTest::newRow("capture, new") << "capture" << false << false << 0600;
        QTest::newRow("capture, existing") << "capture" << true << false << 0600;
        QTest::newRow("capture, new in a shared folder") << "capture" << false << true << 0600;
        // A capture file's exports as before: 0666 less the umask, an existing file's own mode.
        QTest::newRow("pcap, new") << "pcap" << false << false << 0644;
        QTest::newRow("pcap, new in a shared folder") << "pcap" << false << true << 0644;
        QTest::newRow("csv, existing") << "csv" << true << false << 0644;
    }
    void outputModes() {
        QFETCH(QString, verb);
        QFETCH(bool, existing);
        QFETCH(bool, shared);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString input = inputFor(dir, verb);
        QVERIFY(!input.isEmpty());
        QString folder = dir.path();
        if (shared) {
            folder = dir.filePath("shared");
            QVERIFY(QDir().mkdir(folder));
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
        }
        const QString out = folder + QStringLiteral("/out");
        if (existing) {
            QVERIFY(writeFile(out, "old"));
            QCOMPARE(::chmod(QFile::encodeName(out).constData(), 0644), 0);
        }
        const Run r = run(kProgram, {verb, input, out}, {}, [] { ::umask(022); });
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(out).constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(int(info.st_mode & 07777), mode);
        QVERIFY(contents(out).size() > 3);
    }

    void refusesPlantedOutputNames_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("kind");
        for (const char* verb : {"csv", "capture"}) {
            for (const char* kind :
                 {"symbolic link", "dangling symbolic link", "FIFO", "regular file"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(verb, kind)))
                    << QString::fromLatin1(verb) << QString::fromLatin1(kind);
        }
    }
    void refusesPlantedOutputNames() {
        // Another user's entry in a folder anyone may write to is never written through, also
        // where the host's fs.protected_* settings are off: the entries belong to nobody (65534)
        // and the exporter runs as root.
        if (::geteuid() != 0)
            QSKIP("giving an entry to another user needs root");
        QFETCH(QString, verb);
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString input = inputFor(dir, verb);
        QVERIFY(!input.isEmpty());
        const QString shared = dir.filePath("shared");
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString victim = dir.filePath("victim");
        QVERIFY(writeFile(victim, "root's own"));
        const QString planted = shared + QStringLiteral("/out");
        const QByteArray name = QFile::encodeName(planted);
        int reader = -1;
        if (kind == u"symbolic link") {
            QVERIFY(QFile::link(victim, planted));
        } else if (kind == u"dangling symbolic link") {
            QVERIFY(QFile::link(dir.filePath("made"), planted));
        } else if (kind == u"FIFO") {
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
            reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(reader >= 0);
        } else {
            QVERIFY(writeFile(planted, "theirs"));
        }
        QCOMPARE(::lchown(name.constData(), 65534, 65534), 0);
        const Run r = exportTool({verb, input, planted});
        QByteArray leaked;
        if (reader >= 0) {
            readWhatIsThere(reader, leaked);
            ::close(reader);
        }
        QCOMPARE(r.status, exporter::kExitFailed);
        QVERIFY2(r.err.startsWith("quorvane-export: " + name +
                                  ": refused: it belongs to another user (uid 65534)"),
                 r.err.constData());
        QCOMPARE(leaked, QByteArray());
        QCOMPARE(contents(victim), QByteArray("root's own"));
        QVERIFY(!QFileInfo::exists(dir.filePath("made")));
        struct stat info {};
        QCOMPARE(::lstat(name.constData(), &info), 0);
        QCOMPARE(info.st_uid, uid_t(65534));
        if (kind == u"regular file")
            QCOMPARE(contents(planted), QByteArray("theirs"));
    }

    void refusesAPcapToATerminal_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("standardOutput"); // "-" with standard output on the terminal
        QTest::addColumn<QString>("message");     // empty: written
        QTest::newRow("pcap to a terminal's name")
            << "pcap" << false << "TERMINAL: is a terminal (a serial line, a console)";
        QTest::newRow("pcap to standard output, a terminal")
            << "pcap" << true << "standard output is a terminal, and a pcap file is not text";
        // Text is for a terminal too.
        QTest::newRow("csv to standard output, a terminal") << "csv" << true << "";
    }
    void refusesAPcapToATerminal() {
        QFETCH(QString, verb);
        QFETCH(bool, standardOutput);
        QFETCH(QString, message);
        int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        char slaveName[128];
        QVERIFY(::ptsname_r(master, slaveName, sizeof slaveName) == 0);
        const QByteArray slave = slaveName;
        const Run r = run(kProgram, {verb, kExample, standardOutput ? "-" : QString(slave)}, {},
                          [standardOutput, slave] {
                              if (!standardOutput)
                                  return;
                              const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
                              if (fd >= 0)
                                  ::dup2(fd, STDOUT_FILENO);
                          });
        QByteArray sent;
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            sent.append(buffer, n);
        ::close(master);
        if (message.isEmpty()) {
            QCOMPARE(r.status, 0);
            QVERIFY(sent.contains("slot,TxD,RxD"));
            return;
        }
        message.replace(QStringLiteral("TERMINAL"), QString::fromLocal8Bit(slave));
        QCOMPARE(r.status, exporter::kExitFailed);
        QVERIFY2(r.err.startsWith("quorvane-export: " + message.toUtf8()), r.err.constData());
        QCOMPARE(sent, QByteArray());
    }

    void longArgumentsAreCutInMessages_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString longText(100000, u'x');
        QTest::newRow("unknown option") << QStringList{"-" + longText} << "unknown option '-xxx";
        QTest::newRow("unknown verb") << QStringList{longText, kExample} << "unknown verb 'xxx";
        QTest::newRow("rate") << QStringList{"pcap", "--baud", longText, kExample, "-"}
                              << "not 'xxx";
        QTest::newRow("time") << QStringList{"capture", "--from=" + longText, kExample, "-"}
                              << "not 'xxx";
        QTest::newRow("one too many")
            << QStringList{"csv", kExample, "-", longText} << "unexpected argument 'xxx";
    }
    void longArgumentsAreCutInMessages() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run r = exportTool(arguments);
        QCOMPARE(r.status, exporter::kExitUsage);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.left(300).constData());
        QVERIFY2(r.err.contains("x...x"), r.err.left(300).constData());
        QVERIFY2(r.err.size() < 600, qPrintable(QString::number(r.err.size())));
    }

    void failedStandardStreams_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("stream"); // "closed output", "full output", "closed input"
        QTest::addColumn<QString>("message");
        const QString closedOutput =
            QStringLiteral("quorvane-export: standard output could not be written: Bad file "
                           "descriptor\n");
        const QString fullOutput =
            QStringLiteral("quorvane-export: standard output could not be written: No space left "
                           "on device\n");
        QTest::newRow("--help, closed") << QStringList{"--help"} << "closed output" << closedOutput;
        QTest::newRow("--help, full") << QStringList{"--help"} << "full output" << fullOutput;
        QTest::newRow("--version, closed")
            << QStringList{"--version"} << "closed output" << closedOutput;
        QTest::newRow("csv, closed")
            << QStringList{"csv", kExample, "-"} << "closed output" << closedOutput;
        QTest::newRow("vcd, full")
            << QStringList{"vcd", kExample, "-"} << "full output" << fullOutput;
        QTest::newRow("capture from a closed input")
            << QStringList{"csv", "-", "-"} << "closed input"
            << "quorvane-export: -: Bad file descriptor\n";
    }
    void failedStandardStreams() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, stream);
        QFETCH(QString, message);
        const bool input = stream == u"closed input";
        const bool full = stream == u"full output";
        const Run r = run(kProgram, arguments, {}, [input, full] {
            if (full) {
                const int fd = ::open("/dev/full", O_WRONLY);
                if (fd >= 0)
                    ::dup2(fd, STDOUT_FILENO);
            } else {
                ::close(input ? STDIN_FILENO : STDOUT_FILENO);
            }
        });
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, exporter::kExitFailed);
        QCOMPARE(QString::fromUtf8(r.err), message);
    }

    // Both programs name the project's version, the window's also without a display.
    void versions_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("out"); // what the output starts with
        const QString version = QStringLiteral(QUORVANE_VERSION);
        QTest::newRow("quorvane-export --version")
            << kProgram << QStringList{"--version"} << "quorvane-export " + version + "\n";
        QTest::newRow("quorvane --version")
            << kWindowProgram << QStringList{"--version"} << "quorvane " + version + "\n";
        QTest::newRow("quorvane --help")
            << kWindowProgram << QStringList{"--help"} << "Usage: quorvane [--help | --version]\n";
    }
    void versions() {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"))
                    .match(QStringLiteral(QUORVANE_VERSION))
                    .hasMatch());
        const Run r =
            run(program, arguments, {}, {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        QVERIFY2(r.out.startsWith(out.toUtf8()), r.out.constData());
        if (arguments.first() == u"--version")
            QCOMPARE(r.out, out.toUtf8());
    }

    // The window takes no argument of its own beyond --help and --version: anything else is a
    // usage error, never an empty window; without a display it says so instead of dumping core.
    void windowCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment"); // NAME=VALUE; none unsets the displays
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err"); // a line of standard error (Qt may say more)
        const QStringList offscreen{"QT_QPA_PLATFORM=offscreen"};
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << offscreen << 2
            << "quorvane: unknown option '--bogus'\nTry 'quorvane --help'.\n";
        QTest::newRow("a file name") << QStringList{"capture.txt"} << offscreen << 2
                                     << "quorvane: unexpected argument 'capture.txt': the window "
                                        "opens a capture with Load\n";
        QTest::newRow("a long option is cut")
            << QStringList{"--" + QString(100000, u'x')} << offscreen << 2
            << "quorvane: unknown option '--" + QString(36, u'x') + "..." + QString(38, u'x') +
                   "'\n";
        QTest::newRow("Qt's own options still work")
            << QStringList{"-platform", "offscreen", "--bogus"} << QStringList{} << 2
            << "quorvane: unknown option '--bogus'\n";
        QTest::newRow("no display named")
            << QStringList{} << QStringList{} << 1
            << "quorvane: no display found (DISPLAY and WAYLAND_DISPLAY are unset)";
        const QString display = absentDisplay();
        QTest::newRow("a display that is not there")
            << QStringList{} << QStringList{"DISPLAY=" + display} << 1
            << "quorvane: no display found: '" + display + "' could not be opened";
    }
    void windowCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(int, status);
        QFETCH(QString, err);
        const Run r = run(kWindowProgram, arguments, {}, {},
                          {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, environment);
        QVERIFY(!r.crashed);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.startsWith(err.toUtf8()) || r.err.contains("\n" + err.toUtf8()),
                 r.err.constData());
        QVERIFY(r.err.size() < 600);
        QCOMPARE(r.out, QByteArray());
    }
};

QTEST_GUILESS_MAIN(ExportToolsTest)
#include "test_export_tools.moc"
