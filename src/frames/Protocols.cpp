// SPDX-License-Identifier: GPL-3.0-or-later
#include "frames/Protocols.h"

#include "frames/Crc.h"

#include <algorithm>
#include <array>

namespace frames {

namespace {

constexpr int kModbusMax = 256;
constexpr int kModbusMin = 4;
// Header, LEN 255: 250 bytes of user data in 16 blocks, each with its CRC.
constexpr int kDnp3Max = 10 + 250 + 2 * 16;
// 0x68 L L 0x68, 255 bytes of user data, checksum, 0x16.
constexpr int kIec101Max = 4 + 255 + 2;

// Collects the candidate lengths of a frame at one place and says what they add up to.
class Candidates {
public:
    Candidates(std::span<const uint8_t> bytes, const Cuts& cuts) : m_bytes(bytes), m_cuts(cuts) {}

    // A candidate of `length` bytes whose check `good` says whether it holds; called only when
    // the bytes are all there.
    template <typename Check> void offer(int length, Check good) {
        if (length <= 0)
            return;
        if (length > int64_t(m_bytes.size())) {
            m_need = true;
            return;
        }
        if (good(m_bytes.first(size_t(length)))) {
            if (m_good == 0 || (m_cuts.endsAt(length) && !m_cuts.endsAt(m_good)) ||
                (m_cuts.endsAt(length) == m_cuts.endsAt(m_good) && length < m_good))
                m_good = length;
        } else if (m_badCount < 2 && m_bad[0] != length) {
            m_bad[m_badCount++] = length;
        }
    }
    // A byte the length depends on is not there yet.
    void need() { m_need = true; }

