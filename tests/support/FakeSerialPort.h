// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "seams/SerialPort.h"

#include <QList>
#include <deque>
#include <functional>

// A scripted port: tests queue bytes, set input levels, read what was written and raise errors.
// It keeps the contract of SerialPort as the Qt port does: a closed port receives and reads no
// byte, reports all-false levels and sends nothing; closing drops what was not read; a rate it
// refuses (below 1, above maxRate) keeps the previous rate on an open port.
class FakeSerialPort final : public SerialPort {
    Q_OBJECT
public:
    using SerialPort::SerialPort;

    void setHostPort(const QString& name) override { m_hostPort = name; }
    QString hostPort() const override { return m_hostPort; }
    bool open() override;
    void close() override;
    bool isOpen() const override { return m_open; }
    void setBaudRate(qint32 rate) override;
    qint32 baudRate() const override { return m_rate; }
    void reset() override { ++resets; }
    int readByte() override;
    void write(const QByteArray& bytes) override;
    LineLevels lineLevels() override;
    SerialError lastError() const override { return error; }
    void setKeepInput(bool keep) override;

    // Bytes arriving at the port; readByte() takes them from the front. A closed port, or one
    // that does not keep its input, drops them.
    void queue(const QByteArray& bytes);
    // Raises the error notification with this error.
    void raiseError(SerialError raised);
    // Raises the line-change notification.
    void raiseLineChange() { emit lineStateChanged({}); }

    // Test controls and records.
    std::deque<int> pending;
    LineLevels levels; // the levels at the port's inputs; read as all false while closed
    SerialError error = SerialError::None;
    bool failOpen = false; // open() fails with error
    qint32 maxRate = 0;    // a higher rate is refused (0: no limit)
    int opens = 0;
    int closes = 0;
    int resets = 0; // calls of reset(), open or not
    int levelReads = 0;
    QList<QByteArray> writes; // sent by the open port
    // Called on every readByte(), before a byte is taken: lets a test feed bytes mid-drain.
    std::function<void()> onRead;
    // Whether queued bytes are kept (setKeepInput); a port that does not keep them drops them.
    bool keepInput = true;
    // Called when the port object is destroyed.
    std::function<void(FakeSerialPort&)> onDestroyed;

    ~FakeSerialPort() override;

private:
    QString m_hostPort;
    bool m_open = false;
    bool refuses(qint32 rate) const { return rate < 1 || (maxRate > 0 && rate > maxRate); }

    qint32 m_rate = kFallbackRate;
};

// A host with the given port names; the ports it makes are FakeSerialPorts.
class FakeSerialSystem final : public SerialSystem {
public:
    QStringList names;
    QList<FakeSerialPort*> made;

    QStringList portNames() const override { return names; }
    SerialPort* createPort(QObject* parent) override;
};
