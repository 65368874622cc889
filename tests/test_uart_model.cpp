// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving-UART model on its own: a line sent at one rate and framing, read by a 16550-style
// receiver at another, gives what a real receiver gives: every byte at the same setting, framing
// errors at a wrong rate, parity errors at a wrong parity, breaks, glitches, overruns.
#include "support/adapters/Uart.h"

#include <QTest>
#include <memory>

using adapters::Framing;
using adapters::Line;
using adapters::Receiver;
using adapters::RxChar;
using adapters::RxCounts;
using adapters::RxFlag;

Q_DECLARE_METATYPE(adapters::Framing)
Q_DECLARE_METATYPE(adapters::Line)
Q_DECLARE_METATYPE(adapters::RxCounts)
Q_DECLARE_METATYPE(std::vector<adapters::RxChar>)
Q_DECLARE_METATYPE(adapters::Receiver::Resync)

namespace {

Framing framing(const char* text) {
    const auto parsed = Framing::parse(text);
    if (!parsed)
        qFatal("bad framing %s", text);
    return *parsed;
}

std::string allBytes() {
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes.push_back(char(value));
    return bytes;
}

// A pseudo-random byte string, the same for the same seed.
std::string randomBytes(int size, std::uint32_t seed) {
    std::string bytes;
    for (int i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes.push_back(char(seed >> 24));
    }
    return bytes;
}

int countFlag(const std::vector<RxChar>& chars, RxFlag flag) {
    return int(std::count_if(chars.begin(), chars.end(),
                             [flag](const RxChar& c) { return c.flag == flag; }));
}

std::int64_t bitNanos(double bits, unsigned rate) {
    return std::llround(bits * 1e9 / rate);
}

const char* const kFramings[] = {"8N1", "8E1", "8O1", "7E1", "7O1", "8N2", "7N2", "5N1"};
const unsigned kRates[] = {300,   1200,  2400,   4800,   9600,   19200,
                           38400, 57600, 115200, 230400, 460800, 921600};

} // namespace

namespace QTest {
template <> char* toString(const RxChar& c) {
    static const char* const names[] = {"Normal", "Frame", "Parity", "Break", "Overrun"};
    return qstrdup(QByteArray("{0x" + QByteArray::number(c.value, 16) + " " + names[int(c.flag)] +
                              " @" + QByteArray::number(qint64(c.time)) + "}")
                       .constData());
}
} // namespace QTest

namespace {

// What a receiver gave against what was expected: the same characters, each within a nanosecond
// of its exact time. A difference fails the calling test (QTest::currentTestFailed()).
void compareChars(std::vector<RxChar> got, const std::vector<RxChar>& expected) {
    QCOMPARE(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::unique_ptr<char[]> shown(QTest::toString(got[i]));
        QVERIFY2(std::abs(got[i].time - expected[i].time) <= 1, shown.get());
        got[i].time = expected[i].time;
        QCOMPARE(got[i], expected[i]);
    }
}

} // namespace

class UartModelTest : public QObject {
    Q_OBJECT
private slots:
    void framingParsed_data();
    void framingParsed();
    void sameSettingGivesEveryByte_data();
    void sameSettingGivesEveryByte();
    void noDriftOverALongFeed();
    void rateTolerance_data();
    void rateTolerance();
    void wrongRateGivesFramingErrors_data();
    void wrongRateGivesFramingErrors();
    void exactCharacters_data();
    void exactCharacters();
    void resynchronises_data();
    void resynchronises();
    void overrunLosesCharacters();
    void receivedInSteps();
    void retunedMidway();
};

void UartModelTest::framingParsed_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bits");
    QTest::newRow("8N1") << "8N1" << true << "8N1" << 10;
    QTest::newRow("8e1 lower case") << "8e1" << true << "8E1" << 11;
    QTest::newRow("7O1") << "7O1" << true << "7O1" << 10;
    QTest::newRow("8N2") << "8N2" << true << "8N2" << 11;
    QTest::newRow("8O2") << "8O2" << true << "8O2" << 12;
    QTest::newRow("5N1") << "5N1" << true << "5N1" << 7;
    QTest::newRow("9 data bits") << "9N1" << false << "" << 0;
    QTest::newRow("4 data bits") << "4N1" << false << "" << 0;
    QTest::newRow("mark parity") << "8M1" << false << "" << 0;
    QTest::newRow("3 stop bits") << "8N3" << false << "" << 0;
    QTest::newRow("short") << "8N" << false << "" << 0;
    QTest::newRow("long") << "8N1 " << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
}

