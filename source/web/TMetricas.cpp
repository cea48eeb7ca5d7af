/*
 * Builds the metrics page in the Prometheus text format: TMetricas::Texto walks a web snapshot
 * (TRetratoWeb) and, through the TTexto helper, appends each family's HELP and TYPE lines and then
 * its samples to one byte array. Per-scale families carry the label scale="1" or scale="2". The
 * process figures are read from /proc/self/stat and /proc/stat by TProcesso on every call, and the
 * descriptor counts come from /proc/self/fd and getrlimit. Nothing is kept between calls; the
 * caller passes in the web connection count, the subscriber count and the current time in
 * milliseconds.
 */
#include "web/TMetricas.h"

#include <QDir>
#include <QFile>
#include <sys/resource.h>
#include <utility>
#include <unistd.h>

#include "platform/FechosPorLimite.h"
#include "web/TRetratoWeb.h"

namespace {

// Collects the page in F; a family's Familia must come before its Amostra lines, since the format
// groups samples under their HELP and TYPE header.
class TTexto {
public:
    // The HELP and TYPE lines of a family.
    void Familia(const char* nome, const char* tipo, const char* ajuda)
    {
        F += QByteArray("# HELP ") + nome + ' ' + ajuda + "\n# TYPE " + nome + ' ' + tipo + '\n';
    }
    void Amostra(const char* nome, const QByteArray& rotulos, const QByteArray& valor)
    {
        // Writes name{labels} value, with no braces when there are no labels; for example,
        // Amostra("x", "scale=\"1\"", "5") appends x{scale="1"} 5.
        F += nome;
        if (!rotulos.isEmpty())
            F += '{' + rotulos + '}';
        F += ' ' + valor + '\n';
    }
    // One sample per scale, from a field of the scale's snapshot.
    template <class Valor>
    void PorBalanca(const TRetratoWeb& r, const char* nome, const char* tipo, const char* ajuda, Valor valor)
    {
        Familia(nome, tipo, ajuda);
        // The loop is fixed at two scales. The header is written even when neither scale yields a
        // value.
        for (int i = 0; i < 2; ++i) {
            const QByteArray v = valor(r.Balancas[std::size_t(i)]);
            // A null QByteArray from valor means the scale has nothing to report, so its sample is
            // left out rather than written empty.
            if (!v.isNull())
                Amostra(nome, Balanca(i), v);
        }
    }
    // The index is zero-based and the label one-based: Balanca(0) gives scale="1".
    static QByteArray Balanca(int i) { return "scale=\"" + QByteArray::number(i + 1) + '"'; }

    QByteArray F;
};

// A bool passed here converts to 0 or 1, which is how the flag-like gauges get their values.
QByteArray Numero(quint64 n) { return QByteArray::number(n); }

// What the kernel says of this process: CPU seconds, resident and virtual bytes, start time.
struct TProcesso {
    double Cpu = 0;
    double Inicio = 0;
    quint64 Residente = 0;
    quint64 Virtual = 0;
    bool Lido = false;

