// SPDX-License-Identifier: GPL-3.0-or-later
// The QSerialPort-backed port and the window over models of the common adapters' drivers (FTDI,
// CP210x, PL2303, a 16550 UART) put in front of pseudo-terminals: line levels learned off the UI
// thread, line-change notifications, stopping a thread that waits in the driver, and rates as
// the drivers clamp and round them.
#include "app/Window1.h"
#include "capture/Sampler.h"
#include "platform/LineWatcher.h"
#include "platform/QtSerialPort.h"
#include "support/Values.h"
#include "support/WindowFixture.h"
#include "support/adapters/AdapterModel.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <sys/ioctl.h>

using adapters::Call;
using adapters::EmulatedPort;
using adapters::Thread;

namespace {

// A QtSerialPort opened on a pty slave that a model stands in front of.
struct ModelPort {
    explicit ModelPort(const QString& modelName, int watched = SerialPort::kAllLines)
        : far(pty.slavePath(), adapters::model(modelName)) {
        port.setWatchedLines(watched);
        port.setHostPort(pty.slavePath());
    }
    Pty pty;
    EmulatedPort far;
    QtSerialPort port;
};

// Two pty slaves behind the same model.
struct ModelPorts : PtyPorts {
    explicit ModelPorts(const QString& modelName)
        : far1(pty1.slavePath(), adapters::model(modelName)),
          far2(pty2.slavePath(), adapters::model(modelName)) {}
    EmulatedPort far1;
    EmulatedPort far2;
};

// The window rig whose two ports are pty slaves behind the same model, both chosen.
struct ModelWindow : ModelPorts, WindowFixture {
    explicit ModelWindow(const QString& modelName) : ModelPorts(modelName), WindowFixture(system) {
        choosePorts();
    }
};

// Returns once the port's watcher has made its first read and waits (or polls) for changes, so
// that a change made now is a change, not part of the starting levels.
bool watching(const EmulatedPort& far, const QString& modelName) {
    const int reads = far.levelReads();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QCoreApplication::processEvents();
        if (adapters::model(modelName).waitsOnLines ? far.waiters() == 1
                                                    : far.levelReads() >= reads + 2)
            return true;
        QThread::msleep(1);
    }
    return false;
}

void addModels() {
    QTest::addColumn<QString>("model");
    for (const QString& name : adapters::modelNames())
        QTest::newRow(qPrintable(name)) << name;
}

// The models whose drivers count transitions, so that a pulse between two reads is noticed.
void addCountingModels() {
    QTest::addColumn<QString>("model");
    for (const QString& name : adapters::modelNames()) {
        if (adapters::model(name).countsTransitions)
            QTest::newRow(qPrintable(name)) << name;
    }
}

} // namespace

class AdaptersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void modelRates_data();
    void modelRates();
    void levelsLearnedOffTheUiThread_data() { addModels(); }
    void levelsLearnedOffTheUiThread();
    void eachChangeNotifiedOnce_data() { addModels(); }
    void eachChangeNotifiedOnce();
    void unwatchedLinesStayQuiet();
    void shortPulseNotified_data() { addCountingModels(); }
    void shortPulseNotified();
    void noNotificationWhileClosedOrAtOpen();
    void notificationInFlightDroppedAfterClose();
    void stopWakesWaitingThread_data();
    void stopWakesWaitingThread();
    void unplugWhileWaiting();
    void noLevelReadsWhileTickFilesSlots_data() { addModels(); }
    void noLevelReadsWhileTickFilesSlots();
    void windowAppendsLineChangeSlots();
    void pulseAppendsLineChangeSlot_data() { addCountingModels(); }
    void pulseAppendsLineChangeSlot();
    void raisedRateIsTaken();
    void loweredRateRefusedOnOpenPort();
    void typedRateOnRaisingDriver();
    void loweredRateIsTooHigh_data();
    void loweredRateIsTooHigh();
    void storedRateLoweredAtOpen();
    void initialRateIsWhatTheBoxShows();
};

void AdaptersTest::initTestCase() {
    Pty probe;
    if (!probe.isValid())
        QSKIP("no pseudo-terminals on this host");
    // Without a model a pty reports no levels at all.
    QtSerialPort port;
    port.setWatchedLines(SerialPort::kAllLines);
    port.setHostPort(probe.slavePath());
    QVERIFY(port.open());
    QTest::qWait(20);
    QCOMPARE(port.lineLevels(), LineLevels{});
}

