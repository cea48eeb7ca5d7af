#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>

class QCheckBox;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class TFormServidor;
class TMemoStatus;
class TPainelPesagens;

// The server console: a view over the core object. Every control shows what the core holds
// and forwards the user's acts to it; the window keeps only what the core does not (the
// server button's picture and the configuration tab's state, which follow the last click of
// the button, and whether it sits in the tray).
class TJanelaServidor : public QWidget {
    Q_OBJECT
public:
    explicit TJanelaServidor(TFormServidor& form, QWidget* parent = nullptr);
    ~TJanelaServidor() override;

    static QString Caption();
    // A picture of the program's resources by its name, e.g. "iniciar".
    static QIcon Imagem(const QString& nome);

    // The creation sequence: the settings load, the automatic start and the trip to the
    // tray, then the server button and the configuration tab. Shows the window unless it
    // went to the tray. False, after the box with the reason, when a settings file cannot be
    // read: the program must end rather than run on defaults that a save would write over it.
    bool Cria();

    // Whether the desktop has a notification area; asked at every trip to the tray.
    std::function<bool()> TemBandeja;
    // "Cerrar": ends the program at once (the program entry sets it; by default the loop ends).
    std::function<void()> OnFechar;

    void btnServidorClick();
    void AtualizaBotaoServidor();
    void AtualizaAbaConfiguracao();
    void cbBalancasPropertiesChange();
    void cboTipoLeituraPropertiesChange(int balanca);
    // A format frames and reads the telegrams itself: the field settings go grey, and the
    // expression is asked for only by "expressao".
    void cboFormatoPropertiesChange(int balanca);
    void MinimizaParaBandeja();
    void RestauraDaBandeja();
    void PmLimparClick();
    void btnTestaClick(int balanca);
    void FecharClick();

    TMemoStatus* Status() const { return FStatus; }
    QSystemTrayIcon* TrayIcon() const { return FTrayIcon; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CriaAbaServidor(QWidget* aba);
    void CriaAbaConfiguracao(QWidget* aba);
    QWidget* CriaAbaBalanca(int balanca);
    void LigaConfiguracaoGeral();
    // Shows the general settings as loaded and applies the enable rules to them.
    void MostraConfiguracao();
    void MostraTray(int index);
    void MostraMenuStatus(const QPoint& pos);

    TFormServidor& FForm;
    QTabWidget* FPcGeral = nullptr;
    QTabWidget* FPcBalancas = nullptr;
    TMemoStatus* FStatus = nullptr;
    TPainelPesagens* FPesagens = nullptr;
    // The tab shown before the latest change.
    QWidget* FAbaAnterior = nullptr;
    QPushButton* FBtnServidor = nullptr;
    QSystemTrayIcon* FTrayIcon = nullptr;
    QMenu* FPopupMenuTray = nullptr;
    QMenu* FPopupMenuForm = nullptr;
    bool FConstruindo = true;
};
