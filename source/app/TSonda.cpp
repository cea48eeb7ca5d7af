#include "app/TSonda.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "app/TFormServidor.h"
#include "config/TConfiguracaoFormato.h"
#include "config/TConfiguracaoGeral.h"
#include "config/TIniFile.h"
#include "config/TframeConfiguracaoSerial.h"
#include "config/TframeConfiguracaoSocket.h"
#include "platform/AnsiText.h"
#include "platform/RodaLaco.h"
#include "platform/ApplicationErrors.h"
#include "platform/MonotonicClock.h"
#include "platform/TComDataPacket.h"
#include "platform/TInstanceLock.h"
#include "platform/TStatusLog.h"
#include "platform/Warnings.h"
#include "scale/TFormatoTelegrama.h"
#include "scale/TLeSerial.h"
#include "scale/TPesoEstavel.h"
#include "scale/TextoZero.h"

namespace {


QString Aspas(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString EscapaTexto(const QString& text) { return TSonda::Escapa(StringToAnsi(text)); }

QChar LetraParidade(TParityBits bits)
{
    switch (bits) {
    case TParityBits::prNone: return QLatin1Char('N');
    case TParityBits::prOdd: return QLatin1Char('O');
    case TParityBits::prEven: return QLatin1Char('E');
    case TParityBits::prMark: return QLatin1Char('M');
    case TParityBits::prSpace: return QLatin1Char('S');
    }
    return QLatin1Char('?');
}

// "9600 8N1", the usual short form of a line's settings.
QString DescreveLinha(const TComPort& porta)
{
    const QString parada = porta.StopBits() == TStopBits::sbTwoStopBits    ? QStringLiteral("2")
                           : porta.StopBits() == TStopBits::sbOne5StopBits ? QStringLiteral("1.5")
                                                                           : QStringLiteral("1");
    return QStringLiteral("%1 %2%3%4").arg(porta.BaudRate()).arg(porta.DataBits()).arg(LetraParidade(porta.Parity().Bits)).arg(parada);
}

bool Imprimivel(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\r' || b == '\n';
}

struct TTentativa {
    QString Linha;
    qint64 Bytes = 0;
    qint64 Imprimiveis = 0;
};

// "-1.520": a weight in the scale's smallest units with its sign and decimal point.
QString PesoComPonto(std::int64_t peso, int decimais)
{
    const quint64 modulo = peso < 0 ? 0 - quint64(peso) : quint64(peso);
    QString digitos = QString::number(modulo);
    if (decimais > 0) {
        if (digitos.size() <= decimais)
            digitos.prepend(QString(decimais + 1 - digitos.size(), QLatin1Char('0')));
        digitos.insert(digitos.size() - decimais, QLatin1Char('.'));
    }
    return (peso < 0 ? QStringLiteral("-") : QString()) + digitos;
}

// What a reading says, in words: "1.520 kg (stable, net)".
QString DescreveLeitura(const TFormatoTelegrama::TLeitura& l)
{
    QStringList sinais;
    const std::pair<bool, const char*> nomes[] = {{l.Estavel, "stable"},      {l.Movimento, "motion"},
                                                  {l.Ocupado, "busy"},        {l.Sobrecarga, "overload"},
                                                  {l.Subcarga, "underload"},  {l.Liquido, "net"},
                                                  {l.Negativo, "negative"}};
    for (const auto& [posto, nome] : nomes)
        if (posto)
            sinais << QLatin1String(nome);
    QString texto = l.TemPeso ? PesoComPonto(l.Peso, l.Decimais) : QStringLiteral("no weight");
    if (l.TemPeso && !l.Unidade.isEmpty())
        texto += QLatin1Char(' ') + l.Unidade;
    if (l.TemTara && l.Tara != 0)
        texto += QStringLiteral(", tare ") + PesoComPonto(l.Tara, l.Decimais);
    if (!sinais.isEmpty())
        texto += QStringLiteral(" (") + sinais.join(QStringLiteral(", ")) + QLatin1Char(')');
    return texto;
}

// "-0.120 kg": a reading's weight with its unit.
QString PesoComUnidade(const TFormatoTelegrama::TLeitura& l)
{
    const QString peso = PesoComPonto(l.Peso, l.Decimais);
    return l.Unidade.isEmpty() ? peso : peso + QLatin1Char(' ') + l.Unidade;
}

// Why a probe shorter than two reading periods has no weight yet, and how long one must be.
QString ProvaCurta(int segundos, int tempo, const char* oque)
{
    const qint64 bastam = (2 * qint64(tempo) + 999) / 1000;
    QString fim = QStringLiteral("no weight yet: a probe of %1 s is shorter than two reading periods (TempoLeituraCom=%2 "
                                 "ms), too short for the extractor to see a whole period's %3: ")
                      .arg(segundos)
                      .arg(tempo)
                      .arg(QLatin1String(oque));
    fim += bastam <= TSonda::kSegundosMaximo
               ? QStringLiteral("probe with --seconds %1 or more").arg(bastam)
               : QStringLiteral("lower TempoLeituraCom, since --seconds goes up to %1").arg(TSonda::kSegundosMaximo);
    return fim;
}

}  // namespace

// What the settings say about the scale to probe.
struct TSonda::TAjustes {
    int Balanca = 1;
    QString N;  // "1" or "2", as in the keys' suffixes
    TConfiguracaoGeral Geral;
    QString Tipo;  // TipoLeituraOrigem_BL<N>
    bool Serial = true;
    int Tempo = 0;  // the reading period, as a start takes it
    double Posicao = 1;
    double Tamanho = 0;
    QByteArray Comando;
    int Intervalo = 0;
    std::shared_ptr<TConfiguracaoSerial> Porta;
    std::shared_ptr<TConfiguracaoOrigemSocket> Socket;
    QString Painel;           // the panel's section
    QString ArquivoPainel;    // the file that holds it
    bool PainelSemOrigem = false;  // the section lacks Port or IpOrigem
    TConfiguracaoFormato Formato;  // Formato_BL<N> and its expression
    bool ComFormato = false;       // one is named, usable or not
    std::optional<QString> ErroFormato;  // why the named one cannot be used
    // The server's extractor for the scale, built as a start builds it.
    std::shared_ptr<TPesoEstavel> Peso;
};

// What the probe gathers while the reader runs. Kept on the heap: a reader that outlives the
// bounded wait still refers to its status log and extractor field, so they are then left alone.
struct TSonda::TSessao {
    std::shared_ptr<TConfiguracaoSerial> Porta;
    std::shared_ptr<TConfiguracaoOrigemSocket> Socket;
    TStatusLog Status;
    std::shared_ptr<TPesoEstavel> Peso;
    // Declared after the port, so they are unlinked before it goes.
    TComDataPacket Bruto;    // every chunk as it comes, before any framing
    TComDataPacket Quadros;  // the panel's start and stop strings, as the reader frames
    qint64 Bytes = 0;
    int Pacotes = 0;
    int Polls = 0;
    int Leituras = 0;           // polls with text from the scale
    bool AlgumCasou = false;    // some run of such a poll matched the expression
    // Most readings in one such poll, the first poll aside: it comes at once after the opening,
    // before a whole period has gathered anything.
    qsizetype MaiorLeituras = 0;
    // The rate the readings came at: those of the polls after the first, over the time from the
    // first poll to the last.
    qsizetype LeiturasDepoisDoPrimeiro = 0;
    qint64 InicioPolls = 0;
    qint64 FimPolls = 0;
    bool LeituraNumerica = false;  // some reading was digits
    bool PollZero = false;      // the current poll is the reader's zero text
    int PesosReais = 0;
    int PesosZero = 0;
    QString UltimoPeso;
    QString PassouZero;
    bool Terminou = false;
    // Each named format fed the bytes in the order they came, to tell which one the scale
    // speaks; its own buffer keeps what a telegram not yet complete has brought.
    struct TReconhecimento {
        std::unique_ptr<TFormatoTelegrama> Formato;
        qint64 Enquadrados = 0;
        qint64 Validos = 0;
        bool TemUltima = false;
        TFormatoTelegrama::TLeitura Ultima;
    };
    std::vector<TReconhecimento> Formatos;
    // With a format: the telegrams of the current poll as the extractor read them, and the
    // counts the verdict is told from.
    QList<std::pair<QByteArray, TFormatoTelegrama::TLeitura>> TelegramasPoll;
    qint64 Telegramas = 0;   // framed
    qint64 DoFormato = 0;    // that read as the format
    qint64 ComPeso = 0;      // of those, carrying a weight
    qint64 Utilizaveis = 0;  // of those, one the extractor may store from
    qint64 Movimento = 0;
    qint64 Ocupado = 0;
    qint64 Sobrecarga = 0;
    qint64 Subcarga = 0;
    bool TemUltimaEstavel = false;
    TFormatoTelegrama::TLeitura UltimaEstavel;
};

TSonda::TSonda(QString programFolder, QString workingDirectory, TSaida saida)
    : FPastaPrograma(std::move(programFolder)), FPastaTrabalho(std::move(workingDirectory)), FSaida(std::move(saida))
{
}

QString TSonda::Escapa(QByteArrayView bytes)
{
    static const char kHex[] = "0123456789ABCDEF";
    QString texto;
    texto.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\')
            texto += QLatin1String("\\\\");
        else if (b == '\r')
            texto += QLatin1String("\\r");
        else if (b == '\n')
            texto += QLatin1String("\\n");
        else if (b == '\t')
            texto += QLatin1String("\\t");
        else if (b >= 0x20 && b <= 0x7E)
            texto += QLatin1Char(char(b));
        else
            texto += QLatin1String("\\x") + QLatin1Char(kHex[b >> 4]) + QLatin1Char(kHex[b & 0xF]);
    }
    return texto;
}

