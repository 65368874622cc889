// SPDX-License-Identifier: GPL-3.0-or-later
// The exports of a capture as bytes: the pcap records and their synthetic times, the CSV table,
// the summary, the VCD time unit, and the command line of quorvane-export.
#include "export/Command.h"
#include "export/Formats.h"

#include <QRegularExpression>
#include <QTest>

using exporter::Options;
using files::CaptureFileContent;
using files::Slot;

Q_DECLARE_METATYPE(std::vector<files::Slot>)
Q_DECLARE_METATYPE(exporter::Verb)

namespace {

CaptureFileContent captureOf(const std::vector<Slot>& slotList,
                             const QString& gapTime = QStringLiteral("200")) {
    return {{false, true, gapTime, QStringLiteral("- ")}, slotList};
}

uint32_t le32(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t be32(const QByteArray& bytes, qsizetype at) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The records of a pcap file as "seconds.micros event lines payload", e.g.
// "0.001041 rx 08 6162". Checks the file header and that the big-endian time of each RTAC
// header is the time of its record.
QStringList records(const QByteArray& pcap) {
    QStringList list;
    if (pcap.size() < 24 || le32(pcap, 0) != 0xA1B2C3D4 || le32(pcap, 20) != 250) {
        list << QStringLiteral("<bad file header>");
        return list;
    }
    qsizetype at = 24;
    while (at < pcap.size()) {
        if (pcap.size() - at < 28) {
            list << QStringLiteral("<truncated record>");
            break;
        }
        const uint32_t seconds = le32(pcap, at), micros = le32(pcap, at + 4);
        const uint32_t length = le32(pcap, at + 8);
        if (le32(pcap, at + 12) != length || length < 12 || pcap.size() - at - 16 < length ||
            be32(pcap, at + 16) != seconds || be32(pcap, at + 20) != micros || pcap[at + 26] != 0 ||
            pcap[at + 27] != 0) {
            list << QStringLiteral("<bad record at %1>").arg(at);
            break;
        }
        static const char* const events[] = {"status", "tx", "rx"};
        const auto event = uint8_t(pcap[at + 24]);
        list << QStringLiteral("%1.%2 %3 %4 %5")
                    .arg(seconds)
                    .arg(micros, 6, 10, QChar(u'0'))
                    .arg(event < 3 ? events[event] : "?")
                    .arg(uint8_t(pcap[at + 25]), 2, 16, QChar(u'0'))
                    .arg(QString::fromLatin1(pcap.mid(at + 28, length - 12).toHex()))
                    .trimmed();
        at += 16 + length;
    }
    return list;
}

Slot tx(char c, int32_t mask = 0) {
    return {uint8_t(c), capture::kNoByte, mask};
}
Slot rx(char c, int32_t mask = 0) {
    return {capture::kNoByte, uint8_t(c), mask};
}
Slot lines(int32_t mask) {
    return {capture::kNoByte, capture::kNoByte, mask};
}
Slot gap(int32_t mask = 0) {
    return {capture::kGapMarker, capture::kGapMarker, mask};
}

} // namespace

class ExportTest : public QObject {
    Q_OBJECT
private slots:
    // pcap

