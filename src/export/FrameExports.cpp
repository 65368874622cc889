// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/FrameExports.h"

#include "export/Exchanges.h"
#include "stream/RecordBatch.h"
#include "stream/RecordingReader.h"

namespace exporter {

namespace {

// Once this much is waiting, it goes to the sink.
constexpr qsizetype kFlushBytes = qsizetype{64} * 1024;

// Feeds the source's records through a framer, handing what it writes to `framed` a batch at a
// time. False when `framed` refused one or the source was refused.
template <typename Framed>
bool frameRecords(stream::RecordSource& source, const LineOptions& line, Framed&& framed) {
    frames::Framer framer(line.framer);
    stream::RecordBatch batch;
    while (const stream::RecordingRecord* record = source.next()) {
        framer.add(*record, batch);
        // The batch goes to `framed` once it holds at least 64 KiB, so memory stays bounded
        // however long the recording is. It is cleared only after `framed` accepts it.
        if (batch.size() >= kFlushBytes) {
            if (!framed(batch.view()))
                return false;
            batch.clear();
        }
    }
    // A refused source ends here, before `finish`, so a frame cut short by the refusal is never
    // completed or handed on.
    if (source.refusal())
        return false;
    // `finish` completes the frame still open. `framed` is then called once more, even when the
    // final batch is empty.
    framer.finish(batch);
    return framed(batch.view());
}

} // namespace

bool writeFrames(stream::RecordSource& source, const LineOptions& line, const Sink& sink) {
    // The recording's file header goes out first, before any framed record.
    const QByteArray header = stream::fileHeader();
    if (!sink(header.constData(), header.size()))
        return false;
    return frameRecords(source, line, [&](const stream::RecordsView& view) {
        // An empty view counts as written without calling the sink.
        return view.empty() || sink(view.bytes.data(), view.bytes.size());
    });
}

bool writeExchanges(stream::RecordSource& source, const LineOptions& line, const Sink& sink) {
    const frames::FramerSettings& settings = line.framer;
    ExchangeReport report(
        {.master = line.master,
         .timeoutMicros = line.timeoutMicros,
         .gapMicros = settings.gapMicros != 0
                          ? settings.gapMicros
                          : frames::defaultGapMicros(settings.protocol, settings.rate,
                                                     settings.characterBits),
         .rate = settings.rate,
         .characterBits = settings.characterBits});
    ExchangeSummary summary;
    std::vector<ExchangeRow> rows;
    QByteArray text;
    if (line.output == ExchangeOutput::Table)
        text = ExchangeReport::csvHeader();
    // Moves the finished rows into the table text or the summary. The text reaches the sink only
    // once it holds 64 KiB; smaller amounts wait for later calls.
    const auto hand = [&] {
        for (const ExchangeRow& row : rows) {
            if (line.output == ExchangeOutput::Table)
                text += ExchangeReport::csvRow(row);
            else
                summary.add(row);
        }
        rows.clear();
        if (text.size() < kFlushBytes)
            return true;
        const bool written = sink(text.constData(), text.size());
        text.clear();
        return written;
    };
    const bool read = frameRecords(source, line, [&](const stream::RecordsView& view) {
        // Each framed batch is read back record by record, and the report appends every finished
        // exchange to `rows`.
        stream::forEachRecord(
            view, [&](const stream::RecordingRecord& record) { report.add(record, rows); });
        return hand();
    });
    if (!read)
        return false;
    // Files the exchanges still pending at the end, then hands them like any other rows.
    report.finish(rows);
    if (!hand())
        return false;
    if (line.output == ExchangeOutput::Summary)
        text += summary.csv();
    else if (line.output == ExchangeOutput::Plot)
        text += summary.svg(line.timeoutMicros);
    // The summary or plot is added only after every row. This last call writes whatever text
    // remains, even when it is empty.
    return sink(text.constData(), text.size());
}

} // namespace exporter
