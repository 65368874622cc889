// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/RecordBatch.h"

namespace stream {

// The entry's size is the whole record, both headers (kRecordHeadSize, 28 bytes) plus the payload,
// so a 10-byte payload gives an entry of 38.
void RecordBatch::append(const RecordHead& head, QByteArrayView payload) {
    appendRecord(m_bytes, head, payload);
    m_records.push_back({head, uint32_t(kRecordHeadSize + payload.size())});
}

void RecordBatch::append(const RecordsView& records) {
    m_bytes.append(records.bytes);
    m_records.insert(m_records.end(), records.records.begin(), records.records.end());
}

void RecordBatch::reserve(qsizetype bytes, qsizetype records) {
    m_bytes.reserve(bytes);
    m_records.reserve(size_t(records));
}

void RecordBatch::clear() {
    // resize(0) keeps the byte buffer's capacity, which QByteArray::clear() would release.
    m_bytes.resize(0);
    m_records.clear();
}

void RecordBatch::swap(RecordBatch& other) noexcept {
    m_bytes.swap(other.m_bytes);
    m_records.swap(other.m_records);
}

} // namespace stream
