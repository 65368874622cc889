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
#include "support/RunningSession.h"
#include "support/Waiting.h"
#include "support/adapters/AdapterModel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/ioctl.h>
#include <thread>
#include <time.h>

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
// whole from a record holding that frame alone. tshark's lines from `first` on are the records'.
int framesDecodedWhole(Protocol protocol, const QList<PcapRecord>& records,
                       const QStringList& lines, qsizetype first,
                       const std::array<QList<QByteArray>, 2>& sent) {
    std::array<qsizetype, 2> next{0, 0};
    int whole = 0;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const PcapRecord& record = records[i];
        const QStringList fields = lines.value(first + i).split(u'\t');
        if (fields.value(0) != QString::number(first + i + 1))
            return -1;
        // A frame's record; bytes the framer found no frame in (kFooterUnframed) do not count.
        if ((record.event != stream::kDataRxStart && record.event != stream::kDataTxStart) ||
            record.footer != 0)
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

// An adapter model as the test puts it in front of the ptys. With frames the recorder asks each
// driver for a low latency: the FTDI model then hands over a partial packet at 1 ms ticks, unless
// its driver refuses the request (as it does to a user who may not change the port's serial
// flags), which leaves the 16 ms latency timer.
struct Adapter {
    const char* label;
    const char* model;
    bool refusesLowLatency;
    int64_t latencyNanos; // the latency timer's period while recording; 0: none
};

const Adapter kAdapters[] = {
    {"FTDI 16 ms", "FTDI", true, 16 * kMs},
    {"FTDI 1 ms", "FTDI", false, 1 * kMs},
    {"CP210x", "CP210x", false, 0},
    {"PL2303", "PL2303", false, 0},
};

// With silence-only framing, the frames of a line an adapter loses: those whose silences its
// hand-over hides (always), and, when the host reads each packet in time, no others. A silence
// is seen as the time between one packet's read and the next one's first character, estimated
// back from its read at the line's character time; a packet that leaves late reads as a silence.
constexpr int kAny = 1000;
struct SilenceRow {
    const char* adapter;
    const char* line;
    int lostAtLeast; // by the hand-over, whatever the host does
    int lostAtMost;  // when every packet was read in time
};

const SilenceRow kSilenceRows[] = {
    // The 16 ms latency timer: a frame that spans a tick leaves as two packets, its rest up to
    // 16 ms after its start, far longer than any frame's silence. At 9600 and 19200 bit/s most
    // frames here take several milliseconds and many span a tick. At 115200 only the 125-byte
    // answer does: two full packets of 62, its last byte 16 ms later (cut, unless the full
    // packets were read that late).
    {"FTDI 16 ms", "modbus-rtu 9600 8E1", 1, kAny},
    {"FTDI 16 ms", "modbus-rtu 19200 8N2", 1, kAny},
    {"FTDI 16 ms", "modbus-rtu 115200 8N1", 0, 1},
    {"FTDI 16 ms", "dnp3 9600 8N1", 2, kAny},
    {"FTDI 16 ms", "iec101 9600 8E1", 1, kAny},
    // At 1 ms a packet leaves within a millisecond of its characters, and every frame here
    // spans several: one read about (gap - 1 ms) later than the one before, 1 to 3 ms, cuts
    // its frame. On a quiet host every frame is whole; with the tests running two at a time
    // that happens now and then, also while the probe woke in time, so it is shown, not held.
    // A DNP3 outstation sends a fragment's link frames back to back: no silence between them
    // for any adapter to show, so both are one record (the class 0 answer's two frames).
    {"FTDI 1 ms", "modbus-rtu 9600 8E1", 0, kAny},
    {"FTDI 1 ms", "modbus-rtu 19200 8N2", 0, kAny},
    {"FTDI 1 ms", "modbus-rtu 115200 8N1", 0, kAny},
    {"FTDI 1 ms", "dnp3 9600 8N1", 2, kAny},
    {"FTDI 1 ms", "iec101 9600 8E1", 0, kAny},
    // A packet of 64 leaves when full, a shorter one 4 character times after its last
    // character: the 125-byte answer's second packet reads as 4 characters of silence after
    // the first, more than the 3.5 that end a frame at 9600 and 19200 bit/s (unless the first
    // packet was read late); at 115200 0.35 ms, less than 1.75 ms (unless the second was read
    // 1.4 ms late). Every other frame here is one packet, whole however late it is read.
    {"CP210x", "modbus-rtu 9600 8E1", 0, 1},
    {"CP210x", "modbus-rtu 19200 8N2", 0, 1},
    {"CP210x", "modbus-rtu 115200 8N1", 0, 1},
    {"CP210x", "dnp3 9600 8N1", 2, 2},
    {"CP210x", "iec101 9600 8E1", 0, 0},
    // URBs of up to 256 characters leave after 4 quiet character times: every frame here is one
    // URB, and the frames of one direction are far apart. Where frames of one direction follow
    // within 4 characters they would be one URB, as DNP3's are anyway.
    {"PL2303", "modbus-rtu 9600 8E1", 0, 0},
    {"PL2303", "modbus-rtu 19200 8N2", 0, 0},
    {"PL2303", "modbus-rtu 115200 8N1", 0, 0},
    {"PL2303", "dnp3 9600 8N1", 2, 2},
    {"PL2303", "iec101 9600 8E1", 0, 0},
};

const SilenceRow* silenceRow(const char* adapter, const char* line) {
    for (const SilenceRow& row : kSilenceRows) {
        if (qstrcmp(row.adapter, adapter) == 0 && qstrcmp(row.line, line) == 0)
            return &row;
    }
    return nullptr;
}

// How late this process's threads wake while the recordings run: a thread that asks to sleep
// 500 us again and again keeps the worst lateness. A host too busy to wake a reader in time
// makes silences that were not on the line (and hides some that were).
class WakeProbe {
public:
    WakeProbe()
        : m_thread([this] {
              while (!m_stop.load()) {
                  timespec target{};
                  ::clock_gettime(CLOCK_MONOTONIC, &target);
                  const int64_t asked = nanosOf(target) + 500000;
                  target = {time_t(asked / 1000000000), long(asked % 1000000000)};
                  ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr);
                  timespec now{};
                  ::clock_gettime(CLOCK_MONOTONIC, &now);
                  m_worst.store(std::max(m_worst.load(), nanosOf(now) - asked));
              }
          }) {}
    ~WakeProbe() { stop(); }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    int64_t worstNanos() const { return m_worst.load(); }

private:
    static int64_t nanosOf(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_worst{0};
    std::thread m_thread;
};

// Frames cut at silences only (--frames), or found by the protocol's rules (--protocol).
enum class Mode { Silences, Protocol };

const char* modeName(Mode mode) {
    return mode == Mode::Silences ? "--frames" : "--protocol";
}

// One recording: two ptys behind an adapter model, the session on a thread of its own.
struct Recording : RunningSession {
    Adapter adapter;
    Mode mode;
    Pty j4, j5;
    std::unique_ptr<adapters::EmulatedPort> port1, port2;
    QString file;

    Recording(const Adapter& a, Mode m, const QString& path) : adapter(a), mode(m), file(path) {
        const adapters::Model& model = adapters::model(QLatin1String(a.model));
        for (auto* port : {&port1, &port2}) {
            const Pty& pty = port == &port1 ? j4 : j5;
            *port = std::make_unique<adapters::EmulatedPort>(pty.slavePath(), model, pty.master());
            // Silences on the line take as long as they would on a real one.
            (*port)->setTimeScale(1.0);
            if (a.refusesLowLatency)
                (*port)->refuseSerialFlags(TIOCSSERIAL, EPERM);
        }
    }
    // The session ends before the ports it reads.
    ~Recording() { finish(); }

    bool start(const LineCase& line) {
        const recorder::Framing framing =
            *recorder::parseFraming(QString::fromLatin1(line.framing));
        recorder::RecordRequest request;
        request.port1 = recorder::PortRequest{j4.slavePath(), int(line.rate), framing};
        request.port2 = recorder::PortRequest{j5.slavePath(), int(line.rate), framing};
        request.output = file;
        request.frames.on = true;
        if (mode == Mode::Protocol)
            request.frames.protocol = line.protocol;
        else // the protocol's silence, as --frame-gap gives it
            request.frames.gapMicros =
                frames::defaultGapMicros(line.protocol, line.rate, framing.bitsPerCharacter());
        return RunningSession::start(request);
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
        for (const Adapter& adapter : kAdapters) {
            for (const Mode mode : {Mode::Silences, Mode::Protocol}) {
                const QString file =
                    dir.filePath(QStringLiteral("%1.pcap").arg(qsizetype(recordings.size())));
                recordings.push_back(std::make_unique<Recording>(adapter, mode, file));
                Recording& r = *recordings.back();
                QVERIFY(r.j4.isValid() && r.j5.isValid());
                QVERIFY2(r.start(line), qPrintable(r.session->message()));
            }
        }
        WakeProbe probe;
        for (auto& r : recordings) {
            QCOMPARE(r->port1->latencyNanos(), r->adapter.latencyNanos);
            QCOMPARE(r->port2->latencyNanos(), r->adapter.latencyNanos);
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
        probe.stop();
        for (auto& r : recordings) {
            r->finish();
            QCOMPARE(r->status, recorder::kExitOk);
        }
        // What silences show is held to the adapters' hand-over only where the host woke its
        // threads within a quarter of the gap.
        const int64_t gap = frames::defaultGapMicros(
            line.protocol, line.rate, adapters::Framing::parse(line.framing)->bits());
        const bool inTime = probe.worstNanos() < gap * 1000 / 4;
        const qint64 recorded = clock.elapsed();

        // The recordings one after the other in one file, read by one tshark: a record is
        // dissected on its own (tshark keeps no state between RTAC records that would change a
        // frame's check), and one start costs less than eight.
        QByteArray all = stream::fileHeader();
        std::vector<PcapFile> files;
        for (auto& r : recordings) {
            files.push_back(readPcapFile(r->file));
            QVERIFY2(files.back().valid, qPrintable(files.back().fault));
            QFile file(r->file);
            QVERIFY(file.open(QIODevice::ReadOnly));
            all += file.readAll().mid(stream::kFileHeaderSize);
        }
        const QString allFile = dir.filePath(QStringLiteral("all.pcap"));
        {
            QFile file(allFile);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(all) == all.size());
        }
        const std::unique_ptr<QProcess> run =
            startTshark(allFile, line.protocol, dir.filePath(QStringLiteral("home")));
        QVERIFY2(
            run->waitForFinished(60000) && run->exitCode() == 0,
            qPrintable("tshark failed: " + QString::fromLocal8Bit(run->readAllStandardError())));
        QStringList lines = QString::fromUtf8(run->readAllStandardOutput()).split(u'\n');
        while (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        qsizetype first = 0;
        QStringList faults;
        for (std::size_t i = 0; i < recordings.size(); ++i) {
            const Recording& r = *recordings[i];
            const QList<PcapRecord>& records = files[i].records;
            // Nothing dropped, nothing reordered.
            QCOMPARE(payloadOf(records, stream::kDataRxStart), sent[0].join());
            QCOMPARE(payloadOf(records, stream::kDataTxStart), sent[1].join());
            const int whole = framesDecodedWhole(line.protocol, records, lines, first, sent);
            first += records.size();
            qInfo("| %-10s | %-22s | %-10s | %3d | %3d |", r.adapter.label, line.name,
                  modeName(r.mode), frameCount, whole);
            const QString row = QStringLiteral("%1, %2: %3 of %4 frames decoded whole")
                                    .arg(QLatin1String(r.adapter.label), modeName(r.mode))
                                    .arg(whole)
                                    .arg(frameCount);
            if (r.mode == Mode::Protocol) {
                // The protocol finds every frame whole through every adapter.
                if (whole != frameCount)
                    faults << row;
                continue;
            }
            const SilenceRow* expected = silenceRow(r.adapter.label, line.name);
            QVERIFY(expected);
            const int lost = frameCount - whole;
            if (lost < expected->lostAtLeast)
                faults << row + QStringLiteral(", expected at least %1 lost to the hand-over")
                                    .arg(expected->lostAtLeast);
            if (inTime && lost > expected->lostAtMost)
                faults
                    << row + QStringLiteral(", expected at most %1 lost").arg(expected->lostAtMost);
        }
        if (!inTime)
            qInfo("%s: a thread woke %lld us late (the gap is %lld us): --frames was held only to "
                  "what the hand-over hides",
                  line.name, (long long)(probe.worstNanos() / 1000), (long long)gap);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        QCOMPARE(lines.size(), first);
        qInfo("%s: recorded in %lld ms, %lld ms in all", line.name, recorded, clock.elapsed());
    }
};

QTEST_GUILESS_MAIN(FramesDecodeTest)
#include "test_frames_decode.moc"
