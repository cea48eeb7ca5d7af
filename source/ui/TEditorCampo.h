#pragma once

#include <QString>

class QWidget;
class TCampoPainel;

// The widget of one settings-panel field, by the field's kind: a list that takes only its
// choices, a list that also takes a typed text, a free text, or a digit mask. The widget
// writes the field on the user's edits only; Mostra shows what the field holds, also a text
// that its list does not offer, without writing it back.
class TEditorCampo {
public:
    static QWidget* Cria(TCampoPainel& campo, const QString& nome, QWidget* parent);
    static void Mostra(QWidget* editor, const TCampoPainel& campo);
    // The digit mask's display: the field's blanks at the left shown as "_".
    static QString TextoMascara(const TCampoPainel& campo);
};