    Match result() const {
        Match match;
        match.bad[0] = m_bad[0];
        match.bad[1] = m_bad[1];
        if (m_good > 0) {
            match.kind = Match::Kind::Good;
            match.length = m_good;
        } else {
            match.kind = m_need ? Match::Kind::Need : Match::Kind::Fail;
        }
        return match;
    }

private:
    std::span<const uint8_t> m_bytes;
    Cuts m_cuts;
    int m_good = 0;
    bool m_need = false;
    int m_bad[2] = {0, 0};
    int m_badCount = 0;
};

Match needMore() {
    Match match;
    match.kind = Match::Kind::Need;
    return match;
}

Match noFrame() {
    return {};
}

// Modbus RTU -------------------------------------------------------------------------------

bool modbusGood(std::span<const uint8_t> frame) {
    return modbusCrc(frame) == 0;
}

// How a frame's length follows from its function code: a fixed length, or a count byte at
// `at` (two bytes, big-endian, when `wide`) plus the bytes around it.
struct Length {
    enum Kind : uint8_t { Fixed, CountAt };
    Kind kind;
    int value; // the fixed length, or the bytes besides the counted ones
    int at = 0;
    bool wide = false;
};

struct FunctionLengths {
    uint8_t code;
    Length lengths[2];
};

// Requests and responses of the public function codes; the counted responses are
// address, code, byte count, data, CRC.
constexpr FunctionLengths kFunctions[] = {
    {1, {{Length::Fixed, 8}, {Length::CountAt, 5, 2}}},
    {2, {{Length::Fixed, 8}, {Length::CountAt, 5, 2}}},
    {3, {{Length::Fixed, 8}, {Length::CountAt, 5, 2}}},
    {4, {{Length::Fixed, 8}, {Length::CountAt, 5, 2}}},
    {5, {{Length::Fixed, 8}, {Length::Fixed, 8}}},
    {6, {{Length::Fixed, 8}, {Length::Fixed, 8}}},
    {7, {{Length::Fixed, 4}, {Length::Fixed, 5}}},
    {8, {{Length::Fixed, 8}, {Length::Fixed, 8}}},
    {11, {{Length::Fixed, 4}, {Length::Fixed, 8}}},
    {12, {{Length::Fixed, 4}, {Length::CountAt, 5, 2}}},
    {15, {{Length::CountAt, 9, 6}, {Length::Fixed, 8}}},
    {16, {{Length::CountAt, 9, 6}, {Length::Fixed, 8}}},
    {17, {{Length::Fixed, 4}, {Length::CountAt, 5, 2}}},
    {20, {{Length::CountAt, 5, 2}, {Length::CountAt, 5, 2}}},
    {21, {{Length::CountAt, 5, 2}, {Length::CountAt, 5, 2}}},
    {22, {{Length::Fixed, 10}, {Length::Fixed, 10}}},
    {23, {{Length::CountAt, 13, 10}, {Length::CountAt, 5, 2}}},
    {24, {{Length::Fixed, 6}, {Length::CountAt, 6, 2, true}}},
};

// kFunctions by code: the row's index + 1, 0 for a code with no row.
constexpr std::array<uint8_t, 128> kFunctionRows = [] {
    std::array<uint8_t, 128> rows{};
    for (size_t i = 0; i < std::size(kFunctions); ++i)
        rows[kFunctions[i].code] = uint8_t(i + 1);
    return rows;
}();

const FunctionLengths* functionLengths(uint8_t code) {
    const uint8_t row = code < kFunctionRows.size() ? kFunctionRows[code] : 0;
    return row == 0 ? nullptr : &kFunctions[row - 1];
}

// A code with no length in the table: a good CRC up to the longest frame, the first one at a
// silence, else the first one. Without one the bytes want more, up to the longest frame or
// until the line was silent after them.
Match modbusSearch(std::span<const uint8_t> bytes, const Cuts& cuts) {
    const int64_t size = int64_t(bytes.size());
    const int64_t end = std::min<int64_t>(size, kModbusMax);
    uint16_t crc = modbusCrc(bytes.first(kModbusMin - 1));
    int64_t first = 0;
    for (int64_t length = kModbusMin; length <= end; ++length) {
        crc = modbusCrcStep(crc, bytes[size_t(length - 1)]);
        if (crc != 0)
            continue;
        if (cuts.endsAt(length))
            return Match{Match::Kind::Good, int(length), {0, 0}};
        if (first == 0)
            first = length;
    }
    if (first > 0)
        return Match{Match::Kind::Good, int(first), {0, 0}};
    return size < kModbusMax && !cuts.endsAt(size) ? needMore() : noFrame();
}

Match matchModbus(std::span<const uint8_t> bytes, const Cuts& cuts) {
    if (bytes.size() < 2)
        return needMore();
    const uint8_t code = bytes[1];
    if (code == 0 || code == 0x80)
        return noFrame();
    Candidates candidates(bytes, cuts);
    if (code & 0x80) {
        candidates.offer(5, modbusGood);
        return candidates.result();
    }
    const FunctionLengths* known = functionLengths(code);
    if (known == nullptr) {
        if (!cuts.search)
            return noFrame();
        if (bytes.size() < size_t(kModbusMin))
            return needMore();
        return modbusSearch(bytes, cuts);
    }
    for (const Length& length : known->lengths) {
        if (length.kind == Length::Fixed) {
            candidates.offer(length.value, modbusGood);
            continue;
        }
        const size_t last = size_t(length.at) + (length.wide ? 1 : 0);
        if (bytes.size() <= last) {
            candidates.need();
            continue;
        }
        const int count =
            length.wide ? bytes[size_t(length.at)] << 8 | bytes[last] : bytes[size_t(length.at)];
        if (length.value + count <= kModbusMax)
            candidates.offer(length.value + count, modbusGood);
    }
    return candidates.result();
}

// DNP3 -------------------------------------------------------------------------------------

bool dnp3BlockGood(std::span<const uint8_t> block) {
    const size_t data = block.size() - 2;
    return dnp3Crc(block.first(data)) == uint16_t(block[data] | block[data + 1] << 8);
}

Match matchDnp3(std::span<const uint8_t> bytes) {
    if (bytes.empty())
        return needMore();
    if (bytes[0] != 0x05)
        return noFrame();
    if (bytes.size() < 2)
        return needMore();
    if (bytes[1] != 0x64)
        return noFrame();
    if (bytes.size() < 3)
        return needMore();
    const int length = bytes[2];
    if (length < 5)
        return noFrame();
    const int data = length - 5;
    const int total = 10 + data + 2 * ((data + 15) / 16);
    Candidates candidates(bytes, Cuts{});
    candidates.offer(total, [&](std::span<const uint8_t> frame) {
        if (!dnp3BlockGood(frame.first(10)))
            return false;
        for (size_t at = 10; at < frame.size(); at += 18)
            if (!dnp3BlockGood(frame.subspan(at, std::min<size_t>(18, frame.size() - at))))
                return false;
        return true;
    });
    return candidates.result();
}

// IEC 60870-5-101 (FT1.2) ------------------------------------------------------------------

uint8_t sum(std::span<const uint8_t> bytes) {
    unsigned total = 0;
    for (const uint8_t byte : bytes)
        total += byte;
    return uint8_t(total);
}

Match matchIec101(std::span<const uint8_t> bytes, const Cuts& cuts) {
    if (bytes.empty())
        return needMore();
    Candidates candidates(bytes, cuts);
    switch (bytes[0]) {
    case 0xE5:
        return Match{Match::Kind::Good, 1, {0, 0}};
    case 0x10:
        // Fixed length: control, a link address of one or two octets, checksum, end.
        for (const int length : {5, 6})
            candidates.offer(length, [](std::span<const uint8_t> frame) {
                const size_t n = frame.size();
                return frame[n - 1] == 0x16 && frame[n - 2] == sum(frame.subspan(1, n - 3));
            });
        return candidates.result();
    case 0x68: {
        if (bytes.size() < 4)
            return needMore();
        if (bytes[1] != bytes[2] || bytes[3] != 0x68 || bytes[1] == 0)
            return noFrame();
        const int data = bytes[1];
        candidates.offer(data + 6, [data](std::span<const uint8_t> frame) {
            return frame[size_t(data) + 5] == 0x16 &&
                   frame[size_t(data) + 4] == sum(frame.subspan(4, size_t(data)));
        });
        return candidates.result();
    }
    default:
        return noFrame();
    }
}

} // namespace

bool Cuts::endsAt(int64_t length) const {
    return std::binary_search(at.begin(), at.end(), origin + length);
}

int64_t Cuts::first() const {
    const auto after = std::upper_bound(at.begin(), at.end(), origin);
    return after == at.end() ? 0 : *after - origin;
}

Match matchFrame(Protocol protocol, std::span<const uint8_t> bytes, const Cuts& cuts) {
    switch (protocol) {
    case Protocol::ModbusRtu:
        return matchModbus(bytes, cuts);
    case Protocol::Dnp3:
        return matchDnp3(bytes);
    case Protocol::Iec101:
        return matchIec101(bytes, cuts);
    case Protocol::None:
        break;
    }
    return noFrame();
}

int maxFrameSize(Protocol protocol) {
    switch (protocol) {
    case Protocol::ModbusRtu:
        return kModbusMax;
    case Protocol::Dnp3:
        return kDnp3Max;
    case Protocol::Iec101:
        return kIec101Max;
    case Protocol::None:
        break;
    }
    return kMaxRunSize;
}

} // namespace frames
