#include <QDateTime>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "journal/DiarioFixture.h"
#include "journal/TChaveEstacao.h"
#include "journal/TImpressaoConfiguracao.h"
#include "journal/TLeitorDiario.h"
#include "journal/TVerificacaoDiario.h"
#include "support/ArquivoIlegivel.h"

namespace {

mode_t Modo(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TResultadoVerificacao Verifica(const QString& pasta) { return TVerificacaoDiario(pasta).Verifica(); }

}  // namespace

using TDiarioPesagensTest = DiarioFixture;

// Nothing is made until the first record; then the key comes first, both with our own modes
// whatever the umask, and records chain from a zero hash with numbers from 1.
TEST_F(TDiarioPesagensTest, FirstRecordMakesKeyAndJournalThenChainsSignedRecords)
{
    TDiarioPesagens diario(Pasta());
    EXPECT_EQ(diario.Impedimento(), QString());
    EXPECT_TRUE(QDir(Pasta()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    const mode_t antes = ::umask(0077);
    const TDesfechoDiario primeiro = diario.Registra(Pesagem("1520"));
    ::umask(antes);
    ASSERT_TRUE(primeiro.Gravado) << primeiro.Erro.toStdString();
    EXPECT_EQ(Modo(Nome("pesagens.key")), 0640u);
    EXPECT_EQ(Modo(Nome("pesagens.db")), 0660u);
    EXPECT_EQ(Modo(Nome("pesagens.db") + "-wal"), 0660u);  // SQLite copies the journal's mode

    const TDesfechoDiario segundo = diario.Registra(Pesagem("1600"));
    ASSERT_TRUE(segundo.Gravado);
    EXPECT_EQ(primeiro.Registro.Numero, 1);
    EXPECT_EQ(segundo.Registro.Numero, 2);
    EXPECT_EQ(primeiro.Registro.HashAnterior, std::string(32, '\0'));
    EXPECT_EQ(segundo.Registro.HashAnterior, primeiro.Registro.Hash);
    EXPECT_GT(primeiro.Registro.TempoMs, 0);
    EXPECT_EQ(segundo.Registro.CodigoVerificacao().size(), 12);

    const TChaveEstacao chave = TChaveEstacao::Carrega(Caminho("pesagens.key"));
    EXPECT_TRUE(TChaveEstacao::Confere(chave.ChavePublica(), segundo.Registro.Hash, segundo.Registro.Assinatura));

    // What a reader gets back is what was committed, byte for byte.
    TLeitorDiario leitor(Pasta());
    EXPECT_EQ(leitor.ChavePublica(), chave.ChavePublica());
    const std::optional<TRegistroPesagem> lido = leitor.Registro(2);
    ASSERT_TRUE(lido);
    std::string a, b;
    lido->Codifica(a);
    segundo.Registro.Codifica(b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(lido->Hash, segundo.Registro.Hash);
    EXPECT_EQ(lido->Assinatura, segundo.Registro.Assinatura);
}

// No two different records encode alike: a byte moved from one field to the next changes it.
TEST_F(TDiarioPesagensTest, EncodingKeepsFieldBoundaries)
{
    TRegistroPesagem a = Pesagem("15");
    TRegistroPesagem b = a;
    a.Peso = "15";
    a.Resposta = "0x";
    b.Peso = "150";
    b.Resposta = "x";
    std::string ca, cb;
    a.Codifica(ca);
    b.Codifica(cb);
    EXPECT_NE(ca, cb);
    EXPECT_EQ(TRegistroPesagem::EscapaLeituras(QByteArray("a\r\n\x01\\", 5)), "a\\r\\n\\x01\\\\");
    EXPECT_LE(TRegistroPesagem::EscapaLeituras(QByteArray(600, '\xff')).size(), TRegistroPesagem::kMaxLeituras);
}

// The settings fingerprint: the same values give the same hash, any one value changed another.
TEST_F(TDiarioPesagensTest, SettingsFingerprintFollowsEveryValue)
{
    const TImpressaoConfiguracao base{QStringLiteral("(\\d+)"), 2, 6, 0.5, true, QStringLiteral("COM1 9600 8N1"),
                                      "P\r\n", {}, {}, {}};
    const std::vector<std::function<void(TImpressaoConfiguracao&)>> mudancas = {
        [](auto& c) { c.Expressao += '.'; }, [](auto& c) { ++c.Posicao; },   [](auto& c) { ++c.Tamanho; },
        [](auto& c) { c.Tolerancia = 0.25; }, [](auto& c) { c.RegraZero = false; },
        [](auto& c) { c.Origem = QStringLiteral("COM2 9600 8N1"); }, [](auto& c) { c.Pedido = "Q\r\n"; }};
    EXPECT_EQ(base.Hash().size(), 32u);
    EXPECT_EQ(base.Hash(), TImpressaoConfiguracao(base).Hash());
    for (std::size_t i = 0; i < mudancas.size(); ++i) {
        TImpressaoConfiguracao outra = base;
        mudancas[i](outra);
        EXPECT_NE(outra.Hash(), base.Hash()) << i;
    }
}

// Numbers continue after the journal is opened again, and an insert that rolls back leaves
// no gap; settings events count on.
TEST_F(TDiarioPesagensTest, NumbersContinueAfterReopeningAndARollbackLeavesNoGap)
{
    RegistraPesagens(2);
    EXPECT_EQ(Registra({Configuracao()})[0].ContadorEventos, 1);
    ASSERT_EQ(Sql("CREATE TRIGGER recusa BEFORE INSERT ON registros WHEN NEW.peso = 'X'"
                  " BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              "");
    {
        TDiarioPesagens diario(Pasta());
        const TDesfechoDiario recusado = diario.Registra(Pesagem("X"));
        EXPECT_FALSE(recusado.Gravado);
        EXPECT_TRUE(recusado.Erro.contains(QLatin1String("refused"))) << recusado.Erro.toStdString();
        const TDesfechoDiario seguinte = diario.Registra(Pesagem("1700"));
        ASSERT_TRUE(seguinte.Gravado) << seguinte.Erro.toStdString();
        EXPECT_EQ(seguinte.Registro.Numero, 4);
    }
    const std::vector<TRegistroPesagem> depois = Registra({Configuracao()});
    EXPECT_EQ(depois[0].Numero, 5);
    EXPECT_EQ(depois[0].ContadorEventos, 2);

    const TResultadoVerificacao v = Verifica(Pasta());
    EXPECT_EQ(v.Estado, TResultadoVerificacao::TEstado::Intacto) << v.TextoFalha().toStdString();
    EXPECT_EQ(v.Registros, 5);
    EXPECT_EQ(v.EventosConfiguracao, 2);
}

// Retention: old weighings go, settings records stay, a purge record names the last one
// removed and the rest still verifies; below the minimum counts as the minimum.
TEST_F(TDiarioPesagensTest, PurgeRemovesOldWeighingsOnlyAndTheChainStillVerifies)
{
    const std::int64_t dia = 86400000;
    const std::int64_t agora = QDateTime::currentMSecsSinceEpoch();
    const std::vector<TRegistroPesagem> feitos =
        Registra({Pesagem("1", agora - 200 * dia), Configuracao(agora - 150 * dia), Pesagem("2", agora - 120 * dia),
                  Pesagem("3", agora - 60 * dia), Pesagem("4", agora - 1 * dia)});
    TDiarioPesagens diario(Pasta());
    EXPECT_EQ(diario.Purga(0, agora).Registro.Numero, 0);  // 0 keeps everything
    const TDesfechoDiario purga = diario.Purga(30, agora, "24.4.1");  // counts as 90
    ASSERT_TRUE(purga.Gravado) << purga.Erro.toStdString();
    EXPECT_EQ(purga.Registro.Numero, 6);
    EXPECT_EQ(purga.Registro.UltimoRemovido, 3);
    EXPECT_EQ(purga.Registro.HashUltimoRemovido, feitos[2].Hash);
    EXPECT_EQ(diario.Purga(90, agora).Registro.Numero, 0);  // nothing more is old enough
    ASSERT_TRUE(diario.Registra(Pesagem("5")).Gravado);

    TLeitorDiario leitor(Pasta());
    std::vector<std::int64_t> numeros;
    leitor.Percorre([&](const TRegistroPesagem& r) {
        numeros.push_back(r.Numero);
        return true;
    });
    EXPECT_EQ(numeros, (std::vector<std::int64_t>{2, 4, 5, 6, 7}));
    const TResultadoVerificacao v = Verifica(Pasta());
    EXPECT_EQ(v.Estado, TResultadoVerificacao::TEstado::Intacto) << v.TextoFalha().toStdString();
    EXPECT_EQ(v.Purgas, 1);
    EXPECT_EQ(v.EventosConfiguracao, 1);

    // A removed weighing the purge does not vouch for is missing.
    ASSERT_EQ(Sql("DELETE FROM registros WHERE numero = 4"), "");
    EXPECT_EQ(Verifica(Pasta()).TextoFalha(), QStringLiteral("record 4 missing"));
}

// Faults: each one fails the registration with its reason, never as a success, and leaves
// what is stored alone.
struct TCasoFalha {
    const char* Nome;
    std::function<void(DiarioFixture&, std::vector<std::unique_ptr<TArquivoIlegivel>>&)> Prepara;
    const char* Razao;
    bool Impedimento;  // also said at start, without writing
};

void PrintTo(const TCasoFalha& caso, std::ostream* os) { *os << caso.Nome; }

class TFalhasDiarioTest : public DiarioFixture, public ::testing::WithParamInterface<TCasoFalha> {};

TEST_P(TFalhasDiarioTest, FailsTheRegistrationAndSaysWhy)
{
    std::vector<std::unique_ptr<TArquivoIlegivel>> guarda;
    GetParam().Prepara(*this, guarda);
    TDiarioPesagens diario(Pasta());
    EXPECT_EQ(!diario.Impedimento().isEmpty(), GetParam().Impedimento) << diario.Impedimento().toStdString();
    const TDesfechoDiario d = diario.Registra(Pesagem("1520"));
    EXPECT_FALSE(d.Gravado);
    EXPECT_TRUE(d.Erro.contains(QLatin1String(GetParam().Razao))) << d.Erro.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TFalhasDiarioTest,
    ::testing::Values(
        TCasoFalha{"FifoAsJournal",
                   [](DiarioFixture& f, auto& guarda) {
                       guarda.push_back(std::make_unique<TArquivoIlegivel>(TArquivoIlegivel::TTipo::Fifo,
                                                                           f.Caminho("pesagens.db")));
                   },
                   "a FIFO", true},
        TCasoFalha{"DirectoryAsJournal",
                   [](DiarioFixture& f, auto&) { ::mkdir(f.Nome("pesagens.db").constData(), 0755); },
                   "a directory", true},
        TCasoFalha{"GarbageAsJournal",
                   [](DiarioFixture& f, auto&) {
                       f.RegistraPesagens(1);
                       QFile db(f.Caminho("pesagens.db"));
                       ASSERT_TRUE(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
                       db.write(QByteArray(8192, '\x42'));
                   },
                   "not a database", false},
        TCasoFalha{"KeyMissingWhileJournalExists",
                   [](DiarioFixture& f, auto&) {
                       f.RegistraPesagens(1);
                       ASSERT_TRUE(QFile::remove(f.Caminho("pesagens.key")));
                   },
                   "pesagens.key: missing", true},
        TCasoFalha{"KeyUnreadableWhileJournalExists",
                   [](DiarioFixture& f, auto&) {
                       f.RegistraPesagens(1);
                       QFile chave(f.Caminho("pesagens.key"));
                       ASSERT_TRUE(chave.open(QIODevice::WriteOnly | QIODevice::Truncate));
                       chave.write("not a key");
                   },
                   "not a private key", true},
        TCasoFalha{"AnotherStationsKey",
                   [](DiarioFixture& f, auto&) {
                       f.RegistraPesagens(1);
                       ASSERT_TRUE(QFile::remove(f.Caminho("pesagens.key")));
                       TChaveEstacao::Cria(f.Caminho("pesagens.key"));
                   },
                   "signed with another key", false}),
    [](const auto& info) { return std::string(info.param.Nome); });

// A folder the server cannot write: no journal, no key, a failure; an existing journal there
// is still read (as an unchanging file) and verifies.
TEST_F(TDiarioPesagensTest, ReadOnlyFolderFailsRegistrationsButStillVerifies)
{
    const QByteArray pasta = QFile::encodeName(Pasta());
    {
        TSemPoderDeRoot semRoot;
        ASSERT_EQ(::chmod(pasta.constData(), 0555), 0);
        TDiarioPesagens diario(Pasta());
        const TDesfechoDiario d = diario.Registra(Pesagem("1520"));
        ::chmod(pasta.constData(), 0755);
        EXPECT_FALSE(d.Gravado);
        EXPECT_TRUE(d.Erro.contains(QLatin1String("Permission denied"))) << d.Erro.toStdString();
    }
    EXPECT_FALSE(QFile::exists(Caminho("pesagens.db")));
    EXPECT_FALSE(QFile::exists(Caminho("pesagens.key")));

    RegistraPesagens(3);
    TSemPoderDeRoot semRoot;
    ASSERT_EQ(::chmod(pasta.constData(), 0555), 0);
    const TDesfechoDiario d = TDiarioPesagens(Pasta()).Registra(Pesagem("1520"));
    const TResultadoVerificacao v = Verifica(Pasta());
    ::chmod(pasta.constData(), 0755);
    EXPECT_FALSE(d.Gravado);
    EXPECT_EQ(v.Estado, TResultadoVerificacao::TEstado::Intacto) << v.Erro.toStdString();
    EXPECT_TRUE(v.Imutavel);
    EXPECT_EQ(v.Registros, 3);
}

// A full disk (the file size limit, as SQLite meets it): the record fails, nothing half-made
// stays, and once there is room the numbers go on without a gap.
TEST_F(TDiarioPesagensTest, FullDiskFailsTheRecordAndNumbersGoOnAfterwards)
{
    RegistraPesagens(3);
    TDiarioPesagens diario(Pasta());
    ASSERT_TRUE(diario.Registra(Pesagem("1")).Gravado);
    struct stat wal {};
    ASSERT_EQ(::stat((Nome("pesagens.db") + "-wal").constData(), &wal), 0);
    struct rlimit antes {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &antes), 0);
    const auto sinal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit cheio = antes;
    cheio.rlim_cur = rlim_t(wal.st_size);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cheio), 0);
    TRegistroPesagem grande = Pesagem("2");
    grande.Leituras = std::string(TRegistroPesagem::kMaxLeituras, 'x');
    const TDesfechoDiario falhou = diario.Registra(grande);
    ::setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, sinal);
    EXPECT_FALSE(falhou.Gravado);
    EXPECT_TRUE(falhou.Erro.contains(QLatin1String("disk I/O error"))) << falhou.Erro.toStdString();

    const TDesfechoDiario seguinte = diario.Registra(Pesagem("3"));
    ASSERT_TRUE(seguinte.Gravado) << seguinte.Erro.toStdString();
    EXPECT_EQ(seguinte.Registro.Numero, 5);
    EXPECT_EQ(Verifica(Pasta()).Estado, TResultadoVerificacao::TEstado::Intacto);
}

// Once mended (the key back in place), registrations work again with the same chain.
TEST_F(TDiarioPesagensTest, MendedKeyLetsRegistrationsGoOn)
{
    RegistraPesagens(2);
    ASSERT_TRUE(QFile::rename(Caminho("pesagens.key"), Caminho("guardada")));
    TDiarioPesagens diario(Pasta());
    EXPECT_FALSE(diario.Registra(Pesagem("1")).Gravado);
    EXPECT_FALSE(QFile::exists(Caminho("pesagens.key")));  // never made again beside a journal
    ASSERT_TRUE(QFile::rename(Caminho("guardada"), Caminho("pesagens.key")));
    const TDesfechoDiario d = diario.Registra(Pesagem("2"));
    ASSERT_TRUE(d.Gravado) << d.Erro.toStdString();
    EXPECT_EQ(d.Registro.Numero, 3);
    EXPECT_EQ(Verifica(Pasta()).Estado, TResultadoVerificacao::TEstado::Intacto);
}
