// SPDX-License-Identifier: GPL-3.0-or-later
// Receiving through the adapter models: a line signal put on a pty slave's RxD reaches a program
// that opened the slave as the driver and n_tty would hand it over with the program's termios:
// error marks with INPCK and PARMRK, what n_tty gives without them, the TIOCGICOUNT counters,
// per-character or per-packet flags, the packets themselves and their times.
#include "support/Pty.h"
#include "support/adapters/AdapterModel.h"

#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using adapters::EmulatedPort;
using adapters::Framing;
using adapters::Line;
using adapters::RxChar;
using adapters::RxCounts;
using adapters::RxFlag;

namespace {

constexpr std::int64_t kMillis = 1000000;

Framing framing(const char* text) {
    return *Framing::parse(text);
}

std::int64_t nowNanos(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A character whose stop bit is at space but whose parity is right: a framing error only.
Line badStop(std::uint8_t value, unsigned rate, const Framing& framing) {
    const std::int64_t bit = adapters::bitTimes(1, rate);
    Line line;
    line.space(bit);
    for (int i = 0; i < framing.dataBits; ++i)
        line.hold(((value >> i) & 1u) != 0, bit);
    if (framing.parity != Framing::Parity::None)
        line.hold(framing.parityBit(value), bit);
    return line.space(bit).idle(2 * bit);
}

// The program's side: the pty slave opened and set as a recorder sets it, raw with a framing
// and chosen input flags.
class ProgramPort {
public:
    ProgramPort(const QString& path, speed_t speed, const Framing& framing, tcflag_t input,
                bool throughIoctl = false) {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return;
        termios settings{};
        ::tcgetattr(m_fd, &settings);
        ::cfmakeraw(&settings);
        settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
        settings.c_cflag |= CLOCAL | CREAD;
        settings.c_cflag |= framing.dataBits == 7 ? CS7 : CS8;
        if (framing.parity != Framing::Parity::None)
            settings.c_cflag |= PARENB;
        if (framing.parity == Framing::Parity::Odd)
            settings.c_cflag |= PARODD;
        if (framing.stopBits == 2)
            settings.c_cflag |= CSTOPB;
        settings.c_iflag |= input;
        ::cfsetispeed(&settings, speed);
        ::cfsetospeed(&settings, speed);
        // The C library's tcsetattr does not go through ioctl(); a program may call either.
        m_setOk = throughIoctl ? ::ioctl(m_fd, TCSETS, &settings) == 0
                               : ::tcsetattr(m_fd, TCSANOW, &settings) == 0;
    }
    ~ProgramPort() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ProgramPort(const ProgramPort&) = delete;
    ProgramPort& operator=(const ProgramPort&) = delete;

    bool isValid() const { return m_fd >= 0 && m_setOk; }
    int fd() const { return m_fd; }

    // Reads until `count` bytes came or nothing more came for quietMs.
    QByteArray read(qsizetype count, int quietMs = 100) const {
        QByteArray got;
        char buffer[4096];
        while (got.size() < count) {
            pollfd in{m_fd, POLLIN, 0};
            if (::poll(&in, 1, quietMs) <= 0)
                break;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, n);
        }
        return got;
    }

    // TIOCGICOUNT's receive counters, or nothing when the driver does not answer it.
    std::optional<RxCounts> counts() const {
        serial_icounter_struct icount{};
        if (::ioctl(m_fd, TIOCGICOUNT, &icount) != 0)
            return std::nullopt;
        return RxCounts{std::uint32_t(icount.rx),      std::uint32_t(icount.frame),
                        std::uint32_t(icount.parity),  std::uint32_t(icount.brk),
                        std::uint32_t(icount.overrun), std::uint32_t(icount.buf_overrun)};
    }

private:
    int m_fd = -1;
    bool m_setOk = false;
};

// A pty slave behind a model that receives, and the program's descriptor on it.
struct Rig {
    Rig(const QString& modelName, speed_t speed, const Framing& framing, tcflag_t input,
        bool throughIoctl = false)
        : far(pty.slavePath(), adapters::model(modelName), pty.master()),
          program(pty.slavePath(), speed, framing, input, throughIoctl) {}
    Pty pty;
    EmulatedPort far;
    ProgramPort program;
};

// The feed with one of everything, received at 9600 8E1: a good character, a parity error, a
// framing error, a break, a real 0xFF, a good character. A 16550 (the UART model) takes the space
// of the framing error's stop bit for the next start bit and reads one more character there:
// 0xFF from the mark that follows, its parity bit wrong.
void feedOneOfEach(EmulatedPort& far) {
    const Framing even = framing("8E1");
    far.transmit("A", 9600, even);
    far.transmit("B", 9600, framing("8O1"));
    far.feed(badStop('C', 9600, even));
    far.sendBreak(20 * kMillis);
    far.transmit("\xFF", 9600, even);
    far.transmit("Z", 9600, even);
}

// The bytes of a literal, zeros included.
template <std::size_t N> QByteArray bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

} // namespace

