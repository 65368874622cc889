// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>

// The checks the framers test a frame by.
namespace frames {

// Modbus RTU's CRC-16 (polynomial 0xA001 reflected, initial 0xFFFF); the frame carries it low
// byte first, so the CRC run over a whole good frame, its CRC included, is 0.
uint16_t modbusCrc(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);
// One more byte of a running Modbus CRC.
uint16_t modbusCrcStep(uint16_t crc, uint8_t byte);

// DNP3's CRC-16 (polynomial 0xA6BC reflected, initial 0, complemented at the end), carried low
// byte first after the header and after each 16-byte data block.
uint16_t dnp3Crc(std::span<const uint8_t> bytes);

} // namespace frames
