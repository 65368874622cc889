// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/Exchanges.h"

#include "export/Recording.h"
#include "frames/Crc.h"
#include "stream/RecordBuilder.h"

#include <QXmlStreamWriter>
#include <algorithm>
#include <cmath>
#include <span>

namespace exporter {

// Reinterprets the view's chars as unsigned bytes so the frames library's CRC reads the same
// memory through a span.
uint16_t modbusCrc(QByteArrayView bytes) {
    return frames::modbusCrc(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), size_t(bytes.size())));
}

bool modbusCrcGood(QByteArrayView frame) {
    // A frame shorter than four bytes cannot hold a unit, a function and a two-byte CRC, so it
    // never counts as good.
    if (frame.size() < 4)
        return false;
    const uint16_t crc = modbusCrc(frame.first(frame.size() - 2));
    // The CRC sits low byte first: a CRC of 0x1234 must end the frame with 0x34 and then 0x12.
    return uint8_t(frame[frame.size() - 2]) == (crc & 0xFF) &&
           uint8_t(frame[frame.size() - 1]) == (crc >> 8);
}

namespace {

int byteAt(const QByteArray& bytes, qsizetype at) {
    // Past the end it gives -1, a value no real byte can take, so callers can test for a missing
    // byte.
    return at < bytes.size() ? uint8_t(bytes[at]) : -1;
}

int wordAt(const QByteArray& bytes, qsizetype at) {
    // A big-endian word, as Modbus sends its fields: bytes 0x01 0x02 give 258; -1 if either byte
    // is missing.
    return at + 1 < bytes.size() ? uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]) : -1;
}

// Whether `response` answers `request` by Modbus RTU's rules: the same unit, and the function's
// exception, or a reply whose length fits the request. A write-single echo answers its own copy
// either way, so it says nothing of the side.
bool answers(const Message& response, const Message& request) {
    const QByteArray& q = request.bytes;
    const QByteArray& r = response.bytes;
    // Both frames need good CRCs and the same unit; the length check in modbusCrcGood also makes
    // q[1] and r[1] safe to read below.
    if (!modbusCrcGood(q) || !modbusCrcGood(r) || q[0] != r[0])
        return false;
    const int function = uint8_t(q[1]);
    // An exception reply sets the top bit of the function (3 becomes 0x83) and holds unit,
    // function, code and CRC: five bytes.
    if (uint8_t(r[1]) == (function | 0x80))
        return r.size() == 5;
    if (uint8_t(r[1]) != function)
        return false;
    switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
        // Reads (functions 1 to 4) have an 8-byte request; the reply is unit, function, count
        // byte, data and CRC, so its size is 5 plus the count.
        if (q.size() != 8 || r.size() != 5 + byteAt(r, 2))
            return false;
        const int quantity = wordAt(q, 4);
        // Coils and inputs pack eight to a byte and registers take two bytes each: 10 coils need
        // (10 + 7) / 8 = 2 bytes, and 10 registers need 20 bytes.
        return byteAt(r, 2) == (function <= 2 ? (quantity + 7) / 8 : 2 * quantity);
    }
    case 15:
    case 16:
        // Multiple writes: the request is 9 bytes plus its count byte at offset 6, and the 8-byte
        // reply echoes the address and quantity in bytes 2 to 5.
        return q.size() == 9 + byteAt(q, 6) && r.size() == 8 && r.mid(2, 4) == q.mid(2, 4);
    default:
        // Any other function, write-single 5 and 6 among them, proves nothing about which side
        // asked.
        return false;
    }
}

QString portName(int port) {
    // Any port other than kPort1 is named j5.
    return port == stream::kPort1 ? QStringLiteral("j4") : QStringLiteral("j5");
}

// The time of day as ISO 8601 in UTC, to the millisecond.
QString millisTime(int64_t micros) {
    QString text = isoTime(micros); // ...ss.uuuuuuZ
    // Dropping the last four characters (three digits and the Z) and adding Z back leaves
    // milliseconds: ".123456Z" becomes ".123Z".
    return text.left(text.size() - 4) + u'Z';
}

QString hex(const QByteArray& bytes) {
    // Lowercase hex pairs separated by spaces, so the cell holds no comma.
    return QString::fromLatin1(bytes.toHex(' '));
}

QString crcText(const Message& message) {
    return modbusCrcGood(message.bytes) ? QStringLiteral("good") : QStringLiteral("bad");
}