void AdaptersTest::modelRates_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<unsigned>("requested");
    QTest::addColumn<unsigned>("effective");
    QTest::newRow("CP210x raises 9 to its minimum") << "CP210x" << 9u << 300u;
    QTest::newRow("CP210x 9600") << "CP210x" << 9600u << 9600u;
    QTest::newRow("CP210x lowers 3000000") << "CP210x" << 3000000u << 921600u;
    QTest::newRow("FTDI raises 110") << "FTDI" << 110u << 183u;
    QTest::newRow("FTDI 921600") << "FTDI" << 921600u << 923077u;
    QTest::newRow("UART 110") << "UART" << 110u << 110u;
    QTest::newRow("UART lowers 921600") << "UART" << 921600u << 115200u;
    QTest::newRow("UART rounds 10417") << "UART" << 10417u << 10473u;
    QTest::newRow("PL2303 115200") << "PL2303" << 115200u << 115385u;
}

void AdaptersTest::modelRates() {
    QFETCH(QString, model);
    QFETCH(unsigned, requested);
    QFETCH(unsigned, effective);
    QCOMPARE(adapters::model(model).effectiveRate(requested), effective);
}

void AdaptersTest::levelsLearnedOffTheUiThread() {
    QFETCH(QString, model);
    ModelPort p(model);
    QVERIFY(p.port.open());
    p.far.set(TIOCM_CTS, true);
    p.far.set(TIOCM_RI, true);
    QTRY_COMPARE(p.port.lineLevels(), (LineLevels{true, false, false, true}));
    p.far.setLines(TIOCM_DSR | TIOCM_CD | TIOCM_RI);
    QTRY_COMPARE(p.port.lineLevels(), (LineLevels{false, true, true, true}));
    // Reading them asks the driver nothing.
    const auto reads = adapters::callCount(Call::AnyIoctl, Thread::Ui);
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(p.port.lineLevels(), (LineLevels{false, true, true, true}));
    QCOMPARE(adapters::callCount(Call::AnyIoctl, Thread::Ui), reads);
    p.port.close();
    QCOMPARE(p.port.lineLevels(), LineLevels{});
}

void AdaptersTest::eachChangeNotifiedOnce() {
    QFETCH(QString, model);
    ModelPort p(model);
    QSignalSpy changes(&p.port, &SerialPort::lineStateChanged);
    QSignalSpy errors(&p.port, &SerialPort::errorOccurred);
    QVERIFY(p.port.open());
    QVERIFY(watching(p.far, model));

    p.far.set(TIOCM_CTS, true);
    QTRY_COMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).value<QList<qint32>>(), QList<qint32>{SerialPort::kCts});
    QTest::qWait(30);
    QCOMPARE(changes.count(), 1);

    p.far.setLines(TIOCM_CTS | TIOCM_DSR | TIOCM_CD);
    QTRY_COMPARE(changes.count(), 2);
    QCOMPARE(changes.at(1).at(0).value<QList<qint32>>(),
             (QList<qint32>{SerialPort::kDsr, SerialPort::kDcd}));

    p.far.set(TIOCM_RI, true);
    QTRY_COMPARE(changes.count(), 3);
    p.far.set(TIOCM_CTS, false);
    QTRY_COMPARE(changes.count(), 4);
    QCOMPARE(changes.at(3).at(0).value<QList<qint32>>(), QList<qint32>{SerialPort::kCts});
    QTest::qWait(30);
    QCOMPARE(changes.count(), 4);
    QCOMPARE(errors.count(), 0);
}

void AdaptersTest::unwatchedLinesStayQuiet() {
    ModelPort p(QStringLiteral("FTDI"), SerialPort::kDcd | SerialPort::kDsr);
    QSignalSpy changes(&p.port, &SerialPort::lineStateChanged);
    QVERIFY(p.port.open());
    QVERIFY(watching(p.far, QStringLiteral("FTDI")));
    p.far.set(TIOCM_CTS, true);
    p.far.set(TIOCM_RI, true);
    p.far.pulse(TIOCM_CTS);
    QTest::qWait(50);
    QCOMPARE(changes.count(), 0);
    p.far.set(TIOCM_CD, true);
    QTRY_COMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).value<QList<qint32>>(), QList<qint32>{SerialPort::kDcd});
}

