// Helper of registro-figures.sh: registrations (PSR1) against the real running program, on
// 127.0.0.1 only.
//
//   registro_figures round-trip --port P --folder DIR [--count 300]
//       once PSR1 registers, alternates a PSR1 round trip on one connection with a bare SQLite
//       insert + commit (the journal's pragmas and columns) in DIR, which is on the disk of the
//       program folder; prints both p50/p99 and their ratio.
//   registro_figures register --port P --rate 20 --seconds S
//       sends PSR1 at that rate on one connection (each reply awaited) and prints how many
//       registered, how many were refused, and the round trip p50/p99.
#include <QCoreApplication>
#include <QRegularExpression>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/LoopbackClient.h"
#include "CommitBruto.h"

namespace {

using namespace figuras_diario;

// "R<id> <weight> <code>" or "E<WORD>": the reply is whole once it matches.
const QRegularExpression kRespostaInteira(QStringLiteral("^(R\\d+ \\d+ [0-9a-f]{12}|E(NONE|DOWN|SILENT|MOTION|STALE|EMPTY|REPEAT|JOURNAL))$"));

// One PSR1 on `fd`, its reply read until whole (no terminator comes); empty after 10 s.
std::string Registra(int fd)
{
    if (::send(fd, "PSR1", 4, MSG_NOSIGNAL) != 4)
        return {};
    std::string resposta;
    const auto fim = Relogio::now() + std::chrono::seconds(10);
    char buffer[256];
    while (Relogio::now() < fim) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return {};
        resposta.append(buffer, std::size_t(n));
        if (kRespostaInteira.match(QString::fromLatin1(resposta)).hasMatch())
            return resposta;
    }
    return {};
}

int Conecta(int porta)
{
    const int fd = ConectaLoopback(porta);
    if (fd < 0) {
        std::perror("connect");
        std::exit(1);
    }
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

int IdaEVolta(int porta, const QString& pasta, int quantos)
{
    const int fd = Conecta(porta);
    // The scale needs a few readings before its weight is stable.
    std::string resposta;
    for (int i = 0; i < 120 && (resposta = Registra(fd)).rfind('R', 0) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (resposta.rfind('R', 0) != 0) {
        std::fprintf(stderr, "registro_figures: PSR1 never registered (last reply '%s')\n", resposta.c_str());
        return 1;
    }
    TCommitBruto bruto(pasta);
    std::vector<double> tBruto, tPsr;
    int recusas = 0;
    for (int i = 0; i < quantos; ++i) {
        // Alternating, so that both sides meet the same moments of a shared machine.
        tBruto.push_back(bruto.Um());
        const auto inicio = Relogio::now();
        resposta = Registra(fd);
        const double ms = Ms(Relogio::now() - inicio);
        if (resposta.rfind('R', 0) == 0)
            tPsr.push_back(ms);
        else
            ++recusas;
    }
    ::close(fd);
    const double b50 = Percentil(tBruto, 0.5), b99 = Percentil(tBruto, 0.99);
    const double r50 = Percentil(tPsr, 0.5), r99 = Percentil(tPsr, 0.99);
    std::printf("PSR1 round trip (%d each, alternating)   p50 ms    p99 ms\n", quantos);
    std::printf("  bare SQLite insert + commit         %8.3f  %8.3f\n", b50, b99);
    std::printf("  PSR1 to its R reply                 %8.3f  %8.3f   (%zu registered, %d refused)\n", r50, r99,
                tPsr.size(), recusas);
    std::printf("  ratio PSR1 / bare                   %8.2f  %8.2f   (goal p99 <= 2)\n", r50 / b50, r99 / b99);
    return recusas == 0 ? 0 : 1;
}

int Periodicos(int porta, double ritmo, double segundos)
{
    const int fd = Conecta(porta);
    const auto periodo = std::chrono::duration_cast<Relogio::duration>(std::chrono::duration<double>(1.0 / ritmo));
    const auto fim = Relogio::now() + std::chrono::duration_cast<Relogio::duration>(std::chrono::duration<double>(segundos));
    auto proximo = Relogio::now();
    std::vector<double> tempos;
    std::map<std::string, int> recusas;
    while (Relogio::now() < fim) {
        std::this_thread::sleep_until(proximo);
        proximo += periodo;
        const auto inicio = Relogio::now();
        const std::string resposta = Registra(fd);
        if (resposta.rfind('R', 0) == 0)
            tempos.push_back(Ms(Relogio::now() - inicio));
        else
            ++recusas[resposta.empty() ? "no reply" : resposta];
    }
    ::close(fd);
    std::string textoRecusas;
    for (const auto& [texto, n] : recusas)
        textoRecusas += " " + texto + "=" + std::to_string(n);
    std::printf("registrations registered=%zu in %.0f s p50=%.3fms p99=%.3fms refused:%s\n", tempos.size(), segundos,
                Percentil(tempos, 0.5), Percentil(tempos, 0.99), textoRecusas.empty() ? " none" : textoRecusas.c_str());
    return recusas.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: registro_figures round-trip|register --port P [options]\n");
        return 2;
    }
    const std::string modo = argv[1];
    int porta = 0, quantos = 300;
    double ritmo = 20, segundos = 5;
    QString pasta;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string chave = argv[i];
        if (chave == "--port")
            porta = std::atoi(argv[i + 1]);
        else if (chave == "--count")
            quantos = std::atoi(argv[i + 1]);
        else if (chave == "--rate")
            ritmo = std::atof(argv[i + 1]);
        else if (chave == "--seconds")
            segundos = std::atof(argv[i + 1]);
        else if (chave == "--folder")
            pasta = QString::fromLocal8Bit(argv[i + 1]);
        else {
            std::fprintf(stderr, "registro_figures: unknown option %s\n", chave.c_str());
            return 2;
        }
    }
    if (modo == "round-trip" && porta > 0 && !pasta.isEmpty())
        return IdaEVolta(porta, pasta, quantos);
    if (modo == "register" && porta > 0 && ritmo > 0)
        return Periodicos(porta, ritmo, segundos);
    std::fprintf(stderr, "registro_figures: round-trip needs --port and --folder, register --port\n");
    return 2;
}
