// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TimerMode.h"
#include "support/WindowFixture.h"
#include "widgets/TraceRow.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

namespace {

// Object names of the eight trace rows, in the order rowTexts returns them and the expected lists
// in redrawFillsTheRowsOfChosenPorts compare against.
const char* const kRows[8] = {"rxd", "txd", "rts", "cts", "dtr", "dsr", "dcd", "ri"};
// Rows that portAtNoneKeepsItsRows expects to be redrawn only when port 1 is chosen; every other
// row keeps its old text while port 1 is at none.
const char* const kPort1Rows[5] = {"rxd", "cts", "dsr", "dcd", "ri"};
// Rows that portAtNoneKeepsItsRows expects to be redrawn only when port 2 is chosen.
const char* const kPort2Rows[3] = {"txd", "rts", "dtr"};

// Replaces the capture with n slots of the same values.
void fill(const WindowFixture& f, int n, int32_t txd, int32_t rxd, int32_t mask) {
    // fill takes txd before rxd, but appendSlot takes rxd first. So fill(f, 2, 10, 65, m) stores
    // rxd 65 and txd 10, which hex draws as "41 " and "0A ". Setting BufIndex to 0 first makes the
    // appends start a fresh capture.
    capture::CaptureState& state = f.window->capture();
    state.BufIndex = 0;
    for (int i = 0; i < n; ++i)
        state.appendSlot(rxd, txd, mask);
}

// The texts follow kRows order, so callers can compare the whole display as one list.
QStringList rowTexts(const WindowFixture& f) {
    QStringList texts;
    for (const char* name : kRows)
        texts << f.row(name);
    return texts;
}

// Focus and QTest key clicks only reach a widget of the active window, so the tests that set focus
// call this first.
void activate(const WindowFixture& f) {
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
}

// Finds a menu action by object name anywhere under the menu bar. A missing item aborts the whole
// run instead of letting a null pointer reach the caller.
QAction* editItem(const WindowFixture& f, const char* name) {
    auto* item = f.window->menuBar()->findChild<QAction*>(QString::fromLatin1(name));
    if (!item)
        qFatal("no menu item %s", name);
    return item;
}

// The capture of the report: port-1 bytes counting up from 00, one per slot.
void fillCounting(const WindowFixture& f, int n) {
    // i & 0xFF wraps the byte every 256 slots. Slot 300 (i = 299) holds 299 & 0xFF = 0x2B. txd is
    // kNoByte and no line bits are set in any slot.
    capture::CaptureState& state = f.window->capture();
    state.BufIndex = 0;
    for (int i = 0; i < n; ++i)
        state.appendSlot(i & 0xFF, capture::kNoByte, 0);
}

// Slots whose two bytes together name the slot (the low and the next byte of its number), so
// no stretch of a row looks like another.
void fillNumbered(const WindowFixture& f, int n) {
    // Slot numbers start at 1. Slot 300 (0x12C) stores rxd 0x2C and txd 0x01. Odd slots get mask
    // 63 and even slots get 0, so the line rows change from one slot to the next.
    capture::CaptureState& state = f.window->capture();
    state.BufIndex = 0;
    for (int slot = 1; slot <= n; ++slot)
        state.appendSlot(slot & 0xFF, (slot >> 8) & 0xFF, (slot & 1) ? 63 : 0);
}

// All eight rows at one offset.
bool rowsTogether(const WindowFixture& f, int offset) {
    // Checks only scrollPosition, the requested offset, not the clamped visibleOffset. It stops at
    // the first row that differs.
    for (const char* name : kRows) {
        if (f.find<TraceRow>(name)->scrollPosition() != offset)
            return false;
    }
    return true;
}

// The cells of a row as drawn, from cell `from` on, cut out of a picture of the row.
QImage cellsImage(TraceRow* row, qsizetype from, qsizetype count) {
    // The grab is converted to RGB32 so its pixels compare equal to referenceImage's picture
    // whatever format grab() returns. The cut spans count cells of kCellWidth from the left of
    // cell `from` and has the cell's full height.
    const QRect first = row->cellRect(from);
    return row->grab()
        .toImage()
        .convertToFormat(QImage::Format_RGB32)
        .copy(first.x(), first.y(), int(count) * TraceRow::kCellWidth, first.height());
}

// Cells drawn at the start of a row of the same size; the picture of count cells from `from`.
QImage referenceImage(TraceRow* like, const QString& cells, qsizetype from, qsizetype count) {
    // A fresh, unscrolled row with the same font and size draws `cells` from its first cell.
    // Comparing it with a scrolled row shows that scrolling shifts the drawing without changing
    // it.
    TraceRow row;
    row.setFont(like->font());
    row.resize(like->size());
    row.setText(cells);
    return cellsImage(&row, from, count);
}

void sendKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Sends only a press, straight to the widget, so neither focus nor an active window is needed.
    // This is how the long step-by-step test drives rows without a focus wait.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(widget, &press);
}

void sendWheel(QWidget* widget, QPoint pixelDelta, QPoint angleDelta) {
    // The event lands at the widget's centre, so it is over the row's cells. Its global position
    // comes from mapToGlobal, and the event is not marked inverted.
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent wheel(at, widget->mapToGlobal(at), pixelDelta, angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &wheel);
}

} // namespace

// Lets QTest::addColumn and QFETCH carry TimerMode values in data-driven rows.
Q_DECLARE_METATYPE(TimerMode)

class DisplayWindowTest : public QObject {
    Q_OBJECT
private slots:
    void redrawFillsTheRowsOfChosenPorts();
    void portAtNoneKeepsItsRows_data();
    void portAtNoneKeepsItsRows();
    void formatSwitchWhileTheTimerIsOffDrawsOnceLater();
    void formatSwitchLeavesARunningTimerAlone_data();
    void formatSwitchLeavesARunningTimerAlone();
    void formatSwitchMakesTheGapText_data();
    void formatSwitchMakesTheGapText();
    void scrollingMovesEveryRowTogether_data();
    void scrollingMovesEveryRowTogether();
    void emptyRxdScrollsNothing();
    void redrawKeepsTheScrollPosition();
    void offsetsAtAndPastTheEndShowTheEnd_data();
    void offsetsAtAndPastTheEndShowTheEnd();
    void scrollBarArrowsPointTheirWay_data();
    void scrollBarArrowsPointTheirWay();
    void everySlotOfALongCaptureStepByStep();
    void wheelAndTouchpadMoveTheRows_data();
    void wheelAndTouchpadMoveTheRows();
    void rowKeysMoveTheRows_data();
    void rowKeysMoveTheRows();
    void aNewCaptureShowsFromSlotOne_data();
    void aNewCaptureShowsFromSlotOne();
    void toolTipSaysWhatASlotHolds_data();
    void toolTipSaysWhatASlotHolds();
    void gapMarkers();
    void gapTimeColour_data();
    void gapTimeColour();
    void wiringLabels_data();
    void wiringLabels();
    void noWiringSelectedSaysError();
    void copyFromAFocusedRow();
    void selectAllFollowsTheTextOfAFocusedRow();
};

