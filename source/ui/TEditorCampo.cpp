/*
 * Builds and refreshes the editor widget of one panel field, chosen by the field's type: a combo
 * box for the two list kinds, a plain line edit for text, and a masked line edit for digits. Cria
 * creates the widget, connects only user-driven signals (textEdited, activated, editingFinished)
 * to write the field, then calls Mostra once. Mostra copies the field's state into the widget
 * through setters that do not raise those signals, so refreshing never writes back. Lambdas
 * capture the field by reference, so the field must outlive its widget.
 */
#include "ui/TEditorCampo.h"

#include <QComboBox>
#include <QLineEdit>

#include "config/TCampoPainel.h"
#include "ui/TListaAtualizavel.h"

namespace {

// Dynamic property that marks a line edit as a digit mask; Mostra tells the two line-edit kinds
// apart by it.
const char* const kDigitos = "digitos";

QStringList ItensDaLista(const QComboBox* lista)
{
    QStringList itens;
    for (int i = 0; i < lista->count(); ++i)
        itens << lista->itemText(i);
    return itens;
}

}  // namespace

QWidget* TEditorCampo::Cria(TCampoPainel& campo, const QString& nome, QWidget* parent)
{
    QWidget* editor = nullptr;
    switch (campo.Tipo()) {
    case TCampoPainel::TTipo::ListaFixa:
    case TCampoPainel::TTipo::Lista: {
        auto* lista = new TListaAtualizavel(parent);
        if (campo.TemFonteItens()) {
            // Refreshed once before the first addItems, so the list opens with the source's
            // current items.
            campo.AtualizaItens();
            lista->AoAbrir = [lista, &campo] {
                campo.AtualizaItens();
                // Rebuilt only when the texts differ, since clear drops the current choice; Mostra
                // then reselects by the field's index and text.
                if (ItensDaLista(lista) != campo.Items()) {
                    lista->clear();
                    lista->addItems(campo.Items());
                    Mostra(lista, campo);
                }
            };
        }
        lista->addItems(campo.Items());
        lista->setMaxVisibleItems(20);
        // activated comes only from the user's choice, not from setCurrentIndex, so Mostra's
        // selection is not written back.
        QObject::connect(lista, &QComboBox::activated, lista,
                         [&campo](int index) { campo.SetItemIndex(index); });
        if (campo.Tipo() == TCampoPainel::TTipo::Lista) {
            // Also a device path typed by the user.
            lista->setEditable(true);
            // Typed text is never added as an item, so the combo's indices stay those of the
            // field's items.
            lista->setInsertPolicy(QComboBox::NoInsert);
            QObject::connect(lista->lineEdit(), &QLineEdit::textEdited, lista,
                             [&campo](const QString& text) { campo.SetText(text); });
        }
        editor = lista;
        break;
    }
    case TCampoPainel::TTipo::Texto: {
        auto* texto = new QLineEdit(parent);
        QObject::connect(texto, &QLineEdit::textEdited, texto,
                         [&campo](const QString& text) { campo.SetText(text); });
        editor = texto;
        break;
    }
    case TCampoPainel::TTipo::Digitos: {
        auto* mascara = new QLineEdit(parent);
        // The number of positions comes from the field's current text, e.g. "  42" gives four and
        // the mask "0000;_".
        const int posicoes = int(campo.Text().size());
        mascara->setProperty(kDigitos, posicoes);
        // Digit positions; "_" stands for a blank, which the field holds at the left.
        mascara->setInputMask(QString(posicoes, QLatin1Char('0')) + QStringLiteral(";_"));
        mascara->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QObject::connect(mascara, &QLineEdit::textEdited, mascara, [mascara, &campo] {
            // displayText shows each blank as "_"; removing them leaves the typed digits, e.g.
            // "__42" becomes "42".
            QString digitos = mascara->displayText();
            digitos.remove(QLatin1Char('_'));
            campo.SetText(digitos);
        });
        QObject::connect(mascara, &QLineEdit::editingFinished, mascara,
                         [mascara, &campo] { Mostra(mascara, campo); });
        editor = mascara;
        break;
    }
    }
    // The name lets callers find this editor with findChild.
    editor->setObjectName(nome);
    Mostra(editor, campo);
    return editor;
}

void TEditorCampo::Mostra(QWidget* editor, const TCampoPainel& campo)
{
    editor->setEnabled(campo.Enabled());
    if (auto* lista = qobject_cast<QComboBox*>(editor)) {
        if (lista->isEditable()) {
            // Index first, then the edit text, because setCurrentIndex also replaces the edit text
            // with the item's own.
            lista->setCurrentIndex(campo.ItemIndex());
            lista->setEditText(campo.Text());
        } else {
            // A text the list does not offer is shown as it stands, with no item chosen.
            lista->setPlaceholderText(campo.ItemIndex() < 0 ? campo.Text() : QString());
            lista->setCurrentIndex(campo.ItemIndex());
        }
    } else if (auto* texto = qobject_cast<QLineEdit*>(editor)) {
        const QString mostrado =
            texto->property(kDigitos).isValid() ? TextoMascara(campo) : campo.Text();
        // Unchanged text is left alone so the cursor and mask state are not reset.
        if (texto->text() != mostrado)
            texto->setText(mostrado);
    }
}

QString TEditorCampo::TextoMascara(const TCampoPainel& campo)
{
    QString text = campo.Text();
    // e.g. "  42" becomes "__42", matching the mask's blank character.
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    return text;
}
