// Exporting a full capture (100000 slots) to pcap, VCD, CSV and the summary, against the native
// save of the same capture in the same run. Each export is timed as the conversion alone (to a
// sink that drops the bytes), as the conversion written atomically to disk (what the native save
// does: "export"), and as the whole command (read the capture file, convert, write). Goal: every
// export under 5 times the native save.
#include "export/Command.h"
#include "export/Formats.h"
#include "files/CaptureFile.h"
#include "files/CaptureFileIO.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double medianMs(int rounds, const std::function<void()>& operation) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        const auto stop = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// Every slot random: values 0..257 on both ports, any mask. The lines change at almost every
// slot, the worst case for pcap (a status record and a new packet each time) and VCD.
void fillRandom(capture::CaptureState& state) {
    QRandomGenerator random(42);
    state.BufIndex = 0;
    while (state.appendSlot(int32_t(random.bounded(258)), int32_t(random.bounded(258)),
                            int32_t(random.bounded(64)))) {
    }
}

// Traffic as a serial bus has it: a request of 8 bytes on port 2, a gap marker, an answer of
// 5 to 60 bytes on port 1, a gap marker, and now and then a handshake change.
void fillTraffic(capture::CaptureState& state) {
    QRandomGenerator random(7);
    state.BufIndex = 0;
    int32_t mask = 12;
    while (!state.isFull()) {
        for (int i = 0;
             i < 8 && state.appendSlot(capture::kNoByte, int32_t(random.bounded(256)), mask); ++i) {
        }
        state.appendSlot(capture::kGapMarker, capture::kGapMarker, mask);
        const int answer = 5 + int(random.bounded(56));
        for (int i = 0;
             i < answer && state.appendSlot(int32_t(random.bounded(256)), capture::kNoByte, mask);
             ++i) {
        }
        state.appendSlot(capture::kGapMarker, capture::kGapMarker, mask);
        if (random.bounded(10) == 0) {
            mask ^= capture::kPort2Dcd | capture::kPort1Cts;
            state.appendSlot(capture::kNoByte, capture::kNoByte, mask);
        }
    }
}

void compare(const char* name, capture::CaptureState& state, const QString& dir, int rounds) {
    state.HSpeedForSave = true;
    state.TimeGapForSave = true;
    state.GapTimeForSave = QStringLiteral("200");
    state.GapCharsForSave = QStringLiteral("- ");
    const QString capturePath = dir + QStringLiteral("/capture.txt");
    const auto parsed = files::readCaptureFile(files::writeCaptureFile(state));
    const auto& content = std::get<files::CaptureFileContent>(parsed);

    const double native = medianMs(rounds, [&] {
        if (!files::saveCaptureFile(capturePath, state))
            std::printf("save failed\n");
    });
    std::printf("\n%s capture, %d slots\n", name, state.BufIndex);
    std::printf("  %-8s %9s %11s %11s %7s %11s %7s\n", "", "bytes", "convert ms", "export ms",
                "x save", "command ms", "x save");
    std::printf("  %-8s %9lld %11s %11.2f %7s\n", "save", (long long)QFileInfo(capturePath).size(),
                "", native, "1.00");

    struct Format {
        const char* verb;
        std::function<bool(const exporter::Sink&)> write;
    };
    const exporter::Options options;
    const Format formats[] = {
        {"pcap",
         [&](const exporter::Sink& sink) { return exporter::writePcap(content, options, sink); }},
        {"vcd",
         [&](const exporter::Sink& sink) { return exporter::writeVcd(content, options, sink); }},
        {"csv", [&](const exporter::Sink& sink) { return exporter::writeCsv(content, sink); }},
        {"summary",
         [&](const exporter::Sink& sink) {
             const QByteArray summary = exporter::toSummary(content);
             return sink(summary.constData(), summary.size());
         }},
    };
    for (const Format& format : formats) {
        const QString out = dir + QStringLiteral("/out.") + QLatin1String(format.verb);
        const double write = medianMs(rounds, [&] {
            const bool saved = files::saveStream(out, [&](QIODevice& device) {
                return format.write([&](const char* data, qsizetype size) {
                    return device.write(data, size) == size;
                });
            });
            if (!saved)
                std::printf("export failed\n");
        });
        const double convert = medianMs(
            rounds, [&] { (void)format.write([](const char*, qsizetype) { return true; }); });
        const double command = medianMs(rounds, [&] {
            if (exporter::runCommand({QLatin1String(format.verb), capturePath, out}) != 0)
                std::printf("command failed\n");
        });
        std::printf("  %-8s %9lld %11.2f %11.2f %7.2f %11.2f %7.2f\n", format.verb,
                    (long long)QFileInfo(out).size(), convert, write, write / native, command,
                    command / native);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    constexpr int kRounds = 15;
    std::printf("median of %d rounds; \"x save\" is the time over the native save's\n", kRounds);
    {
        capture::CaptureState state;
        fillTraffic(state);
        compare("request/answer traffic", state, dir.path(), kRounds);
    }
    {
        capture::CaptureState state;
        fillRandom(state);
        compare("random (every slot changes the lines)", state, dir.path(), kRounds);
    }
    return 0;
}
