// Helper of programa-figures.sh, on 127.0.0.1 only.
//
//   programa_probe listen-wait --port P [--timeout-ms N]
//       waits until P accepts a connection; prints the wall clock at that moment in ns.
//   programa_probe weight-delay --port P [--rounds N] [--interval-ms 100]
//       is a serial scale on a new pseudo-terminal (prints its path first), streaming
//       "  NNNNNN kg\r\n" telegrams; once the server answers PSB1 with the first weight, changes
//       the weight each round and measures until the first PSB1 reply that shows it.
//       With --polled 1 it answers only when asked, as a laboratory balance: each "SI\r\n"
//       that comes gets one "S S     NNNNNN g\r\n" (--interval-ms is then unused).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/LoopbackClient.h"
#include "support/PseudoTerminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// A connection whose replies are waited for 200 ms at most; -1 while nobody listens.
int Connect(int port)
{
    const int fd = ConectaLoopback(port);
    if (fd >= 0) {
        timeval tv{0, 200000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return fd;
}

std::string Ask(int fd, const char* request)
{
    if (::send(fd, request, std::strlen(request), MSG_NOSIGNAL) < 0)
        return {};
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

int ListenWait(int port, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        const int fd = Connect(port);
        if (fd >= 0) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            ::close(fd);
            std::printf("%lld\n", static_cast<long long>(ns.count()));
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::fprintf(stderr, "programa_probe: port %d never listened\n", port);
    return 1;
}

int WeightDelay(int port, int rounds, int intervalMs, bool polled)
{
    TPseudoTerminal pty;
    const int master = pty.Master();
    termios raw{};
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
    std::printf("%s\n", pty.DevicePath().toLocal8Bit().constData());
    std::fflush(stdout);

    long weight = 1520;
    auto next = Clock::now();
    std::string asked;
    auto stream = [&] {
        if (polled) {
            char buffer[256];
            for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
                asked.append(buffer, size_t(n));
            for (std::size_t at; (at = asked.find("SI\r\n")) != std::string::npos;) {
                asked.erase(0, at + 4);
                char answer[32];
                const int n = std::snprintf(answer, sizeof answer, "S S     %06ld g\r\n", weight);
                (void)!::write(master, answer, size_t(n));
            }
            return;
        }
        if (Clock::now() < next)
            return;
        char telegram[32];
        const int n = std::snprintf(telegram, sizeof telegram, "  %06ld kg\r\n", weight);
        (void)!::write(master, telegram, size_t(n));  // EIO/EAGAIN: nobody reads now
        next += std::chrono::milliseconds(intervalMs);
    };
    auto shows = [](const std::string& reply, long w) { return reply.size() > 1 && reply.substr(1) == std::to_string(w); };

    int fd = -1;
    const auto end = Clock::now() + std::chrono::seconds(120);
    std::string reply;
    while (Clock::now() < end) {
        stream();
        if (fd < 0)
            fd = Connect(port);
        if (fd >= 0 && shows(reply = Ask(fd, "PSB1"), weight))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!shows(reply, weight))
        return std::fprintf(stderr, "programa_probe: no stable weight answered\n"), 1;

    std::vector<double> delays;
    for (int r = 0; r < rounds; ++r) {
        // Changes at a random point of the reading period.
        const auto wait = Clock::now() + std::chrono::milliseconds(300 + (r * 373) % 1000);
        while (Clock::now() < wait) {
            stream();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        weight = weight == 1520 ? 2750 : 1520;
        next = Clock::now();
        const auto changed = Clock::now();
        while (Clock::now() - changed < std::chrono::seconds(30)) {
            stream();
            if (shows(Ask(fd, "PSB1"), weight))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
    }
    std::sort(delays.begin(), delays.end());
    std::printf("weight change to first PSB1 reply: rounds=%d median=%.0f ms max=%.0f ms min=%.0f ms\n", rounds,
                delays[delays.size() / 2], delays.back(), delays.front());
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return std::fprintf(stderr, "usage: programa_probe listen-wait|weight-delay --port P ...\n"), 2;
    const std::string mode = argv[1];
    int port = 0, timeoutMs = 60000, rounds = 10, intervalMs = 100, polled = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--port") port = value;
        else if (name == "--timeout-ms") timeoutMs = value;
        else if (name == "--rounds") rounds = value;
        else if (name == "--interval-ms") intervalMs = value;
        else if (name == "--polled") polled = value;
    }
    if (mode == "listen-wait")
        return ListenWait(port, timeoutMs);
    if (mode == "weight-delay")
        return WeightDelay(port, std::max(rounds, 1), std::max(intervalMs, 1), polled != 0);
    return std::fprintf(stderr, "programa_probe: unknown mode %s\n", mode.c_str()), 2;
}