int TSonda::Executa(int balanca, int segundos, bool varredura)
{
    if (balanca != 1 && balanca != 2) {
        Linha(QStringLiteral("There is no scale %1: give 1 or 2.").arg(balanca));
        return 2;
    }
    // Without the logging start-up the warnings would go nowhere; here they are part of the
    // answer: a settings file with a byte-order mark, what to mend about a port that does not
    // open (a Windows port name, the group dialout), an expression past its bound of effort.
    SetWarningSink([this](const QString& origem, const QString& metodo, const QString& texto) {
        Linha(QStringLiteral("warning (%1.%2): %3").arg(origem, metodo, texto));
    });
    struct TFimAvisos {
        ~TFimAvisos() { SetWarningSink({}); }
    } fimAvisos;

    TAjustes a;
    if (!LeAjustes(balanca, a))
        return kSemPeso;
    // Only once the settings can be probed; held while probing, so a server cannot start
    // meanwhile and find its scale taken.
    TInstanceLock instancia(QStringLiteral("InstanciaIniciada"));
    if (instancia.Result() == TInstanceLock::TResult::HeldByAnother) {
        Linha(QStringLiteral("The server is running (its single-instance lock is held): stop it before probing, "
                             "so the probe does not take its scale."));
        return kSemPeso;
    }
    DescreveAjustes(a, segundos, varredura);
    if (varredura && a.Serial)
        Varre(*a.Porta, a.Comando, a.Intervalo);

    auto sessao = std::make_unique<TSessao>();
    const std::shared_ptr<TLeSerial> leitor = Escuta(a, *sessao, segundos);
    const TVeredicto veredicto = Veredicto(a, *sessao, *leitor, segundos);
    MostraFormatos(a, *sessao);
    Linha(veredicto.Linha);
    // A reader still inside a step would find its log and extractor field gone.
    if (!leitor->Finished())
        (void)sessao.release();
    return veredicto.Status;
}

