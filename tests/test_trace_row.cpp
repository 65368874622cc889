// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/TraceRow.h"

#include "display/Renderer.h"
#include "widgets/ControlGlyph.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// Ten distinct characters: in text made by digits(), cell n holds the digit n % 10.
const QString kDigits = QStringLiteral("0123456789");

// Digits repeated to the given number of cells, so that any shift of the view shows.
QString digits(qsizetype cells) {
    // Appends whole copies of kDigits until the count is reached, then cuts to it; digits(25) is
    // two copies followed by "01234".
    QString text;
    while (text.size() < cells)
        text += kDigits;
    return text.left(cells);
}

// A shown row of the trace rows' height.
struct ShownRow {
    // Height 20 is the trace rows' height. Waiting for the window to be exposed lets grab() and
    // the mouse events act on a laid-out row; if it times out, the test goes on after a warning.
    explicit ShownRow(const QString& text, int width = 200) {
        row.setText(text);
        row.resize(width, 20);
        row.show();
        if (!QTest::qWaitForWindowExposed(&row))
            qWarning("row not exposed");
    }
    // Middle of the row's height at a cell boundary.
    QPoint at(qsizetype position) const { return {row.positionX(position), row.height() / 2}; }
    TraceRow row;
};

// The pixels of one cell, inside the frame (which shows the focus).
QImage cellImage(TraceRow& row, qsizetype cell) {
    // The copy leaves out 4-pixel bands at the top and bottom so the focus frame stays out of
    // comparisons, and it is exactly one cell wide from the cell's left boundary.
    const QImage image = row.grab().toImage();
    return image.copy(row.positionX(cell), 4, TraceRow::kCellWidth, row.height() - 8);
}

} // namespace

class TraceRowTest : public QObject {
    Q_OBJECT
private slots:
    // Each test starts with an empty clipboard, so text left by an earlier test cannot satisfy a
    // copy check.
    void init() { QGuiApplication::clipboard()->clear(); }

    void dragSelects();
    void dragPastTheEdgeStopsAtTheLastCellInView();
    void shiftClickExtendsAndClickCollapses();
    void doubleClickSelectsARun();
    void keyboardSelects_data();
    void keyboardSelects();
    void ctrlCCopiesTheSelection();
    void copyAndSelectAllKeysBelongToTheRow_data();
    void copyAndSelectAllKeysBelongToTheRow();
    void offsetPastTheEndShowsTheEnd();
    void shortTextIgnoresTheOffset();
    void newTextKeepsTheScrollPosition();
    void selectionSurvivesAGrowingText_data();
    void selectionSurvivesAGrowingText();
    void selectionIsPaintedHighlighted();
    void paintingLeavesTheTextShared();
    void cellsStayOnTheGrid();
    void focusRingShowsLikeALineEdit();
    void navigationKeysAskToMoveTheRows_data();
    void navigationKeysAskToMoveTheRows();
    void wheelAsksToMoveTheRows();
    void cellUnderAPoint();
    void controlBytesStandOut();
};

// Pressing at boundary 2 and releasing at 5 selects cells 2 to 4. The second drag anchors at 6 and
// ends at 1, so the selection covers 1 to 5 and the cursor is the dragged end.
void TraceRowTest::dragSelects() {
    ShownRow s(kDigits);
    QSignalSpy changed(&s.row, &TraceRow::selectionChanged);
    QTest::mousePress(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(2));
    QTest::mouseMove(&s.row, s.at(5));
    QTest::mouseRelease(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(5));
    QCOMPARE(s.row.selectedText(), QStringLiteral("234"));
    QVERIFY(changed.count() >= 1);
    // Dragging back past the anchor selects the other way.
    QTest::mousePress(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(6));
    QTest::mouseMove(&s.row, s.at(1));
    QTest::mouseRelease(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(1));
    QCOMPARE(s.row.selectedText(), QStringLiteral("12345"));
    QCOMPARE(s.row.cursorPosition(), 1);
}