// The first register or coil and how many, where the request's function has a range.
std::optional<std::pair<int, int>> range(const QByteArray& request) {
    // The functions listed before 5 carry a start address at bytes 2 and 3 and a quantity at bytes
    // 4 and 5; a request too short for the quantity has no range.
    switch (byteAt(request, 1)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 15:
    case 16:
    case 23:
        if (wordAt(request, 4) >= 0)
            return std::pair{wordAt(request, 2), wordAt(request, 4)};
        return std::nullopt;
    case 5:
    case 6:
        // Single writes address one item at bytes 2 and 3, so the count is 1.
        if (wordAt(request, 2) >= 0)
            return std::pair{wordAt(request, 2), 1};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<int> exceptionCode(const std::optional<Message>& response) {
    // Only a response whose function byte has its top bit set and that has a third byte gives a
    // code.
    if (!response || byteAt(response->bytes, 1) < 0x80 || byteAt(response->bytes, 2) < 0)
        return std::nullopt;
    return byteAt(response->bytes, 2);
}

QString kindText(RowKind kind) {
    switch (kind) {
    case RowKind::Exchange:
        return QStringLiteral("exchange");
    case RowKind::NoResponse:
        return QStringLiteral("no response");
    case RowKind::ResponseOnly:
        return QStringLiteral("response only");
    case RowKind::Noise:
        return QStringLiteral("noise");
    case RowKind::LineError:
        return QStringLiteral("line error");
    }
    // Reached only for a value outside the enumeration.
    return {};
}

QString errorName(uint8_t event) {
    switch (event) {
    case stream::kFramingError:
        return QStringLiteral("framing");
    case stream::kParityError:
        return QStringLiteral("parity");
    case stream::kSerialBreak:
        return QStringLiteral("break");
    case stream::kSerialOverflow:
        return QStringLiteral("overflow");
    case stream::kCaptureDataLost:
        return QStringLiteral("data lost");
    // Events that are not line errors get an empty name, which add takes as a sign to ignore them.
    default:
        return {};
    }
}

} // namespace

ExchangeReport::ExchangeReport(const ExchangeSettings& settings)
    : m_settings(settings), m_master(settings.master) {}

// Gives the microseconds count characters take on the line, rounded to the nearest: at 9600 baud
// and 10 bits, one byte gives (10000000 + 4800) / 9600 = 1042.
int64_t ExchangeReport::characters(qsizetype count) const {
    if (m_settings.rate == 0)
        return 0;
    return (int64_t(count) * m_settings.characterBits * 1000000 + m_settings.rate / 2) /
           m_settings.rate;
}

void ExchangeReport::add(const stream::RecordingRecord& record, std::vector<ExchangeRow>& out) {
    // Silences are closed first, so a message that ended before this record's time is emitted
    // before this record can join or replace it.
    closeSilent(record.micros, out);
    if (record.event == stream::kDataRxStart || record.event == stream::kDataTxStart) {
        // Received data counts as port 1 and transmitted data as port 2.
        const int port = record.event == stream::kDataRxStart ? stream::kPort1 : stream::kPort2;
        // A footer of kFooterUnframed marks bytes in which the framer found no frame.
        piece(port, record.micros, record.payload, {}, record.footer == frames::kFooterUnframed,
              out);
        return;
    }
    const QString error = errorName(record.event);
    // A line-error event carries its port in the footer; one with neither port is dropped.
    if (!error.isEmpty() && (record.footer == stream::kPort1 || record.footer == stream::kPort2))
        piece(record.footer, record.micros, record.payload, error, false, out);
}

void ExchangeReport::piece(int port, int64_t micros, QByteArrayView bytes, const QString& error,
                           bool unframed, std::vector<ExchangeRow>& out) {
    // Half duplex: once this side speaks, what the other side was saying is over.
    const int other = port == stream::kPort1 ? stream::kPort2 : stream::kPort1;
    // The other side's message is closed only if it started no later than this piece.
    if (m_open[size_t(other - 1)] && m_open[size_t(other - 1)]->start <= micros)
        close(other, out);
    std::optional<Message>& open = m_open[size_t(port - 1)];
    bool join = false;
    // A piece can only join the open message if it arrives before the gap after that message's end
    // and the message is still shorter than kMaxFrame.
    if (open && micros < open->end + m_settings.gapMicros && open->bytes.size() < kMaxFrame) {
        const bool complete = open->framed && modbusCrcGood(open->bytes);
        const bool splitByError = !open->errors.isEmpty();
        // An error joins any message that is not a complete frame; unframed bytes join only an
        // incomplete message an error split; a framed piece joins an incomplete message that is
        // framed or holds only errors.
        if (!error.isEmpty())
            join = !complete;
        else if (unframed)
            join = splitByError && !complete;
        else
            join = (open->framed || !open->data) && !complete;
    }
    // Otherwise the port's open message goes out and a new one starts at this record's time.
    if (!join) {
        close(port, out);
        open = Message{};
        open->port = port;
        open->start = micros;
        open->end = micros;
    }
    open->bytes += bytes;
    // The end moves to the later of its old value and this piece's time plus its characters'
    // duration, so the gap is measured from the last character.
    open->end = std::max(open->end, micros + characters(bytes.size()));
    if (!error.isEmpty()) {
        // An error alone leaves data and framed false, so a message of only errors later becomes a
        // LineError row.
        open->errors << error;
    } else {
        open->data = true;
        open->framed = open->framed || !unframed;
    }
}

void ExchangeReport::closeSilent(int64_t micros, std::vector<ExchangeRow>& out) {
    // Both ports' messages that a silence ended, the earlier first.
    for (;;) {
        int port = 0;
        for (int p : {stream::kPort1, stream::kPort2}) {
            const std::optional<Message>& open = m_open[size_t(p - 1)];
            if (open && micros >= open->end + m_settings.gapMicros &&
                (port == 0 || open->start < m_open[size_t(port - 1)]->start))
                port = p;
        }
        if (port == 0)
            break;
        close(port, out);
    }
    if (m_request && m_master != MasterSide::Auto) {
        const int answering = m_master == MasterSide::Port1 ? stream::kPort2 : stream::kPort1;
        // With the side known, the waiting request times out once its answering side has nothing
        // open and this record comes later than the request's end plus the timeout.
        if (!m_open[size_t(answering - 1)] && micros > m_request->end + m_settings.timeoutMicros)
            answerless(out);
    }
}

void ExchangeReport::close(int port, std::vector<ExchangeRow>& out) {
    std::optional<Message>& open = m_open[size_t(port - 1)];
    if (!open)
        return;
    Message message = std::move(*open);
    // The slot is emptied, so the port's next piece starts a new message.
    open.reset();
    closed(std::move(message), out);
}

void ExchangeReport::closed(Message&& message, std::vector<ExchangeRow>& out) {
    // Once the side is known, each message pairs at once.
    if (m_master != MasterSide::Auto) {
        pair(std::move(message), out);
        return;
    }
    // The side whose frame the other side's next frame answers sends the requests.
    if (message.framed) {
        // The first framed message that answers the other port's last frame settles the master as
        // that frame's port; it joins m_undecided first so it pairs after the messages held before
        // it.
        if (m_lastFramed && m_lastFramed->port != message.port && answers(message, *m_lastFramed)) {
            const int master = m_lastFramed->port;
            m_undecided.push_back(std::move(message));
            decide(master, out);
            return;
        }
        // Kept as a copy; the message itself still waits in m_undecided.
        m_lastFramed = message;
    }
    m_undecidedBytes += message.bytes.size();
    m_undecided.push_back(std::move(message));
    // These limits bound memory when no reply ever shows the side.
    if (m_undecided.size() >= kMaxUndecided || m_undecidedBytes >= kMaxUndecidedBytes)
        decide(std::nullopt, out);
}

void ExchangeReport::decide(std::optional<int> master, std::vector<ExchangeRow>& out) {
    if (!master) {
        // Nothing told: the side that sent the first frame asks.
        master = stream::kPort1;
        for (const Message& message : m_undecided) {
            if (message.framed) {
                master = message.port;
                break;
            }
        }
    }
    m_master = *master == stream::kPort1 ? MasterSide::Port1 : MasterSide::Port2;
    // The auto state is dropped, since the side stays fixed from here on.
    m_lastFramed.reset();
    m_undecidedBytes = 0;
    // The held messages are replayed through pair in the order they closed.
    while (!m_undecided.empty()) {
        Message message = std::move(m_undecided.front());
        m_undecided.pop_front();
        pair(std::move(message), out);
    }
}

void ExchangeReport::pair(Message&& message, std::vector<ExchangeRow>& out) {
    // Messages with no data become LineError rows and data without a frame becomes Noise; both go
    // through event so they can wait behind a pending request.
    if (!message.data) {
        event({.kind = RowKind::LineError, .request = std::move(message), .response = {}}, out);
        return;
    }
    if (!message.framed) {
        event({.kind = RowKind::Noise, .request = std::move(message), .response = {}}, out);
        return;
    }
    const int master = m_master == MasterSide::Port1 ? stream::kPort1 : stream::kPort2;
    if (message.port == master) {
        // A new request first ends any earlier unanswered one as NoResponse.
        answerless(out);
        m_request = std::move(message);
        return;
    }
    // A response pairs when its start bit comes within the timeout of the request's end: with the
    // request ending at 1000000 µs and a 1000000 µs timeout, a start at 1900000 pairs and one at
    // 2100000 does not.
    if (m_request && message.start - m_request->end <= m_settings.timeoutMicros) {
        out.push_back({.kind = RowKind::Exchange,
                       .request = std::move(*m_request),
                       .response = std::move(message)});
        m_request.reset();
        // Rows held behind the request follow its Exchange row, keeping rows in the order of their
        // first message.
        for (ExchangeRow& row : m_held)
            out.push_back(std::move(row));
        m_held.clear();
        return;
    }
    // A late or unasked response first ends any waiting request as NoResponse, then stands alone
    // as ResponseOnly.
    answerless(out);
    out.push_back({.kind = RowKind::ResponseOnly, .request = std::move(message), .response = {}});
}

void ExchangeReport::event(ExchangeRow&& row, std::vector<ExchangeRow>& out) {
    // Rows wait behind a pending request so its row comes out first; beyond kMaxHeld they go
    // straight out.
    if (m_request && m_held.size() < kMaxHeld)
        m_held.push_back(std::move(row));
    else
        out.push_back(std::move(row));
}

void ExchangeReport::answerless(std::vector<ExchangeRow>& out) {
    if (!m_request)
        return;
    out.push_back({.kind = RowKind::NoResponse, .request = std::move(*m_request), .response = {}});
    m_request.reset();
    for (ExchangeRow& row : m_held)
        out.push_back(std::move(row));
    m_held.clear();
}

void ExchangeReport::finish(std::vector<ExchangeRow>& out) {
    // The open messages close in order of start, with port 1 taking ties.
    while (m_open[0] || m_open[1]) {
        const int port = !m_open[1] || (m_open[0] && m_open[0]->start <= m_open[1]->start)
                             ? stream::kPort1
                             : stream::kPort2;
        close(port, out);
    }
    if (m_master == MasterSide::Auto)
        decide(std::nullopt, out);
    // A request still waiting at the end has no response.
    answerless(out);
}

double ExchangeReport::responseMillis(const ExchangeRow& row) {
    if (!row.response)
        return 0;
    // Negative when the response's estimated start falls before the request's end; a start of
    // 1005000 µs after an end of 1002500 µs gives 2.5 ms.
    return double(row.response->start - row.request.end) / 1000.0;
}

QByteArray ExchangeReport::csvHeader() {
    return QByteArrayLiteral(
        "kind,request_time,response_time,port,unit,function,first,count,exception,response_ms,"
        "request_crc,response_crc,request_errors,response_errors,request_bytes,response_bytes\n");
}

QByteArray ExchangeReport::csvRow(const ExchangeRow& row) {
    // Noise and LineError rows get no unit, function or CRC cells.
    const bool frame = row.kind == RowKind::Exchange || row.kind == RowKind::NoResponse ||
                       row.kind == RowKind::ResponseOnly;
    const Message& request = row.request;
    QStringList cells;
    cells << kindText(row.kind) << millisTime(request.start)
          << (row.response ? millisTime(row.response->start) : QString()) << portName(request.port);
    const int unit = frame ? byteAt(request.bytes, 0) : -1;
    const int function = frame ? byteAt(request.bytes, 1) : -1;
    cells << (unit >= 0 ? QString::number(unit) : QString())
          << (function >= 0 ? QString::number(function) : QString());
    // A ResponseOnly row holds a response, whose bytes 2 to 5 are not a request's address and
    // quantity, so it gets no range.
    const auto span =
        row.kind == RowKind::ResponseOnly || !frame ? std::nullopt : range(request.bytes);
    cells << (span ? QString::number(span->first) : QString())
          << (span ? QString::number(span->second) : QString());
    const std::optional<int> exception = exceptionCode(row.response);
    cells << (exception ? QString::number(*exception) : QString())
          << (row.response ? QString::number(responseMillis(row), 'f', 3) : QString())
          << (frame ? crcText(request) : QString())
          << (row.response ? crcText(*row.response) : QString()) << request.errors.join(u' ')
          << (row.response ? row.response->errors.join(u' ') : QString()) << hex(request.bytes)
          << (row.response ? hex(row.response->bytes) : QString());
    // Cells are joined without quoting, as none of them can hold a comma.
    return (cells.join(u',') + u'\n').toUtf8();
}

void ExchangeSummary::add(const ExchangeRow& row) {
    // Only rows with a request count; noise, line errors and lone responses are left out.
    if (row.kind != RowKind::Exchange && row.kind != RowKind::NoResponse)
        return;
    const int unit = byteAt(row.request.bytes, 0);
    const int function = byteAt(row.request.bytes, 1);
    // Missing bytes give a key of -1, and the map orders keys by unit, then by function.
    Stats& stats = m_stats[{unit, function}];
    ++stats.requests;
    Point point{.micros = row.request.start};
    // A bad CRC in either the request or the response counts once per row.
    const bool crcError =
        !modbusCrcGood(row.request.bytes) || (row.response && !modbusCrcGood(row.response->bytes));
    const bool exception = exceptionCode(row.response).has_value();
    stats.crcErrors += crcError ? 1 : 0;
    stats.exceptions += exception ? 1 : 0;
    point.fault = crcError || exception || !row.request.errors.isEmpty() ||
                  (row.response && !row.response->errors.isEmpty());
    // A timeout adds no time; its point is drawn at the timeout's height.
    if (row.kind == RowKind::NoResponse) {
        ++stats.timeouts;
        point.timeout = true;
    } else {
        point.millis = ExchangeReport::responseMillis(row);
        stats.millis.push_back(point.millis);
    }
    m_points.push_back(point);
}

namespace {

// The value below which `fraction` of the sorted values lie: the nearest rank.
double rank(const std::vector<double>& sorted, double fraction) {
    // Nearest rank over 5 values: 0.5 gives ceil(2.5) = 3, the third value, and 0.99 gives
    // ceil(4.95) = 5, the largest; the clamp turns a rank of 0 into the first value.
    const auto at = size_t(std::ceil(fraction * double(sorted.size())));
    return sorted[std::clamp<size_t>(at, 1, sorted.size()) - 1];
}

QString number(int value) {
    // A -1 from byteAt becomes an empty cell.
    return value >= 0 ? QString::number(value) : QString();
}

QString millis(double value) {
    return QString::number(value, 'f', 3);
}

} // namespace

QByteArray ExchangeSummary::csv() const {
    QByteArray text = QByteArrayLiteral("unit,function,requests,responses,min_ms,median_ms,p99_ms,"
                                        "max_ms,exceptions,crc_errors,timeouts\n");
    for (const auto& [key, stats] : m_stats) {
        // The times are sorted in a copy, so csv stays const.
        std::vector<double> sorted = stats.millis;
        std::sort(sorted.begin(), sorted.end());
        QStringList cells{number(key.first), number(key.second), QString::number(stats.requests),
                          QString::number(qsizetype(sorted.size()))};
        // A key with only timeouts has no times, so its four time cells are empty.
        if (sorted.empty())
            cells << QString() << QString() << QString() << QString();
        else
            cells << millis(sorted.front()) << millis(rank(sorted, 0.5))
                  << millis(rank(sorted, 0.99)) << millis(sorted.back());
        cells << QString::number(stats.exceptions) << QString::number(stats.crcErrors)
              << QString::number(stats.timeouts);
        text += (cells.join(u',') + u'\n').toUtf8();
    }
    return text;
}

QByteArray ExchangeSummary::svg(int64_t timeoutMicros) const {
    constexpr double kWidth = 800, kHeight = 400, kLeft = 70, kRight = 20, kTop = 30, kBottom = 50;
    // The plot area is 710 by 320 inside the margins.
    const double plotWidth = kWidth - kLeft - kRight, plotHeight = kHeight - kTop - kBottom;
    // With no points, 0 and 1 keep the x scale from dividing by zero; last stays at least one
    // microsecond past first.
    int64_t first = 0, last = 1;
    // The y axis reaches at least the timeout, so its crosses fit, the largest response time and 1
    // ms.
    double top = double(timeoutMicros) / 1000.0;
    if (!m_points.empty()) {
        first = m_points.front().micros;
        last = std::max(first + 1, m_points.back().micros);
    }
    for (const Point& point : m_points)
        top = std::max(top, point.millis);
    top = std::max(top, 1.0);
    const auto x = [&](int64_t micros) {
        return kLeft + plotWidth * double(micros - first) / double(last - first);
    };
    // A response estimated to start before its request ended (coarse read times) sits on the
    // axis.
    const auto y = [&](double ms) { return kTop + plotHeight * (1.0 - ms / top); };
    const auto coordinate = [](double value) { return QString::number(value, 'f', 1); };

    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("svg"));
    xml.writeDefaultNamespace(QStringLiteral("http://www.w3.org/2000/svg"));
    xml.writeAttribute(QStringLiteral("width"), QString::number(kWidth));
    xml.writeAttribute(QStringLiteral("height"), QString::number(kHeight));
    xml.writeAttribute(QStringLiteral("viewBox"),
                       QStringLiteral("0 0 %1 %2").arg(kWidth).arg(kHeight));
    xml.writeAttribute(QStringLiteral("font-family"), QStringLiteral("sans-serif"));
    xml.writeAttribute(QStringLiteral("font-size"), QStringLiteral("12"));
    const auto text = [&](double atX, double atY, const QString& content, const char* anchor) {
        xml.writeStartElement(QStringLiteral("text"));
        xml.writeAttribute(QStringLiteral("x"), coordinate(atX));
        xml.writeAttribute(QStringLiteral("y"), coordinate(atY));
        xml.writeAttribute(QStringLiteral("text-anchor"), QLatin1String(anchor));
        xml.writeCharacters(content);
        xml.writeEndElement();
    };
    const auto line = [&](double x1, double y1, double x2, double y2, const char* colour) {
        xml.writeEmptyElement(QStringLiteral("line"));
        xml.writeAttribute(QStringLiteral("x1"), coordinate(x1));
        xml.writeAttribute(QStringLiteral("y1"), coordinate(y1));
        xml.writeAttribute(QStringLiteral("x2"), coordinate(x2));
        xml.writeAttribute(QStringLiteral("y2"), coordinate(y2));
        xml.writeAttribute(QStringLiteral("stroke"), QLatin1String(colour));
    };
    xml.writeTextElement(QStringLiteral("title"), QStringLiteral("Modbus RTU response times"));
    text(kWidth / 2, 18,
         QStringLiteral("Response times (ms); red: CRC, line error or exception; x: no response"),
         "middle");
    line(kLeft, kTop, kLeft, kTop + plotHeight, "black");
    line(kLeft, kTop + plotHeight, kLeft + plotWidth, kTop + plotHeight, "black");
    // Five ticks at quarters of the top: a top of 1000 ms labels 0, 250, 500, 750 and 1000.
    for (int step = 0; step <= 4; ++step) {
        const double value = top * step / 4;
        line(kLeft - 4, y(value), kLeft, y(value), "black");
        text(kLeft - 6, y(value) + 4, millis(value), "end");
    }
    // The axis ends show the times of the first and the last request added.
    text(kLeft, kHeight - 15, m_points.empty() ? QString() : millisTime(first), "start");
    text(kLeft + plotWidth, kHeight - 15, m_points.empty() ? QString() : millisTime(last), "end");
    for (const Point& point : m_points) {
        const double px = x(point.micros);
        // A timeout draws as a red cross at the timeout's height instead of a circle.
        if (point.timeout) {
            const double py = y(double(timeoutMicros) / 1000.0);
            line(px - 4, py - 4, px + 4, py + 4, "red");
            line(px - 4, py + 4, px + 4, py - 4, "red");
            continue;
        }
        xml.writeEmptyElement(QStringLiteral("circle"));
        xml.writeAttribute(QStringLiteral("cx"), coordinate(px));
        xml.writeAttribute(QStringLiteral("cy"), coordinate(y(std::max(0.0, point.millis))));
        xml.writeAttribute(QStringLiteral("r"), QStringLiteral("3"));
        // Faulty exchanges are filled red, the others steel blue.
        xml.writeAttribute(QStringLiteral("fill"),
                           point.fault ? QStringLiteral("red") : QStringLiteral("steelblue"));
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

} // namespace exporter
