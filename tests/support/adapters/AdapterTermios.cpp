// SPDX-License-Identifier: GPL-3.0-or-later
// The C library's tcsetattr and tcgetattr reach the kernel without going through ioctl(), so the
// adapter models take them too, for the emulated slaves only.
#include "support/adapters/Intercept.h"

#include <cstring>
#include <dlfcn.h>
#include <termios.h>

using adapters::intercept::TermiosFlags;

namespace {

TermiosFlags flagsOf(const termios& settings) {
    return {settings.c_iflag, settings.c_oflag, settings.c_cflag, settings.c_lflag};
}

void putFlags(termios& settings, const TermiosFlags& flags) {
    settings.c_iflag = flags.iflag;
    settings.c_oflag = flags.oflag;
    settings.c_cflag = flags.cflag;
    settings.c_lflag = flags.lflag;
}

// RTLD_NEXT finds the next definition after this object, the C library's, so calling `real` never
// re-enters these wrappers.
template <typename Function> Function nextFunction(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int tcsetattr(int fd, int actions, const termios* settings) noexcept {
    using Function = int (*)(int, int, const termios*);
    // Looked up once, on the first call.
    static const auto real = nextFunction<Function>("tcsetattr");
    // A null termios goes to the C library unchanged, so the C library reports the error itself.
    if (!settings)
        return real(fd, actions, settings);
    TermiosFlags flags = flagsOf(*settings);
    if (!adapters::intercept::programSets(fd, flags))
        return real(fd, actions, settings);
    // The pty gets a copy with the adjusted flags; the caller's termios is left as passed.
    termios forPty = *settings;
    putFlags(forPty, flags);
    const int result = real(fd, actions, &forPty);
    // Only a call the pty accepted retunes the receiver; a failed one leaves its rate and framing
    // as they were.
    if (result == 0)
        adapters::intercept::programHasSet(fd);
    return result;
}

extern "C" int tcgetattr(int fd, termios* settings) noexcept {
    using Function = int (*)(int, termios*);
    static const auto real = nextFunction<Function>("tcgetattr");
    const int result = real(fd, settings);
    // After a successful real call, an emulated slave's flags are replaced by the model's, so the
    // program reads back what it set rather than what the pty holds.
    if (result == 0) {
        TermiosFlags flags = flagsOf(*settings);
        adapters::intercept::programGets(fd, flags);
        putFlags(*settings, flags);
    }
    return result;
}
