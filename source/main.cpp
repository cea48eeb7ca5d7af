// Program entry: logging start-up, one running copy per user session, then the server core,
// with the window or headless.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/signalfd.h>
#include <unistd.h>

#include "Log/UKrLog.h"
#include "app/ModuloJanela.h"
#include "app/TFormServidor.h"
#include "app/THeadlessUserInterface.h"
#include "app/TSonda.h"
#include "app/TVerificacaoConfiguracao.h"
#include "config/TIniFile.h"
#include "journal/TVerificacaoDiario.h"
#include "platform/ApplicationErrors.h"
#include "platform/TBoundedWriter.h"
#include "platform/TInstanceLock.h"
#include "platform/TMainThreadExecutor.h"
#include "platform/TSystemdNotifier.h"
#include "platform/UserInterface.h"
#include "platform/Warnings.h"

namespace {

const char* const kUsage =
    "Usage: servidor-serial [--headless | --check | --probe 1|2 [--seconds N] [--scan]\n"
    "                        | --verify-journal [--head ID:HASH | --show ID]]\n"
    "\n"
    "Weighing-scale server: reads one or two scales over a serial port or TCP and answers\n"
    "client programs on a TCP port (PSB1, PSB2, PSL1, PSL2, CFGB; PSR1, PSR2 register a\n"
    "weighing in the journal pesagens.db).\n"
    "\n"
    "With a display (and a build with the window) the console window opens; the server\n"
    "starts at once only when automatic start is set, and the program then sits in the tray.\n"
    "\n"
    "  --check      read the settings as the program would and list every value it will not\n"
    "               use as written; exit status 1 when there is one (only reads)\n"
    "  --probe N    open scale N's saved origin as the server would, without starting it, and\n"
    "               show what comes, which digit runs ExpRegular takes, what the position and\n"
    "               length cut, and the weight the server would store or why none; exit status\n"
    "               0 with a weight, 1 without (only reads; refused while the server runs)\n"
    "  --seconds N  how long --probe listens, 1 to 3600 (default 5)\n"
    "  --scan       with --probe on a serial scale: first try 1200 to 115200 baud with 8N1,\n"
    "               7E1 and 7O1, one second each, ranked by how much printable text came\n"
    "  --verify-journal  prove the weighing journal pesagens.db unchanged: every record's hash\n"
    "               and link, no number missing, the head's signature; print the count, the\n"
    "               settings events and purges, and \"head <id> <hash>\"; exit status 0 intact,\n"
    "               1 naming the first bad record, 2 when it cannot be read (only reads)\n"
    "  --head ID:HASH  with --verify-journal: also prove the journal still holds that record\n"
    "               with that hash (a head printed earlier, on an invoice or by monitoring)\n"
    "  --show ID    with --verify-journal: show one record and whether its hash and\n"
    "               signature hold\n"
    "  --headless   run without a window: start the server at once, status lines on\n"
    "               standard output, message boxes on standard error\n"
    "  --help       show this text and end\n"
    "  --version    show the version and end\n"
    "\n"
    "ConfigSerial.ini, krlog.config and the log folder live in the program's own folder;\n"
    "the serial and Ethernet panels' sections in ConfigSerial.ini of the working directory.\n";

// Ends the process without running destructors: reader threads may still be inside their
// last poll, and nothing of theirs must be torn down under them. Everything that had to be
// written (log files, standard streams) is flushed first.
[[noreturn]] void Sai(int code)
{
    TMainThreadExecutor::Instance().Shutdown();
    shutdownLogging();
    // The last lines (a stop's) still reach a reader that drains them; a stalled one costs a
    // second at most, and is told without blocking how many lines it missed.
    TBoundedWriter::Instance().Finish(1000);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

struct TOpcoes {
    bool Headless = false;
    bool Verifica = false;
    int Sonda = 0;  // the scale to probe
    int Segundos = -1;
    bool Varredura = false;
    bool VerificaDiario = false;
    std::optional<std::pair<std::int64_t, std::string>> Cabeca;  // --head
    std::int64_t Mostra = 0;  // --show
};

// The command line; a status to end with at once for --help, --version and bad arguments.
std::optional<int> LeOpcoes(int argc, char** argv, TOpcoes& o)
{
    // A whole number from 1 to `maximo`, or 0.
    auto numero = [](const char* text, int maximo) {
        const std::optional<int> valor = TIniFile::ParseInteger(QString::fromLocal8Bit(text));
        return valor && *valor >= 1 && *valor <= maximo && QByteArray(text).trimmed() == text ? *valor : 0;
    };
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--headless") {
            o.Headless = true;
        } else if (arg == "--check") {
            o.Verifica = o.Headless = true;
        } else if (arg == "--probe" || arg == "--seconds") {
            const bool escala = arg == "--probe";
            const int valor = i + 1 < argc ? numero(argv[i + 1], escala ? 2 : TSonda::kSegundosMaximo) : 0;
            if (valor == 0) {
                std::fprintf(stderr, "servidor-serial: %s needs %s\n", arg.constData(),
                             escala ? "the scale number, 1 or 2" : "a whole number of seconds from 1 to 3600");
                return 2;
            }
            ++i;
            (escala ? o.Sonda : o.Segundos) = valor;
        } else if (arg == "--scan") {
            o.Varredura = true;
        } else if (arg == "--verify-journal") {
            o.VerificaDiario = o.Headless = true;
        } else if (arg == "--head" || arg == "--show") {
            const bool cabeca = arg == "--head";
            std::int64_t numero = 0;
            std::string hash;
            const QString valor = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
            bool ok = false;
            if (cabeca)
                ok = TVerificacaoDiario::LeCabeca(valor, numero, hash);
            else
                numero = valor.toLongLong(&ok);
            if (!ok || numero < 1) {
                std::fprintf(stderr, "servidor-serial: %s needs %s\n", arg.constData(),
                             cabeca ? "a head as printed, <id>:<64 hex digits>" : "a record number from 1");
                return 2;
            }
            ++i;
            if (cabeca)
                o.Cabeca = std::make_pair(numero, hash);
            else
                o.Mostra = numero;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version" || arg == "-V") {
            std::printf("servidor-serial %s\n", SERVIDOR_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "servidor-serial: unknown option '%s'\n\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (o.Sonda == 0 && (o.Segundos > 0 || o.Varredura)) {
        std::fprintf(stderr, "servidor-serial: --seconds and --scan go with --probe\n\n%s", kUsage);
        return 2;
    }
    if (o.Sonda != 0 && (o.Verifica || o.Headless)) {
        std::fprintf(stderr, "servidor-serial: --probe goes without --check and --headless\n\n%s", kUsage);
        return 2;
    }
    if (!o.VerificaDiario && (o.Cabeca || o.Mostra != 0)) {
        std::fprintf(stderr, "servidor-serial: --head and --show go with --verify-journal\n\n%s", kUsage);
        return 2;
    }
    if (o.VerificaDiario && (o.Verifica || o.Sonda != 0 || (o.Cabeca && o.Mostra != 0))) {
        std::fprintf(stderr, "servidor-serial: --verify-journal goes alone, with --head or with --show\n\n%s",
                     kUsage);
        return 2;
    }
    if (o.Sonda != 0)
        o.Headless = true;
    return std::nullopt;
}

// SIGINT and SIGTERM are taken as events of the main loop; blocked before any thread exists
// so that every thread inherits the mask.
sigset_t BloqueiaSinais()
{
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    return sinais;
}

// Only reads: no logging start-up, no lock, no file written, no box.
int Verifica(const QString& pastaPrograma)
{
    TVerificacaoConfiguracao verificacao(pastaPrograma, QDir::currentPath());
    const bool ok = verificacao.Executa();
    for (const QString& linha : verificacao.Linhas())
        std::puts(linha.toUtf8().constData());
    return ok ? 0 : 1;
}

// Only reads, as --check, also beside the running server.
int VerificaDiario(const TOpcoes& o, const QString& pastaPrograma)
{
    TVerificacaoDiario verificacao(pastaPrograma);
    if (o.Mostra != 0) {
        const TExibicaoRegistro registro = verificacao.Mostra(o.Mostra);
        for (const QString& linha : registro.Linhas())
            std::puts(linha.toUtf8().constData());
        return registro.CodigoSaida();
    }
    verificacao.DefineLinha([](const QString& linha) {
        std::puts(linha.toUtf8().constData());
        std::fflush(stdout);
    });
    return verificacao.Verifica(o.Cabeca).CodigoSaida();
}

// Only reads, as --check: no logging start-up, no file written, no box. Its lines go through
// the bounded writer as they come, so output that nobody reads never holds the probe (and with
// it the scale and the instance lock) past its time.
[[noreturn]] void Sonda(const TOpcoes& o, const QString& pastaPrograma, const sigset_t& sinais)
{
    // Ctrl+C ends it at once: it holds nothing that the kernel does not release.
    pthread_sigmask(SIG_UNBLOCK, &sinais, nullptr);
    TBoundedWriter& saida = TBoundedWriter::Instance();
    TSonda probe(pastaPrograma, QDir::currentPath(),
                 [&saida](const QString& linha) { saida.Write(STDOUT_FILENO, linha.toUtf8() + '\n'); });
    const int status = probe.Executa(o.Sonda, o.Segundos > 0 ? o.Segundos : TSonda::kSegundosPadrao, o.Varredura);
    // A reader still inside its last step is not torn down under it.
    Sai(status);
}

// Headless: the server is started once, at once, whatever Inicializar says; a first start
// that fails ends the program, so a service manager sees it.
[[noreturn]] void RodaSemJanela(QCoreApplication& app, TFormServidor& form, THeadlessUserInterface& ui,
                                QSocketNotifier& sinais)
{
    QObject::connect(&form.Status, &TStatusLog::EntradaAdicionada,
                     [&ui](const QString& entry) { ui.StatusAdded(entry); });
    QObject::connect(&form, &TFormServidor::LeituraFalhou, [&ui](const QString& mensagem) { ui.ErrorLine(mensagem); });
    // Failures the user can mend (a marked settings file, a port taken or out of range, a
    // device without permission) get a line of their own beside their WARNING record.
    SetNoticeSink([&ui](const QString& linha) { ui.ErrorLine(linha); });

    const bool primeiroInicio = !QFileInfo::exists(form.CaminhoConfiguracao());
    if (!Guarded([&] { form.FormCreate(); }))
        Sai(2);
    if (primeiroInicio)
        ui.ErrorLine(QStringLiteral("First start: the default settings were written to %1. Give each scale's port "
                                    "there (README, \"Settings reference\"); then servidor-serial --check lists "
                                    "what will not work, and servidor-serial --probe 1, with the server stopped, "
                                    "shows what scale 1 sends.")
                         .arg(form.CaminhoConfiguracao()));
    form.IniciaServidor();
    if (!form.S_Server.Active())
        Sai(2);

    TSystemdNotifier servico;
    servico.Ready();
    servico.Status(form.ResumoEstado());
    QTimer estado;
    QObject::connect(&estado, &QTimer::timeout, [&] { servico.Status(form.ResumoEstado()); });
    estado.start(1000);
    QObject::connect(&sinais, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        while (::read(int(sinais.socket()), &info, sizeof info) == ssize_t(sizeof info)) {
        }
        servico.Stopping();
        Guarded([&] { form.ParaServidor(); });
        Sai(0);
    });
    app.exec();
    Sai(0);
}

}  // namespace

