// Figures of the console window over the core, on the offscreen platform:
//   1. time from process start (and from main) to the window shown, and resident memory;
//   2. 100 loopback clients asking PSB1 at full speed for 10 s, with "Muestra Comandos ?" on
//      and then off: lateness of a 50 ms timer on the main thread (p50, p99), memory, requests/s;
//   3. time per line appended to a full (100,000-line) status log, one line per event-loop pass
//      and in a burst;
//   4. the log full of the longest echo lines (a flood's, cut to 1,024 characters), held at its
//      16 MiB of text: memory and time per line appended.
// Usage: janela_figures [seconds per load run, default 10] [clients, default 100]
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/TFormServidor.h"
#include "platform/TMainThreadExecutor.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackListener.h"
#include "ui/TJanelaServidor.h"
#include "ui/TMemoStatus.h"
#include "Percentil.h"

namespace {

long StatusKb(const char* campo)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& linha : f.readAll().split('\n'))
        if (linha.startsWith(campo))
            return linha.mid(qsizetype(std::strlen(campo))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Milliseconds since the process started, from the kernel's start time.
double MsDesdeInicioProcesso()
{
    QFile stat(QStringLiteral("/proc/self/stat")), uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = stat.readAll();
    const QList<QByteArray> campos = s.mid(s.lastIndexOf(')') + 2).split(' ');
    const double inicio = campos.value(19).toDouble() / double(sysconf(_SC_CLK_TCK));
    const double agora = uptime.readAll().split(' ').value(0).toDouble();
    return (agora - inicio) * 1000.0;
}

// A client whose replies are waited for 2 s at most.
int Conecta(int porta)
{
    const int fd = ConectaLoopback(porta);
    if (fd >= 0) {
        timeval espera{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    }
    return fd;
}

// One request and its reply, whose length the first exchange told.
bool Pergunta(int fd, std::size_t tamanho)
{
    if (::send(fd, "PSB1", 4, MSG_NOSIGNAL) != 4)
        return false;
    char buffer[256];
    std::size_t lido = 0;
    while (lido < tamanho) {
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, tamanho - lido), 0);
        if (n <= 0)
            return false;
        lido += std::size_t(n);
    }
    return true;
}

void RodaLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Carga(TJanelaServidor& janela, TFormServidor& form, int porta, bool comandos, int segundos, int clientes)
{
    auto* chb = janela.findChild<QCheckBox*>(QStringLiteral("chbVisualizarComandosCliente"));
    if (chb->isChecked() != comandos)
        chb->click();

    // The reply's length, from one exchange on the main thread's loop.
    std::size_t tamanho = 0;
    {
        const int fd = Conecta(porta);
        ::send(fd, "PSB1", 4, MSG_NOSIGNAL);
        RodaLoop(200);
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        tamanho = n > 0 ? std::size_t(n) : 0;
        ::close(fd);
    }
    if (tamanho == 0) {
        std::printf("  no reply to PSB1\n");
        return;
    }

    std::atomic<bool> parar{false};
    std::atomic<long> pedidos{0};
    std::atomic<int> falhas{0};
    std::atomic<int> terminados{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clientes; ++i) {
        threads.emplace_back([&] {
            struct TFim {
                std::atomic<int>& n;
                ~TFim() { ++n; }
            } fimCliente{terminados};
            const int fd = Conecta(porta);
            if (fd < 0) {
                ++falhas;
                return;
            }
            while (!parar.load(std::memory_order_relaxed)) {
                if (!Pergunta(fd, tamanho)) {
                    ++falhas;
                    break;
                }
                pedidos.fetch_add(1, std::memory_order_relaxed);
            }
            ::close(fd);
        });
    }

    std::vector<double> atrasos;
    QElapsedTimer relogio;
    relogio.start();
    qint64 ultimo = relogio.nsecsElapsed();
    QTimer tique;
    tique.setTimerType(Qt::PreciseTimer);
    tique.setInterval(50);
    QObject::connect(&tique, &QTimer::timeout, [&] {
        const qint64 agora = relogio.nsecsElapsed();
        atrasos.push_back(std::max(0.0, (agora - ultimo) / 1e6 - 50.0));
        ultimo = agora;
    });
    const long antes = pedidos.load();
    QElapsedTimer duracao;
    duracao.start();
    tique.start();
    RodaLoop(segundos * 1000);
    tique.stop();
    const double s = duracao.elapsed() / 1000.0;
    const long feitos = pedidos.load() - antes;
    parar = true;
    // The clients' last requests still need the main loop's answers.
    QElapsedTimer fim;
    fim.start();
    while (terminados.load() < clientes && fim.elapsed() < 10000)
        RodaLoop(20);
    for (auto& t : threads)
        t.join();

    std::printf("  \"Muestra Comandos ?\" %-3s: %8.0f requests/s, timer lateness p50 %.2f ms, p99 %.2f ms, max %.2f ms"
                " (%zu ticks), RSS %ld kB, peak %ld kB, status lines %zu, client failures %d\n",
                comandos ? "on" : "off", feitos / s, Percentil(atrasos, 0.5), Percentil(atrasos, 0.99),
                Percentil(atrasos, 1.0), atrasos.size(), StatusKb("VmRSS:"), StatusKb("VmHWM:"),
                form.Status.Count(), falhas.load());
}

}  // namespace