bool TSonda::LeAjustes(int balanca, TAjustes& a)
{
    const QString caminho = TFormServidor::CaminhoConfiguracao(FPastaPrograma);
    if (!QFileInfo::exists(caminho)) {
        const QString exemplo = QDir(FPastaPrograma).filePath(QStringLiteral("ConfigSerial.ini.example"));
        Linha(QStringLiteral("%1 does not exist: there are no settings to probe (the probe creates no file). "
                             "Copy the example %2 to it and edit it, then probe again.")
                  .arg(caminho, QFileInfo::exists(exemplo)
                                    ? exemplo
                                    : QStringLiteral("ConfigSerial.ini.example (beside the installed program, "
                                                     "or packaging/ in the sources)")));
        return false;
    }
    a.Balanca = balanca;
    a.N = QString::number(balanca);
    QString origem[2];
    try {
        TIniFile ini(caminho);
        a.Geral.Carregar(ini, QStringLiteral("GERAL"), origem[0], origem[1]);
        // The panels' file in the working directory, before any port is opened.
        TIniFile(TFormServidor::CaminhoConfiguracao(FPastaTrabalho)).CheckReadable();
    } catch (const EIniFileReadError& e) {
        Linha(e.Message());
        return false;
    }
    const TConfiguracaoGeral& c = a.Geral;
    a.Tipo = origem[balanca - 1];
    const TOrigem origemBalanca = OrigemBalanca(a.Tipo);
    if (origemBalanca == TOrigem::Nenhuma) {
        Linha(QStringLiteral("Scale %1 has no origin: TipoLeituraOrigem_BL%1=%2 begins with neither \"S\" (serial) "
                             "nor \"E\" (Ethernet), with case.")
                  .arg(a.N, a.Tipo));
        return false;
    }
    a.Serial = origemBalanca == TOrigem::Serial;
    try {
        a.Tempo = TFormServidor::PeriodoLeitura(c.TempoLeituraCom);
    } catch (...) {
        Linha(QStringLiteral("TempoLeituraCom=%1: %2; the server does not start.")
                  .arg(c.TempoLeituraCom, ExceptionMessage(std::current_exception())));
        return false;
    }
    a.Posicao = balanca == 1 ? c.PosicaoInicial_BL1 : c.PosicaoInicial_BL2;
    a.Tamanho = balanca == 1 ? c.TamanhoString_BL1 : c.TamanhoString_BL2;
    a.Comando = ComandoBalanca(balanca == 1 ? c.ComandoLeitura_BL1 : c.ComandoLeitura_BL2);
    a.Intervalo = TLeSerial::IntervaloUsado(balanca == 1 ? c.IntervaloComando_BL1 : c.IntervaloComando_BL2);
    a.Formato = TConfiguracaoFormato::De(c, balanca);
    a.ComFormato = !a.Formato.Formato.trimmed().isEmpty();
    a.Peso = TFormServidor::NovoPesoBalanca(c, balanca, a.Posicao, a.Tamanho, a.ErroFormato);
    // The panels only read their sections; a missing one leaves their defaults, as for the server.
    if (a.Serial) {
        TframeConfiguracaoSerial painel(QStringLiteral("frameConfiguracaoSerialBL") + a.N, FPastaTrabalho);
        a.Painel = painel.Name();
        a.ArquivoPainel = painel.CaminhoArquivo();
        a.PainelSemOrigem = !TIniFile(a.ArquivoPainel).ValueExists(a.Painel, QStringLiteral("Port"));
        a.Porta = painel.Carregar(a.Painel);
    } else {
        TframeConfiguracaoSocket painel(QStringLiteral("frameConfiguracaoSocketBl") + a.N, FPastaTrabalho);
        a.Painel = painel.Name();
        a.ArquivoPainel = painel.CaminhoArquivo();
        a.PainelSemOrigem = !TIniFile(a.ArquivoPainel).ValueExists(a.Painel, QStringLiteral("IpOrigem"));
        a.Socket = painel.Carregar(a.Painel);
    }
    return true;
}