void UartModelTest::framingParsed() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, name);
    QFETCH(int, bits);
    const auto parsed = Framing::parse(text.toStdString());
    QCOMPARE(parsed.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(QString::fromStdString(parsed->name()), name);
    QCOMPARE(parsed->bits(), bits);
    QCOMPARE(Framing::parse(parsed->name()), parsed);
    struct Alike {
        enum class Parity { None, Even, Odd };
        int dataBits;
        Parity parity;
        int stopBits;
    };
    const Alike alike{parsed->dataBits, Alike::Parity(int(parsed->parity)), parsed->stopBits};
    QCOMPARE(Framing::from(alike), *parsed);
}

void UartModelTest::sameSettingGivesEveryByte_data() {
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<unsigned>("idleBits");
    for (const char* name : kFramings) {
        for (const unsigned rate : kRates) {
            QTest::addRow("%s %u", name, rate) << framing(name) << rate << 0u;
            if (rate == 9600 || rate == 921600)
                QTest::addRow("%s %u, 3 idle bits", name, rate) << framing(name) << rate << 3u;
        }
    }
}

void UartModelTest::sameSettingGivesEveryByte() {
    QFETCH(Framing, framing);
    QFETCH(unsigned, rate);
    QFETCH(unsigned, idleBits);
    const std::string sent = allBytes() + randomBytes(300, rate);
    Line line;
    line.idle(1000).send(sent, rate, framing, idleBits);
    Receiver receiver(rate, framing);
    const std::vector<RxChar> got = receiver.receive(line);
    QCOMPARE(got.size(), sent.size());
    const unsigned mask = (1u << framing.dataBits) - 1;
    const int perChar = framing.bits() + int(idleBits);
    // The stop bit's middle: after start, data and parity, half a bit more.
    const double stopMiddle = framing.bits() - framing.stopBits + 0.5;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const RxChar expected{std::uint8_t(static_cast<unsigned char>(sent[i]) & mask),
                              RxFlag::Normal,
                              1000 + bitNanos(double(i) * perChar + stopMiddle, rate)};
        QVERIFY(std::abs(got[i].time - expected.time) <= 1);
        QCOMPARE((RxChar{got[i].value, got[i].flag, expected.time}), expected);
    }
    QCOMPARE(receiver.counts(), (RxCounts{std::uint32_t(sent.size()), 0, 0, 0, 0, 0}));
    // The line ends at the end of the last stop bit and its idle bits.
    QCOMPARE(line.end(), 1000 + bitNanos(double(sent.size()) * perChar, rate));
}

void UartModelTest::noDriftOverALongFeed() {
    // Ten million bits at 921600 bit/s, whose bit time is no whole number of nanoseconds: the
    // last character ends where the exact arithmetic puts it.
    const std::string sent = randomBytes(1000000, 7);
    Line line;
    line.send(sent, 921600, Framing{});
    QCOMPARE(line.end(), bitNanos(1e7, 921600));
    const std::vector<RxChar> got = adapters::receive(line, 921600, Framing{});
    QCOMPARE(got.size(), sent.size());
    QCOMPARE(countFlag(got, RxFlag::Normal), int(sent.size()));
    QVERIFY(std::abs(got.back().time - bitNanos(1e7 - 0.5, 921600)) <= 1);
}

void UartModelTest::rateTolerance_data() {
    QTest::addColumn<unsigned>("sentRate");
    QTest::addColumn<bool>("clean");
    // The stop bit's middle is 9.5 bits after the start edge: a rate off by more than about
    // 5 % moves it into the next bit.
    QTest::newRow("3 % slow") << 9312u << true;
    QTest::newRow("3 % fast") << 9888u << true;
    QTest::newRow("8 % slow") << 8832u << false;
    QTest::newRow("8 % fast") << 10368u << false;
}

void UartModelTest::rateTolerance() {
    QFETCH(unsigned, sentRate);
    QFETCH(bool, clean);
    const std::string sent = allBytes();
    Line line;
    line.send(sent, sentRate, Framing{});
    const std::vector<RxChar> got = adapters::receive(line, 9600, Framing{});
    const bool same =
        got.size() == sent.size() && countFlag(got, RxFlag::Normal) == int(sent.size()) &&
        std::equal(got.begin(), got.end(), sent.begin(),
                   [](const RxChar& c, char s) { return c.value == std::uint8_t(s); });
    QCOMPARE(same, clean);
}

