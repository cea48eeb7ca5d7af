// Figures of the web side beside the raw-TCP server, in one run of the real core: the server
// start with PortaHttp set, scale 1 an Ethernet scale that stays quiet (its weight is set by
// this program on the main thread, so every change goes the road a new weight goes). A driver
// thread of its own plays the clients over epoll, from many loopback addresses so the
// per-address cap is not what is measured:
//   - GET /v1/scales/1 keep-alive at 100 clients, beside PSB1 at 100 clients (twice, around it)
//   - a weight change to 100 stream subscribers: delay from the change to each subscriber
//   - PSB1 at 100 clients while 1,000 idle web connections are open, as a ratio to without
//   - resident memory per idle web connection
//   - PSB1's p99 while 1,000 slow senders are held
//
//   web_figures [--seconds 5] [--changes 50]
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/TFormServidor.h"
#include "app/THeadlessUserInterface.h"
#include "platform/UserInterface.h"
#include "platform/TMainThreadExecutor.h"
#include "platform/TSystemdNotifier.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackListener.h"
#include "web/TLadoWeb.h"
#include "Percentil.h"

namespace {

using Clock = std::chrono::steady_clock;

long ResidenteKb()
{
    long paginas = 0, residentes = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &paginas, &residentes) != 2)
            residentes = 0;
        std::fclose(f);
    }
    return residentes * (::sysconf(_SC_PAGESIZE) / 1024);
}

// A connection from the i-th client address (30 per address, under the cap of 32).
int Conecta(int porta, int i)
{
    char de[32];
    std::snprintf(de, sizeof de, "127.1.%d.1", i / 30 + 1);
    const int fd = ConectaLoopback(porta, de);
    if (fd < 0)
        std::perror("connect");
    return fd;
}

bool EnviaTudo(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

// Reads until the buffer holds what `completo` wants; blocking, for handshakes.
bool LeAte(int fd, std::string& buffer, const std::function<bool(const std::string&)>& completo)
{
    char bloco[4096];
    while (!completo(buffer)) {
        const ssize_t n = ::recv(fd, bloco, sizeof bloco, 0);
        if (n <= 0)
            return false;
        buffer.append(bloco, std::size_t(n));
    }
    return true;
}

// One HTTP reply whole at the front of the buffer: its length, or 0.
std::size_t RespostaHttp(const std::string& b)
{
    const std::size_t fim = b.find("\r\n\r\n");
    if (fim == std::string::npos)
        return 0;
    const std::size_t cl = b.find("Content-Length: ");
    const std::size_t corpo = cl < fim ? std::stoul(b.substr(cl + 16)) : 0;
    return b.size() >= fim + 4 + corpo ? fim + 4 + corpo : 0;
}

struct TCarga {
    double PorSegundo = 0;
    double P50 = 0;
    double P99 = 0;
    double CpuUs = 0;  // CPU of this whole process (server and clients) per request
};

double CpuSegundos()
{
    rusage uso{};
    ::getrusage(RUSAGE_SELF, &uso);
    return double(uso.ru_utime.tv_sec + uso.ru_stime.tv_sec) + double(uso.ru_utime.tv_usec + uso.ru_stime.tv_usec) / 1e6;
}

// `n` connections asking `pedido` again as soon as each reply is whole, for `segundos`.
TCarga Carga(int porta, int n, const std::string& pedido, double segundos,
             const std::function<std::size_t(const std::string&)>& inteira)
{
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    struct TCon {
        int Fd;
        std::string Buffer;
        Clock::time_point Desde;
    };
    std::vector<TCon> cons(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        cons[std::size_t(i)].Fd = Conecta(porta, i);
        epoll_event ev{EPOLLIN, {}};
        ev.data.u32 = uint32_t(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, cons[std::size_t(i)].Fd, &ev);
    }
    std::vector<double> latencias;
    latencias.reserve(1 << 20);
    const double cpu = CpuSegundos();
    const Clock::time_point inicio = Clock::now();
    const Clock::time_point fim = inicio + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(segundos));
    for (TCon& c : cons) {
        c.Desde = Clock::now();
        EnviaTudo(c.Fd, pedido);
    }
    std::vector<epoll_event> eventos(256);
    char bloco[65536];
    std::size_t feitos = 0;
    while (Clock::now() < fim) {
        const int k = ::epoll_wait(ep, eventos.data(), int(eventos.size()), 100);
        for (int e = 0; e < k; ++e) {
            TCon& c = cons[eventos[std::size_t(e)].data.u32];
            const ssize_t lidos = ::recv(c.Fd, bloco, sizeof bloco, MSG_DONTWAIT);
            if (lidos <= 0)
                continue;
            c.Buffer.append(bloco, std::size_t(lidos));
            while (const std::size_t t = inteira(c.Buffer)) {
                c.Buffer.erase(0, t);
                const Clock::time_point agora = Clock::now();
                latencias.push_back(Ms(agora - c.Desde));
                ++feitos;
                c.Desde = agora;
                EnviaTudo(c.Fd, pedido);
            }
        }
    }
    const double decorrido = std::chrono::duration<double>(Clock::now() - inicio).count();
    for (TCon& c : cons)
        ::close(c.Fd);
    ::close(ep);
    return {double(feitos) / decorrido, Percentil(latencias, 0.5), Percentil(latencias, 0.99),
            (CpuSegundos() - cpu) * 1e6 / double(std::max<std::size_t>(feitos, 1))};
}

