#pragma once

#include <gtest/gtest.h>

#include <QHostAddress>
#include <memory>
#include <vector>

#include "platform/FechosPorLimite.h"
#include "web/ClienteHttp.h"
#include "web/TCanalWeb.h"
#include "web/TRotasWeb.h"
#include "web/TLadoWeb.h"

// Connections the web side closed for going over a limit, for that reason, so far.
inline quint64 FechosWeb(TMotivoFecho motivo) { return FechosPorLimite(TLadoConexao::Web, motivo); }

inline const QByteArray kErp = "https://erp.example.com";
inline const QByteArray kJson = "Content-Type: application/json\r\n";

// The web endpoints on the test's own thread, fed made-up snapshots through their channel.
class TRotasWebTest : public ::testing::Test {
protected:
    void SetUp() override { Abre(TConfiguracaoWeb{}); }
    void Abre(TConfiguracaoWeb c)
    {
        FServidor.reset();
        int porta = 0;
        const int descritor = TLadoWeb::Escuta(QHostAddress::LocalHost, 0, &porta);
        FPorta = porta;
        c.Porta = porta;
        c.Origens = {QString::fromLatin1(kErp)};
        FCanal->OnLimpaPassouZero = [this](int balanca) {
            Limpezas.push_back(balanca);
            FCanal->Publica(Retrato("N1520"));
            return RegraZero;
        };
        FCanal->OnOrigemRecusada = [this](const QString& origem) { Recusadas.push_back(origem); };
        FServidor = std::make_unique<TRotasWeb>(FCanal, c, descritor, Retrato("S1520"));
    }

    static TRetratoWeb Retrato(const QByteArray& resposta1)
    {
        TRetratoWeb r;
        auto& b = r.Balancas[0];
        b.EmUso = b.Configurada = true;
        b.Resposta = resposta1;
        b.Peso = resposta1.mid(1);
        b.PassouZero = resposta1.startsWith('S');
        b.RegraZero = 1;
        b.Estado = TEstadoBalanca::Ok;
        r.Balancas[1].Resposta = "S000000000\r000000000\r000000000\r000000000\r000000000";
        r.Balancas[1].Estado = TEstadoBalanca::Down;
        return r;
    }

    std::shared_ptr<TCanalWeb> FCanal = std::make_shared<TCanalWeb>();
    std::unique_ptr<TRotasWeb> FServidor;
    int FPorta = 0;
    std::vector<int> Limpezas;
    bool RegraZero = true;  // what the clear finds of the scale's zero rule
    std::vector<QString> Recusadas;  // origins the status log was told of
};
