// The CPU cost of reading one reading period of N telegrams, per telegram: each telegram format
// through LeTelegramas beside the digit-run extraction (LimpaPeso with the default expression)
// of as many telegrams of the digit-run kind. The logging is started with its default
// configuration, as in the program. The cases alternate in rounds and each prints the median
// of its rounds, in thread CPU time, so the other programs on the machine count little.
//
//   formato_custo [--telegramas 5,50] [--rodadas 7] [--ms 150] [--formato NAME]
//
// --formato measures the digit runs and that one format only (for a profile).
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "Log/UKrLog.h"
#include "Percentil.h"
#include "scale/TPesoEstavel.h"

namespace {

const QString kExpressaoPadrao = QStringLiteral("\\d\\d\\d\\d\\d+");
// What an installer would write for an indicator of the "ST,GS,+0001.520kg" kind.
const QString kExpressaoFormato = QStringLiteral(
    "^(?:ST|(?<motion>US)),(?:GS|(?<net>NT)),(?<weight>[-+ ]?[\\d.]+)\\s*(?<unit>[a-z]+)$");

double CpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

QByteArray Toledo(bool checksum)
{
    // A: six digits, no dummy zeros, increment 1; B: gross, positive, stable, kg; C: plain.
    QByteArray t = QByteArrayLiteral("\x02*0 001520000000\r");
    if (checksum) {
        unsigned soma = 0;
        for (const char c : t)
            soma += static_cast<unsigned char>(c);
        t.append(char((0x80 - (soma & 0x7F)) & 0x7F));
    }
    return t;
}

struct Caso {
    const char* Nome;
    QString Formato;       // empty: the digit runs
    QString Expressao;
    QByteArray Telegrama;  // one telegram, its end included
};

// ns of CPU per telegram for one period of n telegrams, over about ms of CPU.
double Mede(const Caso& caso, int n, double ms)
{
    TPesoEstavel peso(QStringLiteral("Bascula1"), true, kExpressaoPadrao);
    peso.SetPosicaoInicial(1);
    peso.SetOnNovoPeso([](TPesoEstavel*) {});
    QByteArray bytes;
    for (int i = 0; i < n; ++i)
        bytes += caso.Telegrama;
    const QString texto = QString::fromLatin1(bytes);
    std::function<void()> passo;
    if (caso.Formato.isEmpty()) {
        passo = [&] { peso.LimpaPeso(texto); };
    } else {
        peso.DefineFormato(caso.Formato, caso.Expressao);
        passo = [&] { peso.LeTelegramas(bytes); };
    }
    const quint64 guardados = peso.PesosGuardados();
    passo();  // the compiled expressions and the unit of reference exist from here on
    if (n >= 4 && peso.PesosGuardados() == guardados) {
        std::fprintf(stderr, "formato_custo: %s stored no weight from %d telegrams\n", caso.Nome, n);
        std::exit(1);
    }
    long voltas = 0;
    const double inicio = CpuNs();
    double agora = inicio;
    while (agora - inicio < ms * 1e6) {
        for (int i = 0; i < 16; ++i)
            passo();
        voltas += 16;
        agora = CpuNs();
    }
    return (agora - inicio) / double(voltas) / double(n);
}

std::vector<int> Lista(const char* texto)
{
    std::vector<int> v;
    for (const char* p = texto; *p;) {
        v.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> quantos{5, 50};
    int rodadas = 7;
    double ms = 150;
    std::string so;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--telegramas")
            quantos = Lista(argv[i + 1]);
        else if (a == "--rodadas")
            rodadas = std::atoi(argv[i + 1]);
        else if (a == "--ms")
            ms = std::atof(argv[i + 1]);
        else if (a == "--formato")
            so = argv[i + 1];
        else {
            std::fprintf(stderr, "formato_custo: unknown option %s\n", a.c_str());
            return 2;
        }
    }

    QTemporaryDir pasta;
    startLogging(pasta.path());
    // The digit-run case first: the others are put against it.
    std::vector<Caso> casos{
        {"digit runs", {}, {}, QByteArrayLiteral("  001520 kg\r")},
        {"toledo", QStringLiteral("toledo"), {}, Toledo(false)},
        {"toledo-cks", QStringLiteral("toledo-cks"), {}, Toledo(true)},
        {"sics", QStringLiteral("sics"), {}, QByteArrayLiteral("S S      1.520 kg\r\n")},
        {"stgs", QStringLiteral("stgs"), {}, QByteArrayLiteral("ST,GS,+0001.520kg\r\n")},
        {"expressao", QStringLiteral("expressao"), kExpressaoFormato, QByteArrayLiteral("ST,GS,+0001.520kg\r\n")},
    };

    if (!so.empty())
        casos.erase(std::remove_if(casos.begin() + 1, casos.end(), [&](const Caso& c) { return so != c.Nome; }),
                    casos.end());
    std::printf("CPU per telegram, one period of N telegrams, median of %d rounds; goal: a format "
                "<= 2x the digit runs\n",
                rodadas);
    std::printf("expressao: %s\n", kExpressaoFormato.toUtf8().constData());
    for (const int n : quantos) {
        std::vector<std::vector<double>> amostras(casos.size());
        for (int r = 0; r < rodadas; ++r)
            for (std::size_t c = 0; c < casos.size(); ++c)
                amostras[c].push_back(Mede(casos[c], n, ms));
        const double base = Percentil(amostras[0], 0.5);
        std::printf("N=%d\n", n);
        for (std::size_t c = 0; c < casos.size(); ++c) {
            const double mediana = Percentil(amostras[c], 0.5);
            const double razao = mediana / base;
            std::printf("  %-11s %8.0f ns/telegram  %5.2fx%s\n", casos[c].Nome, mediana, razao,
                        c == 0 ? "" : razao <= 2.0 ? "  within goal" : "  MISSES the goal");
        }
    }
    shutdownLogging();
    return 0;
}
