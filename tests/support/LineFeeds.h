// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "record/Framing.h"
#include "support/adapters/Uart.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <iterator>
#include <string_view>

// Line signals for the detection tests: Modbus RTU polls, lines of text and random bytes at a
// rate and framing, over the receiving-UART model's Line. Header only: the model is a library of
// its own that not every test links.
namespace linefeeds {

inline adapters::Framing modelFraming(const record::Framing& f) {
    return adapters::Framing::from(f);
}

enum class Feed { Modbus, Text, Random };

inline QByteArray withCrc(QByteArray frame) {
    quint16 crc = 0xffff;
    for (const char byte : frame) {
        crc ^= quint8(byte);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xa001 : crc >> 1;
    }
    frame.append(char(crc & 0xff));
    frame.append(char(crc >> 8));
    return frame;
}

// A feed at a setting, at least `nanos` long or `maxChars` characters.
inline adapters::Line feedLine(Feed feed, qint32 rate, const record::Framing& f, qint64 nanos,
                               int maxChars, quint32 seed) {
    QRandomGenerator random(seed);
    const adapters::Framing m = modelFraming(f);
    const unsigned r = unsigned(rate);
    adapters::Line line;
    int chars = 0;
    auto send = [&](const QByteArray& bytes, unsigned idleBits = 0) {
        line.send(std::string_view(bytes.constData(), std::size_t(bytes.size())), r, m, idleBits);
        chars += int(bytes.size());
    };
    // Modbus RTU's silent interval: 3.5 character times.
    const qint64 silence = adapters::bitTimes(7 * m.bits(), r) / 2;
    static const char* words[] = {"TEMP",  "23.4", "C",     "status", "OK",   "pump", "on",
                                  "flow",  "12",   "l/min", "alarm",  "none", "#17",  "=",
                                  "level", "87%",  "(ok)",  "READY",  "set",  "point"};
    while (line.end() < nanos && chars < maxChars) {
        switch (feed) {
        case Feed::Modbus: {
            // Read holding registers: the request, the silence, the answer, the silence.
            const char unit = char(random.bounded(1, 248));
            const int count = random.bounded(1, 11);
            const int first = random.bounded(0, 1000);
            QByteArray request;
            request.append(unit).append('\x03').append(char(first >> 8)).append(char(first));
            request.append('\0').append(char(count));
            send(withCrc(request));
            line.idle(silence);
            QByteArray answer;
            answer.append(unit).append('\x03').append(char(2 * count));
            for (int i = 0; i < 2 * count; ++i)
                answer.append(char(random.bounded(256)));
            send(withCrc(answer));
            line.idle(silence * random.bounded(1, 4));
            break;
        }
        case Feed::Text: {
            // A line of text at a time, its characters back to back, a short pause after it.
            QByteArray text;
            const int n = random.bounded(3, 9);
            for (int i = 0; i < n; ++i)
                text.append(words[random.bounded(int(std::size(words)))]).append(' ');
            text.append("\r\n");
            send(text);
            line.idle(adapters::bitTimes(2 * m.bits(), r));
            break;
        }
        case Feed::Random: {
            QByteArray bytes(16, '\0');
            for (char& byte : bytes)
                byte = char(random.bounded(256));
            send(bytes);
            break;
        }
        }
    }
    return line;
}

inline const char* feedName(Feed feed) {
    return feed == Feed::Modbus ? "modbus" : feed == Feed::Text ? "text" : "random";
}

} // namespace linefeeds
