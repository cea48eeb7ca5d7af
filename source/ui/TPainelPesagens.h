#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "ui/TFilaFundo.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class TMainThreadExecutor;
struct TExibicaoRegistro;
struct TResultadoVerificacao;

// The window's view of the weighing journal: the newest records, one record found by its
// number, and a verification of the whole chain. Read-only: it opens the journal with readers
// of its own, on threads of its own, and shows their results on the main thread.
class TPainelPesagens : public QWidget {
    Q_OBJECT
public:
    // The newest records the table holds.
    static constexpr int kLinhas = 200;

    // pasta: the program folder, where the journal lives.
    explicit TPainelPesagens(const QString& pasta, QWidget* parent = nullptr);
    ~TPainelPesagens() override;

    // Reads the newest records again.
    void Atualiza();
    // The server committed a record: read again now if the table shows (it reads each time it
    // shows anyway).
    void RegistroGravado(qint64 numero);
    // Looks up the record whose number the field holds.
    void Busca();
    // Starts a verification of the whole journal; ignored while one runs.
    void Verifica();
    bool Verificando() const { return FVerificando; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct TUltimos;
    // What the threads' results reach; cleared when the panel goes.
    struct TDono {
        TPainelPesagens* Painel;
    };

    void MostraUltimos(const TUltimos& ultimos);
    void MostraRegistro(bool existe, const TExibicaoRegistro& exibicao);
    void MostraProgresso(std::int64_t feitos, std::int64_t total);
    void MostraVeredicto(bool existe, const TResultadoVerificacao& resultado);

    const QString FPasta;
    TMainThreadExecutor& FExecutor;
    std::shared_ptr<TDono> FDono;
    QLabel* FResumo = nullptr;
    QTableWidget* FTabela = nullptr;
    QLineEdit* FNumero = nullptr;
    QPlainTextEdit* FRegistro = nullptr;
    QPushButton* FBtnVerificar = nullptr;
    QProgressBar* FProgresso = nullptr;
    QLabel* FVeredicto = nullptr;
    bool FVerificando = false;
    // Queries (the table, a lookup) and the verification, each on a thread of its own, so a
    // long verification never holds up the table. Stopped first when the panel goes.
    TFilaFundo FConsultas;
    TFilaFundo FVerificacao;
};
