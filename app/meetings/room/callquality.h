#pragma once
// The "Calidad de la llamada" figures: rows of what I send and receive, computed from the call
// engine's statistics of two samples in a row, and the diagnostics text copied from the panel.

#include "callroom.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace korvi::meetings {

struct QualityRow
{
    QString who;
    QString what;
    QString res; // "{w}×{h}" or "—"; empty when the row has no resolution
    std::optional<int> fps;
    std::optional<int> kbps;
    std::optional<double> loss; // percent, one decimal
    std::optional<int> jitter;  // ms
    QString note;
};

struct QualitySample
{
    std::optional<int> rtt; // ms
    QList<QualityRow> send;
    QList<QualityRow> recv;
    qint64 at = 0; // epoch ms
};

class QualitySampler
{
public:
    using NameOf = std::function<QString(const QString &identity)>;
    // `stats` is one answer of CallRoom::requestStats; rates are against the previous call.
    QualitySample sample(const QList<CallTrackStats> &stats, const NameOf &nameOf, qint64 nowMs);
    void reset() { m_previous.clear(); }

private:
    // Per track and counter: value × factor per second since the previous sample, 0 at first.
    double rate(const QString &key, double value, qint64 nowMs, double factor);

    struct Counter
    {
        double value = 0;
        qint64 at = 0;
    };
    QHash<QString, Counter> m_previous;
    QHash<QString, Counter> m_current;
};

QJsonObject qualityRowJson(const QualityRow &row);
// The diagnostics text: app, agente, rtt, send, recv, at, indented by two spaces.
QByteArray qualityDiagnostics(const QualitySample &sample, const QString &userAgent);
// The system's user-agent text for diagnostics.
QString callUserAgent();

} // namespace korvi::meetings
