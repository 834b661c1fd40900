#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace korvi::org {

// What the presence channel says about one connected user: idle when every one of their
// connections is idle, in a call when any of them is.
struct LiveEntry
{
    bool idle = false;
    bool call = false;
    bool operator==(const LiveEntry &) const = default;
};
using LiveMap = QHash<QString, LiveEntry>;

// Displayed presence from the chosen one (`available`, `busy`, `away`, `dnd`) and the live entry.
QString derivePresence(const QString &manual, const std::optional<LiveEntry> &live);
// "Disponible", "Ocupado"... (empty for an unknown state).
QString presenceLabel(const QString &state);

// The bookkeeping of the company presence channel, without the channel: the own idle flag,
// the beat counter, the last tick and when each key was last heard. Times are wall-clock
// milliseconds so that a sleeping computer shows up as a gap between ticks.
class PresenceTracker
{
public:
    static constexpr qint64 kTickMs = 15000;
    static constexpr qint64 kLastHeardMs = 150000;
    static constexpr qint64 kResumeGapMs = 45000;
    static constexpr qint64 kRepublishMs = 60000;
    static constexpr double kIdleSeconds = 300;

    PresenceTracker(QString ownKey, qint64 nowMs);

    // The next payload to publish; every publication carries a new beat.
    QJsonObject nextPayload(bool inCall);
    // A presence join for `key`.
    void heard(const QString &key, qint64 nowMs);
    // The live map of a presence state (key -> metas of its connections).
    LiveMap live(const QMap<QString, QList<QJsonObject>> &state, qint64 nowMs);
    // One tick: true when the payload must be published now.
    bool tick(qint64 nowMs, double idleSeconds);

    bool idle() const { return m_idle; }
    int beat() const { return m_beat; }
    std::optional<qint64> lastHeard(const QString &key) const;

private:
    QString m_ownKey;
    bool m_idle = false;
    int m_beat = 0;
    qint64 m_lastTick;
    QHash<QString, qint64> m_lastHeard;
};

// At most one focus-triggered roster reload per 30 s (counted from the roster's start).
class FocusReloadGate
{
public:
    static constexpr qint64 kMinGapMs = 30000;
    explicit FocusReloadGate(qint64 startMs) : m_last(startMs) {}
    bool allow(qint64 nowMs);

private:
    qint64 m_last;
};

} // namespace korvi::org
