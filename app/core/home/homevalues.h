#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtQml/qqml.h>

// The rows of Home's cards as QML reads them.
namespace korvi::home {

// "Próximas reuniones".
struct HomeMeeting
{
    Q_GADGET
    QML_VALUE_TYPE(homeMeeting)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString weekday MEMBER weekday)
    Q_PROPERTY(QString day MEMBER day)
    Q_PROPERTY(QString time MEMBER time)
    Q_PROPERTY(bool live MEMBER live)
    Q_PROPERTY(QString invite_code MEMBER invite_code)

public:
    QString id, title, weekday, day, time;
    bool live = false;
    QString invite_code;
    bool operator==(const HomeMeeting &) const = default;
};

// "Mis equipos": an `org_units` row.
struct HomeTeam
{
    Q_GADGET
    QML_VALUE_TYPE(homeTeam)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QString color MEMBER color)
    Q_PROPERTY(QString icon MEMBER icon)

public:
    QString id, name, kind, color, icon;
    static HomeTeam fromJson(const QJsonObject &o);
    bool operator==(const HomeTeam &) const = default;
};

// "Agenda de hoy".
struct AgendaEntry
{
    Q_GADGET
    QML_VALUE_TYPE(agendaEntry)
    Q_PROPERTY(QString event_id MEMBER event_id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString time MEMBER time)
    Q_PROPERTY(bool org MEMBER org)

public:
    QString event_id, title, time;
    bool org = false;
    bool operator==(const AgendaEntry &) const = default;
};

// "Actividad reciente": a notification and where it leads.
struct ActivityEntry
{
    Q_GADGET
    QML_VALUE_TYPE(activityEntry)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString body MEMBER body)
    Q_PROPERTY(QDateTime created_at MEMBER created_at)
    Q_PROPERTY(QString icon MEMBER icon)
    Q_PROPERTY(bool unread MEMBER unread)
    Q_PROPERTY(QString route MEMBER route)

public:
    QString id, title, body;
    QDateTime created_at;
    QString icon;
    bool unread = false;
    QString route;
    bool operator==(const ActivityEntry &) const = default;
};

// "Mensajes sin leer": a conversation with unread messages.
struct PendingConversation
{
    Q_GADGET
    QML_VALUE_TYPE(pendingConversation)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int unread MEMBER unread)

public:
    QString id, name;
    int unread = 0;
    bool operator==(const PendingConversation &) const = default;
};

using HomeMeetings = QList<HomeMeeting>;

struct HomeMeetingsForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::home::HomeMeetings)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::home::HomeMeeting)
};

using HomeTeams = QList<HomeTeam>;

struct HomeTeamsForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::home::HomeTeams)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::home::HomeTeam)
};

using AgendaEntries = QList<AgendaEntry>;

struct AgendaEntriesForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::home::AgendaEntries)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::home::AgendaEntry)
};

using ActivityEntries = QList<ActivityEntry>;

struct ActivityEntriesForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::home::ActivityEntries)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::home::ActivityEntry)
};

using PendingConversations = QList<PendingConversation>;

struct PendingConversationsForeign
{
    Q_GADGET
    QML_FOREIGN(korvi::home::PendingConversations)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::home::PendingConversation)
};

} // namespace korvi::home
