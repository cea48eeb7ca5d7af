/*
 * Keeps a panel field's text and chosen list position in step. New items, given directly or by the
 * source at AtualizaItens, re-run SetText on the current text, so its position is looked up again
 * in the new list.
 */
#include "config/TCampoPainel.h"

TCampoPainel::TCampoPainel(TTipo tipo, QStringList items, QString text, int digitPositions)
    : FTipo(tipo), FItems(std::move(items)), FDigitPositions(digitPositions)
{
    SetText(text);
}

void TCampoPainel::SetItems(const QStringList& items)
{
    FItems = items;
    SetText(FText);
}

void TCampoPainel::AtualizaItens()
{
    if (FFonteItens)
        SetItems(FFonteItens());
}

void TCampoPainel::SetText(const QString& text)
{
    if (FTipo == TTipo::Digitos) {
        const QString digits = text.trimmed();
        // With 5 positions, " 42 " trims to "42" and becomes "   42"; "123456" is too long and
        // "4a" holds a non-digit, so either leaves five blanks.
        bool valid = digits.size() <= FDigitPositions;
        for (QChar c : digits)
            valid = valid && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        FText = valid ? digits.rightJustified(FDigitPositions, QLatin1Char(' '))
                      : QString(FDigitPositions, QLatin1Char(' '));
        FItemIndex = -1;
        return;
    }
    FText = text;
    // The exact match is tried before the case-blind scan, so with items "abc" and "ABC" the text
    // "ABC" chooses position 1.
    FItemIndex = FItems.indexOf(text);
    if (FItemIndex < 0) {
        for (qsizetype i = 0; i < FItems.size(); ++i) {
            if (FItems[i].compare(text, Qt::CaseInsensitive) == 0) {
                FItemIndex = int(i);
                break;
            }
        }
    }
    if (FItemIndex >= 0 && FTipo == TTipo::ListaFixa)
        FText = FItems[FItemIndex];  // a fixed list shows its item as the list spells it
}

void TCampoPainel::SetItemIndex(int index)
{
    if (index < 0 || index >= FItems.size()) {
        FItemIndex = -1;
        // Only a fixed list drops its text; the other types keep what they hold.
        if (FTipo == TTipo::ListaFixa)
            FText.clear();
        return;
    }
    FItemIndex = index;
    FText = FItems[index];
}
