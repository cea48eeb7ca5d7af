// Program entry: logging start-up, one running copy per user session, then the server core,
// with the window or headless.
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

#include "Log/UKrLog.h"
#include "app/TFormServidor.h"
#include "app/THeadlessUserInterface.h"
#include "app/TVerificacaoConfiguracao.h"
#include "platform/ApplicationErrors.h"
#include "platform/TBoundedWriter.h"
#include "platform/TInstanceLock.h"
#include "platform/TMainThreadExecutor.h"
#include "platform/TSystemdNotifier.h"
#include "platform/UserInterface.h"
#include "platform/Warnings.h"

#ifdef SERVIDOR_WITH_WINDOW
#include <QApplication>
#include "ui/TJanelaServidor.h"
#include "ui/TJanelaUserInterface.h"
#endif

namespace {

const char* const kUsage =
    "Usage: servidor-serial [--headless | --check]\n"
    "\n"
    "Weighing-scale server: reads one or two scales over a serial port or TCP and answers\n"
    "client programs on a TCP port (PSB1, PSB2, PSL1, PSL2, CFGB).\n"
    "\n"
    "With a display (and a build with the window) the console window opens; the server\n"
    "starts at once only when automatic start is set, and the program then sits in the tray.\n"
    "\n"
    "  --check      read the settings as the program would and list every value it will not\n"
    "               use as written; exit status 1 when there is one (only reads)\n"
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
    // second at most.
    TBoundedWriter::Instance().Flush(1000);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv)
{
    bool headless = false;
    bool verifica = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--check") {
            verifica = headless = true;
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
#ifdef SERVIDOR_WITH_WINDOW
    // The window where there is a display (or a platform asked for by name).
    const bool janela = !headless && (qEnvironmentVariableIsSet("DISPLAY") ||
                                      qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
                                      qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
#else
    (void)headless;  // a build without the window always runs headless
#endif

    // SIGINT and SIGTERM are taken as events of the main loop; blocked before any thread exists
    // so that every thread inherits the mask.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);
    RaiseDescriptorLimit();
    std::signal(SIGPIPE, SIG_IGN);

    // The kind of application object is chosen before either exists.
    std::unique_ptr<QCoreApplication> app;
#ifdef SERVIDOR_WITH_WINDOW
    TJanelaUserInterface uiJanela;
    if (janela) {
        app = std::make_unique<QApplication>(argc, argv);
        // A box closed while the window sits in the tray must not end the program.
        QApplication::setQuitOnLastWindowClosed(false);
    }
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    const QString pastaPrograma = QCoreApplication::applicationDirPath();
    if (verifica) {
        // Only reads: no logging start-up, no lock, no file written, no box.
        TVerificacaoConfiguracao verificacao(pastaPrograma, QDir::currentPath());
        const bool ok = verificacao.Executa();
        for (const QString& linha : verificacao.Linhas())
            std::puts(linha.toUtf8().constData());
        return ok ? 0 : 1;
    }
    startLogging(pastaPrograma);

    THeadlessUserInterface ui;
    SetUserInterface(&ui);
#ifdef SERVIDOR_WITH_WINDOW
    if (janela)
        SetUserInterface(&uiJanela);
#endif
    TMainThreadExecutor::Instance();

    TInstanceLock instancia(QStringLiteral("InstanciaIniciada"));
    if (instancia.Result() == TInstanceLock::TResult::HeldByAnother) {
        UserInterface().MessageBox(QStringLiteral("Atención el programa ya está abierto!"),
                                   QStringLiteral("Atención"), TMsgIcon::Information);
        Sai(1);
    }

    // Never destroyed: see Sai.
    auto* form = new TFormServidor(pastaPrograma, QDir::currentPath());
    const int fdSinais = signalfd(-1, &sinais, SFD_CLOEXEC | SFD_NONBLOCK);
    QSocketNotifier notificador(fdSinais, QSocketNotifier::Read);

#ifdef SERVIDOR_WITH_WINDOW
    if (janela) {
        // Never destroyed either: "Cerrar" and the signals end the process at once, without
        // the stop and without saving, as the tray's "Cerrar" always has.
        auto* formJanela = new TJanelaServidor(*form);
        uiJanela.SetJanela(formJanela);
        formJanela->OnFechar = [] { Sai(0); };
        QObject::connect(&notificador, &QSocketNotifier::activated, [] { Sai(0); });
        formJanela->Cria();
        app->exec();
        Sai(0);
    }
#endif

    QObject::connect(&form->Status, &TStatusLog::EntradaAdicionada,
                     [&ui](const QString& entry) { ui.StatusAdded(entry); });
    QObject::connect(form, &TFormServidor::LeituraFalhou, [&ui](const QString& mensagem) { ui.ErrorLine(mensagem); });
    // Failures the user can mend (a marked settings file, a port taken or out of range, a
    // device without permission) get a line of their own beside their WARNING record.
    SetNoticeSink([&ui](const QString& linha) { ui.ErrorLine(linha); });

    if (!Guarded([&] { form->FormCreate(); }))
        Sai(2);
    // Headless: the server is started once, at once, whatever Inicializar says; a first start
    // that fails ends the program, so a service manager sees it.
    form->IniciaServidor();
    if (!form->S_Server.Active())
        Sai(2);

    TSystemdNotifier servico;
    servico.Ready();
    servico.Status(form->ResumoEstado());
    QTimer estado;
    QObject::connect(&estado, &QTimer::timeout, [&] { servico.Status(form->ResumoEstado()); });
    estado.start(1000);
    QObject::connect(&notificador, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info{};
        while (::read(fdSinais, &info, sizeof info) == ssize_t(sizeof info)) {
        }
        servico.Stopping();
        Guarded([&] { form->ParaServidor(); });
        Sai(0);
    });

    app->exec();
    Sai(0);
}
