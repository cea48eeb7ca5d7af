// The weighing journal in the real program: registrations over the raw port, their numbers
// across starts, a kill at any moment, and the faults a start meets.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <map>
#include <signal.h>
#include <sys/stat.h>
#include <thread>

#include "journal/TDiarioPesagens.h"
#include "journal/TLeitorDiario.h"
#include "support/FileBytes.h"
#include "support/LoopbackListener.h"
#include "support/PrintQString.h"
#include "support/ProgramaEmPasta.h"
#include "support/TextosEsperados.h"

namespace {

const QRegularExpression kRegistrado(QStringLiteral("^R(\\d+) 1520 ([0-9a-f]{12})$"));
const QString kLinhaFalha = QStringLiteral("Servidor ::> Pesajes no registrados: ");

// Registers on its own connection until the scale's weight is there and confirmed (right after
// a start no bytes may have come, or only the reader's initial zeros were extracted); the reply.
QString Registra(int porta, const QByteArray& pedido = "PSR1")
{
    TLoopbackClient client(porta);
    QString reply;
    WaitUntil(
        [&] {
            client.Send(pedido);
            reply = QString::fromLatin1(client.ReadFor(500));
            return !reply.isEmpty() && reply != QLatin1String("EMOTION") && reply != QLatin1String("ESILENT") &&
                   reply != QLatin1String("EDOWN") && reply != QLatin1String("EEMPTY");
        },
        kLong);
    return reply;
}

// What a path holds, without opening anything but a regular file (a FIFO would block).
std::string Conteudo(const QString& path)
{
    struct stat st {};
    if (::lstat(path.toLocal8Bit().constData(), &st) != 0)
        return "(missing)";
    if (!S_ISREG(st.st_mode))
        return S_ISFIFO(st.st_mode) ? "(fifo)" : S_ISDIR(st.st_mode) ? "(folder)" : "(other)";
    return ReadBytes(path);
}

// A journal and its key in the folder, with one record.
void UmRegistro(TPrograma& pasta)
{
    TRegistroPesagem r;
    r.Balanca = 1;
    r.Peso = "1";
    ASSERT_TRUE(TDiarioPesagens(pasta.Folder()).Registra(r).Gravado);
}

std::int64_t Numero(const QString& reply)
{
    const auto m = kRegistrado.match(reply);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

// --verify-journal in the folder, beside whatever runs there: its status and output.
std::pair<int, QString> Verifica(TPrograma& pasta)
{
    TChild verificacao;
    verificacao.Start(pasta.Binary(), {"--verify-journal"}, pasta.Folder(), pasta.Environment());
    const int status = verificacao.WaitExit(kLong);
    return {status, verificacao.Out()};
}

class DiarioProgramaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "not under ThreadSanitizer";  // as ProgramaTest: QProcess's clone
#endif
    }
    void Inicia(TPrograma& programa, const QByteArray& extra = {})
    {
        programa.Write("ConfigSerial.ini", Geral(Porta, extra) + SerialPanel(1, Balanca->ReadyLine));
        programa.Run();
        ASSERT_TRUE(programa.WaitOut(kActivado, kLong)) << programa.Err().toStdString();
    }
    void Para(TPrograma& programa)
    {
        programa.Signal(SIGTERM);
        ASSERT_EQ(programa.WaitExit(kLong), 0) << programa.Err().toStdString();
    }

    TPrograma Programa;
    std::unique_ptr<TSimulator> Balanca = std::make_unique<TSimulator>(
        QStringList{"--serial", Programa.Path("balanca"), "--weights", "1520", "--interval-ms", "50"});
    int Porta = FreeLoopbackPort();
};

