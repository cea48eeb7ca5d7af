#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

#include "journal/TRegistroPesagem.h"

// A journal record as the web side shows it, in one place: the JSON of every endpoint and of
// the live page, and the CSV export's line.

// Whether the record's hash is that of its fields and its signature holds for `chavePublica`
// (the journal's raw public key).
bool RegistroValido(const TRegistroPesagem& r, const std::string& chavePublica);

// The record as a JSON object; `valido` as RegistroValido says.
QByteArray JsonRegistro(const TRegistroPesagem& r, bool valido);

// The CSV export: its header line and one record's line, each ending in CR LF.
QByteArray CsvCabecalho();
QByteArray CsvRegistro(const TRegistroPesagem& r, bool valido);

// ISO 8601 in UTC with milliseconds: "2026-12-13T18:33:00.123Z".
QByteArray TempoIso(std::int64_t ms);
// A weight as written by the weight reply ("001520", "+15,20") as a JSON number; "null" when
// it is none.
QByteArray NumeroJson(const std::string& peso);
