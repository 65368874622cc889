// SPDX-License-Identifier: GPL-3.0-or-later
// The QSerialPort-backed port over pseudo-terminals: framing and rates as the driver holds them,
// errors, line levels on a driver that cannot report them, a device that goes away, and real
// bytes moving through the window's acquisition on both channels.
#include "app/PortMessages.h"
#include "app/Window1.h"
#include "platform/QtSerialPort.h"
#include "support/Values.h"
#include "support/WindowFixture.h"
#include "widgets/TraceRow.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// The slave's settings as the driver holds them. Terminal settings asked of a pty master are
// those of its slave, so no second opening of the slave (which the port holds exclusively) is
// needed.
struct Termios {
    explicit Termios(const Pty& pty) { valid = ::tcgetattr(pty.master(), &tio) == 0; }
    bool valid = false;
    termios tio{};
};

speed_t outputSpeed(const Pty& pty) {
    const Termios t(pty);
    return t.valid ? ::cfgetospeed(&t.tio) : speed_t(-1);
}

bool setSpeed(const Pty& pty, speed_t speed) {
    termios tio{};
    return ::tcgetattr(pty.master(), &tio) == 0 && ::cfsetspeed(&tio, speed) == 0 &&
           ::tcsetattr(pty.master(), TCSANOW, &tio) == 0;
}

struct StopOnExit {
    std::atomic<bool>& stop;
    ~StopOnExit() { stop = true; }
};

} // namespace

class PtyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void framingAndInitialRate();
    void storedRateAppliedAtOpen();
    void rateChangeAndReset();
    void refusedRateOnOpenPort();
    void refusedStoredRateAtOpen();
    void openFailures_data();
    void openFailures();
    void closedPortIsHarmless();
    void systemMakesClosedPorts();
    void levelsOnPtyReadFalseSilently();
    void lostDeviceReportedOnceThenClosed();
    void discardDropsBufferedAndPendingBytes();

    void bytesFlowThroughAcquisition();
    void bytesBeforeAcquireAreDropped();
    void lostDeviceWhileAcquiring();
    void testPatternReachesFarEnd();
    void missingDeviceReportedByWindow();
    void repickAfterUnplugReopens();
    void portHeldByOtherConnector();
    void idlePortStaysFlat();
};

void PtyTest::initTestCase() {
    Pty probe;
    if (!probe.isValid())
        QSKIP("no pseudo-terminals on this host");
}