    void pcapFileHeader() {
        const QByteArray pcap = exporter::toPcap(captureOf({}), {});
        // Magic, version 2.4, zone 0, accuracy 0, snap length 262144, link type 250.
        QCOMPARE(pcap.toHex(), QByteArray("d4c3b2a1020004000000000000000000"
                                          "00000400fa000000"));
    }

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
        QTest::newRow("a bit that is no line") << 64 << "00";
    }
    void pcapControlLines() {
        QFETCH(int, mask);
        QFETCH(QString, lines);
        QCOMPARE(records(exporter::toPcap(captureOf({rx('a', mask), tx('b', mask)}), {})),
                 (QStringList{"0.001041 rx " + lines + " 61", "0.002083 tx " + lines + " 62"}));
        // A change to these lines is a status record carrying the same byte.
        const QStringList change =
            records(exporter::toPcap(captureOf({rx('a'), rx('b', mask)}), {}));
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
        QTest::newRow("a gap marker ends a packet")
            << std::vector<Slot>{rx('a'), gap(), rx('b')}
            << QStringList{"0.001041 rx 00 61", "0.202083 rx 00 62"};
        QTest::newRow("a change of the lines ends a packet")
            << std::vector<Slot>{rx('a'), rx('b', 2), rx('c', 2)}
            << QStringList{"0.001041 rx 00 61", "0.002083 status 01", "0.002083 rx 01 6263"};
        QTest::newRow("a line-change slot with the same lines does not")
            << std::vector<Slot>{rx('a', 1), lines(1), rx('b', 1)}
            << QStringList{"0.001041 rx 08 6162"};
        QTest::newRow("both ports in one slot: the open direction first")
            << std::vector<Slot>{{'T', 'r', 0}, tx('U'), {'V', 's', 0}}
            << QStringList{"0.001041 rx 00 72", "0.001041 tx 00 545556", "0.003125 rx 00 73"};
        QTest::newRow("the lines of slot 1 are the start, not a change")
            << std::vector<Slot>{rx('a', 63)} << QStringList{"0.001041 rx 3f 61"};
        QTest::newRow("lines alone, also across a gap marker")
            << std::vector<Slot>{lines(0), lines(32), gap(32), lines(0)}
            << QStringList{"0.002083 status 20", "0.203125 status 00"};
        QTest::newRow("a change at a gap marker")
            << std::vector<Slot>{rx('a'), gap(16), rx('b', 16)}
            << QStringList{"0.001041 rx 00 61", "0.002083 status 02", "0.202083 rx 02 62"};
        QTest::newRow("numbers no acquisition writes carry no byte")
            << std::vector<Slot>{rx('a'), {300, -1, 0}, {256, 258, 0}, rx('b')}
            << QStringList{"0.001041 rx 00 6162"};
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

    void syntheticTimes_data() {
        QTest::addColumn<QString>("gapTime");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("gapOption"); // -1: none
        QTest::addColumn<QString>("second");
        // The capture is rx 'a', a gap marker, rx 'b'; the time of the second packet.
        QTest::newRow("the gap time of the header") << "200" << 9600 << -1 << "0.202083";
        QTest::newRow("below 50 ms the gap timer ran at 50") << "20" << 9600 << -1 << "0.052083";
        QTest::newRow("not a number reads as 0, so 50") << "abc" << 9600 << -1 << "0.052083";
        QTest::newRow("rounded to whole ms, past a second") << "1500.6" << 9600 << -1 << "1.503083";
        QTest::newRow("at most an hour") << "1e12" << 9600 << -1 << "3600.002083";
        QTest::newRow("--gap instead of the header") << "200" << 9600 << 10 << "0.012083";
        QTest::newRow("at least four characters") << "200" << 9600 << 0 << "0.006250";
        QTest::newRow("four characters at 300 bit/s are longer than 50 ms")
            << "50" << 300 << -1 << "0.200000";
        QTest::newRow("another rate") << "200" << 115200 << -1 << "0.200173";
    }
    void syntheticTimes() {
        QFETCH(QString, gapTime);
        QFETCH(int, baud);
        QFETCH(int, gapOption);
        QFETCH(QString, second);
        Options options;
        options.baud = baud;
        if (gapOption >= 0)
            options.gapMs = gapOption;
        const QStringList list =
            records(exporter::toPcap(captureOf({rx('a'), gap(), rx('b')}, gapTime), options));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[1], second + " rx 00 62");
    }

    // CSV and summary

    void csvOfEveryKindOfSlot() {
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
        QCOMPARE(exporter::toCsv(captureOf({})), QByteArray("slot,TxD,RxD,kind,RTS,CTS,DTR,DSR,"
                                                            "DCD,RI\n"));
    }

