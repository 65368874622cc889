// SPDX-License-Identifier: GPL-3.0-or-later
// Port selection, bit rates, port errors and the test pattern, through the window's controls over
// fake ports. Each case runs for both ports: the two sets of controls must behave alike.
#include "app/PortMessages.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

struct Side {
    const char* popup;
    const char* baud;
    const char* test;
    int port;
};

const Side kSide1{"SerialPortPopup", "Baud1", "STest1", 1};
const Side kSide2{"SerialPortPopup2", "Baud2", "STest2", 2};

FakeSerialPort* portOf(const WindowFixture& f, const Side& side) {
    return side.port == 1 ? f.port1() : f.port2();
}
FakeSerialPort* otherPortOf(const WindowFixture& f, const Side& side) {
    return side.port == 1 ? f.port2() : f.port1();
}

void addSides() {
    QTest::addColumn<int>("sideNumber");
    QTest::newRow("port 1") << 1;
    QTest::newRow("port 2") << 2;
}

const Side& sideOf(int number) {
    return number == 1 ? kSide1 : kSide2;
}

} // namespace

class PortsTest : public QObject {
    Q_OBJECT
private slots:
    void popupsFilledWhenWindowOpens();
    void hostWithoutPorts();
    void choiceClosesOldAndOpensNew_data() { addSides(); }
    void choiceClosesOldAndOpensNew();
    void failedOpenIsReported_data() { addSides(); }
    void failedOpenIsReported();
    void rowOpensTheNamedPort();
    void repickedRowReopens_data() { addSides(); }
    void repickedRowReopens();
    void portHeldByOtherConnector_data() { addSides(); }
    void portHeldByOtherConnector();
    void pickedRateIsReadBack_data() { addSides(); }
    void pickedRateIsReadBack();
    void typedRates_data();
    void typedRates();
    void typingAppliesEachRate();
    void refusedRateFallsBackTo300_data() { addSides(); }
    void refusedRateFallsBackTo300();
    void refusedRateWhileBoxReads300_data() { addSides(); }
    void refusedRateWhileBoxReads300();
    void rateChangeOnlyOnListPick_data();
    void rateChangeOnlyOnListPick();
    void otherErrorOnlyReported_data() { addSides(); }
    void otherErrorOnlyReported();
    void testPattern_data();
    void testPattern();
    void testPatternAtTheInitialRate();
    void closeClosesBothPorts();
    void idlePortsKeepNoInput();
    void destroyedWindowRunsNoHandler();
};

void PortsTest::popupsFilledWhenWindowOpens() {
    WindowFixture f({QStringLiteral("ttyA"), QStringLiteral("ttyB"), QStringLiteral("ttyC")});
    for (const char* name : {"SerialPortPopup", "SerialPortPopup2"}) {
        auto* popup = f.find<QComboBox>(name);
        QStringList items;
        for (int i = 0; i < popup->count(); ++i)
            items << popup->itemText(i);
        QCOMPARE(items, (QStringList{"none", "ttyA", "ttyB", "ttyC"}));
        QCOMPARE(popup->currentIndex(), 0);
    }
    QVERIFY(!f.port1()->isOpen());
    QVERIFY(!f.port2()->isOpen());
    QCOMPARE(f.port1()->opens + f.port2()->opens, 0);
    QVERIFY(f.dialogs.messages.isEmpty());
}