int main(int argc, char** argv)
{
    TOpcoes opcoes;
    if (const std::optional<int> fim = LeOpcoes(argc, argv, opcoes))
        return *fim;
    const sigset_t sinais = BloqueiaSinais();
    RaiseDescriptorLimit();
    std::signal(SIGPIPE, SIG_IGN);

    // The window where there is a display (or a platform asked for by name). Its library is
    // loaded before the application object exists, since that object is the window's kind.
    const TModuloJanela* janela = nullptr;
#ifdef SERVIDOR_WITH_WINDOW
    if (!opcoes.Headless && (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
                             qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))) {
        QString erro;
        janela = CarregaModuloJanela(erro);
        if (!janela) {
            std::fprintf(stderr,
                         "servidor-serial: the window cannot open: %s\n"
                         "Install the program with its folder's files, or run it with --headless.\n",
                         erro.toLocal8Bit().constData());
            return 2;
        }
    }
#endif
    std::unique_ptr<QCoreApplication> app(janela ? janela->CriaAplicacao(argc, argv)
                                                 : new QCoreApplication(argc, argv));
    const QString pastaPrograma = QCoreApplication::applicationDirPath();
    if (opcoes.Verifica)
        return Verifica(pastaPrograma);
    if (opcoes.VerificaDiario)
        return VerificaDiario(opcoes, pastaPrograma);
    if (opcoes.Sonda != 0)
        Sonda(opcoes, pastaPrograma, sinais);

    // The server's start-up: logging, the user interface, the single instance, the core.
    startLogging(pastaPrograma);
    THeadlessUserInterface ui;
    SetUserInterface(janela ? janela->InterfaceUsuario() : &ui);
    TMainThreadExecutor::Instance();
    TInstanceLock instancia(QStringLiteral("InstanciaIniciada"));
    if (instancia.Result() == TInstanceLock::TResult::HeldByAnother) {
        UserInterface().MessageBox(QStringLiteral("Atención el programa ya está abierto!"),
                                   QStringLiteral("Atención"), TMsgIcon::Information);
        Sai(1);
    }
    // Never destroyed: see Sai.
    auto* form = new TFormServidor(pastaPrograma, QDir::currentPath());
    QSocketNotifier notificador(signalfd(-1, &sinais, SFD_CLOEXEC | SFD_NONBLOCK), QSocketNotifier::Read);

    if (janela)
        janela->Roda(*app, *form, notificador, Sai);
    RodaSemJanela(*app, *form, ui, notificador);
}