    // Lido stays false, and every figure stays 0, if either file fails to open or stat has fewer
    // than 22 fields after the command.
    TProcesso()
    {
        QFile stat(QStringLiteral("/proc/self/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return;
        const QByteArray linha = stat.readAll();
        // The fields after the command, which may hold blanks and parentheses itself.
        const QList<QByteArray> campos = linha.mid(linha.lastIndexOf(')') + 2).split(' ');
        if (campos.size() < 22)
            return;
        // Converts ticks to seconds: with 100 ticks per second, 150 user and 50 system ticks give
        // 2.0 CPU seconds.
        const double tique = double(::sysconf(_SC_CLK_TCK));
        Cpu = (campos[11].toDouble() + campos[12].toDouble()) / tique;
        Virtual = campos[20].toULongLong();
        // The resident size is reported in pages, so it is multiplied by the page size to give
        // bytes.
        Residente = campos[21].toULongLong() * quint64(::sysconf(_SC_PAGESIZE));
        QFile sistema(QStringLiteral("/proc/stat"));
        if (!sistema.open(QIODevice::ReadOnly))
            return;
        for (const QByteArray& l : sistema.readAll().split('\n'))
            if (l.startsWith("btime "))
                Inicio = l.mid(6).trimmed().toDouble() + campos[19].toDouble() / tique;
        // This is set once /proc/stat opens, whether or not a btime line was found; Inicio stays 0
        // in that case.
        Lido = true;
    }
};

}  // namespace

QByteArray TMetricas::Texto(const TRetratoWeb& r, int conexoesWeb, int assinantes, qint64 agora)
{
    using B = TRetratoWeb::TBalanca;
    TTexto t;
    t.Familia("servidor_serial_build_info", "gauge", "The program's version; always 1.");
    t.Amostra("servidor_serial_build_info", "version=\"" SERVIDOR_VERSION "\"", "1");
    t.PorBalanca(r, "servidor_serial_scale_in_use", "gauge", "1 when the scale is in use (scale 2: NBalanca is 2).",
                 [](const B& b) { return Numero(b.EmUso); });
    t.PorBalanca(r, "servidor_serial_scale_configured", "gauge", "1 when the scale has a serial or Ethernet origin.",
                 [](const B& b) { return Numero(b.Configurada); });
    t.PorBalanca(r, "servidor_serial_weight", "gauge",
                 "The stable weight PSB answers, in the scale's own units; none without an origin.",
                 [](const B& b) { return b.Peso.isEmpty() ? QByteArray() : b.Peso; });
    t.PorBalanca(r, "servidor_serial_passed_zero", "gauge", "1 when the scale passed through zero since the last clear.",
                 [](const B& b) { return b.PassouZero < 0 ? QByteArray() : Numero(b.PassouZero); });
    t.Familia("servidor_serial_scale_status", "gauge", "The scale's state as STB tells it: 1 for the current one.");
    // Every scale gets one sample per state in kEstadosBalanca, valued 1 for its current state and
    // 0 for the rest.
    for (int i = 0; i < 2; ++i)
        for (const TEstadoBalanca estado : kEstadosBalanca)
            t.Amostra("servidor_serial_scale_status", TTexto::Balanca(i) + ",status=\"" + TextoEstado(estado) + '"',
                      Numero(r.Balancas[std::size_t(i)].Estado == estado));
    t.PorBalanca(r, "servidor_serial_last_data_age_seconds", "gauge", "Seconds since bytes last came from the scale.",
                 [agora](const B& b) {
                     // A negative UltimaRecepcao means nothing has been received yet. Otherwise
                     // the age is in seconds: agora 5000 and last 3750 give "1.250".
                     return b.UltimaRecepcao < 0 ? QByteArray()
                                                 : QByteArray::number(double(agora - b.UltimaRecepcao) / 1000.0, 'f', 3);
                 });
    t.PorBalanca(r, "servidor_serial_received_bytes_total", "counter", "Bytes received from the scale.",
                 [](const B& b) { return Numero(b.Bytes); });
    t.PorBalanca(r, "servidor_serial_received_telegrams_total", "counter",
                 "Telegrams received: framed packets of a serial scale, receives of an Ethernet scale.",
                 [](const B& b) { return Numero(b.Telegramas); });
    t.PorBalanca(r, "servidor_serial_stable_weights_total", "counter", "Stable weights stored.",
                 [](const B& b) { return Numero(b.PesosGravados); });
    t.PorBalanca(r, "servidor_serial_reader_restarts_total", "counter", "Restarts of the scale's reader by the watchdog.",
                 [](const B& b) { return Numero(b.Reinicios); });
    // Only scales read by a format have flags, and only once a telegram of it was read.
    bool bandeiras = false;
    for (int i = 0; i < 2; ++i) {
        const B& b = r.Balancas[std::size_t(i)];
        if (b.Formato.isEmpty() || !b.Leitura.Valido)
            continue;
        // std::exchange returns false only on the first qualifying scale, so the flag family's
        // header is written once, and not at all when no scale qualifies.
        if (!std::exchange(bandeiras, true))
            t.Familia("servidor_serial_scale_flag", "gauge",
                      "The latest telegram's flags of a scale read by a format: 1 while set.");
        // Eight flags per scale, each labelled by its name at the same index in kBandeiras.
        const std::array<bool, 8> valores = TRetratoWeb::Bandeiras(b);
        for (std::size_t f = 0; f < valores.size(); ++f)
            t.Amostra("servidor_serial_scale_flag",
                      TTexto::Balanca(i) + ",flag=\"" + TRetratoWeb::kBandeiras[f] + '"', Numero(valores[f]));
    }
    t.Familia("servidor_serial_scale_commands_total", "counter",
              "Zero and tare commands to the scale, by how they ended.");
    // The index into Comandos is taken as a TRespostaComando, and that response's text,
    // lowercased, is the result label.
    for (int i = 0; i < 2; ++i)
        for (std::size_t c = 0; c < r.Balancas[std::size_t(i)].Comandos.size(); ++c)
            t.Amostra("servidor_serial_scale_commands_total",
                      TTexto::Balanca(i) + ",result=\"" +
                          QByteArray(TextoRespostaComando(TRespostaComando(c))).toLower() + '"',
                      Numero(r.Balancas[std::size_t(i)].Comandos[c]));
    const TRetratoWeb::TDiario& d = r.Diario;
    t.Familia("servidor_serial_weighings_total", "counter", "Weighings registered in the journal since the start.");
    for (int i = 0; i < 2; ++i)
        t.Amostra("servidor_serial_weighings_total", TTexto::Balanca(i), Numero(d.Pesagens[std::size_t(i)]));
    t.Familia("servidor_serial_journal_last_id", "gauge",
              "The newest record's number in the weighing journal; 0 for none.");
    t.Amostra("servidor_serial_journal_last_id", {}, QByteArray::number(qint64(d.UltimoNumero)));
    t.Familia("servidor_serial_journal_writable", "gauge", "1 when the journal's latest commit or check succeeded.");
    t.Amostra("servidor_serial_journal_writable", {}, Numero(d.Gravavel));
    t.Familia("servidor_serial_settings_events_total", "counter",
              "The journal's counter of settings events (weight-relevant settings changed).");
    t.Amostra("servidor_serial_settings_events_total", {}, QByteArray::number(qint64(d.EventosConfiguracao)));
    t.Familia("servidor_serial_tcp_clients", "gauge", "Raw-TCP clients connected.");
    t.Amostra("servidor_serial_tcp_clients", {}, Numero(r.ClientesTcp));
    t.Familia("servidor_serial_tcp_requests_total", "counter", "Raw-TCP requests by command; any other text is other.");
    for (const auto& [comando, pedidos] : r.Pedidos)
        t.Amostra("servidor_serial_tcp_requests_total", "command=\"" + comando + '"', Numero(pedidos));
    t.Familia("servidor_serial_web_connections", "gauge", "Connections to the web port, WebSocket ones included.");
    t.Amostra("servidor_serial_web_connections", {}, Numero(quint64(conexoesWeb)));
    t.Familia("servidor_serial_web_subscribers", "gauge", "WebSocket subscribers of /v1/stream.");
    t.Amostra("servidor_serial_web_subscribers", {}, Numero(quint64(assinantes)));
    t.Familia("servidor_serial_connections_closed_total", "counter",
              "Connections closed for going over a limit, by side (raw or web) and reason.");
    // Every side and reason pair is written, zeros included, so each series exists before the
    // first close.
    for (int l = 0; l < kLadosConexao; ++l)
        for (int m = 0; m < kMotivosFecho; ++m) {
            const auto lado = TLadoConexao(l);
            const auto motivo = TMotivoFecho(m);
            t.Amostra("servidor_serial_connections_closed_total",
                      QByteArray("side=\"") + NomeLado(lado) + "\",reason=\"" + NomeMotivo(motivo) + '"',
                      Numero(FechosPorLimite(lado, motivo)));
        }

    const TProcesso p;
    // All four process families depend on TProcesso having read both files.
    if (p.Lido) {
        t.Familia("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
        t.Amostra("process_cpu_seconds_total", {}, QByteArray::number(p.Cpu, 'f', 2));
        t.Familia("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        t.Amostra("process_resident_memory_bytes", {}, Numero(p.Residente));
        t.Familia("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
        t.Amostra("process_virtual_memory_bytes", {}, Numero(p.Virtual));
        t.Familia("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
        t.Amostra("process_start_time_seconds", {}, QByteArray::number(p.Inicio, 'f', 2));
    }
    t.Familia("process_open_fds", "gauge", "Number of open file descriptors.");
    // Subtracts the two entries "." and ".." that the directory count includes.
    t.Amostra("process_open_fds", {}, Numero(quint64(QDir(QStringLiteral("/proc/self/fd")).count()) - 2));
    rlimit limite{};
    // Reports the soft limit; the family is left out if getrlimit fails.
    if (::getrlimit(RLIMIT_NOFILE, &limite) == 0) {
        t.Familia("process_max_fds", "gauge", "Maximum number of open file descriptors.");
        t.Amostra("process_max_fds", {}, Numero(quint64(limite.rlim_cur)));
    }
    return t.F;
}
