#include "journal/TVerificacaoDiario.h"

#include <QDateTime>
#include <QDir>
#include <QStringList>
#include <map>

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
    return QStringLiteral("settings event %1 record %2 %3 scale %4: %5")
        .arg(r.ContadorEventos)
        .arg(r.Numero)
        .arg(Tempo(r.TempoMs))
        .arg(r.Balanca)
        .arg(mudancas.join(QStringLiteral(", ")));
}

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
        std::string calculado;
        auto falha = [&](std::int64_t numero, TFalha porque) {
            res.NumeroRuim = numero;
            res.Falha = porque;
            return false;
        };
        leitor.Percorre([&](const TRegistroPesagem& r) {
            const bool hashConfere = r.CalculaHash(calculado) && calculado == r.Hash;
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
        });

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

TExibicaoRegistro TVerificacaoDiario::Mostra(std::int64_t numero)
{
    TExibicaoRegistro exibicao;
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
