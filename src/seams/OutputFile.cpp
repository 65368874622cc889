// SPDX-License-Identifier: GPL-3.0-or-later
#include "seams/OutputFile.h"

#include <QFile>
#include <QList>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

bool g_closed[3] = {false, false, false};

QString cut(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text)
        shown += c.category() == QChar::Other_Control ? QChar(u'?') : c;
    if (shown.size() <= kQuotedLength)
        return shown;
    const qsizetype keep = (kQuotedLength - 3) / 2;
    return shown.left(keep) + QStringLiteral("...") + shown.right(keep);
}

QByteArray folderOf(const QByteArray& path) {
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return trimmed.left(slash);
}

} // namespace

void holdClosedStandardStreams() {
    const int wrongWay[] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        g_closed[fd] = true;
        const int held = ::open("/dev/null", wrongWay[fd] | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

bool standardStreamWasClosed(int fd) {
    return fd >= 0 && fd <= 2 && g_closed[fd];
}

QString quoted(const QString& argument) {
    return u'\'' + cut(argument) + u'\'';
}

QString shownName(const QString& name) {
    return name.size() > PATH_MAX ? cut(name) : name;
}

bool inSharedFolder(const QByteArray& path) {
    struct stat folder {};
    return ::stat(folderOf(path).constData(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
           (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

std::optional<QString> refusedOutputName(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Every step of the way, the name itself last: a symbolic link of another user's in a
    // shared folder on the way, or the name itself belonging to another user there.
    QList<QByteArray> parts = name.split('/');
    parts.removeAll(QByteArray());
    QByteArray step = name.startsWith('/') ? QByteArrayLiteral("/") : QByteArray();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!step.isEmpty() && !step.endsWith('/'))
            step += '/';
        step += parts[i];
        struct stat entry {};
        if (::lstat(step.constData(), &entry) != 0)
            break; // the rest does not exist yet (or cannot be reached): nothing planted there
        const bool last = i + 1 == parts.size();
        if ((last || S_ISLNK(entry.st_mode)) && entry.st_uid != ::geteuid() && inSharedFolder(step))
            return QStringLiteral("%1: refused: %2 belongs to another user (uid %3) in a folder "
                                  "that anyone may write to (sticky, world-writable); remove it "
                                  "or choose another name")
                .arg(shownName(path),
                     last ? QStringLiteral("it")
                          : shownName(QFile::decodeName(step)) + QStringLiteral(", a link,"))
                .arg(entry.st_uid);
        if (last && S_ISLNK(entry.st_mode)) {
            // A link of ours (or outside a shared folder) that leads into one.
            char real[PATH_MAX];
            struct stat target {};
            if (::realpath(name.constData(), real) && ::lstat(real, &target) == 0 &&
                target.st_uid != ::geteuid() && inSharedFolder(real))
                return QStringLiteral("%1: refused: it leads to %2, which belongs to another user "
                                      "(uid %3) in a folder that anyone may write to (sticky, "
                                      "world-writable); remove it or choose another name")
                    .arg(shownName(path), shownName(QFile::decodeName(real)))
                    .arg(target.st_uid);
        }
    }
    return std::nullopt;
}

bool isTerminalDevice(dev_t device) {
    // The tty class in sysfs names every terminal device but the pseudo-terminals' slaves.
    char link[PATH_MAX];
    const QByteArray subsystem =
        QByteArrayLiteral("/sys/dev/char/") + QByteArray::number(major(device)) + ':' +
        QByteArray::number(minor(device)) + QByteArrayLiteral("/subsystem");
    const ssize_t n = ::readlink(subsystem.constData(), link, sizeof link - 1);
    if (n > 0) {
        link[n] = 0;
        if (QByteArrayView(link, n).endsWith("/tty"))
            return true;
    }
    const unsigned number = major(device);
    // The pseudo-terminals' slaves (136 to 143); without sysfs, the serial and console majors.
    if (number >= 136 && number <= 143)
        return true;
    return n <= 0 &&
           (number == 4 || number == 5 || number == 166 || number == 188 || number == 204);
}

bool namesTerminal(const QString& path) {
    struct stat entry {};
    return ::stat(QFile::encodeName(path).constData(), &entry) == 0 && S_ISCHR(entry.st_mode) &&
           isTerminalDevice(entry.st_rdev);
}

namespace {

QString terminalRefusal(const QString& path) {
    return QStringLiteral("%1: is a terminal (a serial line, a console): "
                          "not written to")
        .arg(shownName(path));
}

// Gives up a descriptor opened in vain, with the system's reason.
void closeFailed(OpenedOutput& result, int error) {
    result.error = error;
    ::close(result.fd);
    result.fd = -1;
}

// Makes a name that is not there (or a symbolic link to nothing, which O_NOFOLLOW refuses: a
// name of ours only ever becomes a file here, never a file somewhere else). False when the name
// was made in the meantime, to be looked at again.
bool createOutput(const QByteArray& name, const OutputOptions& options, OpenedOutput& result) {
    const mode_t mode = options.mode.value_or(0666);
    result.fd = ::open(name.constData(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    if (result.fd < 0) {
        if (errno == EEXIST)
            return false;
        result.error = errno;
        return true;
    }
    if (options.mode)
        ::fchmod(result.fd, *options.mode);
    result.regular = true;
    result.created = true;
    return true;
}

// Opens a name that is there, neither a folder nor a terminal by its device number: without
// blocking, and a terminal found behind the descriptor is refused after all. A regular file
// blocks again, is emptied when asked to be, and takes the mode when it is ours.
void openExisting(const QString& path, const QByteArray& name, const OutputOptions& options,
                  OpenedOutput& result) {
    result.fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (result.fd < 0) {
        result.error = errno;
        return;
    }
    struct stat opened {};
    if (::fstat(result.fd, &opened) != 0) {
        closeFailed(result, errno);
        return;
    }
    if (::isatty(result.fd)) {
        ::close(result.fd);
        result.fd = -1;
        result.refusal = terminalRefusal(path);
        return;
    }
    result.regular = S_ISREG(opened.st_mode);
    if (!result.regular)
        return;
    ::fcntl(result.fd, F_SETFL, ::fcntl(result.fd, F_GETFL) & ~O_NONBLOCK);
    if (options.truncate && ::ftruncate(result.fd, 0) != 0) {
        closeFailed(result, errno);
        return;
    }
    if (options.mode && opened.st_uid == ::geteuid())
        ::fchmod(result.fd, *options.mode);
}

} // namespace

OpenedOutput openOutput(const QString& path, const OutputOptions& options) {
    OpenedOutput result;
    const QByteArray name = QFile::encodeName(path);
    // A name made in the meantime is looked at again; a few times at most.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (const std::optional<QString> why = refusedOutputName(path)) {
            result.refusal = *why;
            return result;
        }
        struct stat entry {};
        if (::stat(name.constData(), &entry) != 0) {
            if (errno != ENOENT) {
                result.error = errno;
                return result;
            }
            if (createOutput(name, options, result))
                return result;
            continue;
        }
        if (S_ISDIR(entry.st_mode)) {
            result.error = EISDIR;
            return result;
        }
        if (S_ISCHR(entry.st_mode) && isTerminalDevice(entry.st_rdev)) {
            result.refusal = terminalRefusal(path);
            return result;
        }
        openExisting(path, name, options, result);
        return result;
    }
    struct stat entry {};
    if (::lstat(name.constData(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
        result.refusal = QStringLiteral("%1: is a symbolic link to a name that does not exist; "
                                        "give the file's own name")
                             .arg(shownName(path));
        return result;
    }
    result.error = EEXIST;
    return result;
}

} // namespace platform
