// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder's session in this process over pseudo-terminals with the adapter models in
// front of them: every byte of both directions in order, line changes and pulses, times that
// never go back, a port that goes away while the other goes on; read back by the real tshark.
#include "frames/Framer.h"
#include "recorder/Output.h"
#include "recorder/Session.h"
#include "recordercore/Arguments.h"
#include "seams/FileSizeSignal.h"
#include "stream/RecordBuilder.h"
#include "stream/RecordingReader.h"
#include "stream/RtacPcap.h"
#include "support/FileSizeLimit.h"
#include "support/PcapRecords.h"
#include "support/Pty.h"
#include "support/RunningSession.h"
#include "support/Values.h"
#include "support/Waiting.h"
#include "support/adapters/AdapterModel.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

namespace {

// tshark's view of a file: one line per record, "event<TAB>footer<TAB>cts<TAB>dsr<TAB>payload".
QStringList tsharkRecords(const QString& file, QString* error) {
    static QTemporaryDir home;
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty()) {
        *error = QStringLiteral("tshark is not installed (./dev installs it)");
        return {};
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    process.setProcessEnvironment(environment);
    process.start(tshark,
                  {"-r", file, "-T", "fields", "-e", "rtacser.eventtype", "-e", "rtacser.footer",
                   "-e", "rtacser.cts", "-e", "rtacser.dsr", "-e", "data.data"});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        *error = QStringLiteral("tshark failed: ") +
                 QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The payload bytes tshark shows for one event type.
QByteArray tsharkPayload(const QStringList& lines, const char* event) {
    QByteArray bytes;
    for (const QString& line : lines) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() == 5 && fields[0] == QLatin1String(event))
            bytes += QByteArray::fromHex(fields[4].toLatin1());
    }
    return bytes;
}

// Records of port 1 whose lines, times and sizes all differ from one record to the next.
stream::RecordBuilder varyingRecords(int count) {
    stream::RecordBuilder builder;
    const int inputs[] = {0, SerialPort::kCts, SerialPort::kDsr | SerialPort::kDcd, SerialPort::kRi,
                          SerialPort::kCts | SerialPort::kDsr};
    for (int i = 0; i < count; ++i) {
        builder.setInputs(stream::kPort1, inputs[i % 5]);
        builder.data(1797170700LL * 1000000 + int64_t{i} * 1013, stream::kPort1,
                     QByteArray(1 + i * 7 % 45, char('a' + i % 26)));
    }
    return builder;
}

// A record as "micros event lines payload".
QString recordText(const PcapRecord& record) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(record.micros)
        .arg(record.event)
        .arg(record.lines)
        .arg(QString::fromLatin1(record.payload));
}

// Two ptys seen through one adapter model, and a session recording them on a thread.
// A FIFO in `dir` with its reader opened (without blocking) and its pipe as small as it gets,
// so that what a writer holds back shows in the stream: its path, the reader (-1 when it could
// not be made) and the pipe's size.
struct SmallFifo {
    QString path;
    int reader = -1;
    qsizetype pipeSize = 0;
};

SmallFifo smallFifo(const QTemporaryDir& dir) {
    SmallFifo fifo{dir.filePath(QStringLiteral("slow"))};
    if (::mkfifo(QFile::encodeName(fifo.path).constData(), 0600) != 0)
        return fifo;
    fifo.reader = ::open(QFile::encodeName(fifo.path).constData(), O_RDONLY | O_NONBLOCK);
    if (fifo.reader >= 0) {
        ::fcntl(fifo.reader, F_SETPIPE_SZ, 4096);
        fifo.pipeSize = ::fcntl(fifo.reader, F_GETPIPE_SZ);
    }
    return fifo;
}

struct Rig : RunningSession {
    Pty j4, j5;
    std::unique_ptr<adapters::EmulatedPort> port1, port2;
    QTemporaryDir dir;
    QString file;

    // A receiving rig puts line signals on the ports' RxD through the model's UART.
    explicit Rig(const QString& model, bool receiving = false) {
        if (receiving) {
            port1 = std::make_unique<adapters::EmulatedPort>(j4.slavePath(), adapters::model(model),
                                                             j4.master());
            port2 = std::make_unique<adapters::EmulatedPort>(j5.slavePath(), adapters::model(model),
                                                             j5.master());
        } else {
            port1 =
                std::make_unique<adapters::EmulatedPort>(j4.slavePath(), adapters::model(model));
            port2 =
                std::make_unique<adapters::EmulatedPort>(j5.slavePath(), adapters::model(model));
        }
        file = dir.filePath(QStringLiteral("rec.pcap"));
    }
    // The session ends before the ports it reads.
    ~Rig() { finish(); }