std::size_t RespostaPsb(const std::string& b) { return b.size(); }  // one segment per reply

const std::string kUpgrade = "GET /v1/stream HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

struct TAssinante {
    int Fd;
    std::string Buffer;  // what came after the handshake's reply
};

// Stream subscribers after their handshake.
std::vector<TAssinante> Assinantes(int porta, int n, int primeiro)
{
    std::vector<TAssinante> assinantes;
    for (int i = 0; i < n; ++i) {
        const int fd = Conecta(porta, primeiro + i);
        std::string b;
        EnviaTudo(fd, kUpgrade);
        if (!LeAte(fd, b, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }))
            std::fprintf(stderr, "web_figures: a handshake failed\n");
        assinantes.push_back({fd, b.substr(b.find("\r\n\r\n") + 4)});
    }
    return assinantes;
}

}  // namespace

// Two ports nobody uses on any address, told apart (both are held while they are chosen): the
// raw server listens on every address, and an earlier run's clients, bound to other loopback
// addresses, may still hold a port that is free on 127.0.0.1.
std::pair<int, int> PortasLivres()
{
    int portas[2] = {};
    int fds[2] = {};
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fds[i], reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t t = sizeof a;
        ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&a), &t);
        portas[i] = ntohs(a.sin_port);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return {portas[0], portas[1]};
}

