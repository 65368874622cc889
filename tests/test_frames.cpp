// SPDX-License-Identifier: GPL-3.0-or-later
// The framer: records cut at silences with their first byte's estimated time, frames found by
// the rules of Modbus RTU, DNP3 and IEC 60870-5-101 however the reads cut them, frames with a
// bad check, noise, errors, breaks and line changes at their place, and no byte lost, added or
// reordered by any chunking.
#include "frames/Crc.h"
#include "frames/Framer.h"
#include "stream/RecordingReader.h"
#include "support/Recordings.h"

#include <QRandomGenerator>
#include <QTest>

using recordings::kStart;

namespace {

// 9600 bit/s, 10 bits a character.
constexpr double kCharacterMs = 10.0 / 9.6;

struct Step {
    recordings::Record record;
    bool idle = false; // an idle() at the record's time instead of the record
};

std::vector<Step> steps(const std::vector<recordings::Record>& records) {
    std::vector<Step> out;
    out.reserve(records.size());
    for (const recordings::Record& record : records)
        out.push_back({record, false});
    return out;
}

Step idleAt(double ms) {
    return {recordings::status(ms, 0), true};
}

// Runs the records through a framer and reads what it wrote back with the recordings' reader.
std::vector<recordings::Record> framed(const frames::FramerSettings& settings,
                                       const std::vector<Step>& input, bool finish = true) {
    frames::Framer framer(settings);
    stream::RecordBatch out;
    for (const Step& step : input) {
        if (step.idle) {
            framer.idle(step.record.micros, out);
            continue;
        }
        stream::RecordingRecord record;
        record.micros = step.record.micros;
        record.event = step.record.event;
        record.lines = step.record.lines;
        record.footer = step.record.footer;
        record.payload = step.record.payload;
        framer.add(record, out);
    }
    if (finish)
        framer.finish(out);
    const QByteArray file = stream::fileHeader() + out.bytes();
    const stream::RecordingRead read = stream::readRecording(file);
    const auto* recording = std::get_if<stream::Recording>(&read);
    if (recording == nullptr) {
        qWarning() << "the framer's records do not read back:"
                   << std::get<stream::RecordingError>(read).message;
        return {};
    }
    std::vector<recordings::Record> records;
    for (const stream::RecordingRecord& r : recording->records)
        records.push_back({r.micros, r.event, r.lines, r.footer, r.payload.toByteArray()});
    return records;
}

// Records as text, one per line: "rx 01030000000a c5cd", "tx? ff" (unframed), "parity@1 41",
// "status"; with times when asked ("+12.345" ms after kStart).
QString describe(const std::vector<recordings::Record>& records, bool times = false) {
    QStringList lines;
    for (const recordings::Record& r : records) {
        QString line;
        switch (r.event) {
        case stream::kDataRxStart:
            line = QStringLiteral("rx");
            break;
        case stream::kDataTxStart:
            line = QStringLiteral("tx");
            break;
        case stream::kStatusChange:
            line = QStringLiteral("status");
            break;
        case stream::kParityError:
            line = QStringLiteral("parity");
            break;
        case stream::kFramingError:
            line = QStringLiteral("framing");
            break;
        case stream::kSerialBreak:
            line = QStringLiteral("break");
            break;
        default:
            line = QString::number(r.event);
        }
        if (r.footer == frames::kFooterUnframed)
            line += u'?';
        else if (r.footer != 0)
            line += QStringLiteral("@%1").arg(r.footer);
        if (!r.payload.isEmpty())
            line += u' ' + QString::fromLatin1(r.payload.toHex());
        if (times)
            line += (r.micros < kStart ? QStringLiteral(" -") : QStringLiteral(" +")) +
                    QString::number(double(std::abs(r.micros - kStart)) / 1000, 'f', 3);
        lines << line;
    }
    return lines.join(u'\n');
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

QByteArray modbus(const char* body) {
    QByteArray frame = hex(body);
    const uint16_t crc = frames::modbusCrc(
        std::span(reinterpret_cast<const uint8_t*>(frame.constData()), size_t(frame.size())));
    frame.append(char(crc & 0xFF)).append(char(crc >> 8));
    return frame;
}

void appendDnp3Crc(QByteArray& out, const QByteArray& block) {
    const uint16_t crc = frames::dnp3Crc(
        std::span(reinterpret_cast<const uint8_t*>(block.constData()), size_t(block.size())));
    out.append(block).append(char(crc & 0xFF)).append(char(crc >> 8));
}

// A DNP3 link frame: header block, then the user data in 16-byte blocks, each with its CRC.
QByteArray dnp3(uint8_t control, const QByteArray& data) {
    QByteArray header = hex("0564");
    header.append(char(5 + data.size())).append(char(control)).append(hex("0a000100"));
    QByteArray frame;
    appendDnp3Crc(frame, header);
    for (qsizetype at = 0; at < data.size(); at += 16)
        appendDnp3Crc(frame, data.mid(at, 16));
    return frame;
}

uint8_t sum(const QByteArray& bytes) {
    unsigned total = 0;
    for (const char c : bytes)
        total += uint8_t(c);
    return uint8_t(total);
}

QByteArray iecFixed(const QByteArray& controlAndAddress) {
    return hex("10") + controlAndAddress + char(sum(controlAndAddress)) + hex("16");
}

QByteArray iecVariable(const QByteArray& data) {
    return hex("68") + char(data.size()) + char(data.size()) + hex("68") + data + char(sum(data)) +
           hex("16");
}

frames::FramerSettings at9600(frames::Protocol protocol = frames::Protocol::None) {
    frames::FramerSettings settings;
    settings.protocol = protocol;
    settings.rate = 9600;
    settings.characterBits = 10;
    return settings;
}

// A frame's bytes read in chunks cut at `cuts`, each read when its last byte arrived (plus
// `latency` ms), the first byte starting at `ms`; returns the time the line is free again.
double readInChunks(std::vector<recordings::Record>& out, bool port1, double ms,
                    const QByteArray& bytes, const std::vector<int>& cuts, double latency = 0) {
    int from = 0;
    std::vector<int> ends = cuts;
    ends.push_back(int(bytes.size()));
    for (int end : ends) {
        end = std::min(end, int(bytes.size()));
        if (end <= from)
            continue;
        const double read = ms + end * kCharacterMs + latency;
        const QByteArray chunk = bytes.mid(from, end - from);
        out.push_back(port1 ? recordings::rx(read, chunk) : recordings::tx(read, chunk));
        from = end;
    }
    return ms + double(bytes.size()) * kCharacterMs;
}

QByteArray joined(const std::vector<recordings::Record>& records, uint8_t event) {
    QByteArray bytes;
    for (const recordings::Record& r : records)
        if (r.event == event)
            bytes += r.payload;
    return bytes;
}

} // namespace

class FramesTest : public QObject {
    Q_OBJECT
private slots:
    void defaultGaps_data();
    void defaultGaps();
    void silenceCuts_data();
    void silenceCuts();
    void idleWritesAFrameOnceItsSilencePassed();
    void protocolFrames_data();
    void protocolFrames();
    void faults_data();
    void faults();
    void everyByteOnceInOrder_data();
    void everyByteOnceInOrder();
};

void FramesTest::defaultGaps_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<int>("bits");
    QTest::addColumn<qint64>("gap");
    const int modbus = int(frames::Protocol::ModbusRtu), none = int(frames::Protocol::None);
    QTest::newRow("9600 8E1: 3.5 characters of 11 bits") << modbus << 9600u << 11 << qint64(4011);
    QTest::newRow("19200 8N1") << modbus << 19200u << 10 << qint64(1823);
    QTest::newRow("modbus above 19200") << modbus << 38400u << 10 << qint64(1750);
    QTest::newRow("none at 921600: as modbus") << none << 921600u << 10 << qint64(1750);
    QTest::newRow("dnp3 at 115200: as modbus")
        << int(frames::Protocol::Dnp3) << 115200u << 10 << qint64(1750);
    QTest::newRow("rate not known") << modbus << 0u << 10 << qint64(0);
}

