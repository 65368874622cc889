// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "stream/RtacPcap.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <span>
#include <vector>

namespace stream {

// What a writer of files needs to know of a record without reading its bytes back: where it
// ends (its size) and the head it carries (the time and lines the next file of a ring starts
// with).
struct RecordEntry {
    RecordHead head;
    uint32_t size = 0; // the whole record, its pcap header included
};

// Whole records: their bytes and, in the same order, one entry per record; the entries' sizes add
// up to the bytes.
struct RecordsView {
    QByteArrayView bytes;
    std::span<const RecordEntry> records;

    bool empty() const { return records.empty(); }
};

// Records as the builder hands them over: the bytes to write with one write(), and the index of
// their records. Its memory (capacity()) is that of both.
class RecordBatch {
public:
    // Appends a record of that head and payload.
    void append(const RecordHead& head, QByteArrayView payload);
    // Appends whole records; within the capacity reserved, without allocating.
    void append(const RecordsView& records);

    RecordsView view() const { return {m_bytes, m_records}; }
    // The records from the record `first` (which starts at byte `from`) up to the record `last`
    // (which starts at byte `to`), as the caller counted them.
    RecordsView sliced(qsizetype first, qsizetype from, qsizetype last, qsizetype to) const {
        return {
            QByteArrayView(m_bytes).sliced(from, to - from),
            std::span<const RecordEntry>(m_records).subspan(size_t(first), size_t(last - first))};
    }
    const QByteArray& bytes() const { return m_bytes; }
    bool empty() const { return m_records.empty(); }
    qsizetype size() const { return m_bytes.size(); }
    qsizetype count() const { return qsizetype(m_records.size()); }

    // The memory held: the bytes' buffer and the index's.
    qsizetype capacity() const {
        return m_bytes.capacity() + qsizetype(m_records.capacity() * sizeof(RecordEntry));
    }
    qsizetype byteCapacity() const { return m_bytes.capacity(); }
    qsizetype recordCapacity() const { return qsizetype(m_records.capacity()); }
    void reserve(qsizetype bytes, qsizetype records);
    // Forgets the records; the buffers are kept for the next ones.
    void clear();
    void swap(RecordBatch& other) noexcept;

private:
    QByteArray m_bytes;
    std::vector<RecordEntry> m_records;
};

} // namespace stream
