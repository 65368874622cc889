// SPDX-License-Identifier: GPL-3.0-or-later
// Detection through a real pseudo-terminal: the adapter models' receiving UART on the emulated
// port's RxD, the recorder's port reader (TapPort) under the detector's listener, in real time.
#include "detect/Detect.h"
#include "platform/TapPort.h"
#include "recorder/PortListener.h"
#include "support/LineFeeds.h"
#include "support/Pty.h"
#include "support/adapters/AdapterModel.h"

#include <QTest>
#include <QThread>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using linefeeds::Feed;

Q_DECLARE_METATYPE(Feed)

namespace {

constexpr qint64 kSecond = 1'000'000'000;

// The settings a port keeps between programs, as termios2 holds them.
struct Kept {
    unsigned iflag = 0, cflag = 0, lflag = 0, speed = 0;
    friend bool operator==(const Kept&, const Kept&) = default;
};

Kept keptOf(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios2 t{};
    ::ioctl(fd, TCGETS2, &t);
    ::close(fd);
    return {t.c_iflag, t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CLOCAL | CREAD), t.c_lflag,
            t.c_ispeed};
}

// Sets the slave as a program left it: raw, no echo, at 9600 8N1.
void leaveRaw(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios2 t{};
    ::ioctl(fd, TCGETS2, &t);
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = (t.c_cflag & ~(CBAUD | CSIZE | PARENB | CSTOPB)) | CS8 | BOTHER | CREAD | CLOCAL;
    t.c_ispeed = t.c_ospeed = 9600;
    ::ioctl(fd, TCSETS2, &t);
    ::close(fd);
}

// What the slave side wrote (a pty's master reads what its slave sends).
QByteArray masterOutput(int master) {
    QByteArray out;
    char buffer[256];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            return out;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return out;
        out.append(buffer, n);
    }
}

} // namespace

class TestAdaptersDetect : public QObject {
    Q_OBJECT

private slots:
    void detectsThroughThePort_data();
    void detectsThroughThePort();
    void portListenerContract();
};

void TestAdaptersDetect::detectsThroughThePort_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<QString>("framing");
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<int>("seconds"); // the detector's timeout
    QTest::newRow("FTDI 9600 8E1 modbus") << "FTDI" << 9600 << "8E1" << Feed::Modbus << 4;
    QTest::newRow("UART 19200 7E1 text") << "UART" << 19200 << "7E1" << Feed::Text << 4;
    QTest::newRow("CP210x 57600 8N1 random") << "CP210x" << 57600 << "8N1" << Feed::Random << 4;
    // A PC UART starts again on the space it read as a stop bit; slow lines take longer.
    QTest::newRow("UART 4800 8N1 nmea") << "UART" << 4800 << "8N1" << Feed::Nmea << 12;
    QTest::newRow("UART 2400 8N1 text") << "UART" << 2400 << "8N1" << Feed::Text << 12;
}