void FramesTest::defaultGaps() {
    QFETCH(int, protocol);
    QFETCH(unsigned, rate);
    QFETCH(int, bits);
    QFETCH(qint64, gap);
    QCOMPARE(frames::defaultGapMicros(frames::Protocol(protocol), rate, bits), gap);
}

void FramesTest::silenceCuts_data() {
    QTest::addColumn<frames::FramerSettings>("settings");
    QTest::addColumn<std::vector<recordings::Record>>("input");
    QTest::addColumn<QString>("expected");
    using recordings::rx;
    using recordings::status;
    using recordings::tx;
    const frames::FramerSettings line = at9600();
    frames::FramerSettings unknown;
    frames::FramerSettings wide = at9600();
    wide.gapMicros = 50000;

    // 4 characters read at 10 ms started 4.167 ms before; the next 2 at 20 ms: 5.8 ms of
    // silence, above 3.5 characters (3.646 ms).
    QTest::newRow("a silence between two reads")
        << line << std::vector{rx(10, "ABCD"), rx(20, "EF")}
        << "rx 41424344 +5.833\nrx 4546 +17.917";
    // The second read's 4 characters started 0.033 ms after the first's ended.
    QTest::newRow("reads back to back are one frame")
        << line << std::vector{rx(10, "ABCD"), rx(14.2, "EFGH")} << "rx 4142434445464748 +5.833";
    QTest::newRow("a short silence is no cut")
        << line << std::vector{rx(10, "ABCD"), rx(13.0 + 2 * kCharacterMs, "EF")}
        << "rx 414243444546 +5.833";
    QTest::newRow("3.5 characters of silence cut")
        << line << std::vector{rx(10, "ABCD"), rx(10 + 3.65 + 2 * kCharacterMs, "EF")}
        << "rx 41424344 +5.833\nrx 4546 +13.650";
    // 8 characters read at 1 ms began 7.3 ms before the line change at 0: the frame's time is
    // taken as the change's, the file's times never go back.
    QTest::newRow("never before the previous record")
        << line << std::vector{status(0, 1), rx(1, "ABCDEFGH")}
        << "status +0.000\nrx 4142434445464748 +0.000";
    // Without a rate a record's time is its bytes' time, and 30 ms of silence cut.
    QTest::newRow("rate not known: 30 ms")
        << unknown << std::vector{rx(0, "AB"), rx(25, "CD"), rx(60, "EF")}
        << "rx 41424344 +0.000\nrx 4546 +60.000";
    QTest::newRow("a gap given") << wide << std::vector{rx(10, "AB"), rx(50, "CD"), rx(110, "EF")}
                                 << "rx 41424344 +7.917\nrx 4546 +107.917";
    // Frames found by the protocol in one read: the first began 16 characters before the read,
    // the second where the first ended.
    QTest::newRow("two frames in one read, each at its first byte")
        << at9600(frames::Protocol::ModbusRtu)
        << std::vector{rx(20, modbus("0103006b0003") + modbus("0106000100ff"))}
        << QString("rx 0103006b00037417 +3.333\nrx " + modbus("0106000100ff").toHex() + " +11.666");
    // Each direction is cut on its own; a line change that came while port 1's frame was open
    // waits behind it, and port 2's frame, which began before the change, is written before
    // the change.
    QTest::newRow("directions apart, a line change behind an open frame")
        << line
        << std::vector{rx(10, "ABCD"), status(11, 8), tx(13, "xy"), rx(14.2, "EF"), rx(40, "G")}
        << "rx 414243444546 +5.833\ntx 7879 +10.917\nstatus +11.000\nrx 47 +38.958";
}