void TSonda::DescreveAjustes(const TAjustes& a, int segundos, bool varredura)
{
    const TConfiguracaoGeral& c = a.Geral;
    const QString& n = a.N;
    if (!c.EmUso(a.Balanca))
        Linha(QStringLiteral("Note: NBalanca=%1, so the server does not read scale 2.").arg(c.NBalanca));
    if (a.Serial) {
        if (a.PainelSemOrigem)
            Linha(QStringLiteral("[%1] has no Port in %2: the panel's defaults are used, as the server would.")
                      .arg(a.Painel, a.ArquivoPainel));
        if (!a.ComFormato)
            Linha(QStringLiteral("Scale %1: serial %2, %3, start string \"%4\", stop string \"%5\".")
                      .arg(n, a.Porta->Port(), DescreveLinha(*a.Porta), EscapaTexto(a.Porta->startString()),
                           EscapaTexto(a.Porta->stopString())));
        else if (a.Porta->startString().isEmpty() && a.Porta->stopString().isEmpty())
            Linha(QStringLiteral("Scale %1: serial %2, %3.").arg(n, a.Porta->Port(), DescreveLinha(*a.Porta)));
        else
            Linha(QStringLiteral("Scale %1: serial %2, %3; the format frames the telegrams, so the start and stop "
                                 "strings are not used.")
                      .arg(n, a.Porta->Port(), DescreveLinha(*a.Porta)));
    } else {
        if (a.PainelSemOrigem)
            Linha(QStringLiteral("[%1] has no IpOrigem in %2: this scale has no address.").arg(a.Painel, a.ArquivoPainel));
        Linha(QStringLiteral("Scale %1: Ethernet %2:%3.").arg(n, a.Socket->Address(), QString::number(a.Socket->Port())));
    }
    if (a.ComFormato) {
        // The format and expression are the user's text, which may hold a "%": joined, not arg'd.
        QString formato = QStringLiteral("Formato_BL") + n + QLatin1Char('=') + a.Formato.Formato;
        if (a.Formato.Formato.trimmed().toLower() == QLatin1String("expressao"))
            formato += QStringLiteral(", ExpFormato_BL") + n + QLatin1Char('=') + a.Formato.Expressao;
        if (!a.ErroFormato)
            formato += a.Peso->Formato().TemEstabilidade()
                           ? QStringLiteral(", stability by the scale's own word")
                           : QStringLiteral(", stability by four neighbouring weights in one period (no stability word)");
        Linha(formato + QStringLiteral(", UtilizaTolerancia=%1, PassaZero=%2, reading period %3 ms; probing for %4 s.")
                            .arg(QString::number(c.UtilizaTolerancia), QString::number(c.PassaZero ? 1 : 0),
                                 QString::number(a.Tempo), QString::number(segundos)));
        if (a.ErroFormato)
            Linha(QStringLiteral("Formato_BL") + n + QStringLiteral(" cannot be used: ") + *a.ErroFormato +
                  QStringLiteral("; the server reads scale ") + n + QStringLiteral(" but stores no weight from it."));
    } else {
        // In one pass: the expression is the user's text and may hold a "%".
        Linha(QStringLiteral("ExpRegular=%1, UtilizaTolerancia=%2, PassaZero=%3, PosicaoInicial_BL%4=%5, "
                             "TamanhoString_BL%4=%6, reading period %7 ms; probing for %8 s.")
                  .arg(c.ExpRegular, QString::number(c.UtilizaTolerancia), QString::number(c.PassaZero ? 1 : 0), n,
                       QString::number(AsInteger(a.Posicao)), QString::number(AsInteger(a.Tamanho)),
                       QString::number(a.Tempo), QString::number(segundos)));
    }
    if (a.Comando.isEmpty())
        Linha(QStringLiteral("No request (ComandoLeitura_BL%1 is empty): the scale must send on its own.").arg(n));
    else
        Linha(QStringLiteral("Request \"%1\" written every %2 ms (ComandoLeitura_BL%3, IntervaloComando_BL%3).")
                  .arg(Escapa(a.Comando), QString::number(a.Intervalo), n));
    if (!a.Serial && !a.ComFormato && AsInteger(a.Tamanho) > 0)
        Linha(QStringLiteral("Note: over Ethernet with TamanhoString_BL%1 above 0 every poll first waits %2 ms for "
                             "text that only a serial port gathers, so the first weight comes after some %3 s.")
                  .arg(n)
                  .arg(TLeSerial::kLimiteEspera)
                  .arg((TLeSerial::kLimiteEspera + TLeSerial::kAtrasoPrimeiraLeitura) / 1000 + 1));
    if (varredura && !a.Serial)
        Linha(QStringLiteral("--scan does not apply to an Ethernet scale: its line settings are the converter's."));
}

