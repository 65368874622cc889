// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"
#include "files/CaptureFile.h"

#include <QIODevice>
#include <QString>
#include <functional>

namespace files {

// Writes the capture file of the state (slots 1 to BufIndex and the saved settings) to the
// path. The bytes go to a temporary file beside it, which replaces an existing file of that name
// only once it is complete, so a failed save leaves that file as it was. False when the file
// could not be created, written or put in place.
bool saveCaptureFile(const QString& path, const capture::CaptureState& state);

// Writes to the path the same way, complete or not at all, what `produce` writes to the device
// it is given; `produce` returns false when a write failed. On failure, and when error is given,
// says why there.
bool saveStream(const QString& path, const std::function<bool(QIODevice&)>& produce,
                QString* error = nullptr);
bool saveBytes(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Reads the whole file at the path and parses it. Only a regular file that can be opened is
// read; anything else (missing, a folder, a device, a pipe) is not a text file.
ReadResult loadCaptureFile(const QString& path);

} // namespace files