// Bits 1 and 8 of the mask show as rts and dsr high. The other line rows read low, and each line
// slot takes three characters as a hex cell does.
void DisplayWindowTest::redrawFillsTheRowsOfChosenPorts() {
    WindowFixture f;
    f.choosePorts();
    fill(f, 2, 10, 65, 1 | 8);
    f.window->DisplayTimer_Action(); // hex, as the window opens
    const QString high(3, QChar(u'\u2014'));
    const QString low(3, u'_');
    QCOMPARE(rowTexts(f), (QStringList{"41 41 ", "0A 0A ", high + high, low + low, low + low,
                                       high + high, low + low, low + low}));
}

void DisplayWindowTest::portAtNoneKeepsItsRows_data() {
    QTest::addColumn<bool>("port1");
    QTest::addColumn<bool>("port2");
    QTest::newRow("port 1 at none") << false << true;
    QTest::newRow("port 2 at none") << true << false;
}

// Both ports are drawn once and their texts saved. One port is then set to none, the capture is
// replaced, and only the rows of the chosen port may change.
void DisplayWindowTest::portAtNoneKeepsItsRows() {
    QFETCH(bool, port1);
    QFETCH(bool, port2);
    WindowFixture f;
    f.choosePorts();
    fill(f, 1, 65, 66, 63);
    f.window->DisplayTimer_Action();
    QHash<QString, QString> before;
    for (const char* name : kRows)
        before[QString::fromLatin1(name)] = f.row(name);
    // fill(f, 1, 65, 66, 63) put rxd 66, drawn as "42 ". Any other text would mean the first draw
    // did not happen.
    QCOMPARE(f.row("rxd"), QStringLiteral("42 "));

    // Passing 0 for a port puts it at none, as the row names of the data table show.
    f.choosePorts(port1 ? 1 : 0, port2 ? 2 : 0);
    fill(f, 2, 67, 68, 0);
    f.window->DisplayTimer_Action();
    for (const char* name : kPort1Rows)
        QCOMPARE(f.row(name) == before.value(QString::fromLatin1(name)), !port1);
    for (const char* name : kPort2Rows)
        QCOMPARE(f.row(name) == before.value(QString::fromLatin1(name)), !port2);
    // The second fill stores rxd 68 and txd 67, so a redrawn rxd reads "44 44 " and a kept one
    // still reads "42 ".
    QCOMPARE(f.row("rxd"), port1 ? QStringLiteral("44 44 ") : QStringLiteral("42 "));
    QCOMPARE(f.row("txd"), port2 ? QStringLiteral("43 43 ") : QStringLiteral("41 "));
}

void DisplayWindowTest::formatSwitchWhileTheTimerIsOffDrawsOnceLater() {
    WindowFixture f;
    f.choosePorts();
    // A txd of 256 draws as "-" in ASCII and as three spaces in hex, as the later checks show.
    fill(f, 1, 256, 65, 0);
    auto* timer = f.find<QTimer>("DisplayTimer");
    QCOMPARE(timerMode(*timer), TimerMode::Off);
    QSignalSpy fired(timer, &QTimer::timeout);

    // With the display timer off, a format switch arms a single 500 ms shot instead of redrawing
    // at once.
    f.click("ASCIIRB");
    QCOMPARE(timerMode(*timer), TimerMode::Once);
    QCOMPARE(timer->interval(), 500);
    QVERIFY(f.row("rxd").isEmpty()); // not drawn at once
    // After the shot fires once, the timer is back to Off and the rows show the new format.
    QVERIFY(fired.wait(5000));
    QCOMPARE(fired.count(), 1);
    QCOMPARE(timerMode(*timer), TimerMode::Off);
    QCOMPARE(f.row("rxd"), QStringLiteral("A"));
    QCOMPARE(f.row("txd"), QStringLiteral("-"));

    f.click("HexRB");
    QCOMPARE(timerMode(*timer), TimerMode::Once);
    // Until the newly armed shot fires, the row keeps its ASCII text.
    QCOMPARE(f.row("rxd"), QStringLiteral("A"));
    QVERIFY(fired.wait(5000));
    QCOMPARE(f.row("rxd"), QStringLiteral("41 "));
    QCOMPARE(f.row("txd"), QStringLiteral("   "));
}

void DisplayWindowTest::formatSwitchLeavesARunningTimerAlone_data() {
    QTest::addColumn<TimerMode>("mode");
    QTest::newRow("repeating") << TimerMode::Repeating;
    QTest::newRow("already armed") << TimerMode::Once;
}

// Whether the timer is repeating or already armed once, a format switch keeps its mode and 500 ms
// interval. The switch does not draw the rows, but it does rebuild the gap text TGC.
void DisplayWindowTest::formatSwitchLeavesARunningTimerAlone() {
    QFETCH(TimerMode, mode);
    WindowFixture f;
    f.choosePorts();
    fill(f, 1, 256, 65, 0);
    auto* timer = f.find<QTimer>("DisplayTimer");
    setTimerMode(*timer, mode);
    f.click("ASCIIRB");
    QCOMPARE(timerMode(*timer), mode);
    QCOMPARE(timer->interval(), 500);
    QVERIFY(f.row("rxd").isEmpty());
    QCOMPARE(f.window->rendered().TGC, QByteArray("-"));
    // Stops the timer this test set running, so no draw is left pending.
    timer->stop();
}

// ASCII keeps only the first byte of the field's text: "é" gives 0xC3. Hex takes the first
// character's bytes padded with spaces to three: "-" becomes "-  " and "é" becomes C3 A9 plus a
// space. An empty field gives nothing in ASCII and three spaces in hex.
void DisplayWindowTest::formatSwitchMakesTheGapText_data() {
    QTest::addColumn<QString>("characters");
    QTest::addColumn<QByteArray>("ascii");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("default") << QStringLiteral("- ") << QByteArray("-") << QByteArray("-  ");
    QTest::newRow("empty") << QString() << QByteArray() << QByteArray("   ");
    QTest::newRow("two-byte first character")
        << QStringLiteral("\u00E9") << QByteArray("\xC3") << QByteArray("\xC3\xA9 ");
}

