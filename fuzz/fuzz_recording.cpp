// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds hostile pcap (cut records, huge lengths, other link types, times going back, any event
// type, port and footer) to the recording reader and the conversion into a capture: each input
// is refused with a message or converted, never a crash, undefined behaviour or a hang. A
// converted capture has at most capture::kLastIndex slots of values the window files (bytes, no
// byte, gap marker; six line bits), and the capture file written of it reads back the same.
#include "export/Recording.h"
#include "files/CaptureFile.h"
#include "stream/RecordingReader.h"

#include <cstdio>
#include <cstdlib>

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool isFiledValue(int32_t value) {
    return value >= 0 && value <= capture::kGapMarker;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const stream::RecordingRead read = stream::readRecording(bytes);
    if (const auto* error = std::get_if<stream::RecordingError>(&read)) {
        check(!error->message.isEmpty(), "a refusal says why");
        return 0;
    }
    const stream::Recording& recording = std::get<stream::Recording>(read);
    for (const stream::RecordingRecord& record : recording.records) {
        check(record.payload.data() >= bytes.data() &&
                  record.payload.data() + record.payload.size() <= bytes.data() + bytes.size(),
              "a payload lies within the file");
        check(record.micros >= 0 && record.micros % 1000000 < 1000000, "a record's time");
    }

    // Options from the input's size, so that ranges and gap times vary with the inputs.
    exporter::ConversionOptions options;
    options.gapMs = size % 4 == 0 ? 0 : int64_t(size % 500);
    if (size % 3 == 1)
        options.from = exporter::TimePoint{true, int64_t(size * 7919 % 3000000)};
    if (size % 5 == 2)
        options.to = exporter::TimePoint{true, int64_t(size * 104729 % 9000000)};
    // One capture for every input: filling three arrays of 100001 entries afresh for each would
    // cost more than the conversion.
    static capture::CaptureState state;
    const exporter::ConversionResult result = exporter::convertRecording(recording, options, state);
    if (const auto* error = std::get_if<stream::RecordingError>(&result)) {
        check(!error->message.isEmpty(), "a refused range says why");
        return 0;
    }
    check(state.BufIndex >= 0 && state.BufIndex <= capture::kLastIndex, "the slot count");
    for (int32_t i = 1; i <= state.BufIndex; ++i) {
        check(isFiledValue(state.rxdBuf[size_t(i)]) && isFiledValue(state.txdBuf[size_t(i)]),
              "channel values");
        check((state.pBuf[size_t(i)] & ~capture::kLineBits) == 0, "six line bits");
    }

    // The file holds a line per slot. Reading back a capture of many slots through the
    // (instrumented) reader would cost most of the run, and fuzz_capture_reader fuzzes the
    // reader itself: only small captures are read back.
    const QByteArray file = files::writeCaptureFile(state);
    check(file.count('\r') == qsizetype(state.BufIndex) + 1, "a line per slot");
    check(file.startsWith(options.gapMs > 0 ? "FALSE TRUE " : "FALSE FALSE "),
          "gap markers on unless 0");
    if (state.BufIndex > 1000)
        return 0;
    const files::ReadResult back = files::readCaptureFile(file);
    const auto* content = std::get_if<files::CaptureFileContent>(&back);
    check(content != nullptr, "the capture file is accepted");
    check(content->slotData.size() == size_t(state.BufIndex), "every slot read back");
    for (size_t i = 0; i < content->slotData.size(); ++i) {
        const files::Slot& slot = content->slotData[i];
        check(slot.rxd == state.rxdBuf[i + 1] && slot.txd == state.txdBuf[i + 1] &&
                  slot.mask == state.pBuf[i + 1],
              "slots read back the same");
    }
    return 0;
}