void UartModelTest::wrongRateGivesFramingErrors_data() {
    QTest::addColumn<unsigned>("sentRate");
    QTest::addColumn<unsigned>("receivedRate");
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<bool>("breaks");
    for (const char* name : {"8N1", "7E1", "8N2"}) {
        QTest::addRow("%s 9600 read at 19200", name) << 9600u << 19200u << framing(name) << false;
        QTest::addRow("%s 9600 read at 4800", name) << 9600u << 4800u << framing(name) << false;
        QTest::addRow("%s 115200 read at 57600", name)
            << 115200u << 57600u << framing(name) << false;
        QTest::addRow("%s 115200 read at 9600", name) << 115200u << 9600u << framing(name) << false;
        // A receiver over ten times faster sees every space as longer than its characters.
        QTest::addRow("%s 9600 read at 115200", name) << 9600u << 115200u << framing(name) << true;
    }
}

void UartModelTest::wrongRateGivesFramingErrors() {
    QFETCH(unsigned, sentRate);
    QFETCH(unsigned, receivedRate);
    QFETCH(Framing, framing);
    QFETCH(bool, breaks);
    const std::string sent =
        "The quick brown fox jumps over the lazy dog 0123456789." + randomBytes(200, 3);
    Line line;
    line.send(sent, sentRate, framing);
    Receiver receiver(receivedRate, framing);
    const std::vector<RxChar> got = receiver.receive(line);
    QVERIFY(got.size() > 20);
    const RxCounts& counts = receiver.counts();
    QCOMPARE(counts.frame, std::uint32_t(countFlag(got, RxFlag::Frame)));
    QCOMPARE(counts.parity, std::uint32_t(countFlag(got, RxFlag::Parity)));
    QCOMPARE(counts.brk, std::uint32_t(countFlag(got, RxFlag::Break)));
    if (breaks) {
        QCOMPARE(counts.brk, std::uint32_t(got.size()));
    } else {
        QVERIFY2(counts.frame >= 4, qPrintable(QString::number(counts.frame)));
        // With parity most characters have one error or the other (the driver names parity
        // first when both).
        if (framing.parity != Framing::Parity::None)
            QVERIFY(std::size_t{2} * (counts.frame + counts.parity) >= got.size());
    }
    int same = 0;
    for (std::size_t i = 0; i < std::min(got.size(), sent.size()); ++i)
        same += got[i].value == std::uint8_t(sent[i]);
    QVERIFY(same < int(sent.size()) / 4);
}