void DisplayWindowTest::formatSwitchMakesTheGapText() {
    QFETCH(QString, characters);
    WindowFixture f;
    // Before any format switch, TGC is empty.
    QVERIFY(f.window->rendered().TGC.isEmpty()); // nothing made it yet
    f.find<QLineEdit>("TimeGapCharEF")->setText(characters);
    f.click("ASCIIRB");
    QTEST(f.window->rendered().TGC, "ascii");
    f.click("HexRB");
    QTEST(f.window->rendered().TGC, "hex");
    // The format clicks armed the display timer. Stopping it ends the test without a draw pending.
    f.find<QTimer>("DisplayTimer")->stop();
}

// 40 ASCII slots at 6 px a cell make 240 px, and the bar's 0..1000 maps onto them as round(value /
// 1000 * 240). For example, 250 gives 60 and 3 gives 0.72, which rounds to 1.
void DisplayWindowTest::scrollingMovesEveryRowTogether_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("pixels");
    QTest::newRow("a quarter") << 250 << 60;
    QTest::newRow("the end") << 1000 << 240;
    QTest::newRow("the start") << 0 << 0;
    QTest::newRow("rounded down") << 2 << 0; // 0.48 px
    QTest::newRow("rounded up") << 3 << 1;   // 0.72 px
    QTest::newRow("half way") << 500 << 120;
}

// The rows must all take the offset worked out from rxd's length, even txd, which has no text at
// all here.
void DisplayWindowTest::scrollingMovesEveryRowTogether() {
    QFETCH(int, value);
    QFETCH(int, pixels);
    WindowFixture f;
    f.choosePorts();
    f.click("ASCIIRB");
    // The ASCII click armed the display timer. It is stopped so only the explicit
    // DisplayTimer_Action below draws.
    f.find<QTimer>("DisplayTimer")->stop();
    fill(f, 40, 256, 65, 0);
    // The port-2 data row is shorter than rxd: an empty gap text.
    f.window->rendered().TGC.clear();
    f.window->DisplayTimer_Action();
    QCOMPARE(f.row("rxd").size(), 40);
    QCOMPARE(f.row("txd").size(), 0);
    auto* scrollBar = f.find<QScrollBar>("ScrollBar1");
    // The bar's range is fixed at 0..1000, a thousandth of the rxd length per step.
    QCOMPARE(scrollBar->maximum(), 1000);
    // QScrollBar emits valueChanged only when the value changes. Moving first to 700, or to 0 when
    // the target is 700, makes the second setValue always emit.
    scrollBar->setValue(value == 700 ? 0 : 700);
    scrollBar->setValue(value);
    for (const char* name : kRows)
        QCOMPARE(f.find<TraceRow>(name)->scrollPosition(), pixels);
}

// With port 1 at none, rxd is empty while txd holds 400 hex slots (1200 characters). Setting the
// bar moves no row, because the scroll scale comes from rxd alone.
void DisplayWindowTest::emptyRxdScrollsNothing() {
    WindowFixture f;
    f.choosePorts(0, 2);
    fill(f, 400, 65, 256, 0);
    f.window->DisplayTimer_Action();
    QVERIFY(f.row("rxd").isEmpty());
    QCOMPARE(f.row("txd").size(), 1200);
    f.find<QScrollBar>("ScrollBar1")->setValue(500);
    for (const char* name : kRows) {
        QCOMPARE(f.find<TraceRow>(name)->scrollPosition(), 0);
        QCOMPARE(f.find<TraceRow>(name)->visibleOffset(), 0);
    }
}

// A redraw does not scroll: the rows keep their offset, and at the end of the capture the end
// stays in view on every row, however long it is.
void DisplayWindowTest::redrawKeepsTheScrollPosition() {
    // 400 hex slots at 18 px make 7200 px, so the bar at 1000 asks for offset 7200. The text's end
    // lands within the last cell width of the right edge.
    WindowFixture f;
    f.choosePorts();
    fill(f, 400, 65, 66, 0);
    f.window->DisplayTimer_Action();
    f.find<QScrollBar>("ScrollBar1")->setValue(1000);
    for (const char* name : kRows) {
        auto* row = f.find<TraceRow>(name);
        QCOMPARE(row->scrollPosition(), 7200);
        QVERIFY(row->positionX(row->text().size()) <= row->width());
        QVERIFY(row->positionX(row->text().size()) > row->width() - TraceRow::kCellWidth);
    }
    // The capture doubles to 800 slots (14400 px). After the redraw, the requested 7200 is no
    // longer past the end, so visibleOffset equals it instead of being clamped.
    fill(f, 800, 65, 66, 0);
    f.window->DisplayTimer_Action();
    for (const char* name : kRows) {
        QCOMPARE(f.find<TraceRow>(name)->scrollPosition(), 7200);
        QCOMPARE(f.find<TraceRow>(name)->visibleOffset(), 7200);
    }
}

// Each length is tried in both formats, plus one row for the 300 counting bytes that fillCounting
// stores.
void DisplayWindowTest::offsetsAtAndPastTheEndShowTheEnd_data() {
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("counting");
    // Around the field's width (797 pixels inside the frame: 132 cells, 44 hex length), and long.
    for (bool ascii : {false, true}) {
        const char* format = ascii ? "ASCII" : "hex";
        for (int n : {1, 43, 44, 45, 46, 131, 132, 133, 134, 300, 1000, 80001}) {
            QTest::addRow("%s, %d length", format, n) << ascii << n << false;
        }
        QTest::addRow("%s, the 300 counting bytes of the report", format) << ascii << 300 << true;
    }
}