void FramesTest::silenceCuts() {
    QFETCH(frames::FramerSettings, settings);
    QFETCH(std::vector<recordings::Record>, input);
    QFETCH(QString, expected);
    QCOMPARE(describe(framed(settings, steps(input)), true), expected);
}

void FramesTest::idleWritesAFrameOnceItsSilencePassed() {
    // Nothing is written while the silence may still be a pause inside the frame; the frame
    // is written at the first idle() after 3.5 characters, and a run longer than a record holds
    // goes on in the next.
    const std::vector<Step> open = {{recordings::rx(10, "ABCD")}, idleAt(12), idleAt(13.6)};
    QCOMPARE(describe(framed(at9600(), open, false)), QString());
    const std::vector<Step> closed = {{recordings::rx(10, "ABCD")}, idleAt(13.7)};
    QCOMPARE(describe(framed(at9600(), closed, false)), QStringLiteral("rx 41424344"));

    const QByteArray run(5000, 'x');
    const std::vector<recordings::Record> written =
        framed(at9600(), steps({recordings::rx(10000, run)}));
    QCOMPARE(written.size(), size_t(2));
    QCOMPARE(written[0].payload.size(), 4096);
    QCOMPARE(written[1].payload.size(), 904);
    // The second record starts where the 4096th character ended.
    const int64_t first = kStart + 10000000 - std::llround(5000 * kCharacterMs * 1000);
    QCOMPARE(written[0].micros, first);
    QCOMPARE(written[1].micros, first + std::llround(4096 * kCharacterMs * 1000));
}

