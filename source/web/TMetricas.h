#pragma once

#include <QByteArray>
#include <QtGlobal>

struct TRetratoWeb;

// The station in Prometheus' text format 0.0.4: names prefixed servidor_serial_, base units,
// counters ending in _total, a `scale` label; and the standard process_* figures.
class TMetricas {
public:
    static inline const QByteArray kTipo = "text/plain; version=0.0.4; charset=utf-8";

    // `agora`: the monotonic clock's ms, for the age of each scale's last data.
    static QByteArray Texto(const TRetratoWeb& retrato, int conexoesWeb, int assinantes, qint64 agora);
};
