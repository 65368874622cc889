// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <iterator>
#include <vector>

namespace {

double timeMs(const std::function<void()>& operation) {
    const auto start = std::chrono::steady_clock::now();
    operation();
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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

    const auto save = [&] {
        if (!files::saveCaptureFile(capturePath, state))
            std::printf("save failed\n");
    };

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
    constexpr size_t kFormats = std::size(formats);
    const auto output = [&](size_t f) {
        return dir + QStringLiteral("/out.") + QLatin1String(formats[f].verb);
    };

    // Each round saves once and then runs every export, so that a busy moment of the machine
    // (the disk is shared) weighs on both sides of a ratio alike; ratios are taken per round.
    std::vector<double> native;
    std::vector<double> convert[kFormats], write[kFormats], command[kFormats];
    std::vector<double> writeRatio[kFormats], commandRatio[kFormats];
    for (int round = 0; round < rounds; ++round) {
        const double saved = timeMs(save);
        native.push_back(saved);
        for (size_t f = 0; f < kFormats; ++f) {
            const Format& format = formats[f];
            convert[f].push_back(
                timeMs([&] { (void)format.write([](const char*, qsizetype) { return true; }); }));
            write[f].push_back(timeMs([&] {
                const bool ok = files::saveStream(output(f), [&](QIODevice& device) {
                    return format.write([&](const char* data, qsizetype size) {
                        return device.write(data, size) == size;
                    });
                });
                if (!ok)
                    std::printf("export failed\n");
            }));
            command[f].push_back(timeMs([&] {
                if (exporter::runCommand({QLatin1String(format.verb), capturePath, output(f)}) != 0)
                    std::printf("command failed\n");
            }));
            writeRatio[f].push_back(write[f].back() / saved);
            commandRatio[f].push_back(command[f].back() / saved);
        }
    }

    std::printf("\n%s capture, %d slots\n", name, state.BufIndex);
    std::printf("  %-8s %9s %11s %11s %7s %11s %7s\n", "", "bytes", "convert ms", "export ms",
                "x save", "command ms", "x save");
    std::printf("  %-8s %9lld %11s %11.2f %7s\n", "save", (long long)QFileInfo(capturePath).size(),
                "", median(native), "1.00");
    for (size_t f = 0; f < kFormats; ++f) {
        std::printf("  %-8s %9lld %11.2f %11.2f %7.2f %11.2f %7.2f\n", formats[f].verb,
                    (long long)QFileInfo(output(f)).size(), median(convert[f]), median(write[f]),
                    median(writeRatio[f]), median(command[f]), median(commandRatio[f]));
    }
}

} // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): std::get only after the others returned
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    constexpr int kRounds = 15;
    std::printf("medians of %d rounds; \"x save\": the time over the native save's of the same "
                "round\n",
                kRounds);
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
