// SPDX-License-Identifier: GPL-3.0-or-later
// The window's display handlers: the redraw, the format switch, scrolling, the gap markers and
// their time field, and the wiring labels.
#include "app/TimerMode.h"
#include "app/Window1.h"
#include "capture/GapMarkers.h"
#include "capture/TextNumber.h"
#include "display/Renderer.h"
#include "display/SlotInfo.h"
#include "pins/PinLabels.h"
#include "widgets/TraceRow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>
#include <algorithm>
#include <cmath>

void Window1::DisplayTimer_Action() {
    if (const std::optional<display::Format> format = chosenFormat()) {
        display::renderRows(m_capture, *format, m_rendered);
        m_drawn.format = *format;
        m_drawn.gapCells = display::gapCells(m_rendered.TGC).size();
        m_drawn.last = std::clamp(m_capture.BufIndex, 0, capture::kLastIndex);
    }
    m_drawn.port1 = portChosen(side1());
    m_drawn.port2 = portChosen(side2());
    const QList<TraceRow*> traceRows = rows();
    for (int row = 0; row < traceRows.size(); ++row) {
        if (drawnRows(capture::kRows[size_t(row)].port))
            traceRows[row]->setText(m_rendered.row(row));
    }
}

std::optional<display::Format> Window1::chosenFormat() const {
    if (ASCIIRB->isChecked())
        return display::Format::Ascii;
    if (HexRB->isChecked())
        return display::Format::Hex;
    return std::nullopt;
}

void Window1::ASCIIRB_Action() {
    m_rendered.TGC = display::gapText(TimeGapCharEF->text(), display::Format::Ascii);
    if (timerMode(*DisplayTimer) == TimerMode::Off)
        setTimerMode(*DisplayTimer, TimerMode::Once);
}

void Window1::HexRB_Action() {
    m_rendered.TGC = display::gapText(TimeGapCharEF->text(), display::Format::Hex);
    if (timerMode(*DisplayTimer) == TimerMode::Off)
        setTimerMode(*DisplayTimer, TimerMode::Once);
}

void Window1::ScrollBar1_ValueChanged() {
    const double width = double(TraceRow::kCellWidth) * double(rxd->text().size());
    const int x = capture::roundToInt32(ScrollBar1->value() / 1000.0 * width);
    for (TraceRow* row : rows())
        row->setScrollPosition(x);
}

bool Window1::scrollBarArrowKey(QKeyEvent* key) {
    // QScrollBar inverts its controls so that the wheel scrolls the usual way, and its horizontal
    // arrow keys inherit the inversion (Right lowers the value). The arrows take the same steps
    // the way they point; every other key stays the scroll bar's own.
    if (key->key() != Qt::Key_Left && key->key() != Qt::Key_Right)
        return false;
    const bool forward = (key->key() == Qt::Key_Right) != ScrollBar1->isRightToLeft();
    ScrollBar1->triggerAction(forward ? QAbstractSlider::SliderSingleStepAdd
                                      : QAbstractSlider::SliderSingleStepSub);
    return true;
}

void Window1::connectRowNavigation() {
    for (TraceRow* row : rows()) {
        connect(row, &TraceRow::moveRequested, this, &Window1::moveRows);
        connect(row, &TraceRow::wheelTurned, this, &Window1::turnRows);
        row->installEventFilter(this); // the tooltips
    }
}

void Window1::showSlotToolTip(TraceRow* row, QHelpEvent* help) {
    // Only a row the last redraw drew shows what the capture holds; the rows of a port at
    // "none" keep an older text.
    const int index = int(rows().indexOf(row));
    const capture::Row& source = capture::kRows[size_t(index)];
    const qsizetype cell = row->cellAt(help->pos());
    int32_t slot = 0;
    if (drawnRows(source.port) && cell >= 0) {
        const qsizetype width = display::cellsPerSlot(m_drawn.format);
        const int32_t last = std::min(m_drawn.last, m_capture.BufIndex);
        // A data row is walked as the renderer wrote it; a handshake row has the format's cells
        // for every slot.
        slot = index < capture::kDataRows
                   ? display::slotAtCell(capture::channel(m_capture, source.port), last,
                                         m_drawn.format, m_drawn.gapCells, cell)
                   : (cell / width < last ? int32_t(cell / width + 1) : 0);
    }
    if (slot < 1) {
        QToolTip::hideText();
        help->ignore();
        return;
    }
    // The tip stays while the pointer stays on the cells of the same slot.
    const qsizetype width = display::cellsPerSlot(m_drawn.format);
    const qsizetype first = cell - cell % width;
    const QRect cells = row->cellRect(first).united(row->cellRect(first + width - 1));
    QToolTip::showText(
        help->globalPos(),
        display::slotDescription(m_capture, slot, pins::wiringAt(PopupMenu1->currentIndex())), row,
        cells);
}

