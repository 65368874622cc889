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

// Reads the recording at the path ("-" reads standard input to its end) and converts the range
// of it. A named file is mapped, not read, so a long recording needs no memory of its size.
std::variant<ConvertedRecording, RecordingError>
convertRecordingFile(const QString& path, const ConversionOptions& options);

} // namespace exporter