// Every offset at or past the furthest one shows the end of every row: the last slot's cells
// at the right edge, drawn as themselves. (The report's 300 counting bytes end with 00..2B,
// which is what length 1..44 hold too: its end looks like its start.)
void DisplayWindowTest::offsetsAtAndPastTheEndShowTheEnd() {
    QFETCH(bool, ascii);
    QFETCH(int, length);
    QFETCH(bool, counting);
    WindowFixture f;
    f.choosePorts();
    f.click(ascii ? "ASCIIRB" : "HexRB");
    f.find<QTimer>("DisplayTimer")->stop();
    if (counting)
        fillCounting(f, length);
    else
        fillNumbered(f, length);
    f.window->DisplayTimer_Action();
    // Characters per slot: one in ASCII and three in hex. At 6 px a character, a slot is 6 or 18
    // px wide.
    const int width = ascii ? 1 : 3;
    auto* bar = f.find<QScrollBar>("ScrollBar1");
    auto* rxd = f.find<TraceRow>("rxd");
    QCOMPARE(rxd->text().size(), qsizetype(length) * width);
    const int furthest = rxd->furthestOffset();
    // The furthest offset is the text's pixel width less the visible width, and never below 0. Hex
    // 1000 slots give 18000 - 797 = 17203.
    QCOMPARE(furthest, std::max(0, length * width * 6 - rxd->visibleWidth()));

    for (int value : {1000, 999, 990}) {
        bar->setValue(value);
        // The requested offset is the bar's fraction of the full pixel width. Hex 1000 slots at
        // value 990 ask for 17820, beyond 17203.
        const int x = qRound(value / 1000.0 * length * width * 6);
        for (const char* name : kRows) {
            auto* row = f.find<TraceRow>(name);
            QCOMPARE(row->scrollPosition(), x);
            // scrollPosition keeps the requested x, while visibleOffset is clamped to the furthest
            // offset.
            QCOMPARE(row->visibleOffset(), std::min(x, furthest));
        }
        // Offsets short of the furthest do not show the end, so only the scroll checks apply to
        // them.
        if (x < furthest)
            continue;
        for (const char* name : kRows) {
            auto* row = f.find<TraceRow>(name);
            const qsizetype size = row->text().size();
            // The end of the text meets the right edge of the cells' area.
            const QRect last = row->cellRect(size - 1);
            // The last cell's centre maps back to its own index, so cellAt and cellRect agree at
            // the scrolled end.
            QCOMPARE(row->cellAt(last.center()), size - 1);
            if (furthest > 0)
                QCOMPARE(last.right() + 1, row->cellRect(0).x() + furthest + row->visibleWidth());
            // The last slot is drawn as it is, not some other stretch of the row.
            const qsizetype from = size - width;
            // Two cells before the slot go with it: a stroke's ink reaches into the next cell.
            const qsizetype context = std::min<qsizetype>(2, from);
            // The reference row starts its text `context` cells before the last slot, so the slot
            // sits at index context and is drawn from there.
            QCOMPARE(cellsImage(row, from, width),
                     referenceImage(row, row->text().mid(from - context), context, width));
        }
    }
    if (counting) {
        // The last slot (300) holds 2B at the right edge; the first whole slot in view is 257.
        QCOMPARE(rxd->text().right(width).trimmed(), ascii ? QStringLiteral("+") : "2B");
        // Rounds the offset up to whole slots and adds one to turn the zero-based index into a
        // slot number. Hex: ceil(4603 / 18) = 256, giving 257. ASCII: ceil(1003 / 6) = 168, giving
        // 169 = 300 - 132 + 1.
        const int firstWhole = (rxd->visibleOffset() + width * 6 - 1) / (width * 6) + 1;
        QCOMPARE(firstWhole, ascii ? 300 - rxd->visibleWidth() / 6 + 1 : 257);
    }
}

// From 500, the arrows step the bar by 1, the page keys by 20, and End and Home go to the range
// ends.
void DisplayWindowTest::scrollBarArrowsPointTheirWay_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("value");
    QTest::newRow("right raises") << int(Qt::Key_Right) << 501;
    QTest::newRow("left lowers") << int(Qt::Key_Left) << 499;
    QTest::newRow("page down raises, as before") << int(Qt::Key_PageDown) << 520;
    QTest::newRow("page up lowers, as before") << int(Qt::Key_PageUp) << 480;
    QTest::newRow("end, as before") << int(Qt::Key_End) << 1000;
    QTest::newRow("home, as before") << int(Qt::Key_Home) << 0;
}

// 1000 hex slots span 18000 px. Checking the rows after the key shows the bar's change reached
// them: value 501 puts them at 9018.
void DisplayWindowTest::scrollBarArrowsPointTheirWay() {
    QFETCH(int, key);
    QFETCH(int, value);
    WindowFixture f;
    f.choosePorts();
    fill(f, 1000, 65, 66, 0);
    f.window->DisplayTimer_Action();
    activate(f);
    auto* bar = f.find<QScrollBar>("ScrollBar1");
    // Key clicks go to the focused widget, so the bar needs focus in the active window before
    // keyClick.
    bar->setFocus();
    QTRY_VERIFY(bar->hasFocus());
    bar->setValue(500);
    QTest::keyClick(bar, Qt::Key(key));
    QCOMPARE(bar->value(), value);
    // The handler ran: the rows are where the value says.
    QVERIFY(rowsTogether(f, qRound(value / 1000.0 * 18000)));
}

// A 100000-slot hex capture: the keys of a focused row and the wheel over a row bring every
// slot into view one step at a time, from slot 1 to the last, with the eight rows together and
// the thumb following.
void DisplayWindowTest::everySlotOfALongCaptureStepByStep() {
    constexpr int kSlots = capture::kLastIndex;
    // A hex slot is three 6 px cells, 18 px in all.
    constexpr int kSlotWidth = 18;
    WindowFixture f;
    f.choosePorts();
    fillNumbered(f, kSlots);
    f.window->DisplayTimer_Action();
    auto* bar = f.find<QScrollBar>("ScrollBar1");
    auto* rxd = f.find<TraceRow>("rxd");
    auto* dcd = f.find<TraceRow>("dcd");
    const int furthest = rxd->furthestOffset();
    // The number of Right steps to reach the furthest offset, rounded up. The last step can stop
    // short of a whole slot.
    const int steps = (furthest + kSlotWidth - 1) / kSlotWidth;
    // Nearly every slot must take a step of its own, so the walk covers the whole capture.
    QVERIFY(steps > kSlots - 50);
    // Where the thumb should read for a pixel offset, in thousandths of the full width, rounded.
    auto thumbAt = [&](int offset) { return qRound(offset * 1000.0 / (kSlots * kSlotWidth)); };
    // Attached before any key, so the spy counts every valueChanged that the rows' own moves of
    // the thumb could cause.
    QSignalSpy handlerRuns(bar, &QScrollBar::valueChanged);

    sendKey(rxd, Qt::Key_End);
    QVERIFY(rowsTogether(f, furthest));
    // Cell 3 * kSlots - 2 is the middle of the last slot's three cells.
    QCOMPARE(rxd->cellAt(rxd->cellRect(3 * kSlots - 2).center()), 3 * kSlots - 2); // last slot
    QCOMPARE(bar->value(), 1000);
    sendKey(rxd, Qt::Key_Home);
    QVERIFY(rowsTogether(f, 0));
    QCOMPARE(bar->value(), 0);

    // Forward with the Right key, one slot a step: slot k + 1 comes to the left edge.
    for (int k = 1; k <= steps; ++k) {
        // The key goes to dcd while rxd had the End and Home keys. Any row moves all eight.
        sendKey(dcd, Qt::Key_Right);
        // The last step is clamped to the furthest offset, which need not be a multiple of 18.
        const int expected = std::min(k * kSlotWidth, furthest);
        if (!rowsTogether(f, expected))
            QFAIL(qPrintable(
                QStringLiteral("step %1: rows not together at %2").arg(k).arg(expected)));
        if (bar->value() != thumbAt(expected))
            QFAIL(qPrintable(QStringLiteral("step %1: thumb at %2").arg(k).arg(bar->value())));
    }
    QCOMPARE(rxd->visibleOffset(), furthest);
    sendKey(dcd, Qt::Key_Right); // nothing further
    QVERIFY(rowsTogether(f, furthest));

    // Back with the wheel, a third of a notch (one of the three lines a notch scrolls) a step.
    QApplication::setWheelScrollLines(3);
    // The first wheel step back from the furthest offset lands on (steps - 1) * 18, a whole slot,
    // even when the furthest offset is not one.
    for (int k = steps - 1; k >= 0; --k) {
        sendWheel(f.find<TraceRow>("ri"), {}, {0, 40});
        if (!rowsTogether(f, k * kSlotWidth))
            QFAIL(qPrintable(QStringLiteral("wheel step to slot %1: rows apart").arg(k + 1)));
        if (bar->value() != thumbAt(k * kSlotWidth))
            QFAIL(
                qPrintable(QStringLiteral("wheel step %1: thumb at %2").arg(k).arg(bar->value())));
    }
    QCOMPARE(rxd->visibleOffset(), 0);
    QCOMPARE(rxd->cellAt(rxd->cellRect(0).center()), 0); // slot 1
    // The thumb followed without its handler: the rows stayed on whole slots.
    QCOMPARE(handlerRuns.count(), 0);
    for (const char* name : kRows)
        QCOMPARE(f.find<TraceRow>(name)->visibleOffset(), 0);
}