// With 100 cells scrolled by 60 pixels, cells 0 to 9 lie out of view at 6 pixels a cell. A drag
// 300 pixels past either edge puts the cursor on the last or first boundary in view and leaves the
// view unscrolled.
void TraceRowTest::dragPastTheEdgeStopsAtTheLastCellInView() {
    ShownRow s(digits(100));
    s.row.setScrollPosition(60);
    QTest::mousePress(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(20));
    QTest::mouseMove(&s.row, {s.row.width() + 300, s.row.height() / 2});
    // Read while the button is still down, during the drag.
    const qsizetype lastInView = s.row.cursorPosition();
    QTest::mouseRelease(&s.row, Qt::LeftButton, Qt::NoModifier,
                        {s.row.width() + 300, s.row.height() / 2});
    QVERIFY(s.row.positionX(lastInView) <= s.row.width());
    QVERIFY(s.row.positionX(lastInView) > s.row.width() - 2 * TraceRow::kCellWidth);
    QCOMPARE(s.row.selectionStart(), 20);
    QCOMPARE(s.row.visibleOffset(), 60); // the view did not move
    // The left edge holds the cursor at boundary 10, the first one in view.
    QTest::mousePress(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(20));
    QTest::mouseMove(&s.row, {-300, s.row.height() / 2});
    QCOMPARE(s.row.cursorPosition(), 10); // the first cell in view
    QTest::mouseRelease(&s.row, Qt::LeftButton, Qt::NoModifier, {-300, s.row.height() / 2});
}

// Shift-clicks move only the cursor end, and the anchor stays where the first click put it, at 2.
// So 6 gives "2345" and 8 gives "234567". A plain click then drops the selection.
void TraceRowTest::shiftClickExtendsAndClickCollapses() {
    ShownRow s(kDigits);
    QTest::mouseClick(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(2));
    QVERIFY(!s.row.hasSelectedText());
    QTest::mouseClick(&s.row, Qt::LeftButton, Qt::ShiftModifier, s.at(6));
    QCOMPARE(s.row.selectedText(), QStringLiteral("2345"));
    QTest::mouseClick(&s.row, Qt::LeftButton, Qt::ShiftModifier, s.at(8));
    QCOMPARE(s.row.selectedText(), QStringLiteral("234567"));
    QTest::mouseClick(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(4));
    QVERIFY(!s.row.hasSelectedText());
    QCOMPARE(s.row.cursorPosition(), 4);
    // A press between two boundaries goes to the nearer one.
    QTest::mouseClick(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(3) + QPoint(2, 0));
    QCOMPARE(s.row.cursorPosition(), 3);
    QTest::mouseClick(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(3) + QPoint(4, 0));
    QCOMPARE(s.row.cursorPosition(), 4);
}

// In "41 42 -  0D ", cells 3 and 4 hold "42" between blanks, and cells 7 and 8 are the two blanks
// between '-' and '0'. A double click selects the stretch of neighbouring cells that are all
// blanks or all non-blanks.
void TraceRowTest::doubleClickSelectsARun() {
    ShownRow s(QStringLiteral("41 42 -  0D "));
    QTest::mouseDClick(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(4) + QPoint(3, 0));
    QCOMPARE(s.row.selectedText(), QStringLiteral("42"));
    QTest::mouseDClick(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(7) + QPoint(3, 0));
    QCOMPARE(s.row.selectedText(), QStringLiteral("  "));
}

