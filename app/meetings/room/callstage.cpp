/*
 * Turns the room's participants into list rows and gives each row a rectangle. Room signals lead
 * to rebuild, which adds and removes rows and then calls relayout; changes of mode, size or pin go
 * straight to relayout, which plans the stage, places the tiles and announces the data. Active
 * speakers first pass through the speaker choice, whose pending change is driven by a one-shot
 * timer.
 */
#include "callstage.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

CallStageModel::CallStageModel(QObject *parent) : QAbstractListModel(parent)
{
    // One shot per pending change: speakersChanged and speakerTick arm it again as long as the
    // choice has a due time.
    m_speakerTimer.setSingleShot(true);
    connect(&m_speakerTimer, &QTimer::timeout, this, &CallStageModel::speakerTick);
}

QString CallStageModel::mode() const
{
    return m_mode == StageMode::Speaker ? u"speaker"_s : u"grid"_s;
}

void CallStageModel::setRoom(QObject *room)
{
    auto *r = qobject_cast<CallRoom *>(room);
    if (r == m_room)
        return;
    // The lambdas have no method pointer to disconnect by, so the stored handles are what cuts the
    // old room off, including its destroyed signal, which would otherwise clear the new room.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_room = r;
    m_speaker = {};
    if (r) {
        m_connections << connect(r, &CallRoom::participantConnected, this, &CallStageModel::rebuild)
                      << connect(r, &CallRoom::participantDisconnected, this,
                                 [this](const QString &who) {
                                     // Forget the leaver before rebuilding, because relayout reads
                                     // the shown speaker from this choice.
                                     m_speaker.forget(who);
                                     rebuild();
                                 })
                      << connect(r, &CallRoom::participantChanged, this, &CallStageModel::rebuild)
                      << connect(r, &CallRoom::stateChanged, this, &CallStageModel::rebuild)
                      << connect(r, &CallRoom::localTrackPublished, this, &CallStageModel::rebuild)
                      << connect(r, &CallRoom::activeSpeakersChanged, this,
                                 &CallStageModel::speakersChanged)
                      << connect(r, &QObject::destroyed, this, [this] {
                             // With no room, rebuild finds no slots and removes every row.
                             m_room = nullptr;
                             rebuild();
                         });
    }
    emit roomChanged();
    rebuild();
}

void CallStageModel::setMode(const QString &mode)
{
    // Any text other than "speaker" means the grid.
    const StageMode m = mode == u"speaker" ? StageMode::Speaker : StageMode::Grid;
    if (m == m_mode)
        return;
    m_mode = m;
    emit modeChanged();
    relayout();
}

void CallStageModel::setStageWidth(qreal w)
{
    if (qFuzzyCompare(w, m_size.width()))
        return;
    m_size.setWidth(w);
    relayout();
}

void CallStageModel::setStageHeight(qreal h)
{
    if (qFuzzyCompare(h, m_size.height()))
        return;
    m_size.setHeight(h);
    relayout();
}

void CallStageModel::setStripScroll(qreal y)
{
    // qFuzzyCompare is relative, so against 0 nothing but 0 is equal. Adding 1 gives it a scale: 0
    // and 1e-13 differ without it and match with it.
    if (qFuzzyCompare(y + 1, m_stripScroll + 1))
        return;
    m_stripScroll = y;
    // Scrolling moves no tile in the plan; it changes just which strip tiles are in view, so one
    // role is announced and relayout is skipped.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {ShownRole});
    emit layoutChanged();
}

void CallStageModel::togglePin(const QString &key)
{
    // There is one pin at most: with A pinned, toggling A clears it and toggling B moves it to B.
    m_pinned = m_pinned == key ? QString() : key;
    relayout();
}

const CallParticipant *CallStageModel::participantOf(const QString &identity) const
{
    return m_room ? m_room->participant(identity) : nullptr;
}

