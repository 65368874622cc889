// SPDX-License-Identifier: GPL-3.0-or-later
// The window's capture handlers: acquisition start and stop, the sampler tick, the two ports'
// pop-ups, rates, errors and test patterns, and the line-change slots.
#include "app/PortMessages.h"
#include "app/TimerMode.h"
#include "app/Window1.h"
#include "capture/GapMarkers.h"
#include "capture/Sampler.h"
#include "capture/TextNumber.h"
#include "display/Renderer.h"
#include "seams/Dialogs.h"
#include "seams/SerialPort.h"
#include "widgets/TraceRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <cmath>

namespace {
const QString kAcquire = QStringLiteral("Acquire");
const QString kStop = QStringLiteral("Stop");
} // namespace

void Window1::AcquirePB_Action() {
    if (AcquirePB->text() != kAcquire) {
        endAcquisition();
        return;
    }
    keepSettingsForSave();
    AcquirePB->setText(kStop);
    capture::startCapture(m_capture);
    ScrollBar1->setValue(0);
    // The thumb may have read 0 already with the rows a few slots in (a move by slots sets it
    // quietly to the nearest thousandth); its handler then did not run, so the rows go to
    // slot 1 here.
    showRowsAt(0);
    if (const std::optional<display::Format> format = chosenFormat())
        m_rendered.TGC = display::gapText(TimeGapCharEF->text(), *format);
    for (TraceRow* row : rows())
        row->setText(QString());
    // Bytes that waited in the ports since they were opened or since the last stop would be
    // filed into the first slots all at once, out of step between the two directions.
    Serial1->discardInput();
    Serial2->discardInput();
    Serial1->setKeepInput(true);
    Serial2->setKeepInput(true);
    setTimerMode(*Timer1, TimerMode::Repeating);
    setTimerMode(*DisplayTimer, HSpeedCB->isChecked() ? TimerMode::Off : TimerMode::Repeating);
    if (ShowTimeGapsCB->isChecked()) {
        if (capture::gapTimeTooShort(GapTimeEF->text())) {
            GapTimeEF->setText(QString::number(capture::kMinGapMs));
            setGapTimeWarning(false);
        }
        TimeGapTimer->setInterval(
            std::max(1, capture::roundToInt32(capture::textToNumber(GapTimeEF->text()))));
        setTimerMode(*TimeGapTimer, TimerMode::Repeating);
    } else {
        setTimerMode(*TimeGapTimer, TimerMode::Off);
    }
}

void Window1::keepSettingsForSave() {
    m_capture.TimeGapForSave = ShowTimeGapsCB->isChecked();
    m_capture.GapCharsForSave = TimeGapCharEF->text();
    m_capture.GapTimeForSave = GapTimeEF->text();
    m_capture.HSpeedForSave = HSpeedCB->isChecked();
}

void Window1::endAcquisition() {
    // Nothing reads the ports until the next Acquire, which drops what waited anyway.
    Serial1->setKeepInput(false);
    Serial2->setKeepInput(false);
    AcquirePB->setText(kAcquire);
    setTimerMode(*TimeGapTimer, TimerMode::Off);
    setTimerMode(*Timer1, TimerMode::Off);
    setTimerMode(*DisplayTimer, TimerMode::Once);
}

void Window1::Timer1_Action() {
    if (capture::drainPorts(m_capture, *Serial1, *Serial2) == capture::TickOutcome::End)
        endAcquisition();
}

void Window1::HSpeedCB_Action() {
    // Read when an acquisition starts and when a capture is loaded; a click changes nothing now.
}

void Window1::Serial1_LineStateChanged(const QList<qint32>&) {
    lineStateChanged();
}

void Window1::Serial2_LineStateChanged(const QList<qint32>&) {
    lineStateChanged();
}

void Window1::lineStateChanged() {
    capture::appendLineChange(m_capture, *Serial1, *Serial2);
}

Window1::PortSide Window1::side1() const {
    return {Serial1, SerialPortPopup, Baud1};
}

Window1::PortSide Window1::side2() const {
    return {Serial2, SerialPortPopup2, Baud2};
}