// The found setting, the port left as it was found, nothing written, and a recording opened
// right after gets the bytes that come next.
void TestAdaptersDetect::detectsThroughThePort() {
    QFETCH(QString, model);
    QFETCH(qint32, rate);
    QFETCH(QString, framing);
    QFETCH(Feed, feed);
    QFETCH(int, seconds);
    const recorder::Framing f = *recorder::parseFraming(framing);
    Pty pty;
    QVERIFY(pty.isValid());
    adapters::EmulatedPort port(pty.slavePath(), adapters::model(model), pty.master());
    leaveRaw(pty.slavePath());
    const Kept before = keptOf(pty.slavePath());

    // A second more traffic than the detector may take, in real time, then the line idles.
    const adapters::Line line =
        linefeeds::feedLine(feed, rate, f, (seconds + 1) * kSecond, 1 << 20, 5);
    port.setTimeScale(1.0);
    port.feed(line);

    recorder::PortListener listener(pty.slavePath());
    QString reason;
    QVERIFY2(listener.begin(&reason), qPrintable(reason));
    detect::DetectOptions options;
    options.timeoutNanos = seconds * kSecond;
    if (qEnvironmentVariableIsSet("QUORVANE_DETECT_TRACE"))
        options.trace = [](const QString& text) { qInfo("%s", qPrintable(text)); };
    const detect::Detection d = detect::detect(listener, options);
    listener.end();
    qInfo("%s", qPrintable(detect::describe(d)));
    QVERIFY2(d.verdict == detect::Detection::Verdict::Found, qPrintable(detect::describe(d)));
    QCOMPARE(d.found->setting.rate, rate);
    QCOMPARE(d.found->setting.framing.text(), framing);

    QCOMPARE(keptOf(pty.slavePath()), before);
    QCOMPARE(masterOutput(pty.master()).toHex(), QByteArray());

    // A recording's port opened right away at the found setting: after the feed, exactly the
    // bytes sent next.
    QVERIFY(port.waitDelivered(15000));
    QString why;
    auto tap = platform::TapPort::open(pty.slavePath(),
                                       {rate, f.dataBits,
                                        f.parity == recorder::Framing::Parity::Even  ? 'E'
                                        : f.parity == recorder::Framing::Parity::Odd ? 'O'
                                                                                     : 'N',
                                        f.stopBits},
                                       {}, &why);
    QVERIFY2(tap, qPrintable(why));
    const QByteArray next("\x01\x03\x02\x00\x2a\x38\x5b", 7);
    const QByteArray sent = f.dataBits == 7 ? QByteArray("next 42") : next;
    port.transmit(std::string_view(sent.constData(), std::size_t(sent.size())), unsigned(rate),
                  linefeeds::modelFraming(f));
    QVERIFY(port.waitDelivered(5000));
    QByteArray got;
    char buffer[256];
    for (int i = 0; i < 100 && got.size() < sent.size(); ++i) {
        const qsizetype n = tap->read(buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
        else
            QThread::msleep(10);
    }
    QCOMPARE(got.toHex(), sent.toHex());
}

// The real listener keeps the listener's contract, as the model's listener in test_detect does:
// a rate the port cannot run is refused with 0, a listen lasts its time, what was heard before
// a setting is gone after it, and flags come as the receiver set them (here a 16550, which
// counts parity errors apart).
void TestAdaptersDetect::portListenerContract() {
    Pty pty;
    QVERIFY(pty.isValid());
    adapters::EmulatedPort port(pty.slavePath(), adapters::model(QStringLiteral("UART")),
                                pty.master());
    recorder::PortListener listener(pty.slavePath());
    QVERIFY(listener.begin(nullptr));
    const recorder::Framing f8n1 = *recorder::parseFraming(u"8N1");
    const recorder::Framing f8e1 = *recorder::parseFraming(u"8E1");
    const recorder::Framing f8o1 = *recorder::parseFraming(u"8O1");
    QCOMPARE(listener.set({921600, f8n1}), 0);
    QVERIFY(!listener.message().isEmpty());
    QCOMPARE(listener.set({115200, f8n1}), 115200);

    auto send = [&](const char* text, unsigned rate, const recorder::Framing& f) {
        port.transmit(text, rate, linefeeds::modelFraming(f));
        QVERIFY(port.waitDelivered());
    };
    std::vector<detect::HeardChar> heard;
    send("hello", 115200, f8n1);
    const qint64 start = listener.now();
    QVERIFY(listener.listen(50'000'000, heard));
    QVERIFY(listener.now() - start >= 50'000'000);
    QCOMPARE(heard.size(), std::size_t(5));
    QCOMPARE(char(heard[4].value), 'o');
    QCOMPARE(heard[4].flag, detect::HeardChar::Flag::Normal);

    send("stale", 115200, f8n1);
    QCOMPARE(listener.set({9600, f8e1}), 9600);
    heard.clear();
    QVERIFY(listener.listen(20'000'000, heard));
    QCOMPARE(heard.size(), std::size_t(0));

    // "A" has two ones: even parity sends a 0, odd parity a 1, which an 8E1 receiver flags.
    send("A", 9600, f8o1);
    QVERIFY(listener.listen(50'000'000, heard));
    QCOMPARE(heard.size(), std::size_t(1));
    QCOMPARE(char(heard[0].value), 'A');
    QCOMPARE(heard[0].flag, detect::HeardChar::Flag::Parity);
}

QTEST_GUILESS_MAIN(TestAdaptersDetect)
#include "test_adapters_detect.moc"
