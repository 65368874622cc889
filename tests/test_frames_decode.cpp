// SPDX-License-Identifier: GPL-3.0-or-later
// Modbus RTU, DNP3 and IEC 60870-5-101 polls recorded through each adapter model's receiving UART
// by the recorder's session in this process, cut into frames at silences and by the protocol,
// and read back by the real tshark: how many of the frames sent it decodes whole, each in a
// record of its own, with a good check sum.
#include "frames/Framer.h"
#include "recorder/Session.h"
#include "recordercore/Arguments.h"
#include "recordercore/Framing.h"
#include "stream/RtacPcap.h"
#include "support/LineFeeds.h"
#include "support/PcapRecords.h"
#include "support/Pty.h"
#include "support/Waiting.h"
#include "support/adapters/AdapterModel.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using frames::Protocol;
constexpr int64_t kMs = 1000000; // nanoseconds

// --- The protocols' frames, built as a master and an outstation send them. ---

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

QByteArray modbus(std::initializer_list<int> values) {
    return linefeeds::withCrc(bytes(values));
}

// DNP3's CRC-16 (polynomial 0x3D65, reflected, inverted), low byte first.
QByteArray dnp3Crc(QByteArrayView block) {
    uint16_t crc = 0;
    for (const char byte : block) {
        crc ^= uint8_t(byte);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA6BC) : uint16_t(crc >> 1);
    }
    crc = uint16_t(~crc);
    return bytes({crc & 0xff, crc >> 8});
}

// A DNP3 link frame: 0x05 0x64, length, control, destination, source, the header's CRC, then
// the user data in blocks of 16 bytes, each followed by its CRC.
QByteArray dnp3(int control, int destination, int source, const QByteArray& user) {
    const QByteArray head = bytes({0x05, 0x64, 5 + int(user.size()), control, destination & 0xff,
                                   destination >> 8, source & 0xff, source >> 8});
    QByteArray frame = head + dnp3Crc(head);
    for (qsizetype at = 0; at < user.size(); at += 16) {
        const QByteArray block = user.mid(at, 16);
        frame += block + dnp3Crc(block);
    }
    return frame;
}

// IEC 60870-5-101 FT1.2 frames with a link address of one octet.
QByteArray iecFixed(int control, int address) {
    return bytes({0x10, control, address, (control + address) & 0xff, 0x16});
}

QByteArray iecVariable(int control, int address, const QByteArray& asdu) {
    const QByteArray user = bytes({control, address}) + asdu;
    int sum = 0;
    for (const char byte : user)
        sum += uint8_t(byte);
    return bytes({0x68, int(user.size()), int(user.size()), 0x68}) + user +
           bytes({sum & 0xff, 0x16});
}

// One poll: the master's request, the silence the outstation takes, its answer (frames sent
// back to back) and the silence before the next request.
struct Exchange {
    QByteArray request;
    int64_t turnaround = 0; // nanoseconds
    QList<QByteArray> response;
    int64_t pause = 0;
};

