#pragma once

#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include "platform/Exception.h"

struct TConfiguracaoGeral;

// A web key whose value keeps the web side from running.
class EConfiguracaoWeb : public Exception {
public:
    using Exception::Exception;
};

// The web side's settings as a start takes them from the GERAL keys PortaHttp, EnderecoHttp,
// OrigensHttp, CertificadoHttp and ChaveHttp. The rules live here once: the start and
// --check both ask them.
class TConfiguracaoWeb {
public:
    struct TProblema {
        QString Chave;
        QString Valor;
        QString Porque;
        // True when the web side cannot run with it; false: the value is left out.
        bool Impede = true;
    };

    // Every value of the web keys that is not used as written. Certificate and key paths
    // relative to the program folder.
    static QList<TProblema> Verifica(const TConfiguracaoGeral& c, const QString& programFolder);
    // The settings of a start. Raises EConfiguracaoWeb for the first problem that keeps the web
    // side from running; origins that are no origin are left out with a warning.
    static TConfiguracaoWeb De(const TConfiguracaoGeral& c, const QString& programFolder);

    // The rules of single keys; each returns why the value is not used, or an empty text.
    static QString RegraPorta(const QString& texto, int* porta = nullptr);
    static QString RegraEndereco(const QString& texto, QHostAddress* endereco = nullptr);
    // One entry of OrigensHttp: "*" or scheme://host[:port].
    static QString RegraOrigem(const QString& origem);

    bool Ativa() const { return Porta != 0; }
    bool Tls() const { return !Ssl.isNull(); }
    // How the address and a port are written in a URL ("http://127.0.0.1:8080/").
    QString Url(int porta) const;

    int Porta = 0;
    QHostAddress Endereco{QHostAddress::LocalHost};
    // Origins allowed to call from a browser, lower case; "*" allows every origin.
    QStringList Origens;
    QSslConfiguration Ssl;  // null: plain http
    // The program folder, where the weighing journal is; empty: none is read.
    QString Pasta;

private:
    // Both PEM files as a server's configuration, or the problems that keep them from serving.
    static QList<TProblema> CarregaTls(const TConfiguracaoGeral& c, const QString& programFolder,
                                       QSslConfiguration* ssl);
    static QList<TProblema> Analisa(const TConfiguracaoGeral& c, const QString& programFolder,
                                    TConfiguracaoWeb* web);
};
