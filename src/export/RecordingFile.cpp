// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/RecordingFile.h"

#include "files/CaptureFile.h"

#include <QFile>
#include <memory>
#include <unistd.h>

namespace exporter {

namespace {

std::variant<ConvertedRecording, stream::RecordingError> convert(QIODevice& device,
                                                                 const ConversionOptions& options) {
    stream::RecordingReader reader(device);
    // About 1.2 MB: not on the stack.
    const auto state = std::make_unique<capture::CaptureState>();
    const ConversionResult result = convertRecording(reader, options, *state);
    if (const auto* error = std::get_if<stream::RecordingError>(&result))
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

std::variant<ConvertedRecording, stream::RecordingError>
convertRecordingFile(const QString& path, const ConversionOptions& options) {
    // Plain reads, for a file as for a pipe: a mapped file cut short under the reader (a
    // recorder starting a new recording over it, say) ended the program with SIGBUS; read, it
    // is a cut file. The reader holds one record at a time.
    QFile file;
    bool opened = false;
    if (path == u"-") {
        opened = file.open(STDIN_FILENO, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
    } else {
        file.setFileName(path);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened)
        return stream::RecordingError{file.errorString()};
    return convert(file, options);
}

} // namespace exporter