void AdaptersTest::shortPulseNotified() {
    QFETCH(QString, model);
    ModelPort p(model);
    QSignalSpy changes(&p.port, &SerialPort::lineStateChanged);
    QVERIFY(p.port.open());
    QVERIFY(watching(p.far, model));
    p.far.pulse(TIOCM_CTS);
    QTRY_COMPARE(changes.count(), 1);
    // The level is the same as before, so no line is named as changed.
    QCOMPARE(changes.at(0).at(0).value<QList<qint32>>(), QList<qint32>{});
    QCOMPARE(p.port.lineLevels(), LineLevels{});
    QTest::qWait(30);
    QCOMPARE(changes.count(), 1);
}

void AdaptersTest::noNotificationWhileClosedOrAtOpen() {
    ModelPort p(QStringLiteral("UART"));
    QSignalSpy changes(&p.port, &SerialPort::lineStateChanged);
    p.far.set(TIOCM_CTS, true);
    QTest::qWait(20);
    QVERIFY(p.port.open());
    // Levels already asserted at the opening are the starting point, not a change.
    QTRY_COMPARE(p.port.lineLevels(), (LineLevels{true, false, false, false}));
    QTest::qWait(30);
    QCOMPARE(changes.count(), 0);
    p.port.close();
    p.far.set(TIOCM_DSR, true);
    QTest::qWait(30);
    QCOMPARE(changes.count(), 0);
}

void AdaptersTest::notificationInFlightDroppedAfterClose() {
    ModelPort p(QStringLiteral("PL2303"));
    QSignalSpy changes(&p.port, &SerialPort::lineStateChanged);
    QVERIFY(p.port.open());
    QTRY_COMPARE(p.far.waiters(), 1);
    // The watcher learns the change and queues its notification while the UI thread is busy;
    // the port closes (and opens again) before the UI thread gets to it.
    p.far.set(TIOCM_CD, true);
    QElapsedTimer clock;
    clock.start();
    while (p.port.lineLevels() != LineLevels{false, false, true, false} && clock.elapsed() < 5000)
        QThread::msleep(1);
    QCOMPARE(p.port.lineLevels(), (LineLevels{false, false, true, false}));
    p.port.close();
    QVERIFY(p.port.open());
    QTest::qWait(50);
    QCOMPARE(changes.count(), 0);
    // The new opening reports its own changes.
    p.far.set(TIOCM_CD, false);
    QTRY_COMPARE(changes.count(), 1);
}

void AdaptersTest::stopWakesWaitingThread_data() {
    QTest::addColumn<QString>("model");
    QTest::newRow("FTDI, waiting in the driver") << "FTDI";
    QTest::newRow("CP210x, polling") << "CP210x";
}

void AdaptersTest::stopWakesWaitingThread() {
    QFETCH(QString, model);
    ModelPort p(model);
    QElapsedTimer clock;
    for (int round = 0; round < 20; ++round) {
        QVERIFY(p.port.open());
        if (adapters::model(model).waitsOnLines)
            QTRY_COMPARE(p.far.waiters(), 1);
        clock.start();
        p.port.close();
        // close() returns once the thread has ended: nothing waits in the driver any more.
        QCOMPARE(p.far.waiters(), 0);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }
    // Also when a close follows the opening at once, before the thread reached the driver.
    for (int round = 0; round < 50; ++round) {
        QVERIFY(p.port.open());
        p.port.close();
        QCOMPARE(p.far.waiters(), 0);
    }
}

void AdaptersTest::unplugWhileWaiting() {
    ModelPort p(QStringLiteral("FTDI"));
    QSignalSpy errors(&p.port, &SerialPort::errorOccurred);
    QSignalSpy changes(&p.port, &SerialPort::lineStateChanged);
    QVERIFY(p.port.open());
    p.far.set(TIOCM_CTS, true);
    QTRY_COMPARE(p.port.lineLevels(), (LineLevels{true, false, false, false}));
    QTRY_COMPARE(p.far.waiters(), 1);
    changes.clear();
    // The adapter goes: the driver's wait fails, the device reads as gone.
    p.far.unplug();
    p.pty.closeMaster();
    QTRY_COMPARE(errors.count(), 1);
    QVERIFY(!p.port.isOpen());
    QCOMPARE(p.far.waiters(), 0);
    QCOMPARE(p.port.lineLevels(), LineLevels{});
    QTest::qWait(50);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(changes.count(), 0);
}

