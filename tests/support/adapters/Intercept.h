// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Between the adapter models' system calls: the termios calls of the C library (tcsetattr,
// tcgetattr) need <termios.h>, which cannot share a file with the kernel's termios structures
// the ioctl side uses, so they live in a file of their own and reach the models through these.
namespace adapters::intercept {

// The four flag words every termios layout (the C library's, the kernel's, termios2) starts with.
struct TermiosFlags {
    unsigned iflag;
    unsigned oflag;
    unsigned cflag;
    unsigned lflag;
};

// For an emulated slave: keeps the program's flags in the model and changes `flags` to what
// the real pty is given; false for any other descriptor.
bool programSets(int fd, TermiosFlags& flags);
// After the real pty took the settings: the model reads the speed it holds and the receiver
// follows the program's new rate and framing.
void programHasSet(int fd);
// For an emulated slave: the program's own flags back into what the real pty reports.
void programGets(int fd, TermiosFlags& flags);

} // namespace adapters::intercept
