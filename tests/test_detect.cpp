// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a line's rate and framing, over the receiving-UART model: a line in exact time played
// on while the detector listens, a 16550-style receiver at whatever setting it asks for.
#include "detect/Detect.h"
#include "detect/DetectArguments.h"
#include "support/LineFeeds.h"
#include "support/adapters/Uart.h"

#include <QRandomGenerator>
#include <QTest>
#include <cmath>

using detect::Detection;
using detect::HeardChar;
using detect::LineSetting;

namespace {

using linefeeds::Feed;
using linefeeds::feedLine;
using linefeeds::feedName;
using linefeeds::modelFraming;

recorder::Framing framing(const char* text) {
    return *recorder::parseFraming(QString::fromLatin1(text));
}

// A port listening on a line: the line plays on in time while the detector listens, and a
// receiver set at a time starts looking for a start bit from there, as a real one would.
class LineListener final : public detect::Listener {
public:
    explicit LineListener(const adapters::Line& line, qint32 maxRate = 0,
                          adapters::Receiver::Resync resync = adapters::Receiver::Resync::NextEdge)
        : m_line(line), m_maxRate(maxRate), m_receiver(9600, adapters::Framing{}, resync) {}

    qint32 set(const LineSetting& setting) override {
        // A port that cannot run a rate runs another; the recorder's port refuses it.
        if (m_maxRate > 0 && setting.rate > m_maxRate)
            return 0;
        m_receiver.retune(unsigned(setting.rate), modelFraming(setting.framing), m_time);
        settings.push_back(setting);
        return setting.rate;
    }
    bool listen(qint64 nanos, std::vector<HeardChar>& out) override {
        m_time += nanos;
        for (const adapters::RxChar& c : m_receiver.receive(m_line, m_time)) {
            HeardChar heard{c.value, HeardChar::Flag::Normal};
            if (c.flag == adapters::RxFlag::Frame)
                heard.flag = HeardChar::Flag::Frame;
            else if (c.flag == adapters::RxFlag::Parity)
                heard.flag = HeardChar::Flag::Parity;
            else if (c.flag == adapters::RxFlag::Break)
                heard.flag = HeardChar::Flag::Break;
            out.push_back(heard);
        }
        return true;
    }
    qint64 now() const override { return m_time; }

    std::vector<LineSetting> settings;

private:
    const adapters::Line& m_line;
    qint32 m_maxRate;
    adapters::Receiver m_receiver;
    qint64 m_time = 0;
};

// A port with no UART behind it (a pseudo-terminal, or a driver that flags nothing): whatever
// it is set to, it hands over the bytes as they were sent, never flagged, `perSecond` of them.
class UncheckedListener final : public detect::Listener {
public:
    UncheckedListener(QByteArray bytes, qint64 perSecond, bool pty)
        : m_bytes(std::move(bytes)), m_perSecond(perSecond), m_pty(pty) {}
    qint32 set(const LineSetting& setting) override { return setting.rate; }
    bool listen(qint64 nanos, std::vector<HeardChar>& out) override {
        const qint64 before = m_time * m_perSecond / 1'000'000'000;
        m_time += nanos;
        for (qint64 i = before; i < m_time * m_perSecond / 1'000'000'000; ++i)
            out.push_back(
                {quint8(m_bytes[qsizetype(i % m_bytes.size())]), HeardChar::Flag::Normal});
        return true;
    }
    qint64 now() const override { return m_time; }
    bool pseudoTerminal() const override { return m_pty; }

private:
    QByteArray m_bytes;
    qint64 m_perSecond;
    bool m_pty;
    qint64 m_time = 0;
};

QString verdictName(Detection::Verdict verdict) {
    switch (verdict) {
    case Detection::Verdict::Found:
        return QStringLiteral("found");
    case Detection::Verdict::NotEnoughTraffic:
        return QStringLiteral("not enough traffic");
    case Detection::Verdict::NoCleanSetting:
        return QStringLiteral("no clean setting");
    case Detection::Verdict::Changed:
        return QStringLiteral("changed");
    case Detection::Verdict::PortFailed:
        return QStringLiteral("port failed");
    case Detection::Verdict::CannotTell:
        return QStringLiteral("cannot tell");
    }
    return {};
}

using Resync = adapters::Receiver::Resync;

// The row-name suffix of the 16550's rows (the edge rule's rows keep their names).
const char* receiverSuffix(Resync resync) {
    return resync == Resync::StopBitAsStart ? " 16550" : "";
}

constexpr qint64 kSecond = 1'000'000'000;
// The longest a listen slice runs: the detector may overrun its timeout by at most one.
constexpr qint64 kSlice = 200'000'000;

// Enough line for the detector's timeout at slow rates, a bounded number of characters at fast
// ones (where the detector needs only a fraction of a second).
adapters::Line longFeed(Feed feed, qint32 rate, const recorder::Framing& f, quint32 seed) {
    return feedLine(feed, rate, f, 25 * kSecond, 40000, seed);
}

} // namespace

Q_DECLARE_METATYPE(Feed)
Q_DECLARE_METATYPE(Resync)
Q_DECLARE_METATYPE(recorder::Framing)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<LineSetting>)

