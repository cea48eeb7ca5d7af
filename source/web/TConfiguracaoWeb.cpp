/*
 * Turns the GERAL web keys into a TConfiguracaoWeb. Single-key rules (port, address, origin)
 * return a reason or an empty text. Analisa collects every problem and fills a candidate, and
 * CarregaTls reads both PEM files and checks them with OpenSSL before handing them to Qt. Verifica
 * reports the problems only. De throws on the first problem that blocks the web side and advises
 * the rest.
 */
#include "web/TConfiguracaoWeb.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "config/TValorChave.h"
#include "config/TConfiguracaoGeral.h"
#include "config/TIniFile.h"
#include "platform/FileIO.h"
#include "platform/Warnings.h"

namespace {

const QString kPortaHttp = QStringLiteral("PortaHttp");
const QString kCertificado = QStringLiteral("CertificadoHttp");
const QString kChave = QStringLiteral("ChaveHttp");

using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using TX509 = std::unique_ptr<X509, decltype(&X509_free)>;
using TPKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A read-only BIO over the array's bytes: the array must outlive the BIO, as both PEM arrays in
// CarregaTls do.
TBio Memoria(const QByteArray& bytes) { return TBio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free); }

// Called by OpenSSL only for a key that needs a passphrase; gives none.
int SemSenha(char*, int, int, void* pedida)
{
    *static_cast<bool*>(pedida) = true;
    // Returning 0 gives no passphrase, so an encrypted key reads as null; the flag tells that case
    // apart from a malformed file.
    return 0;
}

}  // namespace

QString TConfiguracaoWeb::RegraPorta(const QString& texto, int* porta)
{
    // An empty value counts as "0", which means no web side rather than an error.
    const std::optional<int> numero = PortaEstrita(texto.isEmpty() ? QStringLiteral("0") : texto);
    if (!numero)
        return QStringLiteral("not a port number from 1 to 65535 (0: no web side)");
    if (porta)
        *porta = *numero;
    return QString();
}

