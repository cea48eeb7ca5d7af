/*
 * Builds the server console window: a server tab with the status log and start/stop button, a
 * configuration tab with general settings and one sub-tab per scale, the weighings panel, and the
 * tray icon with its menus. The general settings controls are bound through
 * TConfiguracaoGeral::Chaves() by object name: LigaConfiguracaoGeral connects the user's edits to
 * write the record, and MostraConfiguracao writes the record into the controls and applies the
 * enable rules again. User actions run inside Guarded. After construction, Cria loads the settings
 * and either shows the window or sends it to the tray.
 */
#include "ui/TJanelaServidor.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QVBoxLayout>
#include <utility>

#include "app/TFormServidor.h"
#include "config/TConfiguracaoGeral.h"
#include "config/TIniFile.h"
#include "platform/ApplicationErrors.h"
#include "scale/TFormatoTelegrama.h"
#include "ui/TEditNumero.h"
#include "ui/TMemoStatus.h"
#include "ui/TPainelPesagens.h"
#include "ui/TPainelSerial.h"
#include "ui/TPainelSocket.h"

// Resources of a static library are registered by hand.
static void RegistraImagens() { Q_INIT_RESOURCE(pictures); }

namespace {

// ImageListForm: 0 while the server is stopped, 1 while it is started.
const char* const kImagensBotao[] = {"iniciar", "parar"};
// ImageListTray: 0 started, 1 stopped.
const char* const kImagensTray[] = {"programa", "programa-cinza"};

// Captions carry accented characters, so the literals are read as UTF-8.
QString Texto(const char* utf8) { return QString::fromUtf8(utf8); }

// The object name is how the key table's Controle entries find this edit; right alignment is used
// for numeric entries.
QLineEdit* Edit(const char* nome, bool direita)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(nome));
    if (direita)
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return edit;
}

QCheckBox* Check(const char* nome, const char* caption)
{
    auto* check = new QCheckBox(Texto(caption));
    check->setObjectName(QLatin1String(nome));
    return check;
}

// Each item carries data: MostraConfiguracao selects by it with findData and activation writes it,
// so display texts can change freely.
QComboBox* Lista(const char* nome, std::initializer_list<std::pair<const char*, QVariant>> itens)
{
    auto* lista = new QComboBox;
    lista->setObjectName(QLatin1String(nome));
    for (const auto& [texto, valor] : itens)
        lista->addItem(Texto(texto), valor);
    return lista;
}

// The origin letter as the core reads it: the first character, with case.
QString Letra(const QString& origem) { return origem.left(1); }

}  // namespace

