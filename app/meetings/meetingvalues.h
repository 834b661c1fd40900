#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtQml/qqml.h>

namespace korvi::meetings {

// A `meetings` row as QML reads it, with the backend's field names; absent fields read empty.
struct MeetingValue
{
    Q_GADGET
    QML_VALUE_TYPE(meetingRow)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString org_id MEMBER org_id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString description MEMBER description)
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString invite_code MEMBER invite_code)
    Q_PROPERTY(QString host_id MEMBER host_id)
    Q_PROPERTY(QString event_id MEMBER event_id)
    Q_PROPERTY(QString scheduled_start MEMBER scheduled_start)
    Q_PROPERTY(QString scheduled_end MEMBER scheduled_end)
    Q_PROPERTY(QString started_at MEMBER started_at)
    Q_PROPERTY(QString ended_at MEMBER ended_at)

public:
    QString id, org_id, title, description, kind, status, invite_code, host_id, event_id,
        scheduled_start, scheduled_end, started_at, ended_at;

    static MeetingValue fromJson(const QJsonObject &o);
    bool operator==(const MeetingValue &) const = default;
};

// A row of the meetings list: the meeting and how the list shows it.
struct MeetingListEntry : MeetingValue
{
    Q_GADGET
    QML_VALUE_TYPE(meetingListEntry)
    Q_PROPERTY(bool recurring MEMBER recurring)
    Q_PROPERTY(bool active MEMBER active)
    Q_PROPERTY(QString whenLabel MEMBER whenLabel)

public:
    bool recurring = false;
    bool active = false;
    QString whenLabel;

    bool operator==(const MeetingListEntry &) const = default;
};

using MeetingListEntries = QList<MeetingListEntry>;

struct MeetingListEntriesForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::meetings::MeetingListEntries)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::meetings::MeetingListEntry)
};

// A meeting of Home's card: the meeting, its times line and its day.
struct UpcomingMeetingEntry : MeetingValue
{
    Q_GADGET
    QML_VALUE_TYPE(upcomingMeetingEntry)
    Q_PROPERTY(QString timesLine MEMBER timesLine)
    Q_PROPERTY(QString weekday MEMBER weekday)
    Q_PROPERTY(int day MEMBER day)

public:
    QString timesLine, weekday;
    int day = 0;

    bool operator==(const UpcomingMeetingEntry &) const = default;
};

using UpcomingMeetingEntries = QList<UpcomingMeetingEntry>;

struct UpcomingMeetingEntriesForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::meetings::UpcomingMeetingEntries)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::meetings::UpcomingMeetingEntry)
};

// A `meeting_participants` row with the person's name, the role as the details show it and
// whether they are in the call now.
struct MeetingParticipant
{
    Q_GADGET
    QML_VALUE_TYPE(meetingParticipant)
    Q_PROPERTY(QString user_id MEMBER user_id)
    Q_PROPERTY(QString role MEMBER role)
    Q_PROPERTY(bool invited MEMBER invited)
    Q_PROPERTY(QString joined_at MEMBER joined_at)
    Q_PROPERTY(QString left_at MEMBER left_at)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString roleLabel MEMBER roleLabel)
    Q_PROPERTY(bool inCall MEMBER inCall)

public:
    QString user_id, role;
    bool invited = false;
    QString joined_at, left_at, name, roleLabel;
    bool inCall = false;

    bool operator==(const MeetingParticipant &) const = default;
};

using MeetingParticipants = QList<MeetingParticipant>;

struct MeetingParticipantsForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::meetings::MeetingParticipants)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::meetings::MeetingParticipant)
};

} // namespace korvi::meetings
