// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/RecordingFile.h"

#include "files/CaptureFile.h"

#include <QFile>
#include <cstdio>
#include <memory>

namespace exporter {

namespace {

std::variant<ConvertedRecording, RecordingError> convert(QByteArrayView bytes,
                                                         const ConversionOptions& options) {
    const RecordingRead read = readRecording(bytes);
    if (const auto* error = std::get_if<RecordingError>(&read))
        return *error;
    // About 1.2 MB: not on the stack.
    const auto state = std::make_unique<capture::CaptureState>();
    const ConversionResult result = convertRecording(std::get<Recording>(read), options, *state);
    if (const auto* error = std::get_if<RecordingError>(&result))
        return *error;
    const Conversion& conversion = std::get<Conversion>(result);
    ConvertedRecording converted;
    converted.captureFile = files::writeCaptureFile(*state);
    if (conversion.skipped > 0)
        converted.notes << QStringLiteral("%1 record(s) of an unknown event type or port left out")
                               .arg(conversion.skipped);
    if (conversion.wentBack > 0)
        converted.notes << QStringLiteral("%1 record(s) stamped before the record ahead of them, "
                                          "taken at that record's time")
                               .arg(conversion.wentBack);
    return converted;
}

} // namespace

std::variant<ConvertedRecording, RecordingError>
convertRecordingFile(const QString& path, const ConversionOptions& options) {
    if (path == u"-") {
        QByteArray bytes;
        char block[65536];
        size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, stdin)) > 0)
            bytes.append(block, qsizetype(got));
        if (std::ferror(stdin))
            return RecordingError{QStringLiteral("standard input could not be read")};
        return convert(bytes, options);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return RecordingError{file.errorString()};
    // A regular file is mapped; a pipe or a FIFO (a recorder writing into it) is read to its end.
    if (const qint64 size = file.size(); size > 0 && !file.isSequential()) {
        if (const uchar* mapped = file.map(0, size))
            return convert(QByteArrayView(mapped, qsizetype(size)), options);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return RecordingError{file.errorString()};
    return convert(bytes, options);
}

} // namespace exporter
