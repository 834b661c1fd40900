#pragma once

#include <QJsonObject>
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

} // namespace korvi::meetings
