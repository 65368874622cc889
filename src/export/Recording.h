// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"
#include "stream/RtacPcap.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// A recording (pcap, link type 250, as quorvane-record and the pcap export write it) read back
// and filed into a capture the window loads, slot by slot as the window's sampler, line-change
// handling and gap timer would have filed it had it been watching the line then.
namespace exporter {

// One record: the fields of its 12-byte RTAC header and its payload.
struct RecordingRecord {
    int64_t micros = 0; // the RTAC header's time: microseconds since 1970-01-01 00:00:00 UTC
    uint8_t event = 0;
    uint8_t lines = 0;      // CTS 0x01, DCD 0x02, DSR 0x04, RTS 0x08, DTR 0x10, RING 0x20
    uint16_t footer = 0;    // the port of an error, break, overflow or lost record: 1 or 2
    QByteArrayView payload; // into the bytes read, or the reader's copy of the record
};

struct Recording {
    std::vector<RecordingRecord> records; // in file order
};

// Why a recording, or a range of it, was refused: the text the user is shown.
struct RecordingError {
    QString message;
};

// The longest record read, RTAC header included: the snap length both of our writers set. A
// file whose header allows longer records (a snap length of 0, or above this) has any longer
// record refused as soon as its header is read, before its bytes are.
inline constexpr uint32_t kMaxRecordLength = stream::kSnapLength;

// Hands out the records of a recording one at a time, in file order.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // The next record, valid until the next call; nothing at the end of the recording, or when
    // the rest of it was refused (refusal() then says why).
    virtual const RecordingRecord* next() = 0;
    virtual std::optional<RecordingError> refusal() const = 0;
};

// Reads a pcap file of link type 250 from a device (a file, a pipe, a buffer) with plain reads,
// record by record: it holds one record at a time, so a recording of any length costs the
// memory of its longest record. Either byte order, microsecond or nanosecond magic; the times
// are taken from the RTAC headers (the pcap record times are not used). Refuses anything that is
// not such a file (after reading its first 24 bytes) and every record that is cut, shorter than
// its RTAC header, longer than the snap length or than kMaxRecordLength (as soon as its header
// says so). A device that ends early, a pipe closed or a file that shrank while it was read, is
// a cut file: the record it ended in is refused.
class RecordingReader final : public RecordSource {
public:
    explicit RecordingReader(QIODevice& device) : m_device(&device) {}
    const RecordingRecord* next() override;
    std::optional<RecordingError> refusal() const override { return m_refusal; }
    // Where the record next() handed out last starts in the file.
    qint64 recordOffset() const { return m_at; }

private:
    bool readFileHeader();
    // Reads up to size bytes, fewer only at the end of the device; -1 when a read failed.
    qint64 readUpTo(char* to, qint64 size);
    const RecordingRecord* refuse(const QString& why);

    QIODevice* m_device;
    bool m_started = false;
    bool m_bigEndian = false;
    uint32_t m_snapLength = 0;
    int64_t m_number = 0; // of the record last read, from 1
    qint64 m_at = 0;      // where it starts
    qint64 m_next = 0;    // where the one after it starts
    QByteArray m_bytes;   // the record last read, from its RTAC header on
    RecordingRecord m_record;
    std::optional<RecordingError> m_refusal;
    bool m_ended = false;
};

using RecordingRead = std::variant<Recording, RecordingError>;

// Reads a whole recording held in memory with RecordingReader, keeping every record; the
// payloads point into `bytes`.
RecordingRead readRecording(QByteArrayView bytes);

// An end of the range to convert: a time, or an offset from the recording's first record.
struct TimePoint {
    bool offset = false;
    int64_t micros = 0; // since 1970 UTC, or after the first record
};

// Reads "+90" or "+1.5" (seconds after the first record, at most microseconds) or an ISO 8601
// date and time ("2026-12-13T14:05:00", local time, or with Z or an offset such as +01:00, a
// fraction of a second allowed). Nothing when the text is neither.
std::optional<TimePoint> parseTimePoint(const QString& text);

// The time as ISO 8601 in UTC with microseconds, and an offset as seconds.
QString isoTime(int64_t micros);
QString offsetText(int64_t micros);

// The gap time when none is asked for: the window's starting value.
inline constexpr int64_t kDefaultCaptureGapMs = 200;

struct ConversionOptions {
    std::optional<TimePoint> from;        // records before it only set the lines
    std::optional<TimePoint> to;          // records at or after it are left out
    int64_t gapMs = kDefaultCaptureGapMs; // 0: no gap markers; otherwise at least 50, as the window
};

// What a conversion left out.
struct Conversion {
    int64_t skipped = 0;  // records of an unknown event type, or with a footer that breaks the
                          // port convention
    int64_t wentBack = 0; // records stamped before a record that came before them in the file
};

using ConversionResult = std::variant<Conversion, RecordingError>;

// Files the records of the range into the capture state, which it starts as an acquisition does
// (slots from 1, entries above the last one left as they are), and sets its four saved settings.
// A refused range leaves the state holding what was filed up to the refusal.
// - the sampler: a 10 ms tick from the range's start; the bytes of both ports that arrived
//   within one tick are drained together (port 1's i-th byte and port 2's i-th share the tick's
//   i-th slot), with the lines in force as the mask;
// - a STATUS_CHANGE to other lines is a line-change slot; the bytes of the tick that arrived
//   before it are filed first, with the lines they arrived under;
// - the gap timer: a tick every gap time from the range's start; a tick that finds nothing
//   appended since the one before appends a gap marker (the first tick only starts the count);
// - a framing or parity error files the byte received, a break a 0 byte, on the port its footer
//   names; overflow, lost data, the _END records and CAPTURE_COMPLETE file nothing;
// - a record stamped before an earlier one is taken at the earlier one's time.
// Refuses a range that holds more slots than a capture does (capture::kLastIndex), saying
// where the limit was reached, and a range outside the recording.
// The records are taken from the source as they come, and no more of them than the range needs:
// reading stops at the first record at or after --to, and at the refusal of a range that holds
// too many slots, so a fault further on in the file is not seen then. Only a range outside the
// recording is refused after reading on to its end, for the message's span. A refusal of the
// source is the conversion's. Bytes waiting for the sampler's tick are held up to one more than
// a capture holds, so a tick of any number of records needs no memory of its size.
ConversionResult convertRecording(RecordSource& source, const ConversionOptions& options,
                                  capture::CaptureState& state);
ConversionResult convertRecording(const Recording& recording, const ConversionOptions& options,
                                  capture::CaptureState& state);

} // namespace exporter