// A notch (120) is three lines and one line is one slot. Negative y or negative x moves forward.
// Eighths of a notch add up: eight make 3 slots, while two make 0.75 of a line and move nothing. A
// pixel delta, when given, is used instead, at 18 px a slot: 6 px three times adds up to 18 and
// one slot, and 100 px gives 5 whole slots.
void DisplayWindowTest::wheelAndTouchpadMoveTheRows_data() {
    QTest::addColumn<QPoint>("pixelDelta");
    QTest::addColumn<QPoint>("angleDelta");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("slotsMoved");
    QTest::newRow("a notch down") << QPoint() << QPoint(0, -120) << 1 << 3;
    QTest::newRow("a notch up") << QPoint() << QPoint(0, 120) << 1 << -3;
    QTest::newRow("a notch right (tilted wheel)") << QPoint() << QPoint(-120, 0) << 1 << 3;
    QTest::newRow("a notch left") << QPoint() << QPoint(120, 0) << 1 << -3;
    QTest::newRow("fine wheel, eight eighths") << QPoint() << QPoint(0, -15) << 8 << 3;
    QTest::newRow("fine wheel, two eighths") << QPoint() << QPoint(0, -15) << 2 << 0;
    QTest::newRow("touchpad, 18 pixels left") << QPoint(-18, 0) << QPoint(-36, 0) << 1 << 1;
    QTest::newRow("touchpad, 6 pixels twice") << QPoint(-6, 0) << QPoint(-12, 0) << 2 << 0;
    QTest::newRow("touchpad, 6 pixels thrice") << QPoint(-6, 0) << QPoint(-12, 0) << 3 << 1;
    QTest::newRow("touchpad, 100 pixels up") << QPoint(0, 100) << QPoint(0, 200) << 1 << -5;
}

// 1000 hex slots span 18000 px, so the bar reads px / 18, rounded: 9054 px gives 503.
void DisplayWindowTest::wheelAndTouchpadMoveTheRows() {
    QFETCH(QPoint, pixelDelta);
    QFETCH(QPoint, angleDelta);
    QFETCH(int, events);
    QFETCH(int, slotsMoved);
    WindowFixture f;
    f.choosePorts();
    fillNumbered(f, 1000);
    f.window->DisplayTimer_Action();
    // Fixes the lines per notch, so a notch moves three slots whatever the desktop setting.
    QApplication::setWheelScrollLines(3);
    auto* bar = f.find<QScrollBar>("ScrollBar1");
    bar->setValue(500); // slot 501 at the left edge
    QVERIFY(rowsTogether(f, 9000));
    for (int i = 0; i < events; ++i)
        sendWheel(f.find<TraceRow>("dtr"), pixelDelta, angleDelta);
    QVERIFY(rowsTogether(f, 9000 + 18 * slotsMoved));
    QCOMPARE(bar->value(), qRound((9000 + 18 * slotsMoved) / 18.0));
}

constexpr int kEnd = 99999;
constexpr int kPage = 88888;

// Home from slot 1001 moves back 1000 slots, to the start. With Shift, a key only extends the
// selection and leaves the rows where they were.
void DisplayWindowTest::rowKeysMoveTheRows_data() {
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Slots moved from the fifth of the capture; kEnd for the end, kPage for the whole slots in
    // view.
    QTest::addColumn<int>("slotsMoved");
    const int none = Qt::NoModifier;
    for (bool ascii : {false, true}) {
        const char* format = ascii ? "ASCII" : "hex";
        QTest::addRow("%s right", format) << ascii << int(Qt::Key_Right) << none << 1;
        QTest::addRow("%s left", format) << ascii << int(Qt::Key_Left) << none << -1;
        QTest::addRow("%s page down", format) << ascii << int(Qt::Key_PageDown) << none << kPage;
        QTest::addRow("%s page up", format) << ascii << int(Qt::Key_PageUp) << none << -kPage;
        QTest::addRow("%s home", format) << ascii << int(Qt::Key_Home) << none << -1000;
        QTest::addRow("%s end", format) << ascii << int(Qt::Key_End) << none << kEnd;
        QTest::addRow("%s shift+right selects only", format)
            << ascii << int(Qt::Key_Right) << int(Qt::ShiftModifier) << 0;
        QTest::addRow("%s shift+end selects only", format)
            << ascii << int(Qt::Key_End) << int(Qt::ShiftModifier) << 0;
    }
}