// Each entry packs a key and its modifiers into one int, which keyboardSelects unpacks with
// fromCombined. Without Shift, Left or Right collapses a selection onto that side and moves no
// further: after selecting 3 to 5, Right gives 5, not 6.
void TraceRowTest::keyboardSelects_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<qsizetype>("start");
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<qsizetype>("cursor");
    // Kept as an int so that shift | key forms the same combined value as toCombined().
    const int shift = Qt::ShiftModifier;
    const int right = Qt::Key_Right;
    const int left = Qt::Key_Left;
    // The cursor starts at 3 of ten cells.
    QTest::newRow("shift+right three times")
        << QList<int>{shift | right, shift | right, shift | right} << qsizetype(3) << qsizetype(3)
        << qsizetype(6);
    QTest::newRow("shift+left twice")
        << QList<int>{shift | left, shift | left} << qsizetype(1) << qsizetype(2) << qsizetype(1);
    QTest::newRow("shift+end") << QList<int>{shift | Qt::Key_End} << qsizetype(3) << qsizetype(7)
                               << qsizetype(10);
    QTest::newRow("shift+home") << QList<int>{shift | Qt::Key_Home} << qsizetype(0) << qsizetype(3)
                                << qsizetype(0);
    // End puts both anchor and cursor at 10, so Shift+Home then selects all ten cells with the
    // cursor at 0.
    QTest::newRow("end, then shift+home") << QList<int>{int(Qt::Key_End), shift | Qt::Key_Home}
                                          << qsizetype(0) << qsizetype(10) << qsizetype(0);
    QTest::newRow("right collapses a selection onto its end")
        << QList<int>{shift | right, shift | right, right} << qsizetype(5) << qsizetype(0)
        << qsizetype(5);
    QTest::newRow("left collapses a selection onto its start")
        << QList<int>{shift | right, shift | right, left} << qsizetype(3) << qsizetype(0)
        << qsizetype(3);
    // Ctrl+A selects everything and leaves the cursor at the end, 10.
    QTest::newRow("ctrl+a") << QList<int>{(Qt::ControlModifier | Qt::Key_A).toCombined()}
                            << qsizetype(0) << qsizetype(10) << qsizetype(10);
    QTest::newRow("shift+left at the start stays") << QList<int>{int(Qt::Key_Home), shift | left}
                                                   << qsizetype(0) << qsizetype(0) << qsizetype(0);
    QTest::newRow("shift+right at the end stays") << QList<int>{int(Qt::Key_End), shift | right}
                                                  << qsizetype(10) << qsizetype(0) << qsizetype(10);
}

void TraceRowTest::keyboardSelects() {
    QFETCH(QList<int>, keys);
    ShownRow s(kDigits);
    // A length of 0 only places the cursor at 3, the start every row assumes.
    s.row.setSelection(3, 0);
    for (int key : keys) {
        const auto combination = QKeyCombination::fromCombined(key);
        QTest::keyClick(&s.row, combination.key(), combination.keyboardModifiers());
    }
    QTEST(s.row.selectionStart(), "start");
    QTEST(s.row.selectionLength(), "length");
    QTEST(s.row.cursorPosition(), "cursor");
}

// Ctrl+C with nothing selected leaves the clipboard as it was. With cells 2 to 4 selected, it
// copies "234" and keeps the selection.
void TraceRowTest::ctrlCCopiesTheSelection() {
    ShownRow s(kDigits);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    QTest::keyClick(&s.row, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("before")); // nothing selected, nothing copied
    s.row.setSelection(2, 3);
    QTest::keyClick(&s.row, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("234"));
    QCOMPARE(s.row.selectedText(), QStringLiteral("234"));
}

// Ctrl+C and Ctrl+A must be claimed during the shortcut override; Ctrl+V and Ctrl+Q are left for
// shortcuts elsewhere.
void TraceRowTest::copyAndSelectAllKeysBelongToTheRow_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("taken");
    QTest::newRow("copy") << (Qt::ControlModifier | Qt::Key_C).toCombined() << true;
    QTest::newRow("select all") << (Qt::ControlModifier | Qt::Key_A).toCombined() << true;
    QTest::newRow("paste") << (Qt::ControlModifier | Qt::Key_V).toCombined() << false;
    QTest::newRow("quit") << (Qt::ControlModifier | Qt::Key_Q).toCombined() << false;
}

// A menu item with the same keys must not take Ctrl+C or Ctrl+A away from a focused row.
void TraceRowTest::copyAndSelectAllKeysBelongToTheRow() {
    QFETCH(int, key);
    const auto combination = QKeyCombination::fromCombined(key);
    TraceRow row;
    QKeyEvent event(QEvent::ShortcutOverride, combination.key(), combination.keyboardModifiers());
    // A QKeyEvent is created accepted, so it is ignored first; isAccepted() afterwards then
    // reflects only the row's handling.
    event.ignore();
    QApplication::sendEvent(&row, &event);
    QTEST(event.isAccepted(), "taken");
}

