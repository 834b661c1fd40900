/*
 * Keeps one current quality sample for the panel. While the timer runs, each tick asks the room
 * for statistics; the answer comes back through statsReady to onStats, where the sampler turns it
 * into rates. The running timer is the active flag itself, so there is no second state to keep in
 * step.
 */
#include "callqualitymonitor.h"

#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

constexpr int kSampleMs = 2000;

QVariantList rowsOf(const QList<QualityRow> &rows)
{
    QVariantList out;
    for (const auto &r : rows)
        out << qualityRowJson(r).toVariantMap();
    return out;
}

} // namespace

CallQualityMonitor::CallQualityMonitor(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(kSampleMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_room)
            m_room->requestStats();
    });
}

void CallQualityMonitor::setRoom(QObject *room)
{
    auto *r = qobject_cast<CallRoom *>(room);
    if (r == m_room)
        return;
    disconnect(m_stats);
    m_room = r;
    // Rates are differences against the previous answer, so counters of the old room must not meet
    // those of the new one.
    m_sampler.reset();
    m_sample.reset();
    if (r)
        m_stats = connect(r, &CallRoom::statsReady, this, &CallQualityMonitor::onStats);
    emit roomChanged();
    emit sampleChanged();
    if (active() && m_room)
        m_room->requestStats();
}

void CallQualityMonitor::setActive(bool active)
{
    if (active == this->active())
        return;
    if (active) {
        m_timer.start();
        // The timer's first tick comes a whole interval after start, so the first figures are
        // asked for at once.
        if (m_room)
            m_room->requestStats();
    } else {
        // The next opening measures afresh ("Midiendo…").
        m_timer.stop();
        m_sampler.reset();
        m_sample.reset();
        emit sampleChanged();
    }
    emit activeChanged();
}

void CallQualityMonitor::onStats(const QList<CallTrackStats> &stats)
{
    // An answer asked for earlier can arrive after the panel has closed; storing it would bring
    // back the sample that closing cleared.
    if (!active() || !m_room)
        return;
    QPointer<CallRoom> room = m_room;
    m_sample = m_sampler.sample(
        stats,
        [room](const QString &id) {
            // An identity the room no longer knows gives an empty name.
            const auto *p = room ? room->participant(id) : nullptr;
            return p ? p->name : QString();
        },
        QDateTime::currentMSecsSinceEpoch());
    emit sampleChanged();
}

QVariantMap CallQualityMonitor::sample() const
{
    if (!m_sample)
        return {};
    QVariantMap m{{u"send"_s, rowsOf(m_sample->send)},
                  {u"recv"_s, rowsOf(m_sample->recv)},
                  {u"at"_s, m_sample->at}};
    if (m_sample->rtt)
        m.insert(u"rtt"_s, *m_sample->rtt);
    return m;
}

bool CallQualityMonitor::copyDiagnostics()
{
    if (!m_sample)
        return false;
    if (auto *clip = QGuiApplication::clipboard())
        clip->setText(QString::fromUtf8(qualityDiagnostics(*m_sample, callUserAgent())));
    return true;
}

} // namespace korvi::meetings