// 5000 slots with the bar at 200 put the rows 1000 slots in, at 1000 * slotWidth px.
void DisplayWindowTest::rowKeysMoveTheRows() {
    QFETCH(bool, ascii);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, slotsMoved);
    WindowFixture f;
    f.choosePorts();
    f.click(ascii ? "ASCIIRB" : "HexRB");
    f.find<QTimer>("DisplayTimer")->stop();
    fillNumbered(f, 5000);
    f.window->DisplayTimer_Action();
    const int slotWidth = ascii ? 6 : 18;
    activate(f);
    auto* row = f.find<TraceRow>("cts");
    row->setFocus();
    QTRY_VERIFY(row->hasFocus());
    auto* bar = f.find<QScrollBar>("ScrollBar1");
    bar->setValue(200); // slot 1001 at the left edge
    QVERIFY(rowsTogether(f, 1000 * slotWidth));
    QTest::keyClick(row, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // A page is the number of whole slots in view: 797 / 18 = 44 in hex and 797 / 6 = 132 in
    // ASCII.
    const int page = row->visibleWidth() / slotWidth;
    const int moved = slotsMoved == kPage ? page : slotsMoved == -kPage ? -page : slotsMoved;
    const int expected = slotsMoved == kEnd ? row->furthestOffset() : (1000 + moved) * slotWidth;
    QVERIFY(rowsTogether(f, expected));
    // The thumb follows the new offset in thousandths of 5000 slots' width.
    QCOMPARE(bar->value(), qRound(expected * 1000.0 / (5000 * slotWidth)));
    // Only the Shift rows leave a selection behind.
    QCOMPARE(row->hasSelectedText(), modifiers != Qt::NoModifier);
}

void DisplayWindowTest::aNewCaptureShowsFromSlotOne_data() {
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<bool>("load");
    QTest::addColumn<int>("thumb"); // where the scroll bar was set before the wheel turned
    for (bool ascii : {false, true}) {
        const char* format = ascii ? "ASCII" : "hex";
        for (bool load : {false, true}) {
            const char* how = load ? "Load" : "Acquire";
            // Three slots into 20000 are under half a thousandth: the thumb reads 0, and a
            // scroll bar set to 0 again does not run its handler.
            QTest::addRow("%s, %s, a few slots in", format, how) << ascii << load << 0;
            QTest::addRow("%s, %s, half way", format, how) << ascii << load << 500;
        }
    }
}

// Acquire and Load show the new capture from its first slot, wherever the rows were and
// whatever the thumb read.
void DisplayWindowTest::aNewCaptureShowsFromSlotOne() {
    QFETCH(bool, ascii);
    QFETCH(bool, load);
    QFETCH(int, thumb);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("next capture"));
    if (load) {
        // Writes a 1000-slot capture file: a header line, then one line a slot holding two numbers
        // and a 0, each ended by CR.
        QByteArray file("FALSE FALSE 50 '-'\r");
        for (int slot = 1; slot <= 1000; ++slot)
            file += QByteArray::number((slot >> 8) & 0xFF) + ' ' + QByteArray::number(slot & 0xFF) +
                    " 0\r";
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(file), file.size());
    }
    WindowFixture f;
    f.choosePorts();
    f.click(ascii ? "ASCIIRB" : "HexRB");
    f.find<QTimer>("DisplayTimer")->stop();
    fillNumbered(f, 20000);
    f.window->DisplayTimer_Action();
    const int slotWidth = ascii ? 6 : 18;
    auto* bar = f.find<QScrollBar>("ScrollBar1");
    bar->setValue(thumb);
    // The thumb's thousandths of 20000 slots, in pixels. In hex, 500 gives 10000 slots, 180000 px.
    const int start = thumb * 20000 / 1000 * slotWidth;
    QVERIFY(rowsTogether(f, start));
    QApplication::setWheelScrollLines(3);
    sendWheel(f.find<TraceRow>("dsr"), QPoint(), QPoint(0, -120));
    QVERIFY(rowsTogether(f, start + 3 * slotWidth));
    // Three slots of 20000 are 0.15 thousandths, so the thumb still reads what it was set to.
    QCOMPARE(bar->value(), thumb);

    if (load) {
        // The queued path answers the open dialog. No message afterwards means the load raised no
        // error.
        f.dialogs.openReplies.push_back(path);
        f.click("LoadPB");
        QCOMPARE(f.dialogs.messages, QStringList());
        QCOMPARE(f.state().BufIndex, 1000);
    } else {
        f.click("AcquirePB");
        fillNumbered(f, 1000); // what the ports brought
    }
    f.window->DisplayTimer_Action();
    // The rxd row now holds only the 1000 new slots.
    QCOMPARE(f.row("rxd").size(), 1000 * (ascii ? 1 : 3));
    QVERIFY(f.find<TraceRow>("rxd")->furthestOffset() > 3 * slotWidth);
    QVERIFY(rowsTogether(f, 0));
    QCOMPARE(f.find<TraceRow>("rxd")->visibleOffset(), 0);
    QCOMPARE(bar->value(), 0);
    // The thumb and the rows agree afterwards: the scroll bar moves them from slot 1 on.
    bar->setValue(1); // a thousandth of 1000 slots
    // Bar value 1 is a thousandth of 1000 slots, exactly one slot from the start.
    QVERIFY(rowsTogether(f, slotWidth));
}

// Hex has three cells a slot, so cell 3 starts slot 2, cell 5 ends it, cell 7 is in slot 3, and
// cell 9 is past the three slots. In ASCII, cell n is slot n + 1. Wiring is the PopupMenu1 index.
void DisplayWindowTest::toolTipSaysWhatASlotHolds_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("wiring");
    QTest::addColumn<bool>("ascii");
    QTest::addColumn<bool>("port2");
    QTest::addColumn<int>("cell");
    QTest::addColumn<QString>("text"); // empty: no tooltip
    const QString slot2Dte = "Slot 2 of 3\n"
                             "RxD (Pin2) via J4 RxD: 1B hex, 27 decimal, ESC\n"
                             "TxD (Pin3) via J5 RxD: gap marker\n"
                             "RTS (Pin7) via J5 DCD: low\n"
                             "CTS (Pin8) via J4 CTS: high\n"
                             "DTR (Pin4) via J5 DSR: low\n"
                             "DSR (Pin6) via J4 DSR: low\n"
                             "DCD (Pin1) via J4 DCD: low\n"
                             "RI (Pin9) via J4 RI: low";
    const QString slot3Mini8 = "Slot 3 of 3\n"
                               "RxD (Pin5) via J4 RxD: no byte\n"
                               "TxD (Pin3) via J5 RxD: 41 hex, 65 decimal, 'A'\n"
                               "J5 DCD: high\n"
                               "HSKi (Pin2) via J4 CTS: low\n"
                               "HSKo (Pin1) via J5 DSR: low\n"
                               "J4 DSR: low\n"
                               "GPi (Pin7) via J4 DCD: low\n"
                               "GPi (Pin7) via J4 RI: low";
    QTest::newRow("hex, rxd, first cell of slot 2") << "rxd" << 0 << false << true << 3 << slot2Dte;
    QTest::newRow("hex, ri, last cell of slot 2") << "ri" << 0 << false << true << 5 << slot2Dte;
    QTest::newRow("ASCII, cts, slot 2") << "cts" << 0 << true << true << 1 << slot2Dte;
    QTest::newRow("Mini-8, txd, slot 3") << "txd" << 2 << false << true << 7 << slot3Mini8;
    QTest::newRow("Mini-8, dsr, slot 3") << "dsr" << 2 << true << true << 2 << slot3Mini8;
    QTest::newRow("past the last slot") << "rxd" << 0 << false << true << 9 << QString();
    QTest::newRow("a row of a port at none") << "rts" << 0 << false << false << 3 << QString();
}