Q_DECLARE_METATYPE(std::optional<adapters::RxCounts>)

class AdaptersReceiveTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void oneOfEach_data();
    void oneOfEach();
    void programSeesItsOwnSettings();
    void wrongRateGivesMarkedGarbage();
    void flaggedPerCharacterOrPacket_data();
    void flaggedPerCharacterOrPacket();
    void fifoChunks();
    void overrunOnlyCounted();
    void fullBufferCountsLostCharacters();
    void realTimeDelivery();
    void programChangesRateWhileTheLinePlays();
    void noRateNoCharacters();
    void serialFlagsAsTheDriversAnswer_data();
    void serialFlagsAsTheDriversAnswer();
    void lowLatencyPacketsLeaveEveryMillisecond_data();
    void lowLatencyPacketsLeaveEveryMillisecond();
};

void AdaptersReceiveTest::initTestCase() {
    Pty probe;
    if (!probe.isValid())
        QSKIP("no pseudo-terminals on this host");
}

void AdaptersReceiveTest::oneOfEach_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<tcflag_t>("input");
    QTest::addColumn<bool>("throughIoctl");
    QTest::addColumn<QByteArray>("expected");
    // TIOCGICOUNT's answer, nothing when it fails.
    QTest::addColumn<std::optional<RxCounts>>("counts");

    const tcflag_t marks = INPCK | PARMRK;
    const QByteArray marked = bytes("A\377\0B\377\0C\377\0\0\377\377Z");
    const RxCounts oneEach{6, 1, 1, 1, 0, 0};
    // The 16550's extra character after the framing error: a second parity error.
    const QByteArray uartMarked = bytes("A\377\0B\377\0C\377\0\377\377\0\0\377\377Z");
    const RxCounts uartCounts{7, 1, 2, 1, 0, 0};
    for (const char* model : {"CP210x", "FTDI"}) {
        QTest::addRow("%s INPCK PARMRK", model)
            << model << marks << false << marked << std::optional(oneEach);
    }
    QTest::newRow("UART INPCK PARMRK")
        << "UART" << marks << false << uartMarked << std::optional(uartCounts);
    QTest::newRow("UART INPCK PARMRK through TCSETS")
        << "UART" << marks << true << uartMarked << std::optional(uartCounts);
    // PL2303 flags like the others but keeps no error counters.
    QTest::newRow("PL2303 INPCK PARMRK")
        << "PL2303" << marks << false << marked << std::optional(RxCounts{});
    // n_tty without PARMRK: an error or a break as a zero byte.
    QTest::newRow("UART INPCK") << "UART" << tcflag_t(INPCK) << false << bytes("A\0\0\0\0\377Z")
                                << std::optional(uartCounts);
    // Raw: the values as received, a break as zero.
    QTest::newRow("UART raw") << "UART" << tcflag_t(0) << false << bytes("ABC\377\0\377Z")
                              << std::optional(uartCounts);
    QTest::newRow("FTDI raw") << "FTDI" << tcflag_t(0) << false << bytes("ABC\0\377Z")
                              << std::optional(oneEach);
    // IGNPAR: the 8250's serial_core drops the bad characters; the USB drivers flag them, and
    // n_tty in its real raw mode copies them as they are.
    QTest::newRow("UART INPCK IGNPAR") << "UART" << tcflag_t(INPCK | IGNPAR) << false
                                       << bytes("A\0\377Z") << std::optional(uartCounts);
    QTest::newRow("FTDI INPCK IGNPAR") << "FTDI" << tcflag_t(INPCK | IGNPAR) << false
                                       << bytes("ABC\0\377Z") << std::optional(oneEach);
    QTest::newRow("UART INPCK PARMRK IGNBRK")
        << "UART" << tcflag_t(marks | IGNBRK) << false
        << bytes("A\377\0B\377\0C\377\0\377\377\377Z") << std::optional(uartCounts);
    QTest::newRow("FTDI INPCK PARMRK BRKINT")
        << "FTDI" << tcflag_t(marks | BRKINT) << false << bytes("A\377\0B\377\0C\377\377Z")
        << std::optional(oneEach);
    QTest::newRow("UART INPCK PARMRK ISTRIP")
        << "UART" << tcflag_t(marks | ISTRIP) << false
        << bytes("A\377\0B\377\0C\377\0\377\377\0\0\177Z") << std::optional(uartCounts);
    // PARMRK alone: the 8250 reads no parity or framing status without INPCK but reads the
    // break; n_tty doubles the real 0xFF.
    QTest::newRow("UART PARMRK") << "UART" << tcflag_t(PARMRK) << false
                                 << bytes("ABC\377\377\377\0\0\377\377Z")
                                 << std::optional(uartCounts);
    // CP210x flags and counts only in its event mode, which INPCK turns on.
    QTest::newRow("CP210x PARMRK")
        << "CP210x" << tcflag_t(PARMRK) << false << bytes("ABC\0\377\377Z")
        << std::optional(RxCounts{6, 0, 0, 0, 0, 0});
}

