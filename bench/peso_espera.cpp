// The clients' wait while the weight expression works on a fast scale, on 127.0.0.1 only.
// The core's weight server and a real serial reader run on the Qt main loop as in the program;
// the reader reads a pseudo-terminal on which a scale sends a telegram every few milliseconds,
// and hands each period's text to the weight extractor on the main thread. One client asks
// "PSB1" every 10 ms and times each reply. Prints the replies' median, 99th percentile and
// worst wait, the requests without a reply, and the CPU used.
//
//   peso_espera [--expressao '(\d+)+\D'] [--telegrama 1234567890123456789012345678]
//               [--intervalo-ms 5] [--periodo-ms 1000] [--segundos 10] [--sem-jit]
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/TExpressaoRegular.h"
#include "platform/TServerSocket.h"
#include "platform/TStatusLog.h"
#include "scale/TConfiguracaoSerial.h"
#include "scale/TLeSerial.h"
#include "scale/TPacote.h"
#include "scale/TPesoEstavel.h"
#include "server/TProtocoloCliente.h"
#include "support/LoopbackClient.h"
#include "support/PseudoTerminal.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Opcoes {
    QString Expressao = QStringLiteral("(\\d+)+\\D");
    std::string Telegrama = "1234567890123456789012345678";
    int IntervaloMs = 5;
    int PeriodoMs = 1000;
    int Segundos = 10;
    bool SemJit = false;
};

Opcoes Le(int argc, char** argv)
{
    Opcoes o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--sem-jit") {
            o.SemJit = true;
            continue;
        }
        if (a == "--expressao") o.Expressao = QString::fromLocal8Bit(v);
        else if (a == "--telegrama") o.Telegrama = v;
        else if (a == "--intervalo-ms") o.IntervaloMs = std::atoi(v);
        else if (a == "--periodo-ms") o.PeriodoMs = std::atoi(v);
        else if (a == "--segundos") o.Segundos = std::atoi(v);
        else {
            std::fprintf(stderr, "peso_espera: unknown option %s\n", a.c_str());
            std::exit(2);
        }
        ++i;
    }
    return o;
}

double Cpu()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The scale: a telegram and CR LF on the pseudo-terminal's master every interval.
void Balanca(int master, const Opcoes& o, const std::atomic<bool>& fim)
{
    const std::string linha = o.Telegrama + "\r\n";
    auto proximo = Clock::now();
    while (!fim) {
        [[maybe_unused]] const ssize_t n = ::write(master, linha.data(), linha.size());
        proximo += std::chrono::milliseconds(o.IntervaloMs);
        std::this_thread::sleep_until(proximo);
    }
}

// The client: one request at a time; a reply not come within 300 s counts as lost.
void Cliente(int port, const Opcoes& o, std::vector<double>& esperas, int& perdidas)
{
    const int fd = ConectaLoopback(port);
    if (fd < 0) {
        std::perror("connect");
        std::exit(1);
    }
    const auto fim = Clock::now() + std::chrono::seconds(o.Segundos);
    char buffer[256];
    while (Clock::now() < fim) {
        const auto t0 = Clock::now();
        if (::send(fd, "PSB1", 4, MSG_NOSIGNAL) != 4)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 300000) != 1 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) {
            ++perdidas;
            break;
        }
        esperas.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(fd);
}

double Percentil(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv)
{
    const Opcoes o = Le(argc, argv);
#ifndef PESO_ESPERA_SEM_LIMITE
    TExpressaoRegular::SetJitPermitido(!o.SemJit);
#endif
    QCoreApplication app(argc, argv);

    TPseudoTerminal pty;
    const int master = pty.Master();
    termios raw{};
    ::tcgetattr(master, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);

    TServerSocket server(0);
    TStatusLog status;
    std::unique_ptr<TPacote> pacote;
    std::shared_ptr<TPesoEstavel> peso1 =
        std::make_shared<TPesoEstavel>(QStringLiteral("Bascula1"), true, o.Expressao);
    auto porta = std::make_shared<TConfiguracaoSerial>();
    porta->SetPort(pty.DevicePath());
    const std::shared_ptr<TLeSerial> balanca1 =
        TLeSerial::Create(porta, nullptr, peso1, o.PeriodoMs, status);
    const std::shared_ptr<TLeSerial> balanca2;
    const int nBalanca = 1;
    const bool eco = false;
    TProtocoloCliente protocolo({server, status, pacote, balanca1, balanca2, nBalanca, eco, {}, {}});
    server.SetActive(true);
    balanca1->Resume();

    std::atomic<bool> fim{false};
    std::thread balanca(Balanca, master, std::cref(o), std::cref(fim));
    std::vector<double> esperas;
    int perdidas = 0;
    double cpu0 = 0;
    Clock::time_point t0;
    std::thread cliente;
    // The client starts after two periods, when the reader has its port and its first text.
    QTimer::singleShot(2 * o.PeriodoMs, [&] {
        cpu0 = Cpu();
        t0 = Clock::now();
        cliente = std::thread([&] {
            Cliente(server.LocalPort(), o, esperas, perdidas);
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
    });
    app.exec();
    const double segundos = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = Cpu() - cpu0;
    cliente.join();
    fim = true;
    balanca.join();
    balanca1->DoTerminate();
    // The reader's run uses the extractor and the status log: they outlive it.
    for (int i = 0; i < 500 && !balanca1->Finished(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.SetActive(false);

    std::printf("expression %s, %zu-character telegram every %d ms, reading period %d ms%s\n",
                o.Expressao.toLocal8Bit().constData(), o.Telegrama.size(), o.IntervaloMs,
                o.PeriodoMs, o.SemJit ? ", without JIT" : "");
    std::printf("PSB1 replies=%zu lost=%d  wait p50=%.1f ms p99=%.1f ms worst=%.1f ms  "
                "cpu=%.0f%% of one core\n",
                esperas.size(), perdidas, Percentil(esperas, 0.5), Percentil(esperas, 0.99),
                esperas.empty() ? 0.0 : *std::max_element(esperas.begin(), esperas.end()),
                100 * cpu / segundos);
    return 0;
}
