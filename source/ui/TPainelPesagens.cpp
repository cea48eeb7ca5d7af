/*
 * Builds the journal panel and runs its three reads on background queues. Atualiza fills the table
 * with the newest records, Busca shows one record by its number, and Verifica walks the whole
 * chain while a progress bar moves. Each job captures the folder, the shared TDono and the
 * executor rather than the panel. It posts its result to the main thread, where the result is
 * dropped once TDono no longer points at a panel. The destructor clears that pointer before
 * stopping the queues.
 */
#include "ui/TPainelPesagens.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <vector>

#include "journal/EDiario.h"
#include "journal/TLeitorDiario.h"
#include "journal/TRegistroPesagem.h"
#include "journal/TVerificacaoDiario.h"
#include "platform/RegionalSettings.h"
#include "platform/TMainThreadExecutor.h"

namespace {

// Keys handed to the query queue, one for the table read and one for lookups.
enum TChave { kChaveTabela, kChaveBusca };
// Column indices in display order; kColunas is their count and sizes the header and the per-row
// text array.
enum TColuna { kNumero, kTempo, kTipo, kBalanca, kPeso, kQuem, kReferencia, kColunas };
// The bar's full scale in steps, not records, so a journal of any length maps onto it.
constexpr int kPassosBarra = 1000;

// Thrown from the progress callback to end a verification whose panel is going.
struct TVerificacaoInterrompida {};

// The explicit size reads the whole std::string, embedded NULs included, rather than stopping at
// the first one.
QString Texto(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

QString TipoEmTexto(TRegistroPesagem::TTipo tipo)
{
    switch (tipo) {
    case TRegistroPesagem::TTipo::Pesagem: return QStringLiteral("pesaje");
    case TRegistroPesagem::TTipo::Configuracao: return QStringLiteral("configuración");
    case TRegistroPesagem::TTipo::Purga: return QStringLiteral("depuración");
    }
    return QString::number(int(tipo));
}

QString Porque(TResultadoVerificacao::TFalha falha)
{
    using F = TResultadoVerificacao::TFalha;
    switch (falha) {
    case F::Nenhuma: break;
    case F::Alterado: return QStringLiteral("fue modificado");
    case F::Ausente: return QStringLiteral("falta");
    case F::Reordenado: return QStringLiteral("está fuera de orden");
    case F::AssinaturaInvalida: return QStringLiteral("tiene una firma inválida");
    }
    // Nenhuma gives an empty text; a reason is only asked for when a record failed.
    return {};
}

QString SemPesagens() { return QStringLiteral("Aún no hay ningún pesaje registrado."); }

}  // namespace

// The newest records as a reader found them.
struct TPainelPesagens::TUltimos {
    // When the reader reports no journal, it is not asked for records, so Registros stays empty
    // and the summary reads as no weighings yet.
    bool Existe = false;
    // Set only when reading threw EDiario; an empty text means the read succeeded.
    QString Erro;
    std::vector<TRegistroPesagem> Registros;
};

// FDono is shared with every queued job and lives on while any job holds it, which is what lets
// the destructor's reset reach them.
TPainelPesagens::TPainelPesagens(const QString& pasta, QWidget* parent)
    : QWidget(parent), FPasta(pasta), FExecutor(TMainThreadExecutor::Instance()), FDono(std::make_shared<TDono>(TDono{this}))
{
    FResumo = new QLabel(SemPesagens());
    FResumo->setObjectName(QStringLiteral("lblPesagens"));

    FTabela = new QTableWidget(0, kColunas);
    FTabela->setObjectName(QStringLiteral("tbPesagens"));
    FTabela->setHorizontalHeaderLabels({QStringLiteral("Nº"), QStringLiteral("Fecha y hora"), QStringLiteral("Tipo"),
                                        QStringLiteral("Bascula"), QStringLiteral("Peso"), QStringLiteral("Quién"),
                                        QStringLiteral("Referencia")});
    // Records are shown, never changed.
    FTabela->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FTabela->setSelectionBehavior(QAbstractItemView::SelectRows);
    FTabela->setSelectionMode(QAbstractItemView::SingleSelection);
    FTabela->verticalHeader()->setVisible(false);
    FTabela->verticalHeader()->setDefaultSectionSize(FTabela->fontMetrics().height() + 4);
    // Only Referencia stretches; the other six columns take the fixed widths below.
    FTabela->horizontalHeader()->setSectionResizeMode(kReferencia, QHeaderView::Stretch);
    // Widths at which the usual texts fit the window's width without a horizontal bar.
    const int larguras[kColunas - 1] = {40, 108, 76, 46, 52, 112};
    FTabela->horizontalHeader()->setMinimumSectionSize(30);
    // kColunas - 1 widths cover every column except the stretched last one.
    for (int coluna = 0; coluna < kColunas - 1; ++coluna)
        FTabela->setColumnWidth(coluna, larguras[coluna]);
    FTabela->setWordWrap(false);
    // Double-clicking a row copies its number into the field and looks it up, as if typed.
    connect(FTabela, &QTableWidget::cellDoubleClicked, this, [this](int linha) {
        if (const QTableWidgetItem* item = FTabela->item(linha, kNumero)) {
            FNumero->setText(item->text());
            Busca();
        }
    });

    FNumero = new QLineEdit;
    FNumero->setObjectName(QStringLiteral("edNumeroRegistro"));
    FNumero->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Nineteen digits are enough for any positive number toLongLong accepts in Busca.
    FNumero->setMaxLength(19);
    FNumero->setFixedWidth(90);
    connect(FNumero, &QLineEdit::returnPressed, this, &TPainelPesagens::Busca);
    auto* btnBuscar = new QPushButton(QStringLiteral("Buscar"));
    btnBuscar->setObjectName(QStringLiteral("btnBuscar"));
    connect(btnBuscar, &QPushButton::clicked, this, &TPainelPesagens::Busca);
    FRegistro = new QPlainTextEdit;
    FRegistro->setObjectName(QStringLiteral("txtRegistro"));
    FRegistro->setReadOnly(true);
    FRegistro->setFixedHeight(96);

    FBtnVerificar = new QPushButton(QStringLiteral("Verificar"));
    FBtnVerificar->setObjectName(QStringLiteral("btnVerificar"));
    connect(FBtnVerificar, &QPushButton::clicked, this, &TPainelPesagens::Verifica);
    FProgresso = new QProgressBar;
    FProgresso->setObjectName(QStringLiteral("pbVerificacao"));
    FProgresso->setRange(0, kPassosBarra);
    FProgresso->setValue(0);
    FVeredicto = new QLabel;
    FVeredicto->setObjectName(QStringLiteral("lblVeredicto"));
    FVeredicto->setWordWrap(true);
    // The head's hash is copied from here onto paper or into a monitoring system.
    FVeredicto->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* busca = new QHBoxLayout;
    busca->addWidget(new QLabel(QStringLiteral("Registro Nº")));
    busca->addWidget(FNumero);
    busca->addWidget(btnBuscar);
    busca->addStretch();
    auto* verificacao = new QHBoxLayout;
    verificacao->addWidget(FBtnVerificar);
    verificacao->addWidget(FProgresso, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(FResumo);
    layout->addWidget(FTabela, 1);
    layout->addLayout(busca);
    layout->addWidget(FRegistro);
    layout->addLayout(verificacao);
    layout->addWidget(FVeredicto);
}

TPainelPesagens::~TPainelPesagens()
{
    // Results still on their way find no panel; the threads end before their queues go.
    FDono->Painel = nullptr;
    // Verification stops first; its callback checks Parando between steps and throws, so the wait
    // ends at the next step rather than at the end of the walk.
    FVerificacao.Para();
    FConsultas.Para();
}

void TPainelPesagens::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The platform gives headers a font of their own; the window's small one fits more.
    FTabela->horizontalHeader()->setFont(font());
    // Another process (the service beside a desktop session) may have written meanwhile.
    Atualiza();
}

void TPainelPesagens::RegistroGravado(qint64)
{
    // Hidden (another tab, the tray), the table is read when it shows again.
    if (isVisible())
        Atualiza();
}

void TPainelPesagens::Atualiza()
{
    // The job touches no panel member; it reads with a TLeitorDiario of its own and hands the
    // result to the executor.
    FConsultas.Agenda(kChaveTabela, [pasta = FPasta, dono = FDono, executor = &FExecutor] {
        TUltimos ultimos;
        try {
            ultimos.Existe = TLeitorDiario::Existe(pasta);
            if (ultimos.Existe)
                ultimos.Registros = TLeitorDiario(pasta).Ultimos(kLinhas);
        } catch (const EDiario& e) {
            // An EDiario becomes the summary's message; the result is still posted, so the table
            // is emptied of rows.
            ultimos.Erro = e.Message();
        }
        // dono is checked on the main thread, where the destructor also clears it, so the check
        // and the reset cannot interleave.
        executor->Post([dono, ultimos = std::move(ultimos)] {
            if (dono->Painel)
                dono->Painel->MostraUltimos(ultimos);
        });
    });
}

void TPainelPesagens::MostraUltimos(const TUltimos& ultimos)
{
    // The selected record stays selected when the rows move down.
    const QList<QTableWidgetItem*> selecionados = FTabela->selectedItems();
    // The number column's text identifies the record, since the selected item may sit in any
    // column.
    const QString selecionado = selecionados.isEmpty() ? QString() : FTabela->item(selecionados[0]->row(), kNumero)->text();
    // clearContents keeps the header labels; the row count then matches exactly the records read,
    // zero after an error.
    FTabela->clearContents();
    FTabela->setRowCount(int(ultimos.Registros.size()));
    const RegionalSettings regional = RegionalSettings::Current();
    // Example: dd/MM/yyyy and HH:mm:ss give "dd/MM/yyyy HH:mm:ss" for the time column.
    const QString formato = regional.ShortDateFormat + QLatin1Char(' ') + regional.LongTimeFormat;
    int linha = 0;
    for (const TRegistroPesagem& r : ultimos.Registros) {
        const bool pesagem = r.Tipo == TRegistroPesagem::TTipo::Pesagem;
        // A weighing read by a format tells net or gross, and its unit.
        const bool comFormato = pesagem && r.ComFormato();
        // Example: a net weighing read by a format shows "pesaje neto"; a configuration record
        // shows only "configuración".
        const QString tipo = TipoEmTexto(r.Tipo) +
                             (comFormato ? (r.Liquido ? QStringLiteral(" neto") : QStringLiteral(" bruto")) : QString());
        // Example: Peso "12.5" with Unidade "kg" gives "12.5 kg"; without a format the unit is
        // left off.
        const QString peso = Texto(r.Peso) + (comFormato && !r.Unidade.empty() ? QLatin1Char(' ') + Texto(r.Unidade) : QString());
        // The scale column stays blank for a number of zero or less, and the weight column stays
        // blank for anything but a weighing.
        const QString textos[kColunas] = {
            QString::number(r.Numero),
            QDateTime::fromMSecsSinceEpoch(r.TempoMs, Qt::LocalTime).toString(formato),
            tipo,
            r.Balanca > 0 ? QString::number(r.Balanca) : QString(),
            pesagem ? peso : QString(),
            Texto(r.Quem),
            Texto(r.Referencia),
        };
        for (int coluna = 0; coluna < kColunas; ++coluna) {
            auto* item = new QTableWidgetItem(textos[coluna]);
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (coluna == kNumero || coluna == kPeso || coluna == kBalanca)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            FTabela->setItem(linha, coluna, item);
        }
        // Matching by number reselects the same record after new rows push it down; a record that
        // fell out of the table leaves nothing selected.
        if (!selecionado.isEmpty() && textos[kNumero] == selecionado)
            FTabela->selectRow(linha);
        ++linha;
    }
    // A read error takes precedence over the record count in the summary.
    if (!ultimos.Erro.isEmpty())
        FResumo->setText(QStringLiteral("No se puede leer el diario: %1").arg(ultimos.Erro));
    else if (ultimos.Registros.empty())
        FResumo->setText(SemPesagens());
    else
        FResumo->setText(QStringLiteral("Los %1 registros más recientes, el último primero.").arg(ultimos.Registros.size()));
}

void TPainelPesagens::Busca()
{
    bool ok = false;
    // trimmed lets spaces around the number pass; toLongLong rejects anything else, such as "12a"
    // or an empty field.
    const std::int64_t numero = FNumero->text().trimmed().toLongLong(&ok);
    // Zero and negatives are not record numbers, so no lookup is queued for them.
    if (!ok || numero <= 0) {
        FRegistro->setPlainText(QStringLiteral("Escriba el número de un registro."));
        return;
    }
    FConsultas.Agenda(kChaveBusca, [pasta = FPasta, dono = FDono, executor = &FExecutor, numero] {
        const bool existe = TLeitorDiario::Existe(pasta);
        TExibicaoRegistro exibicao;
        exibicao.Registro.Numero = numero;
        // Without a journal only the number is set, so the not-found text can still name it;
        // otherwise Mostra's result replaces the whole struct.
        if (existe)
            exibicao = TVerificacaoDiario(pasta).Mostra(numero);
        executor->Post([dono, existe, exibicao = std::move(exibicao)] {
            if (dono->Painel)
                dono->Painel->MostraRegistro(existe, exibicao);
        });
    });
}

void TPainelPesagens::MostraRegistro(bool existe, const TExibicaoRegistro& exibicao)
{
    // A missing journal, or a readable one without the record, gives the not-found text; anything
    // else, an unreadable journal included, shows the lines the result formats.
    if (!existe || (exibicao.Legivel && !exibicao.Encontrado))
        FRegistro->setPlainText(QStringLiteral("Registro %1 no encontrado.").arg(exibicao.Registro.Numero));
    else
        FRegistro->setPlainText(exibicao.Linhas().join(QLatin1Char('\n')));
}

void TPainelPesagens::Verifica()
{
    // A second click while a walk runs would queue another; FVerificando blocks it until the
    // verdict arrives.
    if (FVerificando)
        return;
    FVerificando = true;
    FBtnVerificar->setEnabled(false);
    FProgresso->setValue(0);
    FVeredicto->setText(QStringLiteral("Verificando..."));
    // Key 0 is the only key this queue uses; fila is captured by address so the callback can ask
    // whether the panel is stopping.
    FVerificacao.Agenda(0, [pasta = FPasta, dono = FDono, executor = &FExecutor, fila = &FVerificacao] {
        const bool existe = TLeitorDiario::Existe(pasta);
        TResultadoVerificacao resultado;
        try {
            if (existe) {
                TVerificacaoDiario verificacao(pasta);
                // Runs on the worker thread; when stopping, the throw unwinds out of Verifica to
                // the handler below, which returns without posting a verdict.
                verificacao.DefineProgresso([&](std::int64_t feitos, std::int64_t total) {
                    // The panel's end waits for this thread: a long walk stops at its next step.
                    if (fila->Parando())
                        throw TVerificacaoInterrompida{};
                    executor->Post([dono, feitos, total] {
                        if (dono->Painel)
                            dono->Painel->MostraProgresso(feitos, total);
                    });
                });
                resultado = verificacao.Verifica();
            }
        } catch (const TVerificacaoInterrompida&) {
            return;
        } catch (const std::exception& e) {
            // Any other failure discards a partial result and keeps only the exception's text.
            resultado = {};
            resultado.Erro = QString::fromLocal8Bit(e.what());
        }
        // Only the verdict goes over; the events it gathered are not shown here.
        resultado.Eventos = {};
        executor->Post([dono, existe, resultado = std::move(resultado)] {
            if (dono->Painel)
                dono->Painel->MostraVeredicto(existe, resultado);
        });
    });
}

void TPainelPesagens::MostraProgresso(std::int64_t feitos, std::int64_t total)
{
    // Ignored once the verdict has cleared FVerificando, and when total is zero; example: 250 of
    // 1000 gives 250 * 1000 / 1000 = 250 steps, and clamp keeps any overshoot at the full bar.
    if (FVerificando && total > 0)
        FProgresso->setValue(int(std::clamp<std::int64_t>(feitos * kPassosBarra / total, 0, kPassosBarra)));
}

void TPainelPesagens::MostraVeredicto(bool existe, const TResultadoVerificacao& r)
{
    using E = TResultadoVerificacao::TEstado;
    FVerificando = false;
    FBtnVerificar->setEnabled(true);
    // The bar fills whatever the outcome, a failure included.
    FProgresso->setValue(kPassosBarra);
    // A missing journal and an intact empty one both read as no weighings yet; intact shows the
    // range and the head's text; Adulterado names the bad record, filling %2 and %3 with one
    // two-argument arg so a % in the reason is not taken as a placeholder; any other state shows
    // Erro.
    if (!existe || (r.Estado == E::Intacto && r.Registros == 0))
        FVeredicto->setText(SemPesagens());
    else if (r.Estado == E::Intacto)
        FVeredicto->setText(QStringLiteral("Diario íntegro: %1 registros, del %2 al %3. %4")
                                .arg(r.Registros)
                                .arg(r.PrimeiroNumero)
                                .arg(r.UltimoNumero)
                                .arg(r.TextoCabeca()));
    else if (r.Estado == E::Adulterado)
        FVeredicto->setText(QStringLiteral("Diario alterado: el registro %1 %2 (%3).")
                                .arg(r.NumeroRuim)
                                .arg(Porque(r.Falha), r.TextoFalha()));
    else
        FVeredicto->setText(QStringLiteral("No se puede leer el diario: %1").arg(r.Erro));
}