void AdaptersReceiveTest::oneOfEach() {
    QFETCH(QString, model);
    QFETCH(tcflag_t, input);
    QFETCH(bool, throughIoctl);
    QFETCH(QByteArray, expected);
    QFETCH(std::optional<RxCounts>, counts);
    Rig rig(model, B9600, framing("8E1"), input, throughIoctl);
    QVERIFY(rig.program.isValid());
    feedOneOfEach(rig.far);
    QVERIFY(rig.far.waitDelivered());
    QCOMPARE(rig.program.read(expected.size() + 1), expected);
    QCOMPARE(rig.program.counts(), counts);
    // What the chip saw, whatever the driver and n_tty made of it.
    std::vector<RxFlag> flags;
    for (const RxChar& c : rig.far.received())
        flags.push_back(c.flag);
    std::vector<RxFlag> chip{RxFlag::Normal, RxFlag::Parity, RxFlag::Frame,
                             RxFlag::Break,  RxFlag::Normal, RxFlag::Normal};
    if (adapters::model(model).resync == adapters::Receiver::Resync::StopBitAsStart)
        chip.insert(chip.begin() + 3, RxFlag::Parity);
    QCOMPARE(flags, chip);
}

void AdaptersReceiveTest::programSeesItsOwnSettings() {
    Rig rig(QStringLiteral("UART"), B19200, framing("7O1"), INPCK | PARMRK | ISTRIP);
    QVERIFY(rig.program.isValid());
    termios settings{};
    QCOMPARE(::tcgetattr(rig.program.fd(), &settings), 0);
    QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS7));
    QCOMPARE(settings.c_cflag & (PARENB | PARODD), tcflag_t(PARENB | PARODD));
    QCOMPARE(settings.c_iflag & (INPCK | PARMRK | ISTRIP), tcflag_t(INPCK | PARMRK | ISTRIP));
    QCOMPARE(::cfgetispeed(&settings), speed_t(B19200));
    termios throughIoctl{};
    QCOMPARE(::ioctl(rig.program.fd(), TCGETS, &throughIoctl), 0);
    QCOMPARE(throughIoctl.c_cflag & (CSIZE | PARENB | PARODD), tcflag_t(CS7 | PARENB | PARODD));
    QCOMPARE(throughIoctl.c_iflag & (PARMRK | ISTRIP), tcflag_t(PARMRK | ISTRIP));
    // Bytes written into the master by the test itself pass as they are: neither stripped nor
    // doubled.
    QCOMPARE(rig.pty.writeAll(QByteArray("\xFF\xC1", 2)), 2);
    QCOMPARE(rig.program.read(3), QByteArray("\xFF\xC1", 2));
    // The receiver runs at the program's 7O1: a 0xC1 sent so reads as 0x41, stripped or not.
    rig.far.transmit("\xC1", 19200, framing("7O1"));
    QVERIFY(rig.far.waitDelivered());
    QCOMPARE(rig.program.read(2), QByteArray("A"));
}

