// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "frames/Framer.h"

#include <cstdint>
#include <span>

// The protocols' own rules: whether a frame starts at a place in a direction's bytes, and how
// long it is.
namespace frames {

struct Match {
    enum class Kind : uint8_t {
        Good, // a whole frame with a good check: `length` bytes
        Need, // the bytes so far could start a frame: more are needed to tell
        Fail, // no good frame starts here
    };
    Kind kind = Kind::Fail;
    int length = 0;
    // Lengths the frame's own header gives whose bytes are all there but whose check is bad
    // (0: none): a unit of that length on the line is a frame with a bad check.
    int bad[2] = {0, 0};

    bool hasBad(int64_t size) const { return size > 0 && (bad[0] == size || bad[1] == size); }
};

// Where the line was silent, as offsets into a direction's held bytes (ascending), seen from a
// place `origin` in them.
struct Cuts {
    std::span<const int64_t> at;
    int64_t origin = 0;
    // Whether a frame the protocol gives no length for is searched for here: where a frame is
    // expected (after a frame, after a silence), not at every byte of noise.
    bool search = true;

    // Whether a frame of `length` bytes from the origin ends at a silence.
    bool endsAt(int64_t length) const;
    // The length from the origin to the first silence after it; 0 when there is none.
    int64_t first() const;
};

// Looks for a frame of `protocol` at the start of `bytes`. Of two good lengths the one that ends
// at a silence is taken, else the shorter. A frame the protocol gives no length for (a Modbus
// function code not in its table) is searched for up to the longest frame.
Match matchFrame(Protocol protocol, std::span<const uint8_t> bytes, const Cuts& cuts);

// The longest frame of a protocol; without one, the longest run a record holds.
int maxFrameSize(Protocol protocol);

inline constexpr int kMaxRunSize = 4096;

} // namespace frames
