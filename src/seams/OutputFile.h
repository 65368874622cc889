// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <sys/types.h>

// What both command-line programs do before they write an output the user named: which names
// are refused, how a new file is made, what a closed standard stream is, and how an argument is
// quoted in a message.
namespace platform {

// A standard stream the program was started without (`>&-`) is held by /dev/null opened the
// other way round (standard output read-only), so that the next descriptor the program opens
// (a port, an eventfd, Qt's own, the output) cannot become descriptor 1 and receive the output.
// A write to such a stream fails (EBADF). Called first thing by every command-line program.
void holdClosedStandardStreams();
// Whether the program was started with that standard stream closed (0, 1 or 2).
bool standardStreamWasClosed(int fd);

// An argument as a message quotes it: in single quotes, control characters shown as '?', and
// one longer than kQuotedLength cut in the middle with "..." (its start and end kept).
inline constexpr qsizetype kQuotedLength = 80;
QString quoted(const QString& argument);
// A file name as a message shows it: whole, unless it is longer than any name the system opens
// (PATH_MAX), when it is cut like quoted() (without the quotes).
QString shownName(const QString& name);

// Whether the folder holding `path` is shared: anyone may write to it and its sticky bit keeps
// each entry to its owner (/tmp, /var/tmp, /dev/shm).
bool inSharedFolder(const QByteArray& path);

// Why an output name is refused, or nothing. In a shared folder an entry that belongs to
// another user is refused, whatever it is (a symbolic link, a FIFO, a regular file, a device),
// and so is a symbolic link of another user's on the way to it: another user may have planted
// it there to have the output written through it or read from it. A link at the end of the name
// that leads to another user's entry in a shared folder is refused as well. The kernel's
// fs.protected_* settings refuse some of these, not all, and they may be off; this check does not
// depend on them. Our own entries there cannot be swapped by another user (the sticky bit).
std::optional<QString> refusedOutputName(const QString& path);

// Whether the character device `device` (st_rdev) is a terminal: a serial line, a console or a
// pseudo-terminal. Told from the device's number, without opening it (opening a serial line
// raises its DTR and RTS).
bool isTerminalDevice(dev_t device);
// Whether the path names a terminal (following symbolic links).
bool namesTerminal(const QString& path);

struct OutputOptions {
    // The mode of a new file; also given to an existing regular file that is written anew
    // (fchmod, so the umask does not change it). Without it, a new file is made 0666 less the
    // umask and an existing file keeps its mode.
    std::optional<mode_t> mode;
    // An existing regular file is cut to nothing.
    bool truncate = true;
};

struct OpenedOutput {
    int fd = -1;          // open for writing, close-on-exec; O_NONBLOCK unless regular
    bool regular = false; // a regular file (otherwise a FIFO, a device, a socket: a stream)
    bool created = false; // made by this opening
    int error = 0;        // the system's reason when fd < 0 and refusal is empty (ENXIO: a FIFO
                          // without a reader yet)
    QString refusal;      // our reason when fd < 0: a planted name, a terminal
};

// Opens the named output for writing. The name is first checked (refusedOutputName); a terminal
// is refused before it is opened. A missing name is made with O_CREAT | O_EXCL | O_NOFOLLOW, so
// a symbolic link planted in the meantime is never followed (it is then found and refused, or
// followed only when it is our own). An existing name is opened without O_CREAT; a FIFO opens
// at once (O_NONBLOCK), failing with ENXIO while it has no reader.
OpenedOutput openOutput(const QString& path, const OutputOptions& options);

} // namespace platform
