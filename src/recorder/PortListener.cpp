// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/PortListener.h"

#include "platform/TapPort.h"
#include "recorder/Session.h"
#include "seams/SystemText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#if defined(Q_OS_LINUX)
// termios2 keeps a rate as a number; the kernel's header cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace recorder {

namespace {

qint64 monotonicNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

detect::HeardChar::Flag flagOf(stream::MarkClassifier::Kind kind) {
    switch (kind) {
    case stream::MarkClassifier::Kind::Break:
        return detect::HeardChar::Flag::Break;
    case stream::MarkClassifier::Kind::Parity:
        return detect::HeardChar::Flag::Parity;
    default:
        return detect::HeardChar::Flag::Frame;
    }
}

} // namespace

PortListener::PortListener(QString name) : m_name(std::move(name)) {}

PortListener::~PortListener() {
    end();
}

qint64 PortListener::now() const {
    return monotonicNanos();
}

#if defined(Q_OS_LINUX)

bool PortListener::pseudoTerminal() const {
    struct stat st {};
    if (!m_port || ::fstat(m_port->descriptor(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned kind = major(st.st_rdev);
    return (kind >= 136 && kind <= 143) || kind == 2 || kind == 3 ||
           (kind == 5 && minor(st.st_rdev) == 2);
}

bool PortListener::begin(QString* reason) {
    // Opened once for the whole detection, at the detector's first setting until set() says
    // which: refused as a recording's opening would be when another program holds the port, and
    // held exclusively by this program until end(), between settings too.
    m_port = platform::TapPort::open(m_name, platform::TapSettings{}, {}, reason);
    m_tuned = false;
    return m_port != nullptr;
}

void PortListener::end() {
    // The port puts back its settings, drops what came in at the detector's settings and clears
    // its exclusive flag, so that a recording started next opens it at once, with fresh bytes.
    m_port.reset();
    m_tuned = false;
}

qint32 PortListener::set(const detect::LineSetting& setting) {
    m_tuned = false;
    if (!m_port) {
        m_message = QStringLiteral("the port is not open");
        return 0;
    }
    const platform::TapSettings settings = tapSettings(setting.rate, setting.framing);
    // TapPort flushes the input at each setting: nothing heard at the last setting is kept.
    m_tuned = m_port->retune(settings, &m_message);
    m_decoder.reset();
    m_classifier.reset();
    m_counted = false;
    if (!m_tuned)
        return 0;
    // Characters the adapter received at the last setting can still be on their way (a USB
    // adapter sends a packet when it fills or its latency timer runs out): they would be read as
    // this setting's. What arrives within about 80 character times, at least 30 ms (twice an
    // FTDI's default latency) and at most 300 ms, is dropped.
    const qint64 settle = std::clamp<qint64>(qint64(80 * 11 * 1e9 / std::max(m_port->rate(), 1)),
                                             30'000'000, 300'000'000);
    timespec rest{time_t(settle / 1'000'000'000), long(settle % 1'000'000'000)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, &rest) == EINTR) {
    }
    ::ioctl(m_port->descriptor(), TCFLSH, TCIFLUSH);
    ErrorCounts counts;
    if (m_port->counts(counts)) {
        m_classifier.counted(counts);
        m_counted = true;
    }
    return m_port->rate();
}

bool PortListener::listen(qint64 nanos, std::vector<detect::HeardChar>& out) {
    if (!m_port || !m_tuned) {
        m_message = QStringLiteral("the port is not open");
        return false;
    }
    const qint64 deadline = monotonicNanos() + nanos;
    char buffer[4096];
    std::vector<stream::Piece> pieces;
    for (;;) {
        const qint64 left = deadline - monotonicNanos();
        if (left <= 0)
            return true;
        pollfd in{m_port->descriptor(), POLLIN, 0};
        const int ready = ::poll(&in, 1, int((left + 999'999) / 1'000'000));
        if (ready < 0 && errno != EINTR) {
            m_message = platform::systemText(errno);
            return false;
        }
        if (ready <= 0)
            continue;
        const qsizetype n = m_port->read(buffer, sizeof buffer);
        if (n < 0) {
            m_message = platform::systemText(errno);
            return false;
        }
        pieces.clear();
        m_decoder.decode(QByteArrayView(buffer, n), pieces);
        bool marked = false;
        for (const stream::Piece& piece : pieces)
            marked = marked || piece.kind != stream::Piece::Kind::Data;
        // The counters say what each mark was; read once per chunk that has marks.
        ErrorCounts counts;
        if (marked && m_port->counts(counts))
            m_classifier.counted(counts);
        for (const stream::Piece& piece : pieces) {
            if (piece.kind == stream::Piece::Kind::Data) {
                for (const char byte : piece.bytes)
                    out.push_back({quint8(byte), detect::HeardChar::Flag::Normal});
            } else {
                const detect::HeardChar::Flag flag = flagOf(m_classifier.classify(piece));
                out.push_back({quint8(piece.bytes.isEmpty() ? 0 : piece.bytes[0]), flag});
            }
        }
    }
}

#else

bool PortListener::begin(QString* reason) {
    if (reason)
        *reason = QStringLiteral("detection needs Linux");
    return false;
}
void PortListener::end() {
    m_port.reset();
}
bool PortListener::pseudoTerminal() const {
    return false;
}
qint32 PortListener::set(const detect::LineSetting&) {
    return 0;
}
bool PortListener::listen(qint64, std::vector<detect::HeardChar>&) {
    return false;
}

#endif

} // namespace recorder
