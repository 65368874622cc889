// SPDX-License-Identifier: GPL-3.0-or-later
// The sampler's drain, line-change slots and the acquisition's start, stop and slot limit, both
// over plain fake ports and through the window's controls.
#include "app/TimerMode.h"
#include "capture/Sampler.h"
#include "support/Values.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

using capture::CaptureState;
using capture::TickOutcome;

namespace {

// Builds a byte array from integers so rows can spell values such as 0x80 or 255; each value is
// narrowed to char, which keeps its low eight bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int v : values)
        result.append(char(v));
    return result;
}

// Every value a fake port hands out, so a test can tell which bytes left the port.
struct EndlessFeed {
    // Hooks the port's read so that one more value is queued whenever its queue is empty. The port
    // therefore never runs dry, and the values count up 0, 1, 2 and wrap at 256.
    explicit EndlessFeed(FakeSerialPort& port) : port(port) {
        port.onRead = [this] {
            if (this->port.pending.empty())
                this->port.pending.push_back(next++ % 256);
        };
    }
    // Held by reference and reached by the hook through this, so the feed must stay alive as long
    // as the port may still call onRead.
    FakeSerialPort& port;
    // Count of values handed to the port so far; taken() subtracts the one that may still sit
    // unread in its queue.
    int next = 0;
    // Bytes taken from the port so far.
    int taken() const { return next - int(port.pending.size()); }
};

} // namespace

// Registers the slot list and the line levels as metatypes so they can serve as QTest data
// columns.
Q_DECLARE_METATYPE(QList<CaptureSlot>)
Q_DECLARE_METATYPE(LineLevels)

class CaptureTest : public QObject {
    Q_OBJECT
private slots:
    // drainPorts over fake ports.
    void drainFilesPairs_data();
    // Each *_data function feeds rows to the test of the same name, and QFETCH picks out the
    // current row's columns.
    void drainFilesPairs();
    void snapshotFollowsNextReads();
    void silentTickTakesNoSnapshot();
    void slotLimitTestedAfterDrain_data();
    void slotLimitTestedAfterDrain();
    void burstEndsAtLastIndex_data();
    void burstEndsAtLastIndex();
    void fullArraysReadNoByte();
    void snapshotMaskBits_data();
    void snapshotMaskBits();

    // Acquisition through the window.
    void tickThroughWindow();
    void restartBeginsAtSlotOne();
    void bytesWaitingAtStartAreDropped();
    void timersFollowAcquisition_data();
    void timersFollowAcquisition();
    void shortGapTimeRaisedAtStart_data();
    void shortGapTimeRaisedAtStart();
    void savedSettingsCopiedAtStart();
    void speedOptionWaitsForNextStart();
    void highSpeedDrawsOnceAfterStop();
    void limitEndsAcquisition_data();
    void limitEndsAcquisition();
    void burstEndsAcquisitionAtLastIndex();

    // Line-change slots.
    void lineChangeAppendsSnapshot_data();
    void lineChangeAppendsSnapshot();
    void lineChangeWhileIdle();
    void lineChangeWithFullArrays();
    void portsWatchTheirLines();
};

void CaptureTest::drainFilesPairs_data() {
    QTest::addColumn<QByteArray>("port1");
    QTest::addColumn<QByteArray>("port2");
    QTest::addColumn<QList<CaptureSlot>>("expected");
    // Port 1's k-th byte and port 2's k-th byte share slot k, and once one port runs out its side
    // of the remaining slots is 256. Here 41 42 43 with 30 gives {65, 48}, {66, 256}, {67, 256};
    // no line is raised, so every mask is 0.
    QTest::newRow("41 42 43 and 30") << bytes({0x41, 0x42, 0x43}) << bytes({0x30})
                                     << QList<CaptureSlot>{{65, 48, 0}, {66, 256, 0}, {67, 256, 0}};
    QTest::newRow("only port 2") << QByteArray() << bytes({0x7f, 0x80})
                                 << QList<CaptureSlot>{{256, 127, 0}, {256, 128, 0}};
    // Byte 0 is stored as 0, which stays distinct from 256, the no-byte value.
    QTest::newRow("byte 0 is a byte")
        << bytes({0}) << bytes({0, 0}) << QList<CaptureSlot>{{0, 0, 0}, {256, 0, 0}};
    // 255 comes back as 255 and not as a negative char.
    QTest::newRow("extreme values") << bytes({255, 13, 10}) << bytes({1, 255})
                                    << QList<CaptureSlot>{{255, 1, 0}, {13, 255, 0}, {10, 256, 0}};
    // With nothing waiting, no slot is appended and the tick still continues.
    QTest::newRow("silent") << QByteArray() << QByteArray() << QList<CaptureSlot>{};
}

