// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/CaptureState.h"
#include "display/Renderer.h"
#include "files/CaptureFile.h"

#include <QHash>
#include <QTest>

using display::Format;

namespace {

// Slots as a file holds them: port 2's value first.
using files::Slot;

// A capture and the rows drawn from it, as the window holds them.
struct Drawing : capture::CaptureState, display::RenderedRows {};

// Drawing is both the capture that renderRows reads and the set of rows it writes, so the same
// object goes in as source and destination.
void draw(Drawing& drawing, Format format) {
    display::renderRows(drawing, format, drawing);
}

// A capture holding exactly these slots.
void load(Drawing& state, const QList<Slot>& run, const QByteArray& tgc) {
    // Setting the counter to zero before appending makes the capture hold exactly the given run;
    // QVERIFY fails the test if appendSlot refuses a slot.
    state.BufIndex = 0;
    for (const Slot& s : run)
        QVERIFY(state.appendSlot(s.rxd, s.txd, s.mask));
    // TGC is set after the slots. The rows draw these bytes for a slot that has no byte or a gap
    // marker.
    state.TGC = tgc;
}

// Lists the handshake rows in table order (rts, cts, dtr, dsr, dcd, ri), so a data column can
// compare all six at once.
QStringList handshakeRows(const Drawing& s) {
    return {s.rtsStr, s.ctsStr, s.dtrStr, s.dsrStr, s.dcdStr, s.riStr};
}

QString repeated(QChar ch, qsizetype count) {
    return QString(count, ch);
}

// A raised handshake line draws this cell and a low one draws "_". kReplacement is the cell drawn
// for a value or gap byte that has no glyph.
const QChar kHigh(u'\u2014');
const QChar kReplacement(u'\uFFFD');

} // namespace

// QFETCH and addColumn need these metatypes to carry Slot, QList<Slot> and Format through the data
// tables.
Q_DECLARE_METATYPE(Slot)
Q_DECLARE_METATYPE(Format)

class RendererTest : public QObject {
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void emptyCaptureEmptiesEveryRow_data();
    void emptyCaptureEmptiesEveryRow();
    void everyByteKeepsItsCells_data();
    void everyByteKeepsItsCells();
    void byteGlyph_data();
    void byteGlyph();
    void everyByteHasAVisibleCellOfItsOwn();
    void gapText_data();
    void gapText();
    void gapCells_data();
    void gapCells();
    void brokenGapCharacterKeepsOneCellPerSlot();
    void redrawLeavesTheShownTextsAlone();
    void slotCounterBeyondTheArraysIsBounded();
};

