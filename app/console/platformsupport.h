#pragma once

// The staff side of support (every company's tickets, one ticket's thread) and the access
// requests sent from the public website.

#include "consolemodels.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::backend {
class RealtimeChannel;
}

namespace korvi::console {

// /superadmin/soporte: "Pendientes" (open, in progress) or "Todas", reloaded on every ticket
// change of any company.
class SupportInbox : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool pendingOnly READ pendingOnly WRITE setPendingOnly NOTIFY filterChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // id, subject, line, status, statusLabel, statusTone
    Q_PROPERTY(korvi::console::RowModel *rows READ rows CONSTANT)

public:
    static constexpr int kLimit = 200;
    explicit SupportInbox(QObject *parent = nullptr);
    ~SupportInbox() override;
    bool pendingOnly() const { return m_pendingOnly; }
    void setPendingOnly(bool on);
    bool loading() const { return m_loading; }
    RowModel *rows() { return &m_rows; }
    Q_INVOKABLE void reload();

signals:
    void filterChanged();
    void changed();

private:
    QCoro::Task<> load(quint64 ticket, bool pendingOnly);
    bool m_pendingOnly = true;
    bool m_loading = true;
    RowModel m_rows;
    QPointer<backend::RealtimeChannel> m_channel;
    quint64 m_ticket = 0;
};

// /superadmin/soporte/{id}: the ticket and its thread, reloaded on each new message.
class StaffTicket : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString ticketId READ ticketId WRITE setTicketId NOTIFY ticketIdChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString subject READ subject NOTIFY changed)
    Q_PROPERTY(QString headerLine READ headerLine NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(int statusIndex READ statusIndex NOTIFY changed)
    // id, is_staff, heading, body
    Q_PROPERTY(korvi::console::RowModel *messages READ messages CONSTANT)

public:
    explicit StaffTicket(QObject *parent = nullptr);
    ~StaffTicket() override;
    QString ticketId() const { return m_id; }
    void setTicketId(const QString &id);
    bool loading() const { return m_loading; }
    bool exists() const { return !m_ticket.isEmpty(); }
    QString subject() const;
    QString headerLine() const;
    QString status() const;
    int statusIndex() const;
    RowModel *messages() { return &m_messages; }

    // The four statuses in selector order: {value, label}.
    Q_INVOKABLE QVariantList statuses() const;
    Q_INVOKABLE void reload();
    // Trimmed; {error}. A failure is a danger toast and the text stays with the caller.
    Q_INVOKABLE QCoro::QmlTask reply(const QString &text);
    Q_INVOKABLE void setStatus(const QString &status);

signals:
    void ticketIdChanged();
    void changed();

private:
    QCoro::Task<> load(quint64 ticket, QString id);
    QCoro::Task<QVariantMap> runReply(QString id, QString text);
    QCoro::Task<> runStatus(QString id, QString status);
    void rebuildChannel();
    QString m_id;
    bool m_loading = true;
    QJsonObject m_ticket;
    RowModel m_messages;
    QPointer<backend::RealtimeChannel> m_channel;
    quint64 m_generation = 0;
};

// A staff thread's message as the console shows it.
QVariantMap staffMessageRow(const QJsonObject &message);

// /superadmin/solicitudes: the filter starts on "Nueva"; an empty filter is "Todas".
class AccessRequestList : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // id, full_name, contactLine, originLine, message, status, statusIndex
    Q_PROPERTY(korvi::console::RowModel *rows READ rows CONSTANT)

public:
    static constexpr int kLimit = 300;
    explicit AccessRequestList(QObject *parent = nullptr);
    QString filter() const { return m_filter; }
    void setFilter(const QString &status);
    bool loading() const { return m_loading; }
    RowModel *rows() { return &m_rows; }
    // {value, label}: the four statuses; the filter adds "Todas" first.
    Q_INVOKABLE QVariantList statuses() const;
    Q_INVOKABLE QVariantList filters() const;
    Q_INVOKABLE void reload();
    Q_INVOKABLE void setStatus(const QString &requestId, const QString &status);

signals:
    void filterChanged();
    void changed();

private:
    QCoro::Task<> load(quint64 ticket, QString filter);
    QCoro::Task<> runStatus(QString requestId, QString status);
    QString m_filter = QStringLiteral("new");
    bool m_loading = true;
    RowModel m_rows;
    quint64 m_ticket = 0;
};

} // namespace korvi::console