int Window1::slotWidth() const {
    return display::cellsPerSlot(m_drawn.format) * TraceRow::kCellWidth;
}

int Window1::rowsFurthestOffset() const {
    // The rows are equally wide: the longest text goes furthest.
    qsizetype longest = 0;
    for (const TraceRow* row : rows())
        longest = std::max(longest, row->text().size());
    return static_cast<int>(
        std::max<qsizetype>(0, longest * TraceRow::kCellWidth - rxd->visibleWidth()));
}

void Window1::moveRows(display::RowMove move) {
    const int furthest = rowsFurthestOffset();
    const int offset = rxd->scrollPosition(); // every row has the same
    const int page = display::slotsInView(rxd->visibleWidth(), slotWidth());
    auto by = [&](int count) {
        return display::offsetAfterSlots(offset, count, slotWidth(), furthest);
    };
    switch (move) {
    case display::RowMove::SlotBack:
        showRowsAt(by(-1));
        break;
    case display::RowMove::SlotForward:
        showRowsAt(by(1));
        break;
    case display::RowMove::PageBack:
        showRowsAt(by(-page));
        break;
    case display::RowMove::PageForward:
        showRowsAt(by(page));
        break;
    case display::RowMove::First:
        showRowsAt(0);
        break;
    case display::RowMove::Last:
        showRowsAt(furthest);
        break;
    }
}

void Window1::turnRows(QPoint pixelDelta, QPoint angleDelta) {
    const int count =
        m_wheel.add(pixelDelta, angleDelta, slotWidth(), QApplication::wheelScrollLines());
    if (count != 0)
        showRowsAt(display::offsetAfterSlots(rxd->scrollPosition(), count, slotWidth(),
                                             rowsFurthestOffset()));
}

void Window1::showRowsAt(int offset) {
    for (TraceRow* row : rows())
        row->setScrollPosition(offset);
    // The thumb shows about where the rows are, on its own scale of thousandths. Its handler
    // would move the rows again, off the slot boundary, so it does not run for this.
    const QSignalBlocker quiet(ScrollBar1);
    ScrollBar1->setValue(display::thumbValue(offset, rxd->text().size(), TraceRow::kCellWidth,
                                             ScrollBar1->maximum()));
}

void Window1::TimeGapTimer_Action() {
    capture::gapTick(m_capture, ShowTimeGapsCB->isChecked(), *Serial1, *Serial2);
}

void Window1::GapTimeEF_TextChange() {
    setGapTimeWarning(capture::gapTimeTooShort(GapTimeEF->text()));
}

void Window1::setGapTimeWarning(bool warn) {
    QPalette palette = GapTimeEF->palette();
    palette.setColor(QPalette::Text, warn ? QColor(0xFF, 0x00, 0x00) : QColor(0x00, 0x00, 0x00));
    GapTimeEF->setPalette(palette);
}

void Window1::PopupMenu1_Change() {
    const std::optional<pins::Wiring> wiring = pins::wiringAt(PopupMenu1->currentIndex());
    if (!wiring) {
        StaticText9->setText(QStringLiteral("Error"));
        return;
    }
    QLabel* const rowLabels[8][3] = {
        {StaticText1, StaticText27, StaticText9},  {StaticText2, StaticText20, StaticText10},
        {StaticText3, StaticText21, StaticText11}, {StaticText4, StaticText22, StaticText12},
        {StaticText5, StaticText23, StaticText13}, {StaticText6, StaticText24, StaticText14},
        {StaticText7, StaticText25, StaticText15}, {StaticText8, StaticText26, StaticText16}};
    for (int row = 0; row < 8; ++row) {
        const QString name = QString::fromLatin1((*wiring)[row].name);
        rowLabels[row][0]->setText(name);
        rowLabels[row][1]->setText(name);
        rowLabels[row][2]->setText(QString::fromLatin1((*wiring)[row].pin));
    }
}