class TestDetect : public QObject {
    Q_OBJECT

private slots:
    void matrix_data();
    void matrix();
    void quietLine_data();
    void quietLine();
    void stopsAtTimeout();
    void changedMidway_data();
    void changedMidway();
    void extraRates();
    void fasterThanThePort();
    void pauseAfterEveryCharacter();
    void runnerUpAsClean_data();
    void runnerUpAsClean();
    void nothingChecksTheLine_data();
    void nothingChecksTheLine();
    void dmxUniverse_data();
    void dmxUniverse();
    void breaksBetweenPackets_data();
    void breaksBetweenPackets();
    void flaggedWhenListenedToAgain();
    void describes();
    void modbusFeedHasItsCrc();
    void detectArguments_data();
    void detectArguments();
    void badDetectArguments_data();
    void badDetectArguments();
    void recordCommand_data();
    void recordCommand();
};

void TestDetect::matrix_data() {
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<recorder::Framing>("framing");
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<Resync>("resync");
    for (const Resync resync : {Resync::NextEdge, Resync::StopBitAsStart}) {
        for (const qint32 rate : detect::commonRates()) {
            for (const char* f : {"8N1", "8E1", "8O1", "7E1", "7O1", "8N2"}) {
                for (const Feed feed : {Feed::Modbus, Feed::Text, Feed::Random}) {
                    QTest::addRow("%d %s %s%s", rate, f, feedName(feed), receiverSuffix(resync))
                        << rate << framing(f) << feed << resync;
                }
            }
        }
        // A GPS receiver's sentences, a burst a second.
        for (const qint32 rate : {4800, 9600})
            QTest::addRow("%d 8N1 nmea%s", rate, receiverSuffix(resync))
                << rate << framing("8N1") << Feed::Nmea << resync;
    }
}

// Every common rate and framing, each feed, found within the default timeout, by a receiver
// that starts again on the next edge after a framing error and by a 16550.
void TestDetect::matrix() {
    QFETCH(qint32, rate);
    QFETCH(recorder::Framing, framing);
    QFETCH(Feed, feed);
    QFETCH(Resync, resync);
    const adapters::Line line = longFeed(feed, rate, framing, quint32(rate) ^ quint32(int(feed)));
    LineListener listener(line, 0, resync);
    detect::DetectOptions options;
    if (qEnvironmentVariableIsSet("QUORVANE_DETECT_TRACE"))
        options.trace = [](const QString& text) { qInfo("%s", qPrintable(text)); };
    const Detection d = detect::detect(listener, options);
    qInfo("TABLE\t%d\t%s\t%s%s\t%s\t%s\t%d\t%lld\t%.3f", rate, qPrintable(framing.text()),
          feedName(feed), receiverSuffix(resync), qPrintable(verdictName(d.verdict)),
          d.found ? qPrintable(QStringLiteral("%1 %2")
                                   .arg(d.found->setting.rate)
                                   .arg(d.found->setting.framing.text()))
                  : "-",
          d.settingsTried, d.charsHeard, double(d.nanos) / 1e9);
    QCOMPARE(verdictName(d.verdict), QStringLiteral("found"));
    QCOMPARE(d.found->setting.rate, rate);
    QCOMPARE(d.found->setting.framing.text(), framing.text());
    // A receiver set in the middle of a stream without pauses can read a few characters
    // misframed before it finds the start bits; the detector allows 3 %.
    QVERIFY2(d.found->errors * 100 <= d.found->chars * 3, qPrintable(detect::describe(d)));
    QVERIFY(d.found->chars >= 32);
    // Stop bits are told where a longer reading exists; with 8 data bits and parity they are not.
    const bool eightWithParity =
        framing.dataBits == 8 && framing.parity != recorder::Framing::Parity::None;
    QCOMPARE(d.stopBitsKnown, !eightWithParity);
    QVERIFY(d.runnerUp.has_value());
    QVERIFY(d.runnerUp->chars > 0);
    QVERIFY(d.runnerUp->errorRate() > 0.03 || d.runnerUpAsGood);
    QVERIFY(d.nanos <= options.timeoutNanos + kSlice);
    QCOMPARE(d.nanos, listener.now());
}