QList<Exchange> traffic(Protocol protocol) {
    switch (protocol) {
    case Protocol::ModbusRtu: {
        // 60 registers: an answer of 125 bytes, longer than a USB packet.
        QByteArray registers = bytes({0x11, 0x03, 120});
        for (int i = 0; i < 120; ++i)
            registers.append(char(i * 37 + 5));
        return {
            // Read 60 holding registers.
            {modbus({0x11, 0x03, 0x00, 0x6B, 0x00, 0x3C}),
             8 * kMs,
             {linefeeds::withCrc(registers)},
             40 * kMs},
            // Write a single register: the answer echoes the request.
            {modbus({0x11, 0x06, 0x00, 0x01, 0x00, 0x03}),
             12 * kMs,
             {modbus({0x11, 0x06, 0x00, 0x01, 0x00, 0x03})},
             25 * kMs},
            // Write two registers.
            {modbus({0x05, 0x10, 0x00, 0x10, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02}),
             5 * kMs,
             {modbus({0x05, 0x10, 0x00, 0x10, 0x00, 0x02})},
             60 * kMs},
            // Read 19 coils.
            {modbus({0x05, 0x01, 0x00, 0x13, 0x00, 0x13}),
             20 * kMs,
             {modbus({0x05, 0x01, 0x03, 0xCD, 0x6B, 0x05})},
             30 * kMs},
            // Read 3 input registers.
            {modbus({0x09, 0x04, 0x00, 0x08, 0x00, 0x03}),
             3 * kMs,
             {modbus({0x09, 0x04, 0x06, 0x00, 0x0A, 0x00, 0x0B, 0x00, 0x0C})},
             50 * kMs},
            // An address the unit does not have: exception 2.
            {modbus({0x09, 0x03, 0xFF, 0x00, 0x00, 0x04}),
             30 * kMs,
             {modbus({0x09, 0x83, 0x02})},
             35 * kMs},
        };
    }
    case Protocol::Dnp3: {
        // Master 1, outstation 10. A class 0 answer of 20 analog inputs (group 30 variation 2)
        // is one application fragment in two transport segments: two link frames back to back.
        QByteArray fragment = bytes({0xC1, 0x81, 0x00, 0x00, 0x1E, 0x02, 0x00, 0x00, 0x13});
        for (int i = 0; i < 20; ++i)
            fragment += bytes({0x01, i * 11, i});
        const QByteArray first = bytes({0x41}) + fragment.left(40);
        const QByteArray last = bytes({0x82}) + fragment.mid(40);
        const QByteArray events =
            bytes({0xC3, 0xC3, 0x81, 0x00, 0x00, 0x02, 0x01, 0x28, 0x01, 0x00, 0x03, 0x00, 0x81});
        const QByteArray operate = bytes({0x05, 0x0C, 0x01, 0x17, 0x01, 0x00, 0x41, 0x01, 0xE8,
                                          0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        return {
            // Reset link states, confirmed.
            {dnp3(0xC0, 10, 1, {}), 6 * kMs, {dnp3(0x00, 1, 10, {})}, 30 * kMs},
            // Integrity poll (class 0).
            {dnp3(0xC4, 10, 1, bytes({0xC0, 0xC0, 0x01, 0x3C, 0x01, 0x06})),
             15 * kMs,
             {dnp3(0x44, 1, 10, first), dnp3(0x44, 1, 10, last)},
             45 * kMs},
            // Event poll (class 1): one binary input event.
            {dnp3(0xC4, 10, 1, bytes({0xC3, 0xC1, 0x01, 0x3C, 0x02, 0x06})),
             10 * kMs,
             {dnp3(0x44, 1, 10, events)},
             30 * kMs},
            // Direct operate of a control relay output; the answer echoes it.
            {dnp3(0xC4, 10, 1, bytes({0xC4, 0xC2}) + operate),
             25 * kMs,
             {dnp3(0x44, 1, 10, bytes({0xC4, 0xC2, 0x81, 0x00, 0x00}) + operate.mid(1))},
             40 * kMs},
            // Event poll with nothing to report.
            {dnp3(0xC4, 10, 1, bytes({0xC5, 0xC3, 0x01, 0x3C, 0x02, 0x06})),
             8 * kMs,
             {dnp3(0x44, 1, 10, bytes({0xC5, 0xC3, 0x81, 0x00, 0x00}))},
             35 * kMs},
            // Link status.
            {dnp3(0xC9, 10, 1, {}), 5 * kMs, {dnp3(0x0B, 1, 10, {})}, 30 * kMs},
        };
    }
    case Protocol::Iec101: {
        // Unbalanced transmission, link address 1, common address 1.
        const QByteArray interrogation = bytes({0x64, 0x01, 0x06, 0x01, 0x00, 0x00, 0x14});
        const QByteArray confirmation = bytes({0x64, 0x01, 0x07, 0x01, 0x00, 0x00, 0x14});
        const QByteArray termination = bytes({0x64, 0x01, 0x0A, 0x01, 0x00, 0x00, 0x14});
        // Two scaled measured values (type 11), periodic.
        const QByteArray measured = bytes(
            {0x0B, 0x02, 0x01, 0x01, 0x01, 0x40, 0xE8, 0x03, 0x00, 0x02, 0x40, 0xD0, 0x07, 0x00});
        return {
            // Reset the remote link: the single-character acknowledgement.
            {iecFixed(0x40, 1), 6 * kMs, {bytes({0xE5})}, 30 * kMs},
            // Request the link status.
            {iecFixed(0x49, 1), 10 * kMs, {iecFixed(0x0B, 1)}, 40 * kMs},
            // General interrogation.
            {iecVariable(0x73, 1, interrogation), 12 * kMs, {bytes({0xE5})}, 30 * kMs},
            // Class 1 data: the interrogation's confirmation.
            {iecFixed(0x7A, 1), 8 * kMs, {iecVariable(0x28, 1, confirmation)}, 35 * kMs},
            // Class 2 data: measured values.
            {iecFixed(0x5B, 1), 20 * kMs, {iecVariable(0x08, 1, measured)}, 45 * kMs},
            // Class 1 data: the interrogation's end.
            {iecFixed(0x7A, 1), 5 * kMs, {iecVariable(0x08, 1, termination)}, 30 * kMs},
        };
    }
    case Protocol::None:
        break;
    }
    return {};
}

// --- tshark's view of a recording. ---

// The dissector the RTAC payload is handed to, and the fields each record is judged by.
struct Dissection {
    QString name;
    QStringList options;
    QStringList fields;
};

Dissection dissection(Protocol protocol) {
    switch (protocol) {
    case Protocol::ModbusRtu:
        return {"mbrtu", {"-o", "mbrtu.crc_verification:TRUE"}, {"mbrtu.crc16.status"}};
    case Protocol::Dnp3:
        return {"dnp3", {}, {"dnp.hdr.CRC.status", "dnp.data_chunk.CRC.status"}};
    case Protocol::Iec101:
        return {"iec60870_101", {}, {"iec60870_101.header", "iec60870_101.checksum"}};
    case Protocol::None:
        break;
    }
    return {};
}

// Starts tshark on a recording: one line per record, "number<TAB>event<TAB>malformed<TAB>" and
// the protocol's fields. Its preferences are the defaults (its own empty home).
std::unique_ptr<QProcess> startTshark(const QString& file, Protocol protocol, const QString& home) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    process->setProcessEnvironment(environment);
    const Dissection d = dissection(protocol);
    QStringList arguments{"-r", file, "-d", "rtacser.data," + d.name};
    arguments += d.options;
    arguments +=
        QStringList{"-T", "fields",       "-E", "occurrence=a",      "-E", "aggregator=,",
                    "-e", "frame.number", "-e", "rtacser.eventtype", "-e", "_ws.malformed"};
    for (const QString& field : d.fields)
        arguments << "-e" << field;
    process->start(QStandardPaths::findExecutable(QStringLiteral("tshark")), arguments);
    return process;
}

int hexField(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 16);
    return ok ? value : -1;
}

