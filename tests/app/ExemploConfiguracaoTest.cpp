// The example settings file shipped beside the program.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/TVerificacaoConfiguracao.h"
#include "config/TConfiguracaoGeral.h"
#include "config/TframeConfiguracaoSerial.h"
#include "config/TframeConfiguracaoSocket.h"
#include "support/FileBytes.h"
#include "support/PseudoTerminal.h"
#include "support/ServidorEmCurso.h"

namespace {

QByteArray Exemplo()
{
    QFile f(QStringLiteral(SERVIDOR_SOURCE_DIR "/packaging/ConfigSerial.ini.example"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Each section with its keys, in the order of the file.
using TSecoes = QList<QPair<QString, QStringList>>;

TSecoes Chaves(const QByteArray& bytes)
{
    TSecoes secoes;
    for (const QByteArray& linha : bytes.split('\n')) {
        const QByteArray t = linha.trimmed();
        if (t.startsWith('['))
            secoes.append({QString::fromLatin1(t.mid(1, t.indexOf(']') - 1)), {}});
        else if (t.contains('=') && !t.startsWith(';') && !secoes.isEmpty())
            secoes.last().second << QString::fromLatin1(t.left(t.indexOf('=')).trimmed());
    }
    return secoes;
}

// Every key the program reads and writes, in the order it writes them, and nothing else.
TEST(ExemploConfiguracaoTest, HoldsEveryKeyInTheProgramsOrder)
{
    QTemporaryDir pasta;
    TframeConfiguracaoSerial(QStringLiteral("frameConfiguracaoSerialBL1"), pasta.path()).Gravar();
    TframeConfiguracaoSerial(QStringLiteral("frameConfiguracaoSerialBL2"), pasta.path()).Gravar();
    TframeConfiguracaoSocket(QStringLiteral("frameConfiguracaoSocketBl1"), pasta.path()).Gravar();
    TframeConfiguracaoSocket(QStringLiteral("frameConfiguracaoSocketBl2"), pasta.path()).Gravar();
    QStringList geral;
    for (const TChaveGeral& chave : TConfiguracaoGeral::Chaves())
        geral << QLatin1String(chave.Chave);
    QFile paineis(pasta.filePath("ConfigSerial.ini"));
    ASSERT_TRUE(paineis.open(QIODevice::ReadOnly));

    const TSecoes programa = TSecoes{{QStringLiteral("GERAL"), geral}} + Chaves(paineis.readAll());
    EXPECT_EQ(Chaves(Exemplo()), programa);
}

// A comment stands on a line of its own before each key: one after a value would become part
// of the value.
TEST(ExemploConfiguracaoTest, EveryKeyHasACommentOfItsOwnLine)
{
    QByteArray anterior;
    for (const QByteArray& linha : Exemplo().split('\n')) {
        const QByteArray t = linha.trimmed();
        SCOPED_TRACE(t.toStdString());
        const bool chave = !t.startsWith(';') && !t.startsWith('[') && !t.isEmpty();
        if (chave) {
            EXPECT_TRUE(t.contains('='));
            EXPECT_FALSE(t.contains(';'));
            EXPECT_TRUE(anterior.startsWith(';'));
        }
        anterior = t;
    }
}

// With its two devices present (here pseudo-terminals), --check takes every value as written.
TEST(ExemploConfiguracaoTest, PassesTheCheckOnceItsDevicesExist)
{
    TPseudoTerminal balanca1, balanca2;
    QByteArray ini = Exemplo();
    ASSERT_TRUE(ini.contains("Port=/dev/ttyUSB0\n") && ini.contains("Port=/dev/ttyUSB1\n"));
    ini.replace("Port=/dev/ttyUSB0\n", "Port=" + balanca1.DevicePath().toUtf8() + "\n");
    ini.replace("Port=/dev/ttyUSB1\n", "Port=" + balanca2.DevicePath().toUtf8() + "\n");
    QTemporaryDir pasta;
    WriteBytes(pasta.filePath("ConfigSerial.ini"), ini);

    // Its port 9191 may be another program's on this machine: a server "runs", so it is not tried.
    const TServidorEmCurso servidor;
    TVerificacaoConfiguracao verificacao(pasta.path(), pasta.path());
    EXPECT_TRUE(verificacao.Executa()) << verificacao.Linhas().join('\n').toStdString();
}

}  // namespace