void TestDetect::quietLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("idle all along") << QByteArray();
    QTest::newRow("five bytes, then idle") << QByteArray("hello");
}

// A quiet line (or one that says next to nothing) is reported as such once the timeout is over,
// never as a setting.
void TestDetect::quietLine() {
    QFETCH(QByteArray, bytes);
    adapters::Line line;
    line.idle(kSecond / 10)
        .send(std::string_view(bytes.constData(), std::size_t(bytes.size())), 9600,
              adapters::Framing{});
    LineListener listener(line);
    detect::DetectOptions options;
    options.timeoutNanos = 3 * kSecond;
    const Detection d = detect::detect(listener, options);
    QCOMPARE(verdictName(d.verdict), QStringLiteral("not enough traffic"));
    QVERIFY(!d.found);
    QVERIFY(d.nanos >= options.timeoutNanos);
    QVERIFY(d.nanos <= options.timeoutNanos + kSlice);
    QVERIFY(detect::describe(d).contains(QStringLiteral("not enough traffic")));
}

// A line too slow for the time given: the detector gives up at the timeout.
void TestDetect::stopsAtTimeout() {
    const adapters::Line line = longFeed(Feed::Text, 300, framing("8N1"), 7);
    LineListener listener(line);
    detect::DetectOptions options;
    options.timeoutNanos = kSecond;
    const Detection d = detect::detect(listener, options);
    QVERIFY(d.verdict != Detection::Verdict::Found);
    QVERIFY(d.nanos >= options.timeoutNanos);
    QVERIFY(d.nanos <= options.timeoutNanos + kSlice);
}

void TestDetect::changedMidway_data() {
    QTest::addColumn<qint32>("before");
    QTest::addColumn<qint32>("after");
    QTest::addColumn<recorder::Framing>("framing");
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<double>("at"); // the change, as a share of the time detection takes
    for (const double at : {0.3, 0.5, 0.7}) {
        QTest::addRow("9600 to 38400 8N1 random at %.1f", at)
            << 9600 << 38400 << framing("8N1") << Feed::Random << at;
        QTest::addRow("19200 to 2400 8E1 modbus at %.1f", at)
            << 19200 << 2400 << framing("8E1") << Feed::Modbus << at;
        QTest::addRow("115200 to 57600 7E1 text at %.1f", at)
            << 115200 << 57600 << framing("7E1") << Feed::Text << at;
    }
}