    void csvOfExtremeValues() {
        const CaptureFileContent capture = captureOf(
            {{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), -1}});
        QCOMPARE(exporter::toCsv(capture).split('\n').value(1),
                 QByteArray("1,-2147483648,2147483647,no byte,1,1,1,1,1,1"));
    }

    void summary_data() {
        QTest::addColumn<std::vector<Slot>>("slotList");
        QTest::addColumn<QByteArray>("expected");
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
        QVERIFY(vcd.contains("\n$timescale " + timescale + " $end\n"));
    }

    void vcdWiresAndLevels() {
        Options options;
        options.baud = 1000; // 1 ms a bit, 100 us a tick: 10 ticks a bit
        const QByteArray vcd =
            exporter::toVcd(captureOf({rx('\x55', 5), lines(6), gap(6), tx('\x01', 6)}), options);
        const qsizetype definitions = vcd.indexOf("$enddefinitions $end\n");
        QVERIFY(definitions > 0);
        QList<QByteArray> wires;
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
        QCOMPARE(body, QByteArray("#0\n$dumpvars\n1!\n1\"\n1#\n0$\n1%\n0&\n0'\n0(\n$end\n"
                                  "#100\n0!\n#110\n1!\n#120\n0!\n#130\n1!\n#140\n0!\n#150\n1!\n"
                                  "#160\n0!\n#170\n1!\n#180\n0!\n#190\n1!\n"
                                  "#200\n0#\n1$\n"
                                  "#2300\n0\"\n#2310\n1\"\n#2320\n0\"\n#2390\n1\"\n"
                                  "#2400\n"));
    }

    // Command line

    void acceptedArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<exporter::Verb>("verb");
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("gap"); // -1: none
        using exporter::Verb;
        QTest::newRow("pcap") << QStringList{"pcap", "c.txt", "o.pcap"} << Verb::Pcap << "c.txt"
                              << "o.pcap" << 9600 << -1;
        QTest::newRow("vcd to standard output")
            << QStringList{"vcd", "--baud", "115200", "c.txt", "-"} << Verb::Vcd << "c.txt"
            << "-" << 115200 << -1;
        QTest::newRow("options with =, after the files")
            << QStringList{"csv", "c.txt", "o.csv", "--gap=10", "--baud=300"} << Verb::Csv
            << "c.txt"
            << "o.csv" << 300 << 10;
        QTest::newRow("summary to standard output by default")
            << QStringList{"summary", "c.txt"} << Verb::Summary << "c.txt"
            << "-" << 9600 << -1;
        QTest::newRow("standard input") << QStringList{"pcap", "-", "o"} << Verb::Pcap << "-"
                                        << "o" << 9600 << -1;
        QTest::newRow("a name that starts with -")
            << QStringList{"pcap", "--", "-odd", "o"} << Verb::Pcap << "-odd"
            << "o" << 9600 << -1;
    }
    void acceptedArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(exporter::Verb, verb);
        QFETCH(QString, capture);
        QFETCH(QString, output);
        QFETCH(int, baud);
        QFETCH(int, gap);
        const exporter::ParsedArguments parsed = exporter::parseArguments(arguments);
        const auto* request = std::get_if<exporter::Request>(&parsed);
        QVERIFY(request);
        QCOMPARE(request->verb, verb);
        QCOMPARE(request->capture, capture);
        QCOMPARE(request->output, output);
        QCOMPARE(request->options.baud, baud);
        QCOMPARE(request->options.gapMs.value_or(-1), gap);
    }

    void refusedArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QStringList{} << "no verb given (pcap, vcd, csv or summary)";
        QTest::newRow("unknown verb")
            << QStringList{"wav", "c", "o"} << "unknown verb 'wav' (pcap, vcd, csv or summary)";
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
        QTest::newRow("--version after --")
            << QStringList{"csv", "--", "--version", "o"} << "other";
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
        QVERIFY(QRegularExpression(QStringLiteral("^quorvane-export [0-9]+\\.[0-9]+\\.[0-9]+\n$"))
                    .match(exporter::versionText())
                    .hasMatch());
        QVERIFY(exporter::helpText().contains(QStringLiteral("\n  --version ")));
    }
};

QTEST_GUILESS_MAIN(ExportTest)
#include "test_export.moc"