void PortsTest::hostWithoutPorts() {
    WindowFixture f(QStringList{});
    QCOMPARE(f.find<QComboBox>("SerialPortPopup")->count(), 1);
    QCOMPARE(f.find<QComboBox>("SerialPortPopup2")->count(), 1);
    f.click("AcquirePB");
    f.window->Timer1_Action();
    QCOMPARE(f.window->capture().BufIndex, 0);
    QCOMPARE(f.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Stop"));
}

void PortsTest::choiceClosesOldAndOpensNew() {
    QFETCH(int, sideNumber);
    const Side& side = sideOf(sideNumber);
    WindowFixture f;
    auto* popup = f.find<QComboBox>(side.popup);
    FakeSerialPort* port = portOf(f, side);

    popup->setCurrentIndex(1);
    QVERIFY(port->isOpen());
    QCOMPARE(port->hostPort(), QStringLiteral("ttyFAKE0"));
    const int closesBefore = port->closes;

    popup->setCurrentIndex(2);
    QVERIFY(port->isOpen());
    QCOMPARE(port->hostPort(), QStringLiteral("ttyFAKE1"));
    QCOMPARE(port->closes, closesBefore + 1);
    QCOMPARE(port->opens, 2);

    popup->setCurrentIndex(0);
    QVERIFY(!port->isOpen());
    QCOMPARE(port->opens, 2);
    // The other port is not touched.
    QCOMPARE(otherPortOf(f, side)->opens, 0);
    QVERIFY(f.dialogs.messages.isEmpty());
}

void PortsTest::failedOpenIsReported() {
    QFETCH(int, sideNumber);
    const Side& side = sideOf(sideNumber);
    WindowFixture f;
    FakeSerialPort* port = portOf(f, side);
    port->failOpen = true;
    port->error = SerialError::Permission;
    f.find<QComboBox>(side.popup)->setCurrentIndex(2);
    QCOMPARE(f.dialogs.messages, QStringList{QStringLiteral("Couldn't open the device: 2")});
    // Below the code the user is told what to do about it.
    QVERIFY(f.dialogs.details.value(0).contains(QStringLiteral("dialout")));
    QCOMPARE(f.find<QComboBox>(side.popup)->currentIndex(), 2);
    QVERIFY(!port->isOpen());
}

void PortsTest::rowOpensTheNamedPort() {
    // The host's list changed after the pop-up was filled: ttyFAKE0 went away and another
    // device took its position. A row opens the port it names, never whatever is at its
    // position now.
    WindowFixture f;
    f.serialSystem.names = QStringList{QStringLiteral("ttyNEW"), QStringLiteral("ttyFAKE1")};
    auto* popup = f.find<QComboBox>("SerialPortPopup");
    popup->setCurrentIndex(1);
    QCOMPARE(f.port1()->hostPort(), QStringLiteral("ttyFAKE0"));
    popup->setCurrentIndex(2);
    QCOMPARE(f.port1()->hostPort(), QStringLiteral("ttyFAKE1"));
    QCOMPARE(f.port1()->opens, 2);
}

void PortsTest::repickedRowReopens() {
    QFETCH(int, sideNumber);
    const Side& side = sideOf(sideNumber);
    WindowFixture f;
    auto* popup = f.find<QComboBox>(side.popup);
    FakeSerialPort* port = portOf(f, side);
    // A pick of another row: the change opens the port, once.
    popup->setCurrentIndex(1);
    emit popup->activated(1);
    QCOMPARE(port->opens, 1);
    QTest::qWait(1);
    // The adapter went away and an error closed the port; the user chooses the same row again.
    port->close();
    const int closes = port->closes;
    emit popup->activated(1);
    QVERIFY(port->isOpen());
    QCOMPARE(port->opens, 2);
    QCOMPARE(port->closes, closes + 1);
    QCOMPARE(port->hostPort(), QStringLiteral("ttyFAKE0"));
    // Choosing it again while it is open closes and opens it too.
    QTest::qWait(1);
    emit popup->activated(1);
    QCOMPARE(port->opens, 3);
    QVERIFY(port->isOpen());
    // "none" picked again leaves the port closed.
    popup->setCurrentIndex(0);
    QTest::qWait(1);
    emit popup->activated(0);
    QVERIFY(!port->isOpen());
    QCOMPARE(port->opens, 3);
    QVERIFY(f.dialogs.messages.isEmpty());
}

void PortsTest::portHeldByOtherConnector() {
    QFETCH(int, sideNumber);
    const Side& side = sideOf(sideNumber);
    WindowFixture f;
    const Side& other = sideOf(3 - sideNumber);
    f.find<QComboBox>(other.popup)->setCurrentIndex(1);
    QVERIFY(otherPortOf(f, side)->isOpen());
    // The driver refuses a second opening of a device, with the code of missing rights.
    FakeSerialPort* port = portOf(f, side);
    port->failOpen = true;
    port->error = SerialError::Permission;
    f.find<QComboBox>(side.popup)->setCurrentIndex(1);
    QCOMPARE(f.dialogs.messages, QStringList{QStringLiteral("Couldn't open the device: 2")});
    QCOMPARE(f.dialogs.details,
             QStringList{app::heldByOtherConnectorHint(sideNumber == 1 ? QStringLiteral("J5")
                                                                       : QStringLiteral("J4"))});
    // Another port failing with the same code gets the hint about rights.
    f.find<QComboBox>(side.popup)->setCurrentIndex(2);
    QCOMPARE(f.dialogs.details.value(1), app::openFailureHint(SerialError::Permission));
}

void PortsTest::pickedRateIsReadBack() {
    QFETCH(int, sideNumber);
    const Side& side = sideOf(sideNumber);
    WindowFixture f;
    auto* box = f.find<QComboBox>(side.baud);
    FakeSerialPort* port = portOf(f, side);
    QCOMPARE(box->currentText(), QStringLiteral("110"));
    QCOMPARE(port->baudRate(), 110);
    QCOMPARE(port->resets, 0);

    pick(box, QStringLiteral("9600"));
    QCOMPARE(port->baudRate(), 9600);
    QCOMPARE(box->currentText(), QStringLiteral("9600"));
    QVERIFY(port->resets > 0);

    pick(box, QStringLiteral("115200"));
    QCOMPARE(port->baudRate(), 115200);
    QCOMPARE(box->currentText(), QStringLiteral("115200"));
    QCOMPARE(otherPortOf(f, side)->baudRate(), 110);
}

void PortsTest::typedRates_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("applied");
    QTest::newRow("plain") << "19200" << 19200 << true;
    QTest::newRow("blanks and words") << "  4800 baud" << 4800 << true;
    QTest::newRow("fraction floored") << "2400.9" << 2400 << true;
    QTest::newRow("exponent") << "1e5" << 100000 << true;
    QTest::newRow("custom") << "123457" << 123457 << true;
    QTest::newRow("saturated") << "99999999999" << 2147483647 << true;
    QTest::newRow("below one") << "0.5" << 110 << false;
    QTest::newRow("zero") << "0" << 110 << false;
    QTest::newRow("negative") << "-300" << 110 << false;
    QTest::newRow("empty") << "" << 110 << false;
    QTest::newRow("not a number") << "fast" << 110 << false;
}