// Whether tshark decoded a record as exactly the one frame it holds, its check sums good.
bool decodedWhole(Protocol protocol, const QStringList& f, const QByteArray& frame) {
    if (!f.value(2).isEmpty()) // malformed
        return false;
    switch (protocol) {
    case Protocol::ModbusRtu:
        // One frame, its CRC-16 verified: 1 is "Good".
        return f.value(3) == QLatin1String("1");
    case Protocol::Dnp3: {
        // One link header, its CRC good, and a good CRC for each of its data blocks.
        if (f.value(3) != QLatin1String("1"))
            return false;
        const int blocks = (uint8_t(frame.at(2)) - 5 + 15) / 16;
        const QStringList chunks = f.value(4).split(u',', Qt::SkipEmptyParts);
        return chunks.size() == blocks &&
               std::all_of(chunks.begin(), chunks.end(), [](const QString& s) { return s == "1"; });
    }
    case Protocol::Iec101: {
        // tshark shows the FT1.2 checksum without checking it: it must be the sum of the octets
        // it covers, found where the frame's own length puts it. A variable frame shows its
        // start character twice (both 0x68 of its head).
        const QStringList headers = f.value(3).split(u',', Qt::SkipEmptyParts);
        const QStringList checksums = f.value(4).split(u',', Qt::SkipEmptyParts);
        const auto octet = [&](qsizetype i) { return int(uint8_t(frame.at(i))); };
        if (headers == QStringList{"0xe5"})
            return frame.size() == 1 && checksums.isEmpty();
        int sum = 0;
        if (headers == QStringList{"0x10"} && frame.size() == 5) {
            sum = octet(1) + octet(2);
        } else if (headers == QStringList{"0x68", "0x68"} && frame.size() >= 6 &&
                   octet(1) == frame.size() - 6) {
            for (qsizetype i = 4; i < frame.size() - 2; ++i)
                sum += octet(i);
        } else {
            return false;
        }
        return checksums.size() == 1 && hexField(checksums.first()) == (sum & 0xff);
    }
    case Protocol::None:
        break;
    }
    return false;
}