void AdaptersReceiveTest::wrongRateGivesMarkedGarbage() {
    // 'U' at 9600 read at 19200 8N1: a framing error on 0x66, then the 16550 takes the space it
    // read as the stop bit for a start bit: 0x33 (see test_uart_model).
    Rig rig(QStringLiteral("UART"), B19200, Framing{}, INPCK | PARMRK);
    QVERIFY(rig.program.isValid());
    rig.far.transmit("U", 9600, Framing{});
    QVERIFY(rig.far.waitDelivered());
    QCOMPARE(rig.program.read(5), bytes("\377\0\x66\x33"));
    QCOMPARE(rig.program.counts(), std::optional(RxCounts{2, 1, 0, 0, 0, 0}));
}

void AdaptersReceiveTest::flaggedPerCharacterOrPacket_data() {
    QTest::addColumn<QString>("model");
    // The characters (of 100) that come marked, and the packets' sizes.
    QTest::addColumn<int>("firstMarked");
    QTest::addColumn<int>("lastMarked");
    QTest::addColumn<QList<int>>("packets");
    QTest::addColumn<std::optional<RxCounts>>("counts");
    QTest::newRow("UART: the character")
        << "UART" << 70 << 70 << QList<int>{8, 8, 8, 8, 8, 8, 8, 8, 7, 8, 8, 8, 5}
        << std::optional(RxCounts{100, 0, 1, 0, 0, 0});
    QTest::newRow("CP210x: the character") << "CP210x" << 70 << 70 << QList<int>{64, 36}
                                           << std::optional(RxCounts{100, 0, 1, 0, 0, 0});
    // FTDI: the second USB packet, 62 characters after the first.
    QTest::newRow("FTDI: its packet")
        << "FTDI" << 62 << 99 << QList<int>{62, 38} << std::optional(RxCounts{100, 0, 1, 0, 0, 0});
    QTest::newRow("PL2303: its URB")
        << "PL2303" << 0 << 99 << QList<int>{100} << std::optional(RxCounts{});
}

void AdaptersReceiveTest::flaggedPerCharacterOrPacket() {
    QFETCH(QString, model);
    QFETCH(int, firstMarked);
    QFETCH(int, lastMarked);
    QFETCH(QList<int>, packets);
    QFETCH(std::optional<RxCounts>, counts);
    Rig rig(model, B115200, framing("8E1"), INPCK | PARMRK);
    QVERIFY(rig.program.isValid());
    // 100 characters back to back, the 71st with the wrong parity.
    QByteArray sent;
    for (int i = 0; i < 100; ++i)
        sent.append(char('0' + i % 64));
    Line line;
    line.send(sent.left(70).toStdString(), 115200, framing("8E1"))
        .send(sent.mid(70, 1).toStdString(), 115200, framing("8O1"))
        .send(sent.mid(71).toStdString(), 115200, framing("8E1"));
    rig.far.feed(line);
    QVERIFY(rig.far.waitDelivered());
    QByteArray expected;
    for (int i = 0; i < 100; ++i) {
        if (i >= firstMarked && i <= lastMarked)
            expected.append("\377\0", 2);
        expected.append(sent.at(i));
    }
    QCOMPARE(rig.program.read(expected.size() + 1), expected);
    QCOMPARE(rig.program.counts(), counts);
    QList<int> sizes;
    for (const EmulatedPort::Chunk& chunk : rig.far.chunks())
        sizes.append(chunk.count);
    QCOMPARE(sizes, packets);
}