void CaptureTest::drainFilesPairs() {
    QFETCH(QByteArray, port1);
    QFETCH(QByteArray, port2);
    QFETCH(QList<CaptureSlot>, expected);
    FakeSerialPort one;
    FakeSerialPort two;
    one.open();
    two.open();
    one.queue(port1);
    two.queue(port2);
    CaptureState state;
    // The drain must empty both queues within a single tick.
    QCOMPARE(capture::drainPorts(state, one, two), TickOutcome::Continue);
    QCOMPARE(slotsOf(state), expected);
    QVERIFY(one.pending.empty());
    QVERIFY(two.pending.empty());
}

void CaptureTest::snapshotFollowsNextReads() {
    // Each slot's snapshot is taken just after the next pair of reads: a level that changes
    // during the k+1-th read of port 1 is in slot k's mask.
    FakeSerialPort one;
    FakeSerialPort two;
    one.open();
    two.open();
    one.queue(bytes({1, 2, 3}));
    int reads = 0;
    // Called on every read attempt of port 1, including the one that finds it empty. Read 1 takes
    // byte 1, and read 2 raises CTS (2) before slot 1's snapshot. Read 3 raises port 2's DSR (4)
    // for slot 2, and read 4 finds nothing but raises RI (32) before slot 3's snapshot. This gives
    // masks 2, 6 and 38.
    one.onRead = [&] {
        ++reads;
        if (reads == 2)
            one.levels.cts = true;
        if (reads == 3)
            two.levels.dsr = true;
        if (reads == 4)
            one.levels.ri = true;
    };
    CaptureState state;
    capture::drainPorts(state, one, two);
    QCOMPARE(slotsOf(state),
             (QList<CaptureSlot>{{1, 256, 2}, {2, 256, 2 + 4}, {3, 256, 2 + 4 + 32}}));
}

void CaptureTest::silentTickTakesNoSnapshot() {
    FakeSerialPort one;
    FakeSerialPort two;
    one.open();
    two.open();
    // All four lines are high, yet no byte is stored, so no snapshot is taken and neither port's
    // levels are read.
    one.levels = {true, true, true, true};
    CaptureState state;
    state.BufIndex = 7;
    QCOMPARE(capture::drainPorts(state, one, two), TickOutcome::Continue);
    QCOMPARE(state.BufIndex, 7);
    QCOMPARE(one.levelReads, 0);
    QCOMPARE(two.levelReads, 0);
}

void CaptureTest::slotLimitTestedAfterDrain_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("outcome");
    // The limit is checked only once the ports are empty: a tick ending at 80000 continues and one
    // ending at 80001 ends. 79000 plus 1500 crosses 80000 during the drain yet stores all 1500
    // bytes before ending. A count already above 80000 ends even on a silent tick.
    QTest::newRow("ends at 80000") << 79998 << 2 << int(TickOutcome::Continue);
    QTest::newRow("ends at 80001") << 79998 << 3 << int(TickOutcome::End);
    QTest::newRow("passes 80000 mid-tick") << 79000 << 1500 << int(TickOutcome::End);
    QTest::newRow("already above, silent") << 80001 << 0 << int(TickOutcome::End);
    QTest::newRow("far below") << 0 << 5 << int(TickOutcome::Continue);
}

void CaptureTest::slotLimitTestedAfterDrain() {
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(int, outcome);
    FakeSerialPort one;
    FakeSerialPort two;
    one.open();
    two.open();
    // Only port 1 gets bytes; port 2 stays empty.
    one.queue(QByteArray(count, 'x'));
    CaptureState state;
    state.BufIndex = start;
    QCOMPARE(int(capture::drainPorts(state, one, two)), outcome);
    // The tick drains every waiting byte, whatever the limit.
    QCOMPARE(state.BufIndex, start + count);
    QVERIFY(one.pending.empty());
}