void FramesTest::protocolFrames_data() {
    QTest::addColumn<frames::FramerSettings>("settings");
    QTest::addColumn<std::vector<recordings::Record>>("input");
    QTest::addColumn<QString>("expected");
    const QByteArray request = modbus("0103006b0003");
    const QByteArray response = modbus("010306022b00000064");
    const QByteArray write = modbus("011000010002040a0b0c0d");
    const QByteArray exception = modbus("018302");
    const QByteArray unknown = modbus("01412a2b2c");
    const QByteArray allModbus = request + response + write + exception + unknown;
    const QString modbusFrames =
        QStringList{"rx " + request.toHex(), "rx " + response.toHex(), "rx " + write.toHex(),
                    "rx " + exception.toHex(), "rx " + unknown.toHex()}
            .join(u'\n');
    const frames::FramerSettings modbusLine = at9600(frames::Protocol::ModbusRtu);

    std::vector<recordings::Record> oneChunk;
    readInChunks(oneChunk, true, 0, allModbus, {});
    QTest::newRow("modbus: five frames in one read") << modbusLine << oneChunk << modbusFrames;
    std::vector<recordings::Record> split;
    readInChunks(split, true, 0, allModbus, {3, 9, 10, 17, 30, 31, 40, 48});
    QTest::newRow("modbus: reads cut anywhere") << modbusLine << split << modbusFrames;
    // A 16 ms latency timer: reads 16 ms apart whatever the line did, so the silences the
    // times show are false; the frames' lengths and CRCs still find them.
    std::vector<recordings::Record> late;
    for (qsizetype at = 0; at < allModbus.size(); at += 15)
        late.push_back(recordings::rx(16.0 * double(int(at / 15) + 1), allModbus.mid(at, 15)));
    QTest::newRow("modbus: 15 characters every 16 ms") << modbusLine << late << modbusFrames;

    const QByteArray dnpShort = dnp3(0xC4, {});
    QByteArray data;
    for (int i = 0; i < 40; ++i)
        data.append(char(0x30 + i));
    const QByteArray dnpLong = dnp3(0x44, data);
    const QByteArray allDnp = dnpShort + dnpLong + dnpShort;
    const QString dnpFrames =
        QStringList{"tx " + dnpShort.toHex(), "tx " + dnpLong.toHex(), "tx " + dnpShort.toHex()}
            .join(u'\n');
    std::vector<recordings::Record> dnpSplit;
    readInChunks(dnpSplit, false, 0, allDnp, {1, 2, 11, 29, 30, 50});
    QTest::newRow("dnp3: reads cut anywhere")
        << at9600(frames::Protocol::Dnp3) << dnpSplit << dnpFrames;
    std::vector<recordings::Record> dnpOne;
    readInChunks(dnpOne, false, 0, allDnp, {});
    QTest::newRow("dnp3: three frames in one read")
        << at9600(frames::Protocol::Dnp3) << dnpOne << dnpFrames;

    const QByteArray fixed1 = iecFixed(hex("4901"));
    const QByteArray fixed2 = iecFixed(hex("490100"));
    const QByteArray variable = iecVariable(hex("0801640101000100000014"));
    const QByteArray allIec = fixed1 + hex("e5") + variable + fixed2 + fixed1;
    const QString iecFrames = QStringList{"rx " + fixed1.toHex(), "rx e5", "rx " + variable.toHex(),
                                          "rx " + fixed2.toHex(), "rx " + fixed1.toHex()}
                                  .join(u'\n');
    std::vector<recordings::Record> iecSplit;
    readInChunks(iecSplit, true, 0, allIec, {2, 5, 7, 20, 23});
    QTest::newRow("iec101: reads cut anywhere, one- and two-octet addresses")
        << at9600(frames::Protocol::Iec101) << iecSplit << iecFrames;
    std::vector<recordings::Record> iecOne;
    readInChunks(iecOne, true, 0, allIec, {});
    QTest::newRow("iec101: five frames in one read")
        << at9600(frames::Protocol::Iec101) << iecOne << iecFrames;
}