// Resting the pointer on a cell shows what its slot holds, for the row it is on and the others.
void DisplayWindowTest::toolTipSaysWhatASlotHolds() {
    QFETCH(QString, row);
    QFETCH(int, wiring);
    QFETCH(bool, ascii);
    QFETCH(bool, port2);
    QFETCH(int, cell);
    QFETCH(QString, text);
    WindowFixture f;
    f.choosePorts(1, port2 ? 2 : 0);
    f.find<QComboBox>("PopupMenu1")->setCurrentIndex(wiring);
    f.click(ascii ? "ASCIIRB" : "HexRB");
    f.find<QTimer>("DisplayTimer")->stop();
    capture::CaptureState& state = f.window->capture();
    state.BufIndex = 0;
    state.appendSlot('X', 'Y', 0);
    state.appendSlot(0x1B, capture::kGapMarker, capture::kPort1Cts);
    state.appendSlot(capture::kNoByte, 'A', capture::kPort2Dcd);
    f.window->DisplayTimer_Action();
    // Hides any tooltip left over first, so the visibility checks below reflect only this event.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());

    auto* target = f.find<TraceRow>(row.toLatin1().constData());
    const QPoint at = target->cellRect(cell).center();
    // A ToolTip help event sent straight to the row stands in for the pointer resting on that
    // cell.
    QHelpEvent help(QEvent::ToolTip, at, target->mapToGlobal(at));
    QCoreApplication::sendEvent(target, &help);
    if (text.isEmpty()) {
        QVERIFY(!QToolTip::isVisible());
        return;
    }
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), text);
    QToolTip::hideText();
}

// The gap timer's ticks are called directly rather than waited for. Each tick after the first adds
// a marker slot when no slot has arrived since the tick before.
void DisplayWindowTest::gapMarkers() {
    WindowFixture f;
    f.choosePorts();
    f.click("ShowTimeGapsCB");
    f.click("AcquirePB");
    auto* gapTimer = f.find<QTimer>("TimeGapTimer");
    QCOMPARE(timerMode(*gapTimer), TimerMode::Repeating);
    QCOMPARE(gapTimer->interval(), 200);
    capture::CaptureState& state = f.window->capture();
    // The line levels set here are recorded in the marker slots' mask.
    f.port1()->levels.cts = true;
    f.port2()->levels.dcd = true;
    auto tick = [&] { f.window->TimeGapTimer_Action(); };

    // The first tick after Acquire only notes the current count and adds nothing.
    tick(); // the first tick after the start
    QCOMPARE(state.BufIndex, 0);
    tick();
    // Slots are counted from 1: BufIndex is the last slot written, so the first marker goes at
    // index 1.
    QCOMPARE(state.BufIndex, 1);
    QCOMPARE(state.rxdBuf[1], capture::kGapMarker);
    QCOMPARE(state.txdBuf[1], capture::kGapMarker);
    // A marker slot carries the marker on both data bytes and the line bits read at that tick.
    QCOMPARE(state.pBuf[1], capture::kPort1Cts | capture::kPort2Dcd);
    tick();
    QCOMPARE(state.BufIndex, 2);

    // A byte, then silence: no marker at the tick after it, one at each later tick.
    f.port1()->queue("A");
    // Reads the queued byte into slot 3. The next tick sees the new slot and adds no marker.
    f.window->Timer1_Action();
    QCOMPARE(state.BufIndex, 3);
    tick();
    QCOMPARE(state.BufIndex, 3);
    tick();
    QCOMPARE(state.BufIndex, 4);
    QCOMPARE(state.rxdBuf[4], capture::kGapMarker);

    // Steady traffic: a slot between any two ticks, no marker.
    for (int i = 0; i < 5; ++i) {
        f.port2()->queue("B");
        f.window->Timer1_Action();
        tick();
    }
    // Five B slots fill indices 5 to 9, with no marker between them.
    QCOMPARE(state.BufIndex, 9);
    for (int slot = 5; slot <= 9; ++slot)
        QCOMPARE(state.txdBuf[slot], int32_t('B'));

    // Unticking the box stops the markers at once; the ticks still follow the counter.
    f.click("ShowTimeGapsCB");
    tick();
    tick();
    QCOMPARE(state.BufIndex, 9);
    // With the box unticked, OldBufIndex still follows BufIndex. So the first tick after
    // re-ticking adds a marker at once, at slot 10.
    QCOMPARE(state.OldBufIndex, 9);
    QCOMPARE(timerMode(*gapTimer), TimerMode::Repeating);
    f.click("ShowTimeGapsCB");
    tick();
    QCOMPARE(state.BufIndex, 10);

    // The markers are drawn with the gap text.
    f.window->DisplayTimer_Action();
    // Slots 1 and 2 are markers, each drawn with the hex gap text "-  ".
    QCOMPARE(f.row("rxd").left(6), QStringLiteral("-  -  "));
    f.click("AcquirePB");
    // A second Acquire click ends the capture and stops the gap timer.
    QCOMPARE(timerMode(*gapTimer), TimerMode::Off);
}

// Below 50, not a number, empty or negative turns the text red. A leading number with a unit, such
// as 60ms, counts as its number.
void DisplayWindowTest::gapTimeColour_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("red");
    QTest::newRow("20") << QStringLiteral("20") << true;
    QTest::newRow("49.9") << QStringLiteral("49.9") << true;
    QTest::newRow("50") << QStringLiteral("50") << false;
    QTest::newRow("200") << QStringLiteral("200") << false;
    QTest::newRow("not a number") << QStringLiteral("abc") << true;
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("negative") << QStringLiteral("-100") << true;
    QTest::newRow("with a unit") << QStringLiteral("60ms") << false;
}

void DisplayWindowTest::gapTimeColour() {
    QFETCH(QString, text);
    QFETCH(bool, red);
    WindowFixture f;
    auto* field = f.find<QLineEdit>("GapTimeEF");
    // Sets the opposite colour first, so the check sees a change made by this text and not the
    // field's starting palette.
    field->setText(red ? QStringLiteral("200") : QStringLiteral("20")); // the other colour first
    field->setText(text);
    QCOMPARE(field->palette().color(QPalette::Text), red ? QColor(255, 0, 0) : QColor(0, 0, 0));
}

