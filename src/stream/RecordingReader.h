// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stream/RecordBatch.h"
#include "stream/RtacPcap.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// The one reader of recordings (pcap, link type 250, as quorvane-record and the pcap export
// write them): the exporter converts what it reads, the tests and benchmarks check it.
namespace stream {

// One record: the fields of its 12-byte RTAC header and its payload.
struct RecordingRecord {
    int64_t micros = 0; // the RTAC header's time: microseconds since 1970-01-01 00:00:00 UTC
    uint8_t event = 0;
    uint8_t lines = 0;      // CTS 0x01, DCD 0x02, DSR 0x04, RTS 0x08, DTR 0x10, RING 0x20
    uint16_t footer = 0;    // the port of an error, break, overflow or lost record: 1 or 2
    QByteArrayView payload; // into the bytes read, or the reader's copy of the record
    // The pcap record header's own time (a nanosecond file's cut to microseconds) and original
    // length, which nothing read depends on; a checker compares them with the RTAC header's.
    int64_t pcapMicros = 0;
    uint32_t originalLength = 0;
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
inline constexpr uint32_t kMaxRecordLength = kSnapLength;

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
    // The steps of next(): the pcap record header (false at the end or a refusal), the length it
    // gives (checked before anything is held for it), the bytes and the RTAC header they start
    // with. Each refuses with why.
    bool readRecordHeader();
    bool lengthAllowed(uint32_t length);
    bool readBody(uint32_t length);
    bool decodeRtacHeader();
    // Reads up to size bytes, fewer only at the end of the device; -1 when a read failed.
    qint64 readUpTo(char* to, qint64 size);
    // Refuses the rest of the recording; false.
    bool refuse(const QString& why);
    // Refuses the record being read, saying which and where; false.
    bool refuseRecord(int64_t number, const QString& what);

    QIODevice* m_device;
    bool m_started = false;
    bool m_bigEndian = false;
    bool m_nanoseconds = false;
    uint32_t m_snapLength = 0;
    int64_t m_number = 0; // of the record last read, from 1
    qint64 m_at = 0;      // where it starts
    qint64 m_next = 0;    // where the one after it starts
    char m_header[kRecordHeaderSize] = {};
    QByteArray m_bytes; // the record last read, from its RTAC header on
    RecordingRecord m_record;
    std::optional<RecordingError> m_refusal;
    bool m_ended = false;
};

using RecordingRead = std::variant<Recording, RecordingError>;

// Hands each record of a batch (as the builder and the framer write them) to `each` as the reader
// would hand it out; the payloads point into the batch.
template <typename Each> void forEachRecord(const RecordsView& view, Each&& each) {
    qsizetype at = 0;
    for (const RecordEntry& entry : view.records) {
        RecordingRecord record;
        record.micros = int64_t(entry.head.seconds) * 1000000 + entry.head.micros;
        record.event = entry.head.event;
        record.lines = entry.head.lines;
        record.footer = entry.head.footer;
        record.payload =
            view.bytes.sliced(at + kRecordHeadSize, qsizetype(entry.size) - kRecordHeadSize);
        record.pcapMicros = record.micros;
        record.originalLength = entry.size - uint32_t(kRecordHeaderSize);
        each(record);
        at += entry.size;
    }
}

// Reads a whole recording held in memory with RecordingReader, keeping every record; the
// payloads point into `bytes`.
RecordingRead readRecording(QByteArrayView bytes);

} // namespace stream
