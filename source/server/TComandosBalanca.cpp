/*
 * Sends a zero, tare or clear-tare command to scale 1 or 2 and gives each request exactly one
 * answer through its callback. Pede refuses at once when the scale cannot take the command.
 * Otherwise it writes the bytes through the reader, hooks the extractor's telegram event and
 * starts a timeout. Observa looks for the answer in each framed telegram: either the format's
 * acknowledgement or a stable telegram that shows the command done. Termina ends the wait, counts
 * the answer and calls the callback later from the event loop. Each scale has at most one wait at
 * a time.
 */
#include "server/TComandosBalanca.h"

#include <QTimer>
#include <cmath>

#include "config/TConfiguracaoGeral.h"
#include "scale/TLeSerial.h"
#include "scale/TPesoEstavel.h"

struct TComandosBalanca::TEspera {
    bool Ativa = false;
    // Numbers this scale's requests, so a timeout armed for an earlier request cannot end a later
    // one.
    quint64 Serie = 0;
    TComandoEscala Comando = TComandoEscala::Zero;
    TFim Fim;
    // The extractor whose telegrams this scale's hook watches.
    std::weak_ptr<TPesoEstavel> Enganchado;
};

TComandosBalanca::TComandosBalanca(const std::shared_ptr<TLeSerial>& balancaB1,
                                   const std::shared_ptr<TLeSerial>& balancaB2, const int& nBalanca)
    : FB1(balancaB1), FB2(balancaB2), FNBalanca(nBalanca)
{
    for (auto& e : FEspera)
        e = std::make_shared<TEspera>();
}

TComandosBalanca::~TComandosBalanca() = default;

bool TComandosBalanca::Esperando(int balanca) const
{
    return (balanca == 1 || balanca == 2) && FEspera[std::size_t(balanca - 1)]->Ativa;
}

void TComandosBalanca::Pede(int balanca, TComandoEscala comando, TFim fim)
{
    // A refusal is counted only for scale 1 or 2; any other number is just passed to the callback.
    const auto recusa = [&](TRespostaComando r) {
        if (balanca == 1 || balanca == 2)
            ++FRespostas[std::size_t(balanca - 1)][std::size_t(r)];
        fim(r);
    };
    const std::shared_ptr<TLeSerial>& leitor = balanca == 1 ? FB1 : FB2;
    // The first failing test picks the answer: None here, then Unsupported when the scale has no
    // bytes for the command, Down for a closed port, and Busy while a request still waits.
    if ((balanca != 1 && balanca != 2) || !TConfiguracaoGeral::EmUso(balanca, FNBalanca) || !leitor ||
        !leitor->TemOrigem() || !leitor->FPesoEstavel)
        return recusa(TRespostaComando::None);
    const QByteArray bytes = leitor->ComandoEscala(comando);
    if (bytes.isEmpty())
        return recusa(TRespostaComando::Unsupported);
    if (!leitor->PortaAberta())
        return recusa(TRespostaComando::Down);
    const std::shared_ptr<TEspera>& espera = FEspera[std::size_t(balanca - 1)];
    if (espera->Ativa)
        return recusa(TRespostaComando::Busy);

    // The hook is set once per extractor and stays: replacing it could happen inside its own
    // call, when an answer leads a client straight to the next command.
    const std::shared_ptr<TPesoEstavel> peso = leitor->FPesoEstavel;
    if (espera->Enganchado.lock() != peso) {
        espera->Enganchado = peso;
        peso->SetOnTelegrama([this, balanca, vivo = std::weak_ptr<TEspera>(espera)](
                                 const QByteArray& telegrama, const TFormatoTelegrama::TLeitura& leitura) {
            // The hook stays after requests end; once the TEspera it watches is released,
            // telegrams are ignored.
            if (vivo.lock())
                Observa(balanca, telegrama, leitura);
        });
    }
    if (!leitor->EnviaComandoEscala(bytes))
        return recusa(TRespostaComando::Down);
    espera->Ativa = true;
    espera->Comando = comando;
    espera->Fim = std::move(fim);
    const quint64 serie = ++espera->Serie;
    // For example, request 1 is answered Ok and a second request takes serie 2; when the first
    // timer fires, serie 1 no longer matches and the wait is left alone.
    QTimer::singleShot(kLimiteMs, &FContexto, [this, balanca, serie] {
        const std::shared_ptr<TEspera>& e = FEspera[std::size_t(balanca - 1)];
        if (e->Ativa && e->Serie == serie)
            Termina(balanca, TRespostaComando::Timeout);
    });
}

void TComandosBalanca::Observa(int balanca, const QByteArray& telegrama, const TFormatoTelegrama::TLeitura& l)
{
    const std::shared_ptr<TEspera>& e = FEspera[std::size_t(balanca - 1)];
    const std::shared_ptr<TPesoEstavel> peso = e->Enganchado.lock();
    if (!e->Ativa || !peso)
        return;
    const TFormatoTelegrama& formato = peso->Formato();
    if (formato.TemConfirmacao()) {
        switch (formato.Resposta(telegrama, e->Comando)) {
        // Nenhuma: the telegram is no answer to the command, so the wait goes on.
        case TFormatoTelegrama::TResposta::Nenhuma: return;
        case TFormatoTelegrama::TResposta::Aceita: return Termina(balanca, TRespostaComando::Ok);
        case TFormatoTelegrama::TResposta::Recusada: return Termina(balanca, TRespostaComando::Refused);
        case TFormatoTelegrama::TResposta::Desconhecida: return Termina(balanca, TRespostaComando::Unsupported);
        }
        return;
    }
    // Without an acknowledgement the scale shows the command done in a stable telegram.
    if (!l.Valido || !l.TemPeso || !l.Estavel || l.Movimento || l.Ocupado || l.Sobrecarga || l.Subcarga)
        return;
    // Zero is done when a gross weight is within tolerance, a tare when a net weight is, and a
    // clear-tare as soon as any gross weight shows.
    const bool emZero = std::fabs(double(l.Peso)) <= peso->Tolerancia();
    bool feito = false;
    switch (e->Comando) {
    case TComandoEscala::Zero: feito = emZero && !l.Liquido; break;
    case TComandoEscala::Tara: feito = emZero && l.Liquido; break;
    case TComandoEscala::LimpaTara: feito = !l.Liquido; break;
    }
    if (feito)
        Termina(balanca, TRespostaComando::Ok);
}

void TComandosBalanca::Termina(int balanca, TRespostaComando resposta)
{
    const std::shared_ptr<TEspera>& e = FEspera[std::size_t(balanca - 1)];
    e->Ativa = false;
    ++FRespostas[std::size_t(balanca - 1)][std::size_t(resposta)];
    // Answered from the event loop, never from inside the extraction that confirmed it.
    QTimer::singleShot(0, &FContexto, [fim = std::move(e->Fim), resposta] { fim(resposta); });
    // A moved-from std::function is left unspecified, so it is emptied explicitly before a new
    // Pede stores its own.
    e->Fim = nullptr;
}
