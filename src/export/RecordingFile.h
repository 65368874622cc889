// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "export/Recording.h"

#include <QByteArray>
#include <QStringList>

namespace exporter {

// A recording turned into the bytes of a capture file, with what the user should know about it.
struct ConvertedRecording {
    QByteArray captureFile;
    QStringList notes; // records skipped or out of time order
};

// Reads the recording at the path ("-" reads standard input) and converts the range of it. The
// file or stream is read record by record, as far as the range needs (stream::RecordingReader,
// convertRecording), so neither a long recording nor an endless stream needs memory of its
// size.
std::variant<ConvertedRecording, stream::RecordingError>
convertRecordingFile(const QString& path, const ConversionOptions& options);

} // namespace exporter