// A line that changes its rate while the detector listens: it says so, and what it runs now.
void TestDetect::changedMidway() {
    QFETCH(qint32, before);
    QFETCH(qint32, after);
    QFETCH(recorder::Framing, framing);
    QFETCH(Feed, feed);
    QFETCH(double, at);
    // How long finding the first setting takes on its own.
    const adapters::Line alone = longFeed(feed, before, framing, 11);
    LineListener first(alone);
    const Detection d1 = detect::detect(first);
    QCOMPARE(verdictName(d1.verdict), QStringLiteral("found"));

    const adapters::Line early =
        feedLine(feed, before, framing, qint64(double(d1.nanos) * at), 1 << 30, 11);
    adapters::Line line = early;
    line.append(longFeed(feed, after, framing, 12));
    LineListener listener(line);
    detect::DetectOptions options;
    if (qEnvironmentVariableIsSet("QUORVANE_DETECT_TRACE"))
        options.trace = [](const QString& text) { qInfo("%s", qPrintable(text)); };
    qInfo("change at %.3f s", double(early.end()) / 1e9);
    const Detection d = detect::detect(listener, options);
    QCOMPARE(verdictName(d.verdict), QStringLiteral("changed"));
    if (d.found)
        QCOMPARE(d.found->setting.rate, before);
    QVERIFY(d.late.has_value());
    QCOMPARE(d.late->setting.rate, after);
    QCOMPARE(d.late->setting.framing.text(), framing.text());
    QVERIFY(detect::describe(d).contains(QStringLiteral("changed")));
}

// A rate beyond the common ones is found only when it is named.
void TestDetect::extraRates() {
    const adapters::Line line = longFeed(Feed::Random, 250000, framing("8N1"), 3);
    {
        LineListener listener(line);
        detect::DetectOptions options;
        if (qEnvironmentVariableIsSet("QUORVANE_DETECT_TRACE"))
            options.trace = [](const QString& text) { qInfo("%s", qPrintable(text)); };
        const Detection d = detect::detect(listener, options);
        QCOMPARE(verdictName(d.verdict), QStringLiteral("no clean setting"));
        QVERIFY(d.noRateFits);
        QVERIFY(detect::describe(d).contains(QStringLiteral("--rates")));
    }
    LineListener listener(line);
    detect::DetectOptions options;
    options.extraRates = {250000};
    const Detection d = detect::detect(listener, options);
    QCOMPARE(verdictName(d.verdict), QStringLiteral("found"));
    QCOMPARE(d.found->setting.rate, 250000);
    QCOMPARE(d.found->setting.framing.text(), QStringLiteral("8N1"));
}

// A port whose highest rate is below the line's: nothing it can run receives the line, and it
// says the line may be faster than the port.
void TestDetect::fasterThanThePort() {
    const adapters::Line line = longFeed(Feed::Random, 460800, framing("8N1"), 5);
    LineListener listener(line, 115200);
    const Detection d = detect::detect(listener);
    QCOMPARE(verdictName(d.verdict), QStringLiteral("no clean setting"));
    QVERIFY(d.fasterThanPort);
    for (const LineSetting& s : listener.settings)
        QVERIFY(s.rate <= 115200);
    QVERIFY(detect::describe(d).contains(QStringLiteral("faster than the port")));
}

// One stop bit and a pause after every character look like two stop bits on the line: the
// detector says two and that it cannot tell them apart.
void TestDetect::pauseAfterEveryCharacter() {
    adapters::Line line;
    QRandomGenerator random(9);
    while (line.end() < 2 * kSecond) {
        const char byte = char(random.bounded(256));
        line.send(std::string_view(&byte, 1), 19200, adapters::Framing{}, 3);
    }
    LineListener listener(line);
    const Detection d = detect::detect(listener);
    QCOMPARE(verdictName(d.verdict), QStringLiteral("found"));
    QCOMPARE(d.found->setting.rate, 19200);
    QCOMPARE(d.found->setting.framing.text(), QStringLiteral("8N2"));
    QVERIFY(d.stopBitsOrPause);
    QVERIFY(detect::describe(d).contains(QStringLiteral("pause after every character")));
}

void TestDetect::runnerUpAsClean_data() {
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<recorder::Framing>("framing");
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<Resync>("resync");
    for (const Resync resync : {Resync::NextEdge, Resync::StopBitAsStart}) {
        for (const char* f : {"7E1", "7O1"}) {
            QTest::addRow("19200 %s text%s", f, receiverSuffix(resync))
                << 19200 << framing(f) << Feed::Text << resync;
            QTest::addRow("2400 %s modbus%s", f, receiverSuffix(resync))
                << 2400 << framing(f) << Feed::Modbus << resync;
        }
    }
}

