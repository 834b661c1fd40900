/*
 * Presents the people in a call as rows, holding only their identities in order and reading
 * everything else from the room on demand. Room signals lead either to rebuild(), which recomputes
 * the order, or to refresh(), which re-announces one person's row. at() maps a row back to the
 * room's participant, and data() reads its roles through it. Names are also remembered apart from
 * the rows, so nameOf() can still answer for someone who has gone.
 */
#include "callparticipants.h"

#include "meetingrules.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace korvi::meetings {
namespace {

QString sourceName(TrackSource s)
{
    switch (s) {
    case TrackSource::Camera:
        return u"camera"_s;
    case TrackSource::Microphone:
        return u"microphone"_s;
    case TrackSource::ScreenShare:
        return u"screen"_s;
    case TrackSource::ScreenShareAudio:
        return u"screen_audio"_s;
    case TrackSource::Unknown:
        break;
    }
    return u"unknown"_s;
}

// A source counts as on only when it is published and not muted; a missing publication means off.
bool sending(const CallParticipant &p, TrackSource s)
{
    const CallPublication *pub = p.publication(s);
    return pub && !pub->muted;
}

} // namespace

CallParticipantsModel::CallParticipantsModel(QObject *parent) : QAbstractListModel(parent) {}

void CallParticipantsModel::setRoom(CallRoom *room)
{
    // The slots are reused for the next room, so the old links go first. On the first call they
    // are empty connections, which disconnect() accepts.
    for (auto &c : m_connections)
        disconnect(c);
    m_room = room;
    if (room) {
        m_connections[0] =
            connect(room, &CallRoom::participantConnected, this, &CallParticipantsModel::rebuild);
        m_connections[1] = connect(room, &CallRoom::participantDisconnected, this,
                                   &CallParticipantsModel::rebuild);
        m_connections[2] =
            connect(room, &CallRoom::participantChanged, this, &CallParticipantsModel::refresh);
        m_connections[3] =
            connect(room, &CallRoom::activeSpeakersChanged, this, [this](const QStringList &) {
                // data() asks the room who is speaking, so the signal's list is not needed and one
                // role is announced for all rows. The guard avoids building invalid indexes for an
                // empty list.
                if (rowCount() > 0)
                    emit dataChanged(index(0), index(rowCount() - 1), {SpeakingRole});
            });
        m_connections[4] =
            connect(room, &CallRoom::stateChanged, this, &CallParticipantsModel::rebuild);
        m_connections[5] = connect(room, &CallRoom::localTrackPublished, this,
                                   [this](const QString &) { refresh(m_room->localIdentity()); });
        // Without a room, rebuild() computes an empty order, so the rows go away together with the
        // room.
        m_connections[6] = connect(room, &QObject::destroyed, this, [this] {
            m_room = nullptr;
            rebuild();
        });
    }
    rebuild();
}