void CallStageModel::rebuild()
{
    QList<StageSlot> slotList;
    QString presenter;
    if (m_room && m_room->state() != CallRoom::State::Disconnected) {
        QList<const CallParticipant *> people;
        if (!m_room->localIdentity().isEmpty())
            people << &m_room->localParticipant();
        const auto remotes = m_room->remoteParticipants();
        // Looked up in the room again, which may give null; the loop below skips those.
        for (const auto &p : remotes)
            people << m_room->participant(p.identity);
        for (const CallParticipant *p : std::as_const(people)) {
            if (!p)
                continue;
            // Compares addresses, which works because the list holds a pointer to the room's own
            // local participant.
            const bool local = p == &m_room->localParticipant();
            slotList.append(
                {slotKey(p->identity, false), p->identity, false, local, p->lastSpokeAt});
            if (p->publication(TrackSource::ScreenShare)) {
                slotList.append({slotKey(p->identity, true), p->identity, true, local, 0});
                // The first remote sharer in the room's order is the presenter; my own share never
                // counts.
                if (!local && presenter.isEmpty())
                    presenter = p->name.isEmpty() ? u"Participante"_s : p->name;
            }
        }
    }
    // Rows that went, then rows that came; the others keep their place.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        // Walks backwards so that a removal does not shift rows still to be checked: with A, B, C
        // and B gone, row 1 is removed and row 0 is next.
        const QString key = m_rows.at(i).slot.key;
        const bool kept = std::any_of(slotList.begin(), slotList.end(),
                                      [&](const StageSlot &s) { return s.key == key; });
        if (!kept) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    for (const auto &s : std::as_const(slotList)) {
        auto it = std::find_if(m_rows.begin(), m_rows.end(),
                               [&](const Row &r) { return r.slot.key == s.key; });
        if (it != m_rows.end()) {
            // A known slot is refreshed in place without any insert or remove signal, so its
            // delegate stays alive; relayout announces the new values.
            it->slot = s;
            continue;
        }
        // New rows go to the end whatever their participant's order, since the position on screen
        // comes from the rectangle and not from the row number.
        const int at = int(m_rows.size());
        beginInsertRows({}, at, at);
        m_rows.append({s, {}, false, false});
        endInsertRows();
    }
    if (presenter != m_presenter) {
        m_presenter = presenter;
        emit presenterChanged();
    }
    // Needed even when no row came or went: its dataChanged is also what carries a new name, mute
    // or speaking state to the tiles.
    relayout();
}

void CallStageModel::relayout()
{
    StageInput in;
    in.mode = m_mode;
    in.pinned = m_pinned;
    in.shownSpeaker = m_speaker.shown();
    // The participants' order (me first, each camera before its screen).
    if (m_room) {
        // Rows are in first-seen order, so the plan's input is sorted afresh. If A shares a screen
        // after B joined, the rows are A, B, A's screen, while the plan gets A, A's screen, B.
        QStringList order;
        if (!m_room->localIdentity().isEmpty())
            order << m_room->localIdentity();
        for (const auto &p : m_room->remoteParticipants())
            order << p.identity;
        for (const auto &id : std::as_const(order)) {
            for (const bool screen : {false, true}) {
                for (const auto &r : std::as_const(m_rows)) {
                    if (r.slot.identity == id && r.slot.screen == screen)
                        in.slotList.append(r.slot);
                }
            }
        }
    }
    m_plan = planStage(in);
    // Forget a pin whose slot is gone, so that it does not take effect again if the same key comes
    // back.
    if (m_plan.pinGone)
        m_pinned.clear();
    const auto places = placeTiles(m_plan, m_size);
    for (auto &r : m_rows) {
        // A row missing from the plan keeps its last rectangle but counts as not shown, so placed
        // has to be cleared before matching.
        r.placed = false;
        for (const auto &p : places) {
            if (p.key == r.slot.key) {
                r.rect = p.rect;
                r.strip = p.strip;
                r.placed = true;
            }
        }
    }
    // No role list means all roles, as a new plan can change pin, strip, single and geometry
    // together.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    emit layoutChanged();
}