void AdaptersReceiveTest::fifoChunks() {
    // The 16550 interrupts at 8 characters in its FIFO and after 4 quiet character times; the
    // FTDI sends full packets of 62 and the rest at its 16 ms latency timer's next tick.
    {
        Rig rig(QStringLiteral("UART"), B9600, Framing{}, 0);
        QVERIFY(rig.program.isValid());
        rig.far.transmit("0123456789ABCDEFGHIJ", 9600, Framing{});
        QVERIFY(rig.far.waitDelivered());
        QCOMPARE(rig.program.read(21), QByteArray("0123456789ABCDEFGHIJ"));
        const std::vector<RxChar> got = rig.far.received();
        const std::int64_t character = adapters::bitTimes(10, 9600);
        QCOMPARE(rig.far.chunks(),
                 (std::vector<EmulatedPort::Chunk>{{got[7].time, 0, 8, 0},
                                                   {got[15].time, 8, 8, 0},
                                                   {got[19].time + 4 * character, 16, 4, 0}}));
    }
    {
        Rig rig(QStringLiteral("FTDI"), B115200, Framing{}, 0);
        QVERIFY(rig.program.isValid());
        rig.far.transmit(std::string(70, 'x'), 115200, Framing{});
        QVERIFY(rig.far.waitDelivered());
        QCOMPARE(rig.program.read(71), QByteArray(70, 'x'));
        const std::vector<RxChar> got = rig.far.received();
        QCOMPARE(rig.far.chunks(),
                 (std::vector<EmulatedPort::Chunk>{{got[61].time, 0, 62, 0},
                                                   {got[61].time + 16 * kMillis, 62, 8, 0}}));
    }
}

void AdaptersReceiveTest::overrunOnlyCounted() {
    for (const char* model : {"UART", "FTDI"}) {
        Rig rig(QString::fromLatin1(model), B9600, Framing{}, INPCK | PARMRK);
        QVERIFY(rig.program.isValid());
        rig.far.overrun(3);
        rig.far.transmit("ABCDEFG", 9600, Framing{});
        QVERIFY(rig.far.waitDelivered());
        QCOMPARE(rig.program.read(5), QByteArray("DEFG"));
        QCOMPARE(rig.program.counts(), std::optional(RxCounts{4, 0, 0, 0, 1, 0}));
        QCOMPARE(rig.far.received().size(), std::size_t(7));
        QCOMPARE(rig.far.received()[2].flag, RxFlag::Overrun);
    }
}

void AdaptersReceiveTest::fullBufferCountsLostCharacters() {
    // A program that does not read: what the tty layer cannot hold is lost and counted.
    Rig rig(QStringLiteral("CP210x"), B921600, Framing{}, 0);
    QVERIFY(rig.program.isValid());
    const std::string sent(400000, 'q');
    rig.far.transmit(sent, 921600, Framing{});
    QTRY_COMPARE(rig.far.rxCounts().rx, std::uint32_t(sent.size()));
    const RxCounts counts = rig.far.rxCounts();
    QVERIFY2(counts.buf_overrun > 0, qPrintable(QString::number(counts.buf_overrun)));
    QCOMPARE(rig.program.read(int(sent.size()), 200).size(),
             qsizetype(sent.size() - counts.buf_overrun));
}

void AdaptersReceiveTest::realTimeDelivery() {
    // At time scale 1 each packet becomes readable when its time on the line has come, not
    // before; wallTime says when that is.
    Rig rig(QStringLiteral("UART"), B9600, Framing{}, 0);
    QVERIFY(rig.program.isValid());
    rig.far.setTimeScale(1.0);
    const std::int64_t start = nowNanos(CLOCK_REALTIME);
    rig.far.transmit("0123456789ABCDEFGHIJ", 9600, Framing{});
    QByteArray got;
    std::vector<std::int64_t> arrivals;
    while (got.size() < 20) {
        const QByteArray part = rig.program.read(1, 2000);
        if (part.isEmpty())
            break;
        arrivals.insert(arrivals.end(), std::size_t(part.size()), nowNanos(CLOCK_REALTIME));
        got.append(part);
    }
    QCOMPARE(got, QByteArray("0123456789ABCDEFGHIJ"));
    QVERIFY(rig.far.waitDelivered());
    const std::vector<RxChar> received = rig.far.received();
    QCOMPARE(received.size(), std::size_t(20));
    // 20 characters at 9600 8N1 take about 20.8 ms of line.
    QVERIFY(rig.far.wallTime(received.back().time) - start >= 20 * kMillis);
    for (std::size_t i = 0; i < 20; ++i) {
        QVERIFY2(arrivals[i] >= rig.far.wallTime(received[i].time), qPrintable(QString::number(i)));
    }
}

