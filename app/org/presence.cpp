/*
 * Works out the presence to show for a user from the status they picked and the metas of their
 * connections. A caller reports joins through heard, turns channel state into entries with live,
 * and calls tick before nextPayload, so that the payload carries the idle flag tick has just
 * stored. Times are passed in, not read here.
 */
#include "presence.h"

#include <QJsonValue>

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

QString derivePresence(const QString &manual, const std::optional<LiveEntry> &live)
{
    if (!live)
        return u"offline"_s;
    // The order of the tests is the priority: during a call a chosen `busy` shows as `call`, but a
    // chosen `dnd` stays `dnd`.
    if (manual == u"dnd")
        return u"dnd"_s;
    if (live->call)
        return u"call"_s;
    if (manual == u"busy")
        return u"busy"_s;
    if (manual == u"away" || live->idle)
        return u"away"_s;
    return u"available"_s;
}

QString presenceLabel(const QString &state)
{
    static const QHash<QString, QString> labels{
        {u"available"_s, u"Disponible"_s}, {u"busy"_s, u"Ocupado"_s},
        {u"away"_s, u"Ausente"_s},         {u"dnd"_s, u"No molestar"_s},
        {u"call"_s, u"En una llamada"_s},  {u"offline"_s, u"Desconectado"_s}};
    return labels.value(state);
}

PresenceTracker::PresenceTracker(QString ownKey, qint64 nowMs)
    : m_ownKey(std::move(ownKey)), m_lastTick(nowMs)
{
}

QJsonObject PresenceTracker::nextPayload(bool inCall)
{
    ++m_beat;
    return QJsonObject{{u"idle"_s, m_idle}, {u"call"_s, inCall}, {u"beat"_s, m_beat}};
}

void PresenceTracker::heard(const QString &key, qint64 nowMs)
{
    m_lastHeard.insert(key, nowMs);
}

std::optional<qint64> PresenceTracker::lastHeard(const QString &key) const
{
    const auto it = m_lastHeard.constFind(key);
    if (it == m_lastHeard.cend())
        return std::nullopt;
    return *it;
}

LiveMap PresenceTracker::live(const QMap<QString, QList<QJsonObject>> &state, qint64 nowMs)
{
    LiveMap out;
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        const QString &key = it.key();
        // A key first met in the state counts as heard now, so it has a full 150 s before it can
        // expire.
        if (!m_lastHeard.contains(key))
            m_lastHeard.insert(key, nowMs);
        const QList<QJsonObject> &metas = it.value();
        if (metas.isEmpty())
            continue;
        // The own connection counts while it exists, whatever its heartbeat says.
        if (key != m_ownKey && nowMs - m_lastHeard.value(key) >= kLastHeardMs)
            continue;
        // Idle starts true so that one active connection clears it; keys without metas were
        // skipped above.
        LiveEntry e{true, false};
        for (const QJsonObject &meta : metas) {
            e.idle = e.idle && meta.value(u"idle"_s).toBool();
            e.call = e.call || meta.value(u"call"_s).toBool();
        }
        out.insert(key, e);
    }
    return out;
}

bool PresenceTracker::tick(qint64 nowMs, double idleSeconds)
{
    // A gap of exactly 45000 ms is no resume, 45001 is.
    const bool resumed = nowMs - m_lastTick > kResumeGapMs;
    m_lastTick = nowMs;
    const bool idleNow = idleSeconds >= kIdleSeconds;
    const auto own = lastHeard(m_ownKey);
    // Until the own key is heard, every tick asks to publish.
    const bool stale = !own || nowMs - *own >= kRepublishMs;
    if (idleNow == m_idle && !resumed && !stale)
        return false;
    m_idle = idleNow;
    return true;
}

bool FocusReloadGate::allow(qint64 nowMs)
{
    if (nowMs - m_last <= kMinGapMs)
        return false;
    // Refused calls leave m_last alone: with a start of 0, 30000 is refused and 30001 passes.
    m_last = nowMs;
    return true;
}

} // namespace korvi::org