void AdaptersTest::noLevelReadsWhileTickFilesSlots() {
    QFETCH(QString, model);
    ModelWindow w(model);
    w.far1.setLines(TIOCM_CTS | TIOCM_CD);
    w.far2.setLines(TIOCM_DSR);
    QTRY_COMPARE(w.find<SerialPort>("Serial1")->lineLevels(),
                 (LineLevels{true, false, true, false}));
    QTRY_COMPARE(w.find<SerialPort>("Serial2")->lineLevels(),
                 (LineLevels{false, true, false, false}));
    w.click("AcquirePB");
    const auto levelReads = adapters::callCount(Call::Tiocmget, Thread::Ui);
    const QByteArray sent1 = traffic(3000, 7, 0);
    const QByteArray sent2 = traffic(2000, 13, 5);
    QCOMPARE(w.pty1.writeAll(sent1), sent1.size());
    QCOMPARE(w.pty2.writeAll(sent2), sent2.size());
    QTRY_COMPARE(w.rxd(), sent1);
    QTRY_COMPARE(w.txd(), sent2);
    w.click("AcquirePB");
    QCOMPARE(adapters::callCount(Call::Tiocmget, Thread::Ui), levelReads);
    // Every slot still carries the levels of the moment: CTS and DCD of port 1, DSR of port 2.
    for (const CaptureSlot& slot : slotsOf(w.state()))
        QCOMPARE(slot.mask, 2 + 16 + 4);
    QVERIFY(w.dialogs.messages.isEmpty());
}

void AdaptersTest::windowAppendsLineChangeSlots() {
    ModelWindow w(QStringLiteral("UART"));
    QVERIFY(watching(w.far1, QStringLiteral("UART")));
    QVERIFY(watching(w.far2, QStringLiteral("UART")));
    const capture::CaptureState& state = w.state();
    QCOMPARE(state.BufIndex, 0);

    // While idle, each change appends a slot of its own with a snapshot of both ports.
    w.far1.set(TIOCM_CTS, true);
    QTRY_COMPARE(state.BufIndex, 1);
    w.far2.set(TIOCM_CD, true);
    QTRY_COMPARE(state.BufIndex, 2);
    // Port 2's CTS is neither watched nor part of the mask.
    w.far2.set(TIOCM_CTS, true);
    QTest::qWait(50);
    QCOMPARE(slotsOf(state), (QList<CaptureSlot>{{256, 256, 2}, {256, 256, 3}}));

    // During an acquisition byte slots carry the levels too.
    w.click("AcquirePB");
    QCOMPARE(state.BufIndex, 0);
    QCOMPARE(w.pty1.writeAll("A"), 1);
    QTRY_COMPARE(state.BufIndex, 1);
    w.far1.set(TIOCM_RI, true);
    w.far2.set(TIOCM_DSR, true);
    QTRY_VERIFY(state.BufIndex >= 2 && state.pBuf[state.BufIndex] == 2 + 1 + 32 + 4);
    QCOMPARE(slotsOf(state).first(), (CaptureSlot{65, 256, 3}));
    for (const CaptureSlot& slot : slotsOf(state).mid(1))
        QCOMPARE(slot.rxd, 256);
    QVERIFY(w.dialogs.messages.isEmpty());
}

void AdaptersTest::pulseAppendsLineChangeSlot() {
    QFETCH(QString, model);
    ModelWindow w(model);
    QVERIFY(watching(w.far1, model));
    QVERIFY(watching(w.far2, model));
    // Up and down again between two reads of the levels: only the counters saw it.
    w.far1.pulse(TIOCM_CTS);
    QTRY_COMPARE(w.state().BufIndex, 1);
    QCOMPARE(slotsOf(w.state()), (QList<CaptureSlot>{{256, 256, 0}}));
    w.far2.pulse(TIOCM_CD);
    QTRY_COMPARE(w.state().BufIndex, 2);
    QTest::qWait(30);
    QCOMPARE(w.state().BufIndex, 2);
}