void AdaptersReceiveTest::programChangesRateWhileTheLinePlays() {
    // A rate search: the program listens at 19200 while the line plays at 9600, then sets 9600;
    // from then on it reads the text.
    Rig rig(QStringLiteral("UART"), B19200, Framing{}, INPCK | PARMRK);
    QVERIFY(rig.program.isValid());
    rig.far.setTimeScale(1.0);
    std::string sent;
    for (int i = 0; i < 16; ++i)
        sent += "Modbus and text ";
    // 256 characters: about 267 ms of line.
    rig.far.transmit(sent, 9600, Framing{});
    QTest::qWait(60);
    termios settings{};
    QCOMPARE(::tcgetattr(rig.program.fd(), &settings), 0);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    QCOMPARE(::tcsetattr(rig.program.fd(), TCSANOW, &settings), 0);
    QVERIFY(rig.far.waitDelivered());
    const QByteArray got = rig.program.read(1000);
    QVERIFY2(got.endsWith(QByteArray::fromStdString(sent.substr(sent.size() - 100))),
             got.toPercentEncoding().constData());
    QVERIFY(!got.startsWith("Modbus"));
    QVERIFY(rig.program.counts()->frame > 0);
}

void AdaptersReceiveTest::noRateNoCharacters() {
    // B0 hangs the line up: the receiver has no bit time and makes nothing of the line, also in
    // real time, until the program sets a rate again.
    Rig rig(QStringLiteral("FTDI"), B0, Framing{}, 0);
    QVERIFY(rig.program.isValid());
    rig.far.transmit("lost", 9600, Framing{});
    QVERIFY(rig.far.waitDelivered());
    rig.far.setTimeScale(0.5);
    rig.far.transmit("lost too", 9600, Framing{});
    QVERIFY(rig.far.waitDelivered());
    QVERIFY(rig.far.received().empty());
    QCOMPARE(rig.program.read(1), QByteArray());
    termios settings{};
    QCOMPARE(::tcgetattr(rig.program.fd(), &settings), 0);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    QCOMPARE(::tcsetattr(rig.program.fd(), TCSANOW, &settings), 0);
    rig.far.transmit("heard", 9600, Framing{});
    QVERIFY(rig.far.waitDelivered());
    QCOMPARE(rig.program.read(6), QByteArray("heard"));
}

void AdaptersReceiveTest::serialFlagsAsTheDriversAnswer_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<bool>("kept");         // the low-latency flag reads back as set
    QTest::addColumn<qint64>("lowLatency"); // the latency timer with the flag (0: none)
    QTest::addColumn<qint64>("usual");      // and without it
    // FTDI: the driver keeps the flag and runs its latency timer at 1 ms for it.
    QTest::newRow("FTDI") << QStringLiteral("FTDI") << true << qint64(kMillis)
                          << qint64(16 * kMillis);
    // No flags of their own: the USB serial core takes them and keeps nothing.
    QTest::newRow("CP210x") << QStringLiteral("CP210x") << false << qint64(0) << qint64(0);
    QTest::newRow("PL2303") << QStringLiteral("PL2303") << false << qint64(0) << qint64(0);
    // serial_core keeps the flags; the 16550's FIFO timeout stays as it is.
    QTest::newRow("UART") << QStringLiteral("UART") << true << qint64(0) << qint64(0);
}

