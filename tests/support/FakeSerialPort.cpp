// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FakeSerialPort.h"

bool FakeSerialPort::open() {
    // Each attempt counts, a failing one too.
    ++opens;
    if (failOpen) {
        m_open = false;
        return false;
    }
    m_open = true;
    // A stored rate it refuses, accepted while closed, falls back once the port is open, and
    // RateTooHigh is raised then.
    if (refuses(m_rate)) {
        m_rate = kFallbackRate;
        raiseError(SerialError::RateTooHigh);
    }
    return true;
}

void FakeSerialPort::close() {
    ++closes;
    m_open = false;
    // Unread bytes are dropped; a reopened port starts with nothing to read.
    pending.clear();
}

void FakeSerialPort::setBaudRate(qint32 rate) {
    // A closed port takes any rate unchecked; open() checks it.
    if (!m_open) {
        m_rate = rate;
        return;
    }
    if (refuses(rate)) {
        raiseError(SerialError::RateTooHigh);
        return;
    }
    m_rate = rate;
}

void FakeSerialPort::write(const QByteArray& bytes) {
    if (m_open)
        writes << bytes;
}

LineLevels FakeSerialPort::lineLevels() {
    ++levelReads;
    return m_open ? levels : LineLevels{};
}

int FakeSerialPort::readByte() {
    // The hook runs first, on a closed port too, so bytes it queues come back from this same call.
    if (onRead)
        onRead();
    if (!m_open || pending.empty())
        return kNoByte;
    const int byte = pending.front();
    pending.pop_front();
    return byte;
}

FakeSerialPort::~FakeSerialPort() {
    if (onDestroyed)
        onDestroyed(*this);
}

void FakeSerialPort::setKeepInput(bool keep) {
    keepInput = keep;
    if (!keep)
        pending.clear();
}

void FakeSerialPort::queue(const QByteArray& bytes) {
    if (!m_open || !keepInput)
        return;
    for (char c : bytes)
        pending.push_back(static_cast<unsigned char>(c));
}

void FakeSerialPort::raiseError(SerialError raised) {
    error = raised;
    emit errorOccurred();
}

SerialPort* FakeSerialSystem::createPort(QObject* parent) {
    auto* port = new FakeSerialPort(parent);
    // Every port made is recorded, in order, for the test to inspect.
    made << port;
    return port;
}