// The brace lists give port 2's value (TxD row) first, then port 1's (RxD row), then the mask.
// ASCII takes one cell per slot and hex takes three. In hex, 256 (no byte) draws three blanks,
// while 257 (gap marker) draws the gap text.
void RendererTest::rows_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<QByteArray>("tgc");
    QTest::addColumn<QList<Slot>>("run");
    QTest::addColumn<QString>("txd");
    QTest::addColumn<QString>("rxd");
    QTest::addColumn<QStringList>("handshake"); // rts, cts, dtr, dsr, dcd, ri

    const QStringList lowOnce(6, QStringLiteral("_"));
    QTest::newRow("ascii: a byte on port 1, none on port 2")
        << Format::Ascii << QByteArray("-") << QList<Slot>{{256, 65, 0}} << "-"
        << "A" << lowOnce;
    // Hex slots {10,256}, {257,257} and {99,0} give TxD "0A ", "-  ", "63 " and RxD "   ", "-  ",
    // "00 ". Nine cells for three slots, so each handshake row is nine "_".
    QTest::newRow("hex: byte, gap marker and byte on both rows")
        << Format::Hex << QByteArray("-  ") << QList<Slot>{{10, 256, 0}, {257, 257, 0}, {99, 0, 0}}
        << "0A -  63 "
        << "   -  00 " << QStringList(6, QStringLiteral("_________"));
    // In ASCII, CR and LF draw the gap text instead of a control glyph, while hex shows them as
    // ordinary two-digit bytes.
    QTest::newRow("ascii: carriage return and line feed draw the gap text")
        << Format::Ascii << QByteArray("*") << QList<Slot>{{13, 10, 0}, {10, 13, 0}} << "**"
        << "**" << QStringList(6, QStringLiteral("__"));
    QTest::newRow("hex: carriage return and line feed are plain bytes")
        << Format::Hex << QByteArray("*  ") << QList<Slot>{{13, 10, 0}} << "0D "
        << "0A " << QStringList(6, QStringLiteral("___"));
    QTest::newRow("ascii: byte 0 is a byte, not an empty position")
        << Format::Ascii << QByteArray("-") << QList<Slot>{{0, 256, 0}} << QString(QChar(u'\u2400'))
        << "-" << lowOnce;
    QTest::newRow("hex: uppercase digits, leading zero")
        << Format::Hex << QByteArray("-  ") << QList<Slot>{{0xAB, 0x0F, 0}, {255, 1, 0}} << "AB FF "
        << "0F 01 " << QStringList(6, QStringLiteral("______"));
    // Mask bits 1, 2, 4, 8, 16 and 32 raise rts, cts, dtr, dsr, dcd and ri in that order, so 63
    // raises all six. In hex each raised line fills all three cells of the slot.
    QTest::newRow("ascii: mask 63 raises every handshake row")
        << Format::Ascii << QByteArray("-") << QList<Slot>{{256, 256, 63}} << "-"
        << "-" << QStringList(6, QString(kHigh));
    QTest::newRow("hex: mask 63 raises every handshake row")
        << Format::Hex << QByteArray("-  ") << QList<Slot>{{256, 256, 63}} << "   "
        << "   " << QStringList(6, repeated(kHigh, 3));
    QTest::newRow("ascii: mask 64 has no row")
        << Format::Ascii << QByteArray("-") << QList<Slot>{{256, 256, 64}} << "-"
        << "-" << lowOnce;
    // Of 64|128|32|1 only bits 1 and 32 name rows, so just rts and ri go high.
    QTest::newRow("ascii: bits above 32 are ignored")
        << Format::Ascii << QByteArray("-") << QList<Slot>{{256, 256, 64 | 128 | 32 | 1}} << "-"
        << "-" << QStringList{QString(kHigh), "_", "_", "_", "_", QString(kHigh)};
    const QString h(kHigh);
    QTest::newRow("ascii: one bit per row, in row order")
        << Format::Ascii << QByteArray("-")
        << QList<Slot>{{256, 256, 1}, {256, 256, 2},  {256, 256, 4},
                       {256, 256, 8}, {256, 256, 16}, {256, 256, 32}}
        << "------"
        << "------" << QStringList{h + "_____",      "_" + h + "____", "__" + h + "___",
                                   "___" + h + "__", "____" + h + "_", "_____" + h};
    // With empty TGC, ASCII draws nothing for no byte, gap markers, CR or LF. So TxD keeps only
    // "C" and RxD only "AB", while the handshake rows still take one cell for each of the four
    // slots.
    QTest::newRow("ascii: an empty gap text makes the data rows shorter")
        << Format::Ascii << QByteArray()
        << QList<Slot>{{256, 65, 0}, {257, 257, 0}, {10, 66, 0}, {67, 13, 0}} << "C"
        << "AB" << QStringList(6, QStringLiteral("____"));
    QTest::newRow("hex: an empty gap text drops only gap markers")
        << Format::Hex << QByteArray() << QList<Slot>{{256, 65, 0}, {257, 257, 0}} << "   "
        << "41 " << QStringList(6, QStringLiteral("______"));
    // In ASCII, values outside 0..255 other than 256 draw kReplacement. In hex they show their low
    // eight bits: 1000 is 0x3E8 and draws "E8", and -1 draws "FF".
    QTest::newRow("ascii: values a file can hold beyond the channel values")
        << Format::Ascii << QByteArray("-") << QList<Slot>{{258, -1, 0}, {1000, 256, 0}}
        << QString(2, kReplacement) << QString(kReplacement) + "-"
        << QStringList(6, QStringLiteral("__"));
    QTest::newRow("hex: values a file can hold beyond the channel values")
        << Format::Hex << QByteArray("-  ") << QList<Slot>{{258, -1, 0}, {1000, 256, 0}} << "02 E8 "
        << "FF    " << QStringList(6, QStringLiteral("______"));
}

// QTEST compares each rendered row with the data column of the same name without a separate
// QFETCH.
void RendererTest::rows() {
    QFETCH(Format, format);
    QFETCH(QByteArray, tgc);
    QFETCH(QList<Slot>, run);
    Drawing state;
    load(state, run, tgc);
    draw(state, format);
    QTEST(state.txdStr, "txd");
    QTEST(state.rxdStr, "rxd");
    QTEST(handshakeRows(state), "handshake");
}