// 100 cells are 600 pixels. scrollPosition() keeps the 100000 that was asked for, while
// visibleOffset() is clamped to the furthest offset at which the text's end sits within one cell
// of the right edge. Setting that offset draws the same image, one cell less draws a different
// one, and a negative offset shows from 0.
void TraceRowTest::offsetPastTheEndShowsTheEnd() {
    ShownRow s(digits(100));
    s.row.setScrollPosition(100000);
    QCOMPARE(s.row.scrollPosition(), 100000);
    const int furthest = s.row.visibleOffset();
    QVERIFY(furthest > 0 && furthest < 600);
    // The end of the text meets the right edge of the field.
    QVERIFY(s.row.positionX(100) <= s.row.width());
    QVERIFY(s.row.positionX(100) > s.row.width() - TraceRow::kCellWidth);
    const QImage pastTheEnd = s.row.grab().toImage();
    s.row.setScrollPosition(furthest);
    QCOMPARE(s.row.visibleOffset(), furthest);
    QCOMPARE(s.row.grab().toImage(), pastTheEnd);
    s.row.setScrollPosition(furthest - TraceRow::kCellWidth);
    QCOMPARE(s.row.visibleOffset(), furthest - TraceRow::kCellWidth);
    QVERIFY(s.row.grab().toImage() != pastTheEnd);
    s.row.setScrollPosition(-50);
    QCOMPARE(s.row.visibleOffset(), 0);
}

// Ten cells are 60 pixels and fit the field, so the offset is not used and the image stays the
// same.
void TraceRowTest::shortTextIgnoresTheOffset() {
    ShownRow s(digits(10));
    const QImage atStart = s.row.grab().toImage();
    s.row.setScrollPosition(60);
    QCOMPARE(s.row.visibleOffset(), 0);
    QCOMPARE(s.row.grab().toImage(), atStart);
}

// The asked position of 60 survives setText. With 300 cells it applies at once, and a point at
// boundary 10 still maps to 10.
void TraceRowTest::newTextKeepsTheScrollPosition() {
    ShownRow s(digits(200));
    s.row.setScrollPosition(60);
    s.row.setText(digits(300));
    QCOMPARE(s.row.scrollPosition(), 60);
    QCOMPARE(s.row.visibleOffset(), 60);
    QCOMPARE(s.row.positionAt(s.at(10)), 10);
    // A text too short for the offset shows its end; a longer one brings the offset back.
    s.row.setText(digits(40));
    QCOMPARE(s.row.scrollPosition(), 60);
    // 40 cells make 240 pixels in a 200-pixel field, too short for an offset of 60, so the row
    // shows its end. scrollPosition() keeps 60 for the next, longer text.
    QVERIFY(s.row.visibleOffset() < 60);
    QVERIFY(s.row.positionX(40) <= s.row.width());
    QVERIFY(s.row.positionX(40) > s.row.width() - TraceRow::kCellWidth);
    s.row.setText(digits(300));
    QCOMPARE(s.row.visibleOffset(), 60);
}

// With cells 2 to 4 selected, these rows keep the selection when the new text has the same
// characters up to the selection's end, whatever follows. A change before or inside it drops the
// selection, as does text too short to reach it.
void TraceRowTest::selectionSurvivesAGrowingText_data() {
    QTest::addColumn<QString>("next");
    QTest::addColumn<bool>("kept");
    QTest::newRow("grown at the end") << QStringLiteral("0123456789ABC") << true;
    QTest::newRow("same text") << kDigits << true;
    QTest::newRow("changed before the selection") << QStringLiteral("X123456789") << false;
    QTest::newRow("changed inside the selection") << QStringLiteral("012X456789") << false;
    QTest::newRow("changed after the selection") << QStringLiteral("01234567X9") << true;
    QTest::newRow("too short") << QStringLiteral("0123") << false;
    QTest::newRow("emptied") << QString() << false;
}

void TraceRowTest::selectionSurvivesAGrowingText() {
    QFETCH(QString, next);
    QFETCH(bool, kept);
    TraceRow row;
    row.setText(kDigits);
    row.setSelection(2, 3);
    QSignalSpy changed(&row, &TraceRow::selectionChanged);
    row.setText(next);
    QCOMPARE(row.text(), next);
    QCOMPARE(row.hasSelectedText(), kept);
    // selectionChanged fires once when the selection is dropped and not at all when it is kept.
    QCOMPARE(changed.count(), kept ? 0 : 1);
    if (kept)
        QCOMPARE(row.selectedText(), QStringLiteral("234"));
}