void CaptureTest::burstEndsAtLastIndex_data() {
    QTest::addColumn<bool>("port2Too");
    QTest::newRow("port 1 only") << false;
    QTest::newRow("both ports") << true;
}

void CaptureTest::burstEndsAtLastIndex() {
    // Bytes keep arriving while the tick drains: the drain stops at the last index and takes
    // no byte it cannot store.
    QFETCH(bool, port2Too);
    FakeSerialPort one;
    FakeSerialPort two;
    one.open();
    two.open();
    // The feed keeps port 1 supplied, so only the end of the arrays can stop the drain.
    EndlessFeed feed1(one);
    // Optional so that port 2 gets a feed only in the both-ports row; otherwise its queue stays
    // empty and its side of each slot stays 256.
    std::optional<EndlessFeed> feed2;
    if (port2Too)
        feed2.emplace(two);
    CaptureState state;
    const int32_t start = 79990;
    state.BufIndex = start;
    // A marker in the slot just before the new ones: the drain writes from start + 1 onward and
    // must leave it at -1.
    state.rxdBuf[start] = -1;
    QCOMPARE(capture::drainPorts(state, one, two), TickOutcome::End);
    QCOMPARE(state.BufIndex, capture::kLastIndex);
    // The arrays hold indices 0 to kLastIndex and do not grow to take more bytes.
    QCOMPARE(state.rxdBuf.size(), std::size_t(capture::kLastIndex + 1));
    // The new slots are start + 1 through kLastIndex, so a taken() equal to this shows no byte was
    // read that could not be stored.
    const int stored = capture::kLastIndex - start;
    QCOMPARE(feed1.taken(), stored);
    // Port 1's bytes go to rxdBuf and port 2's go to txdBuf. The feed's first value is 0, so slot
    // start + 1 holds 0 and the last slot holds (stored - 1) % 256.
    QCOMPARE(state.rxdBuf[start + 1], 0);
    QCOMPARE(state.rxdBuf[capture::kLastIndex], (stored - 1) % 256);
    if (feed2) {
        QCOMPARE(feed2->taken(), stored);
        QCOMPARE(state.txdBuf[capture::kLastIndex], (stored - 1) % 256);
    } else {
        QCOMPARE(state.txdBuf[capture::kLastIndex], 256);
    }
    QCOMPARE(state.rxdBuf[start], -1);
}

void CaptureTest::fullArraysReadNoByte() {
    FakeSerialPort one;
    FakeSerialPort two;
    one.open();
    two.open();
    one.queue(bytes({1, 2}));
    two.queue(bytes({3}));
    CaptureState state;
    // Already at the last index, the tick ends without reading, leaving two bytes in port 1 and
    // one in port 2.
    state.BufIndex = capture::kLastIndex;
    QCOMPARE(capture::drainPorts(state, one, two), TickOutcome::End);
    QCOMPARE(state.BufIndex, capture::kLastIndex);
    QCOMPARE(one.pending.size(), std::size_t(2));
    QCOMPARE(two.pending.size(), std::size_t(1));
}

void CaptureTest::snapshotMaskBits_data() {
    QTest::addColumn<LineLevels>("port1");
    QTest::addColumn<LineLevels>("port2");
    QTest::addColumn<int>("mask");
    // LineLevels fields go in the order CTS, DSR, DCD, RI. The mask bits are port 2 DCD 1, port 1
    // CTS 2, port 2 DSR 4, port 1 DSR 8, port 1 DCD 16 and port 1 RI 32. Port 2's CTS and RI add
    // nothing, so raising every line gives 63.
    QTest::newRow("nothing") << LineLevels{} << LineLevels{} << 0;
    QTest::newRow("port 2 DCD") << LineLevels{} << LineLevels{false, false, true, false} << 1;
    QTest::newRow("port 1 CTS") << LineLevels{true, false, false, false} << LineLevels{} << 2;
    QTest::newRow("port 2 DSR") << LineLevels{} << LineLevels{false, true, false, false} << 4;
    QTest::newRow("port 1 DSR") << LineLevels{false, true, false, false} << LineLevels{} << 8;
    QTest::newRow("port 1 DCD") << LineLevels{false, false, true, false} << LineLevels{} << 16;
    QTest::newRow("port 1 RI") << LineLevels{false, false, false, true} << LineLevels{} << 32;
    QTest::newRow("port 2 CTS and RI unused")
        << LineLevels{} << LineLevels{true, false, false, true} << 0;
    QTest::newRow("everything") << LineLevels{true, true, true, true}
                                << LineLevels{true, true, true, true} << 63;
}

