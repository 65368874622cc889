// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DriverRate.h"
#include "platform/SerialPort.h"

#include <QSerialPort>
#include <memory>

namespace platform {
class LineWatcher;
}

// A host serial port through QSerialPort: 8 data bits, no parity, 1 stop bit, no flow control.
// The program never drives DTR or RTS.
//
// Errors: a bit rate the driver refuses, or lowers far below the one asked for, is reported as
// SerialError::RateTooHigh; a rate the driver raises (below the adapter's minimum) is taken, and
// the port runs at the driver's rate. A device that goes away while open (read or resource error)
// is reported once, after the port has been closed; every other QSerialPort error is reported with
// the SerialError of QSerialPort's own code. Errors that a call reports itself (a failed open())
// and the "no error" and time-out notices raise nothing.
//
// Line levels are kept current by a LineWatcher thread while the port is open; lineLevels()
// reads what it last learned, with no system call. A closed port or a driver that cannot report
// levels (a pseudo-terminal) reads all false without any notification. Line changes reach the
// UI thread as queued calls and are dropped when the port was closed or reopened since.
class QtSerialPort final : public SerialPort {
    Q_OBJECT
public:
    // How far the rate a driver reports may lie from the one asked for before it counts as
    // refused.
    static constexpr int kRateTolerancePercent = platform::kRateTolerancePercent;

    // A new port object runs at kFallbackRate until a rate is set.
    explicit QtSerialPort(QObject* parent = nullptr);
    ~QtSerialPort() override;

    void setHostPort(const QString& name) override;
    QString hostPort() const override;
    bool open() override;
    void close() override;
    bool isOpen() const override;
    void setBaudRate(qint32 rate) override;
    qint32 baudRate() const override;
    void reset() override;
    int readByte() override;
    void discardInput() override;
    void write(const QByteArray& bytes) override;
    LineLevels lineLevels() override;
    SerialError lastError() const override;
    void setKeepInput(bool keep) override;

    // Bytes received and not read yet (what the port holds in memory).
    qint64 bufferedBytes() const;

private:
    // Suppresses QSerialPort's own notifications while a call checks the result itself.
    class Quiet;

    void onPortError(QSerialPort::SerialPortError error);
    // Closes a port whose device went away, keeping the bytes it had already received.
    void closeLostDevice();
    void closePort();
    void reportRateRefused();
    // Sets the rate of the open port; false when the driver refuses it or runs at another rate.
    bool applyRate(qint32 rate);
    static bool closeEnough(qint32 effective, qint32 requested);
    void startWatcher();
    void stopWatcher();
    // A line change learned by the watcher, delivered on the UI thread.
    void onLinesChanged(quint64 session, int levelChanged, int moved);
    void onReadyRead();

    QSerialPort* m_port;
    std::unique_ptr<platform::LineWatcher> m_watcher;
    qint32 m_rate = kFallbackRate;
    SerialError m_lastError = SerialError::None;
    int m_quiet = 0;
    // The device went away; the port closes at the next pass of the event loop.
    bool m_lost = false;
    // Counts openings, so that a pending close of a lost device leaves a later opening alone.
    quint64 m_session = 0;
    bool m_keepInput = true;
    // Bytes received before the device went away, still to be read.
    QByteArray m_leftover;
    qsizetype m_leftoverPos = 0;
};

// The host's ports as QSerialPortInfo lists them, then the links to pseudo-terminals in
// linkFolder.
class QtSerialSystem final : public SerialSystem {
public:
    explicit QtSerialSystem(QString linkFolder = QStringLiteral("/dev"));
    QStringList portNames() const override;
    SerialPort* createPort(QObject* parent) override;

private:
    QString m_linkFolder;
};