// A counter of -1 must draw like zero slots.
void RendererTest::emptyCaptureEmptiesEveryRow_data() {
    QTest::addColumn<int32_t>("bufIndex");
    QTest::newRow("no slots") << 0;
    QTest::newRow("a counter below zero") << -1;
}

void RendererTest::emptyCaptureEmptiesEveryRow() {
    QFETCH(int32_t, bufIndex);
    Drawing state;
    load(state, {{65, 66, 63}, {67, 68, 0}}, "-");
    draw(state, Format::Ascii);
    QCOMPARE(state.rxdStr, QStringLiteral("BD")); // a first redraw filled the rows
    // Only the counter changes and the slot arrays keep both slots, so the empty rows show that
    // the counter alone decides how many slots are drawn.
    state.BufIndex = bufIndex;
    draw(state, Format::Ascii);
    for (const QString& row : QStringList{state.txdStr, state.rxdStr} + handshakeRows(state))
        QVERIFY(row.isEmpty());
}

// cellsPerSlot is 1 for ASCII and 3 for hex. The gap texts include lead bytes cut from their
// characters and multi-byte characters, whose drawn width must still match.
void RendererTest::everyByteKeepsItsCells_data() {
    QTest::addColumn<Format>("format");
    QTest::addColumn<QByteArray>("tgc");
    QTest::addColumn<int>("cellsPerSlot");
    QTest::newRow("ascii") << Format::Ascii << QByteArray("-") << 1;
    QTest::newRow("ascii, a two-byte character cut to its first byte")
        << Format::Ascii << QByteArray("\xC3") << 1;
    QTest::newRow("hex") << Format::Hex << QByteArray("-  ") << 3;
    QTest::newRow("hex, a two-byte character and a space")
        << Format::Hex << QByteArray("\xC3\xA9 ") << 3;
    QTest::newRow("hex, a three-byte character") << Format::Hex << QByteArray("\xE2\x82\xAC") << 3;
}

// Whatever the byte, a slot adds the same number of cells to a data row as to a handshake row,
// so the rows stay aligned slot under slot.
void RendererTest::everyByteKeepsItsCells() {
    QFETCH(Format, format);
    QFETCH(QByteArray, tgc);
    QFETCH(int, cellsPerSlot);
    Drawing state;
    QList<Slot> run;
    // Values run from -2 to 300, covering negatives, every byte, 256, 257 and values beyond. Port
    // 2 gets 300 - v so the ports walk opposite ways, and v & 63 cycles through every line
    // combination; that makes 303 slots.
    for (int32_t v = -2; v <= 300; ++v)
        run.append({v, 300 - v, v & 63});
    load(state, run, tgc);
    draw(state, format);
    // Slot i's cell starts at i * cellsPerSlot. Each character must be one UTF-16 unit and not a
    // line break or tab, so a copied row stays one line with fixed columns.
    for (int32_t i = 0; i < state.BufIndex; ++i) {
        const qsizetype at = qsizetype(i) * cellsPerSlot;
        for (const QString* row : {&state.txdStr, &state.rxdStr}) {
            const QString cell = row->mid(at, cellsPerSlot);
            QCOMPARE(cell.size(), cellsPerSlot);
            for (QChar ch : cell)
                QVERIFY2(!ch.isSurrogate() && ch != u'\n' && ch != u'\r' && ch != u'\t',
                         qPrintable(QStringLiteral("slot %1").arg(i + 1)));
        }
    }
    // Every row, data and handshake alike, must be exactly BufIndex * cellsPerSlot long.
    for (const QString& row : QStringList{state.txdStr, state.rxdStr} + handshakeRows(state))
        QCOMPARE(row.size(), qsizetype(state.BufIndex) * cellsPerSlot);
}

// Bytes below 0x20 map to U+2400 plus the byte (0x1B gives U+241B) and DEL maps to U+2421.
// Printable ASCII and the other Latin-1 letters map to themselves.
void RendererTest::byteGlyph_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<QChar>("glyph");
    QTest::newRow("NUL") << 0x00 << QChar(u'\u2400');
    QTest::newRow("tab") << 0x09 << QChar(u'\u2409');
    QTest::newRow("escape") << 0x1B << QChar(u'\u241B');
    QTest::newRow("unit separator") << 0x1F << QChar(u'\u241F');
    QTest::newRow("space") << 0x20 << QChar(u' ');
    QTest::newRow("A") << 0x41 << QChar(u'A');
    QTest::newRow("tilde") << 0x7E << QChar(u'~');
    QTest::newRow("DEL") << 0x7F << QChar(u'\u2421');
    // The invisible bytes of the upper half: the braille pattern of their bits.
    QTest::newRow("first C1 control") << 0x80 << QChar(u'\u2880');
    QTest::newRow("CSI") << 0x9B << QChar(u'\u289B');
    QTest::newRow("last C1 control") << 0x9F << QChar(u'\u289F');
    QTest::newRow("no-break space") << 0xA0 << QChar(u'\u28A0');
    QTest::newRow("inverted exclamation") << 0xA1 << QChar(u'\u00A1');
    QTest::newRow("soft hyphen") << 0xAD << QChar(u'\u28AD');
    QTest::newRow("middle dot") << 0xB7 << QChar(u'\u00B7');
    QTest::newRow("e acute") << 0xE9 << QChar(u'\u00E9');
    QTest::newRow("y diaeresis") << 0xFF << QChar(u'\u00FF');
}

