#include "platform/TExpressaoRegular.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <new>

namespace {

std::atomic<bool> gJitPermitido{true};

// Every match may use this much on its own, so a plain expression reads each piece of a long
// text even after a backtracking piece has spent the shared budget.
constexpr std::uint32_t kEsforcoMinimo = 256;
// The nesting of backtracking points, which the interpreter keeps on the heap.
constexpr std::uint32_t kProfundidadeMaxima = 50'000;
constexpr std::uint32_t kHeapMaximoKiB = 32 * 1024;
constexpr std::size_t kPilhaJitInicial = 32 * 1024;
constexpr std::size_t kPilhaJitMaxima = 1024 * 1024;

bool IsBound(int rc)
{
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
           rc == PCRE2_ERROR_NOMEMORY;
}

// A text with a lone surrogate matches nothing, as before with the library's own check; it is
// checked here once instead of on every match of a split.
bool ValidUtf16(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate()) {
            if (i + 1 >= n || !text[i + 1].isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

PCRE2_SPTR16 Units(const QString& text)
{
    return reinterpret_cast<PCRE2_SPTR16>(text.utf16());
}

}  // namespace

struct TExpressaoRegular::TCompilada {
    pcre2_code* Code = nullptr;
    pcre2_match_data* Data = nullptr;
    pcre2_match_context* Contexto = nullptr;
    pcre2_jit_stack* Pilha = nullptr;
    bool Jit = false;
    // CR LF is one line break, so an empty match never advances into its middle.
    bool Crlf = false;

    ~TCompilada()
    {
        pcre2_jit_stack_free(Pilha);
        pcre2_match_context_free(Contexto);
        pcre2_match_data_free(Data);
        pcre2_code_free(Code);
    }
};

TExpressaoRegular::TExpressaoRegular() = default;
TExpressaoRegular::~TExpressaoRegular() = default;

void TExpressaoRegular::SetJitPermitido(bool value) { gJitPermitido = value; }
bool TExpressaoRegular::JitPermitido() { return gJitPermitido; }

void TExpressaoRegular::SetExpression(const QString& value)
{
    if (value == FExpression)
        return;
    FExpression = value;
    FCompiled = false;
    FCasado = QString();
}

void TExpressaoRegular::SetModifierG(bool value)
{
    if (value == FModifierG)
        return;
    FModifierG = value;
    FCompiled = false;
    FCasado = QString();
}

void TExpressaoRegular::IniciaOrcamento(std::uint32_t esforco)
{
    FOrcamento = true;
    FRestante = esforco;
}

void TExpressaoRegular::EncerraOrcamento() { FOrcamento = false; }

bool TExpressaoRegular::UsaJit() { return Compiled().Jit; }

TExpressaoRegular::TCompilada& TExpressaoRegular::Compiled()
{
    if (FExpression.isEmpty())
        throw EExpressaoRegular(QStringLiteral("Expresión regular vacía: \"%1\"").arg(FExpression));
    if (!FCompiled) {
        FRegex.reset();
        FErro.clear();
        // UTF without UCP: \d, \w and \s stay ASCII, as the expressions of the settings expect.
        const std::uint32_t options = PCRE2_UTF | (FModifierG ? 0 : PCRE2_UNGREEDY);
        int code = 0;
        PCRE2_SIZE offset = 0;
        auto regex = std::make_unique<TCompilada>();
        regex->Code = pcre2_compile(Units(FExpression), PCRE2_SIZE(FExpression.size()), options,
                                    &code, &offset, nullptr);
        if (!regex->Code) {
            PCRE2_UCHAR buffer[256];
            const int length = pcre2_get_error_message(code, buffer, std::size(buffer));
            FErro = QStringLiteral("Expresión regular no válida \"%1\": %2 (posición %3)")
                        .arg(FExpression,
                             QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer),
                                                std::max(length, 0)))
                        .arg(qsizetype(offset));
        } else {
            regex->Data = pcre2_match_data_create_from_pattern(regex->Code, nullptr);
            regex->Contexto = pcre2_match_context_create(nullptr);
            if (!regex->Data || !regex->Contexto)
                throw std::bad_alloc();
            pcre2_set_depth_limit(regex->Contexto, kProfundidadeMaxima);
            pcre2_set_heap_limit(regex->Contexto, kHeapMaximoKiB);
            // The JIT honours the match limit but not the depth limit; its stack is bounded.
            if (gJitPermitido && pcre2_jit_compile(regex->Code, PCRE2_JIT_COMPLETE) == 0) {
                regex->Pilha = pcre2_jit_stack_create(kPilhaJitInicial, kPilhaJitMaxima, nullptr);
                regex->Jit = regex->Pilha != nullptr;
                if (regex->Jit)
                    pcre2_jit_stack_assign(regex->Contexto, nullptr, regex->Pilha);
            }
            std::uint32_t newline = 0;
            pcre2_pattern_info(regex->Code, PCRE2_INFO_NEWLINE, &newline);
            regex->Crlf = newline == PCRE2_NEWLINE_CRLF || newline == PCRE2_NEWLINE_ANY ||
                          newline == PCRE2_NEWLINE_ANYCRLF;
            FRegex = std::move(regex);
        }
        FCompiled = true;
    }
    if (!FRegex)
        throw EExpressaoRegular(FErro);
    return *FRegex;
}