void CaptureTest::snapshotMaskBits() {
    QFETCH(LineLevels, port1);
    QFETCH(LineLevels, port2);
    QFETCH(int, mask);
    FakeSerialPort one;
    FakeSerialPort two;
    one.open();
    two.open();
    one.levels = port1;
    two.levels = port2;
    QCOMPARE(capture::handshakeSnapshot(one, two), mask);
}

void CaptureTest::tickThroughWindow() {
    WindowFixture f;
    f.choosePorts();
    // Port 1's DCD stays high for the whole test, so every slot's mask is 16.
    f.port1()->levels.dcd = true;
    f.click("AcquirePB");
    QCOMPARE(f.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Stop"));
    f.port1()->queue(bytes({0x41, 0x42, 0x43}));
    f.port2()->queue(bytes({0x30}));
    // Runs one tick by hand instead of waiting for Timer1.
    f.window->Timer1_Action();
    QCOMPARE(slotsOf(f.window->capture()),
             (QList<CaptureSlot>{{65, 48, 16}, {66, 256, 16}, {67, 256, 16}}));
    // A silent tick appends nothing.
    f.window->Timer1_Action();
    QCOMPARE(f.window->capture().BufIndex, 3);
    // Bytes that arrive later land in the next tick, without waiting for a test call.
    f.port2()->queue(bytes({0}));
    // QTRY_COMPARE spins the event loop, so here the window's own repeating Timer1 stores the
    // byte.
    QTRY_COMPARE(f.window->capture().BufIndex, 4);
    QCOMPARE(slotsOf(f.window->capture(), 4), (QList<CaptureSlot>{{256, 0, 16}}));
}

void CaptureTest::restartBeginsAtSlotOne() {
    WindowFixture f;
    f.choosePorts();
    f.click("AcquirePB");
    f.port1()->queue(bytes({1, 2, 3, 4}));
    f.window->Timer1_Action();
    f.click("AcquirePB");
    QCOMPARE(f.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Acquire"));
    // Draws the stopped capture so the next start can be seen to clear every row.
    f.window->DisplayTimer_Action();
    for (const char* row : {"rxd", "txd", "rts", "cts", "dtr", "dsr", "dcd", "ri"})
        QVERIFY2(!f.row(row).isEmpty(), row);
    QCOMPARE(f.window->capture().BufIndex, 4);

    f.click("AcquirePB");
    QCOMPARE(f.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Stop"));
    // Starting again resets the slot count to 0 and OldBufIndex to -1, and empties all eight rows.
    QCOMPARE(f.window->capture().BufIndex, 0);
    QCOMPARE(f.window->capture().OldBufIndex, -1);
    for (const char* row : {"rxd", "txd", "rts", "cts", "dtr", "dsr", "dcd", "ri"})
        QVERIFY2(f.row(row).isEmpty(), row);
    f.port2()->queue(bytes({9}));
    f.window->Timer1_Action();
    QCOMPARE(slotsOf(f.window->capture()), (QList<CaptureSlot>{{256, 9, 0}}));
    // The old capture's entries above the new slot count are left in place.
    QCOMPARE(f.window->capture().rxdBuf[2], 2);
}

void CaptureTest::bytesWaitingAtStartAreDropped() {
    WindowFixture f;
    f.choosePorts();
    // Arrived after the ports were opened, before the first start.
    f.port1()->queue(bytes({0x41, 0x54, 0x0d}));
    f.port2()->queue(bytes({0x0d, 0x0a}));
    // Starting empties both queues, so the first tick after it stores nothing.
    f.click("AcquirePB");
    QVERIFY(f.port1()->pending.empty());
    QVERIFY(f.port2()->pending.empty());
    f.window->Timer1_Action();
    QCOMPARE(f.window->capture().BufIndex, 0);
    f.port2()->queue(bytes({0x4f}));
    f.window->Timer1_Action();
    QCOMPARE(slotsOf(f.window->capture()), (QList<CaptureSlot>{{256, 0x4f, 0}}));
    // Arrived while stopped: the next start drops them as well.
    f.click("AcquirePB");
    f.port1()->queue(bytes({1, 2}));
    f.click("AcquirePB");
    f.port1()->queue(bytes({3}));
    f.window->Timer1_Action();
    // Bytes 1 and 2, queued while stopped, were dropped by the restart; only 3, queued after it,
    // is stored.
    QCOMPARE(slotsOf(f.window->capture()), (QList<CaptureSlot>{{3, 256, 0}}));
}

void CaptureTest::timersFollowAcquisition_data() {
    QTest::addColumn<bool>("highSpeed");
    QTest::addColumn<bool>("gaps");
    QTest::newRow("live, no gaps") << false << false;
    QTest::newRow("high speed, no gaps") << true << false;
    QTest::newRow("live, gaps") << false << true;
    QTest::newRow("high speed, gaps") << true << true;
}

void CaptureTest::timersFollowAcquisition() {
    QFETCH(bool, highSpeed);
    QFETCH(bool, gaps);
    WindowFixture f;
    auto* timer1 = f.find<QTimer>("Timer1");
    auto* display = f.find<QTimer>("DisplayTimer");
    auto* gapTimer = f.find<QTimer>("TimeGapTimer");
    f.find<QCheckBox>("HSpeedCB")->setChecked(highSpeed);
    f.find<QCheckBox>("ShowTimeGapsCB")->setChecked(gaps);
    // Before any start, Timer1 is off whatever the check boxes say.
    QCOMPARE(timerMode(*timer1), TimerMode::Off);

    f.click("AcquirePB");
    QCOMPARE(timerMode(*timer1), TimerMode::Repeating);
    // While acquiring, Timer1 repeats every 10 ms. The display timer repeats every 500 ms unless
    // high speed is on, and the gap timer repeats every 200 ms only when gaps are shown.
    QCOMPARE(timer1->interval(), 10);
    QCOMPARE(timerMode(*display), highSpeed ? TimerMode::Off : TimerMode::Repeating);
    QCOMPARE(display->interval(), 500);
    QCOMPARE(timerMode(*gapTimer), gaps ? TimerMode::Repeating : TimerMode::Off);
    if (gaps)
        QCOMPARE(gapTimer->interval(), 200);

    f.click("AcquirePB");
    QCOMPARE(timerMode(*timer1), TimerMode::Off);
    // Stopping turns Timer1 and the gap timer off and leaves the display timer set to fire once,
    // for a last draw.
    QCOMPARE(timerMode(*display), TimerMode::Once);
    QCOMPARE(timerMode(*gapTimer), TimerMode::Off);
}

void CaptureTest::shortGapTimeRaisedAtStart_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("period");
    // A gap time below 50, or one that reads as no number, becomes 50 in both the field and the
    // timer period. 50 or more keeps the typed text, with the period rounded to whole milliseconds
    // (80.6 gives 81). Words after the number are ignored, so 300 ms gives 300.
    QTest::newRow("20") << "20"
                        << "50" << 50;
    QTest::newRow("not a number") << "abc"
                                  << "50" << 50;
    QTest::newRow("49.9") << "49.9"
                          << "50" << 50;
    QTest::newRow("exactly 50") << "50"
                                << "50" << 50;
    QTest::newRow("fraction rounded") << "80.6"
                                      << "80.6" << 81;
    QTest::newRow("words after") << "300 ms"
                                 << "300 ms" << 300;
}

void CaptureTest::shortGapTimeRaisedAtStart() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, period);
    WindowFixture f;
    auto* field = f.find<QLineEdit>("GapTimeEF");
    f.find<QCheckBox>("ShowTimeGapsCB")->setChecked(true);
    field->setText(typed);
    f.click("AcquirePB");
    QCOMPARE(field->text(), shown);
    QCOMPARE(field->palette().color(QPalette::Text), QColor(Qt::black));
    QCOMPARE(f.find<QTimer>("TimeGapTimer")->interval(), period);
    // The saved gap time is the text as typed, even when the field was rewritten to 50.
    QCOMPARE(f.window->capture().GapTimeForSave, typed);
}