TEST_F(DiarioProgramaTest, NumbersGoOnAcrossStartsAndSettingsChangesAreRecorded)
{
    Inicia(Programa);
    EXPECT_EQ(AskUntil(Porta, "PSB1", "S1520"), "S1520");
    EXPECT_FALSE(QFile::exists(Programa.Path("pesagens.db"))) << "made before any registration";

    // Record 1 tells the settings the scale registers with; the weighings follow.
    EXPECT_EQ(Numero(Registra(Porta)), 2);
    EXPECT_EQ(Numero(Registra(Porta)), 3);
    EXPECT_EQ(Registra(Porta, "PSR2"), "ENONE");
    const auto [status, saida] = Verifica(Programa);
    EXPECT_EQ(status, 0) << saida.toStdString();
    EXPECT_TRUE(saida.contains("records 3, numbers 1 to 3")) << saida.toStdString();
    Para(Programa);

    // Unchanged settings add nothing; a changed expression and a retention are recorded.
    Inicia(Programa);
    EXPECT_EQ(Numero(Registra(Porta)), 4);
    Para(Programa);
    Inicia(Programa, "RetencaoPesagens=120\r\nExpRegular=\\d\\d\\d\\d+\r\n");
    EXPECT_EQ(Numero(Registra(Porta)), 7);
    Para(Programa);

    TLeitorDiario leitor(Programa.Folder());
    const auto escala = leitor.Registro(5);
    const auto estacao = leitor.Registro(6);
    ASSERT_TRUE(escala && estacao);
    EXPECT_EQ(escala->Tipo, TRegistroPesagem::TTipo::Configuracao);
    EXPECT_EQ(escala->Balanca, 1);
    ASSERT_EQ(escala->Mudancas.size(), 1u);
    EXPECT_EQ(escala->Mudancas[0], (TRegistroPesagem::TMudanca{"ExpRegular", "\\d\\d\\d\\d\\d+", "\\d\\d\\d\\d+"}));
    EXPECT_EQ(estacao->Balanca, 0);
    EXPECT_EQ(estacao->Mudancas, (std::vector<TRegistroPesagem::TMudanca>{{"RetencaoPesagens", "0", "120"}}));
    EXPECT_EQ(estacao->ContadorEventos, 3);
    const auto pesagem = leitor.Registro(7);
    ASSERT_TRUE(pesagem);
    EXPECT_EQ(pesagem->Resposta, "S1520");
    EXPECT_TRUE(pesagem->Quem.starts_with("tcp 127.0.0.1:")) << pesagem->Quem;
    EXPECT_NE(pesagem->Leituras.find("1520"), std::string::npos) << pesagem->Leituras;
    EXPECT_EQ(pesagem->Impressao, escala->Impressao);
}

// With the zero rule on, one load is registered once: of two clients asking at the same moment
// one gets the record and the other EREPEAT, until the scale has been back to zero.
TEST_F(DiarioProgramaTest, TwoClientsRacingForOneLoadGetOneRecord)
{
    Inicia(Programa, "PassaZero=1\r\n");
    TLoopbackClient a(Porta);
    TLoopbackClient b(Porta);
    QString ra;
    QString rb;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (AskUntil(Porta, "PSB1", "S1520", 2000) != "S1520")
                return false;
            a.Send("PSR1");
            b.Send("PSR1");
            ra = QString::fromLatin1(a.ReadFor(1000));
            rb = QString::fromLatin1(b.ReadFor(1000));
            return ra.startsWith('R') || rb.startsWith('R');
        },
        kLong));
    EXPECT_EQ(QStringList({ra, rb}).filter(kRegistrado).size(), 1) << ra.toStdString() << " " << rb.toStdString();
    EXPECT_TRUE(ra == "EREPEAT" || rb == "EREPEAT") << ra.toStdString() << " " << rb.toStdString();
    EXPECT_EQ(AskUntil(Porta, "PSB1", "N1520"), "N1520");
    EXPECT_EQ(Registra(Porta), "EREPEAT");
}