void PortsTest::typedRates() {
    QFETCH(QString, typed);
    QFETCH(int, rate);
    QFETCH(bool, applied);
    WindowFixture f;
    auto* box = f.find<QComboBox>("Baud1");
    box->setEditText(typed);
    QCOMPARE(f.port1()->baudRate(), rate);
    QCOMPARE(f.port1()->resets, applied ? 1 : 0);
    // The text stays as typed.
    QCOMPARE(box->currentText(), typed);
    QVERIFY(f.dialogs.messages.isEmpty());
}

void PortsTest::typingAppliesEachRate() {
    WindowFixture f;
    auto* box = f.find<QComboBox>("Baud2");
    box->lineEdit()->clear();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("38400"));
    QCOMPARE(f.port2()->baudRate(), 38400);
    QCOMPARE(f.port2()->resets, 5);
    QCOMPARE(box->currentText(), QStringLiteral("38400"));
}

void PortsTest::refusedRateFallsBackTo300() {
    QFETCH(int, sideNumber);
    const Side& side = sideOf(sideNumber);
    WindowFixture f;
    auto* box = f.find<QComboBox>(side.baud);
    FakeSerialPort* port = portOf(f, side);
    port->maxRate = 115200;
    f.find<QComboBox>(side.popup)->setCurrentIndex(1);

    pick(box, QStringLiteral("230400"));
    QCOMPARE(f.dialogs.messages, QStringList{QStringLiteral("Baud rate too high")});
    QCOMPARE(box->currentText(), QStringLiteral("300"));
    QCOMPARE(port->baudRate(), 300);
    QVERIFY(port->isOpen());

    f.dialogs.messages.clear();
    box->setEditText(QStringLiteral("921600"));
    QCOMPARE(f.dialogs.messages, QStringList{QStringLiteral("Baud rate too high")});
    QCOMPARE(box->currentText(), QStringLiteral("300"));
    QCOMPARE(port->baudRate(), 300);
    QCOMPARE(otherPortOf(f, side)->baudRate(), 110);
}

