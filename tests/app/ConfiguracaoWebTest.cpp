/*
 * Tests the web side's [GERAL] settings at three points. The first is the check of
 * TVerificacaoConfiguracao, which reports each bad value in a line. The second is
 * TConfiguracaoWeb::De, used by the start, which throws EConfiguracaoWeb on a value it cannot
 * serve with. The third is the settings window's load and save. Each test gets a fresh program
 * folder with the test certificate and keys copied in, a pseudo terminal as scale 1's serial
 * device and a TServidorEmCurso for its duration.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/TFormServidor.h"
#include "app/TVerificacaoConfiguracao.h"
#include "support/ArquivoIlegivel.h"
#include "support/FileBytes.h"
#include "support/PseudoTerminal.h"
#include "support/RecordingUserInterface.h"
#include "support/ServidorEmCurso.h"
#include "web/TConfiguracaoWeb.h"

// Lets GoogleTest print a QString in failure messages as quoted text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Folder of the test certificate and keys, fixed at build time through SERVIDOR_SOURCE_DIR.
const QString kTls = QStringLiteral(SERVIDOR_SOURCE_DIR "/tests/web/tls/");

// A program folder holding the test CA's files, so relative paths name them.
class TConfiguracaoWebTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is new for each test, so the copies land in an empty folder.
        for (const char* nome : {"estacao.pem", "estacao.key", "estacao-senha.key", "outra.key", "ca.pem"})
            QFile::copy(kTls + nome, FDir.filePath(nome));
    }
    QString Ini() const { return FDir.filePath("ConfigSerial.ini"); }
    // Writes a settings file with both scales' TipoLeituraOrigem set to S, the given web lines
    // inside [GERAL] and scale 1's port on the pseudo terminal. It then runs the check on that
    // file and returns its report lines.
    QStringList Check(const QByteArray& geral)
    {
        WriteBytes(Ini(), "[GERAL]\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n" + geral +
                              "[frameConfiguracaoSerialBL1]\r\nPort=" + FPty.DevicePath().toUtf8() + "\r\n");
        TVerificacaoConfiguracao verificacao(FDir.path(), FDir.path());
        verificacao.Executa();
        return verificacao.Linhas();
    }
    QTemporaryDir FDir;
    TPseudoTerminal FPty;  // scale 1's serial device
    TServidorEmCurso FServidor;  // so the check leaves the machine's ports alone
};

// Each case gives the lines for [GERAL] and the line the check must report for them. A port must
// be plain decimal from 1 to 65535 (0 switches the web side off) and differ from PortaHost, the
// address must be a literal IP, and https needs a certificate and a key together. A bad origin is
// only left out, and a lone key while the port is 0 only notes that there is no web side, yet each
// of these still counts as one value not used as written.
const struct {
    const char* Nome;
    QByteArray Geral;
    QString Linha;  // empty: every value is used as written
} kValoresWeb[] = {
    {"absent", "", {}},
    {"off", "PortaHttp=0\r\n", {}},
    {"LAN", "PortaHttp=8080\r\nEnderecoHttp=0.0.0.0\r\nOrigensHttp=https://erp.example.com, http://10.0.0.5:3000\r\n", {}},
    {"IPv6 and any origin", "PortaHttp=8080\r\nEnderecoHttp=::1\r\nOrigensHttp=*\r\n", {}},
    {"https", "PortaHttp=8443\r\nCertificadoHttp=estacao.pem\r\nChaveHttp=" + kTls.toUtf8() + "estacao.key\r\n", {}},
    {"port range", "PortaHttp=70000\r\n",
     "[GERAL] PortaHttp=70000: not a port number from 1 to 65535 (0: no web side): the server does not start"},
    {"port negative", "PortaHttp=-1\r\n", "[GERAL] PortaHttp=-1: not a port number from 1 to 65535 (0: no web side): the server does not start"},
    {"port text", "PortaHttp=web\r\n", "[GERAL] PortaHttp=web: not a port number from 1 to 65535 (0: no web side): the server does not start"},
    {"port in hexadecimal", "PortaHttp=0x1F90\r\n",
     "[GERAL] PortaHttp=0x1F90: not a port number from 1 to 65535 (0: no web side): the server does not start"},
    {"port with a sign", "PortaHttp=+8080\r\n",
     "[GERAL] PortaHttp=+8080: not a port number from 1 to 65535 (0: no web side): the server does not start"},
    {"port of the raw server", "PortaHost=9191\r\nPortaHttp=9191\r\n",
     "[GERAL] PortaHttp=9191: the same port as PortaHost: the server does not start"},
    {"address", "PortaHttp=8080\r\nEnderecoHttp=192.168.1\r\n",
     "[GERAL] EnderecoHttp=192.168.1: not an IP address (127.0.0.1 for this machine only, 0.0.0.0 for every "
     "network): the server does not start"},
    {"host name", "PortaHttp=8080\r\nEnderecoHttp=localhost\r\n",
     "[GERAL] EnderecoHttp=localhost: not an IP address (127.0.0.1 for this machine only, 0.0.0.0 for every "
     "network): the server does not start"},
    {"origin with a path", "PortaHttp=8080\r\nOrigensHttp=https://erp.example.com/app\r\n",
     "[GERAL] OrigensHttp=https://erp.example.com/app: not an origin of the form scheme://host[:port] (such as "
     "https://erp.example.com); left out"},
    {"origin without scheme", "PortaHttp=8080\r\nOrigensHttp=erp.example.com\r\n",
     "[GERAL] OrigensHttp=erp.example.com: not an origin of the form scheme://host[:port] (such as "
     "https://erp.example.com); left out"},
    {"certificate alone", "PortaHttp=8443\r\nCertificadoHttp=estacao.pem\r\n",
     "[GERAL] ChaveHttp=: missing: https needs both CertificadoHttp and ChaveHttp, and plain http neither: the "
     "server does not start"},
    {"key alone while off", "ChaveHttp=estacao.key\r\n",
     "[GERAL] CertificadoHttp=: missing: https needs both CertificadoHttp and ChaveHttp, and plain http neither "
     "(no web side while PortaHttp is 0)"},
    {"missing file", "PortaHttp=8443\r\nCertificadoHttp=nada.pem\r\nChaveHttp=estacao.key\r\n",
     "[GERAL] CertificadoHttp=nada.pem: cannot be read: No such file or directory: the server does not start"},
    {"key as certificate", "PortaHttp=8443\r\nCertificadoHttp=estacao.key\r\nChaveHttp=estacao.key\r\n",
     "[GERAL] CertificadoHttp=estacao.key: holds no PEM certificate: the server does not start"},
    {"passphrase", "PortaHttp=8443\r\nCertificadoHttp=estacao.pem\r\nChaveHttp=estacao-senha.key\r\n",
     "[GERAL] ChaveHttp=estacao-senha.key: needs a passphrase, which is not supported: write it without one "
     "(openssl pkey -in KEY -out NEW): the server does not start"},
    {"another key", "PortaHttp=8443\r\nCertificadoHttp=estacao.pem\r\nChaveHttp=outra.key\r\n",
     "[GERAL] ChaveHttp=outra.key: is not the key of the certificate estacao.pem: the server does not start"},
};

TEST_F(TConfiguracaoWebTest, CheckNamesEachBadValue)
{
    for (const auto& c : kValoresWeb) {
        SCOPED_TRACE(c.Nome);
        const QStringList linhas = Check(c.Geral);
        // With nothing to report, the check ends on its all-clear line. Otherwise it must name the
        // value and count exactly one.
        if (c.Linha.isEmpty()) {
            EXPECT_EQ(linhas.last(), "Every value is used as written.") << linhas.join('\n').toStdString();
        } else {
            EXPECT_TRUE(linhas.contains(c.Linha)) << linhas.join('\n').toStdString();
            EXPECT_EQ(linhas.last(), "1 value(s) will not be used as written.") << linhas.join('\n').toStdString();
        }
    }
}

// De reads a TConfiguracaoGeral directly, and its defaults give an inactive web side.
TEST_F(TConfiguracaoWebTest, StartTakesOnlyWhatCanServe)
{
    TConfiguracaoGeral c;
    EXPECT_FALSE(TConfiguracaoWeb::De(c, FDir.path()).Ativa());
    // With the web side off, its other keys are not looked at.
    c.ChaveHttp = QStringLiteral("estacao.key");
    EXPECT_NO_THROW(TConfiguracaoWeb::De(c, FDir.path()));

    c.PortaHttp = QStringLiteral("8443");
    // A port with a key and no certificate cannot serve, so De throws.
    EXPECT_THROW(TConfiguracaoWeb::De(c, FDir.path()), EConfiguracaoWeb);
    c.CertificadoHttp = QStringLiteral("estacao.pem");
    c.OrigensHttp = QStringLiteral("HTTPS://ERP.example.com,ftp://x, http://127.0.0.2:8000");
    const TConfiguracaoWeb web = TConfiguracaoWeb::De(c, FDir.path());
    EXPECT_TRUE(web.Tls());
    EXPECT_EQ(web.Porta, 8443);
    EXPECT_EQ(web.Origens, QStringList({"https://erp.example.com", "http://127.0.0.2:8000"}));
    EXPECT_EQ(web.Url(8443), "https://127.0.0.1:8443/");
}

// A certificate or key that is a FIFO, a folder or a device is refused, naming the key and the
// file, by --check and by the start alike, and is never opened: a FIFO would hold both up for
// good (the FIFO here gets a writer after two seconds, so that fault fails the test instead).
TEST_F(TConfiguracaoWebTest, CertificateAndKeyAreRegularFilesOnly)
{
    using T = TArquivoIlegivel::TTipo;
    // Each kind of unreadable file is tried once as the certificate and once as the key, with a
    // good file in the other key.
    for (const T tipo : {T::Fifo, T::Pasta, T::Dispositivo}) {
        const QString nome = QStringLiteral("ilegivel%1").arg(int(tipo));
        TArquivoIlegivel arquivo(tipo, FDir.filePath(nome));
        for (const char* chave : {"CertificadoHttp", "ChaveHttp"}) {
            const bool certificado = QByteArray(chave) == "CertificadoHttp";
            SCOPED_TRACE(std::string(arquivo.Nome()) + " as " + chave);
            // Estado is taken before and compared after, so the file must come out as it went in.
            const QByteArray antes = arquivo.Estado();
            TConfiguracaoGeral c;
            c.PortaHttp = QStringLiteral("8443");
            c.CertificadoHttp = certificado ? nome : QStringLiteral("estacao.pem");
            c.ChaveHttp = certificado ? QStringLiteral("estacao.key") : nome;
            // The bare reason De throws. The check's line wraps the same text in "[GERAL] " and ":
            // the server does not start".
            const QString porque = QStringLiteral("%1=%2: cannot be read: %3").arg(chave, nome, arquivo.Razao());

            const QStringList linhas = Check("PortaHttp=8443\r\nCertificadoHttp=" + c.CertificadoHttp.toUtf8() +
                                             "\r\nChaveHttp=" + c.ChaveHttp.toUtf8() + "\r\n");
            EXPECT_TRUE(linhas.contains("[GERAL] " + porque + ": the server does not start"))
                << linhas.join('\n').toStdString();
            try {
                TConfiguracaoWeb::De(c, FDir.path());
                ADD_FAILURE() << "the start took it";
            } catch (const EConfiguracaoWeb& e) {
                EXPECT_EQ(e.Message(), porque);
            }
            EXPECT_EQ(arquivo.Estado(), antes);
        }
    }
}

// The window cannot edit the web keys: a file with them or without them saves byte for byte.
TEST_F(TConfiguracaoWebTest, SaveLeavesTheWebKeysAsTheyStand)
{
    // Every key the window saves, with values it would save unchanged, so only the web keys can
    // make a difference.
    const QByteArray geral =
        "[GERAL]\r\nInicializar=0\r\nPortaHost=9191\r\nExpRegular=\\d\\d\\d\\d\\d+\r\n"
        "TempoLeituraCom=1000\r\nNBalanca=1\r\nVisualizarLeituras=0\r\nUtilizaTolerancia=0\r\n"
        "PassaZero=0\r\nTipoLeituraOrigem_BL1=S\r\nTipoLeituraOrigem_BL2=S\r\n"
        "PosicaoInicial_BL1=1\r\nTamanhoString_BL1=0\r\nPosicaoInicial_BL2=1\r\nTamanhoString_BL2=0\r\n";
    // One file has no web keys and the other writes them loosely. The load reads past blanks
    // around "=" and quotes around the address, yet the save must keep those lines exactly.
    for (const QByteArray& web : {QByteArray(), QByteArray("OrigensHttp = https://erp.example.com\r\nPortaHttp=8080\r\n"
                                                            "EnderecoHttp='0.0.0.0'\r\n")}) {
        const QByteArray antes = geral + web;
        WriteBytes(Ini(), antes);
        TRecordingUserInterface ui;
        TFormServidor form(FDir.path(), FDir.path());
        form.CarregaConfiguracaoGeral();
        // Without the keys, the load gives the defaults: port 0 and address 127.0.0.1.
        EXPECT_EQ(form.ConfiguracaoGeral.PortaHttp, web.isEmpty() ? "0" : "8080");
        EXPECT_EQ(form.ConfiguracaoGeral.EnderecoHttp, web.isEmpty() ? "127.0.0.1" : "0.0.0.0");
        form.ConfiguracaoGeral.PortaHttp = QStringLiteral("1234");  // no control can do this; still not written
        form.GravaConfiguracaoGeral();
        EXPECT_EQ(ReadBytes(Ini()), antes.toStdString());
    }
}

}  // namespace
