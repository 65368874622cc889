// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "export/Timeline.h"
#include "stream/RecordingReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

// The exchanges of a Modbus RTU recording: each request with its response, read from the
// records a frames::Framer wrote (one frame per data record). The report knows who sent each
// frame (the port it came on), so a write-single echo is told from its request by its side.
namespace exporter {

// Modbus RTU's CRC-16 of the bytes (frames::modbusCrc).
uint16_t modbusCrc(QByteArrayView bytes);
// Whether the frame ends in the CRC of the bytes before it.
bool modbusCrcGood(QByteArrayView frame);

// What one port sent between two silences: its frame's bytes, with the byte of each line error
// inside it, and those errors' names in their order.
struct Message {
    int port = 0;      // 1 (J4) or 2 (J5)
    int64_t start = 0; // the start bit of the first byte, microseconds since the epoch
    int64_t end = 0;   // the end of the last character
    QByteArray bytes;
    QStringList errors;  // "framing", "parity", "break", "overflow", "data lost"
    bool data = false;   // holds a data record's bytes (not only errors)
    bool framed = false; // holds a frame (not only bytes the framer found no frame in)
};

enum class RowKind {
    Exchange,     // a request and its response
    NoResponse,   // a request nothing answered within the timeout
    ResponseOnly, // a frame of the answering side that no request waited for
    Noise,        // bytes that fit no frame
    LineError,    // a line error outside any frame (a break between frames, say)
};

struct ExchangeRow {
    RowKind kind = RowKind::Exchange;
    Message request; // the row's own message for the kinds other than Exchange and NoResponse
    std::optional<Message> response;
};

struct ExchangeSettings {
    MasterSide master = MasterSide::Auto;
    int64_t timeoutMicros = 1000000;
    int64_t gapMicros = 0; // the silence between two messages
    unsigned rate = 0;     // 0: characters take no time
    int characterBits = 10;
};

// Pairs requests with responses. Records go in in file order; rows come out in the order of
// their first message.
class ExchangeReport {
public:
    explicit ExchangeReport(const ExchangeSettings& settings);

    void add(const stream::RecordingRecord& record, std::vector<ExchangeRow>& out);
    void finish(std::vector<ExchangeRow>& out);
    // The side decided (Port1 or Port2), or Auto while it is not.
    MasterSide master() const { return m_master; }

    // The response's silence in milliseconds: from the end of the request's last character to
    // the start bit of the response's first.
    static double responseMillis(const ExchangeRow& row);

    static QByteArray csvHeader();
    static QByteArray csvRow(const ExchangeRow& row);

    // How many messages, and bytes of them, the auto master holds at most before it takes the
    // side that spoke first.
    static constexpr size_t kMaxUndecided = 1000;
    static constexpr qsizetype kMaxUndecidedBytes = 1 << 20;
    // A Modbus RTU frame's longest: a message is not joined past it, so a line that never falls
    // silent costs no memory of its length.
    static constexpr qsizetype kMaxFrame = 256;
    // Rows held behind a waiting request at most; more go out ahead of it.
    static constexpr size_t kMaxHeld = 1000;

private:
    void piece(int port, int64_t micros, QByteArrayView bytes, const QString& error, bool unframed,
               std::vector<ExchangeRow>& out);
    void close(int port, std::vector<ExchangeRow>& out);
    void closeSilent(int64_t micros, std::vector<ExchangeRow>& out);
    void closed(Message&& message, std::vector<ExchangeRow>& out);
    void decide(std::optional<int> master, std::vector<ExchangeRow>& out);
    void pair(Message&& message, std::vector<ExchangeRow>& out);
    void event(ExchangeRow&& row, std::vector<ExchangeRow>& out);
    void answerless(std::vector<ExchangeRow>& out);
    int64_t characters(qsizetype count) const;

    ExchangeSettings m_settings;
    MasterSide m_master;
    std::array<std::optional<Message>, 2> m_open;
    std::optional<Message> m_request; // waiting for its response
    std::vector<ExchangeRow> m_held;  // rows that came while a request waited
    std::deque<Message> m_undecided;  // messages and events before the master is known
    qsizetype m_undecidedBytes = 0;
    std::optional<Message> m_lastFramed; // the auto master compares each frame with this one
};

// Per unit and function: requests, response times, exceptions, CRC errors, timeouts; and the
// points of the plot.
class ExchangeSummary {
public:
    void add(const ExchangeRow& row);
    // unit,function,requests,responses,min_ms,median_ms,p99_ms,max_ms,exceptions,crc_errors,
    // timeouts; one row per unit and function, in their order.
    QByteArray csv() const;
    // Response times over the recording, errors and timeouts marked: an SVG document.
    QByteArray svg(int64_t timeoutMicros) const;

private:
    struct Stats {
        int64_t requests = 0;
        std::vector<double> millis;
        int64_t exceptions = 0, crcErrors = 0, timeouts = 0;
    };
    struct Point {
        int64_t micros = 0;
        double millis = 0;
        bool fault = false;   // a CRC error, a line error or an exception
        bool timeout = false; // no response
    };
    std::map<std::pair<int, int>, Stats> m_stats;
    std::vector<Point> m_points;
};

} // namespace exporter