std::shared_ptr<TLeSerial> TSonda::Escuta(const TAjustes& a, TSessao& s, int segundos)
{
    s.Porta = a.Porta;
    s.Socket = a.Socket;
    // The presets only: an expression is the installer's own, set once the format is known.
    for (const QString& nome : TFormatoTelegrama::Nomes()) {
        if (nome.isEmpty() || nome == QLatin1String("expressao"))
            continue;
        TSessao::TReconhecimento r;
        r.Formato = std::make_unique<TFormatoTelegrama>();
        r.Formato->Define(nome);
        s.Formatos.push_back(std::move(r));
    }
    // The server's own extractor and reader, built as a start builds them.
    s.Peso = a.Peso;
    // As the server's start sets it: an unchanged weight is told once a period.
    s.Peso->SetAvisoMinimoMs(a.Tempo);
    if (a.ComFormato)
        s.Peso->SetOnTelegrama([&s](const QByteArray& telegrama, const TFormatoTelegrama::TLeitura& l) {
            s.TelegramasPoll.append({telegrama, l});
            ++s.Telegramas;
            if (!l.Valido)
                return;
            ++s.DoFormato;
            s.ComPeso += l.TemPeso;
            s.Movimento += l.Movimento;
            s.Ocupado += l.Ocupado;
            s.Sobrecarga += l.Sobrecarga;
            s.Subcarga += l.Subcarga;
            // What the extractor takes a weight from: the scale's stable word, or any weight in
            // range for the four-readings rule.
            const bool palavra = s.Peso->Formato().TemEstabilidade();
            if (!l.TemPeso || l.Sobrecarga || l.Subcarga || l.Ocupado || (palavra && (!l.Estavel || l.Movimento)))
                return;
            ++s.Utilizaveis;
            s.TemUltimaEstavel = true;
            s.UltimaEstavel = l;
        });
    s.Peso->SetOnAnalise([this, &a, &s](const TPesoEstavel::TAnalise& analise) { MostraPoll(a, s, analise); });
    s.Peso->SetOnNovoPeso([&s, this](TPesoEstavel* peso) {
        (s.PollZero ? s.PesosZero : s.PesosReais) += 1;
        s.UltimoPeso = peso->PesoEstavel();
        s.PassouZero = peso->GetPassouZero();
        Linha(QStringLiteral("  stable: the server stores %1 (passed through zero: %2)").arg(s.UltimoPeso, s.PassouZero));
    });
    if (a.Serial) {
        s.Bruto.SetOnPacket([this, &s](TComDataPacket&, const QString& pedaco) { Recebido(s, pedaco); });
        s.Bruto.SetComPort(s.Porta.get());
        // A format frames the telegrams itself: the start and stop strings frame nothing.
        if (!a.ComFormato) {
            s.Quadros.SetStartString(s.Porta->startString());
            s.Quadros.SetStopString(s.Porta->stopString());
            s.Quadros.SetOnPacket([&s](TComDataPacket&, const QString&) { ++s.Pacotes; });
            s.Quadros.SetComPort(s.Porta.get());
        }
    }
    QObject::connect(&s.Status, &TStatusLog::EntradaAdicionada, [this](const QString& entrada) {
        for (const QString& parte : entrada.split(QStringLiteral("\r\n")))
            Linha(QStringLiteral("reader: ") + parte);
    });
    const std::shared_ptr<TLeSerial> leitor = TLeSerial::Create(s.Porta, s.Socket, s.Peso, a.Tempo, s.Status);
    leitor->SetComando(a.Comando, a.Intervalo);
    leitor->SetOrdemChegada(s.Peso->TemFormato());
    leitor->SetOnTerminate([&s](TLeSerial&) { s.Terminou = true; });
    leitor->Resume();
    RodaLaco(segundos * 1000, [&s] { return s.Terminou; });
    // Stopped as the server stops it; its last main-thread steps still run, for a bounded time.
    leitor->DoTerminate();
    RodaLaco(5000, [&] { return leitor->Finished(); });
    return leitor;
}

void TSonda::Recebido(TSessao& s, const QString& pedaco)
{
    const QByteArray bytes = StringToAnsi(pedaco);
    s.Bytes += bytes.size();
    Linha(QStringLiteral("received %1 byte(s): %2").arg(bytes.size()).arg(Escapa(bytes)));
    QByteArray telegrama;
    for (TSessao::TReconhecimento& r : s.Formatos) {
        r.Formato->Acrescenta(bytes);
        while (r.Formato->ProximoTelegrama(telegrama)) {
            ++r.Enquadrados;
            const TFormatoTelegrama::TLeitura leitura = r.Formato->Interpreta(telegrama);
            if (!leitura.Valido)
                continue;
            ++r.Validos;
            r.TemUltima = true;
            r.Ultima = leitura;
        }
    }
}

void TSonda::MostraFormatos(const TAjustes& a, const TSessao& s)
{
    // Nothing came: there is nothing to recognise.
    if (s.Bytes == 0)
        return;
    Linha(QStringLiteral("Telegram formats (for Formato_BL%1): how many of the telegrams each frames it reads, "
                         "and the last one read:").arg(a.N));
    for (const TSessao::TReconhecimento& r : s.Formatos) {
        QString linha = QStringLiteral("  %1: %2 of %3").arg(r.Formato->Nome()).arg(r.Validos).arg(r.Enquadrados);
        if (r.TemUltima)
            linha += QStringLiteral("; the last reads ") + DescreveLeitura(r.Ultima);
        Linha(linha);
    }
}

