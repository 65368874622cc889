// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of the eight rows (capture/Rows.h) against what each reader of it must see: the
// levels the snapshot takes, the RTAC control-line bits, the window's rows and their names, the
// 9-pin DTE wiring and the tooltip.
#include "capture/CaptureState.h"
#include "capture/Rows.h"
#include "display/Renderer.h"
#include "display/SlotInfo.h"
#include "pins/PinLabels.h"
#include "stream/RecordBuilder.h"
#include "support/FakeSerialPort.h"
#include "support/WindowFixture.h"
#include "widgets/TraceRow.h"

#include <QLabel>
#include <QTest>

class RowsTest : public QObject {
    Q_OBJECT
private slots:
    // Each handshake input raised alone: the row that shows it, its mask bit and its RTAC bit
    // (the link type's own numbers, written here independently of the table).
    void eachInputHasItsRow_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int32_t>("mask");
        QTest::addColumn<int>("rtac");
        QTest::newRow("J5 DCD") << 2 << "dcd"
                                << "rts" << 1 << 0x08;
        QTest::newRow("J4 CTS") << 1 << "cts"
                                << "cts" << 2 << 0x01;
        QTest::newRow("J5 DSR") << 2 << "dsr"
                                << "dtr" << 4 << 0x10;
        QTest::newRow("J4 DSR") << 1 << "dsr"
                                << "dsr" << 8 << 0x04;
        QTest::newRow("J4 DCD") << 1 << "dcd"
                                << "dcd" << 16 << 0x02;
        QTest::newRow("J4 RI") << 1 << "ri"
                               << "ri" << 32 << 0x20;
    }
    void eachInputHasItsRow() {
        QFETCH(int, port);
        QFETCH(QString, input);
        QFETCH(QString, row);
        QFETCH(int32_t, mask);
        QFETCH(int, rtac);
        FakeSerialPort one;
        FakeSerialPort two;
        one.open();
        two.open();
        LineLevels& levels = port == 1 ? one.levels : two.levels;
        levels.cts = input == "cts";
        levels.dsr = input == "dsr";
        levels.dcd = input == "dcd";
        levels.ri = input == "ri";
        QCOMPARE(capture::handshakeSnapshot(one, two), mask);
        QCOMPARE(int(capture::rtacLines(mask)), rtac);
        int shown = -1;
        for (size_t r = 0; r < capture::kRows.size(); ++r)
            if (capture::kRows[r].maskBit == mask)
                shown = int(r);
        QVERIFY(shown >= capture::kDataRows);
        QCOMPARE(QString::fromLatin1(capture::kRows[size_t(shown)].name), row);
    }

    // A port's inputs to a slot's mask and a mask to a port's levels, as the recorder and the
    // converter's replay map them from the table, against the wiring written out here: every
    // combination of the four inputs on each port. Bits of the other port in the mask leave the
    // port's levels alone, and a snapshot of the levels gives the port's bits back.
    void inputsMapToTheMaskAndBack_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("inputs");
        for (const int port : {1, 2})
            for (int inputs = 0; inputs < 16; ++inputs)
                QTest::addRow("port %d inputs %d", port, inputs) << port << inputs;
    }
    void inputsMapToTheMaskAndBack() {
        QFETCH(int, port);
        QFETCH(int, inputs);
        const bool cts = inputs & SerialPort::kCts;
        const bool dsr = inputs & SerialPort::kDsr;
        const bool dcd = inputs & SerialPort::kDcd;
        const bool ri = inputs & SerialPort::kRi;
        // J4: CTS 2, DSR 8, DCD 16, RI 32. J5: DCD 1 (drawn as RTS), DSR 4 (drawn as DTR).
        const int32_t mask = port == 1
                                 ? (cts ? 2 : 0) | (dsr ? 8 : 0) | (dcd ? 16 : 0) | (ri ? 32 : 0)
                                 : (dcd ? 1 : 0) | (dsr ? 4 : 0);
        const int32_t otherPort = port == 1 ? 1 | 4 : 2 | 8 | 16 | 32;
        const LineLevels levels =
            port == 1 ? LineLevels{cts, dsr, dcd, ri} : LineLevels{false, dsr, dcd, false};
        const capture::Port which = port == 1 ? capture::Port::J4 : capture::Port::J5;

        QCOMPARE(capture::maskOfInputs(which, inputs), mask);
        QCOMPARE(stream::RecordBuilder::maskBits(port, inputs), mask);
        QVERIFY(capture::levelsOfMask(which, mask) == levels);
        QVERIFY(capture::levelsOfMask(which, mask | otherPort) == levels);
        FakeSerialPort one;
        FakeSerialPort two;
        one.open();
        two.open();
        (port == 1 ? one : two).levels = capture::levelsOfMask(which, mask);
        QCOMPARE(capture::handshakeSnapshot(one, two), mask);
    }

    void everyLineCounts() {
        QCOMPARE(capture::kLineBits, 63);
        QCOMPARE(int(capture::rtacLines(capture::kLineBits)), 0x3F);
        QCOMPARE(int(capture::rtacLines(64 | 128)), 0); // not a line
    }

    // The window makes its rows from the table: named, placed top to bottom in its order, with
    // the table's names beside them on both sides.
    void theWindowFollowsTheTable() {
        WindowFixture f;
        int previousTop = -1;
        for (size_t r = 0; r < capture::kRows.size(); ++r) {
            const capture::Row& row = capture::kRows[r];
            auto* trace = f.find<TraceRow>(row.name);
            QVERIFY2(trace->y() > previousTop, row.name);
            previousTop = trace->y();
            int named = 0;
            for (QLabel* label : f.window->findChildren<QLabel*>()) {
                if (label->text() == QLatin1String(row.label) && qAbs(label->y() - trace->y()) <= 1)
                    ++named;
            }
            QVERIFY2(named == 2, row.name);
        }
    }

    // RenderedRows::row(n) is the string of the table's row n.
    void renderedRowsFollowTheTable() {
        display::RenderedRows rows;
        for (int r = 0; r < int(capture::kRows.size()); ++r)
            rows.row(r) = QString::fromLatin1(capture::kRows[size_t(r)].name);
        QCOMPARE((QStringList{rows.rxdStr, rows.txdStr, rows.rtsStr, rows.ctsStr, rows.dtrStr,
                              rows.dsrStr, rows.dcdStr, rows.riStr}),
                 (QStringList{"rxd", "txd", "rts", "cts", "dtr", "dsr", "dcd", "ri"}));
    }

    // The 9-pin DTE wiring names the rows as the table does.
    void dteWiringNamesTheRowsAsTheTable() {
        const std::optional<pins::Wiring> dte = pins::wiringAt(0);
        QVERIFY(dte);
        for (size_t r = 0; r < capture::kRows.size(); ++r)
            QCOMPARE(QString::fromLatin1((*dte)[r].name),
                     QString::fromLatin1(capture::kRows[r].label));
    }

    // Without a wiring the tooltip names every row by the port and input the table gives it.
    void tooltipNamesTheInputs() {
        capture::CaptureState state;
        state.appendSlot(capture::kNoByte, capture::kNoByte, 0);
        const QStringList lines =
            display::slotDescription(state, 1, std::nullopt).split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(1),
                 (QStringList{"J4 RxD: no byte", "J5 RxD: no byte", "J5 DCD: low", "J4 CTS: low",
                              "J5 DSR: low", "J4 DSR: low", "J4 DCD: low", "J4 RI: low"}));
    }
};

QTEST_MAIN(RowsTest)
#include "test_rows.moc"
