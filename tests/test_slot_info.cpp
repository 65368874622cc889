// SPDX-License-Identifier: GPL-3.0-or-later
// What the tooltip of a cell says about its slot, and which slot a cell of a row belongs to.
#include "display/SlotInfo.h"

#include <QTest>

namespace {

// Slots 1..4: a byte, a control byte, no byte on port 1, a gap marker.
capture::CaptureState sample() {
    // Slot 1 raises port 1 CTS and port 2 DCD, slot 2 raises RI, slot 3 raises all six lines and
    // slot 4 none. The tooltips below read these as high or low.
    capture::CaptureState state;
    state.appendSlot('A', capture::kNoByte, capture::kPort1Cts | capture::kPort2Dcd);
    state.appendSlot(0x1B, 0x0D, capture::kPort1Ri);
    state.appendSlot(capture::kNoByte, 0xE9, 63);
    state.appendSlot(capture::kGapMarker, capture::kGapMarker, 0);
    return state;
}

} // namespace

class SlotInfoTest : public QObject {
    Q_OBJECT
private slots:
    // Wiring 0 is 9-pin DTE, 1 is 9-pin DCE and 2 is Mini-8, and -1 gives lines naming only the
    // port and input. Each line pairs a row's pin name with the input that carries it. A row the
    // wiring leaves unnamed, such as Mini-8's J5 DCD, shows only its input.
    void slotDescription_data() {
        QTest::addColumn<int>("wiring");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("text");
        QTest::newRow("9-pin DTE, a byte") << 0 << 1
                                           << "Slot 1 of 4\n"
                                              "RxD (Pin2) via J4 RxD: 41 hex, 65 decimal, 'A'\n"
                                              "TxD (Pin3) via J5 RxD: no byte\n"
                                              "RTS (Pin7) via J5 DCD: high\n"
                                              "CTS (Pin8) via J4 CTS: high\n"
                                              "DTR (Pin4) via J5 DSR: low\n"
                                              "DSR (Pin6) via J4 DSR: low\n"
                                              "DCD (Pin1) via J4 DCD: low\n"
                                              "RI (Pin9) via J4 RI: low";
        QTest::newRow("9-pin DTE, control bytes")
            << 0 << 2
            << "Slot 2 of 4\n"
               "RxD (Pin2) via J4 RxD: 1B hex, 27 decimal, ESC\n"
               "TxD (Pin3) via J5 RxD: 0D hex, 13 decimal, CR\n"
               "RTS (Pin7) via J5 DCD: low\n"
               "CTS (Pin8) via J4 CTS: low\n"
               "DTR (Pin4) via J5 DSR: low\n"
               "DSR (Pin6) via J4 DSR: low\n"
               "DCD (Pin1) via J4 DCD: low\n"
               "RI (Pin9) via J4 RI: high";
        QTest::newRow("Mini-8, no byte") << 2 << 3
                                         << "Slot 3 of 4\n"
                                            "RxD (Pin5) via J4 RxD: no byte\n"
                                            "TxD (Pin3) via J5 RxD: E9 hex, 233 decimal, '\u00E9'\n"
                                            "J5 DCD: high\n"
                                            "HSKi (Pin2) via J4 CTS: high\n"
                                            "HSKo (Pin1) via J5 DSR: high\n"
                                            "J4 DSR: high\n"
                                            "GPi (Pin7) via J4 DCD: high\n"
                                            "GPi (Pin7) via J4 RI: high";
        QTest::newRow("Mini-8, a gap marker") << 2 << 4
                                              << "Slot 4 of 4\n"
                                                 "RxD (Pin5) via J4 RxD: gap marker\n"
                                                 "TxD (Pin3) via J5 RxD: gap marker\n"
                                                 "J5 DCD: low\n"
                                                 "HSKi (Pin2) via J4 CTS: low\n"
                                                 "HSKo (Pin1) via J5 DSR: low\n"
                                                 "J4 DSR: low\n"
                                                 "GPi (Pin7) via J4 DCD: low\n"
                                                 "GPi (Pin7) via J4 RI: low";
        // DCE swaps the roles: J4 RxD is drawn as TxD and J5 DCD as CTS. It names no pin for J4
        // DCD or J4 RI.
        QTest::newRow("9-pin DCE, a control byte")
            << 1 << 2
            << "Slot 2 of 4\n"
               "TxD (Pin3) via J4 RxD: 1B hex, 27 decimal, ESC\n"
               "RxD (Pin2) via J5 RxD: 0D hex, 13 decimal, CR\n"
               "CTS (Pin8) via J5 DCD: low\n"
               "RTS (Pin7) via J4 CTS: low\n"
               "DSR (Pin6) via J5 DSR: low\n"
               "DTR (Pin4) via J4 DSR: low\n"
               "J4 DCD: low\n"
               "J4 RI: high";
        QTest::newRow("no wiring chosen") << -1 << 1
                                          << "Slot 1 of 4\n"
                                             "J4 RxD: 41 hex, 65 decimal, 'A'\n"
                                             "J5 RxD: no byte\n"
                                             "J5 DCD: high\n"
                                             "J4 CTS: high\n"
                                             "J5 DSR: low\n"
                                             "J4 DSR: low\n"
                                             "J4 DCD: low\n"
                                             "J4 RI: low";
        // Slots are numbered from 1 up to BufIndex (4 here), so 0 and 5 give an empty description.
        QTest::newRow("slot 0 is no slot") << 0 << 0 << QString();
        QTest::newRow("past the last slot") << 0 << 5 << QString();
    }
    void slotDescription() {
        QFETCH(int, wiring);
        QFETCH(int, slot);
        QTEST(display::slotDescription(sample(), slot, pins::wiringAt(wiring)), "text");
    }