// Slot {byte, byte} puts the byte in the TxD row too, so the renderer must draw the same glyph
// that byteGlyph returns.
void RendererTest::byteGlyph() {
    QFETCH(int, byte);
    QTEST(display::byteGlyph(byte), "glyph");
    Drawing state;
    load(state, {{byte, byte, 0}}, "-");
    draw(state, Format::Ascii);
    QTEST(state.txdStr.at(0), "glyph");
}

// A copy of an ASCII row tells every byte apart and holds no control code that a terminal
// could act on: each byte's cell is a character of its own, visible (a space only for 32).
void RendererTest::everyByteHasAVisibleCellOfItsOwn() {
    // Maps each glyph back to its byte, so a second byte with the same glyph fails with a message
    // naming it.
    QHash<QChar, int> byteOf;
    for (int byte = 0; byte < 256; ++byte) {
        const QChar ch = display::byteGlyph(byte);
        const QString what =
            QStringLiteral("byte %1: U+%2").arg(byte).arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        QVERIFY2(!byteOf.contains(ch), qPrintable(what + QStringLiteral(" again")));
        byteOf.insert(ch, byte);
        QVERIFY2(ch.category() != QChar::Other_Control, qPrintable(what));
        QVERIFY2(ch.category() != QChar::Other_Format, qPrintable(what));
        QVERIFY2(ch.isPrint(), qPrintable(what));
        QVERIFY2(ch.isSpace() == (byte == 0x20), qPrintable(what));
    }
}

// ASCII keeps the first UTF-8 byte of the text and hex keeps the first three, padded with spaces.
// "- " becomes "-" and "-  ", and an empty text stays empty in ASCII but becomes three spaces in
// hex. Cutting may split a character.
void RendererTest::gapText_data() {
    QTest::addColumn<QString>("characters");
    QTest::addColumn<QByteArray>("ascii");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("the default hyphen and space")
        << QStringLiteral("- ") << QByteArray("-") << QByteArray("-  ");
    QTest::newRow("empty") << QString() << QByteArray() << QByteArray("   ");
    QTest::newRow("longer than three")
        << QStringLiteral("abcd") << QByteArray("a") << QByteArray("abc");
    QTest::newRow("first character of two bytes")
        << QStringLiteral("\u00E9-") << QByteArray("\xC3") << QByteArray("\xC3\xA9-");
    QTest::newRow("a three-byte character")
        << QStringLiteral("\u20AC") << QByteArray("\xE2") << QByteArray("\xE2\x82\xAC");
    QTest::newRow("a four-byte character cut to three bytes")
        << QStringLiteral("\U0001F600") << QByteArray("\xF0") << QByteArray("\xF0\x9F\x98");
}

void RendererTest::gapText() {
    QFETCH(QString, characters);
    QTEST(display::gapText(characters, Format::Ascii), "ascii");
    QTEST(display::gapText(characters, Format::Hex), "hex");
}