void CaptureTest::savedSettingsCopiedAtStart() {
    WindowFixture f;
    f.find<QCheckBox>("HSpeedCB")->setChecked(true);
    f.find<QLineEdit>("TimeGapCharEF")->setText(QStringLiteral("*ab"));
    f.find<QLineEdit>("GapTimeEF")->setText(QStringLiteral("120"));
    f.click("AcquirePB");
    const CaptureState& state = f.window->capture();
    QCOMPARE(state.HSpeedForSave, true);
    // ShowTimeGapsCB was left unchecked, so the saved gap flag is false while the high-speed flag
    // is true.
    QCOMPARE(state.TimeGapForSave, false);
    QCOMPARE(state.GapCharsForSave, QStringLiteral("*ab"));
    QCOMPARE(state.GapTimeForSave, QStringLiteral("120"));
    // The gap characters reach the renderer as bytes.
    QCOMPARE(f.window->rendered().TGC, QByteArray("*ab"));
}

void CaptureTest::speedOptionWaitsForNextStart() {
    WindowFixture f;
    f.click("AcquirePB");
    // Toggled while acquiring: the display timer keeps its mode, and the saved flag keeps the
    // value taken at start.
    f.click("HSpeedCB");
    QCOMPARE(timerMode(*f.find<QTimer>("DisplayTimer")), TimerMode::Repeating);
    QCOMPARE(f.window->capture().HSpeedForSave, false);
}