void CallStageModel::speakersChanged(const QStringList &ids)
{
    QStringList remote;
    if (m_room) {
        for (const auto &id : ids) {
            // My own voice is left out, so speaking myself does not put me forward as the shown
            // speaker.
            if (id != m_room->localIdentity())
                remote << id;
        }
    }
    const qint64 now = nowMs();
    m_speaker.update(remote, now);
    // Waits for the time left until the choice is due. The lower bound covers a time already past:
    // due 1000 at 1200 gives 0, not -200.
    if (const auto due = m_speaker.dueAt())
        m_speakerTimer.start(int(std::max<qint64>(0, *due - now)));
    else
        m_speakerTimer.stop();
    // Speaking rings and the gallery's order by last speech.
    rebuild();
}

void CallStageModel::speakerTick()
{
    // A coarse QTimer may fire slightly before the due time. If nothing changed and a change is
    // still due, the rest is waited out.
    if (m_speaker.tick(nowMs()))
        relayout();
    else if (const auto due = m_speaker.dueAt())
        m_speakerTimer.start(int(std::max<qint64>(0, *due - nowMs())));
}

int CallStageModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CallStageModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &r = m_rows.at(index.row());
    // Can be null when the room is gone or no longer knows the identity; each role below that uses
    // it has a fallback.
    const CallParticipant *p = participantOf(r.slot.identity);
    switch (role) {
    case KeyRole:
        return r.slot.key;
    case IdentityRole:
        return r.slot.identity;
    case SourceRole:
        return r.slot.screen ? u"screen"_s : u"camera"_s;
    case NameRole:
        return p && !p->name.isEmpty() ? p->name : u"Participante"_s;
    case IsLocalRole:
        return r.slot.local;
    case SpeakingRole:
        return p && p->speaking;
    case QualityRole:
        return p ? p->quality : -1;
    case MicPublishedRole:
        return p && p->publication(TrackSource::Microphone);
    case MicMutedRole: {
        const CallPublication *mic = p ? p->publication(TrackSource::Microphone) : nullptr;
        return mic && mic->muted;
    }
    case HasPictureRole: {
        const CallPublication *pub =
            p ? p->publication(r.slot.screen ? TrackSource::ScreenShare : TrackSource::Camera)
              : nullptr;
        // My own picture is never subscribed to, so being unmuted is enough; a remote one must be
        // subscribed as well.
        return pub && !pub->muted && (r.slot.local || pub->subscribed);
    }
    case PinnedRole:
        return r.slot.key == m_pinned;
    case SingleRole:
        return m_plan.single;
    case CompactRole:
        return r.strip;
    case ShownRole:
        if (!r.placed)
            return false;
        if (!r.strip)
            return true;
        // Strip tiles count as shown when they overlap the visible span. With scroll 200 and
        // height 600 that is 200 to 800: a tile at 100 to 190 is hidden, one at 150 to 250 is
        // shown. Touching the edge is not enough.
        return r.rect.bottom() > m_stripScroll && r.rect.top() < m_stripScroll + m_size.height();
    case TileXRole:
        return r.rect.x();
    case TileYRole:
        return r.rect.y();
    case TileWidthRole:
        return r.rect.width();
    case TileHeightRole:
        return r.rect.height();
    case InStripRole:
        return r.strip;
    default:
        return {};
    }
}

QHash<int, QByteArray> CallStageModel::roleNames() const
{
    // QML delegates read the roles by these names, so a rename here has to be made there too.
    return {{KeyRole, "key"},
            {IdentityRole, "identity"},
            {SourceRole, "source"},
            {NameRole, "name"},
            {IsLocalRole, "isLocal"},
            {SpeakingRole, "speaking"},
            {QualityRole, "quality"},
            {MicPublishedRole, "micPublished"},
            {MicMutedRole, "micMuted"},
            {HasPictureRole, "hasPicture"},
            {PinnedRole, "pinned"},
            {SingleRole, "single"},
            {CompactRole, "compact"},
            {ShownRole, "shown"},
            {TileXRole, "tileX"},
            {TileYRole, "tileY"},
            {TileWidthRole, "tileWidth"},
            {TileHeightRole, "tileHeight"},
            {InStripRole, "inStrip"}};
}

} // namespace korvi::meetings