void PortsTest::refusedRateWhileBoxReads300() {
    QFETCH(int, sideNumber);
    const Side& side = sideOf(sideNumber);
    WindowFixture f;
    auto* box = f.find<QComboBox>(side.baud);
    FakeSerialPort* port = portOf(f, side);
    f.find<QComboBox>(side.popup)->setCurrentIndex(1);
    pick(box, QStringLiteral("300"));
    // The port fell back to another rate on its own (a refused rate at an opening) and says so.
    port->setBaudRate(9600);
    port->raiseError(SerialError::RateTooHigh);
    QCOMPARE(f.dialogs.messages, QStringList{QStringLiteral("Baud rate too high")});
    QCOMPARE(box->currentText(), QStringLiteral("300"));
    QCOMPARE(port->baudRate(), 300);
}

void PortsTest::rateChangeOnlyOnListPick_data() {
    QTest::addColumn<bool>("confirmWithReturn");
    QTest::newRow("Return") << true;
    QTest::newRow("leaving the box") << false;
}

void PortsTest::rateChangeOnlyOnListPick() {
    QFETCH(bool, confirmWithReturn);
    WindowFixture f;
    f.window->activateWindow();
    auto* box = f.find<QComboBox>("Baud1");
    FakeSerialPort* port = f.port1();
    box->lineEdit()->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), QStringLiteral("9600"));
    QCOMPARE(port->resets, 4); // one per key, by the text-changed handling
    // Typed text matching a row, confirmed: the box selects that row, but it is no pick from
    // the list, so the rate-picked handling does not run (it would read the rate back and
    // reset the port once more).
    if (confirmWithReturn)
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    else
        f.find<QWidget>("GapTimeEF")->setFocus();
    QTest::qWait(1);
    QCOMPARE(port->resets, 4);
    QCOMPARE(port->baudRate(), 9600);
    // A pick with the keys on the closed box is a pick.
    box->setFocus();
    const int index = box->currentIndex();
    QTest::keyClick(box->lineEdit(), Qt::Key_Down);
    QCOMPARE(box->currentIndex(), index + 1);
    QCOMPARE(box->currentText(), box->itemText(index + 1));
    QCOMPARE(port->baudRate(), box->itemText(index + 1).toInt());
    QCOMPARE(port->resets, 6); // the new text, then the pick
}

