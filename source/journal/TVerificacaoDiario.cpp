/*
 * Checks a weighing journal held in a program folder and reports what it found. Verifica fixes one
 * snapshot through TLeitorDiario, and TPercursoCadeia then walks it in a set order: it reads the
 * purge records, walks every record in number order, checks the head's signature and, if one is
 * given, a head kept elsewhere. All of these steps fill one TResultadoVerificacao. While the
 * reader fills one TLote, a THashEmLote thread hashes the other, and the link checks run in order
 * on the calling thread. Mostra loads a single record and checks only its own hash and signature,
 * not its place in the chain.
 */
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

// Milliseconds since the epoch, shown as UTC ISO text with milliseconds.
QString Tempo(std::int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The size is passed, so the bytes are taken whole and need no NUL at the end.
QString Texto(const std::string& bytes) { return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())); }

// Only called for records that are not weighings: a purge, or else a settings event with its list
// of changes.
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
    // A batch goes to the hasher only when it is full, so each hand-off covers this many records.
    static constexpr std::size_t kTamanho = 1024;
    // Sized once and reused: Acrescenta writes into slot Quantos, so the caller must reset Quantos
    // and must not add past kTamanho.
    std::vector<TRegistroPesagem> Registros = std::vector<TRegistroPesagem>(kTamanho);
    std::vector<char> HashConfere = std::vector<char>(kTamanho);
    std::size_t Quantos = 0;

    void Acrescenta(const TRegistroPesagem& r) { Registros[Quantos++] = r; }  // buffers reused
    void CalculaHashes()
    {
        // This runs on the hasher thread and also on the walking thread for the last partial
        // batch, so each thread keeps its own reused buffer.
        thread_local std::string calculado;
        // A slot is true only when the hash could be computed and it equals the stored one.
        for (std::size_t i = 0; i < Quantos; ++i)
            HashConfere[i] = Registros[i].CalculaHash(calculado) && calculado == Registros[i].Hash;
    }
};