// gapCells gives one cell per TGC byte. A valid character takes its glyph and then spaces for its
// remaining bytes. Each byte of an invalid or cut sequence becomes kReplacement, and control
// characters take the byteGlyph cells (NEL, 0x85, gives U+2885).
void RendererTest::gapCells_data() {
    QTest::addColumn<QByteArray>("tgc");
    QTest::addColumn<QString>("cells");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("hyphen") << QByteArray("-") << QStringLiteral("-");
    QTest::newRow("hyphen and two spaces") << QByteArray("-  ") << QStringLiteral("-  ");
    QTest::newRow("a lone first byte") << QByteArray("\xC3") << QString(kReplacement);
    QTest::newRow("a two-byte character, then a hyphen")
        << QByteArray("\xC3\xA9-") << QStringLiteral("\u00E9 -");
    QTest::newRow("a three-byte character")
        << QByteArray("\xE2\x82\xAC") << QStringLiteral("\u20AC  ");
    QTest::newRow("a four-byte character cut to three bytes")
        << QByteArray("\xF0\x9F\x98") << QString(3, kReplacement);
    QTest::newRow("a continuation byte alone") << QByteArray("\xA9") << QString(kReplacement);
    QTest::newRow("an overlong form") << QByteArray("\xC0\xAF-") << QString(2, kReplacement) + u'-';
    QTest::newRow("a control byte") << QByteArray("\t") << QStringLiteral("\u2409");
    QTest::newRow("DEL") << QByteArray("\x7F") << QStringLiteral("\u2421");
    QTest::newRow("a C1 control (NEL)") << QByteArray("\xC2\x85") << QStringLiteral("\u2885 ");
    QTest::newRow("a no-break space") << QByteArray("\xC2\xA0") << QStringLiteral("\u28A0 ");
    QTest::newRow("a soft hyphen") << QByteArray("\xC2\xAD") << QStringLiteral("\u28AD ");
    QTest::newRow("a Latin-1 letter") << QByteArray("\xC3\xBF") << QStringLiteral("\u00FF ");
}

void RendererTest::gapCells() {
    QFETCH(QByteArray, tgc);
    const QString cells = display::gapCells(tgc);
    QTEST(cells, "cells");
    QCOMPARE(cells.size(), tgc.size()); // one cell per byte
}

// The ASCII gap text of a text starting with "é" is its first byte alone: every slot that draws
// it still takes exactly one cell.
void RendererTest::brokenGapCharacterKeepsOneCellPerSlot() {
    // TxD draws the gap text for 256, 257 and CR, giving three replacements. RxD shows 'A' and
    // then the gap text for 257 and LF.
    Drawing state;
    load(state, {{256, 65, 0}, {257, 257, 0}, {13, 10, 0}},
         display::gapText(QStringLiteral("\u00E9"), Format::Ascii));
    draw(state, Format::Ascii);
    QCOMPARE(state.txdStr, QString(3, kReplacement));
    QCOMPARE(state.rxdStr, QString(u'A') + kReplacement + kReplacement);
}

// The rows on screen share the texts of the last redraw; the next redraws must build theirs in
// other memory and leave what is shown as it was.
void RendererTest::redrawLeavesTheShownTextsAlone() {
    // The copies share data with the state's strings. Each pass changes slot 1 in place (index 1
    // holds the first slot), lowers its lines and appends a slot before redrawing; the copies must
    // not change.
    Drawing state;
    load(state, {{65, 66, 1}, {67, 68, 0}}, "-");
    draw(state, Format::Ascii);
    const QString shown = state.rxdStr;
    const QString shownRts = state.rtsStr;
    for (int redraw = 0; redraw < 3; ++redraw) {
        state.rxdBuf[1] = 'X' + redraw;
        state.pBuf[1] = 0;
        state.appendSlot(69, 70, 1);
        draw(state, Format::Ascii);
        QCOMPARE(state.rxdStr.at(0), QChar(u'X' + redraw));
        // Two slots loaded plus one appended in each pass give 3, 4 and then 5 cells.
        QCOMPARE(state.rxdStr.size(), 3 + redraw);
        QCOMPARE(state.rtsStr.at(0), QChar(u'_'));
    }
    QCOMPARE(shown, QStringLiteral("BD"));
    QCOMPARE(shownRts, QString(kHigh) + u'_');
    // After the last pass slot 1 holds 'Z' (0x5A), slot 2 'D' (0x44), and the three appended slots
    // 69 (0x45) each.
    draw(state, Format::Hex);
    QCOMPARE(state.rxdStr, QStringLiteral("5A 44 45 45 45 "));
}

// A counter past the arrays is capped at kLastIndex slots, and in ASCII each slot is one cell, so
// both row lengths equal kLastIndex.
void RendererTest::slotCounterBeyondTheArraysIsBounded() {
    Drawing state;
    state.TGC = "-";
    state.BufIndex = capture::kLastIndex + 10;
    draw(state, Format::Ascii);
    QCOMPARE(state.rxdStr.size(), qsizetype(capture::kLastIndex));
    QCOMPARE(state.riStr.size(), qsizetype(capture::kLastIndex));
}

// Runs with a QCoreApplication; the rendering checked here creates no widgets.
QTEST_GUILESS_MAIN(RendererTest)
#include "test_renderer.moc"
