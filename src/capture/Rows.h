// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <span>

// The eight trace rows and where each one's values come from: the one table the renderer, the
// slot tooltip, the handshake snapshot, the exports and the window's row lists read. A capture
// taps a link with two ports: port 1 (J4) receives one direction and supplies CTS, DSR, DCD and
// RI; port 2 (J5) receives the other direction and supplies DCD and DSR, which carry the far
// end's RTS and DTR.
namespace capture {

enum class Port { J4, J5 }; // port 1, port 2

// The inputs a row can show: the received data or one of the four modem-status inputs.
enum class Input { RxD, CTS, DSR, DCD, RI };

struct Row {
    const char* name;  // the trace row's objectName
    Port port;         // the port it comes from
    Input input;       // and the input of that port
    int32_t maskBit;   // its bit in a slot's handshake mask; 0 for the two data rows
    uint8_t rtacBit;   // its bit in the control-line byte of an RTAC serial packet; 0 for data
    const char* label; // what the screen calls it (the 9-pin DTE wiring's name)
};

// Screen order, top to bottom. The mask bits are in the order a snapshot reads the levels; the
// RTAC bits are the link type's own (CTS 0x01, DCD 0x02, DSR 0x04, RTS 0x08, DTR 0x10, RI 0x20).
inline constexpr std::array<Row, 8> kRows{{
    {"rxd", Port::J4, Input::RxD, 0, 0x00, "RxD"},
    {"txd", Port::J5, Input::RxD, 0, 0x00, "TxD"},
    {"rts", Port::J5, Input::DCD, 1, 0x08, "RTS"},
    {"cts", Port::J4, Input::CTS, 2, 0x01, "CTS"},
    {"dtr", Port::J5, Input::DSR, 4, 0x10, "DTR"},
    {"dsr", Port::J4, Input::DSR, 8, 0x04, "DSR"},
    {"dcd", Port::J4, Input::DCD, 16, 0x02, "DCD"},
    {"ri", Port::J4, Input::RI, 32, 0x20, "RI"},
}};

// The two data rows come first, then the six handshake lines.
inline constexpr int kDataRows = 2;
inline constexpr std::span<const Row, 6> kLines = std::span(kRows).subspan<kDataRows, 6>();

// The mask bit of a port's input; 0 when no row shows it.
constexpr int32_t maskBit(Port port, Input input) {
    for (const Row& row : kLines)
        if (row.port == port && row.input == input)
            return row.maskBit;
    return 0;
}

// The mask bits by where they come from, for code and tests that set a level by name.
inline constexpr int32_t kPort2Dcd = maskBit(Port::J5, Input::DCD); // drawn as RTS
inline constexpr int32_t kPort1Cts = maskBit(Port::J4, Input::CTS);
inline constexpr int32_t kPort2Dsr = maskBit(Port::J5, Input::DSR); // drawn as DTR
inline constexpr int32_t kPort1Dsr = maskBit(Port::J4, Input::DSR);
inline constexpr int32_t kPort1Dcd = maskBit(Port::J4, Input::DCD);
inline constexpr int32_t kPort1Ri = maskBit(Port::J4, Input::RI);
// Every line bit of a mask; a mask holds nothing else.
inline constexpr int32_t kLineBits = [] {
    int32_t bits = 0;
    for (const Row& row : kLines)
        bits |= row.maskBit;
    return bits;
}();

// The RTAC control-line byte of a mask.
constexpr uint8_t rtacLines(int32_t mask) {
    uint8_t lines = 0;
    for (const Row& row : kLines)
        if (mask & row.maskBit)
            lines |= row.rtacBit;
    return lines;
}

// The mask of an RTAC control-line byte; bits 0x40 and 0x80 are no line and are left out.
constexpr int32_t maskOfRtacLines(uint8_t lines) {
    int32_t mask = 0;
    for (const Row& row : kLines)
        if (lines & row.rtacBit)
            mask |= row.maskBit;
    return mask;
}

// "J4", "J5"; "RxD", "CTS", ...: how the tooltip names a row's source.
constexpr const char* portName(Port port) {
    return port == Port::J4 ? "J4" : "J5";
}
constexpr const char* inputName(Input input) {
    constexpr const char* kNames[] = {"RxD", "CTS", "DSR", "DCD", "RI"};
    return kNames[static_cast<int>(input)];
}

} // namespace capture