void AdaptersTest::raisedRateIsTaken() {
    ModelPort p(QStringLiteral("CP210x"));
    QSignalSpy errors(&p.port, &SerialPort::errorOccurred);
    QVERIFY(p.port.open());
    p.port.setBaudRate(9);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(p.port.baudRate(), 300);
    p.port.setBaudRate(9600);
    QCOMPARE(p.port.baudRate(), 9600);
    QCOMPARE(errors.count(), 0);
}

void AdaptersTest::loweredRateRefusedOnOpenPort() {
    ModelPort p(QStringLiteral("UART"));
    QSignalSpy errors(&p.port, &SerialPort::errorOccurred);
    QVERIFY(p.port.open());
    QCOMPARE(errors.count(), 0);
    p.port.setBaudRate(57600);
    QCOMPARE(p.port.baudRate(), 57600);
    p.port.setBaudRate(115200);
    QCOMPARE(p.port.baudRate(), 115200);
    QCOMPARE(errors.count(), 0);
    p.port.setBaudRate(230400);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(p.port.lastError(), SerialError::RateTooHigh);
    // The port runs on at the rate it had.
    QCOMPARE(p.port.baudRate(), 115200);
    QVERIFY(p.port.isOpen());
}

void AdaptersTest::typedRateOnRaisingDriver() {
    ModelWindow w(QStringLiteral("CP210x"));
    auto* box = w.find<QComboBox>("Baud1");
    auto* port = w.find<SerialPort>("Serial1");
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("9600"));
    QCOMPARE(box->currentText(), QStringLiteral("9600"));
    QCOMPARE(port->baudRate(), 9600);
    QVERIFY(w.dialogs.messages.isEmpty());
}

void AdaptersTest::loweredRateIsTooHigh_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("rate");
    QTest::newRow("UART 921600") << "UART"
                                 << "921600";
    QTest::newRow("UART 230400") << "UART"
                                 << "230400";
    QTest::newRow("PL2303 rounds 921600 within the tolerance") << "PL2303"
                                                               << "";
}

void AdaptersTest::loweredRateIsTooHigh() {
    QFETCH(QString, model);
    QFETCH(QString, rate);
    ModelWindow w(model);
    auto* box = w.find<QComboBox>("Baud2");
    auto* port = w.find<SerialPort>("Serial2");
    auto pick = [box](const QString& text) {
        const int index = box->findText(text);
        box->setCurrentIndex(index);
        emit box->activated(index);
    };
    pick(QStringLiteral("115200"));
    QVERIFY(w.dialogs.messages.isEmpty());
    QCOMPARE(port->baudRate(), int(adapters::model(model).effectiveRate(115200)));
    if (rate.isEmpty()) {
        pick(QStringLiteral("921600"));
        QVERIFY(w.dialogs.messages.isEmpty());
        QCOMPARE(box->currentText(), QStringLiteral("923077"));
        return;
    }
    pick(rate);
    QCOMPARE(w.dialogs.messages, QStringList{QStringLiteral("Baud rate too high")});
    QCOMPARE(box->currentText(), QStringLiteral("300"));
    QCOMPARE(port->baudRate(), 300);
    QVERIFY(port->isOpen());
}

void AdaptersTest::storedRateLoweredAtOpen() {
    ModelPort p(QStringLiteral("UART"));
    QSignalSpy errors(&p.port, &SerialPort::errorOccurred);
    p.port.setBaudRate(921600);
    QVERIFY(p.port.open());
    QCOMPARE(errors.count(), 1);
    QCOMPARE(p.port.lastError(), SerialError::RateTooHigh);
    QCOMPARE(p.port.baudRate(), QtSerialPort::kFallbackRate);
}

void AdaptersTest::initialRateIsWhatTheBoxShows() {
    ModelWindow w(QStringLiteral("UART"));
    for (const char* name : {"Serial1", "Serial2"})
        QCOMPARE(w.find<SerialPort>(name)->baudRate(), 110);
    for (const char* name : {"Baud1", "Baud2"})
        QCOMPARE(w.find<QComboBox>(name)->currentText(), QStringLiteral("110"));
    QVERIFY(w.dialogs.messages.isEmpty());
}

QTEST_MAIN(AdaptersTest)
#include "test_adapters.moc"