void UartModelTest::exactCharacters_data() {
    QTest::addColumn<Line>("line");
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<std::vector<RxChar>>("expected");
    QTest::addColumn<RxCounts>("counts");

    const std::int64_t bit = bitNanos(1, 9600);
    auto at = [](double bits, unsigned rate = 9600) { return bitNanos(bits, rate); };

    // 'U' (0x55) at 9600 read at 19200: two receiver bits to each sent bit. The first character
    // ends on a space (data bit 3): a framing error; the receiver waits for mark and takes the
    // next falling edge (data bit 5) as a start bit.
    QTest::newRow("twice the rate")
        << Line().send("U", 9600, Framing{}) << 19200u << Framing{}
        << std::vector<RxChar>{{0x66, RxFlag::Frame, at(9.5, 19200)},
                               {0xE6, RxFlag::Normal, at(6) + at(9.5, 19200)}}
        << RxCounts{2, 1, 0, 0, 0, 0};
    QTest::newRow("even parity read as odd")
        << Line().send("AB", 9600, framing("8E1")) << 9600u << framing("8O1")
        << std::vector<RxChar>{{'A', RxFlag::Parity, at(10.5)}, {'B', RxFlag::Parity, at(21.5)}}
        << RxCounts{2, 0, 2, 0, 0, 0};
    // Seven data bits and even parity read as eight bits: the parity bit becomes bit 7.
    QTest::newRow("7E1 read as 8N1")
        << Line().send("AC", 9600, framing("7E1")) << 9600u << Framing{}
        << std::vector<RxChar>{{0x41, RxFlag::Normal, at(9.5)}, {0xC3, RxFlag::Normal, at(19.5)}}
        << RxCounts{2, 0, 0, 0, 0, 0};
    // Eight bits read as seven with even parity: bit 7 is taken for the parity bit.
    QTest::newRow("8N1 read as 7E1")
        << Line().send("A\xC1", 9600, Framing{}) << 9600u << framing("7E1")
        << std::vector<RxChar>{{0x41, RxFlag::Normal, at(9.5)}, {0x41, RxFlag::Parity, at(19.5)}}
        << RxCounts{2, 0, 1, 0, 0, 0};
    QTest::newRow("8N2 sent, 8N1 read")
        << Line().send(std::string_view("\x00\xFF", 2), 9600, framing("8N2")) << 9600u << Framing{}
        << std::vector<RxChar>{{0x00, RxFlag::Normal, at(9.5)}, {0xFF, RxFlag::Normal, at(20.5)}}
        << RxCounts{2, 0, 0, 0, 0, 0};
    // A 16550 checks the first stop bit only, so a sender with one stop bit passes.
    QTest::newRow("8N1 back to back, 8N2 read")
        << Line().send(std::string_view("\x00\x00", 2), 9600, Framing{}) << 9600u << framing("8N2")
        << std::vector<RxChar>{{0x00, RxFlag::Normal, at(9.5)}, {0x00, RxFlag::Normal, at(19.5)}}
        << RxCounts{2, 0, 0, 0, 0, 0};
    // A framing error without a break: the stop bit at space, some data bit at mark.
    QTest::newRow("8E1 read as 8N1")
        << Line().send(std::string_view("\x03\x03", 2), 9600, framing("8E1"), 0) << 9600u
        << Framing{}
        << std::vector<RxChar>{{0x03, RxFlag::Frame, at(9.5)}, {0x03, RxFlag::Frame, at(20.5)}}
        << RxCounts{2, 2, 0, 0, 0, 0};
    QTest::newRow("break between characters")
        << Line().send("A", 9600, Framing{}).space(100000000).idle(bit).send("B", 9600, Framing{})
        << 9600u << Framing{}
        << std::vector<RxChar>{{'A', RxFlag::Normal, at(9.5)},
                               {0x00, RxFlag::Break, at(19.5)},
                               {'B', RxFlag::Normal, at(10) + 100000000 + bit + at(9.5)}}
        << RxCounts{3, 0, 0, 1, 0, 0};
    QTest::newRow("break at 8E1") << Line().space(50000000).idle(bit) << 9600u << framing("8E1")
                                  << std::vector<RxChar>{{0x00, RxFlag::Break, at(10.5)}}
                                  << RxCounts{1, 0, 0, 1, 0, 0};
    // Nine bit times of space: start and data at space, the stop bit at mark: a plain zero.
    QTest::newRow("space of nine bits")
        << Line().space(at(9)).idle(bit) << 9600u << Framing{}
        << std::vector<RxChar>{{0x00, RxFlag::Normal, at(9.5)}} << RxCounts{1, 0, 0, 0, 0, 0};
    QTest::newRow("space of ten bits")
        << Line().space(at(10)).idle(bit) << 9600u << Framing{}
        << std::vector<RxChar>{{0x00, RxFlag::Break, at(9.5)}} << RxCounts{1, 0, 0, 1, 0, 0};
    // A space shorter than half a bit is gone when the start bit is checked.
    QTest::newRow("glitch of 0.4 bit") << Line().idle(bit).space(at(0.4)).idle(50 * bit) << 9600u
                                       << Framing{} << std::vector<RxChar>{} << RxCounts{};
    QTest::newRow("space of 0.6 bit")
        << Line().idle(bit).space(at(0.6)).idle(50 * bit) << 9600u << Framing{}
        << std::vector<RxChar>{{0xFF, RxFlag::Normal, bit + at(9.5)}} << RxCounts{1, 0, 0, 0, 0, 0};
    QTest::newRow("glitch then a character")
        << Line().space(at(0.3)).idle(bit).send("Z", 9600, Framing{}) << 9600u << Framing{}
        << std::vector<RxChar>{{'Z', RxFlag::Normal, at(0.3) + bit + at(9.5)}}
        << RxCounts{1, 0, 0, 0, 0, 0};
    QTest::newRow("quiet line") << Line().idle(1000000000) << 9600u << Framing{}
                                << std::vector<RxChar>{} << RxCounts{};
}

void UartModelTest::exactCharacters() {
    QFETCH(Line, line);
    QFETCH(unsigned, rate);
    QFETCH(Framing, framing);
    QFETCH(std::vector<RxChar>, expected);
    QFETCH(RxCounts, counts);
    Receiver receiver(rate, framing);
    compareChars(receiver.receive(line), expected);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(receiver.counts(), counts);
}