void TSonda::MostraPoll(const TAjustes& a, TSessao& s, const TPesoEstavel::TAnalise& analise)
{
    const bool primeiro = s.Polls++ == 0;
    const qint64 agora = MonotonicMs();
    if (primeiro)
        s.InicioPolls = agora;
    s.FimPolls = agora;
    if (a.ComFormato) {
        MostraTelegramas(a, s, analise, primeiro);
        return;
    }
    s.PollZero = a.Serial && analise.Cru == kTextoZero;
    if (s.PollZero) {
        Linha(QStringLiteral("poll: nothing gathered since the last poll; the reader feeds its zero text"));
    } else if (a.Serial) {
        Linha(QStringLiteral("poll: the reader's text \"%1\"").arg(EscapaTexto(analise.Cru)));
    } else {
        // Over Ethernet what came is what reaches the extractor.
        Recebido(s, analise.Cru);
    }
    // The runs are the digit runs in order, so each is the next one found in the text; the
    // k-th matching run gave the k-th reading.
    const bool corta = AsInteger(a.Tamanho) > 0;
    qsizetype cursor = 0;
    qsizetype leitura = 0;
    for (qsizetype i = 0; i < analise.Pedacos.size(); ++i) {
        const QString& pedaco = analise.Pedacos[i];
        const bool casou = analise.Casaram.value(i);
        const QString corte = casou ? analise.Leituras.value(leitura++) : QString();
        if (pedaco.isEmpty() || s.PollZero)
            continue;
        const qsizetype onde = analise.Cru.indexOf(pedaco, cursor);
        cursor = onde < 0 ? cursor : onde + pedaco.size();
        QString linha = QStringLiteral("  run %1 at %2: ").arg(Aspas(pedaco)).arg(onde + 1);
        if (!casou)
            linha += QStringLiteral("no match");
        else if (corta)
            linha += QStringLiteral("matches ExpRegular; PosicaoInicial/TamanhoString cut %1").arg(Aspas(corte));
        else
            linha += QStringLiteral("matches ExpRegular; taken whole (TamanhoString 0)");
        Linha(linha);
    }
    Linha(QStringLiteral("  %1 reading(s) for the stability check").arg(analise.Leituras.size()));
    if (s.PollZero)
        return;
    ++s.Leituras;
    s.AlgumCasou = s.AlgumCasou || analise.Casaram.contains(true);
    if (!primeiro) {
        s.MaiorLeituras = std::max(s.MaiorLeituras, analise.Leituras.size());
        s.LeiturasDepoisDoPrimeiro += analise.Leituras.size();
    }
    for (const QString& l : analise.Leituras)
        if (!l.isEmpty() && std::all_of(l.begin(), l.end(), [](QChar ch) { return ch.isDigit(); }))
            s.LeituraNumerica = true;
}

void TSonda::MostraTelegramas(const TAjustes& a, TSessao& s, const TPesoEstavel::TAnalise& analise, bool primeiro)
{
    if (analise.Cru.isEmpty())
        Linha(QStringLiteral("poll: nothing came since the last poll"));
    else if (a.Serial)
        Linha(QStringLiteral("poll: the bytes since the last poll \"%1\"").arg(EscapaTexto(analise.Cru)));
    else
        Recebido(s, analise.Cru);
    const QString nome = s.Peso->Formato().Nome();
    for (const auto& [telegrama, l] : std::as_const(s.TelegramasPoll)) {
        QString linha = QStringLiteral("  telegram \"%1\": ").arg(Escapa(telegrama));
        if (!l.Valido)
            linha += QStringLiteral("not a %1 telegram").arg(nome);
        else
            linha += DescreveLeitura(l);
        Linha(linha);
    }
    s.TelegramasPoll.clear();
    if (a.ErroFormato)
        return;
    if (const qsizetype pendentes = s.Peso->Formato().Pendentes(); pendentes > 0)
        Linha(QStringLiteral("  %1 byte(s) wait for the rest of a telegram").arg(pendentes));
    if (!s.Peso->Formato().TemEstabilidade())
        Linha(QStringLiteral("  %1 weight(s) for the stability check").arg(analise.Leituras.size()));
    if (!primeiro) {
        s.MaiorLeituras = std::max(s.MaiorLeituras, analise.Leituras.size());
        s.LeiturasDepoisDoPrimeiro += analise.Leituras.size();
    }
}