void AdaptersReceiveTest::serialFlagsAsTheDriversAnswer() {
    QFETCH(QString, model);
    QFETCH(bool, kept);
    QFETCH(qint64, lowLatency);
    QFETCH(qint64, usual);
    Rig rig(model, B9600, Framing{}, 0);
    QVERIFY(rig.program.isValid());
    const int fd = rig.program.fd();
    serial_struct serial{};
    QCOMPARE(::ioctl(fd, TIOCGSERIAL, &serial), 0);
    QCOMPARE(serial.flags & ASYNC_LOW_LATENCY, 0);
    QCOMPARE(rig.far.latencyNanos(), usual);
    serial.flags |= ASYNC_LOW_LATENCY;
    QCOMPARE(::ioctl(fd, TIOCSSERIAL, &serial), 0);
    serial_struct back{};
    QCOMPARE(::ioctl(fd, TIOCGSERIAL, &back), 0);
    QCOMPARE((back.flags & ASYNC_LOW_LATENCY) != 0, kept);
    QCOMPARE(rig.far.latencyNanos(), lowLatency);
    // A plain user changes only the flags of ASYNC_USR_MASK.
    if (kept && ::geteuid() != 0) {
        serial_struct other = back;
        other.flags |= ASYNC_SKIP_TEST;
        errno = 0;
        QCOMPARE(::ioctl(fd, TIOCSSERIAL, &other), -1);
        QCOMPARE(errno, EPERM);
    }
    back.flags &= ~int(ASYNC_LOW_LATENCY);
    QCOMPARE(::ioctl(fd, TIOCSSERIAL, &back), 0);
    QCOMPARE(rig.far.latencyNanos(), usual);
    QCOMPARE(rig.far.serialFlags(), 0);

    // A driver that refuses: the request fails with its error.
    rig.far.refuseSerialFlags(TIOCSSERIAL, EPERM);
    errno = 0;
    QCOMPARE(::ioctl(fd, TIOCSSERIAL, &back), -1);
    QCOMPARE(errno, EPERM);
    rig.far.refuseSerialFlags(TIOCGSERIAL, ENOTTY);
    QCOMPARE(::ioctl(fd, TIOCGSERIAL, &back), -1);
    QCOMPARE(errno, ENOTTY);
}

void AdaptersReceiveTest::lowLatencyPacketsLeaveEveryMillisecond_data() {
    QTest::addColumn<bool>("lowLatency");
    QTest::addColumn<qint64>("latency");
    QTest::newRow("16 ms") << false << qint64(16 * kMillis);
    QTest::newRow("low-latency flag") << true << qint64(kMillis);
}

void AdaptersReceiveTest::lowLatencyPacketsLeaveEveryMillisecond() {
    // At 9600 bit/s a character takes 1.04 ms: with the flag nearly every character leaves in a
    // packet of its own at the next 1 ms tick; without it they wait for the 16 ms tick.
    QFETCH(bool, lowLatency);
    QFETCH(qint64, latency);
    Rig rig(QStringLiteral("FTDI"), B9600, Framing{}, 0);
    QVERIFY(rig.program.isValid());
    if (lowLatency) {
        serial_struct serial{};
        QCOMPARE(::ioctl(rig.program.fd(), TIOCGSERIAL, &serial), 0);
        serial.flags |= ASYNC_LOW_LATENCY;
        QCOMPARE(::ioctl(rig.program.fd(), TIOCSSERIAL, &serial), 0);
    }
    const std::string sent = "0123456789abcdefghijklmnopqrstuvwxyz";
    rig.far.transmit(sent, 9600, Framing{});
    QVERIFY(rig.far.waitDelivered());
    QCOMPARE(rig.program.read(qsizetype(sent.size())), QByteArray::fromStdString(sent));
    const std::vector<RxChar> got = rig.far.received();
    const std::vector<EmulatedPort::Chunk> chunks = rig.far.chunks();
    QVERIFY(!chunks.empty());
    std::int64_t last = 0;
    for (const EmulatedPort::Chunk& chunk : chunks) {
        // A packet leaves at a tick of the timer, the first after its last character.
        const std::int64_t end = got[std::size_t(chunk.first + chunk.count - 1)].time;
        QVERIFY(chunk.time >= end);
        QVERIFY2(chunk.time - end <= latency, qPrintable(QString::number(chunk.time - end)));
        QVERIFY(chunk.time > last);
        last = chunk.time;
    }
    const std::int64_t lineTime = got.back().time - got.front().time;
    QVERIFY2(std::int64_t(chunks.size()) >= lineTime / latency,
             qPrintable(QString::number(chunks.size())));
    QVERIFY2(std::int64_t(chunks.size()) <= lineTime / latency + 2,
             qPrintable(QString::number(chunks.size())));
}

QTEST_MAIN(AdaptersReceiveTest)
#include "test_adapters_receive.moc"
