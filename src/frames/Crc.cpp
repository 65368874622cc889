// SPDX-License-Identifier: GPL-3.0-or-later
#include "frames/Crc.h"

#include <array>

namespace frames {

namespace {

// The byte-at-a-time table of a reflected CRC-16.
constexpr std::array<uint16_t, 256> reflectedTable(uint16_t polynomial) {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = uint16_t(i);
        // Each entry is the CRC of one byte value after eight shifts, XORing in the polynomial
        // whenever the bit shifted out is 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ polynomial) : uint16_t(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kModbusTable = reflectedTable(0xA001);
constexpr std::array<uint16_t, 256> kDnp3Table = reflectedTable(0xA6BC);

} // namespace

uint16_t modbusCrcStep(uint16_t crc, uint8_t byte) {
    // The low byte of the running CRC XORed with the input picks the entry, and the high byte
    // shifts down to meet it.
    return uint16_t((crc >> 8) ^ kModbusTable[(crc ^ byte) & 0xFF]);
}

uint16_t modbusCrc(std::span<const uint8_t> bytes, uint16_t crc) {
    // A previous result passed as `crc` carries on from there, and an empty span returns it
    // unchanged.
    for (const uint8_t byte : bytes)
        crc = modbusCrcStep(crc, byte);
    return crc;
}

uint16_t dnp3Crc(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    for (const uint8_t byte : bytes)
        crc = uint16_t((crc >> 8) ^ kDnp3Table[(crc ^ byte) & 0xFF]);
    // With no bytes the result is the complement of 0, 0xFFFF.
    return uint16_t(~crc);
}

} // namespace frames
