#include "journal/TVerificacaoDiario.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "journal/EDiario.h"
#include "journal/TChaveEstacao.h"
#include "journal/TDiarioPesagens.h"
#include "journal/TLeitorDiario.h"

namespace {

QString Tempo(std::int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

QString Texto(const std::string& bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }

QString DescreveEvento(const TRegistroPesagem& r)
{
    if (r.Tipo == TRegistroPesagem::TTipo::Purga)
        return QStringLiteral("purge record %1 %2: weighings up to %3 removed, the last with hash %4")
            .arg(r.Numero)
            .arg(Tempo(r.TempoMs))
            .arg(r.UltimoRemovido)
            .arg(TRegistroPesagem::Hex(r.HashUltimoRemovido));
    QStringList mudancas;
    for (const TRegistroPesagem::TMudanca& m : r.Mudancas)
        mudancas << QStringLiteral("%1 '%2' -> '%3'").arg(Texto(m.Chave), Texto(m.Antigo), Texto(m.Novo));
    // Scale 0 is the station's own settings (the retention).
    const QString quem = r.Balanca == 0 ? QStringLiteral("station") : QStringLiteral("scale %1").arg(r.Balanca);
    return QStringLiteral("settings event %1 record %2 %3 %4: %5")
        .arg(r.ContadorEventos)
        .arg(r.Numero)
        .arg(Tempo(r.TempoMs))
        .arg(quem, mudancas.join(QStringLiteral(", ")));
}

// Records read and waiting for their hashes to be checked.
struct TLote {
    static constexpr std::size_t kTamanho = 1024;
    std::vector<TRegistroPesagem> Registros = std::vector<TRegistroPesagem>(kTamanho);
    std::vector<char> HashConfere = std::vector<char>(kTamanho);
    std::size_t Quantos = 0;

    void Acrescenta(const TRegistroPesagem& r) { Registros[Quantos++] = r; }  // buffers reused
    void CalculaHashes()
    {
        thread_local std::string calculado;
        for (std::size_t i = 0; i < Quantos; ++i)
            HashConfere[i] = Registros[i].CalculaHash(calculado) && calculado == Registros[i].Hash;
    }
};

// A thread that hashes one batch at a time.
class THashEmLote {
public:
    THashEmLote() : FThread([this] { Roda(); }) {}
    ~THashEmLote()
    {
        {
            std::lock_guard lock(FLock);
            FFim = true;
        }
        FMudou.notify_all();
        FThread.join();
    }
    void Entrega(TLote* lote)
    {
        {
            std::lock_guard lock(FLock);
            FLote = lote;
            FPronto = false;
        }
        FMudou.notify_all();
    }
    void Aguarda()
    {
        std::unique_lock lock(FLock);
        FMudou.wait(lock, [this] { return FPronto; });
    }

private:
    void Roda()
    {
        std::unique_lock lock(FLock);
        for (;;) {
            FMudou.wait(lock, [this] { return FFim || FLote; });
            if (!FLote)
                return;
            TLote* lote = FLote;
            lock.unlock();
            lote->CalculaHashes();
            lock.lock();
            FLote = nullptr;
            FPronto = true;
            FMudou.notify_all();
        }
    }

    std::mutex FLock;
    std::condition_variable FMudou;
    TLote* FLote = nullptr;
    bool FPronto = false;
    bool FFim = false;
    std::thread FThread;
};

}  // namespace

QString TResultadoVerificacao::TextoFalha() const
{
    const char* porque = "";
    switch (Falha) {
    case TFalha::Nenhuma: return {};
    case TFalha::Alterado: porque = "changed"; break;
    case TFalha::Ausente: porque = "missing"; break;
    case TFalha::Reordenado: porque = "reordered"; break;
    case TFalha::AssinaturaInvalida: porque = "bad signature"; break;
    }
    return QStringLiteral("record %1 %2").arg(NumeroRuim).arg(QString::fromLatin1(porque));
}

QString TResultadoVerificacao::TextoCabeca() const
{
    return QStringLiteral("head %1 %2").arg(UltimoNumero).arg(TRegistroPesagem::Hex(HashCabeca));
}

TVerificacaoDiario::TVerificacaoDiario(const QString& pasta) : FPasta(pasta) {}

bool TVerificacaoDiario::LeCabeca(const QString& texto, std::int64_t& numero, std::string& hash)
{
    const qsizetype doisPontos = texto.indexOf(QLatin1Char(':'));
    if (doisPontos <= 0)
        return false;
    bool ok = false;
    numero = texto.left(doisPontos).toLongLong(&ok);
    const QByteArray hex = texto.mid(doisPontos + 1).trimmed().toLatin1();
    if (!ok || numero <= 0 || hex.size() != 2 * qsizetype(TRegistroPesagem::kTamanhoHash))
        return false;
    for (const char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    hash = QByteArray::fromHex(hex).toStdString();
    return true;
}

std::string TVerificacaoDiario::Chave(const std::string& doDiario, bool& doArquivo) const
{
    try {
        const TChaveEstacao chave =
            TChaveEstacao::Carrega(QDir(FPasta).filePath(QString::fromLatin1(TChaveEstacao::kNomeArquivo)));
        doArquivo = true;
        return chave.ChavePublica();
    } catch (const EDiario&) {
        doArquivo = false;
        return doDiario;
    }
}

TResultadoVerificacao TVerificacaoDiario::Verifica(std::optional<std::pair<std::int64_t, std::string>> cabeca)
{
    using TFalha = TResultadoVerificacao::TFalha;
    TResultadoVerificacao res;
    const QString caminho = QDir(FPasta).filePath(QString::fromLatin1(TDiarioPesagens::kNomeArquivo));
    try {
        TLeitorDiario leitor(FPasta);
        // The events, the walk and the head from one state of the file.
        leitor.FixaInstantaneo();
        res.Imutavel = leitor.Imutavel();
        res.ChavePublica = Chave(leitor.ChavePublica(), res.ChaveDoArquivo);
        Linha(QStringLiteral("journal %1").arg(caminho));
        Linha(QStringLiteral("public key %1 (%2)")
                  .arg(TRegistroPesagem::Hex(res.ChavePublica),
                       res.ChaveDoArquivo ? QStringLiteral("from %1").arg(QString::fromLatin1(TChaveEstacao::kNomeArquivo))
                                          : QStringLiteral("the journal's copy: the key file cannot be read")));

        // The purges vouch for the numbers they removed, and for the hash the rest links to.
        std::map<std::int64_t, std::string> purgas;
        std::int64_t maxRemovido = 0;
        leitor.Eventos([&](const TRegistroPesagem& r) {
            if (r.Tipo == TRegistroPesagem::TTipo::Purga) {
                purgas[r.UltimoRemovido] = r.HashUltimoRemovido;
                maxRemovido = std::max(maxRemovido, r.UltimoRemovido);
            }
            return true;
        });

        const std::int64_t total = leitor.UltimoNumero();
        const std::string zeros(TRegistroPesagem::kTamanhoHash, '\0');
        std::int64_t anterior = 0;
        std::string hashAnterior = zeros;
        auto falha = [&](std::int64_t numero, TFalha porque) {
            res.NumeroRuim = numero;
            res.Falha = porque;
            return false;
        };
        auto confere = [&](const TRegistroPesagem& r, bool hashConfere) {
            const std::int64_t esperado = anterior + 1;
            if (r.Numero != esperado) {
                // A gap: only numbers a purge removed may be absent.
                if (r.Numero - 1 > maxRemovido)
                    return falha(std::max(esperado, maxRemovido + 1), TFalha::Ausente);
                const auto purga = purgas.find(r.Numero - 1);
                if (!hashConfere || (purga != purgas.end() && r.HashAnterior != purga->second))
                    return falha(r.Numero, TFalha::Alterado);
            } else if (r.HashAnterior != hashAnterior) {
                // Its previous hash names a record further on: rows moved.
                if (leitor.NumeroDoHash(r.HashAnterior) > r.Numero)
                    return falha(r.Numero, TFalha::Reordenado);
                // Intact itself: the one before was changed and hashed again.
                return falha(hashConfere && anterior > 0 ? anterior : r.Numero, TFalha::Alterado);
            } else if (!hashConfere) {
                return falha(r.Numero, TFalha::Alterado);
            }
            if (res.Registros == 0) {
                res.PrimeiroNumero = r.Numero;
                res.PrimeiroTempoMs = r.TempoMs;
            }
            ++res.Registros;
            res.UltimoNumero = r.Numero;
            res.UltimoTempoMs = r.TempoMs;
            res.HashCabeca = r.Hash;
            anterior = r.Numero;
            hashAnterior = r.Hash;
            if (r.Tipo != TRegistroPesagem::TTipo::Pesagem) {
                res.Eventos.push_back(r);
                ++(r.Tipo == TRegistroPesagem::TTipo::Purga ? res.Purgas : res.EventosConfiguracao);
            }
            if (FProgresso && (res.Registros & 0xffff) == 0)
                FProgresso(res.Registros, total);
            return true;
        };

        // Reading the rows and hashing them take about as long each: a second thread hashes
        // one batch while this one reads the next; the checks then run in order here.
        TLote lotes[2];
        THashEmLote hasher;  // after the batches: it ends before they go
        TLote* enchendo = &lotes[0];
        TLote* emCurso = nullptr;
        auto confereLote = [&](const TLote& lote) {
            for (std::size_t i = 0; i < lote.Quantos; ++i)
                if (!confere(lote.Registros[i], lote.HashConfere[i]))
                    return false;
            return true;
        };
        bool seguir = true;
        leitor.Percorre([&](const TRegistroPesagem& r) {
            enchendo->Acrescenta(r);
            if (enchendo->Quantos < TLote::kTamanho)
                return true;
            if (emCurso) {
                hasher.Aguarda();
                seguir = confereLote(*emCurso);
                emCurso = nullptr;
                if (!seguir)
                    return false;
            }
            hasher.Entrega(enchendo);
            emCurso = enchendo;
            enchendo = enchendo == &lotes[0] ? &lotes[1] : &lotes[0];
            enchendo->Quantos = 0;
            return true;
        });
        if (emCurso) {
            hasher.Aguarda();
            seguir = confereLote(*emCurso);
        }
        if (seguir && enchendo->Quantos > 0) {
            enchendo->CalculaHashes();
            confereLote(*enchendo);
        }

        if (res.Falha == TFalha::Nenhuma && res.Registros > 0) {
            // The head's signature: the chain binds every record before it.
            const std::optional<TRegistroPesagem> ultimo = leitor.Registro(res.UltimoNumero);
            if (!ultimo || !TChaveEstacao::Confere(res.ChavePublica, ultimo->Hash, ultimo->Assinatura))
                falha(res.UltimoNumero, TFalha::AssinaturaInvalida);
        }
        if (res.Falha == TFalha::Nenhuma && cabeca) {
            // A head kept outside: the journal must still hold it, with that hash.
            const auto [numero, hash] = *cabeca;
            const std::optional<TRegistroPesagem> r = leitor.Registro(numero);
            const auto purga = purgas.find(numero);
            if (r && r->Hash != hash)
                falha(numero, TFalha::Alterado);
            else if (!r && !(purga != purgas.end() && purga->second == hash))
                falha(numero, TFalha::Ausente);
        }
        if (FProgresso)
            FProgresso(res.Registros, total);
    } catch (const EDiario& e) {
        res = {};
        res.Estado = TResultadoVerificacao::TEstado::Ilegivel;
        res.Erro = e.Message();
        Linha(QStringLiteral("cannot read the journal: %1").arg(e.Message()));
        return res;
    }

    res.Estado = res.Falha == TFalha::Nenhuma ? TResultadoVerificacao::TEstado::Intacto
                                              : TResultadoVerificacao::TEstado::Adulterado;
    Linha(QStringLiteral("records %1, numbers %2 to %3").arg(res.Registros).arg(res.PrimeiroNumero).arg(res.UltimoNumero));
    if (res.Registros > 0)
        Linha(QStringLiteral("from %1 to %2").arg(Tempo(res.PrimeiroTempoMs), Tempo(res.UltimoTempoMs)));
    Linha(QStringLiteral("settings events %1, purges %2").arg(res.EventosConfiguracao).arg(res.Purgas));
    for (const TRegistroPesagem& r : res.Eventos)
        Linha(DescreveEvento(r));
    Linha(res.Estado == TResultadoVerificacao::TEstado::Intacto ? res.TextoCabeca() : res.TextoFalha());
    return res;
}

QStringList TExibicaoRegistro::Linhas() const
{
    if (!Legivel)
        return {QStringLiteral("cannot read the journal: %1").arg(Erro)};
    if (!Encontrado)
        return {QStringLiteral("no record %1 in the journal").arg(Registro.Numero)};
    const TRegistroPesagem& r = Registro;
    QStringList linhas{
        QStringLiteral("record %1").arg(r.Numero),
        QStringLiteral("kind %1").arg(QLatin1String(TRegistroPesagem::TextoTipo(r.Tipo))),
        QStringLiteral("format %1").arg(r.Versao),
        QStringLiteral("time %1").arg(Tempo(r.TempoMs)),
    };
    if (r.Tipo == TRegistroPesagem::TTipo::Pesagem) {
        linhas << QStringLiteral("scale %1").arg(r.Balanca) << QStringLiteral("weight %1").arg(Texto(r.Peso))
               << QStringLiteral("reply %1").arg(Texto(r.Resposta))
               << QStringLiteral("zero rule %1").arg(r.RegraZero ? QStringLiteral("on") : QStringLiteral("off"))
               << QStringLiteral("stability %1").arg(Texto(r.Estabilidade))
               << QStringLiteral("readings %1").arg(Texto(r.Leituras))
               << QStringLiteral("settings fingerprint %1").arg(TRegistroPesagem::Hex(r.Impressao))
               << QStringLiteral("who %1").arg(Texto(r.Quem))
               << QStringLiteral("reference %1").arg(Texto(r.Referencia));
    } else {
        linhas << DescreveEvento(r);
    }
    linhas << QStringLiteral("program version %1").arg(Texto(r.VersaoPrograma))
           << QStringLiteral("previous hash %1").arg(TRegistroPesagem::Hex(r.HashAnterior))
           << QStringLiteral("hash %1 (%2)").arg(r.HashHex(), HashConfere ? QStringLiteral("holds")
                                                                          : QStringLiteral("does not match the fields"))
           << QStringLiteral("signature %1 (%2)")
                  .arg(QString::fromLatin1(QByteArray::fromStdString(r.Assinatura).toBase64()),
                       AssinaturaConfere ? QStringLiteral("holds") : QStringLiteral("bad signature"));
    return linhas;
}

TExibicaoRegistro TVerificacaoDiario::Mostra(std::int64_t numero)
{
    TExibicaoRegistro exibicao;
    exibicao.Registro.Numero = numero;
    try {
        TLeitorDiario leitor(FPasta);
        exibicao.Legivel = true;
        bool doArquivo = false;
        const std::string publica = Chave(leitor.ChavePublica(), doArquivo);
        const std::optional<TRegistroPesagem> r = leitor.Registro(numero);
        if (!r)
            return exibicao;
        exibicao.Encontrado = true;
        exibicao.Registro = *r;
        std::string calculado;
        exibicao.HashConfere = r->CalculaHash(calculado) && calculado == r->Hash;
        exibicao.AssinaturaConfere = TChaveEstacao::Confere(publica, r->Hash, r->Assinatura);
    } catch (const EDiario& e) {
        exibicao = {};
        exibicao.Erro = e.Message();
    }
    return exibicao;
}