QString TConfiguracaoWeb::RegraEndereco(const QString& texto, QHostAddress* endereco)
{
    QHostAddress lido;
    // Whole dotted quads only: the C library would also take "10.1" or "0x7f.1".
    static const QRegularExpression quatro(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    // A colon sends the text to setAddress as IPv6. Without one it must be four dotted groups, so
    // "10.1" is refused before setAddress can take it.
    const bool forma = texto.contains(QLatin1Char(':')) || quatro.match(texto).hasMatch();
    // A scoped IPv6 address such as "fe80::1%eth0" is refused too.
    if (!forma || !lido.setAddress(texto) || !lido.scopeId().isEmpty())
        return QStringLiteral("not an IP address (127.0.0.1 for this machine only, 0.0.0.0 for every network)");
    if (endereco)
        *endereco = lido;
    return QString();
}

QString TConfiguracaoWeb::RegraOrigem(const QString& origem)
{
    if (origem == QLatin1String("*"))
        return QString();
    const QUrl url(origem, QUrl::StrictMode);
    const QString esquema = url.scheme();
    // What a browser sends as Origin: scheme, host and a port only when not the default.
    const bool forma = url.isValid() && (esquema == QLatin1String("http") || esquema == QLatin1String("https")) &&
                       !url.host().isEmpty() && url.userInfo().isEmpty() && url.path().isEmpty() &&
                       !url.hasQuery() && !url.hasFragment() &&
                       origem.startsWith(esquema + QStringLiteral("://"), Qt::CaseInsensitive);
    if (!forma)
        return QStringLiteral("not an origin of the form scheme://host[:port] (such as https://erp.example.com); left out");
    return QString();
}

QList<TConfiguracaoWeb::TProblema> TConfiguracaoWeb::CarregaTls(const TConfiguracaoGeral& c,
                                                                 const QString& programFolder,
                                                                 QSslConfiguration* ssl)
{
    const QString certificado = c.CertificadoHttp.trimmed();
    const QString chave = c.ChaveHttp.trimmed();
    // Neither key set: plain http, no problem.
    if (certificado.isEmpty() && chave.isEmpty())
        return {};
    // Only one set: one problem naming the missing key, and it blocks the web side.
    if (certificado.isEmpty() || chave.isEmpty()) {
        const bool falta = certificado.isEmpty();
        return {{falta ? kCertificado : kChave, QString(),
                 QStringLiteral("missing: https needs both CertificadoHttp and ChaveHttp, and plain http neither")}};
    }
    QList<TProblema> problemas;
    // Regular files only, as the settings are read: opening a FIFO would wait for a writer
    // (the start and --check with it), and a device may act on being opened.
    auto le = [&](const QString& nome, const QString& valor, QByteArray& bytes) {
        QString porque;
        // A relative name is taken from the program folder. Reading stops past 1 MiB.
        switch (ReadRegularFile(QFile::encodeName(QDir(programFolder).filePath(valor)), bytes, porque, 1024 * 1024)) {
        case TReadResult::Read:
            return;
        case TReadResult::Missing:
            // Missing carries no reason of its own, so the system's text for "no such file" is
            // used.
            porque = QString::fromLocal8Bit(std::strerror(ENOENT));
            break;
        case TReadResult::Failed:
            break;
        }
        problemas.append({nome, valor, QStringLiteral("cannot be read: %1").arg(porque)});
    };
    QByteArray pemCertificado, pemChave;
    le(kCertificado, certificado, pemCertificado);
    le(kChave, chave, pemChave);
    // Parsing waits until both files were read, so one run reports both unreadable files together.
    if (!problemas.isEmpty())
        return problemas;

    // Clears OpenSSL's error queue so errors left by earlier calls don't mix with these parses.
    ERR_clear_error();
    const TBio bioCertificado = Memoria(pemCertificado);
    // OpenSSL's copy is used for the key check; Qt's chain is what the server sends. Both must
    // find a certificate.
    const TX509 x509(PEM_read_bio_X509(bioCertificado.get(), nullptr, nullptr, nullptr), &X509_free);
    const QList<QSslCertificate> cadeia = QSslCertificate::fromData(pemCertificado, QSsl::Pem);
    if (!x509 || cadeia.isEmpty())
        problemas.append({kCertificado, certificado, QStringLiteral("holds no PEM certificate")});
    bool pedida = false;
    const TBio bioChave = Memoria(pemChave);
    TPKey pkey(PEM_read_bio_PrivateKey(bioChave.get(), nullptr, &SemSenha, &pedida), &EVP_PKEY_free);
    ERR_clear_error();
    // An encrypted key also leaves pkey null, so the passphrase case is checked first to give the
    // more useful message.
    if (pedida) {
        problemas.append({kChave, chave, QStringLiteral("needs a passphrase, which is not supported: "
                                                        "write it without one (openssl pkey -in KEY -out NEW)")});
    } else if (!pkey) {
        problemas.append({kChave, chave, QStringLiteral("holds no PEM private key")});
    }
    if (!problemas.isEmpty())
        return problemas;
    // Reached only when both parsed. A mismatched pair is reported under ChaveHttp.
    if (X509_check_private_key(x509.get(), pkey.get()) != 1) {
        ERR_clear_error();
        return {{kChave, chave, QStringLiteral("is not the key of the certificate %1").arg(certificado)}};
    }
    const int tipo = EVP_PKEY_get_base_id(pkey.get());
    QSslKey chaveQt;
    // Qt re-reads RSA, EC and DSA keys from the PEM, and pkey is freed on return. Any other kind
    // is handed over as an OpenSSL handle, released so it is not freed twice.
    if (tipo == EVP_PKEY_RSA || tipo == EVP_PKEY_EC || tipo == EVP_PKEY_DSA)
        chaveQt = QSslKey(pemChave, tipo == EVP_PKEY_RSA ? QSsl::Rsa : tipo == EVP_PKEY_EC ? QSsl::Ec : QSsl::Dsa,
                          QSsl::Pem, QSsl::PrivateKey);
    else
        chaveQt = QSslKey(Qt::HANDLE(pkey.release()), QSsl::PrivateKey);  // the key takes it
    if (chaveQt.isNull())
        return {{kChave, chave, QStringLiteral("is a kind of key the TLS layer cannot use")}};
    if (ssl) {
        QSslConfiguration configuracao = QSslConfiguration::defaultConfiguration();
        configuracao.setLocalCertificateChain(cadeia);
        configuracao.setPrivateKey(chaveQt);
        // The server asks browsers for no client certificate.
        configuracao.setPeerVerifyMode(QSslSocket::VerifyNone);
        *ssl = configuracao;
    }
    return {};
}

QList<TConfiguracaoWeb::TProblema> TConfiguracaoWeb::Analisa(const TConfiguracaoGeral& c,
                                                              const QString& programFolder, TConfiguracaoWeb* web)
{
    QList<TProblema> problemas;
    TConfiguracaoWeb lida;
    lida.Pasta = programFolder;
    // The port problem is reported first. Otherwise a nonzero port equal to PortaHost is a clash.
    if (const QString porque = RegraPorta(c.PortaHttp, &lida.Porta); !porque.isEmpty())
        problemas.append({kPortaHttp, c.PortaHttp, porque});
    else if (lida.Porta != 0 && TIniFile::ParseInteger(c.PortaHost) == lida.Porta)
        problemas.append({kPortaHttp, c.PortaHttp, QStringLiteral("the same port as PortaHost")});
    if (const QString porque = RegraEndereco(c.EnderecoHttp, &lida.Endereco); !porque.isEmpty())
        problemas.append({QStringLiteral("EnderecoHttp"), c.EnderecoHttp, porque});
    // Each origin is judged alone: a bad one is left out, with Impede false, and the rest are
    // kept, lower-cased for comparison.
    for (const QString& item : c.OrigensHttp.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString origem = item.trimmed();
        if (origem.isEmpty())
            continue;
        if (const QString porque = RegraOrigem(origem); !porque.isEmpty())
            problemas.append({QStringLiteral("OrigensHttp"), origem, porque, false});
        else
            lida.Origens.append(origem.toLower());
    }
    // TLS problems follow port, address and origins, so De meets them in that order.
    problemas += CarregaTls(c, programFolder, &lida.Ssl);
    if (web)
        *web = lida;
    return problemas;
}

QList<TConfiguracaoWeb::TProblema> TConfiguracaoWeb::Verifica(const TConfiguracaoGeral& c,
                                                               const QString& programFolder)
{
    return Analisa(c, programFolder, nullptr);
}

TConfiguracaoWeb TConfiguracaoWeb::De(const TConfiguracaoGeral& c, const QString& programFolder)
{
    TConfiguracaoWeb web;
    // The port is checked alone first, so a port of 0 ends here without the other keys or the PEM
    // files being read.
    if (const QString porque = RegraPorta(c.PortaHttp, &web.Porta); !porque.isEmpty())
        throw EConfiguracaoWeb(QStringLiteral("%1=%2: %3").arg(kPortaHttp, c.PortaHttp, porque));
    if (web.Porta == 0)
        return web;  // no web side: its other keys are not looked at
    // Advised once until a start finds nothing left out.
    const QString causa = QStringLiteral("web settings left out");
    bool deixou = false;
    // Left-out problems met before a blocking one are advised before the throw.
    for (const TProblema& p : Analisa(c, programFolder, &web)) {
        const QString texto = QStringLiteral("%1=%2: %3").arg(p.Chave, p.Valor, p.Porque);
        if (p.Impede)
            throw EConfiguracaoWeb(texto);
        Advise(QStringLiteral("TConfiguracaoWeb"), QStringLiteral("De"), QStringLiteral("[GERAL] ") + texto, causa);
        deixou = true;
    }
    // A start with nothing left out withdraws the advice given by an earlier start.
    if (!deixou)
        ClearAdvice(causa);
    return web;
}

QString TConfiguracaoWeb::Url(int porta) const
{
    QUrl url;
    url.setScheme(Tls() ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(Endereco.toString());
    url.setPort(porta);
    url.setPath(QStringLiteral("/"));
    return url.toString();
}
