// Figures of the scale acquisition on real pseudo-terminals and loopback:
//   1. CPU time of a reader polling a silent serial scale with TamanhoString above 0;
//   2. latency from a telegram written on the pseudo-terminal to its packet event;
//   3. how long a stop takes to end a reader blocked in a receive or a connect.
// Usage: scale_reader_figures [seconds of silent polling, default 15]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "platform/TStatusLog.h"
#include "platform/TComDataPacket.h"
#include "platform/TComPort.h"
#include "platform/TMainThreadExecutor.h"
#include "scale/TConfiguracaoOrigemSocket.h"
#include "scale/TConfiguracaoSerial.h"
#include "scale/TLeSerial.h"
#include "scale/TPesoEstavel.h"
#include "support/LoopbackListener.h"
#include "support/PseudoTerminal.h"

namespace {

// Adds user and system time of the whole process, so the reader's own thread counts too; for
// example 1 s 600000 us user plus 0 s 500000 us system gives 1 + 1.1 = 2.1 s.
double CpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A local loop: the application's own would shut the executor down as it returns.
void RunLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A reader on a pseudo-terminal nobody writes to; only the CPU used after the first 500 ms is
// counted, so opening the port stays out of the figure.
void SilentPolling(int seconds)
{
    TPseudoTerminal pty;
    TStatusLog status;
    auto peso = std::make_shared<TPesoEstavel>(QStringLiteral("Bascula1"), true, QStringLiteral("\\d\\d\\d\\d\\d+"));
    peso->SetTamanhoString(6);
    auto port = std::make_shared<TConfiguracaoSerial>();
    port->SetPort(pty.DevicePath());
    auto reader = TLeSerial::Create(port, nullptr, peso, 1000, status);
    reader->Resume();
    RunLoopFor(500);  // opened and inside its first wait
    const double cpu0 = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The main loop keeps running meanwhile, so anything it does in these seconds counts in the
    // CPU as well.
    RunLoopFor(seconds * 1000);
    const double cpu = CpuSeconds() - cpu0;
    const double elapsed = wall.elapsed() / 1000.0;
    std::printf("silent serial scale, TamanhoString 6, %.1f s: process CPU %.3f s = %.3f %% of one core\n",
                elapsed, cpu, 100.0 * cpu / elapsed);
    // A finished reader or any status line means the polling did not run the whole time, and the
    // figure is printed with that reason.
    if (reader->Finished() || !status.Lines().isEmpty())
        std::printf("  the reader ended early: %s\n", qPrintable(status.Text()));
    // The pseudo-terminal, the extractor and the status log are locals; pumping events until the
    // reader finishes keeps them alive for its whole run.
    reader->DoTerminate();
    while (!reader->Finished())
        RunLoopFor(10);
}

// Each packet event schedules the next write 5 ms later, so one telegram at a time is in flight;
// the 120 s timer ends the loop if events stop coming.
void PacketLatency(int samples)
{
    TPseudoTerminal pty;
    TComPort port;
    port.SetPort(pty.DevicePath());
    TComDataPacket packet;
    packet.SetComPort(&port);
    packet.SetStopString(QStringLiteral("\r\n"));
    port.Open();

    using Clock = std::chrono::steady_clock;
    std::vector<double> micros;
    Clock::time_point written;
    auto send = [&] {
        // The time is taken before the write, so each sample includes the write call.
        written = Clock::now();
        (void)!::write(pty.Master(), "  000123 kg\r\n", 13);
    };
    QEventLoop loop;
    packet.SetOnPacket([&](TComDataPacket&, const QString&) {
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - written).count());
        if (int(micros.size()) < samples)
            QTimer::singleShot(5, send);
        else
            loop.quit();
    });
    QTimer::singleShot(50, send);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return;
    // The index is q times the count, cut down and kept in range: with 500 samples, 0.5 gives
    // index 250 and 0.99 gives index 495.
    auto at = [&](double q) { return micros[std::min(micros.size() - 1, std::size_t(q * micros.size()))]; };
    std::printf("telegram on the pseudo-terminal to packet event, %zu samples: median %.0f us, p90 %.0f us, "
                "p99 %.0f us, max %.0f us\n",
                micros.size(), at(0.5), at(0.9), at(0.99), micros.back());
}

// Each of the 20 rounds makes a new socket reader, lets it block for 100 ms, then times the stop
// until Finished, pumping the loop every millisecond.
void StopLatency()
{
    // A listener that never sends, and one whose queue is full so a connect never completes.
    TListener quiet(64);  // room for every round's connection
    TSilentPeer full;
    TStatusLog status;
    auto peso = std::make_shared<TPesoEstavel>(QStringLiteral("Bascula1"), true, QStringLiteral("\\d\\d\\d\\d\\d+"));
    for (const auto& [name, port] : {std::pair{"receive", quiet.Port()}, std::pair{"connect", full.Port()}}) {
        std::vector<double> ms;
        for (int round = 0; round < 20; ++round) {
            auto socket = std::make_shared<TConfiguracaoOrigemSocket>();
            socket->SetAddress(QStringLiteral("127.0.0.1"));
            socket->SetHost(QStringLiteral("127.0.0.1"));
            socket->SetPort(port);
            // With no serial configuration the reader reads from the socket; the same extractor
            // and status log serve every round.
            auto reader = TLeSerial::Create(nullptr, socket, peso, 1000, status);
            reader->Resume();
            RunLoopFor(100);
            if (reader->Finished())
                std::printf("  round %d: ended before the stop\n", round);
            QElapsedTimer timer;
            timer.start();
            reader->DoTerminate();
            while (!reader->Finished())
                RunLoopFor(1);
            ms.push_back(timer.nsecsElapsed() / 1e6);
            // Rounds that ended through a connection failure are printed, so their time can be
            // told apart from a plain stop.
            if (reader->FErroConexao)
                std::printf("  round %d ended through failure: %s\n", round, qPrintable(reader->MensagemErro()));
        }
        // With 20 rounds the median is index 10, the upper of the two middle values.
        std::sort(ms.begin(), ms.end());
        std::printf("stop of a reader blocked in its %s, 20 rounds: median %.2f ms, max %.2f ms\n", name,
                    ms[ms.size() / 2], ms.back());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The executor is created before any reader, and main never enters the application loop; each
    // test runs its own local loop instead, and Shutdown comes last.
    TMainThreadExecutor::Instance();
    // A missing argument gives 15 s; a non-number or a value below 1 gives 1 s.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    PacketLatency(500);
    StopLatency();
    SilentPolling(seconds);
    TMainThreadExecutor::Instance().Shutdown();
    return 0;
}
