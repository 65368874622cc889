// SPDX-License-Identifier: GPL-3.0-or-later
// The recording verbs that read records: frames (every byte, error and line record kept, in
// order) and exchanges (each Modbus RTU request with its response, the faults as what they are,
// the summary and the plot), checked against traffic whose response times the test chose.
#include "export/Command.h"
#include "export/Exchanges.h"
#include "export/FrameExports.h"
#include "stream/RecordingReader.h"
#include "stream/RtacPcap.h"
#include "support/Recordings.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <cmath>

using exporter::ExchangeReport;
using exporter::ExchangeRow;
using exporter::RowKind;
using recordings::Record;

// Registering std::vector<double> as a metatype is what lets QTest::addColumn and QFETCH carry the
// list of chosen response times as one data column in responseTimes_data.
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// A Modbus RTU frame: the bytes and their CRC.
QByteArray modbus(const QByteArray& body) {
    const uint16_t crc = exporter::modbusCrc(body);
    // The CRC goes on the wire low byte first: the mask keeps bits 0-7 and the shift gives bits
    // 8-15, so a frame is always its body plus two bytes.
    return body + char(crc & 0xFF) + char(crc >> 8);
}

// A function 3 request is six body bytes: unit, the code 3, then the first register and the count,
// each high byte first; char() keeps only the low 8 bits of each value. With the CRC the frame is
// always 8 bytes.
QByteArray readHolding(int unit, int first, int count) {
    const char body[] = {char(unit),       3,          char(first >> 8), char(first),
                         char(count >> 8), char(count)};
    return modbus(QByteArray(body, sizeof body));
}

// The answer to a read of `count` registers: unit, code 3, a byte count of 2 × count, then that
// many data bytes counting up from 0x10. Its length is 5 + 2 × count, so 9 bytes for count 2 and 7
// for count 1.
QByteArray holdingReply(int unit, int count) {
    QByteArray body;
    body += char(unit);
    body += char(3);
    body += char(2 * count);
    for (int k = 0; k < 2 * count; ++k)
        body += char(0x10 + k);
    return modbus(body);
}

// One port's frame as the framer writes it: stamped with its first byte's start, `ms` after
// recordings::kStart.
Record onSide(int port, double ms, const QByteArray& bytes) {
    // Port 1 records are rx and any other port is tx; the tests expect port 1 to be reported as j4
    // and port 2 as j5.
    return port == 1 ? recordings::rx(ms, bytes) : recordings::tx(ms, bytes);
}

// What a line of `bits` bits a character at `rate` takes for `count` characters, in ms.
double charactersMs(int count, int rate, int bits) {
    // For example, an 8-byte request at 9600 with 11-bit characters takes 8 × 11 × 1000 / 9600 ≈
    // 9.167 ms.
    return double(count) * bits * 1000.0 / rate;
}

// The rows together with the side the report settled on as master, so Auto detection can be
// checked against the side the test made ask.
struct Report {
    std::vector<ExchangeRow> rows;
    exporter::MasterSide master = exporter::MasterSide::Auto;
};

// The report of records that are already one frame per record.
Report report(const std::vector<Record>& records, exporter::ExchangeSettings settings) {
    // The report is fed each test record as a stream::RecordingRecord with the same time, event,
    // lines, footer and payload. add appends any rows it completes to the shared vector, and
    // finish gets that same vector after the last record. master() is read only after finish, once
    // every record has been seen.
    ExchangeReport exchanges(settings);
    Report result;
    for (const Record& record : records) {
        stream::RecordingRecord read;
        read.micros = record.micros;
        read.event = record.event;
        read.lines = record.lines;
        read.footer = record.footer;
        read.payload = record.payload;
        exchanges.add(read, result.rows);
    }
    exchanges.finish(result.rows);
    result.master = exchanges.master();
    return result;
}

exporter::ExchangeSettings lineAt(int rate, int bits, exporter::MasterSide master) {
    // The timeout is 1 s (1000000 us), which the faults test's 1.5 s and the summary's 2 s
    // silences exceed. The gap comes from the framer's Modbus RTU default for this rate and
    // character size.
    return {.master = master,
            .timeoutMicros = 1000000,
            .gapMicros =
                frames::defaultGapMicros(frames::Protocol::ModbusRtu, unsigned(rate), bits),
            .rate = unsigned(rate),
            .characterBits = bits};
}

QString kinds(const std::vector<ExchangeRow>& rows) {
    QStringList names;
    // The first CSV cell of each row is its kind, so the result reads like "exchange|no
    // response|exchange".
    for (const ExchangeRow& row : rows)
        names << QString::fromUtf8(ExchangeReport::csvRow(row).split(',').first());
    return names.join(u'|');
}

// The CSV cell of a row, by the header's column name.
QString cell(const ExchangeRow& row, const char* column) {
    // The column is found by name in the header, so tests keep working if columns move. A name
    // that is not in the header, or a row with fewer cells, yields "?", which fails the comparison
    // instead of indexing out of range.
    const QList<QByteArray> names = ExchangeReport::csvHeader().trimmed().split(',');
    const QList<QByteArray> cells = ExchangeReport::csvRow(row).trimmed().split(',');
    const qsizetype at = names.indexOf(QByteArray(column));
    return at >= 0 && at < cells.size() ? QString::fromUtf8(cells[at]) : QStringLiteral("?");
}