// 7 data bits and parity read as 8N1 without a flag (the parity bit becomes bit 7): the
// runner-up is that reading, said to receive just as cleanly, not a worse one.
void TestDetect::runnerUpAsClean() {
    QFETCH(qint32, rate);
    QFETCH(recorder::Framing, framing);
    QFETCH(Feed, feed);
    QFETCH(Resync, resync);
    const adapters::Line line = longFeed(feed, rate, framing, 21);
    LineListener listener(line, 0, resync);
    const Detection d = detect::detect(listener);
    const QString text = detect::describe(d);
    QCOMPARE(verdictName(d.verdict), QStringLiteral("found"));
    QCOMPARE(d.found->setting.framing.text(), framing.text());
    QVERIFY2(d.runnerUp.has_value(), qPrintable(text));
    QCOMPARE(d.runnerUp->setting.rate, rate);
    QCOMPARE(d.runnerUp->setting.framing.text(), QStringLiteral("8N1"));
    QVERIFY2(d.runnerUp->errorRate() <= 0.03, qPrintable(text));
    QVERIFY(d.runnerUpAsGood);
    QVERIFY2(text.contains(QStringLiteral("runner-up %1 bit/s 8N1").arg(rate)), qPrintable(text));
    QVERIFY2(
        text.contains(
            QStringLiteral("the line reads the same at both; %1 is given").arg(framing.text())),
        qPrintable(text));
}

void TestDetect::nothingChecksTheLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("pty");
    QByteArray random(4096, '\0');
    QRandomGenerator generator(17);
    for (char& byte : random)
        byte = char(generator.bounded(256));
    const QByteArray nmea = linefeeds::nmeaSentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,"
                                                    "0.9,545.4,M,46.9,M,,");
    const QByteArray text("TEMP 23.4 C status OK pump on\r\n");
    for (const bool pty : {true, false}) {
        const char* port = pty ? "pty" : "driver without flags";
        QTest::addRow("nmea, %s", port) << nmea << pty;
        QTest::addRow("text, %s", port) << text << pty;
        QTest::addRow("random, %s", port) << random << pty;
    }
    // Zeros fill every character at every rate: no pulse, no setting, and on a
    // pseudo-terminal still "cannot tell".
    QTest::addRow("zeros, pty") << QByteArray(64, '\0') << true;
}

// Where nothing checks the line, every setting receives cleanly: no answer, and why.
void TestDetect::nothingChecksTheLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, pty);
    UncheckedListener listener(bytes, 2000, pty);
    const Detection d = detect::detect(listener);
    const QString text = detect::describe(d);
    QVERIFY2(d.verdict == Detection::Verdict::CannotTell, qPrintable(text));
    QVERIFY(!d.found);
    QVERIFY2(text.startsWith(QStringLiteral("cannot tell")), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("pseudo-terminal")), pty);
    QCOMPARE(text.contains(QStringLiteral("reports no receive errors")), !pty);
}

void TestDetect::dmxUniverse_data() {
    QTest::addColumn<int>("lit"); // slots that are not 0, of 512
    QTest::addColumn<Resync>("resync");
    QTest::addColumn<quint32>("seed");
    for (const Resync resync : {Resync::NextEdge, Resync::StopBitAsStart}) {
        for (const int lit : {0, 1, 4, 12, 24, 64, 128, 512}) {
            for (const quint32 seed : {0u, 3u})
                QTest::addRow("%d of 512 lit, seed %u%s", lit, seed, receiverSuffix(resync))
                    << lit << resync << seed;
        }
    }
}