// Blank cells show only their background. The pixel 3 in from each cell's left boundary, at
// mid-height, is the highlight colour in the selected cells 2 to 4 and the base colour in cells 1,
// 5 and 8.
void TraceRowTest::selectionIsPaintedHighlighted() {
    ShownRow s(QString(10, u' '));
    s.row.setSelection(2, 3);
    const QImage image = s.row.grab().toImage();
    const int y = s.row.height() / 2;
    const QColor highlight = s.row.palette().color(QPalette::Highlight);
    const QColor base = s.row.palette().color(QPalette::Base);
    for (qsizetype cell : {2, 3, 4})
        QCOMPARE(image.pixelColor(s.row.positionX(cell) + 3, y), highlight);
    for (qsizetype cell : {1, 5, 8})
        QCOMPARE(image.pixelColor(s.row.positionX(cell) + 3, y), base);
}

// Painting must not copy the text: a row of a quarter of a million cells costs no more to
// paint than a short one.
void TraceRowTest::paintingLeavesTheTextShared() {
    // 250000 cells of 6 pixels make 1500000 pixels, so an offset of 700000 lies inside the text.
    // Painting, a double click, Shift+Right and copy all act on this text before the check that
    // the row's text still shares its data with the local string.
    const QString text = digits(250000);
    ShownRow s(text);
    s.row.setScrollPosition(700000);
    s.row.setSelection(116000, 100);
    s.row.grab();
    QTest::mouseDClick(&s.row, Qt::LeftButton, Qt::NoModifier, s.at(116010));
    QTest::keyClick(&s.row, Qt::Key_Right, Qt::ShiftModifier);
    s.row.copy();
    QVERIFY(s.row.text().isSharedWith(text));
}

// Every cell is drawn at its own place on the grid, whether its neighbours were drawn with it,
// apart from it (a selection boundary) or after a character that does not fit a cell.
void TraceRowTest::cellsStayOnTheGrid() {
    // 48 cells of 6 pixels fit a 300-pixel field, so every cell is in view. Cell 1 of a row of X's
    // is the reference that each later cell must match pixel for pixel.
    ShownRow plain(QString(48, u'X'), 300);
    const QImage reference = cellImage(plain.row, 1);
    ShownRow blank(QString(48, u' '), 300);
    QVERIFY(reference != cellImage(blank.row, 1)); // the X shows
    // The font's advance is not exactly one cell: drawn as a line of text, the X's would drift.
    for (qsizetype cell : {2, 17, 40, 47})
        QCOMPARE(cellImage(plain.row, cell), reference);

    // A selection of cells 3 and 4 splits the row's drawing into parts, yet cell 40 must still
    // match the reference.
    ShownRow split(QString(48, u'X'), 300);
    split.row.setSelection(3, 2);
    QCOMPARE(cellImage(split.row, 40), reference);

    // A wide character and a combining mark take the first two cells, ahead of 46 X's, so cell 40
    // is again an X.
    ShownRow afterWide(QStringLiteral("\u4E2D\u0301") + QString(46, u'X'), 300);
    QCOMPARE(cellImage(afterWide.row, 40), reference);

    // Nine cells of digits, blanks and non-ASCII characters come ahead of 39 X's, 48 cells again.
    ShownRow hexLike(QStringLiteral("41 \u2014\u2014\u2014\u00B7\u2400\u2421") + QString(39, u'X'),
                     300);
    QCOMPARE(cellImage(hexLike.row, 40), reference);
}