void FramesTest::protocolFrames() {
    QFETCH(frames::FramerSettings, settings);
    QFETCH(std::vector<recordings::Record>, input);
    QFETCH(QString, expected);
    QCOMPARE(describe(framed(settings, steps(input))), expected);
}

void FramesTest::faults_data() {
    QTest::addColumn<frames::FramerSettings>("settings");
    QTest::addColumn<std::vector<recordings::Record>>("input");
    QTest::addColumn<QString>("expected");
    using recordings::onPort;
    using recordings::rx;
    using recordings::status;
    using recordings::tx;
    const frames::FramerSettings line = at9600(frames::Protocol::ModbusRtu);
    const QByteArray request = modbus("0103006b0003");
    QByteArray wrong = request;
    wrong[7] = char(wrong[7] ^ 0x40);
    const QString requestText = "rx " + request.toHex();

    // Its bytes were one unit on the line, as long as its header says: a frame with a bad CRC.
    QTest::newRow("a wrong CRC closed by silence")
        << line
        << std::vector{rx(5, wrong.left(3)), rx(5 + 5 * kCharacterMs, wrong.mid(3)),
                       rx(40, request)}
        << "rx " + wrong.toHex() + "\n" + requestText;
    QTest::newRow("a wrong CRC, a good frame right after it")
        << line << std::vector{rx(10, wrong + request)}
        << "rx " + wrong.toHex() + "\n" + requestText;
    // The error record splits the frame where the byte was; the pieces fit no frame.
    QTest::newRow("a parity error inside a frame")
        << line
        << std::vector{rx(5, request.left(3)), onPort(5, stream::kParityError, 1, "\x6b"),
                       rx(10, request.mid(4)), rx(40, request)}
        << "rx? 010300\nparity@1 6b\nrx? 0003" + request.right(2).toHex() + "\n" + requestText;
    QTest::newRow("a break between frames")
        << line
        << std::vector{rx(5, request.left(4)), rx(5 + 4 * kCharacterMs, request.mid(4)),
                       onPort(20, stream::kSerialBreak, 1, hex("00")), rx(40, request)}
        << requestText + "\nbreak@1 00\n" + requestText;
    QTest::newRow("noise between frames, with and without silence")
        << line << std::vector{rx(10, request), rx(30, hex("ff00ff")), rx(60, hex("ff") + request)}
        << requestText + "\nrx? ff00ff\nrx? ff\n" + requestText;
    // Port 2's frame and a line change during port 1's frame are written after it, in time.
    QTest::newRow("a line change and the other port during a frame")
        << line
        << std::vector{rx(3, request.left(3)), status(4, 1), tx(6, hex("e5")),
                       rx(3 + 5 * kCharacterMs, request.mid(3))}
        << requestText + "\nstatus\ntx? e5";
    // Silence framing: the bytes before and after an error are runs of their own.
    QTest::newRow("silence framing: a framing error splits a run")
        << at9600()
        << std::vector{rx(5, "AB"), onPort(5, stream::kFramingError, 1, "C"), rx(6, "D")}
        << "rx 4142\nframing@1 43\nrx 44";
}

void FramesTest::faults() {
    QFETCH(frames::FramerSettings, settings);
    QFETCH(std::vector<recordings::Record>, input);
    QFETCH(QString, expected);
    QCOMPARE(describe(framed(settings, steps(input))), expected);
}

void FramesTest::everyByteOnceInOrder_data() {
    QTest::addColumn<int>("protocol");
    QTest::addColumn<double>("latency");
    QTest::addColumn<bool>("noise");
    for (const frames::Protocol protocol : {frames::Protocol::None, frames::Protocol::ModbusRtu,
                                            frames::Protocol::Dnp3, frames::Protocol::Iec101}) {
        const QByteArray name = frames::protocolName(protocol).toLatin1();
        QTest::addRow("%s, frames", name.constData()) << int(protocol) << 1.0 << false;
        QTest::addRow("%s, frames and noise", name.constData()) << int(protocol) << 1.0 << true;
        if (protocol != frames::Protocol::None)
            QTest::addRow("%s, 16 ms reads", name.constData()) << int(protocol) << 16.0 << false;
    }
}

