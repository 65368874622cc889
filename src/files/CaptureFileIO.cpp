// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/CaptureFileIO.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace files {

bool saveCaptureFile(const QString& path, const capture::CaptureState& state) {
    return saveBytes(path, writeCaptureFile(state));
}

bool saveBytes(const QString& path, const QByteArray& bytes, QString* error) {
    return saveStream(
        path, [&](QIODevice& device) { return device.write(bytes) == bytes.size(); }, error);
}

bool saveStream(const QString& path, const std::function<bool(QIODevice&)>& produce,
                QString* error) {
    QSaveFile file(path);
    const auto fail = [&] {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // commit() of Qt 6.4 flushes its write buffer but does not look at the result, and would put
    // a truncated file in place of the old one: flush first and give up on any failure.
    if (!produce(file) || !file.flush() || file.error() != QFileDevice::NoError)
        return fail();
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

ReadResult loadCaptureFile(const QString& path) {
    const QFileInfo info(path);
    // A device or a pipe could block the window or never end; only plain files are read.
    if (!info.isFile())
        return ReadError{ReadError::Kind::NotText, 0, notTextMessage()};
    if (info.size() > kMaxFileBytes)
        return tooLargeError();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadError{ReadError::Kind::NotText, 0, notTextMessage()};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return ReadError{ReadError::Kind::NotText, 0, notTextMessage()};
    return readCaptureFile(bytes);
}

} // namespace files