// Records whose reply was sent all survive a kill, none is half there, and the numbers go on.
TEST_F(DiarioProgramaTest, AKillDuringRegistrationsLosesNoAnsweredRecord)
{
    Inicia(Programa);
    ASSERT_EQ(Numero(Registra(Porta)), 2);
    std::map<std::int64_t, QString> respondidos;
    std::atomic<bool> morto{false};
    const qint64 pid = Programa.Pid();
    std::thread assassino([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(pid_t(pid), SIGKILL);
        morto = true;
    });
    // Two clients pipelining, so that a commit is under way when the kill comes.
    try {
        TLoopbackClient a(Porta);
        TLoopbackClient b(Porta);
        while (!morto) {
            a.Send("PSR1");
            b.Send("PSR1");
            for (TLoopbackClient* c : {&a, &b}) {
                const QString reply = QString::fromLatin1(c->ReadFor(300));
                if (const auto m = kRegistrado.match(reply); m.hasMatch())
                    respondidos[m.captured(1).toLongLong()] = m.captured(2);
            }
        }
    } catch (const std::runtime_error&) {
        // The connection died with the program.
    }
    assassino.join();
    Programa.WaitExit(kLong);
    ASSERT_GT(respondidos.size(), 2u);

    Inicia(Programa);
    const auto [status, saida] = Verifica(Programa);
    EXPECT_EQ(status, 0) << saida.toStdString();
    std::int64_t ultimo = 0;
    {
        TLeitorDiario leitor(Programa.Folder());
        ultimo = leitor.UltimoNumero();
        for (const auto& [numero, codigo] : respondidos) {
            const auto r = leitor.Registro(numero);
            ASSERT_TRUE(r) << "record " << numero << " was answered and is gone";
            EXPECT_EQ(r->CodigoVerificacao(), codigo) << numero;
        }
    }
    EXPECT_GE(ultimo, respondidos.rbegin()->first);
    EXPECT_EQ(Numero(Registra(Porta)), ultimo + 1);
}

// A journal that cannot take records is told once on the status log and once on stderr; weights
// and states are served as ever, registrations answer EJOURNAL, and the file stays as it was.
TEST_F(DiarioProgramaTest, AJournalThatCannotTakeRecordsIsToldOnceAndLeftAlone)
{
    const struct {
        const char* Nome;
        std::function<void(TPrograma&)> Prepara;
        const char* Causa;
    } casos[] = {
        {"fifo", [](TPrograma& p) { ASSERT_EQ(::mkfifo(p.Path("pesagens.db").toLocal8Bit().constData(), 0660), 0); },
         "Not a regular file"},
        {"folder", [](TPrograma& p) { ASSERT_TRUE(QDir(p.Folder()).mkdir("pesagens.db")); }, "Not a regular file"},
        {"garbage",
         [](TPrograma& p) {
             UmRegistro(p);
             QFile::remove(p.Path("pesagens.db"));
             p.Write("pesagens.db", QByteArray(8192, 'x'));
         },
         "pesagens.db"},
        {"key missing",
         [](TPrograma& p) {
             UmRegistro(p);
             ASSERT_TRUE(QFile::remove(p.Path("pesagens.key")));
         },
         "pesagens.key"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.Nome);
        TPrograma programa;
        TSimulator balanca({"--serial", programa.Path("balanca"), "--weights", "1520", "--interval-ms", "50"});
        c.Prepara(programa);
        const std::string antes = Conteudo(programa.Path("pesagens.db"));
        const int porta = FreeLoopbackPort();
        // With the zero rule on, a second EJOURNAL (not EREPEAT) shows the flag was given back.
        programa.Write("ConfigSerial.ini", Geral(porta, "PassaZero=1\r\n") + SerialPanel(1, balanca.ReadyLine));
        programa.Run();
        ASSERT_TRUE(programa.WaitOut(kLinhaFalha, kLong)) << programa.Out().toStdString();
        EXPECT_EQ(AskUntil(porta, "PSB1", "S1520"), "S1520");
        TLoopbackClient estado(porta);
        estado.Send("STB1");
        EXPECT_TRUE(estado.ReadFor(500).startsWith("OK ")) << "the state is the scale's alone";
        EXPECT_EQ(Registra(porta), "EJOURNAL");
        EXPECT_EQ(Registra(porta), "EJOURNAL");
        EXPECT_EQ(AskUntil(porta, "PSB1", "S1520"), "S1520");
        const QStringList linhas = programa.OutLines().filter(kLinhaFalha);
        EXPECT_EQ(linhas.size(), 1) << programa.Out().toStdString();
        EXPECT_TRUE(linhas.value(0).contains(c.Causa)) << linhas.value(0).toStdString();
        EXPECT_EQ(programa.Err().count("weighings cannot be registered"), 1) << programa.Err().toStdString();
        EXPECT_EQ(Conteudo(programa.Path("pesagens.db")), antes);
        programa.Signal(SIGTERM);
        EXPECT_EQ(programa.WaitExit(kLong), 0);
    }
}

}  // namespace
