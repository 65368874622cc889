// SPDX-License-Identifier: GPL-3.0-or-later
// The exports of a capture as bytes: the pcap records and their synthetic times, the CSV table,
// the summary, the VCD time unit, and the command line of quorvane-export. A recording read
// back and filed into a capture: the reader's refusals, ticks, line changes, gap markers, errors,
// ranges and the slot limit.
#include "export/Command.h"
#include "export/Formats.h"
#include "export/Recording.h"
#include "stream/RecordingReader.h"
#include "stream/RtacPcap.h"
#include "support/Recordings.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using exporter::Options;
using files::CaptureFileContent;
using files::Slot;

// Registers the slot vector with Qt's meta-type system so that QTest::addColumn and QFETCH can
// carry it as a data column; the record vector below is registered for the same reason.
Q_DECLARE_METATYPE(std::vector<files::Slot>)
Q_DECLARE_METATYPE(std::vector<recordings::Record>)

namespace {

// Wraps a slot list in a capture file whose header holds the flags false and true, the given gap
// time text and "- ". The gap time stays text so that rows can pass values that are not numbers.
// The default "200" is the gap time the pcap rows below expect a marker to last.
CaptureFileContent captureOf(const std::vector<Slot>& slotList,
                             const QString& gapTime = QStringLiteral("200")) {
    return {{false, true, gapTime, QStringLiteral("- ")}, slotList};
}

// The records of a pcap file as "seconds.micros event lines payload", e.g.
// "0.001041 rx 08 6162", read with the stream's reader. Checks the file header and that the
// time and length of each pcap record header are those of its RTAC header.
QStringList records(const QByteArray& pcap) {
    // Each failure ends the list with a single "<...>" entry, so a QCOMPARE against the expected
    // records shows the reason in place of the records.
    QStringList list;
    if (!pcap.startsWith(stream::fileHeader())) {
        list << QStringLiteral("<bad file header>");
        return list;
    }
    // The stream's own reader parses the export, so these tests check the pcap writer against the
    // reader rather than against fixed bytes.
    const stream::RecordingRead read = stream::readRecording(pcap);
    if (const auto* error = std::get_if<stream::RecordingError>(&read)) {
        list << QStringLiteral("<%1>").arg(error->message);
        return list;
    }
    for (const stream::RecordingRecord& record : std::get<stream::Recording>(read).records) {
        // A record whose pcap header time differs from its RTAC time, whose original length is not
        // the RTAC header plus its payload, or whose footer is not zero stops the list. Its number
        // is list.size() + 1 because the list holds only the records before it.
        if (record.pcapMicros != record.micros ||
            record.originalLength != uint32_t(stream::kRtacHeaderSize + record.payload.size()) ||
            record.footer != 0) {
            list << QStringLiteral("<bad record %1>").arg(list.size() + 1);
            break;
        }
        // Events 0, 1 and 2 are printed as status, tx and rx; any other value is printed as "?".
        static const char* const events[] = {"status", "tx", "rx"};
        // Micros are split into whole seconds and six zero-padded digits, lines into two hex
        // digits, and the payload into hex. A status record has no payload, so trimmed() drops the
        // trailing space, as in "0.002083 status 20".
        list << QStringLiteral("%1.%2 %3 %4 %5")
                    .arg(record.micros / 1000000)
                    .arg(record.micros % 1000000, 6, 10, QChar(u'0'))
                    .arg(record.event < 3 ? events[record.event] : "?")
                    .arg(record.lines, 2, 16, QChar(u'0'))
                    .arg(QString::fromLatin1(record.payload.toByteArray().toHex()))
                    .trimmed();
    }
    return list;
}

// Slot fields are ordered TxD, RxD, mask: tx() puts the byte on TxD (port 2) and leaves RxD empty;
// rx() does the reverse.
Slot tx(char c, int32_t mask = 0) {
    return {uint8_t(c), capture::kNoByte, mask};
}
Slot rx(char c, int32_t mask = 0) {
    return {capture::kNoByte, uint8_t(c), mask};
}
// A slot with no byte on either port, used for a line change or for a slot that repeats the lines.
Slot lines(int32_t mask) {
    return {capture::kNoByte, capture::kNoByte, mask};
}
// Both channels hold the gap marker, which is how the CSV and summary exports recognise a marker
// slot.
Slot gap(int32_t mask = 0) {
    return {capture::kGapMarker, capture::kGapMarker, mask};
}

// A channel value as the slot lists below write it: a printable byte as itself, no byte "_", a
// gap marker "|", any other value as its number.
QString valueText(int32_t value) {
    // Only 33..126 print as characters; a space would be mistaken for the separator inside a
    // slot's text. Byte 0 and byte 255 therefore show as "0" and "255".
    if (value >= 33 && value <= 126)
        return QString(QChar(value));
    if (value == capture::kNoByte)
        return QStringLiteral("_");
    if (value == capture::kGapMarker)
        return QStringLiteral("|");
    return QString::number(value);
}

// The slots of a converted capture as "rxd txd mask" each, e.g. "a _ 0; _ x 2".
QString slotText(const capture::CaptureState& state) {
    QStringList list;
    // Slots run from index 1 through BufIndex inclusive. Each prints RxD first, unlike Slot's
    // TxD-first order: rx('a') reads back as "a _ 0".
    for (int32_t i = 1; i <= state.BufIndex; ++i)
        list << valueText(state.rxdBuf[size_t(i)]) + u' ' + valueText(state.txdBuf[size_t(i)]) +
                    u' ' + QString::number(state.pBuf[size_t(i)]);
    return list.join(QStringLiteral("; "));
}

// The capture the conversions of a test file into.
capture::CaptureState& converted() {
    // A single state is shared by every conversion in the run. Each test reads it through slotText
    // or slotCount right after its own conversion, before another conversion can use it.
    static capture::CaptureState state;
    return state;
}

// The records go through the same path as a file: pcapOf writes them as pcap bytes, and
// readRecording parses those bytes. A read error is returned as the conversion's result, so a
// reader refusal and a converter refusal look alike to the tests.
exporter::ConversionResult convert(const std::vector<recordings::Record>& records,
                                   const exporter::ConversionOptions& options = {}) {
    // The records point into the bytes, which must outlive them.
    const QByteArray bytes = recordings::pcapOf(records);
    const stream::RecordingRead read = stream::readRecording(bytes);
    if (const auto* error = std::get_if<stream::RecordingError>(&read))
        return *error;
    return exporter::convertRecording(std::get<stream::Recording>(read), options, converted());
}

// Why a conversion was refused, or "<converted>".
QString refusalOf(const exporter::ConversionResult& result) {
    // A ConversionResult holds either a RecordingError or a Conversion; only the error carries a
    // message.
    const auto* error = std::get_if<stream::RecordingError>(&result);
    return error ? error->message : QStringLiteral("<converted>");
}

// The slots a conversion filed, or -1 when it was refused.
int32_t slotCount(const exporter::ConversionResult& result) {
    const auto* conversion = std::get_if<exporter::Conversion>(&result);
    // BufIndex is read from the shared state, so the count is only meaningful right after the
    // convert() that produced the result.
    return conversion ? converted().BufIndex : -1;
}

// Rounds to whole microseconds so that binary fractions cannot lose one. For example, 5000.05 s
// becomes 5000050000 us rather than 5000049999.
exporter::TimePoint offset(double seconds) {
    return {true, std::llround(seconds * 1000000)};
}

} // namespace

// Each slot named X_data fills the rows that QTest then runs the slot X once for, fetching each
// column with QFETCH.
class ExportTest : public QObject {
    Q_OBJECT
private slots:
    // pcap

    void pcapFileHeader() {
        // An empty capture writes only the 24-byte file header, with no record after it.
        const QByteArray pcap = exporter::toPcap(captureOf({}), {});
        // Magic, version 2.4, zone 0, accuracy 0, snap length 262144, link type 250.
        QCOMPARE(pcap.toHex(), QByteArray("d4c3b2a1020004000000000000000000"
                                          "00000400fa000000"));
    }