// The last row picks index 0 after another index, since choosing the current index again changes
// nothing.
void DisplayWindowTest::wiringLabels_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("pins");
    QTest::newRow("9-pin DCE") << 1 << QStringList{"TxD", "RxD", "CTS", "RTS", "DSR", "DTR", "", ""}
                               << QStringList{"Pin3", "Pin2", "Pin8", "Pin7",
                                              "Pin6", "Pin4", "",     ""};
    QTest::newRow("Mini-8") << 2 << QStringList{"RxD", "TxD", " ", "HSKi", "HSKo", "", "GPi", "GPi"}
                            << QStringList{"Pin5", "Pin3", " ", "Pin2", "Pin1", "", "Pin7", "Pin7"};
    QTest::newRow("9-pin DTE after another")
        << 0 << QStringList{"RxD", "TxD", "RTS", "CTS", "DTR", "DSR", "DCD", "RI"}
        << QStringList{"Pin2", "Pin3", "Pin7", "Pin8", "Pin4", "Pin6", "Pin1", "Pin9"};
}

// Changing the wiring only relabels. The drawn rows and the slot count must stay as they were.
void DisplayWindowTest::wiringLabels() {
    QFETCH(int, index);
    QFETCH(QStringList, names);
    QFETCH(QStringList, pins);
    WindowFixture f;
    f.choosePorts();
    fill(f, 3, 65, 66, 5);
    f.window->DisplayTimer_Action();
    const QStringList rowsBefore = rowTexts(f);
    const int32_t slotsBefore = f.window->capture().BufIndex;
    auto* popup = f.find<QComboBox>("PopupMenu1");
    // Moves to a different index first, so the final setCurrentIndex(index) is a real change.
    popup->setCurrentIndex(index == 0 ? 2 : 0);
    popup->setCurrentIndex(index);

    // Label object names for each row, in kRows order. Name and pin labels use consecutive
    // numbers, while the right-hand column starts at StaticText27.
    const char* const left[8] = {"StaticText1", "StaticText2", "StaticText3", "StaticText4",
                                 "StaticText5", "StaticText6", "StaticText7", "StaticText8"};
    const char* const right[8] = {"StaticText27", "StaticText20", "StaticText21", "StaticText22",
                                  "StaticText23", "StaticText24", "StaticText25", "StaticText26"};
    const char* const pin[8] = {"StaticText9",  "StaticText10", "StaticText11", "StaticText12",
                                "StaticText13", "StaticText14", "StaticText15", "StaticText16"};
    for (int row = 0; row < 8; ++row) {
        QCOMPARE(f.find<QLabel>(left[row])->text(), names.at(row));
        QCOMPARE(f.find<QLabel>(right[row])->text(), names.at(row));
        QCOMPARE(f.find<QLabel>(pin[row])->text(), pins.at(row));
    }
    QCOMPARE(rowTexts(f), rowsBefore);
    QCOMPARE(f.window->capture().BufIndex, slotsBefore);
}

// Starting from index 2 makes the labels hold wiring text. With no item selected, only StaticText9
// changes, to "Error", and every other label keeps its text.
void DisplayWindowTest::noWiringSelectedSaysError() {
    WindowFixture f;
    auto* popup = f.find<QComboBox>("PopupMenu1");
    popup->setCurrentIndex(2);
    QList<QLabel*> labels = f.window->findChildren<QLabel*>();
    QStringList before;
    for (QLabel* label : labels)
        before << label->text();
    popup->setCurrentIndex(-1);
    for (qsizetype i = 0; i < labels.size(); ++i) {
        if (labels[i]->objectName() == QStringLiteral("StaticText9"))
            QCOMPARE(labels[i]->text(), QStringLiteral("Error"));
        else
            QCOMPARE(labels[i]->text(), before.at(i));
    }
}

void DisplayWindowTest::copyFromAFocusedRow() {
    WindowFixture f;
    f.choosePorts();
    f.click("ASCIIRB");
    f.find<QTimer>("DisplayTimer")->stop();
    capture::CaptureState& state = f.window->capture();
    state.BufIndex = 0;
    for (int32_t byte : {72, 101, 108, 108, 111, 13, 33}) // "Hello", CR, "!"
        state.appendSlot(byte, 256, 0);
    f.window->DisplayTimer_Action();
    // In ASCII the CR slot reads "-", so the row is seven characters, one per slot.
    QCOMPARE(f.row("rxd"), QStringLiteral("Hello-!"));

    activate(f);
    auto* rxd = f.find<TraceRow>("rxd");
    rxd->setFocus();
    QTRY_VERIFY(rxd->hasFocus());
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Puts known text on the clipboard, so the later compares prove the copy wrote it.
    clipboard->setText(QStringLiteral("elsewhere"));
    QAction* copy = editItem(f, "EditCopy");
    QVERIFY(!copy->isEnabled()); // nothing selected yet
    for (const char* item : {"EditUndo", "EditCut", "EditPaste", "EditClear"})
        QVERIFY2(!editItem(f, item)->isEnabled(), item); // a row is read-only
    QVERIFY(editItem(f, "EditSelectAll")->isEnabled());

    // Selects four characters from index 1, "ello".
    rxd->setSelection(1, 4);
    QVERIFY(copy->isEnabled());
    copy->trigger();
    QCOMPARE(clipboard->text(), QStringLiteral("ello"));

    // The keys, whether the menu item or the row takes them.
    QTest::mouseClick(rxd, Qt::LeftButton, Qt::NoModifier, {rxd->positionX(4), 10});
    QTest::mouseClick(rxd, Qt::LeftButton, Qt::ShiftModifier, {rxd->positionX(7), 10});
    QCOMPARE(rxd->selectedText(), QStringLiteral("o-!"));
    QTest::keyClick(rxd, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("o-!"));
    QTest::keyClick(rxd, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(rxd->selectedText(), QStringLiteral("Hello-!"));
    QTest::keyClick(rxd, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("Hello-!"));
}

// Select All is disabled while the focused row is empty. It follows the row's text without a new
// focus change.
void DisplayWindowTest::selectAllFollowsTheTextOfAFocusedRow() {
    WindowFixture f;
    f.choosePorts();
    activate(f);
    auto* ri = f.find<TraceRow>("ri");
    ri->setFocus();
    QTRY_VERIFY(ri->hasFocus());
    QAction* selectAll = editItem(f, "EditSelectAll");
    QVERIFY(!selectAll->isEnabled());
    // Mask 32 shows ri high, so three slots draw nine em dashes.
    fill(f, 3, 65, 66, 32);
    f.window->DisplayTimer_Action();
    QVERIFY(selectAll->isEnabled());
    selectAll->trigger();
    QCOMPARE(ri->selectedText(), QString(9, QChar(u'\u2014')));
}

QTEST_MAIN(DisplayWindowTest)
#include "test_display_window.moc"
