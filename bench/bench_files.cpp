// SPDX-License-Identifier: GPL-3.0-or-later
// Saving and loading a full capture (100000 slots): time per operation and the process's peak
// memory, for the plain writer and reader and for the window's Save and Load buttons.
#include "files/CaptureFile.h"
#include "files/CaptureFileIO.h"
#include "support/WindowFixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <vector>

namespace {

// ru_maxrss is the process's high-water resident size, which Linux reports in KiB; it never falls,
// so a later reading can only match or exceed an earlier one.
long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs the operation `rounds` times; prints the median and the fastest time and how much the
// peak resident size grew over the whole series.
void measure(const char* what, int rounds, const std::function<void()>& operation) {
    // Because the peak is a high-water mark, a series that stays under an earlier peak prints +0
    // KiB even if it allocated and freed a lot.
    const long peakBefore = peakKiB();
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        const auto stop = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    }
    // After sorting, ms[size / 2] is the median (the upper middle for even counts: 20 rounds gives
    // index 10) and front() the fastest round.
    std::sort(ms.begin(), ms.end());
    std::printf("%-36s median %8.2f ms  min %8.2f ms  peak RSS %6ld KiB (+%ld KiB)\n", what,
                ms[ms.size() / 2], ms.front(), peakKiB(), peakKiB() - peakBefore);
}

// The fixed seed makes every call produce the same slots; appendSlot returning false ends the loop
// exactly when the capture is full.
void fillFull(capture::CaptureState& state) {
    QRandomGenerator random(42);
    state.BufIndex = 0;
    while (state.appendSlot(int32_t(random.bounded(258)), int32_t(random.bounded(258)),
                            int32_t(random.bounded(64)))) {
    }
    // The save options are set so that the written file carries them too.
    state.HSpeedForSave = true;
    state.TimeGapForSave = true;
    state.GapTimeForSave = QStringLiteral("200");
    state.GapCharsForSave = QStringLiteral("- ");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.txt"));
    constexpr int kRounds = 20;
    std::printf("peak RSS at start: %ld KiB\n", peakKiB());

    {
        capture::CaptureState state;
        fillFull(state);
        std::printf("capture: %d slots\n", state.BufIndex);
        measure("writeCaptureFile (bytes in memory)", kRounds,
                [&] { (void)files::writeCaptureFile(state); });
        measure("saveCaptureFile (to disk, atomic)", kRounds, [&] {
            if (!files::saveCaptureFile(path, state))
                std::printf("save failed\n");
        });
        std::printf("file size: %lld bytes\n", static_cast<long long>(QFileInfo(path).size()));
        // The bytes are made once, outside the timed series, so the read rounds time parsing
        // alone.
        const QByteArray bytes = files::writeCaptureFile(state);
        measure("readCaptureFile (bytes in memory)", kRounds, [&] {
            if (!std::holds_alternative<files::CaptureFileContent>(files::readCaptureFile(bytes)))
                std::printf("read failed\n");
        });
        capture::CaptureState target;
        measure("loadCaptureFile + storeSlots", kRounds, [&] {
            // std::get throws unless the load succeeded, so this round relies on the
            // saveCaptureFile series above having left a readable file at path.
            const files::ReadResult result = files::loadCaptureFile(path);
            files::storeSlots(target, std::get<files::CaptureFileContent>(result).slotData);
        });
    }

    WindowFixture f;
    fillFull(f.window->capture());
    measure("SavePB_Action", kRounds, [&] {
        // One reply is queued per round so that this round's save dialog answers with path.
        f.dialogs.saveReplies.push_back(path);
        f.window->SavePB_Action();
    });
    measure("LoadPB_Action", kRounds, [&] {
        f.dialogs.openReplies.push_back(path);
        f.window->LoadPB_Action();
    });
    // After the load rounds the window should hold a full capture and have shown no message;
    // anything else is reported.
    if (!f.dialogs.messages.isEmpty() || f.window->capture().BufIndex != capture::kLastIndex)
        std::printf("unexpected: %d messages, BufIndex %d\n", int(f.dialogs.messages.size()),
                    f.window->capture().BufIndex);
    return 0;
}