void CaptureTest::highSpeedDrawsOnceAfterStop() {
    WindowFixture f;
    f.find<QComboBox>("SerialPortPopup")->setCurrentIndex(1);
    f.find<QCheckBox>("HSpeedCB")->setChecked(true);
    f.click("AcquirePB");
    f.port1()->queue("ABC");
    QTRY_COMPARE(f.window->capture().BufIndex, 3);
    // This wait is longer than the 500 ms display period, yet with high speed on nothing is drawn
    // while acquiring.
    QTest::qWait(600);
    QVERIFY(f.row("rxd").isEmpty());
    f.click("AcquirePB");
    // Stopping does not draw at once. The single-shot display timer later draws rxd as hex bytes
    // and is then off.
    QVERIFY(f.row("rxd").isEmpty());
    QTRY_COMPARE(f.row("rxd"), QStringLiteral("41 42 43 "));
    QCOMPARE(timerMode(*f.find<QTimer>("DisplayTimer")), TimerMode::Off);
}

void CaptureTest::limitEndsAcquisition_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ends");
    // The same 80000 rule holds through the window: 79990 + 10 ends at 80000 and keeps acquiring,
    // while 79990 + 11 or more stops it.
    QTest::newRow("tick ends at 80000") << 79990 << 10 << false;
    QTest::newRow("tick ends at 80001") << 79990 << 11 << true;
    QTest::newRow("tick passes far above") << 79990 << 5000 << true;
}

void CaptureTest::limitEndsAcquisition() {
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(bool, ends);
    WindowFixture f;
    f.choosePorts();
    f.find<QCheckBox>("ShowTimeGapsCB")->setChecked(true);
    f.click("AcquirePB");
    f.window->capture().BufIndex = start;
    f.port1()->queue(QByteArray(count, 'z'));
    f.window->Timer1_Action();
    QCOMPARE(f.window->capture().BufIndex, start + count);
    // Reaching the limit stops acquisition as the Stop button does, and no message is shown. The
    // button then reads Acquire, Timer1 and the gap timer are off, and the display timer fires
    // once.
    QCOMPARE(f.find<QPushButton>("AcquirePB")->text(),
             ends ? QStringLiteral("Acquire") : QStringLiteral("Stop"));
    QCOMPARE(timerMode(*f.find<QTimer>("Timer1")), ends ? TimerMode::Off : TimerMode::Repeating);
    QCOMPARE(timerMode(*f.find<QTimer>("DisplayTimer")),
             ends ? TimerMode::Once : TimerMode::Repeating);
    QCOMPARE(timerMode(*f.find<QTimer>("TimeGapTimer")),
             ends ? TimerMode::Off : TimerMode::Repeating);
    QVERIFY(f.dialogs.messages.isEmpty());
}