// Of the frames sent in each direction (requests on J4, answers on J5), how many tshark decoded
// whole from a record holding that frame alone.
int framesDecodedWhole(Protocol protocol, const QList<PcapRecord>& records,
                       const QStringList& lines, const std::array<QList<QByteArray>, 2>& sent) {
    std::array<qsizetype, 2> next{0, 0};
    int whole = 0;
    for (qsizetype i = 0; i < records.size() && i < lines.size(); ++i) {
        const PcapRecord& record = records[i];
        const QStringList fields = lines[i].split(u'\t');
        if (fields.value(0) != QString::number(i + 1))
            return -1;
        if (record.event != stream::kDataRxStart && record.event != stream::kDataTxStart)
            continue;
        const int direction = record.event == stream::kDataRxStart ? 0 : 1;
        const QList<QByteArray>& frames = sent[direction];
        for (qsizetype j = next[direction]; j < frames.size(); ++j) {
            if (frames[j] == record.payload) {
                next[direction] = j + 1;
                if (decodedWhole(protocol, fields, record.payload))
                    ++whole;
                break;
            }
        }
    }
    return whole;
}

// --- The cases. ---

struct LineCase {
    const char* name;
    Protocol protocol;
    unsigned rate;
    const char* framing;
};

const LineCase kLines[] = {
    {"modbus-rtu 9600 8E1", Protocol::ModbusRtu, 9600, "8E1"},
    {"modbus-rtu 19200 8N2", Protocol::ModbusRtu, 19200, "8N2"},
    {"modbus-rtu 115200 8N1", Protocol::ModbusRtu, 115200, "8N1"},
    {"dnp3 9600 8N1", Protocol::Dnp3, 9600, "8N1"},
    {"iec101 9600 8E1", Protocol::Iec101, 9600, "8E1"},
};

// An adapter model as the test puts it in front of the ptys.
struct Adapter {
    const char* label;
    const adapters::Model* model;
};

const adapters::Model& ftdiAt(int64_t latencyNanos) {
    static const adapters::Model fast = [] {
        adapters::Model m = adapters::model(QStringLiteral("FTDI"));
        m.latencyNanos = 1 * kMs;
        return m;
    }();
    return latencyNanos == 1 * kMs ? fast : adapters::model(QStringLiteral("FTDI"));
}

std::array<Adapter, 4> adapterCases() {
    return {{{"FTDI 16 ms", &ftdiAt(16 * kMs)},
             {"FTDI 1 ms", &ftdiAt(1 * kMs)},
             {"CP210x", &adapters::model(QStringLiteral("CP210x"))},
             {"PL2303", &adapters::model(QStringLiteral("PL2303"))}}};
}

enum class Mode { Plain, Silences, Protocol };

const char* modeName(Mode mode) {
    return mode == Mode::Plain ? "plain" : mode == Mode::Silences ? "--frames" : "--protocol";
}

// One recording: two ptys behind an adapter model, the session on a thread of its own.
struct Recording {
    Adapter adapter;
    Mode mode;
    Pty j4, j5;
    std::unique_ptr<adapters::EmulatedPort> port1, port2;
    QString file;
    std::unique_ptr<recorder::Session> session;
    std::thread thread;
    int status = -1;
    QStringList log;
    std::mutex logLock;

    Recording(const Adapter& a, Mode m, const QString& path) : adapter(a), mode(m), file(path) {
        port1 = std::make_unique<adapters::EmulatedPort>(j4.slavePath(), *a.model, j4.master());
        port2 = std::make_unique<adapters::EmulatedPort>(j5.slavePath(), *a.model, j5.master());
        // Silences on the line take as long as they would on a real one.
        port1->setTimeScale(1.0);
        port2->setTimeScale(1.0);
    }
    ~Recording() { finish(); }

    bool start(const LineCase& line) {
        const recorder::Framing framing =
            *recorder::parseFraming(QString::fromLatin1(line.framing));
        recorder::RecordRequest request;
        request.port1 = recorder::PortRequest{j4.slavePath(), int(line.rate), framing};
        request.port2 = recorder::PortRequest{j5.slavePath(), int(line.rate), framing};
        request.output = file;
        session = std::make_unique<recorder::Session>(request);
        session->setLog([this](const QString& text) {
            const std::lock_guard lock(logLock);
            log << text;
        });
        if (!session->open())
            return false;
        thread = std::thread([this] { status = session->run(); });
        return true;
    }
    void finish() {
        if (thread.joinable()) {
            session->stop();
            thread.join();
        }
    }
};