// TemBandeja and OnFechar are public defaults that the caller may replace before use.
TJanelaServidor::TJanelaServidor(TFormServidor& form, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      TemBandeja([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      OnFechar([] { QCoreApplication::exit(0); }),
      FForm(form)
{
    // The resources are registered before Imagem first loads the window icon from them.
    RegistraImagens();
    setObjectName(QStringLiteral("FormServidor"));
    setWindowTitle(Caption());
    setWindowIcon(Imagem(QStringLiteral("programa")));
    // Tahoma 8 pt where installed; otherwise a size at which every caption fits.
    QFont fonte = font();
    if (QFontDatabase::hasFamily(QStringLiteral("Tahoma")))
        fonte = QFont(QStringLiteral("Tahoma"));
    // Asked again after the choice, so the size follows the same test: 8 pt with that family, 7 pt
    // with the default font.
    fonte.setPointSize(QFontDatabase::hasFamily(QStringLiteral("Tahoma")) ? 8 : 7);
    setFont(fonte);
    // The fixed sizes of the status log (511x358) and the server button are laid out for this
    // window size.
    setFixedSize(529, 479);

    FPcGeral = new QTabWidget(this);
    FPcGeral->setObjectName(QStringLiteral("pcGeral"));
    auto* tabServidor = new QWidget;
    tabServidor->setObjectName(QStringLiteral("tabServidor"));
    auto* tabConfiguracao = new QWidget;
    tabConfiguracao->setObjectName(QStringLiteral("tabConfiguracao"));
    // Both tabs are built before FStatus and the named controls are used below.
    CriaAbaServidor(tabServidor);
    CriaAbaConfiguracao(tabConfiguracao);
    FPcGeral->addTab(tabServidor, QStringLiteral("Servidor"));
    // Tab order matters: index 1 is the configuration tab that AtualizaAbaConfiguracao disables.
    FPcGeral->addTab(tabConfiguracao, Texto("Configuración del Basculas"));
    FPesagens = new TPainelPesagens(FForm.ProgramFolder());
    FPesagens->setObjectName(QStringLiteral("tabPesagens"));
    // The weighings panel reads its files from the program folder given by the core.
    FPcGeral->addTab(FPesagens, QStringLiteral("Pesajes"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FPcGeral);

    // The tray icon and its menu.
    FTrayIcon = new QSystemTrayIcon(this);
    FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    FTrayIcon->setToolTip(Caption());
    FPopupMenuTray = new QMenu(this);
    FPopupMenuTray->setObjectName(QStringLiteral("PopupMenuTray"));
    // Each menu action runs its slot inside Guarded, which catches what the slot throws instead of
    // letting it leave the event loop.
    auto acao = [this](QMenu* menu, const char* nome, const char* caption, const char* imagem,
                       auto slot) {
        QAction* action = menu->addAction(Texto(caption));
        action->setObjectName(QLatin1String(nome));
        if (imagem)
            action->setIcon(Imagem(QLatin1String(imagem)));
        // slot is copied into the connection's lambda, and the inner [&] refers to that copy,
        // which lives as long as the connection.
        connect(action, &QAction::triggered, this, [this, slot] { Guarded([&] { slot(); }); });
        return action;
    };
    acao(FPopupMenuTray, "Configurar", "Configuración", nullptr, [this] { RestauraDaBandeja(); });
    FPopupMenuTray->addSeparator();
    acao(FPopupMenuTray, "Parar1", "Parar", "desligar", [this] { FForm.ParaServidor(); });
    acao(FPopupMenuTray, "Inicializar", "Inicializar", "play-laranja", [this] { FForm.IniciaServidor(); });
    FPopupMenuTray->addSeparator();
    acao(FPopupMenuTray, "Fechar", "Cerrar", nullptr, [this] { FecharClick(); });
    FTrayIcon->setContextMenu(FPopupMenuTray);
    // Only a double click restores; other activations are left to the tray's context menu.
    connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason razao) {
        if (razao == QSystemTrayIcon::DoubleClick)
            Guarded([this] { RestauraDaBandeja(); });
    });
    // The tray picture starts from the core's current value and then follows TrayPictureAlterado.
    MostraTray(FForm.TrayPicture());

    // The status log's menu; "Cerrar" only where there is no tray to end the program from.
    FPopupMenuForm = new QMenu(this);
    FPopupMenuForm->setObjectName(QStringLiteral("PopupMenuForm"));
    acao(FPopupMenuForm, "PmLimpar", "Limpiar", "vassoura", [this] { PmLimparClick(); });
    // Hidden at first; MinimizaParaBandeja and MostraMenuStatus set it from TemBandeja each time.
    acao(FPopupMenuForm, "PmFechar", "Cerrar", nullptr, [this] { FecharClick(); })->setVisible(false);
    // CustomContextMenu replaces the log's default menu with FPopupMenuForm through
    // MostraMenuStatus.
    FStatus->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FStatus, &QWidget::customContextMenuRequested, this, &TJanelaServidor::MostraMenuStatus);

    // The core's announcements.
    connect(&FForm, &TFormServidor::ConfiguracaoGeralCarregada, this, &TJanelaServidor::MostraConfiguracao);
    // The button's caption follows the core directly, with no window logic in between.
    connect(&FForm, &TFormServidor::CaptionServidorAlterado, FBtnServidor, &QPushButton::setText);
    connect(&FForm, &TFormServidor::TrayPictureAlterado, this, &TJanelaServidor::MostraTray);
    connect(&FForm, &TFormServidor::RegistroGravado, FPesagens, &TPainelPesagens::RegistroGravado);
    // Connected before the first display; the setters MostraConfiguracao uses raise none of the
    // user signals connected here, so showing the loaded values writes nothing back.
    LigaConfiguracaoGeral();
    MostraConfiguracao();

    // Seeded with the current tab so the first change has a previous tab to compare.
    FAbaAnterior = FPcGeral->currentWidget();
    connect(FPcGeral, &QTabWidget::currentChanged, this, [this] {
        // exchange hands back the old tab and stores the new one in a single step.
        QWidget* anterior = std::exchange(FAbaAnterior, FPcGeral->currentWidget());
        // Tab changes while the window is being built are no user's; the journal's tab edits
        // nothing, so going to it or coming back saves nothing either.
        if (!FConstruindo && anterior != FPesagens && FAbaAnterior != FPesagens)
            Guarded([this] { FForm.pcGeralChange(); });
    });
    // Cleared last, so only tab changes after construction reach pcGeralChange.
    FConstruindo = false;
}

TJanelaServidor::~TJanelaServidor() = default;

QString TJanelaServidor::Caption()
{
    // The same caption serves as window title and tray tooltip.
    return QStringLiteral("Quorvex Serial Server ") + QStringLiteral(SERVIDOR_VERSION);
}

QIcon TJanelaServidor::Imagem(const QString& nome)
{
    // e.g. "iniciar" gives ":/pictures/iniciar.svg".
    return QIcon(QStringLiteral(":/pictures/") + nome + QStringLiteral(".svg"));
}

void TJanelaServidor::CriaAbaServidor(QWidget* aba)
{
    // The log widget shows the core's Status log, which PmLimparClick also clears.
    FStatus = new TMemoStatus(FForm.Status);
    FStatus->setFixedSize(511, 358);

    auto* chbLeituras = Check("chbVisualizarLeituras", "Muestra Lecturas ?");
    auto* chbComandos = Check("chbVisualizarComandosCliente", "Muestra Comandos ?");
    chbComandos->setChecked(FForm.VisualizarComandosCliente);
    // This option is written straight to the core rather than through the key table.
    connect(chbComandos, &QCheckBox::clicked, this, [this](bool on) { FForm.VisualizarComandosCliente = on; });

    // The button's text starts from the core's caption and then follows CaptionServidorAlterado.
    FBtnServidor = new QPushButton(FForm.CaptionServidor());
    FBtnServidor->setObjectName(QStringLiteral("btnServidor"));
    FBtnServidor->setFixedSize(127, 36);
    FBtnServidor->setIconSize(QSize(24, 24));
    connect(FBtnServidor, &QPushButton::clicked, this, [this] { Guarded([this] { btnServidorClick(); }); });

    auto* checks = new QVBoxLayout;
    checks->setSpacing(2);
    checks->addWidget(chbLeituras);
    checks->addWidget(chbComandos);
    auto* baixo = new QHBoxLayout;
    baixo->addLayout(checks);
    baixo->addStretch();
    baixo->addWidget(FBtnServidor, 0, Qt::AlignBottom);
    auto* layout = new QVBoxLayout(aba);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(FStatus, 0, Qt::AlignHCenter);
    layout->addLayout(baixo);
    layout->addStretch();
}

void TJanelaServidor::CriaAbaConfiguracao(QWidget* aba)
{
    auto* geral = new QGroupBox(Texto(" Configuración General "));
    geral->setObjectName(QStringLiteral("gbConfiguracaoGeral"));
    // Item data is the scale count; index 1 (two scales) enables the second scale's tab in
    // cbBalancasPropertiesChange.
    auto* cbBalancas = Lista("cbBalancas", {{"UTILIZA UNA BALANZA ELECTRÓNICA", 1},
                                             {"UTILIZA DOS BALANZAS ELECTRÓNICAS", 2}});
    auto* grade = new QGridLayout(geral);
    grade->setContentsMargins(6, 2, 6, 2);
    grade->setVerticalSpacing(2);
    auto rotulo = [](const char* texto) { return new QLabel(Texto(texto)); };
    grade->addWidget(rotulo("Cantidad de Basculas"), 0, 0);
    grade->addWidget(cbBalancas, 0, 1, 1, 3);
    grade->addWidget(rotulo("Tiempo de lectura serial"), 1, 0);
    grade->addWidget(Edit("edTempoLeitura", true), 1, 1);
    grade->addWidget(rotulo("Puerta Socket"), 1, 2);
    grade->addWidget(Edit("edPortaHost", true), 1, 3);
    // Minimum 0: an empty or negative tolerance is shown as 0.
    auto* edTolerancia = new TEditNumero(0);
    edTolerancia->setObjectName(QStringLiteral("edTolerancia"));
    grade->addWidget(rotulo("Tolerancia en Kg"), 2, 0);
    grade->addWidget(edTolerancia, 2, 1);
    grade->addWidget(rotulo("Exp. Regular"), 2, 2);
    grade->addWidget(Edit("txtEpxReg", false), 2, 3);
    grade->addWidget(Check("chbPassaZero", "Uso pasa por cero ?"), 3, 0, 1, 2);
    grade->addWidget(Check("chbIniAutoSerial", "Iniciar el servidor automáticamente ?"), 3, 2, 1, 2);

    FPcBalancas = new QTabWidget;
    FPcBalancas->setObjectName(QStringLiteral("pcBalancas"));
    FPcBalancas->addTab(CriaAbaBalanca(1), QStringLiteral("Bascula 1"));
    FPcBalancas->addTab(CriaAbaBalanca(2), QStringLiteral("Bascula 2"));
    auto* painel = new QFrame;
    painel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* painelLayout = new QVBoxLayout(painel);
    painelLayout->setContentsMargins(2, 2, 2, 2);
    painelLayout->addWidget(FPcBalancas);

    auto* layout = new QVBoxLayout(aba);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(geral);
    layout->addWidget(painel, 1);
}

QWidget* TJanelaServidor::CriaAbaBalanca(int balanca)
{
    // n suffixes each per-scale control name, e.g. "edPosInicial_b2", so the key table and
    // findChild can tell the two scales apart.
    const QString n = QString::number(balanca);
    auto* aba = new QWidget;
    aba->setObjectName(QStringLiteral("TabBalanca") + n);

    auto* cboTipo = Lista(balanca == 1 ? "cboTipoLeituraBl1" : "cboTipoLeituraBl2",
                          {{"Serial", QStringLiteral("S")}, {"Ethernet", QStringLiteral("E")}});
    auto* tipo = new QHBoxLayout;
    tipo->addWidget(new QLabel(QStringLiteral("Tipo de Lectura")));
    tipo->addWidget(cboTipo, 1);

    auto* posicoes = new QGroupBox;
    auto* posLayout = new QFormLayout(posicoes);
    posLayout->setContentsMargins(6, 2, 6, 2);
    posLayout->setVerticalSpacing(2);
    // The start position counts from 1, while a size of 0 is allowed.
    auto* edPos = new TEditNumero(1);
    edPos->setObjectName(QStringLiteral("edPosInicial_b") + n);
    auto* edTam = new TEditNumero(0);
    edTam->setObjectName(QStringLiteral("edTamanhoString_b") + n);
    posLayout->addRow(QStringLiteral("Pos. Inicial"), edPos);
    posLayout->addRow(Texto("Tamaño string"), edTam);
    // A scale that answers only when asked: the request and how often it is sent.
    auto* edComando = Edit(balanca == 1 ? "edComando_b1" : "edComando_b2", false);
    edComando->setToolTip(Texto("Vacío: la balanza envía sola. Escapes: \\r \\n \\t \\\\ \\xHH"));
    // The interval cannot be shown or read below TLeSerial::kIntervaloMinimo.
    auto* edIntervalo = new TEditNumero(TLeSerial::kIntervaloMinimo);
    edIntervalo->setObjectName(QStringLiteral("edIntervaloComando_b") + n);
    posLayout->addRow(QStringLiteral("Comando"), edComando);
    posLayout->addRow(QStringLiteral("Intervalo (ms)"), edIntervalo);
    // What the scale's telegrams mean; none keeps the digit runs of the expression above.
    auto* cboFormato = new QComboBox;
    cboFormato->setObjectName(QStringLiteral("cboFormato_b") + n);
    for (const QString& nome : TFormatoTelegrama::Nomes())
        cboFormato->addItem(nome.isEmpty() ? Texto("(dígitos)") : nome, nome);
    cboFormato->setToolTip(Texto("Formato de los telegramas: signo, movimiento, sobrecarga y neto"));
    auto* edExpFormato = Edit(balanca == 1 ? "edExpFormato_b1" : "edExpFormato_b2", false);
    edExpFormato->setToolTip(Texto("Para \"expressao\": grupos weight, negative, motion, overload, "
                                   "underload, net, unit"));
    posLayout->addRow(QStringLiteral("Formato"), cboFormato);
    posLayout->addRow(Texto("Expresión"), edExpFormato);

    // The panels wrap the core's own per-scale frame objects, which the enable rules refresh
    // later.
    TframeConfiguracaoSocket& socket = balanca == 1 ? FForm.frameConfiguracaoSocketBl1 : FForm.frameConfiguracaoSocketBl2;
    TframeConfiguracaoSerial& serial = balanca == 1 ? FForm.frameConfiguracaoSerialBL1 : FForm.frameConfiguracaoSerialBL2;
    auto* grupoSocket = new QGroupBox(Texto(" Configuración Socket "));
    auto* socketLayout = new QVBoxLayout(grupoSocket);
    socketLayout->setContentsMargins(2, 2, 2, 2);
    socketLayout->addWidget(new TPainelSocket(socket));

    auto* grupoSerial = new QGroupBox(Texto(" Configuración Serial "));
    auto* serialLayout = new QVBoxLayout(grupoSerial);
    serialLayout->setContentsMargins(2, 2, 2, 2);
    serialLayout->setSpacing(2);
    serialLayout->addWidget(new TPainelSerial(serial));
    auto* btnTesta = new QPushButton(QStringLiteral("Testa Serial"));
    btnTesta->setObjectName(QStringLiteral("btnTestaB") + n);
    // balanca is captured by value, so each button tests its own scale.
    connect(btnTesta, &QPushButton::clicked, this, [this, balanca] { Guarded([&] { btnTestaClick(balanca); }); });
    serialLayout->addWidget(btnTesta, 0, Qt::AlignRight);

    auto* esquerda = new QVBoxLayout;
    esquerda->setSpacing(4);
    esquerda->addLayout(tipo);
    esquerda->addWidget(posicoes);
    esquerda->addWidget(grupoSocket);
    esquerda->addStretch();
    auto* layout = new QHBoxLayout(aba);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(esquerda, 1);
    layout->addWidget(grupoSerial, 1);
    return aba;
}

void TJanelaServidor::LigaConfiguracaoGeral()
{
    using L = TChaveGeral::TLeitura;
    // One walk over the key table: each control writes its field on the user's edits only.
    for (const TChaveGeral& chave : TConfiguracaoGeral::Chaves()) {
        // Keys without a control name have no widget to bind.
        if (!chave.Controle)
            continue;  // written by hand only
        QWidget* controle = findChild<QWidget*>(QLatin1String(chave.Controle));
        // Without the assertion, a missing name yields null; qobject_cast of null is null, so no
        // branch matches and the key gets no connection.
        Q_ASSERT(controle);
        // TEditNumero is tested before QLineEdit because it is one; otherwise it would be bound to
        // textEdited and write a string instead of a number.
        if (auto* check = qobject_cast<QCheckBox*>(controle)) {
            connect(check, &QCheckBox::clicked, this,
                    [this, &chave](bool on) { chave.SetValor(FForm.ConfiguracaoGeral, on); });
        } else if (auto* numero = qobject_cast<TEditNumero*>(controle)) {
            connect(numero, &TEditNumero::ValorEditado, this,
                    [this, &chave](int valor) { chave.SetValor(FForm.ConfiguracaoGeral, double(valor)); });
        } else if (auto* edit = qobject_cast<QLineEdit*>(controle)) {
            connect(edit, &QLineEdit::textEdited, this,
                    [this, &chave](const QString& text) { chave.SetValor(FForm.ConfiguracaoGeral, text); });
        } else if (auto* lista = qobject_cast<QComboBox*>(controle)) {
            // Computed once per key rather than at every activation.
            const bool origem = chave.Leitura == L::Origem;
            connect(lista, &QComboBox::activated, this, [this, &chave, lista, origem](int index) {
                // The chosen item's data is written, e.g. "E" for the origin or 2 for the scale
                // count; then the rule matching the key runs on the new state.
                chave.SetValor(FForm.ConfiguracaoGeral, lista->itemData(index));
                if (origem)
                    cboTipoLeituraPropertiesChange(
                        chave.Campo == TChaveGeral::TCampo(&TConfiguracaoGeral::TipoLeituraOrigem_BL1) ? 1 : 2);
                else if (chave.Campo == TChaveGeral::TCampo(&TConfiguracaoGeral::NBalanca))
                    cbBalancasPropertiesChange();
                else
                    cboFormatoPropertiesChange(
                        chave.Campo == TChaveGeral::TCampo(&TConfiguracaoGeral::Formato_BL1) ? 1 : 2);
            });
        }
    }
}

// Same walk as LigaConfiguracaoGeral, in the other direction: the record sets each control through
// setters that raise no user signal.
void TJanelaServidor::MostraConfiguracao()
{
    using L = TChaveGeral::TLeitura;
    const TConfiguracaoGeral& c = FForm.ConfiguracaoGeral;
    for (const TChaveGeral& chave : TConfiguracaoGeral::Chaves()) {
        if (!chave.Controle)
            continue;
        QWidget* controle = findChild<QWidget*>(QLatin1String(chave.Controle));
        const QVariant valor = chave.Valor(c);
        if (auto* check = qobject_cast<QCheckBox*>(controle)) {
            check->setChecked(valor.toBool());
        } else if (auto* numero = qobject_cast<TEditNumero*>(controle)) {
            // Mostra rounds and clamps, e.g. 2.6 shows as 3 and a negative tolerance shows as 0.
            numero->Mostra(valor.toDouble());
        } else if (auto* edit = qobject_cast<QLineEdit*>(controle)) {
            edit->setText(valor.toString());
        } else if (auto* lista = qobject_cast<QComboBox*>(controle)) {
            // A value the list does not hold shows no item; the record keeps it.
            lista->setCurrentIndex(chave.Leitura == L::Origem ? lista->findData(Letra(valor.toString()))
                                                               : lista->findData(valor));
        }
    }
    // The enable rules once more, so no loaded state shows the wrong inputs enabled.
    FPcBalancas->setTabEnabled(1, c.EmUso(2));
    for (int balanca : {1, 2}) {
        cboFormatoPropertiesChange(balanca);
        // An origin letter "E" enables the socket frame and "S" the serial frame; any other letter
        // disables both.
        const QString letra = Letra(balanca == 1 ? c.TipoLeituraOrigem_BL1 : c.TipoLeituraOrigem_BL2);
        (balanca == 1 ? FForm.frameConfiguracaoSocketBl1 : FForm.frameConfiguracaoSocketBl2)
            .RefreshComponents(letra == QLatin1String("E"));
        (balanca == 1 ? FForm.frameConfiguracaoSerialBL1 : FForm.frameConfiguracaoSerialBL2)
            .RefreshComponents(letra == QLatin1String("S"));
    }
}

bool TJanelaServidor::Cria()
{
    // Flips only on a read error, which tells an unreadable file apart from other failures in
    // FormCreate.
    bool legivel = true;
    const bool carregou = Guarded([&] {
        try {
            FForm.FormCreate();
        } catch (const EIniFileReadError&) {
            legivel = false;
            // Rethrown so Guarded still handles the error, while legivel keeps its kind.
            throw;
        }
    });
    // With unreadable settings the window is never shown and the caller ends the program.
    if (!legivel)
        return false;
    bool oculta = false;
    // After any other failure the window is shown without the automatic start.
    if (carregou) {
        if (FForm.ConfiguracaoGeral.Inicializar) {
            FForm.IniciaServidor();
            // An automatic start sends the window to the tray (or minimizes it without one).
            MinimizaParaBandeja();
            oculta = true;
        }
        // Run after the start so the button and tab show the started state.
        AtualizaBotaoServidor();
        AtualizaAbaConfiguracao();
    }
    if (!oculta)
        show();
    return true;
}

void TJanelaServidor::btnServidorClick()
{
    // Toggles from the core's current state, so a stop from the tray menu is honoured here too.
    if (FForm.Iniciado())
        FForm.ParaServidor();
    else
        FForm.IniciaServidor();
    // After the toggle, the tab and button show the new state.
    AtualizaAbaConfiguracao();
    AtualizaBotaoServidor();
}

void TJanelaServidor::AtualizaBotaoServidor()
{
    const int index = FForm.Iniciado() ? 1 : 0;
    FBtnServidor->setIcon(QIcon());
    FBtnServidor->setIcon(Imagem(QLatin1String(kImagensBotao[index])));
    // The property records 0 when stopped and 1 when started, the same index into kImagensBotao.
    FBtnServidor->setProperty("ImageIndex", index);
}

void TJanelaServidor::AtualizaAbaConfiguracao()
{
    // The configuration tab is editable only while the server is stopped.
    FPcGeral->setTabEnabled(1, !FForm.Iniciado());
}

void TJanelaServidor::cbBalancasPropertiesChange()
{
    auto* cbBalancas = findChild<QComboBox*>(QStringLiteral("cbBalancas"));
    // Index 1 is the two-scale item, so the second scale's tab follows the user's choice.
    FPcBalancas->setTabEnabled(1, cbBalancas->currentIndex() == 1);
}

void TJanelaServidor::cboFormatoPropertiesChange(int balanca)
{
    const QString n = QString::number(balanca);
    const TConfiguracaoGeral& c = FForm.ConfiguracaoGeral;
    // Trimmed and lowered, so " Expressao " still counts as "expressao".
    const QString formato = (balanca == 1 ? c.Formato_BL1 : c.Formato_BL2).trimmed().toLower();
    for (const QString& nome : {QStringLiteral("edPosInicial_b"), QStringLiteral("edTamanhoString_b")})
        if (auto* campo = findChild<QWidget*>(nome + n))
            campo->setEnabled(formato.isEmpty());
    if (auto* expressao = findChild<QWidget*>(QStringLiteral("edExpFormato_b") + n))
        expressao->setEnabled(formato == QLatin1String("expressao"));
}

void TJanelaServidor::cboTipoLeituraPropertiesChange(int balanca)
{
    auto* lista = findChild<QComboBox*>(balanca == 1 ? QStringLiteral("cboTipoLeituraBl1")
                                                     : QStringLiteral("cboTipoLeituraBl2"));
    // "E" enables the socket frame and "S" the serial frame.
    const QString valor = lista->currentData().toString();
    (balanca == 1 ? FForm.frameConfiguracaoSocketBl1 : FForm.frameConfiguracaoSocketBl2)
        .RefreshComponents(valor == QLatin1String("E"));
    (balanca == 1 ? FForm.frameConfiguracaoSerialBL1 : FForm.frameConfiguracaoSerialBL2)
        .RefreshComponents(valor == QLatin1String("S"));
}

void TJanelaServidor::MinimizaParaBandeja()
{
    const bool bandeja = TemBandeja();
    // Without a tray, "Cerrar" becomes available in the log's menu.
    FPopupMenuForm->findChild<QAction*>(QStringLiteral("PmFechar"))->setVisible(!bandeja);
    if (!bandeja) {
        // Hidden without a tray the program could neither be reached nor ended.
        showMinimized();
        return;
    }
    hide();
    // The minimized flag is set while hidden, and RestauraDaBandeja clears it.
    setWindowState(windowState() | Qt::WindowMinimized);
    FTrayIcon->show();
}

void TJanelaServidor::RestauraDaBandeja()
{
    FTrayIcon->hide();
    show();
    // The minimized flag is cleared before showNormal, so the window comes back at its normal size
    // and active.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    showNormal();
    raise();
    activateWindow();
}

void TJanelaServidor::PmLimparClick() { FForm.Status.Clear(); }

// Scales are numbered from 1 here and indexed from 0 in the core, e.g. scale 2 becomes index 1.
void TJanelaServidor::btnTestaClick(int balanca) { FForm.TestaSerial(balanca - 1, false); }

void TJanelaServidor::FecharClick()
{
    // An emptied OnFechar makes "Cerrar" do nothing.
    if (OnFechar)
        OnFechar();
}

void TJanelaServidor::closeEvent(QCloseEvent* event)
{
    // The close button never closes the window: it goes to the tray, or is minimized without one,
    // so only "Cerrar" ends the program.
    event->ignore();
    Guarded([this] { MinimizaParaBandeja(); });
}

void TJanelaServidor::MostraTray(int index)
{
    // Index 0 (started) shows the normal picture; any other index shows the grey one.
    FTrayIcon->setIcon(Imagem(QLatin1String(kImagensTray[index == 0 ? 0 : 1])));
    FTrayIcon->setProperty("ImageIndex", index == 0 ? 0 : 1);
}

void TJanelaServidor::MostraMenuStatus(const QPoint& pos)
{
    // Read again at each opening, because a tray may appear or disappear while the program runs.
    FPopupMenuForm->findChild<QAction*>(QStringLiteral("PmFechar"))->setVisible(!TemBandeja());
    // The requested position is in the viewport's coordinates, so it is mapped from the viewport.
    FPopupMenuForm->popup(FStatus->viewport()->mapToGlobal(pos));
}