// A thread that hashes one batch at a time.
class THashEmLote {
public:
    // FThread is the last member, so the mutex, the condition variable and the flags exist before
    // Roda starts.
    THashEmLote() : FThread([this] { Roda(); }) {}
    // Roda returns only when no batch is pending, so a batch already handed over is still hashed
    // before join returns.
    ~THashEmLote()
    {
        {
            std::lock_guard lock(FLock);
            FFim = true;
        }
        FMudou.notify_all();
        FThread.join();
    }
    // One batch at a time: the caller must Aguarda before the next Entrega, or the pending pointer
    // is replaced. Clearing FPronto makes the next Aguarda wait for this batch.
    void Entrega(TLote* lote)
    {
        {
            std::lock_guard lock(FLock);
            FLote = lote;
            FPronto = false;
        }
        FMudou.notify_all();
    }
    // Returns once the batch handed over last is done; FPronto stays true until the next Entrega.
    void Aguarda()
    {
        std::unique_lock lock(FLock);
        FMudou.wait(lock, [this] { return FPronto; });
    }

private:
    // Holds the lock except while hashing, so Entrega and Aguarda never wait out a whole batch.
    void Roda()
    {
        std::unique_lock lock(FLock);
        for (;;) {
            // The predicate covers spurious wakeups; a batch is taken before the end flag is
            // honoured.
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

// The summary a report prints after the walk.
void Relata(const TResultadoVerificacao& res, const std::function<void(const QString&)>& linha)
{
    linha(QStringLiteral("records %1, numbers %2 to %3").arg(res.Registros).arg(res.PrimeiroNumero).arg(res.UltimoNumero));
    // With no records the times are still zero and are not printed.
    if (res.Registros > 0)
        linha(QStringLiteral("from %1 to %2").arg(Tempo(res.PrimeiroTempoMs), Tempo(res.UltimoTempoMs)));
    linha(QStringLiteral("settings events %1, purges %2").arg(res.EventosConfiguracao).arg(res.Purgas));
    for (const TRegistroPesagem& r : res.Eventos)
        linha(DescreveEvento(r));
    // An intact walk prints the head line; any other result prints the first failure.
    linha(res.Estado == TResultadoVerificacao::TEstado::Intacto ? res.TextoCabeca() : res.TextoFalha());
}

// One walk of the chain from one snapshot: its steps share what the purges vouch for, the last
// record accepted and the result being filled.
class TPercursoCadeia {
public:
    using TFalha = TResultadoVerificacao::TFalha;

    // Keeps references, so the reader, the result and the callback must outlive the walk.
    TPercursoCadeia(TLeitorDiario& leitor, TResultadoVerificacao& res, const TVerificacaoDiario::TProgresso& progresso)
        : FLeitor(leitor), FRes(res), FProgresso(progresso)
    {
    }

    // The purges vouch for the numbers they removed, and for the hash the rest links to.
    void LePurgas()
    {
        FLeitor.Eventos([&](const TRegistroPesagem& r) {
            if (r.Tipo == TRegistroPesagem::TTipo::Purga) {
                // The key is the last number the purge removed and the value is that record's
                // hash; ConfereCabecaGuardada and the gap check read this map.
                FPurgas[r.UltimoRemovido] = r.HashUltimoRemovido;
                FMaxRemovido = std::max(FMaxRemovido, r.UltimoRemovido);
            }
            return true;
        });
        // The last number is used as the total for progress, so the count may stay below it when
        // numbers were purged.
        FTotal = FLeitor.UltimoNumero();
    }

    // Every record's hash and link, in number order, up to the first bad one.
    void Percorre()
    {
        // Reading the rows and hashing them take about as long each: a second thread hashes
        // one batch while this one reads the next; the checks then run in order here.
        TLote lotes[2];
        THashEmLote hasher;  // after the batches: it ends before they go
        TLote* enchendo = &lotes[0];
        TLote* emCurso = nullptr;
        bool seguir = true;
        // Returning false stops the reader; this happens only after a failed check.
        FLeitor.Percorre([&](const TRegistroPesagem& r) {
            enchendo->Acrescenta(r);
            if (enchendo->Quantos < TLote::kTamanho)
                return true;
            // The previous batch is checked before this one is handed over, which keeps the checks
            // in number order and leaves the hasher with one batch. For example, with 2500
            // records: a batch is handed over at 1024, the hand-off at 2048 first checks the first
            // batch, and the rest is done after the loop.
            if (emCurso) {
                hasher.Aguarda();
                seguir = ConfereLote(*emCurso);
                emCurso = nullptr;
                if (!seguir)
                    return false;
            }
            hasher.Entrega(enchendo);
            emCurso = enchendo;
            // The other batch was checked just above, so it can be refilled.
            enchendo = enchendo == &lotes[0] ? &lotes[1] : &lotes[0];
            enchendo->Quantos = 0;
            return true;
        });
        // The reader ended with a batch still being hashed: it must be waited for and checked. In
        // the example that is records 1025 to 2048.
        if (emCurso) {
            hasher.Aguarda();
            seguir = ConfereLote(*emCurso);
        }
        // The partial last batch (452 records in the example) is hashed here, and only when
        // nothing has failed.
        if (seguir && enchendo->Quantos > 0) {
            enchendo->CalculaHashes();
            ConfereLote(*enchendo);
        }
    }

    // The head's signature: the chain binds every record before it.
    void ConfereAssinaturaCabeca()
    {
        // The head's signature is checked against the key chosen in Verifica; a head that cannot
        // be read counts as a bad signature.
        const std::optional<TRegistroPesagem> ultimo = FLeitor.Registro(FRes.UltimoNumero);
        if (!ultimo || !TChaveEstacao::Confere(FRes.ChavePublica, ultimo->Hash, ultimo->Assinatura))
            Falha(FRes.UltimoNumero, TFalha::AssinaturaInvalida);
    }

    // A head kept outside: the journal must still hold it, with that hash.
    void ConfereCabecaGuardada(std::int64_t numero, const std::string& hash)
    {
        // If the record is present, its hash must match. If it is absent, only a purge whose last
        // removed number is this one, with this hash, vouches for it; any other purged head counts
        // as missing.
        const std::optional<TRegistroPesagem> r = FLeitor.Registro(numero);
        const auto purga = FPurgas.find(numero);
        if (r && r->Hash != hash)
            Falha(numero, TFalha::Alterado);
        else if (!r && !(purga != FPurgas.end() && purga->second == hash))
            Falha(numero, TFalha::Ausente);
    }

    std::int64_t Total() const { return FTotal; }

private:
    // Returns false so that a check can return it and stop the walk.
    bool Falha(std::int64_t numero, TFalha porque)
    {
        FRes.NumeroRuim = numero;
        FRes.Falha = porque;
        return false;
    }

    // Stops at the first record that fails.
    bool ConfereLote(const TLote& lote)
    {
        for (std::size_t i = 0; i < lote.Quantos; ++i)
            if (!Confere(lote.Registros[i], lote.HashConfere[i]))
                return false;
        return true;
    }

    // One record against the one accepted before it; false at the first bad one.
    bool Confere(const TRegistroPesagem& r, bool hashConfere)
    {
        // The number after the last accepted one. It starts at 1, because FAnterior starts at 0.
        const std::int64_t esperado = FAnterior + 1;
        // A gap is allowed only for numbers no higher than FMaxRemovido. For example, with
        // FAnterior 10 and FMaxRemovido 12, record 15 fails as missing at max(11, 13) = 13. Record
        // 13 may pass, but only if its own hash holds and, when a purge lists 12, it links to that
        // purge's hash.
        if (r.Numero != esperado) {
            // A gap: only numbers a purge removed may be absent.
            if (r.Numero - 1 > FMaxRemovido)
                return Falha(std::max(esperado, FMaxRemovido + 1), TFalha::Ausente);
            const auto purga = FPurgas.find(r.Numero - 1);
            if (!hashConfere || (purga != FPurgas.end() && r.HashAnterior != purga->second))
                return Falha(r.Numero, TFalha::Alterado);
        } else if (r.HashAnterior != FHashAnterior) {
            // Its previous hash names a record further on: rows moved.
            if (FLeitor.NumeroDoHash(r.HashAnterior) > r.Numero)
                return Falha(r.Numero, TFalha::Reordenado);
            // Intact itself: the one before was changed and hashed again.
            return Falha(hashConfere && FAnterior > 0 ? FAnterior : r.Numero, TFalha::Alterado);
        } else if (!hashConfere) {
            // The link is right but the fields do not give the stored hash.
            return Falha(r.Numero, TFalha::Alterado);
        }
        Aceita(r);
        return true;
    }

    // Only accepted records reach here. The result always describes the chain up to the last good
    // record.
    void Aceita(const TRegistroPesagem& r)
    {
        if (FRes.Registros == 0) {
            FRes.PrimeiroNumero = r.Numero;
            FRes.PrimeiroTempoMs = r.TempoMs;
        }
        ++FRes.Registros;
        FRes.UltimoNumero = r.Numero;
        FRes.UltimoTempoMs = r.TempoMs;
        FRes.HashCabeca = r.Hash;
        FAnterior = r.Numero;
        FHashAnterior = r.Hash;
        // Purges and settings events are kept whole for the report, in the order they were
        // accepted.
        if (r.Tipo != TRegistroPesagem::TTipo::Pesagem) {
            FRes.Eventos.push_back(r);
            ++(r.Tipo == TRegistroPesagem::TTipo::Purga ? FRes.Purgas : FRes.EventosConfiguracao);
        }
        // The low 16 bits are zero at each multiple of 65,536 accepted records.
        if (FProgresso && (FRes.Registros & 0xffff) == 0)
            FProgresso(FRes.Registros, FTotal);
    }

    TLeitorDiario& FLeitor;
    TResultadoVerificacao& FRes;
    const TVerificacaoDiario::TProgresso& FProgresso;
    std::map<std::int64_t, std::string> FPurgas;
    // With no purges this stays 0, so any gap is a missing record.
    std::int64_t FMaxRemovido = 0;
    std::int64_t FTotal = 0;
    std::int64_t FAnterior = 0;
    // Starts as kTamanhoHash NUL bytes: the link that record 1 is compared with.
    std::string FHashAnterior = std::string(TRegistroPesagem::kTamanhoHash, '\0');
};

}  // namespace

QString TResultadoVerificacao::TextoFalha() const
{
    const char* porque = "";
    switch (Falha) {
    // With no failure there is no text.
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

// The text is split at the first colon. The id must be a positive number, and the rest, once
// trimmed, must be exactly 2 * kTamanhoHash hex digits, turned into raw bytes. The number may
// already be written when false is returned.
bool TVerificacaoDiario::LeCabeca(const QString& texto, std::int64_t& numero, std::string& hash)
{
    const qsizetype doisPontos = texto.indexOf(QLatin1Char(':'));
    // -1 means there is no colon, and 0 means the id is empty.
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
    // Only an EDiario from loading the key file leads to the journal's own copy; any other
    // exception goes up to the caller.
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
    // An EDiario anywhere below, even in the middle of the walk, turns the result into Ilegivel.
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

        // LePurgas must run before Percorre, because the gap checks need the purge map and the
        // highest removed number.
        TPercursoCadeia percurso(leitor, res, FProgresso);
        percurso.LePurgas();
        percurso.Percorre();
        // The head is signed, so its signature is checked only after a clean walk, and only when
        // some record was accepted.
        if (res.Falha == TFalha::Nenhuma && res.Registros > 0)
            percurso.ConfereAssinaturaCabeca();
        if (res.Falha == TFalha::Nenhuma && cabeca)
            percurso.ConfereCabecaGuardada(cabeca->first, cabeca->second);
        // One last progress call with the final count, even when it is not a multiple of 65,536.
        if (FProgresso)
            FProgresso(res.Registros, percurso.Total());
    } catch (const EDiario& e) {
        // Counts and events from a partial walk are dropped; only the error remains.
        res = {};
        res.Estado = TResultadoVerificacao::TEstado::Ilegivel;
        res.Erro = e.Message();
        Linha(QStringLiteral("cannot read the journal: %1").arg(e.Message()));
        return res;
    }

    res.Estado = res.Falha == TFalha::Nenhuma ? TResultadoVerificacao::TEstado::Intacto
                                              : TResultadoVerificacao::TEstado::Adulterado;
    // The summary is printed only for a readable journal; an unreadable one gets the single line
    // above.
    if (FLinha)
        Relata(res, FLinha);
    return res;
}

QStringList TExibicaoRegistro::Linhas() const
{
    if (!Legivel)
        return {QStringLiteral("cannot read the journal: %1").arg(Erro)};
    // Mostra sets the number before the lookup, so this line names the record that was asked for.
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
               << QStringLiteral("stability %1").arg(Texto(r.Estabilidade));
        // The net, tare, unit, decimals and stability-source fields are shown only when the record
        // has them.
        if (r.ComFormato())
            linhas << QStringLiteral("net %1").arg(r.Liquido ? QStringLiteral("yes") : QStringLiteral("no (gross)"))
                   << QStringLiteral("tare %1").arg(r.Tara.empty() ? QStringLiteral("not given") : Texto(r.Tara))
                   << QStringLiteral("unit %1").arg(Texto(r.Unidade)) << QStringLiteral("decimals %1").arg(r.Decimais)
                   << QStringLiteral("stable by %1").arg(r.EstavelPelaBalanca ? QStringLiteral("scale")
                                                                              : QStringLiteral("readings"));
        linhas << QStringLiteral("readings %1").arg(Texto(r.Leituras))
               << QStringLiteral("settings fingerprint %1").arg(TRegistroPesagem::Hex(r.Impressao))
               << QStringLiteral("who %1").arg(Texto(r.Quem)) << QStringLiteral("reference %1").arg(Texto(r.Referencia));
    } else {
        // Purges and settings events are shown on one line in the same form as the report.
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

// Does not fix a snapshot and does not check links: it gives only this record's own hash and
// signature.
TExibicaoRegistro TVerificacaoDiario::Mostra(std::int64_t numero)
{
    TExibicaoRegistro exibicao;
    exibicao.Registro.Numero = numero;
    try {
        TLeitorDiario leitor(FPasta);
        // Marked readable as soon as the reader opens; a failure after that resets this.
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
        // Checked against the key file's key when it can be read, else against the journal's copy,
        // as in Verifica.
        exibicao.AssinaturaConfere = TChaveEstacao::Confere(publica, r->Hash, r->Assinatura);
    } catch (const EDiario& e) {
        // The reset also clears Legivel, so Linhas and CodigoSaida report the journal as
        // unreadable.
        exibicao = {};
        exibicao.Erro = e.Message();
    }
    return exibicao;
}
