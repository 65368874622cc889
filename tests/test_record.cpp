// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's logic without ports: the PARMRK mark decoder over every way read() can split
// the stream, what the counters make of a mark, the records' bytes and times, the six lines and
// pulses, the ring's names and removals, the framings and every bad command line, and ports
// compared as devices (over ptys the test makes).
#include "capture/CaptureState.h"
#include "detect/DetectArguments.h"
#include "recordercore/Arguments.h"
#include "recordercore/Ring.h"
#include "recordercore/StatusLine.h"
#include "seams/OutputFile.h"
#include "stream/MarkDecoder.h"
#include "stream/RecordBuilder.h"
#include "stream/RecordingReader.h"
#include "support/PcapRecords.h"
#include "support/Pty.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using stream::MarkClassifier;
using stream::Piece;

// Registers ErrorCounts with Qt's meta-type system. Without this, countersNameTheMarks_data could
// not use it as a column type and QFETCH could not read it back.
Q_DECLARE_METATYPE(ErrorCounts)

namespace {

// Pieces as text: "D:hex" for data, "M:hex" for a marked byte, "Z" for a zero mark.
QString describe(const std::vector<Piece>& pieces) {
    // Each piece becomes one token and the tokens are joined by single spaces. An empty vector
    // therefore gives an empty string, and two neighbouring data pieces would show as two "D:"
    // tokens. That is how the split tests see whether the decoder merges a run that read()
    // delivered in pieces.
    QStringList parts;
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
        case Piece::Kind::Data:
            parts << QStringLiteral("D:") + QString::fromLatin1(piece.bytes.toHex());
            break;
        case Piece::Kind::Marked:
            parts << QStringLiteral("M:") + QString::fromLatin1(piece.bytes.toHex());
            break;
        // A zero mark is shown as a bare "Z" whatever bytes it holds, so the tests compare only
        // its position in the stream.
        case Piece::Kind::MarkedZero:
            parts << QStringLiteral("Z");
            break;
        }
    }
    return parts.join(u' ');
}

// QByteArray::fromHex skips characters that are not hex digits. That lets a row such as "41ff0058
// 42" put a space between a mark and its neighbour; it decodes to the five bytes 41 ff 00 58 42.
QByteArray fromHex(const char* hex) {
    return QByteArray::fromHex(hex);
}

} // namespace