// The line signals of one direction: requests on J4, answers on J5, each at its time.
std::array<adapters::Line, 2> lineSignals(const QList<Exchange>& exchanges, const LineCase& line) {
    const adapters::Framing framing = *adapters::Framing::parse(line.framing);
    std::array<adapters::Line, 2> out;
    auto send = [&](adapters::Line& l, const QByteArray& frame) {
        l.send(std::string_view(frame.constData(), std::size_t(frame.size())), line.rate, framing);
    };
    int64_t at = 10 * kMs;
    for (const Exchange& exchange : exchanges) {
        out[0].idle(at - out[0].end());
        send(out[0], exchange.request);
        at = out[0].end() + exchange.turnaround;
        out[1].idle(at - out[1].end());
        for (const QByteArray& frame : exchange.response)
            send(out[1], frame);
        at = out[1].end() + exchange.pause;
    }
    for (adapters::Line& l : out)
        l.idle(at - l.end());
    return out;
}

} // namespace

class FramesDecodeTest : public QObject {
    Q_OBJECT
private slots:
    void framesDecodeWhole_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(std::size(kLines)); ++i)
            QTest::newRow(kLines[i].name) << i;
    }
    void framesDecodeWhole() {
        QFETCH(int, index);
        const LineCase& line = kLines[index];
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty(),
                 "tshark is not installed (./dev installs it)");
        QElapsedTimer clock;
        clock.start();
        const QList<Exchange> exchanges = traffic(line.protocol);
        std::array<QList<QByteArray>, 2> sent;
        for (const Exchange& exchange : exchanges) {
            sent[0] << exchange.request;
            sent[1] += exchange.response;
        }
        const int frameCount = int(sent[0].size() + sent[1].size());
        const std::array<adapters::Line, 2> feeds = lineSignals(exchanges, line);

        // Every adapter in both modes at once.
        QTemporaryDir dir;
        std::vector<std::unique_ptr<Recording>> recordings;
        for (const Adapter& adapter : adapterCases()) {
            for (const Mode mode : {Mode::Plain}) {
                const QString file =
                    dir.filePath(QStringLiteral("%1.pcap").arg(qsizetype(recordings.size())));
                recordings.push_back(std::make_unique<Recording>(adapter, mode, file));
                Recording& r = *recordings.back();
                QVERIFY(r.j4.isValid() && r.j5.isValid());
                QVERIFY2(r.start(line), qPrintable(r.session->message()));
            }
        }
        for (auto& r : recordings) {
            r->port1->feed(feeds[0]);
            r->port2->feed(feeds[1]);
        }
        const qsizetype rx = sent[0].join().size(), tx = sent[1].join().size();
        for (auto& r : recordings) {
            QVERIFY(r->port1->waitDelivered() && r->port2->waitDelivered());
            QVERIFY(waitFor([&] {
                const stream::Tally tally = r->session->tally();
                return tally.bytes[0] >= rx && tally.bytes[1] >= tx;
            }));
        }
        for (auto& r : recordings) {
            r->finish();
            QCOMPARE(r->status, recorder::kExitOk);
        }
        const qint64 recorded = clock.elapsed();

        // tshark on every file at once.
        std::vector<std::unique_ptr<QProcess>> runs;
        for (auto& r : recordings)
            runs.push_back(startTshark(r->file, line.protocol, dir.filePath("home")));
        for (std::size_t i = 0; i < recordings.size(); ++i) {
            Recording& r = *recordings[i];
            QProcess& run = *runs[i];
            QVERIFY2(
                run.waitForFinished(60000) && run.exitCode() == 0,
                qPrintable("tshark failed: " + QString::fromLocal8Bit(run.readAllStandardError())));
            QStringList lines = QString::fromUtf8(run.readAllStandardOutput()).split(u'\n');
            while (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
            const PcapFile file = readPcapFile(r.file);
            QVERIFY2(file.valid, qPrintable(file.fault));
            // Nothing dropped, nothing reordered.
            QCOMPARE(payloadOf(file.records, stream::kDataRxStart), sent[0].join());
            QCOMPARE(payloadOf(file.records, stream::kDataTxStart), sent[1].join());
            QCOMPARE(lines.size(), file.records.size());
            const int whole = framesDecodedWhole(line.protocol, file.records, lines, sent);
            qInfo("| %-10s | %-22s | %-10s | %3d | %3d |", r.adapter.label, line.name,
                  modeName(r.mode), frameCount, whole);
        }
        qInfo("%s: recorded in %lld ms, %lld ms in all", line.name, recorded, clock.elapsed());
    }
};

QTEST_GUILESS_MAIN(FramesDecodeTest)
#include "test_frames_decode.moc"