// The row's grab while the line edit holds focus is the reference. A click focuses the row and
// changes its pixels, and moving focus back to the line edit restores them exactly. QTRY_VERIFY
// polls until the focus change has arrived.
void TraceRowTest::focusRingShowsLikeALineEdit() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* row = new TraceRow(&window);
    auto* other = new QLineEdit(&window);
    row->setText(kDigits);
    row->setFixedSize(200, 20);
    layout->addWidget(row);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QTRY_VERIFY(other->hasFocus());
    const QImage unfocused = row->grab().toImage();
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, {row->positionX(3), 10});
    QTRY_VERIFY(row->hasFocus());
    QVERIFY(row->grab().toImage() != unfocused);
    other->setFocus();
    QTRY_VERIFY(!row->hasFocus());
    QCOMPARE(row->grab().toImage(), unfocused);
}

// Each plain navigation key maps to one RowMove. With Shift, or as Ctrl+A, a key only selects and
// asks for no move.
void TraceRowTest::navigationKeysAskToMoveTheRows_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("move"); // -1: none
    const int shift = Qt::ShiftModifier;
    QTest::newRow("right") << int(Qt::Key_Right) << int(display::RowMove::SlotForward);
    QTest::newRow("left") << int(Qt::Key_Left) << int(display::RowMove::SlotBack);
    QTest::newRow("page down") << int(Qt::Key_PageDown) << int(display::RowMove::PageForward);
    QTest::newRow("page up") << int(Qt::Key_PageUp) << int(display::RowMove::PageBack);
    QTest::newRow("home") << int(Qt::Key_Home) << int(display::RowMove::First);
    QTest::newRow("end") << int(Qt::Key_End) << int(display::RowMove::Last);
    QTest::newRow("shift+right only selects") << (shift | Qt::Key_Right) << -1;
    QTest::newRow("shift+end only selects") << (shift | Qt::Key_End) << -1;
    QTest::newRow("ctrl+a only selects") << (Qt::ControlModifier | Qt::Key_A).toCombined() << -1;
}

// The row does not move itself: it asks, and the window moves all rows.
void TraceRowTest::navigationKeysAskToMoveTheRows() {
    QFETCH(int, key);
    QFETCH(int, move);
    ShownRow s(digits(400));
    s.row.setScrollPosition(60);
    // The signal's first argument is the RowMove, compared as an int against the row's expected
    // value.
    QSignalSpy asked(&s.row, &TraceRow::moveRequested);
    const auto combination = QKeyCombination::fromCombined(key);
    QTest::keyClick(&s.row, combination.key(), combination.keyboardModifiers());
    QCOMPARE(asked.count(), move < 0 ? 0 : 1);
    if (move >= 0)
        QCOMPARE(int(asked.front().front().value<display::RowMove>()), move);
    // Whatever the key, the row's own position stays at 60.
    QCOMPARE(s.row.scrollPosition(), 60);
}

// The wheel event's arguments are position, global position, pixel delta, angle delta, buttons,
// modifiers, phase and inverted. The row accepts it and passes both deltas on unchanged in
// wheelTurned, pixels first, while its own position stays at 0.
void TraceRowTest::wheelAsksToMoveTheRows() {
    ShownRow s(digits(400));
    QSignalSpy turned(&s.row, &TraceRow::wheelTurned);
    const QPointF at(50, 10);
    QWheelEvent wheel(at, s.row.mapToGlobal(at), QPoint(-6, 0), QPoint(-12, 0), Qt::NoButton,
                      Qt::NoModifier, Qt::ScrollUpdate, false);
    QApplication::sendEvent(&s.row, &wheel);
    QVERIFY(wheel.isAccepted());
    QCOMPARE(turned.count(), 1);
    QCOMPARE(turned.front().at(0).toPoint(), QPoint(-6, 0));
    QCOMPARE(turned.front().at(1).toPoint(), QPoint(-12, 0));
    QCOMPARE(s.row.scrollPosition(), 0);
}

