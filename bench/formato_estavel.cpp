// The time from a changed load settling to PSB1 answering the new weight, on 127.0.0.1 only.
// The core's weight server and a real serial reader run on the Qt main loop as in the program,
// wired as the program wires a polled scale (the request and its interval, arrival order with a
// format). The reader reads a pseudo-terminal on which a scale thread answers each "SI\r\n"
// with one telegram of the standard interface: "S D" with a wandering weight while the load
// moves, then "S S" with the new weight. The moment it switches is the settling; one client
// asks PSB1 every 2 ms and times the first reply with the new weight.
//
// The same telegrams are read, one configuration after the other, with the format "sics" and
// with the digit-run rule (expression \d+, which takes "1520" from "S S       1520 g"), at the
// request interval given and, for reference, at a shorter one that fits four telegrams in a
// reading period.
//
//   formato_estavel [--mudancas 20] [--periodo-ms 200] [--intervalo-ms 200]
//                   [--intervalo-curto-ms 40] [--limite-ms 3000] [--apenas 0|1|2]
#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Percentil.h"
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
    int Mudancas = 20;
    int PeriodoMs = 200;
    int IntervaloMs = 200;
    int IntervaloCurtoMs = 40;
    int LimiteMs = 3000;
    int Apenas = -1;  // one configuration only, by its place in the list
};

// A polled scale of the standard interface. Any thread may change its load; its own thread
// answers the requests.
class TBalancaSics {
public:
    void Muda(int peso, std::chrono::milliseconds movimento)
    {
        std::lock_guard lock(FLock);
        FPeso = peso;
        FAssenta = Clock::now() + movimento;
        FEnviado = false;
    }
    Clock::time_point Assentou()
    {
        std::lock_guard lock(FLock);
        return FAssenta;
    }
    // When the first stable telegram of the latest load was sent; false before it.
    bool PrimeiroEstavel(Clock::time_point& quando)
    {
        std::lock_guard lock(FLock);
        quando = FPrimeiro;
        return FEnviado;
    }
    std::string Resposta()
    {
        std::lock_guard lock(FLock);
        char linha[64];
        // While it moves the weight wanders around the new one and never agrees with itself.
        const Clock::time_point agora = Clock::now();
        const bool movendo = agora < FAssenta;
        if (!movendo && !FEnviado) {
            FEnviado = true;
            FPrimeiro = agora;
        }
        const int peso = movendo ? FPeso - 300 + (FPasso++ % 7) * 53 : FPeso;
        std::snprintf(linha, sizeof linha, "S %c %10d g\r\n", movendo ? 'D' : 'S', peso);
        return linha;
    }
    void Executa(int master, const std::atomic<bool>& fim)
    {
        std::string pendente;
        char buffer[256];
        while (!fim) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            pendente.append(buffer, std::size_t(n));
            for (std::size_t at; (at = pendente.find("SI\r\n")) != std::string::npos;) {
                pendente.erase(0, at + 4);
                const std::string r = Resposta();
                [[maybe_unused]] const ssize_t w = ::write(master, r.data(), r.size());
            }
        }
    }

private:
    std::mutex FLock;
    int FPeso = 1000;
    Clock::time_point FAssenta = Clock::now();
    int FPasso = 0;
    bool FEnviado = true;
    Clock::time_point FPrimeiro;
};

struct Configuracao {
    const char* Nome;
    QString Formato;  // empty: the digit runs with the expression
    QString Expressao;
    int IntervaloMs;
};

struct Resultado {
    std::vector<double> Atrasos;  // ms from settling to the first PSB1 with the new weight
    std::vector<double> Pedido;   // of which, ms until the scale was asked and told it
    int SemResposta = 0;          // changes PSB1 never answered within the limit
    bool Interrompido = false;    // stopped after three changes in a row without
    bool NenhumPeso = false;      // PSB1 never answered the scale's first weight
};

// The weight PSB1 answers ("S1520": the passed-through-zero flag, then the weight); -1 for none.
int PedePeso(int fd)
{
    if (::send(fd, "PSB1", 4, MSG_NOSIGNAL) != 4)
        return -1;
    pollfd p{fd, POLLIN, 0};
    char buffer[64];
    if (::poll(&p, 1, 5000) != 1)
        return -1;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
    if (n < 2)
        return -1;
    buffer[n] = 0;
    return std::atoi(buffer + 1);
}

