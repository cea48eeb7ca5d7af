#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "platform/Exception.h"

// An expression that cannot be used: empty, or not compilable. The message names it.
class EExpressaoRegular : public Exception {
public:
    using Exception::Exception;
};

// A Perl-style regular expression with unanchored search and splitting. \d is the digits
// 0 to 9 only. The expression is compiled once per change of its text.
//
// Every match runs with a bounded effort, so a backtracking expression cannot hold the thread
// that runs it. A caller can share one budget among several matches (IniciaOrcamento); a match
// on which the bound is hit counts as no match, and LimiteAtingido says so.
class TExpressaoRegular {
public:
    // The effort of a match without a shared budget, in match-limit units.
    static constexpr std::uint32_t kEsforcoPadrao = 1'000'000;

    TExpressaoRegular();
    ~TExpressaoRegular();
    TExpressaoRegular(const TExpressaoRegular&) = delete;
    TExpressaoRegular& operator=(const TExpressaoRegular&) = delete;

    const QString& Expression() const { return FExpression; }
    void SetExpression(const QString& value);
    // Greedy repetition; on by default.
    bool ModifierG() const { return FModifierG; }
    void SetModifierG(bool value);

    // True when the expression matches anywhere in the text. Raises EExpressaoRegular.
    bool Exec(const QString& AInputString);
    // Whether the expression has a group of this name. Raises EExpressaoRegular.
    bool TemGrupo(const QString& nome);
    // After an Exec that matched: the text of the named group, or a null string when the
    // group took no part in the match (or there is no such group).
    QString Grupo(const QString& nome) const;
    // Appends the pieces of the text between successive matches, then the rest after the last
    // one. Raises EExpressaoRegular.
    void Split(const QString& AInputString, QStringList& APieces);

    // From here on, the matches of this object share this much effort in all (match-limit
    // units), until the next call. EncerraOrcamento goes back to a bound per match.
    void IniciaOrcamento(std::uint32_t esforco);
    void EncerraOrcamento();
    // True when the bound cut the last Exec or Split short.
    bool LimiteAtingido() const { return FLimiteAtingido; }

    // Whether expressions compiled from here on may use the JIT compiler (process-wide; on by
    // default). Where the JIT cannot work, as under a W^X policy, matching falls back anyway.
    static void SetJitPermitido(bool value);
    static bool JitPermitido();
    // Whether the compiled expression runs on the JIT. Raises EExpressaoRegular.
    bool UsaJit();

private:
    struct TCompilada;
    TCompilada& Compiled();
    // One match from the offset with the effort left; a result below 0 is no match.
    int Match(const QString& subject, qsizetype offset, std::uint32_t options);

    QString FExpression;
    bool FModifierG = true;
    bool FCompiled = false;
    std::unique_ptr<TCompilada> FRegex;
    QString FErro;
    bool FOrcamento = false;
    std::uint32_t FRestante = 0;
    bool FLimiteAtingido = false;
    // The subject of the last Exec that matched; null otherwise.
    QString FCasado;
};
