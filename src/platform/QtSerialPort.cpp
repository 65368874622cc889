// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/QtSerialPort.h"

#include "platform/DriverRate.h"
#include "platform/LineWatcher.h"
#include "platform/PtyLinks.h"

#include <QSerialPortInfo>

#if defined(Q_OS_UNIX)
#include <sys/ioctl.h>
#endif

namespace {

// QSerialPort's codes are the ones the user sees: the typed error keeps each number.
constexpr SerialError fromQt(QSerialPort::SerialPortError error) {
    return static_cast<SerialError>(error);
}
static_assert(fromQt(QSerialPort::NoError) == SerialError::None);
static_assert(fromQt(QSerialPort::DeviceNotFoundError) == SerialError::DeviceNotFound);
static_assert(fromQt(QSerialPort::PermissionError) == SerialError::Permission);
static_assert(fromQt(QSerialPort::OpenError) == SerialError::AlreadyOpen);
static_assert(fromQt(QSerialPort::WriteError) == SerialError::Write);
static_assert(fromQt(QSerialPort::ReadError) == SerialError::Read);
static_assert(fromQt(QSerialPort::ResourceError) == SerialError::Resource);
static_assert(fromQt(QSerialPort::UnsupportedOperationError) == SerialError::NotSerialPort);
static_assert(fromQt(QSerialPort::UnknownError) == SerialError::Unknown);
static_assert(fromQt(QSerialPort::TimeoutError) == SerialError::Timeout);
static_assert(fromQt(QSerialPort::NotOpenError) == SerialError::NotOpen);

} // namespace