// Polls until PSB1 answers peso or the deadline passes; the moment of that reply.
bool EsperaPeso(int fd, int peso, Clock::time_point limite, Clock::time_point& quando)
{
    while (Clock::now() < limite) {
        const int lido = PedePeso(fd);
        quando = Clock::now();
        if (lido == peso)
            return true;
        if (lido < 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void Cliente(int port, TBalancaSics& balanca, const Opcoes& o, Resultado& r)
{
    const int fd = ConectaLoopback(port);
    if (fd < 0) {
        std::perror("connect");
        std::exit(1);
    }
    Clock::time_point quando;
    // The first stable weight, before any change is timed.
    if (!EsperaPeso(fd, 1000, Clock::now() + std::chrono::seconds(10), quando)) {
        r.NenhumPeso = true;
        ::close(fd);
        return;
    }
    std::mt19937 sorte(27);
    // Motion of 300 to 700 ms puts the settling anywhere in the reader's and requests' cycles.
    std::uniform_int_distribution<int> movimento(300, 700);
    int seguidas = 0;
    for (int i = 1; i <= o.Mudancas; ++i) {
        const int peso = 1500 + (i % 2) * 1000 + i;
        balanca.Muda(peso, std::chrono::milliseconds(movimento(sorte)));
        const Clock::time_point assentou = balanca.Assentou();
        if (EsperaPeso(fd, peso, assentou + std::chrono::milliseconds(o.LimiteMs), quando)) {
            r.Atrasos.push_back(Ms(quando - assentou));
            Clock::time_point enviado;
            if (balanca.PrimeiroEstavel(enviado))
                r.Pedido.push_back(Ms(enviado - assentou));
            seguidas = 0;
        } else {
            ++r.SemResposta;
            if (++seguidas == 3 && i < o.Mudancas) {
                r.Interrompido = true;
                break;
            }
        }
    }
    ::close(fd);
}

Resultado Executa(const Configuracao& c, const Opcoes& o)
{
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
        std::make_shared<TPesoEstavel>(QStringLiteral("Bascula1"), true, c.Expressao);
    if (!c.Formato.isEmpty())
        peso1->DefineFormato(c.Formato);
    auto porta = std::make_shared<TConfiguracaoSerial>();
    porta->SetPort(pty.DevicePath());
    const std::shared_ptr<TLeSerial> balanca1 = TLeSerial::Create(porta, nullptr, peso1, o.PeriodoMs, status);
    balanca1->SetComando(QByteArrayLiteral("SI\r\n"), c.IntervaloMs);
    balanca1->SetOrdemChegada(peso1->TemFormato());
    const std::shared_ptr<TLeSerial> balanca2;
    const int nBalanca = 1;
    const bool eco = false;
    TProtocoloCliente protocolo({server, status, pacote, balanca1, balanca2, nBalanca, eco, {}, {}});
    server.SetActive(true);
    balanca1->Resume();

    TBalancaSics balanca;
    std::atomic<bool> fim{false};
    std::thread escala([&] { balanca.Executa(master, fim); });
    Resultado r;
    // A loop of its own: the application's quit would close the main-thread executor for good.
    QEventLoop laco;
    std::thread cliente([&] {
        Cliente(server.LocalPort(), balanca, o, r);
        QMetaObject::invokeMethod(&laco, &QEventLoop::quit, Qt::QueuedConnection);
    });
    laco.exec();
    cliente.join();
    balanca1->DoTerminate();
    // The reader's run uses the extractor and the status log: they outlive it.
    for (int i = 0; i < 500 && !balanca1->Finished(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fim = true;
    escala.join();
    server.SetActive(false);
    return r;
}

void Imprime(const Configuracao& c, const Resultado& r, const Opcoes& o, double meta)
{
    std::printf("  %-24s %3zu timed", c.Nome, r.Atrasos.size());
    if (!r.Atrasos.empty()) {
        const double pior = *std::max_element(r.Atrasos.begin(), r.Atrasos.end());
        std::printf("  median %4.0f ms  p90 %4.0f ms  worst %4.0f ms", Percentil(r.Atrasos, 0.5),
                    Percentil(r.Atrasos, 0.9), pior);
        if (meta > 0)
            std::printf("  %s", pior <= meta && r.SemResposta == 0 ? "within goal" : "MISSES the goal");
        if (!r.Pedido.empty())
            std::printf("\n  %-24s  of which until the first stable telegram was sent: median %4.0f ms, "
                        "worst %4.0f ms", "",
                        Percentil(r.Pedido, 0.5), *std::max_element(r.Pedido.begin(), r.Pedido.end()));
    }
    if (r.NenhumPeso)
        std::printf("  stored no weight: PSB1 never answered the scale's first one within 10 s");
    if (r.SemResposta > 0)
        std::printf("  %d never answered within %d ms%s", r.SemResposta, o.LimiteMs,
                    r.Interrompido ? " (stopped after three in a row)" : "");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    Opcoes o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--mudancas") o.Mudancas = v;
        else if (a == "--periodo-ms") o.PeriodoMs = v;
        else if (a == "--intervalo-ms") o.IntervaloMs = v;
        else if (a == "--intervalo-curto-ms") o.IntervaloCurtoMs = v;
        else if (a == "--limite-ms") o.LimiteMs = v;
        else if (a == "--apenas") o.Apenas = v;
        else {
            std::fprintf(stderr, "formato_estavel: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    const QCoreApplication app(argc, argv);

    const QString digitos = QStringLiteral("\\d+");
    const std::string sics = "sics, request every " + std::to_string(o.IntervaloMs) + " ms";
    const std::string longo = "digit runs, every " + std::to_string(o.IntervaloMs) + " ms";
    const std::string curto = "digit runs, every " + std::to_string(o.IntervaloCurtoMs) + " ms";
    const std::vector<Configuracao> configuracoes{
        {sics.c_str(), QStringLiteral("sics"), digitos, o.IntervaloMs},
        {longo.c_str(), QString(), digitos, o.IntervaloMs},
        {curto.c_str(), QString(), digitos, o.IntervaloCurtoMs},
    };
    const double meta = o.PeriodoMs + o.IntervaloMs + 50;
    std::printf("settling to PSB1 with the new weight: polled scale \"SI\\r\\n\", reading period %d ms, "
                "%d load changes each; goal with the format: <= %.0f ms\n",
                o.PeriodoMs, o.Mudancas, meta);
    for (std::size_t i = 0; i < configuracoes.size(); ++i) {
        if (o.Apenas >= 0 && std::size_t(o.Apenas) != i)
            continue;
        const Resultado r = Executa(configuracoes[i], o);
        Imprime(configuracoes[i], r, o, i == 0 ? meta : 0);
        std::fflush(stdout);
    }
    return 0;
}