    // The mask column holds the capture's line bits 1..32; the lines column holds the RTAC byte
    // expected in each record.
    void pcapControlLines_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<QString>("lines");
        // RTS 0x08, CTS 0x01, DTR 0x10, DSR 0x04, DCD 0x02, RI 0x20.
        QTest::newRow("RTS (port 2 DCD)") << 1 << "08";
        QTest::newRow("CTS") << 2 << "01";
        QTest::newRow("DTR (port 2 DSR)") << 4 << "10";
        QTest::newRow("DSR") << 8 << "04";
        QTest::newRow("DCD") << 16 << "02";
        QTest::newRow("RI") << 32 << "20";
        QTest::newRow("all six") << 63 << "3f";
        QTest::newRow("none") << 0 << "00";
        // Mask bit 64 has no RTAC line, so it writes 00 and, in the check below, causes no status
        // record.
        QTest::newRow("a bit that is no line") << 64 << "00";
    }
    void pcapControlLines() {
        QFETCH(int, mask);
        QFETCH(QString, lines);
        // Slot n starts n character times after 0, truncated to whole microseconds. At 9600 bit/s
        // a character is 10 bits, 1041.67 us, so slot 1 starts at 1041 and slot 2 at 2083. A
        // change of direction from rx to tx starts a new record.
        QCOMPARE(records(exporter::toPcap(captureOf({rx('a', mask), tx('b', mask)}), {})),
                 (QStringList{"0.001041 rx " + lines + " 61", "0.002083 tx " + lines + " 62"}));
        // A change to these lines is a status record carrying the same byte.
        const QStringList change =
            records(exporter::toPcap(captureOf({rx('a'), rx('b', mask)}), {}));
        // Only the six line bits (mask & 63) can change the lines. With mask 64 the lines stay 00,
        // so no status record is written and 'a' and 'b' stay in one rx packet, "6162".
        if (mask & 63)
            QCOMPARE(change, (QStringList{"0.001041 rx 00 61", "0.002083 status " + lines,
                                          "0.002083 rx " + lines + " 62"}));
        else
            QCOMPARE(change, QStringList{"0.001041 rx 00 6162"});
    }

    void pcapRecords_data() {
        QTest::addColumn<std::vector<Slot>>("slotList");
        QTest::addColumn<QStringList>("expected");
        // One character at 9600 bit/s is 1041.67 us; slot 1 starts after one idle character.
        QTest::newRow("a turn of direction ends a packet")
            << std::vector<Slot>{tx('A'), tx('B'), rx('a'), rx('b'), tx('C')}
            << QStringList{"0.001041 tx 00 4142", "0.003125 rx 00 6162", "0.005208 tx 00 43"};
        // The marker is slot 2. It starts at 2083 us and lasts the header's 200 ms, so slot 3's
        // 'b' starts at 200000 + 2083 = 202083 us.
        QTest::newRow("a gap marker ends a packet")
            << std::vector<Slot>{rx('a'), gap(), rx('b')}
            << QStringList{"0.001041 rx 00 61", "0.202083 rx 00 62"};
        // The status record is written at the time of the slot whose mask changed (slot 2, 2083
        // us), and the packet that follows starts at that same time with the new lines.
        QTest::newRow("a change of the lines ends a packet")
            << std::vector<Slot>{rx('a'), rx('b', 2), rx('c', 2)}
            << QStringList{"0.001041 rx 00 61", "0.002083 status 01", "0.002083 rx 01 6263"};
        // The lines(1) slot carries no byte and repeats the current lines, so it ends nothing: 'a'
        // and 'b' from slots 1 and 3 form one packet.
        QTest::newRow("a line-change slot with the same lines does not")
            << std::vector<Slot>{rx('a', 1), lines(1), rx('b', 1)}
            << QStringList{"0.001041 rx 08 6162"};
        // In slot 1 no packet is open and the rx byte is written first. In slot 3 the tx packet
        // that is already open takes 'V', and 's' starts a new rx packet at slot 3's time, 3125
        // us.
        QTest::newRow("both ports in one slot: the open direction first")
            << std::vector<Slot>{{'T', 'r', 0}, tx('U'), {'V', 's', 0}}
            << QStringList{"0.001041 rx 00 72", "0.001041 tx 00 545556", "0.003125 rx 00 73"};
        QTest::newRow("the lines of slot 1 are the start, not a change")
            << std::vector<Slot>{rx('a', 63)} << QStringList{"0.001041 rx 3f 61"};
        // Slot 1's lines only set the start. RI rises at slot 2 (2083 us). The marker in slot 3
        // repeats 32 and lasts 200 ms, so the drop at slot 4 comes at 3125 + 200000 = 203125 us.
        // No data records are written.
        QTest::newRow("lines alone, also across a gap marker")
            << std::vector<Slot>{lines(0), lines(32), gap(32), lines(0)}
            << QStringList{"0.002083 status 20", "0.203125 status 00"};
        // The marker slot changes the lines, so the status record is written at the marker's
        // start. The next byte comes 200 ms later and carries the new lines, 02.
        QTest::newRow("a change at a gap marker")
            << std::vector<Slot>{rx('a'), gap(16), rx('b', 16)}
            << QStringList{"0.001041 rx 00 61", "0.002083 status 02", "0.202083 rx 02 62"};
        // Values outside 0..255 on either channel give no byte and, as here, do not end the open
        // packet.
        QTest::newRow("numbers no acquisition writes carry no byte")
            << std::vector<Slot>{rx('a'), {300, -1, 0}, {256, 258, 0}, rx('b')}
            << QStringList{"0.001041 rx 00 6162"};
        // TxD 0 and RxD 255 in one slot: with no open packet the rx byte comes first, then the tx
        // byte at the same time.
        QTest::newRow("byte 0 and byte 255")
            << std::vector<Slot>{{0, 255, 0}}
            << QStringList{"0.001041 rx 00 ff", "0.001041 tx 00 00"};
        QTest::newRow("empty capture") << std::vector<Slot>{} << QStringList{};
    }
    void pcapRecords() {
        QFETCH(std::vector<Slot>, slotList);
        QFETCH(QStringList, expected);
        QCOMPARE(records(exporter::toPcap(captureOf(slotList), {})), expected);
    }

    // Every row converts rx 'a', a marker and rx 'b'. The second packet's time is the marker's
    // duration plus slot 3's start at 2083 us (173 us at 115200 bit/s).
    void syntheticTimes_data() {
        QTest::addColumn<QString>("gapTime");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("gapOption"); // -1: none
        QTest::addColumn<QString>("second");
        // The capture is rx 'a', a gap marker, rx 'b'; the time of the second packet.
        QTest::newRow("the gap time of the header") << "200" << 9600 << -1 << "0.202083";
        // A gap time of 20 ms is raised to 50 ms: 50000 + 2083 = 52083 us.
        QTest::newRow("below 50 ms the gap timer ran at 50") << "20" << 9600 << -1 << "0.052083";
        QTest::newRow("not a number reads as 0, so 50") << "abc" << 9600 << -1 << "0.052083";
        // 1500.6 ms rounds to 1501 ms: 1501000 + 2083 = 1503083 us.
        QTest::newRow("rounded to whole ms, past a second") << "1500.6" << 9600 << -1 << "1.503083";
        // 1e12 ms is capped at 3600 s, so 'b' lands at 3600002083 us.
        QTest::newRow("at most an hour") << "1e12" << 9600 << -1 << "3600.002083";
        // --gap 10 replaces the header's 200: 10000 + 2083 = 12083 us.
        QTest::newRow("--gap instead of the header") << "200" << 9600 << 10 << "0.012083";
        // --gap 0 is raised to four character times, 4 × 1041.67 = 4166.67 us, so 'b' is at
        // 2083.33 + 4166.67 = 6250 us.
        QTest::newRow("at least four characters") << "200" << 9600 << 0 << "0.006250";
        // At 300 bit/s a character is 33333.33 us, so four of them (133333 us) exceed the header's
        // 50 ms. Slot 3 then starts at 66666.67 + 133333.33 = 200000 us.
        QTest::newRow("four characters at 300 bit/s are longer than 50 ms")
            << "50" << 300 << -1 << "0.200000";
        // At 115200 bit/s two characters are 173.6 us, added to the 200 ms marker.
        QTest::newRow("another rate") << "200" << 115200 << -1 << "0.200173";
    }
    void syntheticTimes() {
        QFETCH(QString, gapTime);
        QFETCH(int, baud);
        QFETCH(int, gapOption);
        QFETCH(QString, second);
        Options options;
        options.baud = baud;
        // A negative gapOption leaves gapMs unset, so the header's gap time is used.
        if (gapOption >= 0)
            options.gapMs = gapOption;
        const QStringList list =
            records(exporter::toPcap(captureOf({rx('a'), gap(), rx('b')}, gapTime), options));
        // The marker ends the first packet, so there are exactly two records and the second holds
        // 'b'.
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[1], second + " rx 00 62");
    }

    // CSV and summary

    void csvOfEveryKindOfSlot() {
        // Each CSV row writes the slot number from 1, the raw TxD and RxD values, a kind, and the
        // six mask bits 1, 2, 4, 8, 16, 32 as the RTS..RI columns. The kind is "byte" if either
        // side is 0..255 (row 8 beats its marker), otherwise "gap marker" if either side is a
        // marker, otherwise "no byte".
        const CaptureFileContent capture = captureOf({
            {256, 65, 0},  // a byte from port 1
            {66, 256, 2},  // a byte from port 2, CTS
            {0, 255, 63},  // both, every line
            {256, 256, 1}, // a line change: RTS
            {257, 257, 4}, // a gap marker, DTR
            {256, 257, 8}, // a marker on one side only (edited by hand), DSR
            {300, -1, 16}, // numbers no acquisition writes, DCD
            {257, 7, 32},  // a byte beside a marker, RI
            {256, 256, 64} // a mask bit that is no line
        });
        const QByteArray expected = "slot,TxD,RxD,kind,RTS,CTS,DTR,DSR,DCD,RI\n"
                                    "1,256,65,byte,0,0,0,0,0,0\n"
                                    "2,66,256,byte,0,1,0,0,0,0\n"
                                    "3,0,255,byte,1,1,1,1,1,1\n"
                                    "4,256,256,no byte,1,0,0,0,0,0\n"
                                    "5,257,257,gap marker,0,0,1,0,0,0\n"
                                    "6,256,257,gap marker,0,0,0,1,0,0\n"
                                    "7,300,-1,no byte,0,0,0,0,1,0\n"
                                    "8,257,7,byte,0,0,0,0,0,1\n"
                                    "9,256,256,no byte,0,0,0,0,0,0\n";
        QCOMPARE(exporter::toCsv(capture), expected);
        // With no slots only the header line is written.
        QCOMPARE(exporter::toCsv(captureOf({})), QByteArray("slot,TxD,RxD,kind,RTS,CTS,DTR,DSR,"
                                                            "DCD,RI\n"));
    }

    // Values are written as plain numbers over the whole int32 range. Mask -1 has every bit set,
    // so all six line columns read 1.
    void csvOfExtremeValues() {
        const CaptureFileContent capture = captureOf(
            {{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), -1}});
        QCOMPARE(exporter::toCsv(capture).split('\n').value(1),
                 QByteArray("1,-2147483648,2147483647,no byte,1,1,1,1,1,1"));
    }

    void summary_data() {
        QTest::addColumn<std::vector<Slot>>("slotList");
        QTest::addColumn<QByteArray>("expected");
        // Traced: RxD bytes are 'a' and 'b', TxD bytes 'A', 'B' and 'C'; slots 1, 2 and 5 have no
        // byte. Slot 1's mask 12 (4 + 8) gives DTR and DSR. RTS (1) flips at 12→13 and 15→12, CTS
        // (2) at 13→15 and 15→12, and RI (32) rises at 12→44. "Changed at" lists slot numbers
        // compared with the slot before.
        QTest::newRow("request and answer")
            << std::vector<Slot>{lines(12), lines(13), tx('A', 13), tx('B', 15),   lines(12),
                                 gap(12),   gap(12),   rx('a', 12), {'C', 'b', 44}}
            << QByteArray("slots: 9\n"
                          "bytes RxD (port 1, received): 2\n"
                          "bytes TxD (port 2, transmitted): 3\n"
                          "gap markers: 2\n"
                          "line-change slots (no byte on either port): 3\n"
                          "levels at slot 1: RTS=0 CTS=0 DTR=1 DSR=1 DCD=0 RI=0\n"
                          "RTS changed at 2 slots: 2 5\n"
                          "CTS changed at 2 slots: 4 5\n"
                          "DTR changed at 0 slots\n"
                          "DSR changed at 0 slots\n"
                          "DCD changed at 0 slots\n"
                          "RI changed at 1 slot: 9\n");
        // With no slots the summary has no "levels at slot 1" line, and every change count is 0.
        QTest::newRow("empty") << std::vector<Slot>{}
                               << QByteArray("slots: 0\n"
                                             "bytes RxD (port 1, received): 0\n"
                                             "bytes TxD (port 2, transmitted): 0\n"
                                             "gap markers: 0\n"
                                             "line-change slots (no byte on either port): 0\n"
                                             "RTS changed at 0 slots\n"
                                             "CTS changed at 0 slots\n"
                                             "DTR changed at 0 slots\n"
                                             "DSR changed at 0 slots\n"
                                             "DCD changed at 0 slots\n"
                                             "RI changed at 0 slots\n");
    }
    void summary() {
        QFETCH(std::vector<Slot>, slotList);
        QFETCH(QByteArray, expected);
        QCOMPARE(exporter::toSummary(captureOf(slotList)), expected);
    }

    // VCD

    void vcdTimeUnit_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<qint64>("tickNs");
        QTest::addColumn<QByteArray>("timescale");
        QTest::newRow("9600") << 9600 << qint64(10000) << QByteArray("10 us");
        QTest::newRow("115200") << 115200 << qint64(1000) << QByteArray("1 us");
        QTest::newRow("921600") << 921600 << qint64(100) << QByteArray("100 ns");
        QTest::newRow("300") << 300 << qint64(100000) << QByteArray("100 us");
        QTest::newRow("12500000 exactly 8 per bit")
            << 12500000 << qint64(10) << QByteArray("10 ns");
        QTest::newRow("16000000") << 16000000 << qint64(1) << QByteArray("1 ns");
        QTest::newRow("1") << 1 << qint64(100000000) << QByteArray("100 ms");
    }
    void vcdTimeUnit() {
        QFETCH(int, baud);
        QFETCH(qint64, tickNs);
        QFETCH(QByteArray, timescale);
        QCOMPARE(exporter::vcdTickNs(baud), tickNs);
        // At least 8 samples per bit, fewer than 80.
        QVERIFY(tickNs * 8 <= 1000000000 / baud || tickNs == 1);
        QVERIFY(tickNs * 80 > 1000000000 / baud);
        Options options;
        options.baud = baud;
        const QByteArray vcd = exporter::toVcd(captureOf({rx('a')}), options);
        // The timescale prints the tick in the unit that keeps it a whole number: 10000 ns is "10
        // us" and 100000000 ns is "100 ms".
        QVERIFY(vcd.contains("\n$timescale " + timescale + " $end\n"));
    }

    void vcdWiresAndLevels() {
        Options options;
        // A character is 10 bits, 10 ms, so slot 1 starts at tick 100 and slot 2 at tick 200.
        options.baud = 1000; // 1 ms a bit, 100 us a tick: 10 ticks a bit
        const QByteArray vcd =
            exporter::toVcd(captureOf({rx('\x55', 5), lines(6), gap(6), tx('\x01', 6)}), options);
        const qsizetype definitions = vcd.indexOf("$enddefinitions $end\n");
        QVERIFY(definitions > 0);
        QList<QByteArray> wires;
        // Only the $var lines before $enddefinitions are collected. The wires take identifiers '!'
        // through '(' in the order RXD, TXD, then the six lines in mask-bit order.
        for (const QByteArray& line : vcd.left(definitions).split('\n')) {
            if (line.startsWith("$var "))
                wires << line;
        }
        QCOMPARE(wires, (QList<QByteArray>{"$var wire 1 ! RXD $end", "$var wire 1 \" TXD $end",
                                           "$var wire 1 # RTS $end", "$var wire 1 $ CTS $end",
                                           "$var wire 1 % DTR $end", "$var wire 1 & DSR $end",
                                           "$var wire 1 ' DCD $end", "$var wire 1 ( RI $end"}));
        // Idle lines high, the lines of slot 1 from the start; then 0x55 LSB first from 10 ms
        // (after the idle character): start 0, 1 0 1 0 1 0 1 0, stop 1; the lines change at
        // slot 2 (20 ms); the gap marker (slot 3, 30 ms) lasts 200 ms; port 2's 0x01 at 230 ms.
        const QByteArray body = vcd.mid(definitions + 21);
        // Only changes are dumped. At #0, mask 5 sets RTS and DTR high. At #200, mask 6 drops RTS
        // and raises CTS while DTR stays high. TxD's 0x01 is a start bit at #2300, bit 0 high at
        // #2310, bits 1..7 low from #2320, and the stop bit at #2390. The capture ends at #2400,
        // the end of slot 4.
        QCOMPARE(body, QByteArray("#0\n$dumpvars\n1!\n1\"\n1#\n0$\n1%\n0&\n0'\n0(\n$end\n"
                                  "#100\n0!\n#110\n1!\n#120\n0!\n#130\n1!\n#140\n0!\n#150\n1!\n"
                                  "#160\n0!\n#170\n1!\n#180\n0!\n#190\n1!\n"
                                  "#200\n0#\n1$\n"
                                  "#2300\n0\"\n#2310\n1\"\n#2320\n0\"\n#2390\n1\"\n"
                                  "#2400\n"));
    }

    // A recording read back

    void recordingReader_data() {
        using namespace recordings;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal"); // empty: read
        QTest::addColumn<int>("count");
        // Record 1 is 16 + 12 + 2 = 30 bytes and record 2 is 29, so record 2 starts at byte 54 and
        // the file ends at byte 83. The refusal messages below use these numbers.
        const std::vector<Record> two{rx(1, "ab"), tx(2, "c")};
        const QByteArray good = pcapOf(two);
        QTest::newRow("little-endian, microseconds") << good << "" << 2;
        // The second argument sets the file header's form; the row names give its fields in order:
        // big-endian, nanoseconds, major version, link type and snap length.
        QTest::newRow("big-endian") << pcapOf(two, {true}) << "" << 2;
        QTest::newRow("nanosecond magic") << pcapOf(two, {false, true}) << "" << 2;
        QTest::newRow("big-endian, nanoseconds") << pcapOf(two, {true, true}) << "" << 2;
        QTest::newRow("no record") << pcapOf({}) << "" << 0;
        // A snap length of 0 reads as no limit.
        QTest::newRow("no snap length") << pcapOf(two, {false, false, 2, 250, 0}) << "" << 2;
        QTest::newRow("empty file") << QByteArray() << "not a pcap file" << 0;
        QTest::newRow("text") << QByteArray("FALSE TRUE 200 '-'\r") << "not a pcap file" << 0;
        QTest::newRow("pcapng")
            << QByteArray::fromHex("0a0d0d0a1c0000004d3c2b1a")
            << "a pcapng file; only pcap is read (convert it with 'editcap -F pcap IN OUT')" << 0;
        QTest::newRow("cut file header")
            << good.left(20) << "the pcap file header is cut (20 of 24 bytes)" << 0;
        QTest::newRow("another version")
            << pcapOf(two, {false, false, 3}) << "pcap version 3.4 (2.4 expected)" << 0;
        QTest::newRow("Ethernet") << pcapOf(two, {false, false, 2, 1})
                                  << "link type 1, not 250 (RTAC serial) as a recording has" << 0;
        // Ten zero bytes after the last record make record 3's header 10 of 16 bytes.
        QTest::newRow("cut record header")
            << good + QByteArray(10, '\0')
            << "record 3 (at byte 83) has a cut header (10 of 16 bytes)" << 0;
        // Dropping the last byte leaves 12 of record 2's 13 bytes after its 16-byte header.
        QTest::newRow("cut record")
            << good.chopped(1)
            << "record 2 (at byte 54) is 13 bytes long, past the end of the file (12 bytes left): "
               "the file is cut"
            << 0;
        // Record 1's length is 12 + 2 = 14, one past the snap length 13.
        QTest::newRow("beyond the snap length")
            << pcapOf(two, {false, false, 2, 250, 13})
            << "record 1 (at byte 24) is 14 bytes long, beyond the snap length 13" << 0;
        QByteArray huge = good;
        // Bytes 8..11 of a pcap record header hold its included length. FF FF FF 7F,
        // little-endian, sets it to 2147483647 while the default snap length is 262144.
        huge[24 + 8] = char(0xFF), huge[24 + 9] = char(0xFF), huge[24 + 10] = char(0xFF);
        huge[24 + 11] = char(0x7F);
        QTest::newRow("a length of 2 GiB")
            << huge
            << "record 1 (at byte 24) is 2147483647 bytes long, beyond the snap length "
               "262144"
            << 0;
        // Without a snap length (0) or with one beyond it, a record longer than the longest
        // one read is refused as soon as its header is read.
        QByteArray unbounded = huge;
        // Bytes 16..19 of the file header are the snap length; zero means there is no snap limit
        // to cite.
        unbounded.replace(16, 4, QByteArray(4, '\0'));
        QTest::newRow("a length of 2 GiB, no snap length")
            << unbounded
            << "record 1 (at byte 24) is 2147483647 bytes long, beyond 262144, the longest record "
               "read"
            << 0;
        QByteArray past = pcapOf({{kStart, 0, 0, 0, {}}}, {false, false, 2, 250, 0xFFFFFFFF});
        // A record with no payload, whose included length is patched to 0x00040001 = 262145, which
        // is one past 262144. The snap length 0xFFFFFFFF does not cap it.
        past.replace(24 + 8, 4, QByteArray::fromHex("01000400"));
        QTest::newRow("one byte past the longest record read")
            << past
            << "record 1 (at byte 24) is 262145 bytes long, beyond 262144, the longest record read"
            << 0;
        QTest::newRow("the longest record read")
            << pcapOf({rx(1, QByteArray(262144 - 12, 'x'))}, {false, false, 2, 250, 0}) << "" << 1;
        QByteArray shorter = pcapOf({{kStart, 0, 0, 0, {}}});
        // The header-only record's length is set to 11 and one byte is dropped, so the file length
        // still matches. The refusal is then about the RTAC header, not about a cut file.
        shorter[24 + 8] = 11;
        shorter.chop(1);
        QTest::newRow("shorter than the RTAC header")
            << shorter
            << "record 1 (at byte 24) is 11 bytes long, shorter than its 12-byte RTAC header" << 0;
        QByteArray micros = good;
        // Changes one byte of the first record's RTAC microseconds field, turning 1000 into
        // 0x7F000000 + 1000 = 2130707432. A value of a second or more is refused.
        micros[24 + 16 + 4] = char(0x7F);
        QTest::newRow("a second's worth of microseconds")
            << micros << "record 1 (at byte 24) has 2130707432 microseconds, not below a second"
            << 0;
    }
    void recordingReader() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refusal);
        QFETCH(int, count);
        const stream::RecordingRead read = stream::readRecording(bytes);
        // A refused read must match the row's message exactly; an accepted read needs an empty
        // refusal.
        if (const auto* error = std::get_if<stream::RecordingError>(&read)) {
            QCOMPARE(error->message, refusal);
            return;
        }
        QVERIFY2(refusal.isEmpty(), "read, not refused");
        const auto& records = std::get<stream::Recording>(read).records;
        QCOMPARE(int(records.size()), count);
        // The two-record rows must decode the same times, events and payloads whatever the
        // header's byte order or time resolution. In particular, a nanosecond file still yields
        // micros.
        if (count == 2) {
            QCOMPARE(records[0].micros, recordings::kStart + 1000);
            QCOMPARE(records[0].event, stream::kDataRxStart);
            QCOMPARE(records[0].payload.toByteArray(), QByteArray("ab"));
            QCOMPARE(records[1].micros, recordings::kStart + 2000);
            QCOMPARE(records[1].event, stream::kDataTxStart);
            QCOMPARE(records[1].payload.toByteArray(), QByteArray("c"));
        }
    }

    // A file read while it changes: it shrinks behind the reader or ahead of it (a recorder
    // starting a new recording over it), or grows (a recorder still writing it).
    void recordingFileChangingWhileRead_data() {
        QTest::addColumn<int>("newSize"); // -1: one more record appended
        QTest::addColumn<QString>("refusal");
        // The records are 29 bytes each (16 + 12 + 1), so the file is 24 + 87 = 111 bytes long.
        QTest::addColumn<int>("count");
        // Records of 16 + 13 bytes at 24, 53, 82.
        QTest::newRow("shrunk to the records already read")
            << 53
            << "record 3 (at byte 82) is past the end of the file (53 bytes): the file shrank "
               "while "
               "it was read and is cut"
            << 2;
        // Bytes 82..89 remain: 8 of record 3's 16 header bytes.
        QTest::newRow("shrunk to the middle of the next record")
            << 90 << "record 3 (at byte 82) has a cut header (8 of 16 bytes)" << 2;
        // Record 3's header ends at byte 98, leaving 2 of its 13 bytes.
        QTest::newRow("shrunk within the next record's bytes")
            << 100
            << "record 3 (at byte 82) is 13 bytes long, past the end of the file (2 bytes left): "
               "the file is cut"
            << 2;
        QTest::newRow("grown by a record") << -1 << "" << 4;
    }
    void recordingFileChangingWhileRead() {
        using namespace recordings;
        QFETCH(int, newSize);
        QFETCH(QString, refusal);
        QFETCH(int, count);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.pcap"));
        const std::vector<Record> three{rx(0, "a"), rx(10, "b"), rx(20, "c")};
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(pcapOf(three)), qint64(24 + 3 * 29));
        }
        // Unbuffered, so that every record is read from the file when it is asked for.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        stream::RecordingReader reader(file);
        // Two records are read before the file changes, so the change is met only at record 3.
        QVERIFY(reader.next() && reader.next());
        if (newSize >= 0) {
            QVERIFY(QFile::resize(path, newSize));
        } else {
            QFile more(path);
            QVERIFY(more.open(QIODevice::Append));
            // mid(24) drops the second file header, leaving just the 29-byte record to append.
            QVERIFY(more.write(pcapOf({rx(30, "d")}).mid(24)) == 29);
        }
        // The count starts at 2 for the records read before the change; the loop runs until next()
        // returns null on an end or a refusal.
        int read = 2;
        while (const stream::RecordingRecord* record = reader.next()) {
            ++read;
            QCOMPARE(record->payload.size(), 1);
        }
        QCOMPARE(read, count);
        const std::optional<stream::RecordingError> refused = reader.refusal();
        // A clean end has no refusal, which is compared as an empty string.
        QCOMPARE(refused ? refused->message : QString(), refusal);
    }

    void rtacLinesBothWays() {
        // Every one of the 64 masks must survive the trip to RTAC lines and back.
        for (int32_t mask = 0; mask < 64; ++mask)
            QCOMPARE(capture::maskOfRtacLines(capture::rtacLines(mask)), mask);
        // The two RTAC bits 0xC0 map to no line, so they give mask 0.
        QCOMPARE(capture::maskOfRtacLines(0xC0), 0);
    }

    void recordingToCapture_data() {
        using namespace recordings;
        using namespace exporter;
        QTest::addColumn<std::vector<Record>>("records");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QString>("slotList");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("wentBack");
        // Lines: CTS 0x01 is mask 2, RTS 0x08 mask 1, DSR 0x04 mask 8.
        QTest::newRow("one tick: the i-th bytes of both ports share a slot")
            << std::vector<Record>{rx(1, "ab"), tx(3, "xyz")} << 200 << "a x 0; b y 0; _ z 0" << 0
            << 0;
        // 9.999 ms is still in the first tick [0, 10), so 'x' joins 'a' in slot 1. A second rx
        // record in the same tick adds slots after the first.
        QTest::newRow("records of one port in one tick follow each other")
            << std::vector<Record>{rx(0, "a"), rx(4, "b"), tx(9.999, "x")} << 200 << "a x 0; b _ 0"
            << 0 << 0;
        // The tick [10, 20) holds tx 'x' at 10 and rx 'b' at 19, which share slot 2. 'y' at 25 is
        // in the next tick.
        QTest::newRow("the next tick starts new slots")
            << std::vector<Record>{rx(0, "a"), tx(10, "x"), rx(19, "b"), tx(25, "y")} << 200
            << "a _ 0; b x 0; _ y 0" << 0 << 0;
        // With the first record at 3 ms, the ticks are [3, 13) and [13, 23). 'x' at 12.999 joins
        // 'a', and 'y' at 13 starts slot 2.
        QTest::newRow("ticks count from the first record")
            << std::vector<Record>{rx(3, "a"), tx(12.999, "x"), tx(13, "y")} << 200
            << "a x 0; _ y 0" << 0 << 0;
        // The status at 0 only sets the start lines and files nothing. RTAC 0x01 becomes mask 2 in
        // the change slot and in the byte after it.
        QTest::newRow("a line change is a slot with the new mask")
            << std::vector<Record>{status(0, 0), status(40, 0x01), rx(41, "a", 0x01)} << 200
            << "_ _ 2; a _ 2" << 0 << 0;
        // Within a tick, a change closes the slots filed before it; the tx byte after it starts a
        // new slot that carries mask 1.
        QTest::newRow("bytes before a change in its tick come first, with the old lines")
            << std::vector<Record>{rx(1, "a"), status(5, 0x08), tx(6, "x", 0x08)} << 200
            << "a _ 0; _ _ 1; _ x 1" << 0 << 0;
        QTest::newRow("a status with the same lines is no change")
            << std::vector<Record>{status(0, 0x04), status(5, 0x04), rx(6, "a", 0x04)} << 200
            << "a _ 8" << 0 << 0;
        // The first record sets the starting lines from its own lines byte. Later data records do
        // not change them, as the next row shows.
        QTest::newRow("the first record's lines are the start")
            << std::vector<Record>{rx(0, "a", 0x3F), rx(20, "b", 0x3F)} << 200 << "a _ 63; b _ 63"
            << 0 << 0;
        QTest::newRow("data records do not change the lines")
            << std::vector<Record>{rx(0, "a", 0x01), rx(20, "b", 0x00)} << 200 << "a _ 2; b _ 2"
            << 0 << 0;
        // A status and its return in the same tick give two change slots.
        QTest::newRow("a pulse: there and back")
            << std::vector<Record>{status(0, 0), status(3, 0x20), status(3, 0)} << 200
            << "_ _ 32; _ _ 0" << 0 << 0;
        // The gap timer ticks at 200, 400, 600 ms; the first tick only starts the count.
        QTest::newRow("a gap marker for each quiet gap time")
            << std::vector<Record>{rx(0, "a"), rx(650, "b")} << 200 << "a _ 0; | | 0; | | 0; b _ 0"
            << 0 << 0;
        QTest::newRow("no marker where something was filed")
            << std::vector<Record>{rx(0, "a"), rx(250, "b"), rx(450, "c"), rx(650, "d")} << 200
            << "a _ 0; b _ 0; c _ 0; d _ 0" << 0 << 0;
        // The status at 300 is filed, so the 400 tick files no marker. Markers come at 600 and 800
        // and carry mask 2.
        QTest::newRow("a line change counts as filed, the marker has the lines")
            << std::vector<Record>{rx(0, "a"), status(300, 0x01), rx(900, "b", 0x01)} << 200
            << "a _ 0; _ _ 2; | | 2; | | 2; b _ 2" << 0 << 0;
        QTest::newRow("no gap markers with gap time 0")
            << std::vector<Record>{rx(0, "a"), rx(650, "b")} << 0 << "a _ 0; b _ 0" << 0 << 0;
        // The timer runs at 50 ms: 50 starts the count, and 100 and 150 file markers before 'b' at
        // 160.
        QTest::newRow("a gap time below 50 ms runs at 50")
            << std::vector<Record>{rx(0, "a"), rx(160, "b")} << 10 << "a _ 0; | | 0; | | 0; b _ 0"
            << 0 << 0;
        // The timer stops at 450. The status at 450 repeats the lines and files nothing, so only
        // the 400 marker is filed.
        QTest::newRow("the gap timer stops at the last record")
            << std::vector<Record>{rx(0, "a"), status(450, 0)} << 200 << "a _ 0; | | 0" << 0 << 0;
        // A port 1 record files on RxD and a port 2 record on TxD. 'F' follows 'a' on RxD into
        // slot 2; 'P' takes TxD in slot 1, so 'x' goes to slot 2.
        QTest::newRow("framing and parity errors file the byte received, on the footer's port")
            << std::vector<Record>{rx(0, "a"), onPort(1, stream::kFramingError, 1, "F"),
                                   onPort(2, stream::kParityError, 2, "P"), tx(3, "x")}
            << 200 << "a P 0; F x 0" << 0 << 0;
        // Both breaks fall in the first tick, so they share slot 1 as byte 0 on each port.
        QTest::newRow("a break is a 0 byte")
            << std::vector<Record>{onPort(0, stream::kSerialBreak, 2),
                                   onPort(1, stream::kSerialBreak, 1)}
            << 200 << "0 0 0" << 0 << 0;
        // Only 'a' and 'b' file anything. Both are in the first tick on one port, so 'b' takes
        // slot 2.
        QTest::newRow("overflow, lost data and the end records file nothing")
            << std::vector<Record>{rx(0, "a"),
                                   onPort(1, stream::kSerialOverflow, 1),
                                   onPort(2, stream::kCaptureDataLost, 2),
                                   {kStart + 3000, stream::kDataRxEnd, 0, 0, {}},
                                   {kStart + 4000, stream::kCaptureComplete, 0, 0, {}},
                                   rx(5, "b")}
            << 200 << "a _ 0; b _ 0" << 0 << 0;
        // Each of the five records after 'a' is counted in skipped and files nothing.
        QTest::newRow("unknown event types and ports are left out")
            << std::vector<Record>{rx(0, "a"),
                                   onPort(1, stream::kFramingError, 3, "F"),
                                   onPort(2, stream::kSerialBreak, 0),
                                   {kStart + 3000, 0x0B, 0, 0, "?"},
                                   {kStart + 4000, stream::kDataTxStart, 0, 2, "x"},
                                   {kStart + 4000, stream::kStatusChange, 0x01, 1, {}}}
            << 200 << "a _ 0" << 5 << 0;
        // 'x' at 5 ms comes after 'b' at 25 ms, so it is taken at 25 and shares b's slot. It is
        // counted once in wentBack. 'y' at 36 is in the next tick.
        QTest::newRow("a time going back is taken at the time before it")
            << std::vector<Record>{rx(0, "a"), rx(25, "b"), tx(5, "x"), tx(36, "y")} << 200
            << "a _ 0; b x 0; _ y 0" << 0 << 1;
        // The empty record still starts the ticks and the gap timer, so the 400 tick files a
        // marker before 'a' at 450.
        QTest::newRow("empty data records file nothing")
            << std::vector<Record>{rx(0, ""), rx(450, "a")} << 200 << "| | 0; a _ 0" << 0 << 0;
        // Both bytes are on RxD, so they take slots 1 and 2 and print as numbers.
        QTest::newRow("byte values 0 and 255")
            << std::vector<Record>{rx(0, QByteArray("\0\xff", 2))} << 200 << "0 _ 0; 255 _ 0" << 0
            << 0;
    }
    void recordingToCapture() {
        QFETCH(std::vector<recordings::Record>, records);
        QFETCH(int, gapMs);
        QFETCH(QString, slotList);
        QFETCH(int, skipped);
        QFETCH(int, wentBack);
        exporter::ConversionOptions options;
        options.gapMs = gapMs;
        const exporter::ConversionResult result = convert(records, options);
        const auto* conversion = std::get_if<exporter::Conversion>(&result);
        // The refusal message is printed if the conversion failed.
        QVERIFY2(conversion, qPrintable(refusalOf(result)));
        QCOMPARE(slotText(converted()), slotList);
        QCOMPARE(conversion->skipped, skipped);
        QCOMPARE(conversion->wentBack, wentBack);
    }

    void capturedSettings_data() {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<QByteArray>("header");
        // The written header follows gapMs: 1 is raised to 50, and 0 turns the second flag to
        // FALSE and writes 200. The converted 'a' is written as "256 97 0", with TxD empty and 97
        // on RxD.
        QTest::newRow("the window's gap time") << 200 << QByteArray("FALSE TRUE 200 '-'\r");
        QTest::newRow("another") << 1500 << QByteArray("FALSE TRUE 1500 '-'\r");
        QTest::newRow("raised to 50") << 1 << QByteArray("FALSE TRUE 50 '-'\r");
        QTest::newRow("no markers") << 0 << QByteArray("FALSE FALSE 200 '-'\r");
    }
    void capturedSettings() {
        QFETCH(int, gapMs);
        QFETCH(QByteArray, header);
        exporter::ConversionOptions options;
        options.gapMs = gapMs;
        const exporter::ConversionResult result = convert({recordings::rx(0, "a")}, options);
        const auto* conversion = std::get_if<exporter::Conversion>(&result);
        QVERIFY(conversion);
        QCOMPARE(files::writeCaptureFile(converted()), header + "256 97 0\r");
    }

    void recordingRange_data() {
        using namespace recordings;
        QTest::addColumn<QString>("from"); // "": none
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("slotList"); // or the refusal
        // Bytes at 0, 100, 200 and 300 ms; CTS rises at 150 ms. No gap markers: 200 ms quiet
        // never passes in whole gap periods here.
        QTest::newRow("all") << ""
                             << ""
                             << "a _ 0; b _ 0; _ _ 2; c _ 2; d _ 2";
        QTest::newRow("offsets") << "+0.1"
                                 << "+0.3"
                                 << "b _ 0; _ _ 2; c _ 2";
        QTest::newRow("--to leaves out a record at its time") << ""
                                                              << "+0.2"
                                                              << "a _ 0; b _ 0; _ _ 2";
        // The status at 150, before --from at 160, sets the lines without a slot, so 'c' arrives
        // with mask 2.
        QTest::newRow("a change before --from only sets the lines") << "+0.16"
                                                                    << ""
                                                                    << "c _ 2; d _ 2";
        QTest::newRow("absolute, UTC") << "2026-12-13T14:05:00.1Z"
                                       << "2026-12-13T14:05:00.200Z"
                                       << "b _ 0; _ _ 2";
        // The +01:00 time is the instant 250 ms after the first record, so only 'd' at 300
        // remains.
        QTest::newRow("absolute, with an offset") << "2026-12-13T15:05:00.250+01:00"
                                                  << ""
                                                  << "d _ 2";
        // A --from before the recording starts at the first record, and --to at 50 ms keeps only
        // 'a'.
        QTest::newRow("--from before the recording") << "2026-12-13T14:00:00Z"
                                                     << "+0.05"
                                                     << "a _ 0";
        // The refusals give the asked time and the recording's span in UTC with six digits, plus
        // the span in seconds.
        QTest::newRow("--from after the last record")
            << "+0.4"
            << ""
            << "--from (2026-12-13T14:05:00.400000Z) is after the recording's last record; the "
               "recording runs from 2026-12-13T14:05:00.000000Z to 2026-12-13T14:05:00.300000Z "
               "(+0.3 s)";
        QTest::newRow("--to at the first record")
            << ""
            << "2026-12-13T14:05:00Z"
            << "--to (2026-12-13T14:05:00.000000Z) is not after the recording's first record; the "
               "recording runs from 2026-12-13T14:05:00.000000Z to 2026-12-13T14:05:00.300000Z "
               "(+0.3 s)";
        QTest::newRow("--from after --to")
            << "+0.2"
            << "+0.1"
            << "--from (2026-12-13T14:05:00.200000Z) is not before --to "
               "(2026-12-13T14:05:00.100000Z)";
    }
    void recordingRange() {
        using namespace recordings;
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, slotList);
        exporter::ConversionOptions options;
        options.gapMs = 1000;
        if (!from.isEmpty())
            options.from = exporter::parseTimePoint(from);
        if (!to.isEmpty())
            options.to = exporter::parseTimePoint(to);
        // The test's own times must all parse, or the row would run without its range.
        QVERIFY(from.isEmpty() || options.from);
        QVERIFY(to.isEmpty() || options.to);
        const exporter::ConversionResult result =
            convert({rx(0, "a"), rx(100, "b"), status(150, 0x01), rx(200, "c", 1), rx(300, "d", 1)},
                    options);
        const auto* conversion = std::get_if<exporter::Conversion>(&result);
        QCOMPARE(conversion ? slotText(converted()) : refusalOf(result), slotList);
    }

    void timePoints_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("isOffset");
        QTest::addColumn<qlonglong>("micros");
        const qlonglong start = recordings::kStart;
        // An offset is '+' and seconds with at most six fraction digits, giving microseconds.
        QTest::newRow("seconds") << "+90" << true << true << 90000000LL;
        QTest::newRow("a fraction") << "+1.5" << true << true << 1500000LL;
        QTest::newRow("a microsecond") << "+0.000001" << true << true << 1LL;
        QTest::newRow("zero") << "+0" << true << true << 0LL;
        QTest::newRow("UTC") << "2026-12-13T14:05:00Z" << true << false << start;
        QTest::newRow("microseconds")
            << "2026-12-13T14:05:00.123456Z" << true << false << start + 123456;
        // In absolute times, digits past the sixth are cut. For offsets, a seventh digit is
        // refused (see "below a microsecond").
        QTest::newRow("beyond microseconds, cut")
            << "2026-12-13T14:05:00.1234569Z" << true << false << start + 123456;
        QTest::newRow("a comma") << "2026-12-13T14:05:00,5Z" << true << false << start + 500000;
        // Absolute times give microseconds since the epoch; +02:00 two hours later is the same
        // instant as the Z row.
        QTest::newRow("an offset") << "2026-12-13T16:05:00+02:00" << true << false << start;
        QTest::newRow("no seconds") << "2026-12-13T14:05Z" << true << false << start;
        QTest::newRow("no sign") << "90" << false << false << 0LL;
        QTest::newRow("negative") << "-5" << false << false << 0LL;
        QTest::newRow("a lone point") << "+1." << false << false << 0LL;
        QTest::newRow("below a microsecond") << "+0.0000001" << false << false << 0LL;
        QTest::newRow("an exponent") << "+1e3" << false << false << 0LL;
        QTest::newRow("month 13") << "2026-13-01T00:00:00Z" << false << false << 0LL;
        QTest::newRow("hour 25") << "2026-12-13T25:00:00" << false << false << 0LL;
        QTest::newRow("a fraction of a date") << "2026-12-13.5" << false << false << 0LL;
        QTest::newRow("words") << "yesterday" << false << false << 0LL;
        QTest::newRow("empty") << "" << false << false << 0LL;
    }
    void timePoints() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(bool, isOffset);
        QFETCH(qlonglong, micros);
        const std::optional<exporter::TimePoint> point = exporter::parseTimePoint(text);
        QCOMPARE(point.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(point->offset, isOffset);
        QCOMPARE(qlonglong(point->micros), micros);
    }

    void localTimeIsTheHostsZone() {
        const std::optional<exporter::TimePoint> point =
            exporter::parseTimePoint(QStringLiteral("2026-12-13T14:05:00.25"));
        QVERIFY(point && !point->offset);
        const QDateTime local(QDate(2026, 12, 13), QTime(14, 5), Qt::LocalTime);
        // With no Z and no offset, the text is read in the host's local zone.
        QCOMPARE(point->micros, local.toMSecsSinceEpoch() * 1000 + 250000);
    }

    void slotLimit() {
        using namespace recordings;
        // 100000 bytes fit, one more does not.
        exporter::ConversionOptions options;
        // A single rx record of kLastIndex bytes; each byte takes its own slot.
        const QByteArray many(capture::kLastIndex, 'a');
        QCOMPARE(slotCount(convert({rx(0, many)}, options)), capture::kLastIndex);
        // 'x' at 5 ms is in the first tick, so it shares slot 1 and the count stays kLastIndex.
        QCOMPARE(slotCount(convert({rx(0, many), tx(5, "x")}, options)), capture::kLastIndex);
        // The two ports' 50000 bytes share 50000 slots, and 'b' in the next tick adds one.
        QCOMPARE(slotCount(convert({rx(0, many.left(50000)), tx(5, many.left(50000)), rx(20, "b")},
                                   options)),
                 50001);
        // 'b' at 15 ms falls in the tick [10, 20) and would need slot 100001. The refusal names
        // that record's time as the cut for --to and --from.
        QCOMPARE(refusalOf(convert({rx(0, many), rx(15, "b")}, options)),
                 QStringLiteral("the range holds more than 100000 slots, the most a capture holds; "
                                "the first slot past them comes from 2026-12-13T14:05:00.015000Z "
                                "(+0.015 s after the first record). Narrow the range with --from "
                                "and --to: --to +0.015 converts up to there, --from +0.015 the "
                                "rest."));
        // A quiet line fills the capture with gap markers: one per 50 ms, from the second
        // tick on, so the 100000th slot is the marker of 5000 s.
        options.gapMs = 50;
        // 'a' and 'b' are 6000 s apart, so markers alone fill the capture long before 'b'.
        const std::vector<Record> quiet{rx(0, "a"), rx(6000 * 1000, "b")};
        const QString refusal = refusalOf(convert(quiet, options));
        QVERIFY2(refusal.contains(u"--to +5000.05 converts up to there, --from +5000.05"),
                 qPrintable(refusal));
        // The cut it names works both ways.
        options.to = offset(5000.05);
        // --to at the named cut leaves out the first slot past the limit, so exactly kLastIndex
        // slots are filed.
        QCOMPARE(slotCount(convert(quiet, options)), capture::kLastIndex);
        options.to.reset();
        options.from = offset(5000.05);
        // Ticks from 5000.10 s to 6000.00 s, 19999 of them: the first only starts the count, each
        // of the others files a marker; then 'b'.
        QCOMPARE(slotCount(convert(quiet, options)), 19998 + 1);
        // A line change past the limit.
        QVERIFY(refusalOf(convert({rx(0, many), status(20, 1)})).contains(u"--to +0.02 "));
    }

    // A recording is read as far as the capture needs: an endless one ends at --to, or at the
    // refusal of a range that holds more slots than a capture.
    void endlessRecording_data() {
        QTest::addColumn<double>("everyMs");
        QTest::addColumn<int>("bytes"); // in each record
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("cut"); // the refusal's cut, or "" for a conversion
        QTest::addColumn<qlonglong>("records");
        QTest::addColumn<int>("filed");
        // The record of 1000 s does not fit; the drain of the next tick finds that out.
        QTest::newRow("a byte every tick") << 10.0 << 1 << ""
                                           << "+1000" << 100002LL << -1;
        // With --to +5, the records at 0..4.99 s are filed. The record at 5 s is read and found
        // out of range, so 501 are read.
        QTest::newRow("a byte every tick, up to --to") << 10.0 << 1 << "+5"
                                                       << "" << 501LL << 500;
        // One byte more than a capture holds, waiting for one tick, is the end.
        QTest::newRow("bytes at one instant") << 0.0 << 1 << ""
                                              << "+0" << 100001LL << -1;
        // Two 60000-byte records exceed 100000 slots at one instant.
        QTest::newRow("large records at one instant") << 0.0 << 60000 << ""
                                                      << "+0" << 2LL << -1;
    }
    void endlessRecording() {
        QFETCH(double, everyMs);
        QFETCH(int, bytes);
        QFETCH(QString, to);
        QFETCH(QString, cut);
        QFETCH(qlonglong, records);
        QFETCH(int, filed);
        // Record i at i * everyMs, port 1's bytes; no end for a conversion that works (a broken
        // one ends at ten times the records any row needs, rather than hang).
        class Endless final : public stream::RecordSource {
        public:
            Endless(double everyMs, int bytes) : m_everyMs(everyMs), m_payload(bytes, 'x') {}
            // Record i is at kStart + round(i × everyMs × 1000) us with the same payload. One
            // m_record is reused, so each pointer holds only until the next call. m_read is public
            // so the test can see how far the conversion read.
            const stream::RecordingRecord* next() override {
                if (m_read == 1000000)
                    return nullptr;
                m_record.micros =
                    recordings::kStart + std::llround(double(m_read) * m_everyMs * 1000);
                m_record.event = stream::kDataRxStart;
                m_record.payload = m_payload;
                ++m_read;
                return &m_record;
            }
            // The source never refuses, so every end the conversion reaches comes from the
            // conversion itself.
            std::optional<stream::RecordingError> refusal() const override { return {}; }
            int64_t m_read = 0;

        private:
            double m_everyMs;
            QByteArray m_payload;
            stream::RecordingRecord m_record;
        };
        Endless source(everyMs, bytes);
        exporter::ConversionOptions options;
        if (!to.isEmpty())
            options.to = exporter::parseTimePoint(to);
        const exporter::ConversionResult result =
            exporter::convertRecording(source, options, converted());
        // The number of records read shows that the conversion stopped at the range or the limit,
        // not at the source's end.
        QCOMPARE(qlonglong(source.m_read), records);
        if (cut.isEmpty()) {
            QVERIFY2(std::holds_alternative<exporter::Conversion>(result),
                     qPrintable(refusalOf(result)));
            QCOMPARE(converted().BufIndex, filed);
        } else {
            const QString refusal = refusalOf(result);
            QVERIFY2(refusal.contains(QStringLiteral("--to %1 converts up to there").arg(cut)),
                     qPrintable(refusal));
        }
    }

    void noRecord() {
        // An empty recording is refused rather than turned into an empty capture.
        QCOMPARE(refusalOf(convert({})), QStringLiteral("the recording holds no record"));
    }

    // Command line

    void acceptedArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("verb"); // its name
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("gap"); // -1: none
        // Without --baud the rate is 9600, and without --gap gapMs stays empty.
        QTest::newRow("pcap") << QStringList{"pcap", "c.txt", "o.pcap"} << "pcap"
                              << "c.txt"
                              << "o.pcap" << 9600 << -1;
        QTest::newRow("vcd to standard output")
            << QStringList{"vcd", "--baud", "115200", "c.txt", "-"} << "vcd"
            << "c.txt"
            << "-" << 115200 << -1;
        // Options may follow the file names and may take their value after '='.
        QTest::newRow("options with =, after the files")
            << QStringList{"csv", "c.txt", "o.csv", "--gap=10", "--baud=300"} << "csv"
            << "c.txt"
            << "o.csv" << 300 << 10;
        // Summary's output defaults to "-", standard output.
        QTest::newRow("summary to standard output by default")
            << QStringList{"summary", "c.txt"} << "summary"
            << "c.txt"
            << "-" << 9600 << -1;
        QTest::newRow("standard input") << QStringList{"pcap", "-", "o"} << "pcap"
                                        << "-"
                                        << "o" << 9600 << -1;
        // "--" ends the options, so "-odd" is read as the capture file name.
        QTest::newRow("a name that starts with -")
            << QStringList{"pcap", "--", "-odd", "o"} << "pcap"
            << "-odd"
            << "o" << 9600 << -1;
    }
    void acceptedArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, verb);
        QFETCH(QString, capture);
        QFETCH(QString, output);
        QFETCH(int, baud);
        QFETCH(int, gap);
        const exporter::ParsedArguments parsed = exporter::parseArguments(arguments);
        const auto* request = std::get_if<exporter::Request>(&parsed);
        QVERIFY(request);
        QCOMPARE(request->verb->name, verb);
        QCOMPARE(request->capture, capture);
        QCOMPARE(request->output, output);
        QCOMPARE(request->options.baud, baud);
        // An unset gapMs reads as -1 to match the row's "none".
        QCOMPARE(request->options.gapMs.value_or(-1), gap);
    }

    void refusedArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing")
            << QStringList{}
            << "no verb given (pcap, vcd, csv, summary, capture, frames or exchanges)";
        QTest::newRow("unknown verb")
            << QStringList{"wav", "c", "o"}
            << "unknown verb 'wav' (pcap, vcd, csv, summary, capture, frames or exchanges)";
        QTest::newRow("no capture") << QStringList{"pcap"} << "no capture file given";
        QTest::newRow("no output")
            << QStringList{"vcd", "c"} << "no output given (a file name, or - for standard output)";
        QTest::newRow("one too many")
            << QStringList{"csv", "c", "o", "p"} << "unexpected argument 'p'";
        QTest::newRow("unknown option")
            << QStringList{"csv", "--fast", "c", "o"} << "unknown option '--fast'";
        QTest::newRow("option without value")
            << QStringList{"csv", "c", "o", "--baud"} << "option '--baud' needs a value";
        const QString baudRange =
            QStringLiteral("--baud takes a whole number of bit/s from 1 to 16000000, not '%1'");
        // --baud must be a whole number from 1 to 16000000, with no unit; the message quotes the
        // text given.
        QTest::newRow("rate 0") << QStringList{"pcap", "--baud", "0", "c", "o"}
                                << baudRange.arg("0");
        QTest::newRow("rate too high")
            << QStringList{"pcap", "--baud=16000001", "c", "o"} << baudRange.arg("16000001");
        QTest::newRow("rate with a unit")
            << QStringList{"pcap", "--baud=9600bd", "c", "o"} << baudRange.arg("9600bd");
        QTest::newRow("negative gap")
            << QStringList{"pcap", "--gap", "-1", "c", "o"}
            << "--gap takes a whole number of milliseconds from 0 to 3600000, not '-1'";
        QTest::newRow("empty name") << QStringList{"pcap", "", "o"} << "an empty file name";
        // --from and --to are refused for every verb other than capture.
        QTest::newRow("a range of a capture") << QStringList{"pcap", "--from", "+1", "c", "o"}
                                              << "--from and --to are for the capture verb";
        // The capture verb refuses --baud, because its times come from the recording.
        QTest::newRow("a rate for a recording")
            << QStringList{"capture", "--baud", "9600", "r", "o"}
            << "--baud is not for the capture verb: a recording has its own times";
        QTest::newRow("no recording") << QStringList{"capture"} << "no recording given";
        QTest::newRow("a capture needs an output")
            << QStringList{"capture", "r"}
            << "no output given (a file name, or - for standard output)";
        const QString timeForms = QStringLiteral(
            "takes a time (2026-12-13T14:05:00, with Z or an offset such as +01:00 for other "
            "than local time) or seconds after the first record (+90, +1.5), not '%1'");
        // A number without '+' is not taken as seconds, so "90" gets the time-forms message.
        QTest::newRow("seconds without +")
            << QStringList{"capture", "--from", "90", "r", "o"} << "--from " + timeForms.arg("90");
        QTest::newRow("not a time")
            << QStringList{"capture", "--to=noon", "r", "o"} << "--to " + timeForms.arg("noon");
        QTest::newRow("--to without value")
            << QStringList{"capture", "r", "o", "--to"} << "option '--to' needs a value";
    }
    void refusedArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const exporter::ParsedArguments parsed = exporter::parseArguments(arguments);
        const auto* error = std::get_if<exporter::UsageError>(&parsed);
        QVERIFY(error);
        QCOMPARE(error->message, message);
    }

    // --help and --version end the reading: the first of them wins over everything else.
    void helpAndVersionWin_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shows"); // "help", "version" or "other"
        QTest::newRow("--help after a request") << QStringList{"pcap", "c", "--help"} << "help";
        QTest::newRow("-h alone") << QStringList{"-h"} << "help";
        QTest::newRow("--version alone") << QStringList{"--version"} << "version";
        QTest::newRow("--version after a request")
            << QStringList{"csv", "c", "o", "--version"} << "version";
        QTest::newRow("--version before --help") << QStringList{"--version", "--help"} << "version";
        QTest::newRow("--help before --version") << QStringList{"--help", "--version"} << "help";
        // After "--", "--version" is a file name, so neither help nor version is shown.
        QTest::newRow("--version after --")
            << QStringList{"csv", "--", "--version", "o"} << "other";
        // An option that only begins with "--version" is not taken as --version.
        QTest::newRow("--versions") << QStringList{"--versions"} << "other";
    }
    void helpAndVersionWin() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shows);
        const exporter::ParsedArguments parsed = exporter::parseArguments(arguments);
        const QString got = std::holds_alternative<exporter::ShowHelp>(parsed)      ? "help"
                            : std::holds_alternative<exporter::ShowVersion>(parsed) ? "version"
                                                                                    : "other";
        QCOMPARE(got, shows);
    }

    void versionAndHelpTexts() {
        // The version text is the program name, a space, three dot-separated numbers and a
        // newline.
        QVERIFY(QRegularExpression(QStringLiteral("^quorvane-export [0-9]+\\.[0-9]+\\.[0-9]+\n$"))
                    .match(exporter::versionText())
                    .hasMatch());
        // The help text must list --version on a line indented by two spaces.
        QVERIFY(exporter::helpText().contains(QStringLiteral("\n  --version ")));
    }

    void captureArguments() {
        const exporter::ParsedArguments parsed =
            exporter::parseArguments({"capture", "--from", "2026-12-13T14:05:00Z", "--to=+1.5",
                                      "--gap", "0", "r.pcap", "c.txt"});
        const auto* request = std::get_if<exporter::Request>(&parsed);
        QVERIFY(request);
        QCOMPARE(request->verb->name, QStringLiteral("capture"));
        QCOMPARE(request->capture, QStringLiteral("r.pcap"));
        QCOMPARE(request->output, QStringLiteral("c.txt"));
        // The absolute --from equals kStart, the time the recordings start at, while "--to=+1.5"
        // stays an offset of 1500000 us.
        QVERIFY(request->from && !request->from->offset);
        QCOMPARE(request->from->micros, recordings::kStart);
        QVERIFY(request->to && request->to->offset);
        QCOMPARE(request->to->micros, 1500000);
        // --gap 0 is kept as 0 in the request. When capture files are written, it is the value
        // that turns markers off.
        QCOMPARE(request->options.gapMs.value_or(-1), 0);
    }
};

// Builds main() with a QCoreApplication rather than a GUI application and runs every private slot
// of ExportTest.
QTEST_GUILESS_MAIN(ExportTest)
#include "test_export.moc"
