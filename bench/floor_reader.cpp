// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of bench_record: what any reader of two serial ports pays at the least. It waits on
// both ports with poll(), reads what is there, takes CLOCK_REALTIME for every read and throws
// the bytes away. bench_record runs it as a child process like quorvane-record, over the same
// feed, and measures it the same way.
//
//   quorvane_floor_reader PORT1 PORT2 COUNTS
//
// The ports are set up raw (as the recorder sets them, without the error marks). On SIGTERM or
// SIGINT it writes "BYTES1 BYTES2 READS" to COUNTS, so that the benchmark can see it read
// everything it was fed, and exits.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

int openRaw(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios settings{};
    if (::tcgetattr(fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        settings.c_cflag |= CREAD | CLOCAL;
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT1 PORT2 COUNTS\n", argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    pollfd fds[2];
    for (int p = 0; p < 2; ++p) {
        fds[p] = {openRaw(argv[1 + p]), POLLIN, 0};
        if (fds[p].fd < 0) {
            std::perror(argv[1 + p]);
            return 1;
        }
    }
    static char buffer[64 * 1024];
    int64_t bytes[2] = {0, 0};
    int64_t reads = 0;
    int64_t lastMicros = 0;
    while (!g_stop) {
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (int p = 0; p < 2; ++p) {
            if (!(fds[p].revents & POLLIN))
                continue;
            const ssize_t n = ::read(fds[p].fd, buffer, sizeof buffer);
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            if (n > 0) {
                bytes[p] += n;
                ++reads;
                // The stamp is kept, so that taking it is not optimised away.
                lastMicros = int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
            }
        }
    }
    FILE* counts = std::fopen(argv[3], "w");
    if (!counts)
        return 1;
    std::fprintf(counts, "%lld %lld %lld %lld\n", static_cast<long long>(bytes[0]),
                 static_cast<long long>(bytes[1]), static_cast<long long>(reads),
                 static_cast<long long>(lastMicros));
    return std::fclose(counts) == 0 ? 0 : 1;
}