void UartModelTest::resynchronises_data() {
    QTest::addColumn<Line>("line");
    QTest::addColumn<unsigned>("rate");
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<Receiver::Resync>("resync");
    QTest::addColumn<std::vector<RxChar>>("expected");

    using R = Receiver::Resync;
    auto at = [](double bits, unsigned rate = 9600) { return bitNanos(bits, rate); };
    const std::int64_t bit = bitNanos(1, 9600);

    // 'U' at 9600 read at 19200: the stop bit falls on data bit 3 (space). The edge rule waits
    // for mark and starts on data bit 5's falling edge; the 16550 takes the space it sampled as
    // the middle of the next start bit and reads data bits 4 to 7 twice each.
    const Line u = Line().send("U", 9600, Framing{});
    QTest::newRow("twice the rate, edge")
        << u << 19200u << Framing{} << R::NextEdge
        << std::vector<RxChar>{{0x66, RxFlag::Frame, at(9.5, 19200)},
                               {0xE6, RxFlag::Normal, at(6) + at(9.5, 19200)}};
    QTest::newRow("twice the rate, 16550")
        << u << 19200u << Framing{} << R::StopBitAsStart
        << std::vector<RxChar>{{0x66, RxFlag::Frame, at(9.5, 19200)},
                               {0x33, RxFlag::Normal, at(18.5, 19200)}};
    // 8E1 read as 8N1: the stop bit is the parity bit (0 for 0x03). From there the 16550 reads
    // the stop bit, the next start bit and data, and misframes once more before the line idles.
    const Line parity = Line().send(std::string_view("\x03\x03", 2), 9600, framing("8E1"));
    QTest::newRow("8E1 read as 8N1, edge")
        << parity << 9600u << Framing{} << R::NextEdge
        << std::vector<RxChar>{{0x03, RxFlag::Frame, at(9.5)}, {0x03, RxFlag::Frame, at(20.5)}};
    QTest::newRow("8E1 read as 8N1, 16550")
        << parity << 9600u << Framing{} << R::StopBitAsStart
        << std::vector<RxChar>{{0x03, RxFlag::Frame, at(9.5)},
                               {0x0D, RxFlag::Frame, at(18.5)},
                               {0xFC, RxFlag::Normal, at(27.5)}};
    // A break is no framing error: the 16550 too waits for mark and the next falling edge.
    QTest::newRow("break, 16550")
        << Line().send("A", 9600, Framing{}).space(100000000).idle(bit).send("B", 9600, Framing{})
        << 9600u << Framing{} << R::StopBitAsStart
        << std::vector<RxChar>{{'A', RxFlag::Normal, at(9.5)},
                               {0x00, RxFlag::Break, at(19.5)},
                               {'B', RxFlag::Normal, at(10) + 100000000 + bit + at(9.5)}};
}

// Where a receiver starts again after a framing error: the next falling edge, or (16550) the
// space it read as the stop bit.
void UartModelTest::resynchronises() {
    QFETCH(Line, line);
    QFETCH(unsigned, rate);
    QFETCH(Framing, framing);
    QFETCH(Receiver::Resync, resync);
    QFETCH(std::vector<RxChar>, expected);
    compareChars(adapters::receive(line, rate, framing, resync), expected);
    if (QTest::currentTestFailed())
        return;
    // Read in steps that end inside characters, the receiver gives the same.
    Receiver stepped(rate, framing, resync);
    std::vector<RxChar> parts;
    const std::int64_t step = bitNanos(3.3, 9600);
    for (std::int64_t until = step; until < line.end() + 40 * step; until += step) {
        const auto part = stepped.receive(line, until);
        parts.insert(parts.end(), part.begin(), part.end());
    }
    const auto rest = stepped.receive(line);
    parts.insert(parts.end(), rest.begin(), rest.end());
    QCOMPARE(parts.size(), expected.size());
    for (std::size_t i = 0; i < parts.size(); ++i)
        QCOMPARE(parts[i].value, expected[i].value);
}

void UartModelTest::overrunLosesCharacters() {
    Line line;
    line.send("ABCDEF", 115200, Framing{});
    Receiver receiver(115200, Framing{});
    receiver.loseNext(1);
    receiver.loseNext(2);
    const std::vector<RxChar> got = receiver.receive(line);
    QCOMPARE(got.size(), std::size_t(6));
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(got[i].value, std::uint8_t('A' + i));
        QCOMPARE(got[i].flag, i < 3 ? RxFlag::Overrun : RxFlag::Normal);
    }
    // One overrun: the FIFO was full once, however many characters it lost.
    QCOMPARE(receiver.counts(), (RxCounts{3, 0, 0, 0, 1, 0}));
}

