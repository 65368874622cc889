// SPDX-License-Identifier: GPL-3.0-or-later
// What SerialPort promises, checked against every implementation the program and its tests use:
// the fake of the window tests, the QSerialPort-backed port over a pseudo-terminal, and the same
// port over each adapter model. A fake that passed where the real port fails would let window
// tests pass on behaviour no real port has.
#include "platform/QtSerialPort.h"
#include "support/FakeSerialPort.h"
#include "support/Pty.h"
#include "support/Values.h"
#include "support/adapters/AdapterModel.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <sys/ioctl.h>

namespace {

// One implementation of SerialPort together with the far end of its link.
class Subject {
public:
    virtual ~Subject() = default;
    virtual SerialPort& port() = 0;
    // Assigns a host port that exists, or one that does not.
    virtual void assignLive() = 0;
    virtual void assignMissing() = 0;
    // The far end sends the bytes; returns once an open port holds them.
    virtual void send(const QByteArray& bytes) = 0;
    // The far end asserts every input line; returns once an open port that reports levels
    // knows it.
    virtual void assertAllLines() = 0;
    // Whether the driver reports line levels at all (a bare pseudo-terminal does not).
    virtual bool reportsLevels() const = 0;
    // What the far end received, waiting up to a moment for count bytes.
    virtual QByteArray received(qsizetype count) = 0;
    // A rate above 0 that the driver cannot run at; 0 when it takes every such rate.
    virtual qint32 refusedRate() const = 0;
};

class FakeSubject final : public Subject {
public:
    // The 921600 that refusedRate returns lies above this maxRate, so the fake also gets a "beyond
    // the hardware" row in refusedRateKeepsThePrevious.
    FakeSubject() { m_port.maxRate = 115200; }
    SerialPort& port() override { return m_port; }
    void assignLive() override {
        m_port.setHostPort(QStringLiteral("ttyFAKE0"));
        m_port.failOpen = false;
    }
    void assignMissing() override {
        m_port.setHostPort(QStringLiteral("ttyGONE"));
        m_port.failOpen = true;
        // failedOpenIsTheCallsResult expects exactly this error from lastError once open has
        // returned false.
        m_port.error = SerialError::DeviceNotFound;
    }
    // The bytes go straight into the fake's queue, so no event loop has to run before a read can
    // see them.
    void send(const QByteArray& bytes) override { m_port.queue(bytes); }
    void assertAllLines() override { m_port.levels = {true, true, true, true}; }
    bool reportsLevels() const override { return true; }
    // The count is ignored: every write the fake recorded so far is returned, joined into one
    // array, with no waiting.
    QByteArray received(qsizetype) override { return m_port.writes.join(); }
    qint32 refusedRate() const override { return 921600; }

private:
    FakeSerialPort m_port;
};

// The QSerialPort-backed port on a pty slave, with a driver model in front of it or none.
class PtySubject final : public Subject {
public:
    // With no model name, m_model and m_far stay null, so this is a bare pseudo-terminal:
    // reportsLevels is false and refusedRate is 0. With a name, an EmulatedPort for that model
    // drives the slave path.
    explicit PtySubject(const QString& modelName = {}) {
        if (!modelName.isEmpty()) {
            m_model = &adapters::model(modelName);
            m_far = std::make_unique<adapters::EmulatedPort>(m_pty.slavePath(), *m_model);
        }
    }
    SerialPort& port() override { return m_port; }
    void assignLive() override { m_port.setHostPort(m_pty.slavePath()); }
    void assignMissing() override {
        // The process id goes into the path, so that runs of the suite side by side each use a
        // path of their own and no pty here creates it.
        m_port.setHostPort(QStringLiteral("/dev/quorvane-contract-%1").arg(getpid()));
    }
    void send(const QByteArray& bytes) override {
        // The target is taken before writing, so bytes already buffered from an earlier send
        // count; the loop waits for the buffer to grow by this send's size.
        const qint64 expected = m_port.bufferedBytes() + bytes.size();
        QVERIFY(m_pty.writeAll(bytes) == bytes.size());
        // Bytes reach the port's buffer when the event loop runs.
        const QDeadlineTimer deadline(5000);
        // A closed port never buffers, so the isOpen check ends the wait at once when
        // closedPortReadsNothing sends before opening, instead of spinning for the full 5000.
        while (m_port.isOpen() && m_port.bufferedBytes() < expected && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    void assertAllLines() override {
        // A bare pty has no emulated far end to raise lines, so nothing is asserted and the call
        // returns at once.
        if (!m_far)
            return;
        m_far->setLines(TIOCM_CTS | TIOCM_DSR | TIOCM_CD | TIOCM_RI);
        const QDeadlineTimer deadline(5000);
        // Waits until all four levels read high, the port is closed, or the deadline passes; a
        // closed port keeps all-low levels, so without the isOpen check it would wait the whole
        // deadline.
        while (m_port.isOpen() && m_port.lineLevels() != LineLevels{true, true, true, true} &&
               !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    bool reportsLevels() const override { return m_far != nullptr; }
    // The bounded wait of 500 passed to Pty::read makes an empty result possible:
    // onlyAnOpenPortSends relies on "lost" never arriving within that wait.
    QByteArray received(qsizetype count) override { return m_pty.read(count, 500); }
    qint32 refusedRate() const override {
        // Four times the model's limit, e.g. a maxRate of 115200 gives 460800; 0 when there is no
        // model or the model sets no limit, and then no "beyond the hardware" row is added.
        return m_model && m_model->maxRate > 0 ? qint32(m_model->maxRate) * 4 : 0;
    }

private:
    // Declared first, so it is built before m_far and m_port, which use its slave path, and
    // destroyed after both.
    Pty m_pty;
    const adapters::Model* m_model = nullptr;
    std::unique_ptr<adapters::EmulatedPort> m_far;
    QtSerialPort m_port;
};

std::unique_ptr<Subject> makeSubject(const QString& name) {
    if (name == QLatin1String("fake"))
        return std::make_unique<FakeSubject>();
    if (name == QLatin1String("pty"))
        return std::make_unique<PtySubject>();
    // Any name other than "fake" or "pty" is taken as an adapter model name.
    return std::make_unique<PtySubject>(name);
}

QStringList subjectNames() {
    // One row for the fake, one for the bare pty, then one per adapter model.
    return QStringList{QStringLiteral("fake"), QStringLiteral("pty")} + adapters::modelNames();
}

void addSubjects() {
    QTest::addColumn<QString>("subject");
    for (const QString& name : subjectNames())
        QTest::newRow(qPrintable(name)) << name;
}

const LineLevels kAllHigh{true, true, true, true};

} // namespace

class PortContractTest : public QObject {
    Q_OBJECT
private slots:
    void closedPortReadsNothing_data() { addSubjects(); }
    void closedPortReadsNothing();
    void failedOpenIsTheCallsResult_data() { addSubjects(); }
    void failedOpenIsTheCallsResult();
    void bytesArriveInOrder_data() { addSubjects(); }
    void bytesArriveInOrder();
    void closingDropsUnreadBytes_data() { addSubjects(); }
    void closingDropsUnreadBytes();
    void discardDropsWaitingBytes_data() { addSubjects(); }
    void discardDropsWaitingBytes();
    void closedPortStoresAnyRate_data();
    void closedPortStoresAnyRate();
    void refusedRateKeepsThePrevious_data();
    void refusedRateKeepsThePrevious();
    void levelsOnlyWhileOpen_data() { addSubjects(); }
    void levelsOnlyWhileOpen();
    void onlyAnOpenPortSends_data() { addSubjects(); }
    void onlyAnOpenPortSends();
};

// The far end is live and sends bytes and raises lines, but the port is never opened: it must read
// nothing, report all levels low, and take close and reset without any error.
void PortContractTest::closedPortReadsNothing() {
    QFETCH(QString, subject);
    const auto s = makeSubject(subject);
    SerialPort& port = s->port();
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    s->assignLive();
    s->send("waiting");
    s->assertAllLines();
    QVERIFY(!port.isOpen());
    QCOMPARE(port.readByte(), SerialPort::kNoByte);
    QCOMPARE(port.lineLevels(), LineLevels{});
    port.close();
    port.reset();
    QCOMPARE(errors.count(), 0);
    QCOMPARE(port.lastError(), SerialError::None);
}

// A failed open reports through its return value and lastError alone; errorOccurred must not fire,
// unlike a refused rate on an open port.
void PortContractTest::failedOpenIsTheCallsResult() {
    QFETCH(QString, subject);
    const auto s = makeSubject(subject);
    SerialPort& port = s->port();
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    s->assignMissing();
    QVERIFY(!port.open());
    QVERIFY(!port.isOpen());
    QCOMPARE(port.lastError(), SerialError::DeviceNotFound);
    // DeviceNotFound maps to code 1, the number the window shows in its open-failure message.
    QCOMPARE(errorCode(port.lastError()), 1);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(port.readByte(), SerialPort::kNoByte);
}

void PortContractTest::bytesArriveInOrder() {
    QFETCH(QString, subject);
    const auto s = makeSubject(subject);
    SerialPort& port = s->port();
    s->assignLive();
    QVERIFY(port.open());
    const QByteArray sent = traffic(300, 7, 1);
    s->send(sent);
    QByteArray read;
    // Since send returns only once the bytes are buffered, reading until kNoByte drains them all;
    // every byte read must lie in 0..255, so kNoByte can never be mistaken for data.
    for (int byte = port.readByte(); byte != SerialPort::kNoByte; byte = port.readByte()) {
        QVERIFY(byte >= 0 && byte <= 255);
        read.append(char(byte));
    }
    QCOMPARE(read, sent);
}

void PortContractTest::closingDropsUnreadBytes() {
    QFETCH(QString, subject);
    const auto s = makeSubject(subject);
    SerialPort& port = s->port();
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    s->assignLive();
    QVERIFY(port.open());
    s->send("unread");
    // Closing with "unread" still buffered must leave nothing to read afterwards.
    port.close();
    QVERIFY(!port.isOpen());
    QCOMPARE(port.readByte(), SerialPort::kNoByte);
    port.close(); // harmless a second time
    QCOMPARE(errors.count(), 0);
}

void PortContractTest::discardDropsWaitingBytes() {
    QFETCH(QString, subject);
    const auto s = makeSubject(subject);
    SerialPort& port = s->port();
    s->assignLive();
    QVERIFY(port.open());
    s->send("old");
    // Discarding drops "old", but later input must still arrive: "N" is then the first and only
    // byte read.
    port.discardInput();
    QCOMPARE(port.readByte(), SerialPort::kNoByte);
    s->send("N");
    QCOMPARE(port.readByte(), int('N'));
}

void PortContractTest::closedPortStoresAnyRate_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<qint32>("rate");
    for (const QString& name : subjectNames()) {
        // Even 0 and 921600, which an open port refuses, must be stored and read back unchanged by
        // a closed port, with no error signal.
        for (qint32 rate : {0, 123, 123457, 921600})
            QTest::addRow("%s %d", qPrintable(name), rate) << name << rate;
    }
}

void PortContractTest::closedPortStoresAnyRate() {
    QFETCH(QString, subject);
    QFETCH(qint32, rate);
    const auto s = makeSubject(subject);
    SerialPort& port = s->port();
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    port.setBaudRate(rate);
    QCOMPARE(port.baudRate(), rate);
    QCOMPARE(errors.count(), 0);
}

void PortContractTest::refusedRateKeepsThePrevious_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("beyondHardware"); // else a rate below 1
    for (const QString& name : subjectNames()) {
        QTest::addRow("%s, rate 0", qPrintable(name)) << name << false;
        // A throwaway subject is built only to ask for its refused rate; a bare pty returns 0, so
        // it gets just the rate-0 row.
        if (makeSubject(name)->refusedRate() > 0)
            QTest::addRow("%s, beyond the hardware", qPrintable(name)) << name << true;
    }
}

void PortContractTest::refusedRateKeepsThePrevious() {
    QFETCH(QString, subject);
    QFETCH(bool, beyondHardware);
    const auto s = makeSubject(subject);
    SerialPort& port = s->port();
    QSignalSpy errors(&port, &SerialPort::errorOccurred);
    s->assignLive();
    QVERIFY(port.open());
    port.setBaudRate(19200);
    QCOMPARE(errors.count(), 0);
    const qint32 previous = port.baudRate();
    // A driver may round the rate, but by less than 960 (a twentieth of 19200); that rounded value
    // is what a refused rate must leave in place.
    QVERIFY(qAbs(previous - 19200) < 19200 / 20); // a driver's rounding at most
    port.setBaudRate(beyondHardware ? s->refusedRate() : 0);
    // Both a rate of 0 and a rate beyond the hardware are reported as RateTooHigh (code 102), with
    // exactly one signal, and the port stays open.
    QCOMPARE(errors.count(), 1);
    QCOMPARE(port.lastError(), SerialError::RateTooHigh);
    QCOMPARE(errorCode(port.lastError()), 102);
    QCOMPARE(port.baudRate(), previous);
    QVERIFY(port.isOpen());
}

void PortContractTest::levelsOnlyWhileOpen() {
    QFETCH(QString, subject);
    const auto s = makeSubject(subject);
    SerialPort& port = s->port();
    s->assignLive();
    QVERIFY(port.open());
    s->assertAllLines();
    // A bare pty cannot report levels, so even after assertAllLines it must read all-low, the same
    // as a closed port.
    QCOMPARE(port.lineLevels(), s->reportsLevels() ? kAllHigh : LineLevels{});
    port.close();
    QCOMPARE(port.lineLevels(), LineLevels{});
}

void PortContractTest::onlyAnOpenPortSends() {
    QFETCH(QString, subject);
    const auto s = makeSubject(subject);
    SerialPort& port = s->port();
    s->assignLive();
    // Written while closed: these bytes must be dropped, not held and sent at the open below.
    port.write("lost");
    QVERIFY(port.open());
    QCOMPARE(s->received(4), QByteArray());
    port.write("sent");
    QCOMPARE(s->received(4), QByteArray("sent"));
}

QTEST_GUILESS_MAIN(PortContractTest)
#include "test_port_contract.moc"