// A DMX512 universe: 250000 bit/s 8N2, each packet a break of at least 88 us, a mark after it,
// the start code 0 and 512 slots, most of them 0. Its rate named, it is found, or detection
// says it cannot tell; it never answers another setting, nor one that flags characters.
void TestDetect::dmxUniverse() {
    QFETCH(int, lit);
    QFETCH(Resync, resync);
    QFETCH(quint32, seed);
    const adapters::Framing dmx = *adapters::Framing::parse("8N2");
    QRandomGenerator random(quint32(lit) + 5 + seed * 1000);
    adapters::Line line;
    std::vector<int> litSlots;
    while (int(litSlots.size()) < lit) {
        const int slot = random.bounded(512);
        if (std::find(litSlots.begin(), litSlots.end(), slot) == litSlots.end())
            litSlots.push_back(slot);
    }
    while (line.end() < 6 * kSecond) {
        line.space(random.bounded(92'000, 180'000)).idle(random.bounded(12'000, 40'000));
        QByteArray packet(513, '\0');
        for (const int slot : litSlots)
            packet[1 + slot] = char(random.bounded(1, 256));
        line.send(std::string_view(packet.constData(), std::size_t(packet.size())), 250000, dmx);
        line.idle(random.bounded(0, 200'000));
    }
    LineListener listener(line, 0, resync);
    detect::DetectOptions options;
    options.extraRates = {250000};
    if (qEnvironmentVariableIsSet("QUORVANE_DETECT_TRACE"))
        options.trace = [](const QString& text) { qInfo("%s", qPrintable(text)); };
    const Detection d = detect::detect(listener, options);
    const QString text = detect::describe(d);
    qInfo("%s", qPrintable(text));
    QVERIFY2(d.verdict == Detection::Verdict::Found ||
                 d.verdict == Detection::Verdict::NoCleanSetting ||
                 d.verdict == Detection::Verdict::CannotTell,
             qPrintable(text));
    // A universe of zeros has nothing to tell a rate by.
    if (lit == 0)
        QVERIFY2(text.startsWith(QStringLiteral("cannot tell: nearly all of the line's characters "
                                                "are alike")),
                 qPrintable(text));
    if (d.verdict == Detection::Verdict::Found) {
        QCOMPARE(d.found->setting.rate, 250000);
        QCOMPARE(d.found->setting.framing.dataBits, 8);
        QCOMPARE(d.found->setting.framing.parity, recorder::Framing::Parity::None);
        QVERIFY2(d.found->errors * 100 <= d.found->chars * 3, qPrintable(text));
    }
}

void TestDetect::breaksBetweenPackets_data() {
    QTest::addColumn<Resync>("resync");
    QTest::newRow("edge") << Resync::NextEdge;
    QTest::newRow("16550") << Resync::StopBitAsStart;
}

// A sender that holds the line at space before each packet of 12 characters: the breaks come
// between clean characters and are not held against the setting that receives the packets.
void TestDetect::breaksBetweenPackets() {
    QFETCH(Resync, resync);
    QRandomGenerator random(31);
    adapters::Line line;
    const adapters::Framing f8n1{};
    while (line.end() < 6 * kSecond) {
        line.space(2'000'000).idle(adapters::bitTimes(2, 9600));
        QByteArray packet(12, '\0');
        for (char& byte : packet)
            byte = char(random.bounded(1, 256));
        line.send(std::string_view(packet.constData(), std::size_t(packet.size())), 9600, f8n1);
    }
    LineListener listener(line, 0, resync);
    detect::DetectOptions options;
    if (qEnvironmentVariableIsSet("QUORVANE_DETECT_TRACE"))
        options.trace = [](const QString& text) { qInfo("%s", qPrintable(text)); };
    const Detection d = detect::detect(listener, options);
    const QString text = detect::describe(d);
    QVERIFY2(d.verdict == Detection::Verdict::Found, qPrintable(text));
    QCOMPARE(d.found->setting.rate, 9600);
    QCOMPARE(d.found->setting.framing.dataBits, 8);
    QCOMPARE(d.found->setting.framing.parity, recorder::Framing::Parity::None);
}

// A setting that received cleanly but flags more than 3 % (and not the 10 % of a changed line)
// when it is listened to again is not given.
void TestDetect::flaggedWhenListenedToAgain() {
    const recorder::Framing f8n1 = framing("8N1");
    const adapters::Line clean = longFeed(Feed::Random, 9600, f8n1, 41);
    LineListener first(clean);
    const Detection d1 = detect::detect(first);
    QCOMPARE(verdictName(d1.verdict), QStringLiteral("found"));
    QCOMPARE(d1.found->setting.framing.text(), QStringLiteral("8N1"));
    // The same line up to the confirming listen, then one character in 16 with its stop bit at
    // space (6 %).
    const qint64 confirmAt = d1.nanos - 40 * adapters::bitTimes(10, 9600);
    adapters::Line line = feedLine(Feed::Random, 9600, f8n1, confirmAt, 1 << 30, 41);
    QRandomGenerator random(43);
    const std::int64_t bit = adapters::bitTimes(1, 9600);
    while (line.end() < d1.nanos + 5 * kSecond) {
        QByteArray bytes(15, '\0');
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        line.send(std::string_view(bytes.constData(), std::size_t(bytes.size())), 9600,
                  adapters::Framing{});
        adapters::Line bad;
        bad.space(bit);
        const int value = random.bounded(256);
        for (int i = 0; i < 8; ++i)
            bad.hold(((value >> i) & 1) != 0, bit);
        bad.space(bit).idle(bit);
        line.append(bad);
    }
    LineListener listener(line);
    detect::DetectOptions options;
    if (qEnvironmentVariableIsSet("QUORVANE_DETECT_TRACE"))
        options.trace = [](const QString& text) { qInfo("%s", qPrintable(text)); };
    const Detection d = detect::detect(listener, options);
    const QString text = detect::describe(d);
    QVERIFY2(d.verdict != Detection::Verdict::Found, qPrintable(text));
    QVERIFY2(d.unconfirmed.has_value(), qPrintable(text));
    QCOMPARE(d.unconfirmed->setting.rate, 9600);
    QVERIFY(d.unconfirmed->errorRate() > 0.03);
    QVERIFY2(text.contains(QStringLiteral("received cleanly at first, then flagged")),
             qPrintable(text));
}

void TestDetect::describes() {
    const adapters::Line line = longFeed(Feed::Modbus, 9600, framing("8E1"), 1);
    LineListener listener(line);
    const Detection d = detect::detect(listener);
    const QString text = detect::describe(d);
    QVERIFY2(text.startsWith(QStringLiteral("9600 bit/s 8E1 (0 of ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("runner-up ")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("cannot be told with 8 data bits and parity")),
             qPrintable(text));
}

// The Modbus feed is real Modbus RTU: the CRC of a well-known request.
void TestDetect::modbusFeedHasItsCrc() {
    QCOMPARE(linefeeds::withCrc(QByteArray::fromHex("01030000000a")).toHex(),
             QByteArray("01030000000ac5cd"));
}

void TestDetect::detectArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("port1");
    QTest::addColumn<QString>("port2");
    QTest::addColumn<QString>("rates");
    QTest::addColumn<double>("timeout");
    QTest::addColumn<bool>("verbose");
    QTest::newRow("J4") << QStringList{"--detect", "--j4", "/dev/ttyUSB0"} << "/dev/ttyUSB0"
                        << ""
                        << "" << recorder::kDefaultDetectSeconds << false;
    QTest::newRow("both, rates, timeout, verbose")
        << QStringList{"--j5=ttyS1",   "--detect",  "--j4", "ttyUSB0", "--rates",
                       "250000,31250", "--timeout", "5.5",  "-v"}
        << "ttyUSB0"
        << "ttyS1"
        << "250000 31250" << 5.5 << true;
    QTest::newRow("none for J4") << QStringList{"--detect", "--j4", "none", "--j5", "ttyUSB1"} << ""
                                 << "ttyUSB1"
                                 << "" << recorder::kDefaultDetectSeconds << false;
}

void TestDetect::detectArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, port1);
    QFETCH(QString, port2);
    QFETCH(QString, rates);
    QFETCH(double, timeout);
    QFETCH(bool, verbose);
    QVERIFY(detect::asksForDetection(arguments));
    const detect::ParsedDetect parsed = detect::parseDetectArguments(arguments);
    const auto* request = std::get_if<detect::DetectRequest>(&parsed);
    QVERIFY(request);
    QCOMPARE(request->port1.value_or(QString()), port1);
    QCOMPARE(request->port2.value_or(QString()), port2);
    QStringList given;
    for (qint32 rate : request->extraRates)
        given << QString::number(rate);
    QCOMPARE(given.join(u' '), rates);
    QCOMPARE(request->timeoutSeconds, timeout);
    QCOMPARE(request->verbose, verbose);
}

void TestDetect::badDetectArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no port") << QStringList{"--detect"} << "no port to listen on";
    QTest::newRow("same port") << QStringList{"--detect", "--j4", "a", "--j5", "a"}
                               << "name the same port";
    QTest::newRow("bad rate") << QStringList{"--detect", "--j4", "a", "--rates", "9600,fast"}
                              << "'fast' is not a bit rate";
    QTest::newRow("zero rate") << QStringList{"--detect", "--j4", "a", "--rates", "0"}
                               << "'0' is not a bit rate";
    QTest::newRow("bad timeout") << QStringList{"--detect", "--j4", "a", "--timeout", "-1"}
                                 << "--timeout: '-1'";
    QTest::newRow("recording option")
        << QStringList{"--detect", "--j4", "a", "-w", "x.pcap"} << "not '-w'";
    QTest::newRow("missing value") << QStringList{"--detect", "--j4"} << "--j4 needs a value";
}