class QtSerialPort::Quiet {
public:
    explicit Quiet(QtSerialPort& port) : m_port(port) { ++m_port.m_quiet; }
    ~Quiet() { --m_port.m_quiet; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    QtSerialPort& m_port;
};

QtSerialPort::QtSerialPort(QObject* parent) : SerialPort(parent), m_port(new QSerialPort(this)) {
    m_port->setBaudRate(m_rate);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    connect(m_port, &QSerialPort::errorOccurred, this, &QtSerialPort::onPortError);
    connect(m_port, &QSerialPort::readyRead, this, &QtSerialPort::onReadyRead);
}

QtSerialPort::~QtSerialPort() {
    closePort();
}

void QtSerialPort::setHostPort(const QString& name) {
    m_port->setPortName(name);
}

QString QtSerialPort::hostPort() const {
    return m_port->portName();
}

bool QtSerialPort::open() {
    closePort();
    ++m_session;
    bool opened = false;
    bool rateRefused = false;
    {
        Quiet quiet(*this);
        // On a closed port QSerialPort only stores the settings; open() applies them. No
        // driver takes a rate below 1, so such a rate is not even tried.
        rateRefused = m_rate < 1;
        m_port->setBaudRate(rateRefused ? kFallbackRate : m_rate);
        m_port->setDataBits(QSerialPort::Data8);
        m_port->setParity(QSerialPort::NoParity);
        m_port->setStopBits(QSerialPort::OneStop);
        m_port->setFlowControl(QSerialPort::NoFlowControl);
        opened = m_port->open(QIODevice::ReadWrite);
        if (!opened && !rateRefused && m_port->error() == QSerialPort::UnsupportedOperationError &&
            m_rate != kFallbackRate) {
            // The driver may refuse only the rate: open at the fallback rate and say so, as a
            // rate change on an open port would.
            m_port->setBaudRate(kFallbackRate);
            opened = m_port->open(QIODevice::ReadWrite);
            rateRefused = opened;
        }
    }
    if (!opened) {
        m_lastError = fromQt(m_port->error());
        return false;
    }
    if (!rateRefused && !applyRate(m_rate)) {
        applyRate(kFallbackRate);
        rateRefused = true;
    }
    startWatcher();
    if (rateRefused) {
        m_rate = kFallbackRate;
        reportRateRefused();
    }
    return true;
}

void QtSerialPort::close() {
    closePort();
}

void QtSerialPort::closePort() {
    // The watcher uses the descriptor: it ends before the port closes.
    stopWatcher();
    m_lost = false;
    m_leftover.clear();
    m_leftoverPos = 0;
    if (m_port->isOpen()) {
        Quiet quiet(*this);
        m_port->close();
    }
}

bool QtSerialPort::isOpen() const {
    return m_port->isOpen();
}

void QtSerialPort::setBaudRate(qint32 rate) {
    if (!m_port->isOpen()) {
        // Stored; open() applies it.
        m_rate = rate;
        return;
    }
    const qint32 previous = m_rate;
    if (!applyRate(rate)) {
        // The port keeps running at its previous rate.
        applyRate(previous);
        reportRateRefused();
    }
}

bool QtSerialPort::applyRate(qint32 rate) {
    Quiet quiet(*this);
    if (rate < 1 || !m_port->setBaudRate(rate))
        return false;
    // Drivers clamp a rate beyond the hardware's reach instead of failing: a rate that comes
    // back far from the one asked for was refused. Small differences are the driver's rounding.
    // A rate raised to the adapter's minimum is what the port can do nearest to the one asked
    // for: the port runs at the driver's rate.
    const qint32 effective = platform::driverRate(m_port->handle());
    if (effective > 0 && effective < rate && !closeEnough(effective, rate))
        return false;
    m_rate = effective > 0 ? effective : rate;
    return true;
}

bool QtSerialPort::closeEnough(qint32 effective, qint32 requested) {
    return platform::rateWithinTolerance(effective, requested);
}

qint32 QtSerialPort::baudRate() const {
    return m_rate;
}

void QtSerialPort::reset() {
    if (!m_port->isOpen())
        return;
    bool rateApplied = false;
    bool framingApplied = false;
    {
        Quiet quiet(*this);
        rateApplied = m_port->setBaudRate(m_rate);
        framingApplied = m_port->setDataBits(QSerialPort::Data8) &&
                         m_port->setParity(QSerialPort::NoParity) &&
                         m_port->setStopBits(QSerialPort::OneStop) &&
                         m_port->setFlowControl(QSerialPort::NoFlowControl);
    }
    if (!rateApplied) {
        reportRateRefused();
    } else if (!framingApplied) {
        m_lastError = fromQt(m_port->error());
        emit errorOccurred();
    }
}

int QtSerialPort::readByte() {
    if (m_leftoverPos < m_leftover.size())
        return static_cast<unsigned char>(m_leftover.at(m_leftoverPos++));
    // Only QSerialPort's buffer is read: bytes reach it when the event loop runs, so a sampler
    // tick ends once it has taken what had arrived before it started.
    if (!m_port->isOpen() || m_port->bytesAvailable() <= 0)
        return kNoByte;
    char byte = 0;
    if (!m_port->getChar(&byte))
        return kNoByte;
    return static_cast<unsigned char>(byte);
}

void QtSerialPort::discardInput() {
    m_leftover.clear();
    m_leftoverPos = 0;
    if (!m_port->isOpen())
        return;
    // Both QSerialPort's buffer and what the driver holds but has not handed over yet.
    Quiet quiet(*this);
    m_port->clear(QSerialPort::Input);
}

void QtSerialPort::write(const QByteArray& bytes) {
    if (m_port->isOpen())
        m_port->write(bytes);
}

LineLevels QtSerialPort::lineLevels() {
    if (!m_port->isOpen() || !m_watcher)
        return {};
#if defined(Q_OS_UNIX)
    // What the watcher learned last: no system call, whatever the driver costs.
    const int bits = m_watcher->levels();
    return {(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_CD) != 0,
            (bits & TIOCM_RI) != 0};
#else
    return {};
#endif
}

SerialError QtSerialPort::lastError() const {
    return m_lastError;
}

void QtSerialPort::setKeepInput(bool keep) {
    m_keepInput = keep;
    if (!keep)
        onReadyRead();
}

qint64 QtSerialPort::bufferedBytes() const {
    return m_port->bytesAvailable() + (m_leftover.size() - m_leftoverPos);
}

void QtSerialPort::onReadyRead() {
    // QSerialPort reserves a fresh 32 KiB block of its buffer for every read from the driver
    // that does not fit the free end of the last one, however few bytes the read brings; left
    // unread, a port fed a few bytes at a time holds hundreds of times the bytes it received.
    // While nobody reads the port, what arrives is dropped at once.
    if (!m_keepInput && m_port->bytesAvailable() > 0)
        m_port->skip(m_port->bytesAvailable());
}

void QtSerialPort::onPortError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || m_quiet > 0 ||
        m_lost)
        return;
    m_lastError = fromQt(error);
    if (error == QSerialPort::ReadError || error == QSerialPort::ResourceError) {
        // The device is gone, and QSerialPort repeats the error on every pass of the event loop
        // until the port is closed. Close it outside QSerialPort's own notification, then
        // report it once.
        m_lost = true;
        const quint64 session = m_session;
        QMetaObject::invokeMethod(
            this,
            [this, session] {
                if (m_lost && session == m_session)
                    closeLostDevice();
            },
            Qt::QueuedConnection);
        return;
    }
    emit errorOccurred();
}