void CaptureTest::burstEndsAcquisitionAtLastIndex() {
    WindowFixture f;
    f.choosePorts();
    f.click("AcquirePB");
    // Set directly after start, so the tick begins 79000 slots in.
    f.window->capture().BufIndex = 79000;
    EndlessFeed feed(*f.port1());
    f.window->Timer1_Action();
    // The drain takes kLastIndex - 79000 bytes from the endless feed and then stops the
    // acquisition.
    QCOMPARE(f.window->capture().BufIndex, capture::kLastIndex);
    QCOMPARE(feed.taken(), capture::kLastIndex - 79000);
    QCOMPARE(f.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Acquire"));
    QCOMPARE(timerMode(*f.find<QTimer>("Timer1")), TimerMode::Off);
    QCOMPARE(timerMode(*f.find<QTimer>("DisplayTimer")), TimerMode::Once);
    // feed is destroyed before the fixture that owns the port, and its hook captures feed's this,
    // so the hook is cleared while feed still exists.
    f.port1()->onRead = nullptr;
}

void CaptureTest::lineChangeAppendsSnapshot_data() {
    QTest::addColumn<int>("reporter");
    QTest::newRow("port 1 reports") << 1;
    QTest::newRow("port 2 reports") << 2;
}

void CaptureTest::lineChangeAppendsSnapshot() {
    QFETCH(int, reporter);
    WindowFixture f;
    f.choosePorts();
    // A line-change notification from either port must append the same kind of slot.
    FakeSerialPort* port = reporter == 1 ? f.port1() : f.port2();
    f.click("AcquirePB");
    f.port1()->queue(bytes({5}));
    f.window->Timer1_Action();
    f.port1()->levels.cts = true;
    // A line change appends {256, 256, mask}: no byte on either side, with the mask taken from the
    // snapshot. Here CTS on port 1 gives 2, and adding port 2's DCD then gives 3.
    port->raiseLineChange();
    // A second notification with nothing changed still appends its own slot.
    f.port2()->levels.dcd = true;
    port->raiseLineChange();
    port->raiseLineChange();
    QCOMPARE(slotsOf(f.window->capture()),
             (QList<CaptureSlot>{{5, 256, 0}, {256, 256, 2}, {256, 256, 3}, {256, 256, 3}}));
}

void CaptureTest::lineChangeWhileIdle() {
    WindowFixture f;
    f.choosePorts();
    f.click("AcquirePB");
    f.port1()->queue(bytes({1, 2}));
    f.window->Timer1_Action();
    f.click("AcquirePB");
    // Acquisition is stopped, yet the notification still appends slot 3 with port 2's DSR (4).
    f.port2()->levels.dsr = true;
    f.port2()->raiseLineChange();
    QCOMPARE(slotsOf(f.window->capture()),
             (QList<CaptureSlot>{{1, 256, 0}, {2, 256, 0}, {256, 256, 4}}));
    f.click("AcquirePB");
    // The restart discards the line-change slot too, but DSR stays high, so the new slot's mask is
    // again 4.
    QCOMPARE(f.window->capture().BufIndex, 0);
    f.port1()->queue(bytes({7}));
    f.window->Timer1_Action();
    QCOMPARE(slotsOf(f.window->capture()), (QList<CaptureSlot>{{7, 256, 4}}));
}

void CaptureTest::lineChangeWithFullArrays() {
    WindowFixture f;
    // No acquisition is started, and notifications append all the same.
    CaptureState& state = f.window->capture();
    state.BufIndex = capture::kLastIndex - 1;
    // From kLastIndex - 1, one notification fills the last index, with 256 for rxd; later
    // notifications from either port append nothing.
    f.port1()->raiseLineChange();
    QCOMPARE(state.BufIndex, capture::kLastIndex);
    QCOMPARE(state.rxdBuf[capture::kLastIndex], 256);
    f.port1()->raiseLineChange();
    f.port2()->raiseLineChange();
    QCOMPARE(state.BufIndex, capture::kLastIndex);
}

void CaptureTest::portsWatchTheirLines() {
    WindowFixture f;
    // Port 1 reports every line, while port 2 reports only DCD and DSR, the two port 2 lines that
    // count in the mask.
    QCOMPARE(f.port1()->watchedLines(), SerialPort::kAllLines);
    QCOMPARE(f.port2()->watchedLines(), SerialPort::kDcd | SerialPort::kDsr);
}

// QTEST_MAIN builds a full application object, which the window's widgets need.
QTEST_MAIN(CaptureTest)
#include "test_capture.moc"