// An offset of 63 pixels at 6 a cell hides cells 0 to 9 and half of 10. cellAt finds the cell a
// point lies in, including the visible half of 10. It gives -1 for a point left of or above the
// row, or past the text's last cell.
void TraceRowTest::cellUnderAPoint() {
    ShownRow s(digits(100));
    s.row.setScrollPosition(63); // ten cells and a half out of view
    QCOMPARE(s.row.cellAt(s.row.cellRect(11).center()), 11);
    QCOMPARE(s.row.cellRect(11).x(), s.row.positionX(11));
    QCOMPARE(s.row.cellAt(s.row.cellRect(10).topRight()), 10); // the half in view
    QCOMPARE(s.row.cellAt(s.row.cellRect(25).topLeft()), 25);
    QCOMPARE(s.row.cellAt({-5, 10}), -1);
    QCOMPARE(s.row.cellAt({s.row.width() / 2, -3}), -1);
    ShownRow shortRow(digits(5));
    QCOMPARE(shortRow.row.cellAt(shortRow.row.cellRect(4).center()), 4);
    QCOMPARE(shortRow.row.cellAt(shortRow.row.cellRect(5).center()), -1); // past the text
}

// Each control byte (C0 and DEL as control pictures; the C1 controls, NBSP and SHY as braille
// patterns) is drawn as its own two-letter glyph on a tinted box, orange below 128 and blue
// above, unlike any printable character and unlike every other control byte. The text and a
// copy keep the characters of the text: one for each byte, visible, and no control code.
void TraceRowTest::controlBytesStandOut() {
    // Bytes below 0x20 (32) and DEL make 33; 0x80 to 0xA0 and 0xAD make 34. For each glyph, high
    // records whether its byte is 0x80 or above, which picks the box colour checked below.
    QString controls;
    QList<bool> high;
    for (int byte = 0; byte < 256; ++byte) {
        if (byte < 0x20 || (byte >= 0x7F && byte <= 0xA0) || byte == 0xAD) {
            controls += display::byteGlyph(byte);
            high << (byte >= 0x80);
        }
    }
    QCOMPARE(controls.size(), 33 + 34);
    // Every other byte from 0x21 up is printable, 188 in all; the space byte is in neither list.
    QString printable;
    for (int byte = 0x21; byte < 0x100; ++byte) {
        if (byte < 0x7F || (byte > 0xA0 && byte != 0xAD))
            printable += display::byteGlyph(byte);
    }
    // 255 cells of 6 pixels plus 20 for the frame, so every cell is in view at once.
    ShownRow s(controls + printable, int(6 * (controls.size() + printable.size()) + 20));
    QList<QImage> controlCells;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const QImage cell = cellImage(s.row, i);
        const char* name = widgets::controlMnemonic(controls[i].unicode());
        QVERIFY2(name, qPrintable(QString::number(controls[i].unicode(), 16)));
        // Each control cell must differ in its pixels from every control cell before it.
        QVERIFY2(!controlCells.contains(cell), name);
        const QColor box = high[i] ? widgets::kHighControlBox : widgets::kControlBox;
        // Column 2 of the cell is scanned from top to bottom for one pixel of the box colour for
        // its byte's range.
        bool boxed = false;
        for (int y = 0; y < cell.height() && !boxed; ++y)
            boxed = cell.pixelColor(2, y) == box;
        QVERIFY2(boxed, name);
        controlCells << cell;
    }
    // No printable glyph may draw like any control glyph.
    for (qsizetype i = 0; i < printable.size(); ++i)
        QVERIFY2(!controlCells.contains(cellImage(s.row, controls.size() + i)),
                 qPrintable(QString(printable[i])));
    s.row.setSelection(0, 2);
    // Selecting the first two cells must change how cell 0 is drawn.
    QVERIFY(cellImage(s.row, 0) != controlCells[0]); // the selection shows on them too
    QCOMPARE(s.row.selectedText(), controls.left(2));

    s.row.selectAll();
    s.row.copy();
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied, controls + printable);
    // There are as many distinct characters as characters, so each byte has its own.
    QCOMPARE(QSet<QChar>(copied.begin(), copied.end()).size(), copied.size());
    // Each copied character is printable and not a blank, a control or a format character.
    for (QChar ch : copied) {
        const QString code = QString::number(ch.unicode(), 16);
        QVERIFY2(ch.category() != QChar::Other_Control, qPrintable(code));
        QVERIFY2(ch.category() != QChar::Other_Format, qPrintable(code));
        QVERIFY2(ch.isPrint() && !ch.isSpace(), qPrintable(code));
    }
}

QTEST_MAIN(TraceRowTest)
#include "test_trace_row.moc"
