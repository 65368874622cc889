// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/CaptureState.h"
#include "files/CaptureFile.h"

#include <QFileDevice>
#include <QIODevice>
#include <QString>
#include <functional>
#include <optional>

namespace files {

// Writes the capture file of the state (slots 1 to BufIndex and the saved settings) to the
// path. The bytes go to a temporary file beside it, which replaces an existing file of that name
// only once it is complete, so a failed save leaves that file as it was. False when the file
// could not be created, written or put in place.
bool saveCaptureFile(const QString& path, const capture::CaptureState& state);

// Writes to the path the same way, complete or not at all, what `produce` writes to the device
// it is given; `produce` returns false when a write failed. On failure, and when error is given,
// says why there.
// With `permissions`, the file gets those instead of an existing file's (or, for a new one, 0666
// less the umask).
bool saveStream(const QString& path, const std::function<bool(QIODevice&)>& produce,
                QString* error = nullptr,
                std::optional<QFileDevice::Permissions> permissions = std::nullopt);
bool saveBytes(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Writes to an existing file that is not a regular file (a character device, a FIFO, a socket)
// in place, as a stream: it is opened for writing, never created, replaced or truncated, and no
// temporary file is made, so the node stays what it was. Opening a FIFO waits for its reader.
// What was written before a failure has gone out. Says why on failure, like saveStream.
bool streamTo(const QString& path, const std::function<bool(QIODevice&)>& produce,
              QString* error = nullptr);

// The writer for an output the user names: a device, a FIFO or another existing file that is
// not a regular file is written in place by streamTo (replacing it would remove the node, as
// root even /dev/null); a regular file, a new name and anything else get saveStream's
// complete-or-nothing replacement.
// `permissions` are saveStream's.
bool writeOutput(const QString& path, const std::function<bool(QIODevice&)>& produce,
                 QString* error = nullptr,
                 std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Writes all `size` bytes to the device. A write cut short by a full disk or a file-size limit
// returns what fitted without an error, so the rest is written again until the device reports
// why it fails (QIODevice::errorString()); false then.
bool writeAll(QIODevice& device, const char* data, qint64 size);

// Reads the whole file at the path and parses it. Only a regular file that can be opened is
// read; anything else (missing, a folder, a device, a pipe) is not a text file. For a path that
// could not be found, opened or read, and for a folder, the error also carries the system's
// reason.
ReadResult loadCaptureFile(const QString& path);

} // namespace files