void TestDetect::badDetectArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const detect::ParsedDetect parsed = detect::parseDetectArguments(arguments);
    const auto* error = std::get_if<recorder::UsageError>(&parsed);
    QVERIFY(error);
    QVERIFY2(error->message.contains(message), qPrintable(error->message));
}

void TestDetect::recordCommand_data() {
    using S = std::optional<LineSetting>;
    using P = std::optional<QString>;
    QTest::addColumn<P>("port1");
    QTest::addColumn<S>("s1");
    QTest::addColumn<P>("port2");
    QTest::addColumn<S>("s2");
    QTest::addColumn<QString>("command");
    const LineSetting modbus{9600, framing("8E1")};
    const LineSetting text{115200, framing("7E1")};
    QTest::newRow("J4") << P("/dev/ttyUSB0") << S(modbus) << P() << S()
                        << "quorvane-record --j4 /dev/ttyUSB0 --baud 9600 --framing 8E1 -w "
                           "capture.pcap";
    QTest::newRow("both alike") << P("ttyUSB0") << S(modbus) << P("ttyUSB1") << S(modbus)
                                << "quorvane-record --j4 ttyUSB0 --j5 ttyUSB1 --baud 9600 "
                                   "--framing 8E1 -w capture.pcap";
    QTest::newRow("both differ")
        << P("ttyUSB0") << S(modbus) << P("ttyUSB1") << S(text)
        << "quorvane-record --j4 ttyUSB0 --j5 ttyUSB1 --baud1 9600 --framing1 8E1 --baud2 "
           "115200 --framing2 7E1 -w capture.pcap";
    QTest::newRow("J5 found, J4 not") << P("ttyUSB0") << S() << P("ttyUSB1") << S(text)
                                      << "quorvane-record --j5 ttyUSB1 --baud 115200 --framing "
                                         "7E1 -w capture.pcap";
    QTest::newRow("a path that needs quotes")
        << P("/dev/serial/by-id/usb-My Adapter's-port0") << S(modbus) << P() << S()
        << "quorvane-record --j4 '/dev/serial/by-id/usb-My Adapter'\\''s-port0' --baud 9600 "
           "--framing 8E1 -w capture.pcap";
    QTest::newRow("nothing found") << P("ttyUSB0") << S() << P() << S() << "";
}

void TestDetect::recordCommand() {
    QFETCH(std::optional<QString>, port1);
    QFETCH(std::optional<LineSetting>, s1);
    QFETCH(std::optional<QString>, port2);
    QFETCH(std::optional<LineSetting>, s2);
    QFETCH(QString, command);
    QCOMPARE(detect::recordCommand(port1, s1, port2, s2), command);
}

QTEST_GUILESS_MAIN(TestDetect)
#include "test_detect.moc"