void UartModelTest::receivedInSteps() {
    // A line that grows while it is read, read up to points inside characters, gives what one
    // reading of the whole line gives, also at a wrong rate.
    const std::string sent = randomBytes(400, 11);
    Line whole;
    whole.send(sent, 9600, Framing{}).space(20000000).idle(100000).send(sent, 9600, Framing{});
    for (const unsigned rate : {9600u, 14400u, 4800u}) {
        Line growing;
        Receiver receiver(rate, Framing{});
        std::vector<RxChar> stepped;
        auto take = [&](std::int64_t until) {
            const auto part = receiver.receive(growing, until);
            stepped.insert(stepped.end(), part.begin(), part.end());
        };
        for (std::size_t i = 0; i < sent.size(); i += 37) {
            growing.send(sent.substr(i, 37), 9600, Framing{});
            take(growing.end() - 333333);
        }
        growing.space(20000000);
        take(growing.end());
        growing.idle(100000);
        for (std::size_t i = 0; i < sent.size(); i += 50) {
            growing.send(sent.substr(i, 50), 9600, Framing{});
            take(growing.end());
        }
        take(Receiver::kForever);
        QCOMPARE(stepped, adapters::receive(growing, rate, Framing{}));
        // Forgetting what the receiver has passed changes nothing.
        Line forgetting;
        Receiver reader(rate, Framing{});
        std::vector<RxChar> read;
        for (std::size_t i = 0; i < sent.size(); i += 37) {
            forgetting.send(sent.substr(i, 37), 9600, Framing{});
            const auto part = reader.receive(forgetting, forgetting.end());
            read.insert(read.end(), part.begin(), part.end());
            forgetting.forget(reader.resumeTime());
            QVERIFY(forgetting.edges().size() < std::size_t{37} * 10);
        }
        forgetting.space(20000000).idle(100000);
        for (std::size_t i = 0; i < sent.size(); i += 50)
            forgetting.send(sent.substr(i, 50), 9600, Framing{});
        const auto rest = reader.receive(forgetting);
        read.insert(read.end(), rest.begin(), rest.end());
        QCOMPARE(read, stepped);
        // The same line as one sending makes, to rounding: each sending starts from the
        // nanosecond its predecessor ended on.
        QCOMPARE(growing.edges().size(), whole.edges().size());
        for (std::size_t i = 0; i < whole.edges().size(); ++i) {
            QVERIFY(std::abs(growing.edges()[i].time - whole.edges()[i].time) <= 20);
            QCOMPARE(growing.edges()[i].mark, whole.edges()[i].mark);
        }
    }
}

void UartModelTest::retunedMidway() {
    // The line changes rate and framing midway; so does the receiver, as a program that sets its
    // port again.
    Line line;
    line.send("first", 9600, Framing{})
        .idle(2000000)
        .send("second, at another rate", 57600, framing("7E1"));
    Receiver receiver(9600, Framing{});
    std::vector<RxChar> got = receiver.receive(line, bitNanos(50, 9600) + 1000000);
    QCOMPARE(got.size(), std::size_t(5));
    receiver.retune(57600, framing("7E1"), bitNanos(50, 9600) + 1000000);
    const std::vector<RxChar> rest = receiver.receive(line);
    got.insert(got.end(), rest.begin(), rest.end());
    QByteArray text;
    for (const RxChar& c : got) {
        QCOMPARE(c.flag, RxFlag::Normal);
        text.append(char(c.value));
    }
    QCOMPARE(text, QByteArray("firstsecond, at another rate"));
    // Retuned at the very time a start bit begins: that start bit counts.
    Receiver early(38400, Framing{});
    early.retune(9600, Framing{}, 0);
    const std::vector<RxChar> first = early.receive(Line().send("A", 9600, Framing{}));
    QCOMPARE(first.size(), std::size_t(1));
    QCOMPARE(first[0].value, std::uint8_t('A'));
    // Read at the first setting throughout, the second part is garbage with errors.
    Receiver stale(9600, Framing{});
    stale.receive(line);
    QVERIFY(stale.counts().frame + stale.counts().brk > 0);
}

QTEST_APPLESS_MAIN(UartModelTest)
#include "test_uart_model.moc"