void PortsTest::otherErrorOnlyReported() {
    QFETCH(int, sideNumber);
    const Side& side = sideOf(sideNumber);
    WindowFixture f;
    auto* box = f.find<QComboBox>(side.baud);
    FakeSerialPort* port = portOf(f, side);
    f.find<QComboBox>(side.popup)->setCurrentIndex(1);
    pick(box, QStringLiteral("57600"));
    f.click("AcquirePB");

    port->raiseError(SerialError::Unknown);
    QCOMPARE(f.dialogs.messages, QStringList{QStringLiteral("Serial port error")});
    QCOMPARE(f.dialogs.details, QStringList{QString()}); // still open: nothing to do
    QCOMPARE(box->currentText(), QStringLiteral("57600"));
    QCOMPARE(port->baudRate(), 57600);
    QVERIFY(port->isOpen());
    QCOMPARE(f.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Stop"));
    port->queue("x");
    f.window->Timer1_Action();
    QCOMPARE(f.window->capture().BufIndex, 1);
}

void PortsTest::testPattern_data() {
    QTest::addColumn<int>("sideNumber");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("run");
    QTest::newRow("9600") << 1 << "9600" << 160;
    QTest::newRow("9600 on port 2") << 2 << "9600" << 160;
    QTest::newRow("110 rounds up") << 1 << "110" << 2;
    QTest::newRow("150 half up") << 2 << "150" << 3;
    QTest::newRow("450 half up") << 1 << "450" << 8;
    QTest::newRow("3030 half up") << 1 << "3030" << 51;
    QTest::newRow("10417 rounds down") << 2 << "10417" << 174;
    QTest::newRow("921600") << 1 << "921600" << 15360;
    // No serial hardware runs this fast; the pattern stays a few megabytes instead of hundreds.
    QTest::newRow("absurd rate capped") << 2 << "2147483647" << 266667;
}

void PortsTest::testPattern() {
    QFETCH(int, sideNumber);
    QFETCH(QString, rate);
    QFETCH(int, run);
    const Side& side = sideOf(sideNumber);
    WindowFixture f;
    f.find<QComboBox>(side.popup)->setCurrentIndex(1);
    auto* box = f.find<QComboBox>(side.baud);
    if (box->findText(rate) >= 0)
        pick(box, rate);
    else
        box->setEditText(rate); // typed
    f.click(side.test);
    FakeSerialPort* port = portOf(f, side);
    QCOMPARE(port->writes.size(), 1);
    QByteArray expected;
    for (int i = 0; i < 6; ++i)
        expected += QByteArray(run, char(0)) + QByteArray(run, char(255));
    QCOMPARE(port->writes.first().size(), 12 * run);
    QCOMPARE(port->writes.first(), expected);
    QVERIFY(otherPortOf(f, side)->writes.isEmpty());
}

void PortsTest::testPatternAtTheInitialRate() {
    // The initial rate of a port object is the 110 the box shows: runs of 2 bytes.
    WindowFixture f;
    f.choosePorts();
    f.click("STest2");
    QCOMPARE(f.port2()->writes.size(), 1);
    QCOMPARE(f.port2()->writes.first().size(), 12 * 2);
}

void PortsTest::closeClosesBothPorts() {
    WindowFixture f;
    f.choosePorts();
    f.window->close();
    QVERIFY(!f.port1()->isOpen());
    QVERIFY(!f.port2()->isOpen());
}

void PortsTest::idlePortsKeepNoInput() {
    WindowFixture f;
    f.choosePorts();
    // Before the first Acquire nothing reads the ports: they keep nothing.
    QVERIFY(!f.port1()->keepInput);
    QVERIFY(!f.port2()->keepInput);
    f.click("AcquirePB");
    QVERIFY(f.port1()->keepInput);
    QVERIFY(f.port2()->keepInput);
    f.port1()->queue("ab");
    f.window->Timer1_Action();
    QCOMPARE(f.window->capture().BufIndex, 2);
    f.click("AcquirePB"); // Stop
    QVERIFY(!f.port1()->keepInput);
    QVERIFY(!f.port2()->keepInput);
    // Also when the slot limit ends the acquisition.
    f.click("AcquirePB");
    f.window->capture().BufIndex = capture::kSlotLimit;
    f.port2()->queue("z");
    f.window->Timer1_Action();
    QCOMPARE(f.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Acquire"));
    QVERIFY(!f.port1()->keepInput);
    QVERIFY(!f.port2()->keepInput);
}

void PortsTest::destroyedWindowRunsNoHandler() {
    // The ports are destroyed with the window's controls, after the window's own members; a
    // notification raised then must reach no handler.
    WindowFixture f;
    f.find<QComboBox>("SerialPortPopup")->setCurrentIndex(1);
    f.click("AcquirePB");
    for (FakeSerialPort* port : {f.port1(), f.port2()}) {
        port->onDestroyed = [](FakeSerialPort& dying) {
            dying.raiseLineChange();
            dying.raiseError(SerialError::Unknown);
        };
    }
    f.window.reset();
    QVERIFY(f.dialogs.messages.isEmpty());
}

QTEST_MAIN(PortsTest)
#include "test_ports.moc"