void PtyTest::framingAndInitialRate() {
    Pty pty;
    QtSerialPort port;
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.setHostPort(pty.slavePath());
    QVERIFY(port.open());
    QVERIFY(port.isOpen());
    const Termios t(pty);
    QVERIFY(t.valid);
    QCOMPARE(t.tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(t.tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QCOMPARE(::cfgetospeed(&t.tio), speed_t(B9600));
    QCOMPARE(port.baudRate(), 9600);
    QCOMPARE(errors.count(), 0);
}

void PtyTest::storedRateAppliedAtOpen() {
    Pty pty;
    QtSerialPort port;
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.setBaudRate(38400);
    QCOMPARE(port.baudRate(), 38400);
    port.setHostPort(pty.slavePath());
    QVERIFY(port.open());
    QCOMPARE(outputSpeed(pty), speed_t(B38400));
    QCOMPARE(errors.count(), 0);
}

void PtyTest::rateChangeAndReset() {
    Pty pty;
    QtSerialPort port;
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.setHostPort(pty.slavePath());
    QVERIFY(port.open());
    port.setBaudRate(19200);
    QCOMPARE(port.baudRate(), 19200);
    QCOMPARE(outputSpeed(pty), speed_t(B19200));
    // Someone else changes the line's speed; a reset puts the port's own settings back.
    QVERIFY(setSpeed(pty, B2400));
    QCOMPARE(outputSpeed(pty), speed_t(B2400));
    port.reset();
    QCOMPARE(outputSpeed(pty), speed_t(B19200));
    // An odd rate is accepted as a custom one.
    port.setBaudRate(123457);
    QCOMPARE(port.baudRate(), 123457);
    QCOMPARE(errors.count(), 0);
}

void PtyTest::refusedRateOnOpenPort() {
    Pty pty;
    QtSerialPort port;
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.setHostPort(pty.slavePath());
    QVERIFY(port.open());
    port.setBaudRate(0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(port.lastError(), SerialError::RateTooHigh);
    // The port runs on at the rate it had.
    QCOMPARE(port.baudRate(), 9600);
    QVERIFY(port.isOpen());
    QCOMPARE(outputSpeed(pty), speed_t(B9600));
    port.setBaudRate(-5);
    QCOMPARE(errors.count(), 2);
    QCOMPARE(port.lastError(), SerialError::RateTooHigh);
}

void PtyTest::refusedStoredRateAtOpen() {
    Pty pty;
    QtSerialPort port;
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.setBaudRate(-5);
    port.setHostPort(pty.slavePath());
    QVERIFY(port.open());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(port.lastError(), SerialError::RateTooHigh);
    QCOMPARE(port.baudRate(), QtSerialPort::kFallbackRate);
    QCOMPARE(outputSpeed(pty), speed_t(B9600));
}

void PtyTest::openFailures_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("code");
    QTest::newRow("missing device")
        << "/dev/quorvane-no-such-port" << int(QSerialPort::DeviceNotFoundError);
    QTest::newRow("not a tty") << "/dev/null" << int(QSerialPort::UnsupportedOperationError);
}

void PtyTest::openFailures() {
    QFETCH(QString, path);
    QFETCH(int, code);
    QtSerialPort port;
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.setHostPort(path);
    QVERIFY(!port.open());
    QVERIFY(!port.isOpen());
    QCOMPARE(errorCode(port.lastError()), code);
    // The failure is the call's result, not a notification.
    QCOMPARE(errors.count(), 0);
    QCOMPARE(port.baudRate(), 9600);
}

void PtyTest::closedPortIsHarmless() {
    QtSerialPort port;
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.close();
    port.reset();
    port.write(QByteArray(10, 'x'));
    QCOMPARE(port.readByte(), SerialPort::kNoByte);
    QCOMPARE(port.lineLevels(), LineLevels{});
    QTest::qWait(20);
    QCOMPARE(errors.count(), 0);
}

void PtyTest::systemMakesClosedPorts() {
    // Links to pseudo-terminals are looked for in a folder of this test's own, so that virtual
    // ports the host has in /dev (a running demo) change nothing here.
    QTemporaryDir links;
    QVERIFY(links.isValid());
    Pty pty;
    const QString link = links.filePath(QStringLiteral("ttyV0"));
    QVERIFY(QFile::link(pty.slavePath(), link));
    QtSerialSystem system(links.path());
    QObject owner;
    SerialPort* port = system.createPort(&owner);
    QVERIFY(qobject_cast<QtSerialPort*>(port));
    QCOMPARE(port->parent(), &owner);
    QVERIFY(!port->isOpen());
    QVERIFY(port->hostPort().isEmpty());
    QCOMPARE(port->baudRate(), 9600);
    // Every listed name is one the platform resolves back to a port (none is opened here).
    const QStringList names = system.portNames();
    QCOMPARE(names.size(), QSerialPortInfo::availablePorts().size() + 1);
    QCOMPARE(names.last(), link);
    for (const QString& name : names.mid(0, names.size() - 1))
        QVERIFY2(!QSerialPortInfo(name).isNull(), qPrintable(name));
}

void PtyTest::levelsOnPtyReadFalseSilently() {
    Pty pty;
    QtSerialPort port;
    port.setWatchedLines(SerialPort::kAllLines);
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    QSignalSpy changes(&port, &SerialPort::lineStateChanged);
    port.setHostPort(pty.slavePath());
    QVERIFY(port.open());
    for (int i = 0; i < 100; ++i)
        QCOMPARE(port.lineLevels(), LineLevels{});
    QTest::qWait(100);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(changes.count(), 0);
}

void PtyTest::lostDeviceReportedOnceThenClosed() {
    Pty pty;
    QtSerialPort port;
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.setHostPort(pty.slavePath());
    QVERIFY(port.open());
    QCOMPARE(pty.writeAll("hello"), 5);
    // Let the port take the bytes into its buffer before the far end goes.
    QTest::qWait(50);
    pty.closeMaster();
    QTRY_COMPARE(errors.count(), 1);
    const int code = errorCode(port.lastError());
    QVERIFY2(code == QSerialPort::ReadError || code == QSerialPort::ResourceError,
             qPrintable(QString::number(code)));
    QVERIFY(!port.isOpen());
    QTest::qWait(200);
    QCOMPARE(errors.count(), 1);
    // What had arrived before the device went is still delivered.
    QByteArray received;
    for (int byte = port.readByte(); byte != SerialPort::kNoByte; byte = port.readByte())
        received.append(char(byte));
    QCOMPARE(received, QByteArray("hello"));
    QCOMPARE(port.lineLevels(), LineLevels{});
}

void PtyTest::discardDropsBufferedAndPendingBytes() {
    Pty pty;
    QtSerialPort port;
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.setHostPort(pty.slavePath());
    QVERIFY(port.open());
    QCOMPARE(pty.writeAll("abc"), 3);
    // Once "a" can be read, "b" and "c" sit in QSerialPort's buffer; "def" may still be queued
    // in the driver.
    int first = SerialPort::kNoByte;
    for (QDeadlineTimer deadline(5000); first == SerialPort::kNoByte && !deadline.hasExpired();
         QTest::qWait(5))
        first = port.readByte();
    QCOMPARE(first, int('a'));
    QCOMPARE(pty.writeAll("def"), 3);
    port.discardInput();
    QCOMPARE(port.readByte(), SerialPort::kNoByte);
    QCOMPARE(pty.writeAll("x"), 1);
    QByteArray received;
    QTRY_VERIFY(([&] {
        for (int byte = port.readByte(); byte != SerialPort::kNoByte; byte = port.readByte())
            received.append(char(byte));
        return received.endsWith('x');
    }()));
    QCOMPARE(received, QByteArray("x"));
    QVERIFY(port.isOpen());
    QCOMPARE(errors.count(), 0);
}

void PtyTest::bytesBeforeAcquireAreDropped() {
    PtyWindow w;
    QCOMPARE(w.pty1.writeAll("AT\r"), 3);
    QCOMPARE(w.pty2.writeAll("\r\nOK\r\n"), 6);
    QTest::qWait(50);
    w.click("AcquirePB");
    QCOMPARE(w.pty1.writeAll("ATI\r"), 4);
    QCOMPARE(w.pty2.writeAll("\r\nQV\r\n"), 6);
    QTRY_COMPARE(w.txd(), QByteArray("\r\nQV\r\n"));
    QTRY_COMPARE(w.rxd(), QByteArray("ATI\r"));
    QVERIFY(w.dialogs.messages.isEmpty());
}

void PtyTest::bytesFlowThroughAcquisition() {
    PtyWindow w;
    QVERIFY(w.pty1.isValid() && w.pty2.isValid());
    QVERIFY(w.dialogs.messages.isEmpty());
    w.click("AcquirePB");
    QCOMPARE(w.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Stop"));

    // Port 1 as fast as the pty takes it; port 2 spread over more than one display period, so
    // that live redraws run between the sampler's ticks.
    const QByteArray sent1 = traffic(30000, 7, 0);
    const QByteArray sent2 = traffic(25000, 13, 5);
    std::atomic<bool> stop{false};
    qsizetype written1 = 0;
    qsizetype written2 = 0;
    std::jthread writer1([&] { written1 = w.pty1.writeAll(sent1, stop); });
    std::jthread writer2([&] { written2 = w.pty2.writePaced(sent2, 35000, stop); });
    // Destroyed first, also when a check below fails: the writers stop before they are joined.
    const StopOnExit stopWriters{stop};
    QTRY_VERIFY_WITH_TIMEOUT(w.rxd().size() >= sent1.size() && w.txd().size() >= sent2.size(),
                             30000);
    // The live display has drawn the capture while it ran.
    QVERIFY(!w.find<TraceRow>("txd")->text().isEmpty());
    stop = true;
    writer1.join();
    writer2.join();
    QCOMPARE(written1, sent1.size());
    QCOMPARE(written2, sent2.size());
    // Nothing more arrives later: no byte is duplicated.
    QTest::qWait(50);
    w.click("AcquirePB");
    QCOMPARE(w.rxd(), sent1);
    QCOMPARE(w.txd(), sent2);
    QVERIFY(w.window->capture().BufIndex >= sent1.size());
    QVERIFY(w.dialogs.messages.isEmpty());
}

void PtyTest::lostDeviceWhileAcquiring() {
    PtyWindow w;
    w.click("AcquirePB");
    QCOMPARE(w.pty1.writeAll("abc"), 3);
    QTRY_COMPARE(w.rxd(), QByteArray("abc"));
    w.pty1.closeMaster();
    QTRY_COMPARE(w.dialogs.messages, QStringList{QStringLiteral("Serial port error")});
    QVERIFY(!w.find<SerialPort>("Serial1")->isOpen());
    QCOMPARE(w.dialogs.details, QStringList{app::closedAfterErrorHint()});
    QTest::qWait(200);
    QCOMPARE(w.dialogs.messages.size(), 1);
    // The capture goes on with the other port.
    QCOMPARE(w.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Stop"));
    QCOMPARE(w.pty2.writeAll("xyz"), 3);
    QTRY_COMPARE(w.txd(), QByteArray("xyz"));
    QCOMPARE(w.rxd(), QByteArray("abc"));
}

void PtyTest::testPatternReachesFarEnd() {
    PtyWindow w;
    auto* box = w.find<QComboBox>("Baud1");
    const int index = box->findText(QStringLiteral("9600"));
    box->setCurrentIndex(index);
    emit box->activated(index);
    w.click("STest1");
    QByteArray expected;
    for (int i = 0; i < 6; ++i)
        expected += QByteArray(160, char(0)) + QByteArray(160, char(255));
    QCOMPARE(w.pty1.read(expected.size(), 5000), expected);
    QCOMPARE(w.pty2.read(1, 50), QByteArray());
    QVERIFY(w.dialogs.messages.isEmpty());
}

void PtyTest::missingDeviceReportedByWindow() {
    Pty pty;
    PtySerialSystem system;
    system.names = {QStringLiteral("/dev/quorvane-no-such-port"), pty.slavePath()};
    WindowFixture f(system);
    auto* popup = f.find<QComboBox>("SerialPortPopup2");
    popup->setCurrentIndex(1);
    QCOMPARE(f.dialogs.messages, QStringList{QStringLiteral("Couldn't open the device: 1")});
    QCOMPARE(popup->currentIndex(), 1);
    auto* port = f.find<SerialPort>("Serial2");
    QVERIFY(!port->isOpen());
    popup->setCurrentIndex(2);
    QVERIFY(port->isOpen());
    QCOMPARE(f.dialogs.messages.size(), 1);
}

void PtyTest::repickAfterUnplugReopens() {
    // A port name that stays while its device goes and comes back, as a udev link does when an
    // adapter is unplugged and plugged in again.
    QTemporaryDir links;
    QVERIFY(links.isValid());
    const QString link = links.filePath(QStringLiteral("ttyADAPTER"));
    auto plugged = std::make_unique<Pty>();
    QVERIFY(QFile::link(plugged->slavePath(), link));
    PtySerialSystem system;
    system.names = {link};
    WindowFixture f(system);
    auto* popup = f.find<QComboBox>("SerialPortPopup");
    auto* port = f.find<SerialPort>("Serial1");
    popup->setCurrentIndex(1);
    QVERIFY(port->isOpen());

    plugged.reset(); // unplugged
    QVERIFY(QFile::remove(link));
    QTRY_COMPARE(f.dialogs.messages, QStringList{QStringLiteral("Serial port error")});
    QVERIFY(!port->isOpen());
    plugged = std::make_unique<Pty>(); // plugged in again
    QVERIFY(QFile::link(plugged->slavePath(), link));
    // "Choose the port again": the row that is already shown.
    emit popup->activated(1);
    QVERIFY(port->isOpen());
    QCOMPARE(f.dialogs.messages.size(), 1);
    f.click("AcquirePB");
    QCOMPARE(plugged->writeAll("back"), 4);
    QTRY_COMPARE(f.rxd(), QByteArray("back"));
}

void PtyTest::portHeldByOtherConnector() {
    Pty pty;
    PtySerialSystem system;
    system.names = {pty.slavePath()};
    WindowFixture f(system);
    f.choosePorts(1, 0);
    QVERIFY(f.find<SerialPort>("Serial1")->isOpen());
    f.choosePorts(1, 1);
    // The port is held exclusively; the driver's "busy" comes back as the code of missing rights.
    QCOMPARE(f.dialogs.messages, QStringList{QStringLiteral("Couldn't open the device: 2")});
    QCOMPARE(f.dialogs.details, QStringList{app::heldByOtherConnectorHint(QStringLiteral("J4"))});
    QVERIFY(!f.find<SerialPort>("Serial2")->isOpen());
}

void PtyTest::idlePortStaysFlat() {
    PtyWindow w;
    auto* port = w.find<QtSerialPort>("Serial1");
    // 2 MB arrive in small pieces while no acquisition runs. The port takes every piece from the
    // driver (else the writer would stall on a full pty) and holds none of it.
    const QByteArray piece = traffic(100, 3, 0);
    qint64 mostHeld = 0;
    for (int i = 0; i < 20000; ++i) {
        QCOMPARE(w.pty1.writeAll(piece), piece.size());
        if (i % 16 == 0)
            QCoreApplication::processEvents();
        mostHeld = std::max(mostHeld, port->bufferedBytes());
    }
    QCoreApplication::processEvents();
    QVERIFY2(mostHeld == 0, qPrintable(QString::number(mostHeld)));
    // The same after a capture has run and stopped.
    w.click("AcquirePB");
    QCOMPARE(w.pty1.writeAll("AT\r"), 3);
    QTRY_COMPARE(w.rxd(), QByteArray("AT\r"));
    w.click("AcquirePB");
    for (int i = 0; i < 2000; ++i) {
        QCOMPARE(w.pty1.writeAll(piece), piece.size());
        if (i % 16 == 0)
            QCoreApplication::processEvents();
        mostHeld = std::max(mostHeld, port->bufferedBytes());
    }
    QVERIFY2(mostHeld == 0, qPrintable(QString::number(mostHeld)));
    // Acquire starts with nothing stale.
    w.click("AcquirePB");
    QCOMPARE(w.pty1.writeAll("ATZ\r"), 4);
    QTRY_COMPARE(w.rxd(), QByteArray("ATZ\r"));
    QTest::qWait(30);
    QCOMPARE(w.rxd(), QByteArray("ATZ\r"));
}

QTEST_MAIN(PtyTest)
#include "test_pty.moc"