void FramesTest::everyByteOnceInOrder() {
    QFETCH(int, protocol);
    QFETCH(double, latency);
    QFETCH(bool, noise);
    // Random frames of the protocol (random bytes without one) on both ports, 10 ms apart,
    // read in random chunks `latency` ms late at most, with errors and line changes between.
    QRandomGenerator random(uint32_t(protocol * 100 + latency + noise));
    const auto randomBytes = [&](int size) {
        QByteArray bytes;
        for (int i = 0; i < size; ++i)
            bytes.append(char(random.bounded(256)));
        return bytes;
    };
    const auto frame = [&]() -> QByteArray {
        switch (frames::Protocol(protocol)) {
        case frames::Protocol::ModbusRtu: {
            QByteArray body = hex("0103") + randomBytes(1);
            body[2] = char(random.bounded(60));
            body += randomBytes(uint8_t(body[2]));
            return modbus(body.toHex().constData());
        }
        case frames::Protocol::Dnp3:
            return dnp3(uint8_t(random.bounded(256)), randomBytes(random.bounded(250)));
        case frames::Protocol::Iec101:
            return random.bounded(3) == 0 ? iecFixed(randomBytes(2))
                                          : iecVariable(randomBytes(1 + random.bounded(200)));
        case frames::Protocol::None:
            break;
        }
        return randomBytes(1 + random.bounded(300));
    };
    std::vector<recordings::Record> input;
    std::vector<QByteArray> sent[2];
    QByteArray all[2];
    double free[2] = {0, 0};
    for (int i = 0; i < 300; ++i) {
        const int port = random.bounded(2);
        QByteArray bytes = frame();
        if (!noise)
            sent[port].push_back(bytes);
        else if (random.bounded(3) == 0)
            bytes = randomBytes(1 + random.bounded(8)) + bytes;
        std::vector<int> cuts;
        for (int k = random.bounded(4); k > 0; --k)
            cuts.push_back(random.bounded(int(bytes.size())));
        std::sort(cuts.begin(), cuts.end());
        const double start = std::max(free[0], free[1]) + 10;
        free[port] =
            readInChunks(input, port == 0, start, bytes, cuts, random.generateDouble() * latency);
        all[port] += bytes;
        if (random.bounded(10) == 0)
            input.push_back(recordings::status(free[port] + latency + 0.5, uint8_t(i)));
        if (noise && random.bounded(10) == 0)
            input.push_back(recordings::onPort(free[port] + latency + 0.5, stream::kParityError,
                                               port + 1, "!"));
    }
    std::stable_sort(input.begin(), input.end(),
                     [](const auto& a, const auto& b) { return a.micros < b.micros; });

    const std::vector<recordings::Record> written =
        framed(at9600(frames::Protocol(protocol)), steps(input));
    QVERIFY(!written.empty());
    QCOMPARE(joined(written, stream::kDataRxStart), all[0]);
    QCOMPARE(joined(written, stream::kDataTxStart), all[1]);
    qsizetype others = 0;
    for (const recordings::Record& r : input)
        others += r.event != stream::kDataRxStart && r.event != stream::kDataTxStart;
    qsizetype othersWritten = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        othersWritten +=
            written[i].event != stream::kDataRxStart && written[i].event != stream::kDataTxStart;
        if (i > 0)
            QVERIFY(written[i].micros >= written[i - 1].micros);
    }
    QCOMPARE(othersWritten, others);
    // Without noise every frame sent is one record, whole.
    for (int port = 0; port < 2 && !noise; ++port) {
        std::vector<QByteArray> got;
        for (const recordings::Record& r : written)
            if (r.event == (port == 0 ? stream::kDataRxStart : stream::kDataTxStart)) {
                QCOMPARE(r.footer, uint16_t(0));
                got.push_back(r.payload);
            }
        QCOMPARE(got.size(), sent[port].size());
        QVERIFY(got == sent[port]);
    }
}

QTEST_GUILESS_MAIN(FramesTest)
#include "test_frames.moc"