// Each slot named with _data fills a table of rows, and QTest runs the slot of the same name once
// per row, fetching the columns by name.
class RecordTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs an argument with the quoted form that platform::quoted must give: the text in
    // single quotes, with control characters shown as '?'. An argument over 80 characters keeps
    // its first and last 38 characters around "...".
    void quotedArguments_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("short") << "8N3"
                               << "'8N3'";
        QTest::newRow("80 characters, whole")
            << QString(80, u'a') << u'\'' + QString(80, u'a') + u'\'';
        // For 81 characters the result is 38 + 3 + 38 = 79 characters inside the quotes. The 'b'
        // in the middle is the character that disappears.
        QTest::newRow("81, cut in the middle")
            << QString(40, u'a') + u'b' + QString(40, u'c')
            << u'\'' + QString(38, u'a') + QStringLiteral("...") + QString(38, u'c') + u'\'';
        QTest::newRow("100000") << QString(100000, u'x')
                                << u'\'' + QString(38, u'x') + QStringLiteral("...") +
                                       QString(38, u'x') + u'\'';
        // The newline and the escape byte each become '?', while the printable "[2J" that followed
        // the escape byte is kept as it is.
        QTest::newRow("control characters") << "a\nb\033[2Jc"
                                            << "'a?b?[2Jc'";
    }
    void quotedArguments() {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        // The same row checks shownName: up to 4096 characters the name comes back whole (the
        // 81-character row stays uncut). Beyond that it takes the quoted form's text without the
        // quotes (the 100000-character row gives 38 x's, "..." and 38 x's).
        QCOMPARE(platform::quoted(argument), quoted);
        // A name is cut only where no system would open it.
        QCOMPARE(platform::shownName(argument),
                 argument.size() > 4096 ? quoted.mid(1, quoted.size() - 2) : argument);
    }

    // The streams are in the PARMRK form of termios. FF FF stands for a received FF, FF 00 x marks
    // byte x as received with an error, and FF 00 00 is a zero mark. The pieces column is what
    // describe() must print for the whole stream.
    void marksDecodeAlikeAtEverySplit_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("pieces");
        QTest::newRow("plain") << fromHex("414243") << "D:414243";
        // 41 FF FF 42 is one data run, 41 FF 42: the doubled FF collapses to one byte inside the
        // same piece.
        QTest::newRow("real FF") << fromHex("41ffff42") << "D:41ff42";
        QTest::newRow("two real FF") << fromHex("ffffffff") << "D:ffff";
        QTest::newRow("error byte") << fromHex("41ff0058 42") << "D:41 M:58 D:42";
        // FF 00 FF is a mark whose byte is FF itself, not the start of a literal FF.
        QTest::newRow("error on FF") << fromHex("ff00ff") << "M:ff";
        QTest::newRow("break") << fromHex("41ff000042") << "D:41 Z D:42";
        QTest::newRow("break then FF") << fromHex("ff0000ffff") << "Z D:ff";
        QTest::newRow("marks in a row") << fromHex("ff0001ff0000ff0002") << "M:01 Z M:02";
        // FF FF FF 00 41 is read left to right: the first pair is a literal FF, and the remaining
        // FF 00 41 is a mark on 41.
        QTest::newRow("FF before a mark") << fromHex("ffffff0041") << "D:ff M:41";
        // An FF followed by anything but FF or 00 is no escape, so both bytes stay as data in a
        // single piece.
        QTest::newRow("lone FF is kept") << fromHex("ff41") << "D:ff41";
    }
    // The decoder must give the same pieces however the stream is cut, so any state it carries
    // between decode calls is exercised at every position.
    void marksDecodeAlikeAtEverySplit() {
        QFETCH(QByteArray, stream);
        QFETCH(QString, pieces);
        // Every split into up to three chunks, as read() might deliver them.
        for (qsizetype a = 0; a <= stream.size(); ++a) {
            for (qsizetype b = a; b <= stream.size(); ++b) {
                stream::MarkDecoder decoder;
                std::vector<Piece> out;
                // All three calls append to the same out vector. For "plain" cut as 41 | 42 | 43
                // to still print "D:414243", data from consecutive calls must end up in one data
                // piece.
                decoder.decode(QByteArrayView(stream).first(a), out);
                decoder.decode(QByteArrayView(stream).sliced(a, b - a), out);
                decoder.decode(QByteArrayView(stream).sliced(b), out);
                // After the last chunk, no row may leave an FF or FF 00 undecided. Each row ends
                // on a complete sequence, so pending() reports only a cut in the middle.
                QVERIFY2(!decoder.pending(),
                         qPrintable(QStringLiteral("split %1 %2").arg(a).arg(b)));
                QCOMPARE(describe(out), pieces);
            }
        }
    }

    // A chunk ending in FF cannot be decided until the next byte arrives. The data before the FF
    // comes out at once, while the FF is held back.
    void aMarkCutByTheChunkWaits() {
        stream::MarkDecoder decoder;
        std::vector<Piece> out;
        decoder.decode(fromHex("41ff"), out);
        QCOMPARE(describe(out), QStringLiteral("D:41"));
        QVERIFY(decoder.pending());
        out.clear();
        // FF 00 alone is still undecided: it could be a zero mark or the start of a mark on
        // another byte. So this chunk adds nothing.
        decoder.decode(fromHex("00"), out);
        QVERIFY(out.empty());
        // The 7e completes FF 00 7e as a mark on 7e. After it nothing is held.
        decoder.decode(fromHex("7e"), out);
        QCOMPARE(describe(out), QStringLiteral("M:7e"));
        QVERIFY(!decoder.pending());
    }

    // rise is how far each error counter moves between two readings, in the field order frame,
    // parity, brk, overrun, bufOverrun. stream holds the marks, and kinds holds one letter per
    // mark: F framing, P parity, B break.
    void countersNameTheMarks_data() {
        QTest::addColumn<ErrorCounts>("rise");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("kinds");
        using C = ErrorCounts;
        QTest::newRow("framing") << C{1, 0, 0, 0, 0} << fromHex("ff0041") << "F";
        QTest::newRow("parity") << C{0, 1, 0, 0, 0} << fromHex("ff0041") << "P";
        // When framing and parity both rose by one, the first mark is taken as framing and the
        // second as parity.
        QTest::newRow("both rose: framing first")
            << C{1, 1, 0, 0, 0} << fromHex("ff0041ff0042") << "FP";
        QTest::newRow("no counters: framing") << C{} << fromHex("ff0041") << "F";
        QTest::newRow("break") << C{0, 0, 1, 0, 0} << fromHex("ff0000") << "B";
        // With no counter movement at all, a zero mark still counts as a break and a non-zero mark
        // as framing (row "no counters: framing").
        QTest::newRow("zero mark without counters is a break") << C{} << fromHex("ff0000") << "B";
        // A framing rise turns a zero mark into a framing error on a NUL byte rather than a break.
        QTest::newRow("NUL with a framing error") << C{1, 0, 0, 0, 0} << fromHex("ff0000") << "F";
        QTest::newRow("break and an error") << C{0, 1, 1, 0, 0} << fromHex("ff0000ff0055") << "BP";
        // Only one parity count rose but there are two marks. The first takes the parity count,
        // and the second, with nothing left to match, falls back to framing.
        QTest::newRow("more marks than counts")
            << C{0, 1, 0, 0, 0} << fromHex("ff0001ff0002") << "PF";
    }
    // Only the difference between the two counted() readings matters, which the non-zero base
    // shows. The overrun fields are passed through unchanged, so they never move in this test.
    void countersNameTheMarks() {
        QFETCH(ErrorCounts, rise);
        QFETCH(QByteArray, stream);
        QFETCH(QString, kinds);
        MarkClassifier classifier;
        const ErrorCounts base{100, 200, 300, 400, 500};
        classifier.counted(base);
        classifier.counted({base.frame + rise.frame, base.parity + rise.parity, base.brk + rise.brk,
                            base.overrun, base.bufOverrun});
        stream::MarkDecoder decoder;
        std::vector<Piece> pieces;
        decoder.decode(stream, pieces);
        QString got;
        // Data pieces carry no error and are skipped; only marks are classified, in stream order.
        for (const Piece& piece : pieces) {
            if (piece.kind == Piece::Kind::Data)
                continue;
            const auto kind = classifier.classify(piece);
            got += kind == MarkClassifier::Kind::Framing  ? u'F'
                   : kind == MarkClassifier::Kind::Parity ? u'P'
                                                          : u'B';
        }
        QCOMPARE(got, kinds);
    }

    // The first reading only sets the base. The next take returns the overrun and buffer-overrun
    // rises added together, (8-7) + (11-9) = 3. Taking resets them, so an immediate second take
    // gives 0.
    void overrunsAreTakenOnce() {
        MarkClassifier classifier;
        classifier.counted({0, 0, 0, 7, 9});
        QCOMPARE(classifier.takeOverruns(), 0u); // the first reading is the base
        classifier.counted({0, 0, 0, 8, 11});
        QCOMPARE(classifier.takeOverruns(), 3u);
        QCOMPARE(classifier.takeOverruns(), 0u);
    }

    // Each record has a 16-byte little-endian pcap head: seconds 1, microseconds 2, and captured
    // and original lengths 0x0e = 14. The 14 bytes after it hold the seconds and microseconds
    // again big-endian, event 02, the lines byte, a big-endian 16-bit footer, and the payload
    // "AB". The lines byte is 0x09 = port 1's CTS 0x01 | port 2's DCD 0x08.
    void recordBytes() {
        // One data record of port 1 at 1.000002 s with CTS and port 2's DCD (RTS) asserted.
        stream::RecordBuilder builder;
        builder.setInputs(stream::kPort1, SerialPort::kCts);
        builder.setInputs(stream::kPort2, SerialPort::kDcd);
        builder.data(1000002, stream::kPort1, "AB");
        QCOMPARE(builder.take().bytes().toHex(' '),
                 QByteArray("01 00 00 00 02 00 00 00 0e 00 00 00 0e 00 00 00 "
                            "00 00 00 01 00 00 00 02 02 09 00 00 41 42"));
        // An error record names its port in the footer, big-endian.
        builder.portEvent(1000003, stream::kFramingError, stream::kPort2, "\x7f");
        QCOMPARE(builder.take().bytes().toHex(' '),
                 QByteArray("01 00 00 00 03 00 00 00 0d 00 00 00 0d 00 00 00 "
                            "00 00 00 01 00 00 00 03 07 09 00 02 7f"));
        // The 24-byte file header: the microsecond pcap magic in little-endian order, version 2.4,
        // zero zone and accuracy, snap length 0x00040000 = 262144, and link type 0xfa = 250. That
        // is the same number the extcap dlt text announces.
        QCOMPARE(stream::fileHeader().toHex(' '),
                 QByteArray("d4 c3 b2 a1 02 00 04 00 00 00 00 00 00 00 00 00 00 00 04 00 fa 00 "
                            "00 00"));
    }

    // Every kind of record the builder makes is produced here. The bytes are then read back
    // through RecordingReader, and each index entry is checked against what the reader parsed at
    // the same position.
    void theBatchIndexesEveryRecord() {
        // The entry of every record the builder makes (data split at the snap length, line
        // changes and pulses, marks, losses) says what its bytes say: where it ends, its time,
        // event, lines and footer. A writer of files splits and starts files by them alone.
        stream::RecordBuilder builder;
        builder.setInputs(stream::kPort1, SerialPort::kDsr);
        builder.status(5000000);
        // 2 * kSnapLength + 5 bytes cannot fit one record, so the builder must split them and
        // index every part separately.
        builder.data(5000001, stream::kPort1, QByteArray(2 * stream::kSnapLength + 5, 'x'));
        builder.inputs(5000002, stream::kPort1, SerialPort::kCts, SerialPort::kRi);
        builder.portEvent(5000003, stream::kParityError, stream::kPort2, "p");
        // This data is stamped before the parity event, so its entry must show the time the
        // builder actually wrote into the bytes.
        builder.data(4000000, stream::kPort2, "late");
        MarkClassifier classifier;
        classifier.counted({});
        std::vector<Piece> pieces;
        stream::MarkDecoder decoder;
        // 61 FF 00 00 decodes to data "a" and a zero mark. With a classifier whose counters never
        // moved, chunk() must turn them into a data record and a break record.
        decoder.decode(fromHex("61ff0000"), pieces);
        builder.chunk(6000000, stream::kPort1, pieces, classifier);
        const stream::RecordsView records = builder.records();
        const QByteArray bytes = records.bytes.toByteArray();
        QByteArray file = stream::fileHeader() + bytes;
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        // The reader gets the header followed by all record bytes, exactly as a file would hold
        // them.
        stream::RecordingReader reader(buffer);
        // end is where the next record must start: the first right after the file header, each
        // later one at the previous start plus that entry's size.
        qint64 end = stream::kFileHeaderSize;
        size_t i = 0;
        // The loop runs until next() returns null. Each record read must have an entry, in the
        // same order.
        for (; const stream::RecordingRecord* record = reader.next(); ++i) {
            QVERIFY(i < records.records.size());
            const stream::RecordEntry& entry = records.records[i];
            QCOMPARE(reader.recordOffset(), end);
            end += entry.size;
            // An entry's size is the full record, so kRecordHeadSize covers both the pcap head and
            // the inner head. For "AB" in recordBytes that is 16 + 12 + 2 = 30.
            QCOMPARE(qint64(entry.size), stream::kRecordHeadSize + record->payload.size());
            QCOMPARE(int64_t(entry.head.seconds) * 1000000 + entry.head.micros, record->micros);
            QCOMPARE(entry.head.event, record->event);
            QCOMPARE(entry.head.lines, record->lines);
            QCOMPARE(entry.head.footer, record->footer);
        }
        // The reader must have refused nothing. Comparing the message to an empty string puts the
        // refusal's text into the failure output.
        QCOMPARE(reader.refusal() ? reader.refusal()->message : QString(), QString());
        QCOMPARE(i, records.records.size());
        // Entries must cover the whole file with no gap and no overlap, which is what lets a file
        // writer cut files at entry boundaries alone.
        QCOMPARE(end, file.size());
        // The builder's tally counts each record it indexed, once.
        QCOMPARE(qsizetype(records.records.size()), builder.tally().records);
    }

    // Each row gives the lines byte that setInputs must produce for one port's inputs. Port 1 has
    // four bits of its own, port 2's DCD and DSR take two further bits, and port 2's CTS and RI
    // have none.
    void linesMapToTheRtacByte_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("inputs");
        QTest::addColumn<int>("lines");
        QTest::newRow("port 1 CTS") << 1 << SerialPort::kCts << 0x01;
        QTest::newRow("port 1 DCD") << 1 << SerialPort::kDcd << 0x02;
        QTest::newRow("port 1 DSR") << 1 << SerialPort::kDsr << 0x04;
        QTest::newRow("port 1 RI") << 1 << SerialPort::kRi << 0x20;
        QTest::newRow("port 2 DCD is RTS") << 2 << SerialPort::kDcd << 0x08;
        QTest::newRow("port 2 DSR is DTR") << 2 << SerialPort::kDsr << 0x10;
        QTest::newRow("port 2 CTS and RI are not recorded")
            << 2 << (SerialPort::kCts | SerialPort::kRi) << 0x00;
    }
    // setInputs only records the levels. lines() reads back the combined byte without any record
    // being made.
    void linesMapToTheRtacByte() {
        QFETCH(int, port);
        QFETCH(int, inputs);
        QFETCH(int, lines);
        stream::RecordBuilder builder;
        builder.setInputs(port, inputs);
        QCOMPARE(int(builder.lines()), lines);
    }

    // The expected list reads as time, event, lines byte in hex, and payload. status gives a
    // record with event 0 and no lines. A line named in the last argument of inputs() but not in
    // the one before it comes out as two records at one time: 0x05 with DSR up, then 0x01 again.
    // That makes three line changes in all: CTS, DSR up, DSR down.
    void changesPulsesAndTimes() {
        stream::RecordBuilder builder;
        QByteArray pcap = stream::fileHeader();
        builder.status(5000000);
        builder.inputs(5000100, stream::kPort1, SerialPort::kCts, SerialPort::kCts);
        // A pulse on DSR seen only as a moved counter: there and back.
        builder.inputs(5000200, stream::kPort1, SerialPort::kCts, SerialPort::kDsr);
        // A port-2 line that is not recorded changes nothing.
        builder.inputs(5000300, stream::kPort2, SerialPort::kCts, SerialPort::kCts);
        // Port 2's data record has event 1 and port 1's has event 2. Both carry the current lines
        // byte 0x01.
        builder.data(5000400, stream::kPort2, "x");
        // The clock stepped back: the record keeps the last time.
        builder.data(4000000, stream::kPort1, "y");
        // take() hands over the built records as one block. Appended to the header, they form a
        // file readPcap can check.
        pcap += builder.take().bytes();
        const PcapFile file = readPcap(pcap);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QStringList got;
        for (const PcapRecord& r : file.records)
            got << QStringLiteral("%1 %2 %3 %4")
                       .arg(r.micros)
                       .arg(r.event)
                       .arg(r.lines, 2, 16, QLatin1Char('0'))
                       .arg(QString::fromLatin1(r.payload));
        // The port-1 "y" stamped 4000000 shows up at 5000400, the last time already written, so
        // times in a file never go backwards.
        QCOMPARE(got, (QStringList{"5000000 0 00 ", "5000100 0 01 ", "5000200 0 05 ",
                                   "5000200 0 01 ", "5000400 1 01 x", "5000400 2 01 y"}));
        QCOMPARE(builder.tally().lineChanges, 3);
        QCOMPARE(builder.tally().bytes[0], 1);
        QCOMPARE(builder.tally().bytes[1], 1);
    }

    // The dropped data record still moved the last time to 5000400. A loss stamped 4000000
    // therefore gets 5000400, with port 1's DSR (0x04) in its lines and port 2 in its footer.
    void aLossTheCallerPlaces() {
        // Records that are dropped are forgotten; the loss record's head is stamped like any
        // record, never before the last, with the lines as they are, and counted.
        stream::RecordBuilder builder;
        builder.setInputs(stream::kPort1, SerialPort::kDsr);
        builder.data(5000400, stream::kPort2, "dropped");
        QVERIFY(!builder.records().empty());
        // clear() drops the pending records but not the last time, as lastTime() shows at the end.
        builder.clear();
        QVERIFY(builder.empty() && builder.records().empty());
        QByteArray pcap = stream::fileHeader();
        pcap.resize(pcap.size() + stream::kRecordHeadSize);
        // The loss head is written directly into the reserved bytes after the file header, without
        // going through take(). So the test sees the head exactly as lost() returned it.
        stream::writeRecordHead(pcap.data() + stream::kFileHeaderSize,
                                builder.lost(4000000, stream::kPort2), 0);
        const PcapFile file = readPcap(pcap);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QCOMPARE(file.records.size(), 1);
        QCOMPARE(file.records[0].event, stream::kCaptureDataLost);
        QCOMPARE(file.records[0].micros, 5000400);
        QCOMPARE(file.records[0].lines, uint8_t(0x04));
        QCOMPARE(file.records[0].footer, uint16_t(stream::kPort2));
        QCOMPARE(builder.tally().lost, 1);
        QCOMPARE(builder.lastTime(), 5000400);
    }

    // 61 62 | FF 00 43 | FF 00 00 | 64 becomes four records at the one time 7: data "ab", a parity
    // error on "C" (parity rose by one), a break with no payload (brk rose by one), and data "d".
    void aChunkSplitsAtItsMarks() {
        stream::RecordBuilder builder;
        MarkClassifier classifier;
        classifier.counted({});
        classifier.counted({0, 1, 1, 0, 0});
        stream::MarkDecoder decoder;
        std::vector<Piece> pieces;
        decoder.decode(fromHex("6162ff0043ff000064"), pieces);
        builder.chunk(7, stream::kPort2, pieces, classifier);
        const PcapFile file = readPcap(stream::fileHeader() + builder.take().bytes());
        QVERIFY2(file.valid, qPrintable(file.fault));
        // The records come out in stream order. A mark never merges with the data before or after
        // it.
        QCOMPARE(file.records.size(), 4);
        const uint8_t events[] = {stream::kDataTxStart, stream::kParityError, stream::kSerialBreak,
                                  stream::kDataTxStart};
        const char* payloads[] = {"ab", "C", "", "d"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(file.records[i].event, events[i]);
            QCOMPARE(file.records[i].payload, QByteArray(payloads[i]));
            QCOMPARE(file.records[i].micros, 7);
            // The footer names port 2 only on the two error records; the data records carry 0.
            QCOMPARE(file.records[i].footer, uint16_t(i == 1 || i == 2 ? 2 : 0));
        }
        // The parity error and the break are both counted as errors.
        QCOMPARE(builder.tally().errors, 2);
    }

    // The number and the start time go in before the extension of the file name. The number is at
    // least five digits wide, and the time is year, month, day, hour, minute and second with no
    // separators.
    void ringNames_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("name");
        // For 13 December 2026 at 14:05:00 and number 1, "cap.pcap" becomes
        // "cap_00001_20261213140500.pcap".
        QTest::newRow("extension") << "/tmp/cap.pcap" << 1 << "/tmp/cap_00001_20261213140500.pcap";
        QTest::newRow("no extension") << "cap" << 42 << "cap_00042_20261213140500";
        QTest::newRow("dot in the folder") << "/a.b/cap" << 7 << "/a.b/cap_00007_20261213140500";
        // A name made only of a leading dot and a word is treated as having no extension, so the
        // suffix goes after the whole name.
        QTest::newRow("hidden file") << ".cap" << 3 << ".cap_00003_20261213140500";
        // Only the last dot starts the extension, and a number above 99999 keeps all its digits.
        QTest::newRow("two dots") << "x.y.pcap" << 100000 << "x.y_100000_20261213140500.pcap";
    }
    void ringNames() {
        QFETCH(QString, base);
        QFETCH(int, number);
        QFETCH(QString, name);
        const QDateTime start(QDate(2026, 12, 13), QTime(14, 5, 0));
        QCOMPARE(recorder::ringFileName(base, number, start), name);
    }

    // due() takes the current size, the size the file had at its start, and the microseconds it
    // has run. A default policy has no limit, so it never rotates.
    void ringPolicy() {
        recorder::RingPolicy ring;
        QVERIFY(!ring.rotates());
        ring.maxBytes = 1000;
        QVERIFY(ring.rotates());
        // The size limit is reached at exactly maxBytes: 999 is not due, 1000 is.
        QVERIFY(!ring.due(999, 24, 0));
        QVERIFY(ring.due(1000, 24, 0));
        // A file with nothing beyond its start is never due by size, however small the limit.
        ring.maxBytes = 10;
        // A file still at its start size (68 = 68) is not due even though it is past the 10-byte
        // limit. One byte more and it is.
        QVERIFY(!ring.due(68, 68, 0));
        QVERIFY(ring.due(69, 68, 0));
        ring = {};
        ring.maxSeconds = 2;
        // The time limit is 2 s = 2000000 µs: one microsecond short is not due, even when the size
        // is well above the start. Exactly 2000000 is due.
        QVERIFY(!ring.due(100, 24, 1999999));
        QVERIFY(ring.due(24, 24, 2000000));
        const QStringList files{"a", "b", "c", "d"};
        // With maxFiles 0, or as many files as allowed, nothing is expired. Otherwise the surplus
        // is taken from the front of the list: four files with a limit of 1 expire a, b and c.
        ring.maxFiles = 0;
        QVERIFY(ring.expired(files).isEmpty());
        ring.maxFiles = 4;
        QVERIFY(ring.expired(files).isEmpty());
        ring.maxFiles = 3;
        QCOMPARE(ring.expired(files), QStringList{"a"});
        ring.maxFiles = 1;
        QCOMPARE(ring.expired(files), (QStringList{"a", "b", "c"}));
    }

    // bits counts one start bit, the data bits, a parity bit unless N, and the stop bits. So 8N1 =
    // 10, 8E1 = 11, 8N2 = 11, 7E1 = 10 and 5N1 = 7. The conditional reproduces exactly those sums
    // for the listed texts.
    void framings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("bits");
        // "8n1" is accepted in lower case, and its text() must come back as "8N1".
        for (const char* text : {"8N1", "8E1", "8O1", "7E1", "7O1", "8N2", "8n1", "5N1"})
            QTest::newRow(text) << text << true
                                << (QByteArray(text).toUpper() == "8N2"   ? 11
                                    : QByteArray(text).toUpper() == "8N1" ? 10
                                    : QByteArray(text) == "5N1"           ? 7
                                    : text[0] == '8'                      ? 11
                                                                          : 10);
        // Rejected: an empty text, a missing stop count, 9 or 4 data bits, an unknown parity
        // letter, 3 stop bits, a trailing space and a reordered text. Each row name quotes the
        // text so the empty one still gets a distinct name.
        for (const char* text : {"", "8N", "9N1", "4N1", "8X1", "8N3", "8N1 ", "N81"})
            QTest::newRow(qPrintable(QStringLiteral("bad '%1'").arg(text))) << text << false << 0;
    }
    void framings() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, bits);
        const auto framing = recorder::parseFraming(text);
        QCOMPARE(framing.has_value(), valid);
        if (framing) {
            QCOMPARE(framing->bitsPerCharacter(), bits);
            // text() gives the framing back in upper case, so "8n1" reads as "8N1".
            QCOMPARE(framing->text(), text.toUpper());
        }
    }

    // Each message is only a fragment that the usage error must contain. A row fixes the part of
    // the text it is about and nothing else.
    void badArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // Most rows end in "-w x" so that a missing output is never the error found first.
        const QString w = QStringLiteral("-w");
        QTest::newRow("no port") << QStringList{w, "x.pcap"} << "no port to record";
        QTest::newRow("both none")
            << QStringList{"--j4", "none", "--j5", "none", w, "x"} << "no port to record";
        QTest::newRow("no output") << QStringList{"--j4", "/dev/x"} << "no output";
        QTest::newRow("unknown framing")
            << QStringList{"--j4", "/dev/x", "--framing", "8X1", w, "x"}
            << "'8X1' is not a framing";
        QTest::newRow("unknown framing of port 2")
            << QStringList{"--j5", "/dev/x", "--framing2", "9N1", w, "x"} << "--framing2: '9N1'";
        QTest::newRow("rate 0") << QStringList{"--j4", "/dev/x", "--baud", "0", w, "x"}
                                << "--baud: '0' is not a bit rate";
        QTest::newRow("negative rate") << QStringList{"--j4", "/dev/x", "--baud1", "-5", w, "x"}
                                       << "--baud1: '-5' is not a bit rate";
        QTest::newRow("rate not a number")
            << QStringList{"--j4", "/dev/x", "--baud2", "fast", w, "x"} << "--baud2: 'fast'";
        // 99999999 is a number but above what is accepted as a rate, and it gets the same "not a
        // bit rate" wording as 0 and -5.
        QTest::newRow("rate too high")
            << QStringList{"--j4", "/dev/x", "--baud", "99999999", w, "x"} << "not a bit rate";
        QTest::newRow("missing value") << QStringList{"--j4"} << "--j4 needs a value";
        QTest::newRow("unknown option")
            << QStringList{"--j4", "/dev/x", "--fast", w, "x"} << "unknown argument '--fast'";
        QTest::newRow("stray word")
            << QStringList{"--j4", "/dev/x", "extra", w, "x"} << "unknown argument 'extra'";
        QTest::newRow("same port twice")
            << QStringList{"--j4", "/dev/x", "--j5", "/dev/x", w, "x"} << "the same port";
        QTest::newRow("size 0") << QStringList{"--j4", "/dev/x", w, "x", "--max-size", "0"}
                                << "--max-size: '0'";
        QTest::newRow("size unit")
            << QStringList{"--j4", "/dev/x", w, "x", "--max-size", "5q"} << "--max-size: '5q'";
        QTest::newRow("time 0") << QStringList{"--j4", "/dev/x", w, "x", "--max-time", "0"}
                                << "--max-time: '0'";
        // A file count needs a size or time limit to act on. Once one is given, as in the next
        // row, 0 is still refused as a count.
        QTest::newRow("files without a limit")
            << QStringList{"--j4", "/dev/x", w, "x", "--max-files", "3"} << "--max-files needs";
        QTest::newRow("files 0") << QStringList{"--j4", "/dev/x",      w,  "x", "--max-size",
                                                "1k",   "--max-files", "0"}
                                 << "--max-files: '0'";
        // "-" as the output is a stream, which cannot be rotated, so any ring limit on it is
        // refused.
        QTest::newRow("ring on a stream")
            << QStringList{"--j4", "/dev/x", w, "-", "--max-size", "1k"} << "not a stream";
        QTest::newRow("duration") << QStringList{"--j4", "/dev/x", w, "x", "--duration", "-1"}
                                  << "--duration: '-1'";
        QTest::newRow("extcap without fifo")
            << QStringList{"--extcap-interface", "quorvane", "--capture", "--j4", "/dev/x"}
            << "needs --capture and --fifo";
        QTest::newRow("other extcap interface")
            << QStringList{"--extcap-interface", "eth0", "--extcap-dlts"} << "no extcap interface";
        QTest::newRow("frame gap 0") << QStringList{"--j4", "/dev/x", w, "x", "--frame-gap", "0"}
                                     << "--frame-gap: '0' is not a silence in milliseconds";
        QTest::newRow("frame gap below a microsecond")
            << QStringList{"--j4", "/dev/x", w, "x", "--frame-gap", "0.0004"} << "--frame-gap";
        QTest::newRow("negative frame gap")
            << QStringList{"--j4", "/dev/x", w, "x", "--frame-gap", "-2"} << "--frame-gap: '-2'";
        QTest::newRow("frame gap too long")
            << QStringList{"--j4", "/dev/x", w, "x", "--frame-gap", "10000.5"} << "at most 10000";
        QTest::newRow("frame gap not a number")
            << QStringList{"--j4", "/dev/x", w, "x", "--frame-gap", "nan"} << "--frame-gap: 'nan'";
        QTest::newRow("frame gap missing")
            << QStringList{"--j4", "/dev/x", w, "x", "--frame-gap"} << "--frame-gap needs a value";
        QTest::newRow("unknown protocol")
            << QStringList{"--j4", "/dev/x", w, "x", "--protocol", "modbus"}
            << "--protocol: 'modbus' is not a protocol (modbus-rtu, dnp3, iec101, or none)";
        QTest::newRow("protocol in capitals")
            << QStringList{"--j4", "/dev/x", w, "x", "--protocol", "DNP3"} << "--protocol: 'DNP3'";
        // The ports default to 9600 8N1. The message spells out both ports' settings, so J5 at
        // 19200 stands against J4 at 9600.
        QTest::newRow("frames at two rates")
            << QStringList{"--j4",  "/dev/x",   "--j5", "/dev/y", "--baud2",
                           "19200", "--frames", w,      "x"}
            << "frames need both ports at one rate and framing, not J4 at 9600 8N1 and J5 at "
               "19200 8N1";
        // --framing1 sets J4 only, so J4 at 8E1 no longer matches J5's default 8N1 when a protocol
        // asks for frames.
        QTest::newRow("protocol at two framings")
            << QStringList{"--j4", "/dev/x",     "--j5",       "/dev/y", "--framing1",
                           "8E1",  "--protocol", "modbus-rtu", w,        "x"}
            << "not J4 at 9600 8E1 and J5 at 9600 8N1";
    }
    // parseArguments returns a variant. get_if yields null unless the alternative is a UsageError,
    // and the failure message prints the error actually given.
    void badArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const auto parsed = recorder::parseArguments(arguments);
        const auto* error = std::get_if<recorder::UsageError>(&parsed);
        QVERIFY(error);
        QVERIFY2(error->message.contains(message), qPrintable(error->message));
    }

    // --j4 and --j5 are compared as devices: a link or a second node of one port is that port,
    // for a recording and for detection alike; two ports, or names that are not there, are told
    // apart by name.
    void samePortByDevice_data() {
        // The placeholders are replaced with real paths in the test slot, since the ptys and the
        // folder exist only while that slot runs.
        QTest::addColumn<QString>("j4"); // PTY, PTY2: two live ptys; DIR: a scratch folder
        QTest::addColumn<QString>("j5");
        QTest::addColumn<bool>("same");
        QTest::newRow("a link to it") << "PTY"
                                      << "DIR/link" << true;
        QTest::newRow("a link by a relative path") << "RELATIVE"
                                                   << "PTY" << true;
        QTest::newRow("a second device node") << "DIR/node"
                                              << "PTY" << true;
        QTest::newRow("a link to a plain file") << "DIR/file"
                                                << "DIR/filelink" << true;
        QTest::newRow("two ports") << "PTY"
                                   << "PTY2" << false;
        QTest::newRow("a link and another port") << "DIR/link"
                                                 << "PTY2" << false;
        QTest::newRow("not there, one name") << "DIR/none"
                                             << "DIR/none" << true;
        // A missing bare name and the same name under /dev must be taken as one port.
        QTest::newRow("not there, bare and in /dev") << "ttyQv9"
                                                     << "/dev/ttyQv9" << true;
        QTest::newRow("not there, two names") << "DIR/none"
                                              << "DIR/other" << false;
    }
    // Both ptys, the link, the plain file and its link are made for every row, so each placeholder
    // a row uses always resolves to something real.
    void samePortByDevice() {
        QFETCH(QString, j4);
        QFETCH(QString, j5);
        QFETCH(bool, same);
        // The slave paths differ per pty, which makes the "two ports" rows compare two distinct
        // devices.
        Pty pty, pty2;
        QVERIFY(pty.isValid() && pty2.isValid());
        QTemporaryDir dir;
        QVERIFY(QFile::link(pty.slavePath(), dir.filePath(QStringLiteral("link"))));
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(file.fileName(), dir.filePath(QStringLiteral("filelink"))));
        // Only the node row makes a character device with the pty slave's device number. Without
        // the right to make nodes, that row is skipped rather than failed.
        if (j4 == QLatin1String("DIR/node")) {
            struct stat device {};
            QCOMPARE(::stat(pty.slavePath().toLocal8Bit().constData(), &device), 0);
            const QByteArray node = dir.filePath(QStringLiteral("node")).toLocal8Bit();
            if (::mknod(node.constData(), S_IFCHR | 0600, device.st_rdev) != 0)
                QSKIP("making a device node needs root");
        }
        // Both names go through the same replacements, by pointer, so a row may use any
        // placeholder in either column.
        for (QString* name : {&j4, &j5}) {
            name->replace(QStringLiteral("RELATIVE"),
                          QDir::current().relativeFilePath(dir.filePath(QStringLiteral("link"))));
            // PTY2 is replaced before PTY. Otherwise its "PTY" part would become the first pty's
            // path followed by a stray "2".
            name->replace(QStringLiteral("PTY2"), pty2.slavePath());
            name->replace(QStringLiteral("PTY"), pty.slavePath());
            name->replace(QStringLiteral("DIR"), dir.path());
        }
        // The same answer must come from samePort and from both parsers below, so recording and
        // detection refuse exactly the same pairs.
        QCOMPARE(recorder::samePort(j4, j5), same);

        // A recording of one port named twice must fail with the message about the same port.
        // Distinct ports must parse without any usage error.
        const auto recording = recorder::parseArguments({"--j4", j4, "--j5", j5, "-w", "x"});
        const auto* error = std::get_if<recorder::UsageError>(&recording);
        QCOMPARE(error != nullptr, same);
        if (error)
            QVERIFY2(error->message.contains(QStringLiteral("--j4 and --j5 name the same port")),
                     qPrintable(error->message));
        // Detection has its own parser and wording but must draw the same line between one port
        // and two.
        const auto detection = detect::parseDetectArguments({"--detect", "--j4", j4, "--j5", j5});
        const auto* detectError = std::get_if<recorder::UsageError>(&detection);
        QCOMPARE(detectError != nullptr, same);
        if (detectError)
            QVERIFY2(detectError->message.contains(QStringLiteral("name the same port")),
                     qPrintable(detectError->message));
    }

    // --framing sets both ports and the later --framing1 gives J4 8N2. --baud and --baud2 work the
    // same way. --j5=/dev/ttyV3 shows that the "option=value" form is read too.
    void goodArguments() {
        auto parsed = recorder::parseArguments(
            {"--j4",       "ttyUSB0", "--j5=/dev/ttyV3", "--baud",     "19200",
             "--baud2",    "57600",   "--framing",       "7e1",        "--framing1",
             "8N2",        "-w",      "cap.pcap",        "--max-size", "2M",
             "--max-time", "1.5",     "--max-files",     "4",          "--duration",
             "10",         "-q"});
        auto* request = std::get_if<recorder::RecordRequest>(&parsed);
        QVERIFY(request);
        QCOMPARE(request->port1->name, QStringLiteral("ttyUSB0"));
        QCOMPARE(request->port1->baud, 19200);
        QCOMPARE(request->port1->framing.text(), QStringLiteral("8N2"));
        QCOMPARE(request->port2->name, QStringLiteral("/dev/ttyV3"));
        QCOMPARE(request->port2->baud, 57600);
        QCOMPARE(request->port2->framing.text(), QStringLiteral("7E1"));
        QCOMPARE(request->output, QStringLiteral("cap.pcap"));
        // "2M" is taken as 2 × 1000000 bytes.
        QCOMPARE(request->ring.maxBytes, 2000000);
        // --max-time 1.5 is held as 2 whole seconds.
        QCOMPARE(request->ring.maxSeconds, 2);
        QCOMPARE(request->ring.maxFiles, 4);
        QCOMPARE(request->durationSeconds, 10.0);
        QVERIFY(request->quiet);
        QVERIFY(!request->extcap);

        // Wireshark's capture call: the FIFO is the output, the "none" port is left out.
        parsed = recorder::parseArguments({"--capture", "--extcap-interface", "quorvane", "--fifo",
                                           "/tmp/f", "--j4", "none", "--j5", "ttyS9",
                                           "--extcap-capture-filter", "", "--baud", "9600"});
        request = std::get_if<recorder::RecordRequest>(&parsed);
        QVERIFY(request);
        // A port given as "none" is left empty, and the FIFO becomes the output. The empty capture
        // filter is accepted, and the extcap call also turns quiet on.
        QVERIFY(!request->port1);
        QCOMPARE(request->port2->name, QStringLiteral("ttyS9"));
        QCOMPARE(request->output, QStringLiteral("/tmp/f"));
        QVERIFY(request->extcap);
        QVERIFY(request->quiet);

        // --help, --version and the extcap interface query each give their own alternative rather
        // than a record request.
        QVERIFY(std::holds_alternative<recorder::ShowHelp>(recorder::parseArguments({"--help"})));
        QVERIFY(
            std::holds_alternative<recorder::ShowVersion>(recorder::parseArguments({"--version"})));
        const auto query =
            recorder::parseArguments({"--extcap-interfaces", "--extcap-version=4.0"});
        QVERIFY(std::holds_alternative<recorder::ExtcapQuery>(query));
    }

    // --frames, and --frame-gap and a protocol, which imply it.
    void frameArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<qint64>("gapMicros");
        // The protocol enum is stored as int so it fits a plain QTest column. A gap in
        // milliseconds becomes microseconds: 1.75 gives 1750, 0.001 gives 1, 10000 gives 10000000.
        const auto none = int(frames::Protocol::None);
        QTest::newRow("no frames") << QStringList{} << false << none << qint64(0);
        QTest::newRow("--frames") << QStringList{"--frames"} << true << none << qint64(0);
        QTest::newRow("a gap") << QStringList{"--frame-gap", "1.75"} << true << none
                               << qint64(1750);
        QTest::newRow("a gap of a microsecond")
            << QStringList{"--frame-gap=0.001"} << true << none << qint64(1);
        QTest::newRow("the longest gap")
            << QStringList{"--frame-gap", "10000"} << true << none << qint64(10000000);
        QTest::newRow("a protocol") << QStringList{"--protocol", "dnp3"} << true
                                    << int(frames::Protocol::Dnp3) << qint64(0);
        QTest::newRow("a protocol and a gap")
            << QStringList{"--protocol", "modbus-rtu", "--frame-gap", "4"} << true
            << int(frames::Protocol::ModbusRtu) << qint64(4000);
        QTest::newRow("no protocol")
            << QStringList{"--protocol", "none"} << false << none << qint64(0);
        QTest::newRow("no protocol, frames")
            << QStringList{"--protocol", "none", "--frames"} << true << none << qint64(0);
        // The last --protocol wins. "none" turns frames off again unless --frames is given too, as
        // in the row before.
        QTest::newRow("the last protocol")
            << QStringList{"--protocol", "iec101", "--protocol", "none"} << false << none
            << qint64(0);
        // One rate and framing set per port alike.
        QTest::newRow("ports set alike")
            << QStringList{"--baud1",    "19200", "--baud2",    "19200",
                           "--framing2", "8n1",   "--protocol", "iec101"}
            << true << int(frames::Protocol::Iec101) << qint64(0);
    }
    // Both ports and an output are always supplied, so a row changes only the frame options. If
    // parsing fails anyway, its usage message is shown.
    void frameArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, on);
        QFETCH(int, protocol);
        QFETCH(qint64, gapMicros);
        const auto parsed = recorder::parseArguments(
            QStringList{"--j4", "/dev/x", "--j5", "/dev/y", "-w", "x"} + arguments);
        const auto* request = std::get_if<recorder::RecordRequest>(&parsed);
        QVERIFY2(request, std::get_if<recorder::UsageError>(&parsed)
                              ? qPrintable(std::get<recorder::UsageError>(parsed).message)
                              : "no recording");
        QCOMPARE(request->frames.on, on);
        QCOMPARE(int(request->frames.protocol), protocol);
        QCOMPARE(request->frames.gapMicros, gapMicros);
    }

    // --help and --version end the reading in both modes, as in quorvane-export: what follows
    // them is not read; a fault before them is reported.
    void helpEndsTheReading_data() {
        // The first help or version option stops the reading. A fault in an argument before it is
        // still reported, and nothing after it is looked at.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shows"); // "help", "version" or the start of the error
        QTest::newRow("--help, then an unknown argument")
            << QStringList{"--help", "--bogus"} << "help";
        QTest::newRow("--detect --help, then an unknown argument")
            << QStringList{"--detect", "--help", "--bogus"} << "help";
        QTest::newRow("--version, then a value missing")
            << QStringList{"--version", "--j4"} << "version";
        // "-h" is also help, but the earlier --version wins.
        QTest::newRow("--version before --help") << QStringList{"--version", "-h"} << "version";
        QTest::newRow("an unknown argument, then --help")
            << QStringList{"--bogus", "--help"} << "unknown argument '--bogus'";
        QTest::newRow("a wrong value, then --help")
            << QStringList{"--baud", "x", "--help"} << "--baud: 'x' is not a bit rate";
        QTest::newRow("--detect: a wrong value, then --help")
            << QStringList{"--detect", "--timeout", "x", "--help"} << "--timeout: 'x'";
        // In detection mode, "--help=x" is not help but an option detection does not take.
        QTest::newRow("--help with a value") << QStringList{"--detect", "--help=x"}
                                             << "--detect takes --j4, --j5, --rates, --timeout and "
                                                "--verbose, not '--help=x'";
    }
    // The arguments go to whichever parser the real program would use. got is "help", "version",
    // an error message, or a word that no row expects.
    void helpEndsTheReading() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shows);
        QString got;
        // Only the recorder's result is checked for a version alternative. Under --detect, a row
        // can show only help or an error.
        if (detect::asksForDetection(arguments)) {
            const auto parsed = detect::parseDetectArguments(arguments);
            got = std::holds_alternative<recorder::ShowHelp>(parsed) ? QStringLiteral("help")
                  : std::get_if<recorder::UsageError>(&parsed)
                      ? std::get<recorder::UsageError>(parsed).message
                      : QStringLiteral("detection");
        } else {
            const auto parsed = recorder::parseArguments(arguments);
            got = std::holds_alternative<recorder::ShowHelp>(parsed) ? QStringLiteral("help")
                  : std::holds_alternative<recorder::ShowVersion>(parsed)
                      ? QStringLiteral("version")
                  : std::get_if<recorder::UsageError>(&parsed)
                      ? std::get<recorder::UsageError>(parsed).message
                      : QStringLiteral("other");
        }
        QVERIFY2(got.startsWith(shows), qPrintable(got));
    }

    // The extcap texts must contain the quoted lines. A needle ending in "\n" also requires that
    // entry to end there, for example 7O1 without a default flag.
    void extcapTexts() {
        QVERIFY(recorder::extcapInterfaces("1.2.3").contains("extcap {version=1.2.3}"));
        QVERIFY(recorder::extcapInterfaces("1.2.3").contains(
            "interface {value=quorvane}{display=Quorvane serial tap}"));
        QVERIFY(recorder::extcapDlts().startsWith("dlt {number=250}"));
        // The names passed in become the values of the port arguments. Arg 0 (--j4) also offers
        // "none" as its default.
        const QString config = recorder::extcapConfig({"ttyUSB0", "/dev/ttyV1"});
        for (const char* line :
             {"arg {number=0}{call=--j4}", "value {arg=0}{value=none}{display=none}{default=true}",
              "value {arg=0}{value=ttyUSB0}{display=ttyUSB0}",
              "value {arg=1}{value=/dev/ttyV1}{display=/dev/ttyV1}", "arg {number=2}{call=--baud}",
              "value {arg=3}{value=8N1}{display=8N1}{default=true}",
              "value {arg=3}{value=7O1}{display=7O1}\n", "arg {number=4}{call=--frames}",
              "{type=boolflag}{default=false}\n", "arg {number=5}{call=--frame-gap}",
              "{type=double}{range=0.001,10000}\n", "arg {number=6}{call=--protocol}",
              "value {arg=6}{value=none}{display=none}{default=true}\n",
              "value {arg=6}{value=modbus-rtu}{display=modbus-rtu}\n",
              "value {arg=6}{value=dnp3}{display=dnp3}\n",
              "value {arg=6}{value=iec101}{display=iec101}\n"})
            QVERIFY2(config.contains(QLatin1String(line)), line);
    }

    // Fields are separated by two spaces, and the output name follows "->". With lost left at its
    // default, the line has no loss field.
    void statusText() {
        stream::Tally tally;
        tally.bytes[0] = 120;
        tally.bytes[1] = 7;
        tally.errors = 2;
        tally.lineChanges = 5;
        QCOMPARE(recorder::statusLine(tally, "cap.pcap"),
                 QStringLiteral("J4 120 B  J5 7 B  errors 2  line changes 5  -> cap.pcap"));
        // A loss of 1 adds "lost 1" to the line.
        tally.lost = 1;
        QVERIFY(recorder::statusLine(tally, "x").contains("lost 1"));

        // With frames: their count, the unframed runs when there are any, the latency.
        tally.lost = 0;
        // Passing frame status adds the frame count and the latency. With no unframed runs,
        // "unframed" is left out.
        recorder::FrameStatus frames;
        frames.counts.frames = 14;
        frames.latency[0] = frames.latency[1] = recorder::Latency::Lowered;
        QCOMPARE(recorder::statusLine(tally, "cap.pcap", &frames),
                 QStringLiteral("J4 120 B  J5 7 B  errors 2  line changes 5  frames 14  latency "
                                "lowered  -> cap.pcap"));
        frames.counts.unframed = 3;
        frames.latency[1] = recorder::Latency::NotLowered;
        QVERIFY2(recorder::statusLine(tally, "x", &frames)
                     .endsWith("frames 14  unframed 3  latency J4 lowered, J5 not lowered  -> x"),
                 qPrintable(recorder::statusLine(tally, "x", &frames)));
        // A port whose latency was not asked about is left out, so only J5 is named.
        frames.latency[0] = recorder::Latency::NotAsked;
        QVERIFY2(recorder::statusLine(tally, "x", &frames).endsWith("latency J5 not lowered  -> x"),
                 qPrintable(recorder::statusLine(tally, "x", &frames)));
        // When both ports report the same state, the latency is given once without port names.
        frames.latency[1] = recorder::Latency::NotLowered;
        frames.latency[0] = recorder::Latency::NotLowered;
        QVERIFY2(recorder::statusLine(tally, "x", &frames).endsWith("latency not lowered  -> x"),
                 qPrintable(recorder::statusLine(tally, "x", &frames)));
    }
};

// QTEST_GUILESS_MAIN runs the slots with a core application only, with no widgets.
QTEST_GUILESS_MAIN(RecordTest)
#include "test_record.moc"