void Window1::SerialPortPopup_Open() {
    portPopupOpen(side1());
}
void Window1::SerialPortPopup2_Open() {
    portPopupOpen(side2());
}
void Window1::SerialPortPopup_Change() {
    portPopupChange(side1());
}
void Window1::SerialPortPopup2_Change() {
    portPopupChange(side2());
}
void Window1::Baud1_Change() {
    baudChange(side1());
}
void Window1::Baud2_Change() {
    baudChange(side2());
}
void Window1::Baud1_TextChanged() {
    baudTextChanged(side1());
}
void Window1::Baud2_TextChanged() {
    baudTextChanged(side2());
}
void Window1::Serial1_Error() {
    portError(side1());
}
void Window1::Serial2_Error() {
    portError(side2());
}
void Window1::STest1_Action() {
    testPattern(side1());
}
void Window1::STest2_Action() {
    testPattern(side2());
}

bool Window1::portChosen(const PortSide& side) {
    // Row 0 is "none"; before the window opens the pop-up has no row at all.
    return side.popup->currentIndex() >= 1;
}

void Window1::portPopupOpen(const PortSide& side) {
    side.popup->addItem(QStringLiteral("none"));
    side.popup->addItems(m_serialSystem.portNames());
    side.popup->setCurrentIndex(0);
}

void Window1::portPopupChange(const PortSide& side) {
    side.port->close();
    if (!portChosen(side))
        return;
    const int row = side.popup->currentIndex();
    // The port named in the row the user chose: the host's list may have changed since the
    // pop-up was filled, and its position now may belong to another device. A device that went
    // away fails to open with its own error code.
    const QString name = side.popup->itemText(row);
    side.port->setHostPort(name);
    if (side.port->open())
        return;
    const SerialError error = side.port->lastError();
    const PortSide other = side.port == Serial1 ? side2() : side1();
    const bool heldByOther =
        other.port->isOpen() && SerialPort::sameDevice(other.port->hostPort(), name);
    m_dialogs.message(
        this, QStringLiteral("Couldn't open the device: ") + QString::number(errorCode(error)),
        heldByOther ? app::heldByOtherConnectorHint(other.port == Serial1 ? QStringLiteral("J4")
                                                                          : QStringLiteral("J5"))
                    : app::openFailureHint(error));
}

void Window1::baudChange(const PortSide& side) {
    side.port->setBaudRate(capture::floorToInt32(capture::textToNumber(side.baud->currentText())));
    side.baud->setEditText(QString::number(side.port->baudRate()));
    side.port->reset();
}

void Window1::baudTextChanged(const PortSide& side) {
    const qint32 rate = capture::floorToInt32(capture::textToNumber(side.baud->currentText()));
    // An empty or half-typed box is not a rate yet: leave the port as it is.
    if (rate < 1)
        return;
    side.port->setBaudRate(rate);
    side.port->reset();
}

void Window1::portError(const PortSide& side) {
    if (side.port->lastError() == SerialError::RateTooHigh) {
        m_dialogs.message(this, QStringLiteral("Baud rate too high"));
        // The new text applies 300 through the text-changed handling; a box that reads "300"
        // already has no change to run it, so the rate is applied here.
        const QString fallback = QStringLiteral("300");
        if (side.baud->currentText() == fallback)
            baudTextChanged(side);
        else
            side.baud->setEditText(fallback);
        return;
    }
    m_dialogs.message(this, QStringLiteral("Serial port error"),
                      side.port->isOpen() ? QString() : app::closedAfterErrorHint());
}

void Window1::testPattern(const PortSide& side) {
    // A typed rate is stored as it is on a closed port; beyond any serial hardware's reach it
    // would only make the pattern hundreds of megabytes long.
    const qint32 rate = std::min(side.port->baudRate(), SerialPort::kFastestRate);
    const int run = std::max(0, capture::roundToInt32(rate / 60.0));
    QByteArray half(run, char(0));
    QByteArray pattern;
    pattern.reserve(12 * qsizetype(run));
    for (int i = 0; i < 6; ++i)
        pattern.append(half).append(QByteArray(run, char(255)));
    side.port->write(pattern);
}