// Computes the wanted order and compares it with the current one. The same people in the same
// order get only a data change, which spares views a reset; going from two people to three resets
// the model. A disconnected room gives no rows, and a local identity that is still empty is left
// out.
void CallParticipantsModel::rebuild()
{
    QStringList order;
    if (m_room && m_room->state() != CallRoom::State::Disconnected) {
        if (!m_room->localIdentity().isEmpty())
            order << m_room->localIdentity();
        for (const auto &p : m_room->remoteParticipants()) {
            order << p.identity;
            // An empty name never overwrites a remembered one, and entries are not removed here
            // when people leave.
            if (!p.name.isEmpty())
                m_names.insert(p.identity, p.name);
        }
    }
    if (order == m_order) {
        if (!m_order.isEmpty())
            emit dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    beginResetModel();
    m_order = order;
    endResetModel();
    emit countChanged();
    emit localQualityChanged();
}

int CallParticipantsModel::localQuality() const
{
    return m_room && !m_room->localIdentity().isEmpty() ? m_room->localParticipant().quality : -1;
}

// An identity with no row means the order is out of date, so it is recomputed instead of
// announcing a change. The header's quality is announced separately, as it is a property and not a
// role.
void CallParticipantsModel::refresh(const QString &identity)
{
    if (m_room && identity == m_room->localIdentity())
        emit localQualityChanged();
    const int row = int(m_order.indexOf(identity));
    if (row < 0) {
        rebuild();
        return;
    }
    emit dataChanged(index(row), index(row));
}

// The pointer belongs to the room and is for immediate use. It is null for a row out of range, and
// also when the room no longer knows that identity, so callers must check it.
const CallParticipant *CallParticipantsModel::at(int row) const
{
    if (!m_room || row < 0 || row >= m_order.size())
        return nullptr;
    // Row 0 is the local participant only if the identities match; while the local identity is
    // empty, the first remote person sits there.
    if (row == 0 && m_order.first() == m_room->localIdentity())
        return &m_room->localParticipant();
    return m_room->participant(m_order.at(row));
}

int CallParticipantsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

QVariant CallParticipantsModel::data(const QModelIndex &index, int role) const
{
    const CallParticipant *p = at(index.row());
    if (!p)
        return {};
    switch (role) {
    case IdentityRole:
        return p->identity;
    case NameRole:
        return p->name.isEmpty() ? u"Participante"_s : p->name;
    case MetadataRole:
        return p->metadata;
    case IsLocalRole:
        return index.row() == 0 && m_room && p->identity == m_room->localIdentity();
    case IsHostRole:
        return participantFlags(p->metadata).host;
    case IsGuestRole:
        return participantFlags(p->metadata).guest;
    case SpeakingRole:
        return p->speaking || (m_room && m_room->activeSpeakers().contains(p->identity));
    case QualityRole:
        return p->quality;
    case CameraOnRole:
        return sending(*p, TrackSource::Camera);
    case MicrophoneOnRole:
        return sending(*p, TrackSource::Microphone);
    case MicrophonePublishedRole:
        // True for a muted microphone too, unlike MicrophoneOnRole, so QML can tell muted from not
        // published.
        return p->publication(TrackSource::Microphone) != nullptr;
    case ScreenSharingRole:
        return p->publication(TrackSource::ScreenShare) != nullptr;
    case VolumeRole:
        return m_room ? m_room->participantVolume(p->identity) : 1.0;
    case PublicationsRole: {
        QVariantList list;
        for (const auto &pub : p->publications)
            list << QVariantMap{{u"sid"_s, pub.sid},
                                {u"source"_s, sourceName(pub.source)},
                                {u"kind"_s, pub.kind == TrackKind::Video   ? u"video"_s
                                            : pub.kind == TrackKind::Audio ? u"audio"_s
                                                                           : u"unknown"_s},
                                {u"muted"_s, pub.muted},
                                {u"subscribed"_s, pub.subscribed}};
        return list;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> CallParticipantsModel::roleNames() const
{
    return {{IdentityRole, "identity"},
            {NameRole, "name"},
            {MetadataRole, "metadata"},
            {IsLocalRole, "isLocal"},
            {IsHostRole, "isHost"},
            {IsGuestRole, "isGuest"},
            {SpeakingRole, "speaking"},
            {QualityRole, "quality"},
            {PublicationsRole, "publications"},
            {CameraOnRole, "cameraOn"},
            {MicrophoneOnRole, "microphoneOn"},
            {MicrophonePublishedRole, "microphonePublished"},
            {ScreenSharingRole, "screenSharing"},
            {VolumeRole, "volume"}};
}

QString CallParticipantsModel::nameOf(const QString &identity) const
{
    const CallParticipant *p = m_room ? m_room->participant(identity) : nullptr;
    // Prefers the current name, then the remembered one; the result is empty for someone never
    // seen with a name.
    return p && !p->name.isEmpty() ? p->name : m_names.value(identity);
}

} // namespace korvi::meetings