    // A byte gives two hex digits, its decimal value, and then its control name or the quoted
    // character. 256 and 257 have their own words, and any other value outside 0..255 is printed
    // as "not a byte".
    void channelValueText_data() {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("NUL") << 0 << "00 hex, 0 decimal, NUL";
        QTest::newRow("LF") << 10 << "0A hex, 10 decimal, LF";
        QTest::newRow("US") << 31 << "1F hex, 31 decimal, US";
        QTest::newRow("space") << 32 << "20 hex, 32 decimal, space";
        QTest::newRow("tilde") << 126 << "7E hex, 126 decimal, '~'";
        QTest::newRow("DEL") << 127 << "7F hex, 127 decimal, DEL";
        QTest::newRow("C1 CSI") << 0x9B << "9B hex, 155 decimal, CSI";
        QTest::newRow("no-break space") << 0xA0 << "A0 hex, 160 decimal, NBSP";
        QTest::newRow("soft hyphen") << 0xAD << "AD hex, 173 decimal, SHY";
        QTest::newRow("y with diaeresis") << 0xFF << "FF hex, 255 decimal, '\u00FF'";
        QTest::newRow("no byte") << 256 << "no byte";
        QTest::newRow("gap marker") << 257 << "gap marker";
        QTest::newRow("hand-edited, too large") << 300 << "300, not a byte";
        QTest::newRow("hand-edited, negative") << -1 << "-1, not a byte";
    }
    void channelValueText() {
        QFETCH(int, value);
        QTEST(display::channelValueText(value), "text");
    }

    // Names exist for 0x00..0x1F (32), 0x7F..0x9F (33), NBSP and SHY, 67 in all. Removing
    // duplicates must leave 67, so no two bytes share a name.
    void everyControlByteHasItsOwnName() {
        QStringList names;
        for (int byte = 0; byte < 256; ++byte) {
            const QString name = display::controlName(byte);
            const bool control =
                byte < 0x20 || (byte >= 0x7F && byte < 0xA0) || byte == 0xA0 || byte == 0xAD;
            QCOMPARE(!name.isEmpty(), control);
            if (control)
                names << name;
        }
        QCOMPARE(names.size(), 67);
        names.removeDuplicates();
        QCOMPARE(names.size(), 67);
    }

    // slotAtCell turns a cell of port 1's data row into a 1-based slot, or 0 outside the row. In
    // hex, cell 5 is 5 / 3 = 1 and gives slot 2, and cell 12 is past the 4 * 3 = 12 cells.
    // gapCells is the width a no-byte or gap slot draws.
    void slotAtCell_data() {
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<int>("gapCells");
        QTest::addColumn<int>("cell");
        QTest::addColumn<int>("slot");
        // Port 1 of the sample: 'A', ESC, no byte, gap marker.
        QTest::newRow("hex, first cell") << false << 3 << 0 << 1;
        QTest::newRow("hex, last cell of slot 2") << false << 3 << 5 << 2;
        QTest::newRow("hex, last cell") << false << 3 << 11 << 4;
        QTest::newRow("hex, past the end") << false << 3 << 12 << 0;
        QTest::newRow("ASCII, one cell a slot") << true << 1 << 2 << 3;
        // An empty gap text draws nothing for the slot without a byte and the marker.
        QTest::newRow("ASCII, empty gap text, first") << true << 0 << 0 << 1;
        QTest::newRow("ASCII, empty gap text, second") << true << 0 << 1 << 2;
        QTest::newRow("ASCII, empty gap text, past the end") << true << 0 << 2 << 0;
        QTest::newRow("a negative cell") << false << 3 << -1 << 0;
    }
    void slotAtCell() {
        QFETCH(bool, ascii);
        QFETCH(int, gapCells);
        QFETCH(int, cell);
        const capture::CaptureState state = sample();
        // Passes port 1's buffer and the slot count, so the lookup walks the same values the RxD
        // row draws.
        QTEST(display::slotAtCell(state.rxdBuf, state.BufIndex,
                                  ascii ? display::Format::Ascii : display::Format::Hex, gapCells,
                                  cell),
              "slot");
    }
};

// No application object is created, because these functions read only the capture passed to them.
QTEST_APPLESS_MAIN(SlotInfoTest)
#include "test_slot_info.moc"