// Whether the row's response time is the chosen one: times are whole microseconds, so within
// 2 us of it.
bool near(const ExchangeRow& row, double chosenMs) {
    // Response times are whole microseconds, so 0.002 ms (2 us) is the tolerance around the chosen
    // value.
    return std::abs(cell(row, "response_ms").toDouble() - chosenMs) <= 0.002;
}

// Every byte the rows hold, requests and responses.
qsizetype bytesIn(const std::vector<ExchangeRow>& rows) {
    qsizetype total = 0;
    // A row may have no response (for example "no response" rows), so only the request counts
    // then.
    for (const ExchangeRow& row : rows)
        total += row.request.bytes.size() + (row.response ? row.response->bytes.size() : 0);
    return total;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // An unreadable file gives an empty array, so a later comparison fails rather than the test
    // aborting.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // This is true only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class ExchangesTest : public QObject {
    Q_OBJECT

private slots:
    void crc() {
        // A read of ten holding registers of unit 1 ends in the CRC C5 CD.
        QCOMPARE(readHolding(1, 0, 10).toHex(), QByteArray("0103000000 0ac5cd").replace(' ', ""));
        // The frame built from readHolding must pass the check; changing byte 3 (the first
        // register's low byte, from 0 to 1) must fail it, and so must two bytes with nothing
        // before a CRC.
        QVERIFY(exporter::modbusCrcGood(readHolding(1, 0, 10)));
        QByteArray wrong = readHolding(1, 0, 10);
        wrong[3] = 1;
        QVERIFY(!exporter::modbusCrcGood(wrong));
        QVERIFY(!exporter::modbusCrcGood(QByteArray("\x01\x03", 2)));
    }

    // Traffic whose response times the test chose: each row's response_ms is the silence from
    // the request's last character to the response's first start bit, at the line's rate and
    // framing, whichever side asks.
    void responseTimes_data() {
        // bits is the whole character: start bit, data bits, parity and stop bits. So 8E1 is 1 + 8
        // + 1 + 1 = 11, 8N2 is 1 + 8 + 2 = 11, and 8N1 is 10.
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        // master is the port that asks: 1 for j4, 2 for j5.
        QTest::addColumn<int>("master");
        QTest::addColumn<std::vector<double>>("chosen"); // ms, one exchange each
        QTest::newRow("9600 8E1, j4 asks") << 9600 << 11 << 1 << std::vector<double>{3.5, 300, 12};
        // The 0.75 ms here is shorter than 3.5 characters at this rate (3.5 × 11 × 1000 / 19200 ≈
        // 2.0 ms), yet it is still expected back as the response time.
        QTest::newRow("19200 8N2, j5 asks") << 19200 << 11 << 2 << std::vector<double>{2, 0.75, 40};
        // At 115200 8N1 a character takes 10 × 1000 / 115200 ≈ 0.087 ms, so 0.2 ms is only a
        // couple of characters of silence, while 999 ms sits just under the 1 s timeout.
        QTest::newRow("115200 8N1, j4 asks")
            << 115200 << 10 << 1 << std::vector<double>{1.8, 999, 0.2};
    }
    void responseTimes() {
        QFETCH(int, rate);
        QFETCH(int, bits);
        QFETCH(int, master);
        QFETCH(std::vector<double>, chosen);
        // The answering port is the other one, since 3 − 1 = 2 and 3 − 2 = 1.
        const int slave = 3 - master;
        std::vector<Record> records;
        // at is the timeline in ms after recordings::kStart, where the next frame's first byte
        // starts.
        double at = 5;
        for (size_t k = 0; k < chosen.size(); ++k) {
            // Unit k + 1, first register 100k and count k + 2 make each exchange's row tell itself
            // apart from the others in the checks below.
            const QByteArray request = readHolding(int(k + 1), int(100 * k), int(k + 2));
            const QByteArray response = holdingReply(int(k + 1), int(k + 2));
            records.push_back(onSide(master, at, request));
            // The response starts after the request's own transmission time plus the chosen
            // silence. For the first 9600 row: 5 + 8 × 11 × 1000 / 9600 + 3.5 ≈ 17.667 ms.
            at += charactersMs(int(request.size()), rate, bits) + chosen[k];
            records.push_back(onSide(slave, at, response));
            // 50 ms of quiet after each response ends, before the next request starts.
            at += charactersMs(int(response.size()), rate, bits) + 50;
        }
        // The same records are reported twice, once with Auto and once with the side given, and
        // both must name the asking port as master.
        for (const auto side :
             {exporter::MasterSide::Auto,
              master == 1 ? exporter::MasterSide::Port1 : exporter::MasterSide::Port2}) {
            const Report got = report(records, lineAt(rate, bits, side));
            QCOMPARE(got.master,
                     master == 1 ? exporter::MasterSide::Port1 : exporter::MasterSide::Port2);
            QCOMPARE(got.rows.size(), chosen.size());
            for (size_t k = 0; k < chosen.size(); ++k) {
                const ExchangeRow& row = got.rows[k];
                QCOMPARE(cell(row, "kind"), QStringLiteral("exchange"));
                // The port column names the asking side, not the side whose frame the row started
                // with.
                QCOMPARE(cell(row, "port"), master == 1 ? QStringLiteral("j4") : "j5");
                QCOMPARE(cell(row, "unit"), QString::number(k + 1));
                QCOMPARE(cell(row, "function"), QStringLiteral("3"));
                QCOMPARE(cell(row, "first"), QString::number(100 * k));
                QCOMPARE(cell(row, "count"), QString::number(k + 2));
                QCOMPARE(cell(row, "request_crc"), QStringLiteral("good"));
                QCOMPARE(cell(row, "response_crc"), QStringLiteral("good"));
                // On failure the message shows the response_ms actually reported.
                QVERIFY2(near(row, chosen[k]), qPrintable(cell(row, "response_ms")));
            }
        }
    }

    // Each fault shows in the report as what it is, and every byte is in some row.
    void faults() {
        constexpr int kRate = 9600, kBits = 11;
        // At 9600 8E1 one character takes 11 × 1000 / 9600 ≈ 1.146 ms.
        const auto ms = [](int count) { return charactersMs(count, kRate, kBits); };
        const QByteArray request = readHolding(1, 0, 2);
        const QByteArray reply = holdingReply(1, 2);
        QByteArray badReply = reply;
        // Byte 4 is the second data byte of the 9-byte reply; flipping bit 0x40 keeps the length
        // but makes the CRC fail.
        badReply[4] = char(badReply[4] ^ 0x40);
        std::vector<Record> records;
        double at = 0;
        // Port 1 (rx) asks, matching MasterSide::Port1 below. The response follows the request's
        // full character time plus `silence`, and 100 ms of quiet follows the response.
        const auto exchange = [&](const QByteArray& q, double silence, const QByteArray& r) {
            records.push_back(recordings::rx(at, q));
            at += ms(int(q.size())) + silence;
            records.push_back(recordings::tx(at, r));
            at += ms(int(r.size())) + 100;
        };
        // 1. good.
        exchange(request, 5, reply);
        // 2. a wrong CRC in the response.
        exchange(request, 6, badReply);
        // 3. a parity error inside the request: its third byte, received, marks the split.
        records.push_back(recordings::rx(at, request.left(2)));
        // The third request byte comes as a parity error record on port 1, stamped two characters
        // in, and the remaining five bytes come three characters in. The row must still hold all 8
        // bytes in order with a good CRC and "parity" in request_errors.
        records.push_back(
            recordings::onPort(at + ms(2), stream::kParityError, 1, request.mid(2, 1)));
        records.push_back(recordings::rx(at + ms(3), request.mid(3)));
        // The reply starts 7 ms after the request's last character ends, and row 2 expects exactly
        // 7 ms.
        at += ms(int(request.size())) + 7;
        records.push_back(recordings::tx(at, reply));
        at += ms(int(reply.size())) + 100;
        // 4. no response: the next request comes 1.5 s later.
        records.push_back(recordings::rx(at, request));
        // 1500 ms exceeds the 1 s timeout from lineAt, so this request is expected as "no
        // response", with empty response_time and response_ms.
        at += 1500;
        // 5. a break between frames, then a good exchange.
        records.push_back(recordings::onPort(at, stream::kSerialBreak, 1));
        at += 100;
        exchange(request, 8, reply);
        // 6. noise between frames, then a good exchange.
        const QByteArray noise("\x55\xAA\x13", 3);
        // The unframed footer marks these tx bytes as not a frame; they are expected as a "noise"
        // row on j5 with the bytes as hex in request_bytes.
        Record unframed = recordings::tx(at, noise);
        unframed.footer = frames::kFooterUnframed;
        records.push_back(unframed);
        at += 100;
        exchange(request, 9, reply);

        const Report got = report(records, lineAt(kRate, kBits, exporter::MasterSide::Port1));
        // The no-response row for the fourth request comes before the line error of the break that
        // followed it on the line.
        QCOMPARE(kinds(got.rows), QStringLiteral("exchange|exchange|exchange|no response|line "
                                                 "error|exchange|noise|exchange"));
        const auto& rows = got.rows;
        QVERIFY(near(rows[0], 5));
        QCOMPARE(cell(rows[1], "response_crc"), QStringLiteral("bad"));
        QCOMPARE(cell(rows[1], "request_crc"), QStringLiteral("good"));
        QVERIFY(near(rows[1], 6));
        QCOMPARE(cell(rows[2], "request_errors"), QStringLiteral("parity"));
        QCOMPARE(rows[2].request.bytes, request);
        QCOMPARE(cell(rows[2], "request_crc"), QStringLiteral("good"));
        QVERIFY(near(rows[2], 7));
        QCOMPARE(cell(rows[3], "response_time"), QString());
        QCOMPARE(cell(rows[3], "response_ms"), QString());
        QCOMPARE(cell(rows[4], "request_errors"), QStringLiteral("break"));
        QCOMPARE(cell(rows[4], "port"), QStringLiteral("j4"));
        QVERIFY(near(rows[5], 8));
        QCOMPARE(cell(rows[6], "port"), QStringLiteral("j5"));
        QCOMPARE(cell(rows[6], "request_bytes"), QStringLiteral("55 aa 13"));
        QVERIFY(near(rows[7], 9));
        // Each record's payload is summed, including the single parity byte and the three noise
        // bytes, and the sum must equal the bytes in the rows: no byte is dropped or counted
        // twice.
        qsizetype input = 0;
        for (const Record& record : records)
            input += record.payload.size();
        QCOMPARE(bytesIn(rows), input);
    }

    // A response later than the timeout is not the request's: the request had none, and the
    // late frame is a response no request waited for. An exception answers with its code.
    void lateResponseAndException() {
        const QByteArray request = readHolding(7, 0x10, 1);
        // An exception answer carries the function code with its top bit set (0x80 | 3) and then
        // the exception code 2.
        const QByteArray exception = modbus(QByteArray("\x07\x83\x02", 3));
        // The first answer starts 400 ms after the request, past the 300 ms timeout set below. So
        // the first request is "no response" and that answer is "response only", while the answer
        // 20 ms after the second request makes an exchange.
        std::vector<Record> records{recordings::rx(0, request), recordings::tx(400, exception),
                                    recordings::rx(1000, request), recordings::tx(1020, exception)};
        exporter::ExchangeSettings settings = lineAt(9600, 10, exporter::MasterSide::Port1);
        settings.timeoutMicros = 300000;
        const Report got = report(records, settings);
        QCOMPARE(kinds(got.rows), QStringLiteral("no response|response only|exchange"));
        // The exception row still takes unit and first register (0x10 = 16) from its request.
        QCOMPARE(cell(got.rows[2], "exception"), QStringLiteral("2"));
        QCOMPARE(cell(got.rows[2], "first"), QStringLiteral("16"));
        QCOMPARE(cell(got.rows[2], "unit"), QStringLiteral("7"));
    }

    // A line that never falls silent, with bytes no Modbus frame ends in: the report holds at
    // most a frame's length of it at a time, and every byte is in some row.
    void lineWithoutSilence() {
        // At 115200 8N1 ten characters take 10 × 10 × 1000 / 115200 ≈ 0.868 ms.
        constexpr int kRate = 115200, kBits = 10;
        std::vector<Record> records;
        records.reserve(20000);
        const QByteArray piece("\x01\x03\x10\x20\x30\x40\x50\x60\x70\x80", 10);
        for (int k = 0; k < 20000; ++k)
            records.push_back(recordings::rx(charactersMs(10 * k, kRate, kBits), piece));
        const Report got = report(records, lineAt(kRate, kBits, exporter::MasterSide::Port1));
        qsizetype longest = 0;
        for (const ExchangeRow& row : got.rows)
            longest = std::max(longest, row.request.bytes.size());
        // The limit allows one record's piece (10 bytes) beyond kMaxFrame.
        QVERIFY2(longest <= ExchangeReport::kMaxFrame + piece.size(),
                 qPrintable(QString::number(longest)));
        QCOMPARE(bytesIn(got.rows), qsizetype(20000 * piece.size()));
    }

    // A write-single answer is the request's echo: the side tells request from response. Auto
    // cannot tell the side from echoes alone and takes the side that spoke first.
    void writeSingleEcho_data() {
        QTest::addColumn<int>("master");
        QTest::addColumn<int>("given"); // 0 auto, 1 j4, 2 j5
        QTest::newRow("j4 asks, given") << 1 << 1;
        QTest::newRow("j5 asks, given") << 2 << 2;
        QTest::newRow("j5 asks, auto") << 2 << 0;
    }
    void writeSingleEcho() {
        QFETCH(int, master);
        QFETCH(int, given);
        // A write of one register (code 6): unit, code, register 1, value 3, and a CRC. The answer
        // is byte for byte the same, so only the side tells the two frames apart.
        const QByteArray write = modbus(QByteArray("\x11\x06\x00\x01\x00\x03", 6));
        // The master speaks at 0 and 200 ms and the other side echoes at 20 and 230 ms, which
        // gives two exchanges.
        const std::vector<Record> records{onSide(master, 0, write), onSide(3 - master, 20, write),
                                          onSide(master, 200, write),
                                          onSide(3 - master, 230, write)};
        // 0 maps to Auto, 1 to Port1 (j4), and 2 to Port2 (j5).
        const auto side = given == 0   ? exporter::MasterSide::Auto
                          : given == 1 ? exporter::MasterSide::Port1
                                       : exporter::MasterSide::Port2;
        const Report got = report(records, lineAt(9600, 10, side));
        QCOMPARE(kinds(got.rows), QStringLiteral("exchange|exchange"));
        QCOMPARE(cell(got.rows[0], "port"), master == 1 ? QStringLiteral("j4") : "j5");
        // A write-single row reports its register as first and a count of 1.
        QCOMPARE(cell(got.rows[0], "first"), QStringLiteral("1"));
        QCOMPARE(cell(got.rows[0], "count"), QStringLiteral("1"));
        // Frame times are microseconds after kStart, so the echo stamped at 230 ms must start at
        // kStart + 230000.
        QCOMPARE(got.rows[0].request.start, recordings::kStart);
        QCOMPARE(got.rows[1].response->start, recordings::kStart + 230000);
    }

    // The summary of chosen response times: min, median and p99 by nearest rank, max; faults
    // and timeouts counted per unit and function. The plot marks each of them.
    void summaryAndPlot() {
        // 19200 8N1, so ten bits a character.
        constexpr int kRate = 19200, kBits = 10;
        std::vector<Record> records;
        double at = 0;
        const QByteArray request = readHolding(2, 0, 1);
        const QByteArray reply = holdingReply(2, 1);
        QByteArray badReply = reply;
        // Flipping the low bit of the first data byte leaves the fifth reply with a wrong CRC; its
        // time is still expected among the response times.
        badReply[3] = char(badReply[3] ^ 1);
        // Sorted, the times are 1, 2, 3, 4, 10: min 1, median 3 and max 10. The nearest-rank p99
        // is rank ceil(0.99 × 5) = 5, which is also 10.
        const std::vector<double> chosen{4, 1, 3, 2, 10};
        for (size_t k = 0; k < chosen.size(); ++k) {
            records.push_back(recordings::rx(at, request));
            at += charactersMs(int(request.size()), kRate, kBits) + chosen[k];
            records.push_back(recordings::tx(at, k == 4 ? badReply : reply));
            at += 200;
        }
        // A sixth request to unit 2; the 2 s that follow exceed the 1 s timeout, so it counts as a
        // request and a timeout.
        records.push_back(recordings::rx(at, request)); // no response
        at += 2000;
        // A unit 5 write-single, echoed 5 ms after it ends, gives that unit and function a
        // one-sample summary where every time is 5.
        const QByteArray other = modbus(QByteArray("\x05\x06\x00\x00\x00\x01", 6));
        records.push_back(recordings::rx(at, other));
        records.push_back(
            recordings::tx(at + charactersMs(int(other.size()), kRate, kBits) + 5, other));
        // Auto must pick port 1 here, since it spoke first.
        const Report got = report(records, lineAt(kRate, kBits, exporter::MasterSide::Auto));
        exporter::ExchangeSummary summary;
        for (const ExchangeRow& row : got.rows)
            summary.add(row);
        // The header plus one line for each unit and function pair: (2, 3) and (5, 6).
        const QList<QByteArray> lines = summary.csv().trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QByteArray("unit,function,requests,responses,min_ms,median_ms,p99_ms,"
                                      "max_ms,exceptions,crc_errors,timeouts"));
        const auto fields = [&](int line) {
            QList<double> values;
            for (const QByteArray& value : lines[line].split(','))
                values << value.toDouble();
            return values;
        };
        // Unit 2 function 3 has 6 requests, 5 responses, min 1, median 3, p99 10, max 10, no
        // exceptions, 1 CRC error and 1 timeout. Unit 5 function 6 has one request answered in 5
        // ms.
        const QList<double> expected[] = {{2, 3, 6, 5, 1, 3, 10, 10, 0, 1, 1},
                                          {5, 6, 1, 1, 5, 5, 5, 5, 0, 0, 0}};
        for (int line = 1; line <= 2; ++line) {
            const QList<double> got = fields(line);
            QCOMPARE(got.size(), expected[line - 1].size());
            for (qsizetype k = 0; k < got.size(); ++k)
                QVERIFY2(std::abs(got[k] - expected[line - 1][k]) <= 0.002,
                         lines[line].constData());
        }

        QXmlStreamReader svg(summary.svg(1000000));
        int circles = 0, red = 0, crossLines = 0;
        QString root;
        // Only start elements matter: the first one read is the root, circles are counted with
        // those filled red, and lines are counted only when stroked red.
        while (!svg.atEnd()) {
            if (svg.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (root.isEmpty())
                root = svg.name().toString();
            const QString fill = svg.attributes().value(QStringLiteral("fill")).toString();
            const QString stroke = svg.attributes().value(QStringLiteral("stroke")).toString();
            if (svg.name() == u"circle") {
                ++circles;
                red += fill == u"red" ? 1 : 0;
            } else if (svg.name() == u"line" && stroke == u"red") {
                ++crossLines;
            }
        }
        QVERIFY2(!svg.hasError(), qPrintable(svg.errorString()));
        QCOMPARE(root, QStringLiteral("svg"));
        // Five read answers plus the write echo.
        QCOMPARE(circles, 6);    // every response
        QCOMPARE(red, 1);        // the bad CRC
        QCOMPARE(crossLines, 2); // one cross: the request without response
    }

    // The frames verb keeps every byte of each direction in its order, and every other record
    // (errors, breaks, line changes, lost data) in order; times never go back.
    void framesKeepEverything_data() {
        // The data rows are extra command-line options given to the frames verb before the input
        // and output paths.
        QTest::addColumn<QStringList>("options");
        QTest::newRow("silences, no rate") << QStringList{};
        QTest::newRow("modbus-rtu at 9600 8E1")
            << QStringList{"--protocol", "modbus-rtu", "--baud", "9600", "--framing", "8E1"};
        QTest::newRow("dnp3, a gap of 2.5 ms")
            << QStringList{"--protocol", "dnp3", "--frame-gap", "2.5"};
        QTest::newRow("iec101 at 115200")
            << QStringList{"--protocol", "iec101", "--baud", "115200"};
    }
    void framesKeepEverything() {
        QFETCH(QStringList, options);
        const QByteArray request = readHolding(1, 0, 2);
        const QByteArray reply = holdingReply(1, 2);
        // The two status records and the data-lost record are kept as other records. The request
        // arrives in two rx reads and the reply in tx reads around a parity error on port 2. A
        // break, three loose bytes and a whole request follow.
        const std::vector<Record> input{
            recordings::status(0, 0x18),
            recordings::rx(5, request.left(5)),
            recordings::rx(6, request.mid(5)),
            recordings::tx(20, reply.left(3)),
            recordings::onPort(21, stream::kParityError, 2, reply.mid(3, 1)),
            recordings::tx(23, reply.mid(4)),
            recordings::onPort(40, stream::kSerialBreak, 1),
            recordings::rx(60, QByteArray("\x01\x02\x03", 3)),
            recordings::status(70, 0x19),
            recordings::onPort(80, stream::kCaptureDataLost, 2),
            recordings::rx(90, request),
        };
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString in = dir.filePath(QStringLiteral("in.pcap"));
        const QString out = dir.filePath(QStringLiteral("out.pcap"));
        QVERIFY(writeFile(in, recordings::pcapOf(input)));
        QCOMPARE(exporter::runCommand(QStringList{"frames"} + options + QStringList{in, out}),
                 exporter::kExitOk);
        const QByteArray written = readFile(out);
        const stream::RecordingRead read = stream::readRecording(written);
        QVERIFY(std::holds_alternative<stream::Recording>(read));
        QByteArray port1, port2, expected1, expected2;
        QStringList others, expectedOthers;
        // rx payload is appended to one and tx payload to two. Every other event, parity errors
        // included, becomes "event/footer/hex" text, so the per-port byte streams and the list of
        // other records compare independently of how frames are regrouped.
        const auto sort = [](uint8_t event, uint16_t footer, QByteArrayView payload,
                             QByteArray& one, QByteArray& two, QStringList& rest) {
            if (event == stream::kDataRxStart)
                one += payload;
            else if (event == stream::kDataTxStart)
                two += payload;
            else
                rest << QStringLiteral("%1/%2/%3")
                            .arg(event)
                            .arg(footer)
                            .arg(QString::fromLatin1(payload.toByteArray().toHex()));
        };
        // The input is sorted the same way to build the expectations, so reading the output back
        // must give the same concatenated bytes for each port and the same other records in the
        // same order.
        for (const Record& record : input)
            sort(record.event, record.footer, record.payload, expected1, expected2, expectedOthers);
        int64_t last = 0;
        for (const stream::RecordingRecord& record : std::get<stream::Recording>(read).records) {
            // Record times must never decrease through the output.
            QVERIFY(record.micros >= last);
            last = record.micros;
            sort(record.event, record.footer, record.payload, port1, port2, others);
        }
        QCOMPARE(port1.toHex(), expected1.toHex());
        QCOMPARE(port2.toHex(), expected2.toHex());
        QCOMPARE(others, expectedOthers);
        // What is made of a recording is the owner's alone, as the recording is.
        QCOMPARE(QFile::permissions(out) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }

    // The report of a recording as the recorder makes it: each frame's bytes in reads of a few
    // bytes, stamped when the read's last byte had arrived, so the framer joins them and
    // estimates each frame's start; the response times are still the ones the test chose.
    void responseTimesThroughTheFramer_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("framing");
        QTest::addColumn<int>("bits");
        // A frame is cut into reads of at most `chunk` bytes, so the framer has to join them.
        QTest::addColumn<int>("chunk"); // bytes a read holds at most
        QTest::addColumn<QStringList>("options");
        QTest::newRow("9600 8E1, reads of 5, protocol")
            << 9600 << "8E1" << 11 << 5 << QStringList{"--protocol", "modbus-rtu"};
        QTest::newRow("19200 8N2, reads of 3") << 19200 << "8N2" << 11 << 3 << QStringList{};
        QTest::newRow("115200 8N1, reads of 16") << 115200 << "8N1" << 10 << 16 << QStringList{};
    }
    void responseTimesThroughTheFramer() {
        QFETCH(int, rate);
        QFETCH(QString, framing);
        QFETCH(int, bits);
        QFETCH(int, chunk);
        QFETCH(QStringList, options);
        const std::vector<double> chosen{3, 25.5, 120, 2.25};
        std::vector<Record> records;
        double at = 10;
        // Each piece is stamped when its last byte has arrived: the frame's start plus the
        // characters up to the piece's end. At 9600 8E1 with reads of 5, an 8-byte request gives
        // stamps at +5.729 and +9.167 ms. Afterwards `at` moves to the frame's end.
        const auto send = [&](int port, const QByteArray& frame) {
            for (qsizetype from = 0; from < frame.size(); from += chunk) {
                const QByteArray piece = frame.mid(from, chunk);
                const double read = at + charactersMs(int(from + piece.size()), rate, bits);
                records.push_back(onSide(port, read, piece));
            }
            at += charactersMs(int(frame.size()), rate, bits);
        };
        for (size_t k = 0; k < chosen.size(); ++k) {
            // Unit 9, first register k and count k + 4, so the replies grow from 13 to 19 bytes.
            send(1, readHolding(9, int(k), int(k + 4)));
            at += chosen[k];
            send(2, holdingReply(9, int(k + 4)));
            at += 200;
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString in = dir.filePath(QStringLiteral("in.pcap"));
        const QString out = dir.filePath(QStringLiteral("out.csv"));
        QVERIFY(writeFile(in, recordings::pcapOf(records)));
        // --baud and --framing always come from the row; only the first row adds --protocol.
        QCOMPARE(exporter::runCommand(QStringList{"exchanges", "--baud", QString::number(rate),
                                                  "--framing", framing} +
                                      options + QStringList{in, out}),
                 exporter::kExitOk);
        const QList<QByteArray> lines = readFile(out).trimmed().split('\n');
        // The header plus one line for each exchange, with nothing split or merged by the framer.
        QCOMPARE(lines.size(), qsizetype(chosen.size() + 1));
        const QList<QByteArray> names = lines[0].split(',');
        for (qsizetype k = 0; k < qsizetype(chosen.size()); ++k) {
            const QList<QByteArray> cells = lines[k + 1].split(',');
            QCOMPARE(cells.size(), names.size());
            QCOMPARE(cells[names.indexOf("kind")], QByteArray("exchange"));
            QCOMPARE(cells[names.indexOf("request_crc")], QByteArray("good"));
            QCOMPARE(cells[names.indexOf("response_crc")], QByteArray("good"));
            QCOMPARE(cells[names.indexOf("count")], QByteArray::number(int(k + 4)));
            const double got = cells[names.indexOf("response_ms")].toDouble();
            QVERIFY2(
                std::abs(got - chosen[size_t(k)]) <= 0.002,
                qPrintable(QStringLiteral("%1 ms, chosen %2").arg(got).arg(chosen[size_t(k)])));
        }
    }

    // The exchanges verb: the table, the summary and the plot, from a recording on disk; a cut
    // recording is refused with its reason and nothing is written.
    void exchangesVerb() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray request = readHolding(1, 0, 2);
        const QByteArray reply = holdingReply(1, 2);
        std::vector<Record> input;
        for (int k = 0; k < 3; ++k) {
            // Request at 10, 110 and 210 ms, each answered 20 ms after it starts.
            input.push_back(recordings::rx(100.0 * k + 10, request));
            input.push_back(recordings::tx(100.0 * k + 30, reply));
        }
        const QString in = dir.filePath(QStringLiteral("in.pcap"));
        QVERIFY(writeFile(in, recordings::pcapOf(input)));
        const QString table = dir.filePath(QStringLiteral("t.csv"));
        // No --framing is given here, so the line is taken as 8N1, as the refusal message below
        // states.
        QCOMPARE(exporter::runCommand({"exchanges", "--baud", "9600", in, table}),
                 exporter::kExitOk);
        const QList<QByteArray> lines = readFile(table).trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        // The table's first line is exactly the header the report defines, without its trailing
        // newline.
        QCOMPARE(lines[0] + '\n', ExchangeReport::csvHeader());
        // The times are the framer's estimate of the first byte's start: the report's own
        // tests check them on framed records.
        const QList<QByteArray> cells = lines[1].split(',');
        // Each row has the header's 16 cells.
        QCOMPARE(cells.size(), 16);
        // Kind, then cells 3 to 7: port j4, unit 1, function 3, first 0 and count 2.
        QCOMPARE(cells[0] + ',' + cells.mid(3, 5).join(','), QByteArray("exchange,j4,1,3,0,2"));
        // Cells 1 and 2 are the request and response times, checked only to the second (cell 2 to
        // the tenth of a second) because they are the framer's estimates.
        QVERIFY(cells[1].startsWith("2026-12-13T14:05:00.") && cells[1].endsWith('Z'));
        QVERIFY(cells[2].startsWith("2026-12-13T14:05:00.0") && cells[2].endsWith('Z'));
        const QString summary = dir.filePath(QStringLiteral("s.csv"));
        QCOMPARE(exporter::runCommand({"exchanges", "--summary", "--baud=9600", "--framing=8E1",
                                       "--master=j4", in, summary}),
                 exporter::kExitOk);
        // Unit 1 function 3 must show 3 requests and 3 responses.
        QVERIFY(readFile(summary).contains("\n1,3,3,3,"));
        const QString plot = dir.filePath(QStringLiteral("p.svg"));
        QCOMPARE(exporter::runCommand({"exchanges", "--plot", "--baud=9600", in, plot}),
                 exporter::kExitOk);
        QVERIFY(readFile(plot).contains("<svg"));

        // Dropping the last three bytes leaves a cut recording. The verb must exit with
        // kExitFailed and leave no output file behind.
        QByteArray cut = recordings::pcapOf(input);
        cut.chop(3);
        QVERIFY(writeFile(in, cut));
        const QString none = dir.filePath(QStringLiteral("none.csv"));
        QCOMPARE(exporter::runCommand({"exchanges", "--baud", "9600", in, none}),
                 exporter::kExitFailed);
        QVERIFY(!QFile::exists(none));
    }

    // The options of the two verbs, and their refusals.
    void lineOptions() {
        const exporter::ParsedArguments parsed =
            exporter::parseArguments({"frames", "--protocol", "dnp3", "--frame-gap", "1.75",
                                      "--baud", "19200", "--framing", "8N2", "r", "o"});
        const auto* request = std::get_if<exporter::Request>(&parsed);
        QVERIFY(request);
        const frames::FramerSettings& framer = request->options.line.framer;
        QCOMPARE(framer.protocol, frames::Protocol::Dnp3);
        // 1.75 ms is stored as 1750 us.
        QCOMPARE(framer.gapMicros, int64_t(1750));
        QCOMPARE(framer.rate, 19200u);
        // 8N2 is 1 + 8 + 2 = 11 bits a character.
        QCOMPARE(framer.characterBits, 11);
        const exporter::ParsedArguments exchanges = exporter::parseArguments(
            {"exchanges", "--baud", "9600", "--master", "j5", "--timeout", "250", "r", "o"});
        const auto* asked = std::get_if<exporter::Request>(&exchanges);
        QVERIFY(asked);
        // exchanges takes Modbus RTU when no protocol is given; j5 is Port2; 250 ms becomes 250000
        // us; and with neither --summary nor --plot the output is the table.
        QCOMPARE(asked->options.line.framer.protocol, frames::Protocol::ModbusRtu);
        QCOMPARE(asked->options.line.master, exporter::MasterSide::Port2);
        QCOMPARE(asked->options.line.timeoutMicros, int64_t(250000));
        QCOMPARE(asked->options.line.output, exporter::ExchangeOutput::Table);
    }
    void refusedLineOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("a protocol for pcap") << QStringList{"pcap", "--protocol", "dnp3", "c", "o"}
                                             << "--protocol is for the frames and exchanges verbs";
        QTest::newRow("a master for frames") << QStringList{"frames", "--master", "j4", "r", "o"}
                                             << "--master is for the exchanges verb";
        QTest::newRow("unknown protocol")
            << QStringList{"frames", "--protocol", "modbus", "r", "o"}
            << "--protocol takes modbus-rtu, dnp3, iec101, not 'modbus'";
        // The gap must be above 0 ms, at most 3600000 ms, and whole microseconds: 1.7501 ms would
        // be 1750.1 us, so it is refused.
        QTest::newRow("a gap of 0") << QStringList{"frames", "--frame-gap", "0", "r", "o"}
                                    << "--frame-gap takes milliseconds above 0 and up to "
                                       "3600000, to the microsecond, not '0'";
        QTest::newRow("a gap finer than a microsecond")
            << QStringList{"frames", "--frame-gap", "1.7501", "r", "o"}
            << "--frame-gap takes milliseconds above 0 and up to 3600000, to the microsecond, "
               "not '1.7501'";
        QTest::newRow("framing without rate")
            << QStringList{"frames", "--framing", "8E1", "r", "o"}
            << "--framing needs --baud: the character time is both";
        // 9N1 asks for nine data bits, outside the allowed 5 to 8.
        QTest::newRow("a wrong framing")
            << QStringList{"frames", "--baud", "9600", "--framing", "9N1", "r", "o"}
            << "--framing takes a framing (8N1, 8E1, 8N2, ...: data bits 5-8, parity N, E or O, "
               "stop bits 1 or 2), not '9N1'";
        QTest::newRow("--gap for frames") << QStringList{"frames", "--gap", "5", "r", "o"}
                                          << "--gap is not for the frames verb (the silence that "
                                             "ends a frame is --frame-gap)";
        QTest::newRow("exchanges without rate")
            << QStringList{"exchanges", "r", "o"}
            << "exchanges needs the line's rate, --baud R (and --framing F unless 8N1): a "
               "recording does not hold it, and the response times depend on it";
        QTest::newRow("exchanges of dnp3")
            << QStringList{"exchanges", "--baud", "9600", "--protocol", "dnp3", "r", "o"}
            << "exchanges reads Modbus RTU only (--protocol modbus-rtu)";
        QTest::newRow("summary and plot")
            << QStringList{"exchanges", "--baud", "9600", "--summary", "--plot", "r", "o"}
            << "--summary and --plot each make OUTPUT: give one";
        QTest::newRow("a master nobody is")
            << QStringList{"exchanges", "--baud", "9600", "--master", "j6", "r", "o"}
            << "--master takes j4, j5 or auto, not 'j6'";
        // A verb with no paths after it is refused for lacking the recording.
        QTest::newRow("no recording") << QStringList{"frames"} << "no recording given";
    }
    void refusedLineOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // A refusal comes back as the UsageError alternative, and its message must match the row
        // word for word.
        const exporter::ParsedArguments parsed = exporter::parseArguments(arguments);
        const auto* error = std::get_if<exporter::UsageError>(&parsed);
        QVERIFY(error);
        QCOMPARE(error->message, message);
    }
};

// The tests run without a GUI application; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(ExchangesTest)
#include "test_exchanges.moc"