TSonda::TVeredicto TSonda::Veredicto(const TAjustes& a, const TSessao& s, const TLeSerial& leitor, int segundos) const
{
    const TConfiguracaoGeral& c = a.Geral;
    const QString& n = a.N;
    if (leitor.FErroConexao)
        return {kSemPeso, QStringLiteral("no weight: the reader failed: %1").arg(leitor.MotivoErro())};
    if (a.ComFormato)
        return VeredictoFormato(a, s, segundos);
    if (s.PesosReais > 0)
        return {kPesoArmazenado,
                QStringLiteral("weight the server would store: %1 (passed through zero: %2)").arg(s.UltimoPeso, s.PassouZero)};

    QString fim;
    if (s.Bytes == 0) {
        fim = a.Serial ? QStringLiteral("nothing received: check the baud rate, the cable, or the start/stop strings")
                       : QStringLiteral("nothing received: check the scale's address and port, and that it sends once "
                                        "connected");
        if (a.Comando.isEmpty())
            fim += QStringLiteral("; a scale that sends only when asked stays silent until its request (in its "
                                  "manual, such as SI\\r\\n) is set in ComandoLeitura_BL%1")
                       .arg(n);
        else
            fim += QStringLiteral(", and that the scale answers the request \"%1\"").arg(Escapa(a.Comando));
        if (s.PesosZero > 0)
            fim += QStringLiteral(" (meanwhile the reader's zero text has the server store %1)").arg(s.UltimoPeso);
        return {kSemPeso, fim};
    }
    if (a.Serial && s.Pacotes == 0) {
        fim = QStringLiteral("no weight: bytes came, but the start/stop strings (\"%1\", \"%2\") framed no telegram")
                  .arg(EscapaTexto(a.Porta->startString()), EscapaTexto(a.Porta->stopString()));
    } else if (qint64(segundos) * 1000 < 2 * qint64(a.Tempo)) {
        // The first poll comes at once after the opening: a shorter probe sees at most one whole
        // period, and may end before it.
        fim = ProvaCurta(segundos, a.Tempo, "readings");
    } else if (!s.AlgumCasou) {
        fim = QStringLiteral("no weight: no run matches ExpRegular (%1)").arg(c.ExpRegular);
    } else if (s.Polls < 2) {
        fim = QStringLiteral("no weight: only the first poll, which comes at once after the opening, ran: probe for "
                             "longer than the reading period (%1 ms)")
                  .arg(a.Tempo);
    } else if (s.MaiorLeituras < 4) {
        fim = QStringLiteral("no weight: fewer than four readings matched in any one reading period (at most %1 in "
                             "%2 ms), so no weight can become stable: the extractor needs four neighbouring readings "
                             "in one period")
                  .arg(s.MaiorLeituras)
                  .arg(a.Tempo);
        const qint64 lapso = s.FimPolls - s.InicioPolls;
        if (s.LeiturasDepoisDoPrimeiro > 0 && lapso > 0) {
            // Five at the rate seen, one to spare for where the period begins; in whole tenths.
            const qint64 periodo = (5 * lapso / s.LeiturasDepoisDoPrimeiro + 99) / 100 * 100;
            fim += QStringLiteral("; at the rate seen (%1 in %2 ms) TempoLeituraCom=%3 would gather five")
                       .arg(s.LeiturasDepoisDoPrimeiro)
                       .arg(lapso)
                       .arg(periodo);
        } else {
            fim += QStringLiteral(": raise TempoLeituraCom");
        }
        if (!a.Comando.isEmpty())
            fim += QStringLiteral(", or lower IntervaloComando_BL") + n;
    } else if (!s.LeituraNumerica) {
        fim = QStringLiteral("no weight: PosicaoInicial_BL%1/TamanhoString_BL%1 cut no digits out of the matching runs")
                  .arg(n);
    } else {
        fim = QStringLiteral("no weight: readings not stable within the tolerance (UtilizaTolerancia=%1)")
                  .arg(c.UtilizaTolerancia);
    }
    if (s.PesosZero > 0)
        fim += QStringLiteral(" (between telegrams the reader's zero text has the server store %1)").arg(s.UltimoPeso);
    return {kSemPeso, fim};
}

TSonda::TVeredicto TSonda::VeredictoFormato(const TAjustes& a, const TSessao& s, int segundos) const
{
    const QString& n = a.N;
    const TPesoEstavel& peso = *s.Peso;
    if (a.ErroFormato)
        return {kSemPeso, QStringLiteral("no weight: Formato_BL") + n + QStringLiteral(" cannot be used: ") + *a.ErroFormato};
    // The first stable telegram since the start stored a weight and set the unit; a later one in
    // another unit stores nothing, and registrations are refused while it is the latest.
    if (peso.UnidadeDiferente() && s.TemUltimaEstavel)
        return {kSemPeso,
                QStringLiteral("no weight: the latest stable telegram reads %1, in another unit or number of decimals "
                               "than the first one since the start (%2): it stores nothing, and registrations are "
                               "refused (EUNIT)")
                    .arg(PesoComUnidade(s.UltimaEstavel), PesoComUnidade(peso.LeituraGuardada()))};
    if (s.PesosReais > 0)
        return {kPesoArmazenado, QStringLiteral("weight the server would store: %1, read as %2 (passed through zero: %3)")
                                     .arg(s.UltimoPeso, DescreveLeitura(peso.LeituraGuardada()), s.PassouZero)};

    const QString nome = peso.Formato().Nome();
    QString fim;
    if (s.Bytes == 0) {
        fim = a.Serial ? QStringLiteral("nothing received: check the baud rate and the cable")
                       : QStringLiteral("nothing received: check the scale's address and port, and that it sends once "
                                        "connected");
        const QByteArray pedido = peso.Formato().Pedido();
        if (!a.Comando.isEmpty())
            fim += QStringLiteral(", and that the scale answers the request \"%1\"").arg(Escapa(a.Comando));
        else if (!pedido.isEmpty())
            fim += QStringLiteral("; a %1 scale that sends only when asked stays silent until its request \"%2\" is "
                                  "set in ComandoLeitura_BL%3")
                       .arg(nome, Escapa(pedido), n);
        else
            fim += QStringLiteral("; a scale that sends only when asked stays silent until its request (in its "
                                  "manual) is set in ComandoLeitura_BL%1")
                       .arg(n);
    } else if (s.DoFormato == 0) {
        fim = s.Telegramas == 0
                  ? QStringLiteral("no weight: %1 byte(s) came, but framed no %2 telegram").arg(s.Bytes).arg(nome)
                  : QStringLiteral("no weight: %1 byte(s) came and framed %2 telegram(s), none of them %3")
                        .arg(s.Bytes)
                        .arg(s.Telegramas)
                        .arg(nome);
        fim += QStringLiteral("; the telegram formats above tell which one the scale speaks");
    } else if (qint64(segundos) * 1000 < 2 * qint64(a.Tempo)) {
        fim = ProvaCurta(segundos, a.Tempo, "telegrams");
    } else if (s.Utilizaveis == 0 && s.Movimento + s.Ocupado + s.Sobrecarga + s.Subcarga > 0) {
        QStringList quais;
        const std::pair<qint64, const char*> contas[] = {{s.Movimento, "in motion"},
                                                         {s.Ocupado, "busy"},
                                                         {s.Sobrecarga, "overload"},
                                                         {s.Subcarga, "underload"}};
        for (const auto& [conta, nomeSinal] : contas)
            if (conta > 0)
                quais << QStringLiteral("%1 %2").arg(conta).arg(QLatin1String(nomeSinal));
        fim = QStringLiteral("no weight: only telegrams that store nothing came: of %1 %2 telegram(s), %3; the "
                             "server stores a weight only from a stable one in range")
                  .arg(s.DoFormato)
                  .arg(nome, quais.join(QStringLiteral(", ")));
    } else if (s.ComPeso == 0) {
        fim = QStringLiteral("no weight: %1 %2 telegram(s) came, none carries a weight").arg(s.DoFormato).arg(nome);
    } else if (!peso.Formato().TemEstabilidade() && s.MaiorLeituras < 4) {
        fim = QStringLiteral("no weight: fewer than four weights in any one reading period (at most %1 in %2 ms): "
                             "without a stability word the extractor needs four neighbouring weights in one period: "
                             "raise TempoLeituraCom")
                  .arg(s.MaiorLeituras)
                  .arg(a.Tempo);
        if (!a.Comando.isEmpty())
            fim += QStringLiteral(", or lower IntervaloComando_BL") + n;
    } else if (!peso.Formato().TemEstabilidade()) {
        fim = QStringLiteral("no weight: weights not stable within the tolerance (UtilizaTolerancia=%1)")
                  .arg(a.Geral.UtilizaTolerancia);
    } else {
        fim = QStringLiteral("no weight: no stable telegram came");
    }
    return {kSemPeso, fim};
}