int main(int argc, char** argv)
{
    QElapsedTimer desdeMain;
    desdeMain.start();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int segundos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const int clientes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TMainThreadExecutor::Instance();
    QTemporaryDir dir;
    const int porta = FreeLoopbackPort();
    {
        QFile ini(dir.filePath(QStringLiteral("ConfigSerial.ini")));
        ini.open(QIODevice::WriteOnly);
        // No scale origin: the figures are the window's and the server's, not a reader's.
        ini.write("[GERAL]\r\nInicializar=0\r\nPortaHost=" + QByteArray::number(porta) +
                  "\r\nTipoLeituraOrigem_BL1=N\r\nTipoLeituraOrigem_BL2=N\r\n");
    }

    auto* form = new TFormServidor(dir.path(), dir.path());
    auto* janela = new TJanelaServidor(*form);
    janela->Cria();
    while (!janela->windowHandle() || !janela->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double msMain = desdeMain.nsecsElapsed() / 1e6;
    const double msProcesso = MsDesdeInicioProcesso();
    std::printf("Window shown: %.1f ms after main, %.0f ms after process start (kernel ticks); RSS %ld kB\n",
                msMain, msProcesso, StatusKb("VmRSS:"));

    form->IniciaServidor();
    if (!form->S_Server.Active()) {
        std::printf("the server did not start\n");
        return 1;
    }
    std::printf("%d clients asking PSB1 for %d s each run:\n", clientes, segundos);
    Carga(*janela, *form, porta, true, segundos, clientes);
    Carga(*janela, *form, porta, false, segundos, clientes);

    // A full log: appending then costs what it costs for good.
    auto* memo = janela->findChild<TMemoStatus*>(QStringLiteral("Status"));
    while (form->Status.Count() < form->Status.MaxLines())
        form->Status.Add(QStringLiteral("Cliente 127.0.0.1 ::> PSB1 linha de enchimento do log"));
    memo->Descarrega();
    QCoreApplication::processEvents();
    const int n = 2000;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
        form->Status.Add(QStringLiteral("Cliente 127.0.0.1 ::> PSB1 linha %1").arg(i));
        memo->Descarrega();  // as the next pass would after a quiet spell
        QCoreApplication::processEvents();
    }
    const double umPorPasso = t.nsecsElapsed() / 1e3 / n;
    const int rajada = 20000;
    t.restart();
    for (int i = 0; i < rajada; ++i)
        form->Status.Add(QStringLiteral("Cliente 127.0.0.1 ::> PSB1 rajada %1").arg(i));
    const double soLog = t.nsecsElapsed() / 1e3 / rajada;
    memo->Descarrega();
    QCoreApplication::processEvents();
    const double porRajada = t.nsecsElapsed() / 1e3 / rajada;
    std::printf("(of which %.2f us per line in the core's log and the view's queue)\n", soLog);
    std::printf("Full status log (%d lines in the view): %.1f us per line appended one per loop pass, "
                "%.2f us per line in a burst of %d; RSS %ld kB\n",
                memo->blockCount(), umPorPasso, porRajada, rajada, StatusKb("VmRSS:"));

    // The longest echo a flood leaves: what the log holds at its bound of characters.
    const QString eco = QStringLiteral("Cmd => ") + QString(1024, QLatin1Char('x')) +
                        QStringLiteral(" \u2026 (65536 bytes)");
    form->Status.Clear();
    QCoreApplication::processEvents();
    const long antesEcos = StatusKb("VmRSS:");
    const int ecos = 3 * int(form->Status.MaxChars() / eco.size());
    t.restart();
    for (int i = 0; i < ecos; ++i) {
        form->Status.Add(eco);
        if (i % 100 == 99)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    std::printf("Log of %d-character echo lines, %d appended in bursts of 100: %.1f us per line; holds %zu lines "
                "(%d in the view), RSS %ld kB (%+ld kB), peak %ld kB\n",
                int(eco.size()), ecos, t.nsecsElapsed() / 1e3 / ecos, form->Status.Count(), memo->blockCount(),
                StatusKb("VmRSS:"), StatusKb("VmRSS:") - antesEcos, StatusKb("VmHWM:"));

    form->ParaServidor();
    std::fflush(stdout);
    TMainThreadExecutor::Instance().Shutdown();
    std::_Exit(0);
}
