// Hosts the core's weight server for the load comparison: the server socket with the client
// protocol over it, as the core wires them, scale 1 configured on a serial origin with a stable
// weight of 1520 (so "PSB1" is answered "S1520"), running the Qt main loop until SIGINT or SIGTERM.
//
//   server_host --port 9191
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/TServerSocket.h"
#include "platform/TStatusLog.h"
#include "platform/TSystemdNotifier.h"
#include "scale/TConfiguracaoSerial.h"
#include "scale/TLeSerial.h"
#include "scale/TPacote.h"
#include "scale/TPesoEstavel.h"
#include "server/TProtocoloCliente.h"

namespace {
int stopEvent = -1;
void OnSignal(int)
{
    const uint64_t one = 1;
    (void)!::write(stopEvent, &one, sizeof one);
}
}  // namespace

int main(int argc, char** argv)
{
    int port = 9191;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
    RaiseDescriptorLimit();

    QCoreApplication app(argc, argv);
    stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    QSocketNotifier stop(stopEvent, QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    TServerSocket server(port);
    TStatusLog status;
    std::unique_ptr<TPacote> pacote;
    std::shared_ptr<TPesoEstavel> peso1 =
        std::make_shared<TPesoEstavel>(QStringLiteral("Bascula1"), true, QStringLiteral("\\d\\d\\d\\d\\d+"));
    peso1->LimpaPeso(QStringLiteral("001520\r001520\r001520\r001520\r001520"));
    const std::shared_ptr<TLeSerial> balanca1 =
        TLeSerial::Create(std::make_shared<TConfiguracaoSerial>(), nullptr, peso1, 1000, status);
    const std::shared_ptr<TLeSerial> balanca2;
    const int nBalanca = 1;
    const bool eco = false;
    TProtocoloCliente protocolo({server, status, pacote, balanca1, balanca2, nBalanca, eco, {}, {}});

    server.SetActive(true);
    std::printf("server_host listening on port %d\n", server.LocalPort());
    std::fflush(stdout);
    // The most connections held at once, to show that idle ones were really accepted.
    std::size_t peak = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { peak = std::max(peak, server.ActiveConnections()); });
    sample.start(100);
    app.exec();
    std::printf("server_host: at most %zu connections at once, %zu open at the end\n", peak,
                server.ActiveConnections());
    server.SetActive(false);
    return 0;
}