int TExpressaoRegular::Match(const QString& subject, qsizetype offset, std::uint32_t options)
{
    TCompilada& regex = *FRegex;
    const std::uint32_t jit = regex.Jit ? 0 : PCRE2_NO_JIT;
    // Without a shared budget one attempt has the bound per match. With one, a small first
    // attempt of its own, then larger ones from the budget: each attempt is charged in full,
    // so the attempts of all matches together never pass the budget.
    std::uint32_t tentativa = FOrcamento ? std::min(kEsforcoMinimo, kEsforcoPadrao) : kEsforcoPadrao;
    bool propria = true;
    for (;;) {
        pcre2_set_match_limit(regex.Contexto, tentativa);
        const int rc = pcre2_match(regex.Code, Units(subject), PCRE2_SIZE(subject.size()),
                                   PCRE2_SIZE(offset), options | PCRE2_NO_UTF_CHECK | jit,
                                   regex.Data, regex.Contexto);
        if (!propria)
            FRestante -= tentativa;
        if (!IsBound(rc))
            return rc;
        // More effort helps only a match that ran out of it.
        if (!FOrcamento || rc != PCRE2_ERROR_MATCHLIMIT || FRestante == 0) {
            FLimiteAtingido = true;
            return rc;
        }
        tentativa = std::min<std::uint64_t>(std::uint64_t(tentativa) * 8, FRestante);
        propria = false;
    }
}

bool TExpressaoRegular::Exec(const QString& AInputString)
{
    Compiled();
    FLimiteAtingido = false;
    FCasado = QString();
    if (!ValidUtf16(AInputString) || Match(AInputString, 0, 0) < 0)
        return false;
    // Not null even for an empty subject, so Grupo knows a match happened.
    FCasado = AInputString.isNull() ? QString(QLatin1String("")) : AInputString;
    return true;
}

bool TExpressaoRegular::TemGrupo(const QString& nome)
{
    const TCompilada& regex = Compiled();
    return pcre2_substring_nametable_scan(regex.Code, Units(nome), nullptr, nullptr) > 0;
}

QString TExpressaoRegular::Grupo(const QString& nome) const
{
    if (FCasado.isNull() || !FRegex)
        return QString();
    // By name, so duplicate names ((?J)) give the one that took part.
    PCRE2_SIZE length = 0;
    if (pcre2_substring_length_byname(FRegex->Data, Units(nome), &length) != 0)
        return QString();
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(FRegex->Data);
    const int numero = pcre2_substring_number_from_name(FRegex->Code, Units(nome));
    if (numero > 0) {
        const QString texto = FCasado.mid(qsizetype(ovector[2 * numero]), qsizetype(length));
        return texto.isNull() ? QString(QLatin1String("")) : texto;
    }
    // A duplicate name: copy it out through the library.
    PCRE2_UCHAR* buffer = nullptr;
    if (pcre2_substring_get_byname(FRegex->Data, Units(nome), &buffer, &length) != 0)
        return QString();
    QString texto = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), qsizetype(length));
    pcre2_substring_free(buffer);
    return texto.isNull() ? QString(QLatin1String("")) : texto;
}

void TExpressaoRegular::Split(const QString& AInputString, QStringList& APieces)
{
    const TCompilada& regex = Compiled();
    FLimiteAtingido = false;
    FCasado = QString();
    const qsizetype length = AInputString.size();
    qsizetype previous = 0;
    if (ValidUtf16(AInputString)) {
        qsizetype offset = 0;
        bool emptyMatch = false;
        for (;;) {
            int rc = PCRE2_ERROR_NOMATCH;
            if (emptyMatch) {
                // After an empty match, a non-empty one at the same place, else one further on.
                rc = Match(AInputString, offset, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED);
                if (rc == PCRE2_ERROR_NOMATCH) {
                    ++offset;
                    if (offset < length &&
                        ((regex.Crlf && AInputString[offset - 1] == QLatin1Char('\r') &&
                          AInputString[offset] == QLatin1Char('\n')) ||
                         AInputString[offset].isLowSurrogate()))
                        ++offset;
                    if (offset > length)
                        break;
                    rc = Match(AInputString, offset, 0);
                }
            } else {
                rc = Match(AInputString, offset, 0);
            }
            if (rc < 0)
                break;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(regex.Data);
            const qsizetype start = qsizetype(ovector[0]);
            const qsizetype end = qsizetype(ovector[1]);
            APieces.append(AInputString.mid(previous, start - previous));
            previous = end;
            offset = end;
            emptyMatch = start == end;
        }
    }
    APieces.append(AInputString.mid(previous));
}
