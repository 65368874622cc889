// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"
#include "stream/RecordingReader.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <variant>

// A recording (pcap, link type 250, as quorvane-record and the pcap export write it) read back
// by the stream's reader (stream/RecordingReader) and filed into a capture the window loads, slot
// by slot as the window's sampler, line-change handling and gap timer would have filed it had it
// been watching the line then.
namespace exporter {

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

using ConversionResult = std::variant<Conversion, stream::RecordingError>;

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
ConversionResult convertRecording(stream::RecordSource& source, const ConversionOptions& options,
                                  capture::CaptureState& state);
ConversionResult convertRecording(const stream::Recording& recording,
                                  const ConversionOptions& options, capture::CaptureState& state);

} // namespace exporter
