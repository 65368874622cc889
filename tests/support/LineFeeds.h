// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recordercore/Framing.h"
#include "support/adapters/Uart.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <iterator>
#include <string_view>

// Line signals for the detection tests: Modbus RTU polls, lines of text and random bytes at a
// rate and framing, over the receiving-UART model's Line. Header only: the model is a library of
// its own that not every test links.
namespace linefeeds {

inline adapters::Framing modelFraming(const recorder::Framing& f) {
    return adapters::Framing::from(f);
}

enum class Feed { Modbus, Text, Random, Nmea };

// An NMEA 0183 sentence: "$", the body, "*", the XOR of the body's bytes in hex, CR LF.
inline QByteArray nmeaSentence(const QByteArray& body) {
    quint8 sum = 0;
    for (const char c : body)
        sum ^= quint8(c);
    return '$' + body + '*' + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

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
inline adapters::Line feedLine(Feed feed, qint32 rate, const recorder::Framing& f, qint64 nanos,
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
    const qint64 silence = adapters::bitTimes(7 * std::int64_t{m.bits()}, r) / 2;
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
            line.idle(adapters::bitTimes(2 * std::int64_t{m.bits()}, r));
            break;
        }
        case Feed::Nmea: {
            // A GPS receiver's second: a few sentences back to back, then quiet until the next.
            const qint64 second = line.end();
            const int fix = random.bounded(100000, 235959);
            QByteArray burst;
            burst += nmeaSentence(
                QByteArray("GPGGA,") + QByteArray::number(fix) + ".00,4807.038,N,01131.000,E,1,0" +
                QByteArray::number(random.bounded(4, 10)) + ",0.9,545.4,M,46.9,M,,");
            burst += nmeaSentence(
                QByteArray("GPRMC,") + QByteArray::number(fix) + ".00,A,4807.038,N,01131.000,E,0" +
                QByteArray::number(random.bounded(10, 99)) + ".4,084.4,230394,003.1,W");
            burst += nmeaSentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
            burst += nmeaSentence(QByteArray("GPVTG,054.7,T,034.4,M,0") +
                                  QByteArray::number(random.bounded(10, 99)) + ".5,N,010.2,K");
            send(burst);
            line.idle(std::max<qint64>(second + 1'000'000'000 - line.end(),
                                       adapters::bitTimes(2 * std::int64_t{m.bits()}, r)));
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
    return feed == Feed::Modbus ? "modbus"
           : feed == Feed::Text ? "text"
           : feed == Feed::Nmea ? "nmea"
                                : "random";
}

} // namespace linefeeds
