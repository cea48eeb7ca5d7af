#pragma once

#include <QByteArray>

// The few bytes every web reply is made of, shared by the endpoints and the listener (which
// answers a refusal before any endpoint sees the request).

// The reason phrase of a status.
QByteArray MotivoHttp(int status);

// One whole reply, in one write: `cabecalhos` are whole lines ending in CR LF; `semCorpo` for a
// HEAD, which gets the length but not the body.
QByteArray RespostaHttp(int status, const QByteArray& cabecalhos, const QByteArray& tipo = {},
                        const QByteArray& corpo = {}, bool semCorpo = false);

// A JSON string of the bytes: every byte outside printable ASCII is escaped as its code page
// position, so nothing is lost or made invalid.
QByteArray TextoJson(const QByteArray& bytes);

// {"error": "<palavra>"}, the body of a refusal.
QByteArray ErroJson(const QByteArray& palavra);

// A JSON string of UTF-8 text (invalid sequences become U+FFFD): controls, quotes and
// backslashes escaped, the rest kept as UTF-8.
QByteArray TextoJsonUtf8(const QByteArray& utf8);
