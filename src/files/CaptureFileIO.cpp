// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/CaptureFileIO.h"

#include "seams/SystemText.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

QString systemText(int errorNumber) {
    return platform::systemText(errorNumber);
}

ReadError unreadable(int errorNumber) {
    return notTextError(systemText(errorNumber));
}

} // namespace

bool saveCaptureFile(const QString& path, const capture::CaptureState& state) {
    return saveBytes(path, writeCaptureFile(state));
}

bool saveBytes(const QString& path, const QByteArray& bytes, QString* error) {
    return saveStream(
        path, [&](QIODevice& device) { return writeAll(device, bytes.constData(), bytes.size()); },
        error);
}

bool writeAll(QIODevice& device, const char* data, qint64 size) {
    while (size > 0) {
        const qint64 written = device.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool saveStream(const QString& path, const std::function<bool(QIODevice&)>& produce, QString* error,
                std::optional<QFileDevice::Permissions> permissions) {
    QSaveFile file(path);
    const auto fail = [&] {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // On the temporary file, before anything is written to it.
    if (permissions && !file.setPermissions(*permissions))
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

bool streamTo(const QString& path, const std::function<bool(QIODevice&)>& produce, QString* error) {
    // Opened by hand: QFile would add O_CREAT and O_TRUNC, and so make a regular file of a name
    // whose node went away in the meantime. A terminal named here does not become the
    // program's controlling terminal.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error)
            *error = systemText(errno);
        return false;
    }
    // Unbuffered: every failure shows at the write that met it, with its reason.
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (error)
            *error = file.errorString();
        return false;
    }
    if (!produce(file) || file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool writeOutput(const QString& path, const std::function<bool(QIODevice&)>& produce,
                 QString* error, std::optional<QFileDevice::Permissions> permissions) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode))
        return streamTo(path, produce, error);
    return saveStream(path, produce, error, permissions);
}

ReadResult loadCaptureFile(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return unreadable(errno);
    if (S_ISDIR(status.st_mode))
        return unreadable(EISDIR);
    // A device or a pipe could block the window or never end; only plain files are read.
    if (!S_ISREG(status.st_mode))
        return notTextError();
    if (status.st_size > kMaxFileBytes)
        return tooLargeError();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return notTextError(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return notTextError(file.errorString());
    return readCaptureFile(bytes);
}

} // namespace files