void QtSerialPort::closeLostDevice() {
    const QByteArray received = m_port->read(m_port->bytesAvailable());
    const QByteArray unread = m_leftover.mid(m_leftoverPos);
    closePort();
    if (m_keepInput)
        m_leftover = unread + received;
    emit errorOccurred();
}

void QtSerialPort::reportRateRefused() {
    m_lastError = SerialError::RateTooHigh;
    emit errorOccurred();
}

void QtSerialPort::startWatcher() {
    stopWatcher();
    const quint64 session = m_session;
    // Runs on the watcher thread; the port outlives the watcher (closePort() stops it first),
    // and a call still queued when the port closes or reopens finds another session.
    m_watcher = std::make_unique<platform::LineWatcher>(
        int(m_port->handle()), [this, session](int levelChanged, int moved, int) {
            QMetaObject::invokeMethod(
                this,
                [this, session, levelChanged, moved] {
                    onLinesChanged(session, levelChanged, moved);
                },
                Qt::QueuedConnection);
        });
}

void QtSerialPort::stopWatcher() {
    if (m_watcher)
        m_watcher->stop();
    m_watcher.reset();
}

void QtSerialPort::onLinesChanged(quint64 session, int levelChanged, int moved) {
    if (session != m_session || !m_port->isOpen() || m_lost)
        return;
#if defined(Q_OS_UNIX)
    auto watched = [this](int bits) {
        int lines = 0;
        if (bits & TIOCM_CTS)
            lines |= kCts;
        if (bits & TIOCM_DSR)
            lines |= kDsr;
        if (bits & TIOCM_CD)
            lines |= kDcd;
        if (bits & TIOCM_RI)
            lines |= kRi;
        return lines & watchedLines();
    };
    if (watched(moved) == 0)
        return;
    const int changed = watched(levelChanged);
    QList<qint32> list;
    for (int line : {kCts, kDsr, kDcd, kRi}) {
        if (changed & line)
            list << line;
    }
    emit lineStateChanged(list);
#else
    Q_UNUSED(levelChanged);
    Q_UNUSED(moved);
#endif
}

QtSerialSystem::QtSerialSystem(QString linkFolder) : m_linkFolder(std::move(linkFolder)) {}

QStringList QtSerialSystem::portNames() const {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.portName();
    // Qt lists no pseudo-terminals: offer the virtual ports that tools such as socat link into
    // /dev after the real ones.
    names << ptyLinks(m_linkFolder);
    return names;
}

SerialPort* QtSerialSystem::createPort(QObject* parent) {
    return new QtSerialPort(parent);
}