    bool start(int baud = 9600, const recorder::Framing& framing = {},
               const recorder::FrameRequest& frames = {}) {
        recorder::RecordRequest request;
        request.port1 = recorder::PortRequest{j4.slavePath(), baud, framing};
        request.port2 = recorder::PortRequest{j5.slavePath(), baud, framing};
        request.output = file;
        request.frames = frames;
        return RunningSession::start(request);
    }
    bool waitBytes(int64_t rx, int64_t tx) {
        return waitFor([&] {
            const auto tally = session->tally();
            return tally.bytes[0] >= rx && tally.bytes[1] >= tx;
        });
    }
    // Waits until the records of port 1's data and every error have come.
    bool waitReceived(int64_t bytes, int64_t errors) {
        return waitFor([&] {
            const auto tally = session->tally();
            return tally.bytes[0] >= bytes && tally.errors >= errors;
        });
    }
    bool waitChanges(int64_t changes) {
        return waitFor([&] { return session->tally().lineChanges >= changes; });
    }
};

} // namespace

class RecordSessionTest : public QObject {
    Q_OBJECT
private slots:
    void bothDirectionsLinesAndTimes_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("counts");
        for (const QString& name : adapters::modelNames())
            QTest::newRow(qPrintable(name)) << name << adapters::model(name).countsTransitions;
    }
    void bothDirectionsLinesAndTimes() {
        QFETCH(QString, model);
        QFETCH(bool, counts);
        Rig rig(model);
        QVERIFY(rig.j4.isValid() && rig.j5.isValid());
        // The lines before the start are the file's first record.
        rig.port1->setLines(TIOCM_CTS);
        rig.port2->setLines(TIOCM_CD); // RTS
        QVERIFY2(rig.start(), qPrintable(rig.session->message()));

        // Traffic of every byte value, 0xFF included, in turns and in pieces of many sizes.
        const QByteArray rx = traffic(3000, 7, 1);
        const QByteArray tx = traffic(2000, 13, 5);
        qsizetype r = 0, t = 0;
        int piece = 1;
        while (r < rx.size() || t < tx.size()) {
            piece = piece * 5 % 97 + 1;
            if (r < rx.size()) {
                QCOMPARE(rig.j4.writeAll(rx.mid(r, piece)), qMin<qsizetype>(piece, rx.size() - r));
                r += piece;
            }
            if (t < tx.size()) {
                rig.j5.writeAll(tx.mid(t, piece / 2 + 1));
                t += piece / 2 + 1;
            }
            if (piece % 3 == 0)
                QThread::usleep(300);
        }
        QVERIFY(rig.waitBytes(rx.size(), tx.size()));

        // A level change on each port, then a pulse too short for a level read.
        rig.port1->set(TIOCM_DSR, true);
        QVERIFY(rig.waitChanges(1));
        rig.port2->set(TIOCM_DSR, true); // DTR
        QVERIFY(rig.waitChanges(2));
        if (counts) {
            rig.port1->pulse(TIOCM_CD);
            QVERIFY(rig.waitChanges(4));
        }
        rig.j4.writeAll("end");
        QVERIFY(rig.waitBytes(rx.size() + 3, tx.size()));
        rig.finish();
        QCOMPARE(rig.status, recorder::kExitOk);

        const PcapFile file = readPcapFile(rig.file);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QCOMPARE(payloadOf(file.records, stream::kDataRxStart), rx + "end");
        QCOMPARE(payloadOf(file.records, stream::kDataTxStart), tx);
        // The start: CTS and RTS.
        QCOMPARE(file.records.first().event, stream::kStatusChange);
        QCOMPARE(int(file.records.first().lines), 0x01 | 0x08);
        QStringList changes;
        int64_t last = 0;
        for (const PcapRecord& record : file.records) {
            QVERIFY2(record.micros >= last, "a record's time went back");
            last = record.micros;
            if (record.event == stream::kStatusChange)
                changes << QString::number(record.lines, 16);
            else
                QCOMPARE(record.footer, uint16_t(0));
        }
        // CTS|RTS, +DSR, +DTR, then DCD there and back.
        QStringList expected{"9", "d", "1d"};
        if (counts)
            expected << "1f"
                     << "1d";
        QCOMPARE(changes, expected);
        // The last bytes carry the lines as they are.
        QCOMPARE(int(file.records.last().lines), 0x1d);

        QString error;
        const QStringList lines = tsharkRecords(rig.file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(lines.size(), file.records.size());
        QCOMPARE(tsharkPayload(lines, "0x02"), rx + "end");
        QCOMPARE(tsharkPayload(lines, "0x01"), tx);
        QCOMPARE(lines.first(), QStringLiteral("0x00\t0x0000\t1\t0\t"));
    }

    void lineErrorsInPlace_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("expected");
        // Data records as their bytes, errors as F (framing), P (parity), B (break) and O
        // (overrun) with the marked byte and the port. The PL2303 keeps no error counters: a
        // marked byte is then taken as a framing error, and overruns cannot be seen.
        const QString counted = QStringLiteral("ab P63/1 d F65/1 ff B/1 f O/1 ij P7a/2");
        // A 16550 takes the space it read as the framing error's stop bit for the next start
        // bit: one more character, 0xFF from the mark after it, its parity bit wrong.
        QTest::newRow("UART") << "UART"
                              << QStringLiteral("ab P63/1 d F65/1 Pff/1 ff B/1 f O/1 ij P7a/2");
        QTest::newRow("FTDI") << "FTDI" << counted;
        QTest::newRow("CP210x") << "CP210x" << counted;
        QTest::newRow("PL2303") << "PL2303" << QStringLiteral("ab F63/1 d F65/1 ff B/1 fij F7a/2");
    }
    void lineErrorsInPlace() {
        QFETCH(QString, model);
        QFETCH(QString, expected);
        const recorder::Framing framing = *recorder::parseFraming(u"8E1");
        const auto even = *adapters::Framing::parse("8E1");
        const auto odd = *adapters::Framing::parse("8O1");
        const unsigned rate = 9600;
        Rig rig(model, true);
        QVERIFY2(rig.start(int(rate), framing), qPrintable(rig.session->message()));
        const std::int64_t bit = adapters::bitTimes(1, rate);
        // Each step is received and recorded before the next, so that what a driver flags per
        // packet stays within its step.
        int64_t bytes = 0, errors = 0;
        auto step = [&](const std::function<void()>& send, int64_t addBytes, int64_t addErrors) {
            send();
            bytes += addBytes;
            errors += addErrors;
            return rig.port1->waitDelivered() && rig.waitReceived(bytes, errors);
        };
        const bool counts = model != QStringLiteral("PL2303");
        QVERIFY(step([&] { rig.port1->transmit("ab", rate, even); }, 2, 0));
        // The wrong parity.
        QVERIFY(step([&] { rig.port1->transmit("c", rate, odd); }, 0, 1));
        QVERIFY(step([&] { rig.port1->transmit("d", rate, even); }, 1, 0));
        // A stop bit at space, the parity right: a framing error.
        QVERIFY(step(
            [&] {
                adapters::Line line;
                line.space(bit);
                for (int i = 0; i < 8; ++i)
                    line.hold((('e' >> i) & 1) != 0, bit);
                line.hold(even.parityBit('e'), bit).space(bit).idle(3 * bit);
                rig.port1->feed(line);
            },
            0, 1));
        QVERIFY(step([&] { rig.port1->transmit("\xff", rate, even); }, 1, 0));
        QVERIFY(step([&] { rig.port1->sendBreak(std::int64_t{20} * 1000000); }, 0, 1));
        QVERIFY(step([&] { rig.port1->transmit("f", rate, even); }, 1, 0));
        QVERIFY(step(
            [&] {
                rig.port1->overrun(2);
                rig.port1->transmit("ghij", rate, even);
            },
            2, counts ? 1 : 0));
        rig.port2->transmit("z", rate, odd);
        QVERIFY(rig.port2->waitDelivered());
        QVERIFY(waitFor([&] { return rig.session->tally().errors >= errors + 1; }));
        rig.finish();
        QCOMPARE(rig.status, recorder::kExitOk);

        const PcapFile file = readPcapFile(rig.file);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QStringList got;
        QByteArray data;
        auto flush = [&] {
            if (!data.isEmpty())
                got << QString::fromLatin1(data.toHex().startsWith("ff") ? data.toHex() : data);
            data.clear();
        };
        for (const PcapRecord& record : file.records) {
            const char* kinds = "????????FPBO";
            switch (record.event) {
            case stream::kDataRxStart:
                data += record.payload;
                break;
            case stream::kFramingError:
            case stream::kParityError:
            case stream::kSerialBreak:
            case stream::kSerialOverflow:
                flush();
                got << QStringLiteral("%1%2/%3")
                           .arg(QLatin1Char(kinds[record.event + 1]))
                           .arg(QString::fromLatin1(record.payload.toHex()))
                           .arg(record.footer);
                break;
            default:
                flush();
                break;
            }
        }
        flush();
        QCOMPARE(got.join(u' '), expected);
        QString error;
        const QStringList lines = tsharkRecords(rig.file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(lines.contains(QStringLiteral("0x09\t0x0001\t0\t0\t")));
    }

    void aPortThatGoesAwayLeavesTheOtherRecording() {
        Rig rig(QStringLiteral("FTDI"));
        QVERIFY2(rig.start(), qPrintable(rig.session->message()));
        rig.j4.writeAll("before");
        rig.j5.writeAll("one");
        QVERIFY(rig.waitBytes(6, 3));
        rig.port1->unplug();
        QVERIFY(waitFor([&] { return rig.session->tally().lost >= 1; }));
        rig.j5.writeAll("two");
        QVERIFY(rig.waitBytes(6, 6));
        rig.finish();
        QCOMPARE(rig.status, recorder::kExitOk);
        const QStringList messages = rig.messages();
        QVERIFY2(!messages.isEmpty() && messages.first().startsWith("J4 (" + rig.j4.slavePath()),
                 qPrintable(messages.join(u'\n')));
        const PcapFile file = readPcapFile(rig.file);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QCOMPARE(payloadOf(file.records, stream::kDataTxStart), QByteArray("onetwo"));
        int lost = 0;
        for (const PcapRecord& record : file.records) {
            if (record.event == stream::kCaptureDataLost) {
                QCOMPARE(record.footer, uint16_t(1));
                ++lost;
            }
        }
        QVERIFY(lost >= 1);
        QString error;
        const QStringList lines = tsharkRecords(rig.file, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(lines.contains(QStringLiteral("0x05\t0x0001\t0\t0\t")));
    }

    void aFullQueueIsMarkedWhereBytesWentMissing_data() {
        QTest::addColumn<bool>("frames");
        QTest::newRow("records as read") << false;
        // The marks pass the framer at their place and end the frame there.
        QTest::newRow("frames") << true;
    }
    void aFullQueueIsMarkedWhereBytesWentMissing() {
        // The output is a FIFO nobody reads for a while: the writer blocks, the small queue fills
        // and the capture thread drops port 1's bytes until there is room again. Every hole in
        // port 1's bytes has a CAPTURE_DATA_LOST of port 1 at it, and there is none elsewhere.
        QFETCH(bool, frames);
        Pty j4, j5;
        QTemporaryDir dir;
        const SmallFifo small = smallFifo(dir);
        QVERIFY(small.reader >= 0 && small.pipeSize > 0);
        const QString fifo = small.path;
        const int reader = small.reader;
        const qsizetype pipeSize = small.pipeSize;
        recorder::RecordRequest request;
        request.port1 = recorder::PortRequest{j4.slavePath(), 9600, {}};
        request.port2 = recorder::PortRequest{j5.slavePath(), 9600, {}};
        request.output = fifo;
        request.frames.on = frames;
        recorder::Session session(request);
        const qsizetype limit = qsizetype{64} * 1024;
        session.setQueueLimit(limit);
        QVERIFY2(session.open(), qPrintable(session.message()));
        std::thread thread([&] { session.run(); });
        QByteArray written;
        auto drain = [&] { readWhatIsThere(reader, written); };
        // Far more than the pipe and the queue hold; every 8 bytes say where they are.
        QByteArray rx;
        for (int i = 0; rx.size() < 400000; ++i)
            rx += QByteArray::number(i).rightJustified(7, '0') + '\n';
        // First less than the bound, which the writer takes and blocks on, then the rest.
        const qsizetype first = limit * 7 / 8;
        QCOMPARE(j4.writeAll(rx.left(first)), first);
        QVERIFY(waitFor([&] { return session.tally().bytes[0] >= first; }));
        QThread::msleep(100);
        QCOMPARE(j4.writeAll(rx.mid(first)), rx.size() - first);
        QVERIFY(waitFor([&] { return session.tally().bytes[0] >= rx.size(); }));
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const int64_t drainedFrom = int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
        // From here on the reader keeps up.
        std::atomic<bool> done{false};
        std::thread reading([&] {
            while (!done.load()) {
                drain();
                QThread::msleep(1);
            }
        });
        QThread::msleep(200);
        j4.writeAll("after");
        QVERIFY(waitFor([&] { return session.tally().bytes[0] >= rx.size() + 5; }));
        session.stop();
        thread.join();
        done.store(true);
        reading.join();
        drain();
        ::close(reader);
        const PcapFile file = readPcap(written);
        QVERIFY2(file.valid, qPrintable(file.fault));

        // Port 1's bytes between its marks, and the marks' times.
        QList<QByteArray> pieces{{}};
        QList<int64_t> marks;
        for (const PcapRecord& record : file.records) {
            if (record.event == stream::kCaptureDataLost) {
                // Port 2 was quiet: it lost nothing.
                QCOMPARE(record.footer, uint16_t(stream::kPort1));
                marks << record.micros;
                pieces << QByteArray();
            } else if (record.event == stream::kDataRxStart) {
                pieces.last() += record.payload;
            }
        }
        QVERIFY(!marks.isEmpty());
        // The first mark has the time of the first byte dropped, before there was room again.
        QVERIFY2(marks.first() < drainedFrom,
                 qPrintable(QStringLiteral("marked %1 us after the reader came back")
                                .arg(marks.first() - drainedFrom)));
        // What was kept before the first hole fits the bound, the batch being written included.
        QVERIFY2(
            pieces.first().size() <= limit + pipeSize,
            qPrintable(
                QStringLiteral("%1 bytes kept before the first hole").arg(pieces.first().size())));
        // Each piece is whole; each mark stands where bytes went missing.
        const QByteArray sent = rx + "after";
        qsizetype end = 0;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            const qsizetype at = sent.indexOf(pieces[i], end);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("a hole without a mark in piece %1 of %2")
                                             .arg(i + 1)
                                             .arg(pieces.size())));
            QVERIFY2(
                i == 0 ? at == 0 : at > end,
                qPrintable(
                    QStringLiteral("mark %1 of %2 is not at a hole").arg(i).arg(marks.size())));
            end = at + pieces[i].size();
        }
        QCOMPARE(end, sent.size());
    }

    void aRingSizedByBytesStartsEachFileWithTheLinesBefore() {
        // One batch of many records into a ring of small files, split where the records' sizes
        // say: every record lands whole in one file, in order; every file after the first
        // starts with a STATUS_CHANGE of the lines and time of the record before it.
        const stream::RecordBuilder builder = varyingRecords(80);
        const PcapFile built =
            readPcap(stream::fileHeader() + builder.records().bytes.toByteArray());
        QVERIFY2(built.valid, qPrintable(built.fault));
        QTemporaryDir dir;
        recorder::Output output;
        recorder::RingPolicy ring;
        ring.maxBytes = 400;
        const int64_t now = built.records.first().micros;
        QVERIFY2(output.open(dir.filePath(QStringLiteral("ring.pcap")), ring, now),
                 qPrintable(output.reason()));
        QVERIFY2(output.write(builder.records(), now), qPrintable(output.reason()));
        output.close();
        const QStringList files = output.files();
        QVERIFY2(files.size() > 5, qPrintable(files.join(u' ')));
        QStringList got;
        for (int i = 0; i < files.size(); ++i) {
            const PcapFile file = readPcapFile(files[i]);
            QVERIFY2(file.valid, qPrintable(file.fault));
            qsizetype first = 0;
            if (i > 0) {
                QVERIFY(file.records.size() >= 2);
                const PcapRecord& before = built.records[got.size() - 1];
                QCOMPARE(file.records[0].event, stream::kStatusChange);
                QCOMPARE(file.records[0].lines, before.lines);
                QCOMPARE(file.records[0].micros, before.micros);
                first = 1;
            }
            for (qsizetype r = first; r < file.records.size(); ++r)
                got << recordText(file.records[r]);
            // A file ends where its next record would not fit.
            const qint64 size = QFileInfo(files[i]).size();
            QVERIFY2(size - (stream::kRecordHeadSize + file.records.last().payload.size()) <
                         ring.maxBytes,
                     qPrintable(QString::number(size)));
            if (i + 1 < files.size())
                QVERIFY2(size >= ring.maxBytes - stream::kRecordHeadSize - 45,
                         qPrintable(QString::number(size)));
        }
        QStringList expected;
        for (const PcapRecord& record : built.records)
            expected << recordText(record);
        QCOMPARE(got, expected);
    }

    void aFullFileKeepsTheRecordsThatFit() {
        // A write that stops part way (a full disk; here the file-size limit) leaves the file at
        // the end of the last record written whole: every record before it is kept, not the
        // whole batch cut away.
        platform::ignoreFileSizeSignal();
        const stream::RecordBuilder builder = varyingRecords(80);
        const PcapFile built =
            readPcap(stream::fileHeader() + builder.records().bytes.toByteArray());
        QVERIFY2(built.valid, qPrintable(built.fault));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("full.pcap"));
        recorder::Output output;
        const int64_t now = built.records.first().micros;
        QVERIFY2(output.open(path, {}, now), qPrintable(output.reason()));
        const rlim_t limit = rlim_t(stream::kFileHeaderSize + builder.records().bytes.size() / 2);
        {
            const FileSizeLimit small(limit);
            QVERIFY(small.active());
            QVERIFY(!output.write(builder.records(), now));
        }
        output.close();
        QVERIFY2(output.reason().contains(QStringLiteral("File too large")),
                 qPrintable(output.reason()));
        const PcapFile file = readPcapFile(path);
        QVERIFY2(file.valid, qPrintable(file.fault));
        // No record is longer than 45 bytes of payload: the file ends less than one record
        // short of the limit.
        QVERIFY2(QFileInfo(path).size() > qint64(limit) - stream::kRecordHeadSize - 45,
                 qPrintable(QString::number(QFileInfo(path).size())));
        QVERIFY(!file.records.isEmpty());
        for (qsizetype r = 0; r < file.records.size(); ++r)
            QCOMPARE(recordText(file.records[r]), recordText(built.records[r]));
    }

    void aStreamThatGivesUpCountsWholeRecords_data() {
        QTest::addColumn<bool>("readAfterTheGrace");
        // Nobody reads: after twice the grace the reader is left a cut record.
        QTest::newRow("nobody reads") << false;
        // The reader takes what is there once the grace is over: the record being written is
        // finished, and writing ends at its end.
        QTest::newRow("read once after the grace") << true;
    }
    void aStreamThatGivesUpCountsWholeRecords() {
        // A FIFO whose small pipe fills, with the recording to stop from the start: what the
        // reader gets and what is counted as not written are the batch's records between them,
        // each once, and a second batch is counted whole.
        QFETCH(bool, readAfterTheGrace);
        QTemporaryDir dir;
        const SmallFifo small = smallFifo(dir);
        QVERIFY(small.reader >= 0);
        const QString fifo = small.path;
        const int reader = small.reader;
        recorder::Output output;
        output.setStop([] { return true; }, {});
        QVERIFY2(output.open(fifo, {}, 0), qPrintable(output.reason()));
        QVERIFY(output.isStream());
        const stream::RecordBuilder builder = varyingRecords(400);
        const stream::RecordsView batch = builder.records();
        QVERIFY(batch.bytes.size() > qsizetype{4} * 4096);
        bool written = false;
        std::thread writer([&] { written = output.write(batch, 0); });
        QByteArray taken;
        if (readAfterTheGrace) {
            // The grace starts when the writer first finds the pipe full, right after its first
            // write of the batch.
            QVERIFY(waitFor([&] {
                int queued = 0;
                return ::ioctl(reader, FIONREAD, &queued) == 0 && queued > stream::kFileHeaderSize;
            }));
            QThread::msleep(recorder::Output::kStopGraceMs + 500);
            readWhatIsThere(reader, taken);
        }
        writer.join();
        QVERIFY(written);
        readWhatIsThere(reader, taken);

        // The whole records the reader got, and where the last of them ends.
        QBuffer buffer(&taken);
        buffer.open(QIODevice::ReadOnly);
        stream::RecordingReader read(buffer);
        int64_t whole = 0;
        qint64 end = stream::kFileHeaderSize;
        while (const stream::RecordingRecord* record = read.next()) {
            ++whole;
            end = read.recordOffset() + stream::kRecordHeadSize + record->payload.size();
        }
        QVERIFY(whole > 0);
        QCOMPARE(whole + output.unwrittenRecords(), int64_t(batch.records.size()));
        QCOMPARE(end - stream::kFileHeaderSize + output.unwrittenBytes(), batch.bytes.size());
        // A cut record is said, and only then does anything follow the whole ones.
        QCOMPARE(output.cutRecord(), taken.size() > end);
        if (readAfterTheGrace)
            QVERIFY(!output.cutRecord());

        // Given up: the next batch is counted, not written.
        const int64_t records = output.unwrittenRecords(), bytes = output.unwrittenBytes();
        const stream::RecordBuilder more = varyingRecords(3);
        QVERIFY(output.write(more.records(), 0));
        QCOMPARE(output.unwrittenRecords(), records + 3);
        QCOMPARE(output.unwrittenBytes(), bytes + more.records().bytes.size());
        output.close();
        QByteArray after;
        readWhatIsThere(reader, after);
        QCOMPARE(after, QByteArray());
        ::close(reader);
    }

    // With frames each port's driver is asked for a low latency for the recording, and the port
    // is given back with the flag it had; without frames nothing of it is touched. A driver that
    // cannot is said once per port, and the recording goes on.
    void latencyLoweredForFramesAndPutBack_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("frames");
        QTest::addColumn<int>("refusal");     // TIOCSSERIAL fails with it (0: answers)
        QTest::addColumn<bool>("alreadyLow"); // the flag was set before the recording
        QTest::addColumn<bool>("lowered");    // the flag is set while recording
        QTest::addColumn<QString>("says");    // the message about J4, J5 alike
        const QString none;
        QTest::newRow("FTDI") << "FTDI" << true << 0 << false << true << none;
        QTest::newRow("FTDI without frames") << "FTDI" << false << 0 << false << false << none;
        QTest::newRow("FTDI set low before") << "FTDI" << true << 0 << true << true << none;
        QTest::newRow("FTDI refusing")
            << "FTDI" << true << EPERM << false << false
            << QStringLiteral("its latency could not be lowered (Operation not permitted)");
        QTest::newRow("CP210x") << "CP210x" << true << 0 << false << false
                                << QStringLiteral("its latency could not be lowered (the driver "
                                                  "keeps no low-latency flag)");
        QTest::newRow("PL2303") << "PL2303" << true << 0 << false << false
                                << QStringLiteral("keeps no low-latency flag");
        QTest::newRow("UART") << "UART" << true << 0 << false << true << none;
    }
    void latencyLoweredForFramesAndPutBack() {
        QFETCH(QString, model);
        QFETCH(bool, frames);
        QFETCH(int, refusal);
        QFETCH(bool, alreadyLow);
        QFETCH(bool, lowered);
        QFETCH(QString, says);
        Rig rig(model, true);
        QVERIFY(rig.j4.isValid() && rig.j5.isValid());
        if (refusal != 0) {
            rig.port1->refuseSerialFlags(TIOCSSERIAL, refusal);
            rig.port2->refuseSerialFlags(TIOCSSERIAL, refusal);
        }
        if (alreadyLow) {
            const int fd = ::open(QFile::encodeName(rig.j4.slavePath()).constData(),
                                  O_RDWR | O_NOCTTY | O_NONBLOCK);
            QVERIFY(fd >= 0);
            serial_struct serial{};
            QCOMPARE(::ioctl(fd, TIOCGSERIAL, &serial), 0);
            serial.flags |= ASYNC_LOW_LATENCY;
            QCOMPARE(::ioctl(fd, TIOCSSERIAL, &serial), 0);
            ::close(fd);
        }
        const int before1 = rig.port1->serialFlags(), before2 = rig.port2->serialFlags();
        const std::int64_t latency1 = rig.port1->latencyNanos();
        const auto sets = adapters::callCount(adapters::Call::Tiocsserial);
        recorder::FrameRequest request;
        request.on = frames;
        QVERIFY2(rig.start(9600, {}, request), qPrintable(rig.session->message()));
        QCOMPARE((rig.port1->serialFlags() & ASYNC_LOW_LATENCY) != 0, lowered);
        QCOMPARE((rig.port2->serialFlags() & ASYNC_LOW_LATENCY) != 0, lowered);
        if (model == QStringLiteral("FTDI"))
            QCOMPARE(rig.port1->latencyNanos(), lowered ? 1000000 : 16000000);
        if (!frames)
            QCOMPARE(adapters::callCount(adapters::Call::Tiocsserial), sets);
        // It records all the same.
        rig.port1->transmit("abc", 9600, {});
        rig.port2->transmit("de", 9600, {});
        QVERIFY(rig.waitBytes(3, 2));
        rig.finish();
        QCOMPARE(rig.status, recorder::kExitOk);
        // Put back as it was.
        QCOMPARE(rig.port1->serialFlags(), before1);
        QCOMPARE(rig.port2->serialFlags(), before2);
        QCOMPARE(rig.port1->latencyNanos(), latency1);
        const QStringList messages = rig.messages();
        if (says.isEmpty()) {
            QVERIFY2(messages.isEmpty(), qPrintable(messages.join(u'\n')));
        } else {
            QCOMPARE(messages.size(), 2);
            QVERIFY2(messages[0].startsWith("J4 (" + rig.j4.slavePath() + "): ") &&
                         messages[0].contains(says),
                     qPrintable(messages[0]));
            QVERIFY2(messages[1].startsWith("J5 (" + rig.j5.slavePath() + "): ") &&
                         messages[1].contains(says),
                     qPrintable(messages[1]));
        }
        const PcapFile file = readPcapFile(rig.file);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QCOMPARE(payloadOf(file.records, stream::kDataRxStart), QByteArray("abc"));
        QCOMPARE(payloadOf(file.records, stream::kDataTxStart), QByteArray("de"));
    }

    // An output that cannot be made ends the recording before it starts: the ports are given
    // back with their latency as it was.
    void aFailedOutputGivesTheLatencyBack() {
        Rig rig(QStringLiteral("FTDI"));
        rig.file = rig.dir.filePath(QStringLiteral("missing/rec.pcap"));
        recorder::FrameRequest request;
        request.on = true;
        QVERIFY(!rig.start(9600, {}, request));
        QVERIFY2(rig.session->message().contains(QStringLiteral("missing")),
                 qPrintable(rig.session->message()));
        QCOMPARE(rig.port1->serialFlags(), 0);
        QCOMPARE(rig.port2->serialFlags(), 0);
        QCOMPARE(rig.port1->latencyNanos(), 16000000);
        QVERIFY(adapters::callCount(adapters::Call::Tiocsserial) >= 4);
    }

    // With frames, each direction's bytes are cut where the line was silent: one record per
    // frame, however the adapter packed them, each stamped no earlier than its first start bit.
    // The gap is 30 ms, not 3.5 characters (3.6 ms): on a busy host a read late by a few
    // milliseconds (of the model's thread or the recorder's) looks like a silence of that much.
    void framesAreCutAtSilences_data() {
        QTest::addColumn<QString>("model");
        for (const char* name : {"FTDI", "CP210x"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void framesAreCutAtSilences() {
        QFETCH(QString, model);
        Rig rig(model, true);
        QVERIFY(rig.j4.isValid() && rig.j5.isValid());
        recorder::FrameRequest request;
        request.on = true;
        request.gapMicros = 30000;
        QVERIFY2(rig.start(9600, {}, request), qPrintable(rig.session->message()));
        // In real time, each frame read before the next is sent 100 ms later: a host too busy to
        // read for that long cannot join them.
        rig.port1->setTimeScale(1);
        rig.port2->setTimeScale(1);
        const QByteArray request1 = QByteArray::fromHex("1103006b00037687");
        const QByteArray response = QByteArray::fromHex("110306ae415652434049ad");
        const QByteArray request2 = QByteArray::fromHex("1106000100039a9b");
        qsizetype rxBytes = 0, txBytes = 0;
        auto send = [&](adapters::EmulatedPort& port, const QByteArray& frame) {
            port.transmit(frame.toStdString(), 9600, {});
            (&port == rig.port1.get() ? rxBytes : txBytes) += frame.size();
            const bool read = port.waitDelivered() && rig.waitBytes(rxBytes, txBytes);
            QThread::msleep(100);
            return read;
        };
        QVERIFY(send(*rig.port1, request1));
        QVERIFY(send(*rig.port2, response));
        QVERIFY(send(*rig.port1, request2));
        QVERIFY(rig.waitBytes(request1.size() + request2.size(), response.size()));
        rig.finish();
        QCOMPARE(rig.status, recorder::kExitOk);

        const PcapFile file = readPcapFile(rig.file);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QList<QByteArray> rx, tx;
        QList<int64_t> rxTimes;
        int64_t last = 0;
        for (const PcapRecord& record : file.records) {
            QVERIFY2(record.micros >= last, "a record's time went back");
            last = record.micros;
            if (record.event == stream::kDataRxStart) {
                rx << record.payload;
                rxTimes << record.micros;
            } else if (record.event == stream::kDataTxStart) {
                tx << record.payload;
            }
        }
        QCOMPARE(rx, (QList<QByteArray>{request1, request2}));
        QCOMPARE(tx, QList<QByteArray>{response});
        // The first start bit of each request, from the middle of its first stop bit.
        const std::vector<adapters::RxChar> got = rig.port1->received();
        QCOMPARE(got.size(), size_t(request1.size() + request2.size()));
        const std::int64_t toStart = adapters::bitTimes(19, 9600) / 2;
        const int64_t start1 = rig.port1->wallTime(got.front().time - toStart) / 1000;
        const int64_t start2 =
            rig.port1->wallTime(got[size_t(request1.size())].time - toStart) / 1000;
        // Never before the first start bit (but for a clock's tick), and before the next frame.
        QVERIFY2(rxTimes[0] >= start1 - 1000 && rxTimes[0] < start2,
                 qPrintable(QStringLiteral("%1 us from its start").arg(rxTimes[0] - start1)));
        QVERIFY2(rxTimes[1] >= start2 - 1000,
                 qPrintable(QStringLiteral("%1 us from its start").arg(rxTimes[1] - start2)));
    }

    // Through a 16550, whose FIFO hands the last characters of a frame over only after four quiet
    // character times, the silences in the record times are not the line's: Modbus RTU's rules
    // find the frames whole, one record each, none of them marked as unframed.
    void framesFoundByTheProtocol() {
        Rig rig(QStringLiteral("UART"), true);
        QVERIFY(rig.j4.isValid() && rig.j5.isValid());
        const recorder::Framing framing = *recorder::parseFraming(u"8E1");
        const auto even = *adapters::Framing::parse("8E1");
        recorder::FrameRequest request;
        request.on = true;
        request.protocol = frames::Protocol::ModbusRtu;
        QVERIFY2(rig.start(9600, framing, request), qPrintable(rig.session->message()));
        rig.port1->setTimeScale(1);
        rig.port2->setTimeScale(1);
        const QList<QByteArray> requests{QByteArray::fromHex("1103006b00037687"),
                                         QByteArray::fromHex("1106000100039a9b")};
        const QList<QByteArray> responses{QByteArray::fromHex("110306ae415652434049ad"),
                                          QByteArray::fromHex("1106000100039a9b")};
        const std::int64_t answer = 5 * std::int64_t(1000000);
        for (qsizetype i = 0; i < requests.size(); ++i) {
            const std::int64_t requestTime = adapters::bitTimes(11 * requests[i].size(), 9600);
            const std::int64_t responseTime = adapters::bitTimes(11 * responses[i].size(), 9600);
            rig.port1->transmit(requests[i].toStdString(), 9600, even);
            rig.port1->idle(answer + responseTime + answer);
            rig.port2->idle(requestTime + answer);
            rig.port2->transmit(responses[i].toStdString(), 9600, even);
            rig.port2->idle(answer);
        }
        QVERIFY(rig.port1->waitDelivered());
        QVERIFY(rig.port2->waitDelivered());
        QVERIFY(rig.waitBytes(16, 19));
        rig.finish();
        QCOMPARE(rig.status, recorder::kExitOk);
        const PcapFile file = readPcapFile(rig.file);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QList<QByteArray> rx, tx;
        for (const PcapRecord& record : file.records) {
            if (record.event == stream::kDataRxStart || record.event == stream::kDataTxStart) {
                QCOMPARE(record.footer, uint16_t(0));
                (record.event == stream::kDataRxStart ? rx : tx) << record.payload;
            }
        }
        QCOMPARE(rx, requests);
        QCOMPARE(tx, responses);
    }

    // A frame still held when the recording stops is written: with a silence of seconds, only the
    // end can write it.
    void theEndWritesTheHeldFrame() {
        Rig rig(QStringLiteral("FTDI"), true);
        recorder::FrameRequest request;
        request.on = true;
        request.gapMicros = 5000000;
        QVERIFY2(rig.start(9600, {}, request), qPrintable(rig.session->message()));
        rig.port1->transmit("held", 9600, {});
        QVERIFY(rig.port1->waitDelivered());
        QVERIFY(rig.waitBytes(4, 0));
        rig.finish();
        QCOMPARE(rig.status, recorder::kExitOk);
        const PcapFile file = readPcapFile(rig.file);
        QVERIFY2(file.valid, qPrintable(file.fault));
        QCOMPARE(payloadOf(file.records, stream::kDataRxStart), QByteArray("held"));
    }

    void aRateTheDriverCannotRunIsRefused() {
        // The 16550 model's base is 115200: 230400 would run at half the rate.
        Pty pty;
        adapters::EmulatedPort port(pty.slavePath(), adapters::model(QStringLiteral("UART")));
        QTemporaryDir dir;
        recorder::RecordRequest request;
        request.port1 = recorder::PortRequest{pty.slavePath(), 230400, {}};
        request.output = dir.filePath(QStringLiteral("never.pcap"));
        recorder::Session session(request);
        QVERIFY(!session.open());
        QVERIFY2(session.message().contains(QStringLiteral("runs it at 115200 bit/s, not 230400")),
                 qPrintable(session.message()));
        QVERIFY(!QFile::exists(request.output));
    }
};

QTEST_GUILESS_MAIN(RecordSessionTest)
#include "test_record_session.moc"