void TSonda::Varre(const TComPort& salva, const QByteArray& comando, int intervalo)
{
    static constexpr int kTaxas[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    struct TQuadro {
        int DataBits;
        TParityBits Paridade;
    };
    static constexpr TQuadro kQuadros[] = {{8, TParityBits::prNone}, {7, TParityBits::prEven}, {7, TParityBits::prOdd}};

    Linha(QStringLiteral("Scan: one second for each of %1 line settings on %2.")
              .arg(std::size(kTaxas) * std::size(kQuadros))
              .arg(salva.Port()));
    std::vector<TTentativa> tentativas;
    for (const TQuadro& quadro : kQuadros) {
        for (const int taxa : kTaxas) {
            TTentativa t;
            TComPort porta;
            porta.SetPort(salva.Port());
            porta.SetBaudRate(taxa);
            porta.SetDataBits(quadro.DataBits);
            TComParity paridade;
            paridade.Bits = quadro.Paridade;
            porta.SetParity(paridade);
            t.Linha = DescreveLinha(porta);
            TComDataPacket conta;
            conta.SetOnPacket([&t](TComDataPacket&, const QString& pedaco) {
                const QByteArray bytes = StringToAnsi(pedaco);
                t.Bytes += bytes.size();
                t.Imprimiveis += std::count_if(bytes.begin(), bytes.end(), Imprimivel);
            });
            conta.SetComPort(&porta);
            try {
                porta.Open();
            } catch (...) {
                // Another rate will not open it either; the probe tells the reader's failure.
                Linha(QStringLiteral("  %1: %2; scan ended.").arg(t.Linha, ExceptionMessage(std::current_exception())));
                return;
            }
            // A scale that must be asked is asked in every setting, as the reader would ask it.
            auto pede = [&] {
                try {
                    porta.Write(comando);
                } catch (...) {
                    // The probe's own run tells a port that takes nothing.
                }
            };
            QTimer pedido;
            pedido.callOnTimeout(pede);
            if (!comando.isEmpty()) {
                pede();
                pedido.start(intervalo);
            }
            RodaLaco(1000);
            pedido.stop();
            porta.Close();
            Linha(QStringLiteral("  %1: %2 byte(s), %3 printable").arg(t.Linha).arg(t.Bytes).arg(t.Imprimiveis));
            tentativas.push_back(t);
        }
    }
    // The largest share of printable text first (a wrong rate or framing gives garbage); of
    // equal shares, the one that brought more; one that brought nothing last.
    std::stable_sort(tentativas.begin(), tentativas.end(), [](const TTentativa& a, const TTentativa& b) {
        const qint64 esquerda = a.Imprimiveis * std::max<qint64>(b.Bytes, 1);
        const qint64 direita = b.Imprimiveis * std::max<qint64>(a.Bytes, 1);
        if (esquerda != direita)
            return esquerda > direita;
        return a.Imprimiveis > b.Imprimiveis;
    });
    Linha(QStringLiteral("Ranking, the largest share of printable text first:"));
    int posicao = 0;
    for (const TTentativa& t : tentativas) {
        const int porcento = t.Bytes > 0 ? int(100 * t.Imprimiveis / t.Bytes) : 0;
        Linha(QStringLiteral("  %1. %2: %3 of %4 byte(s) printable (%5%)")
                  .arg(++posicao)
                  .arg(t.Linha)
                  .arg(t.Imprimiveis)
                  .arg(t.Bytes)
                  .arg(porcento));
    }
    Linha(QStringLiteral("The panel has now: %1.").arg(DescreveLinha(salva)));
}