// The phases, on a thread of their own while the main thread runs the server.
void Mede(TFormServidor& form, int porta, int portaWeb, double segundos, int mudancas)
{
    auto psb1 = [&] { return Carga(porta, 100, "PSB1", segundos, RespostaPsb); };
    const std::string get = "GET /v1/scales/1 HTTP/1.1\r\nHost: x\r\n\r\n";

    const TCarga psbAntes = psb1();
    const TCarga http = Carga(portaWeb, 100, get, segundos, RespostaHttp);
    const TCarga psbDepois = psb1();
    const double psb = (psbAntes.PorSegundo + psbDepois.PorSegundo) / 2;
    std::printf("GET /v1/scales/1, 100 keep-alive clients: %.0f req/s, p50 %.2f ms, p99 %.2f ms, CPU %.1f us/req\n",
                http.PorSegundo, http.P50, http.P99, http.CpuUs);
    std::printf("PSB1, 100 clients, before and after:      %.0f and %.0f req/s, p99 %.2f and %.2f ms, CPU %.1f us/req\n",
                psbAntes.PorSegundo, psbDepois.PorSegundo, psbAntes.P99, psbDepois.P99, psbDepois.CpuUs);
    std::printf("  ratio GET / PSB1: %.2f (goal >= 0.3); GET p99 goal <= 10 ms\n", http.PorSegundo / psb);

    // Stream: each change stored on the main thread, its moment taken there.
    std::vector<TAssinante> assinantes = Assinantes(portaWeb, 100, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::map<int, Clock::time_point> quando;
    std::vector<double> atrasos;
    int recebidas = 0;
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < assinantes.size(); ++i) {
        epoll_event ev{EPOLLIN, {}};
        ev.data.u32 = uint32_t(i);
        ::epoll_ctl(ep, EPOLL_CTL_ADD, assinantes[i].Fd, &ev);
    }
    // Frames from the server are unmasked text; the weight follows "weight":. The snapshot's
    // messages (weight 0) match no change.
    auto colhe = [&](int esperaMs) {
        std::vector<epoll_event> eventos(128);
        char bloco[65536];
        const int k = ::epoll_wait(ep, eventos.data(), int(eventos.size()), esperaMs);
        const Clock::time_point agora = Clock::now();
        for (int e = 0; e < k; ++e) {
            const std::size_t i = eventos[std::size_t(e)].data.u32;
            const ssize_t n = ::recv(assinantes[i].Fd, bloco, sizeof bloco, MSG_DONTWAIT);
            if (n <= 0)
                continue;
            std::string& b = assinantes[i].Buffer;
            b.append(bloco, std::size_t(n));
            for (;;) {
                if (b.size() < 2)
                    break;
                std::size_t cabeca = 2, tamanho = uint8_t(b[1]) & 0x7f;
                if (tamanho == 126) {
                    if (b.size() < 4)
                        break;
                    tamanho = (std::size_t(uint8_t(b[2])) << 8) | uint8_t(b[3]);
                    cabeca = 4;
                }
                if (b.size() < cabeca + tamanho)
                    break;
                const std::string m = b.substr(cabeca, tamanho);
                b.erase(0, cabeca + tamanho);
                const std::size_t w = m.find("\"weight\":");
                if (w == std::string::npos || m.find("\"scale\":1") == std::string::npos)
                    continue;
                const int peso = std::atoi(m.c_str() + w + 9);
                if (quando.count(peso)) {
                    atrasos.push_back(Ms(agora - quando[peso]));
                    ++recebidas;
                }
            }
        }
    };
    for (int k = 0; k < mudancas; ++k) {
        const int peso = 2000 + k;
        Clock::time_point t0;
        TMainThreadExecutor::Instance().Run([&] {
            t0 = Clock::now();
            form.PesoB1()->SetPesoEstavel(QString::number(peso));
        });
        quando[peso] = t0;
        const Clock::time_point ate = Clock::now() + std::chrono::milliseconds(100);
        while (Clock::now() < ate)
            colhe(10);
    }
    for (int i = 0; i < 100 && recebidas < mudancas * int(assinantes.size()); ++i)
        colhe(20);
    std::printf("stream: %d changes to %zu subscribers: p50 %.2f ms, p99 %.2f ms (goal <= 20 ms), lost %d\n", mudancas,
                assinantes.size(), Percentil(atrasos, 0.5), Percentil(atrasos, 0.99),
                mudancas * int(assinantes.size()) - recebidas);
    ::close(ep);
    for (const TAssinante& a : assinantes)
        ::close(a.Fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // 1,000 idle web connections (stream subscribers with nothing to hear).
    const long antes = ResidenteKb();
    std::vector<TAssinante> ociosas = Assinantes(portaWeb, 1000, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long depois = ResidenteKb();
    const TCarga comOciosas = psb1();
    const TCarga semOciosas = [&] {
        for (const TAssinante& a : ociosas)
            ::close(a.Fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        return psb1();
    }();
    std::printf("PSB1, 100 clients, with 1,000 idle web connections: %.0f req/s, without: %.0f req/s, ratio %.2f "
                "(goal >= 0.9)\n",
                comOciosas.PorSegundo, semOciosas.PorSegundo, comOciosas.PorSegundo / semOciosas.PorSegundo);
    std::printf("resident memory per idle web connection: %.1f KB (this process, clients' side included)\n",
                double(depois - antes) / 1000.0);

    // 1,000 slow senders: half a request line each, held below the deadline.
    std::vector<int> lentas;
    for (int i = 0; i < 1000; ++i) {
        lentas.push_back(Conecta(portaWeb, 200 + i));
        EnviaTudo(lentas.back(), "GET /v1/sca");
    }
    const TCarga comLentas = Carga(porta, 100, "PSB1", std::min(segundos, 6.0), RespostaPsb);
    std::printf("PSB1 p99 while 1,000 slow senders are held: %.2f ms (%.0f req/s); without them: %.2f ms\n",
                comLentas.P99, comLentas.PorSegundo, semOciosas.P99);
    for (int fd : lentas)
        ::close(fd);
}

int main(int argc, char** argv)
{
    double segundos = 5;
    int mudancas = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            segundos = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--changes") == 0)
            mudancas = std::atoi(argv[i + 1]);
    }
    RaiseDescriptorLimit();
    QCoreApplication app(argc, argv);
    TMainThreadExecutor::Instance();
    // A box (a start that fails) is told on standard error.
    THeadlessUserInterface ui;
    SetUserInterface(&ui);

    // The quiet Ethernet scale: accepted by the kernel, never written to.
    TListener balanca(4);

    const auto [porta, portaWeb] = PortasLivres();
    QTemporaryDir pasta;
    {
        QFile ini(pasta.filePath(QStringLiteral("ConfigSerial.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write("[GERAL]\r\nPortaHost=" + QByteArray::number(porta) + "\r\nPortaHttp=" + QByteArray::number(portaWeb) +
                  "\r\nTipoLeituraOrigem_BL1=E\r\n[frameConfiguracaoSocketBl1]\r\nIpOrigem=127.0.0.1\r\nPortaOrigem=" +
                  QByteArray::number(balanca.Port()) + "\r\n");
    }
    TFormServidor form(pasta.path(), pasta.path());
    form.FormCreate();
    form.IniciaServidor();
    if (!form.Web().Ativo()) {
        std::fprintf(stderr, "web_figures: the server did not start:\n%s\n", qPrintable(form.Status.Text()));
        return 1;
    }
    std::thread medidor([&] {
        Mede(form, porta, portaWeb, segundos, mudancas);
        TMainThreadExecutor::Instance().Post([] { QCoreApplication::quit(); });
    });
    app.exec();
    medidor.join();
    form.ParaServidor();
    return 0;
}
