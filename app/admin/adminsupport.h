/*
 * Declares the QML-facing models behind a company's support requests, one request's thread, the
 * summary figures and the company form. QML reads their properties and calls reload() or a
 * task-returning action; the private load coroutines do the fetching and take a quint64 number by
 * value beside the id they load for. The values that change share one changed() signal per class,
 * so a single emission makes QML read that whole group again. List content travels separately,
 * through RecordModel's own signals.
 */
#pragma once

#include "admindata.h"

namespace korvi::backend {
// A forward declaration is enough for the QPointer members below; a source file that calls into a
// channel needs its full definition.
class RealtimeChannel;
}

namespace korvi::admin {

// The company's support requests, most recently updated first, live on `support:` + company.
class SupportList : public korvi::admin::AdminBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::admin::RecordModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QStringList priorityLabels READ priorityLabels CONSTANT)

public:
    explicit SupportList(QObject *parent = nullptr);
    ~SupportList() override;
    // The property is CONSTANT because the model object stays the same; new rows are announced by
    // the model itself, not by changed().
    RecordModel *rows() const { return m_rows; }
    bool loading() const { return m_loading; }
    QStringList priorityLabels() const;
    Q_INVOKABLE void reload();
    // {error, value: ticket id}; checked here first.
    Q_INVOKABLE QCoro::QmlTask create(const QString &subject, int priorityIndex,
                                      const QString &body);
    static QStringList priorityKeys();

signals:
    void changed();

private:
    // orgId comes by value on purpose of lifetime: the coroutine frame keeps its own copy, where a
    // reference could dangle after the first suspension.
    QCoro::Task<> load(quint64 ticket, QString orgId);
    RecordModel *m_rows;
    // True from construction, so a view bound before the first load reports loading instead of an
    // empty list.
    bool m_loading = true;
    quint64 m_ticket = 0;
    // A QPointer does not own the channel and turns null when the channel is destroyed, so test it
    // before use.
    QPointer<backend::RealtimeChannel> m_channel;
};

// One request and its thread, live on `ticket:` + id.
class SupportTicket : public korvi::admin::AdminBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString ticketId READ ticketId WRITE setTicketId NOTIFY ticketIdChanged)
    Q_PROPERTY(korvi::admin::RecordModel *messages READ messages CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString subject READ subject NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY changed)
    Q_PROPERTY(QString openedLine READ openedLine NOTIFY changed)

public:
    explicit SupportTicket(QObject *parent = nullptr);
    ~SupportTicket() override;
    QString ticketId() const { return m_id; }
    void setTicketId(const QString &id);
    RecordModel *messages() const { return m_messages; }
    bool loading() const { return m_loading; }
    // Derived from the stored object, with no flag of its own: `{}` gives false, an object with
    // one key gives true. It is also false before the first answer, so read it together with
    // loading.
    bool found() const { return !m_ticket.isEmpty(); }
    // A missing or non-text key reads as an empty string, so this is callable before the request
    // has arrived.
    QString subject() const { return m_ticket.value(u"subject").toString(); }
    QString status() const { return m_ticket.value(u"status").toString(); }
    QString statusLabel() const;
    QString openedLine() const;
    Q_INVOKABLE void reload();
    Q_INVOKABLE QCoro::QmlTask reply(const QString &body);
    Q_INVOKABLE QCoro::QmlTask setStatus(const QString &status);

signals:
    void ticketIdChanged();
    void changed();

private:
    QCoro::Task<> load(quint64 ticket, QString id);
    void setThread(QJsonObject ticket, QJsonArray messages);
    QString m_id;
    RecordModel *m_messages;
    // The request's JSON object. In the other classes here m_ticket is a number; in this one that
    // counter is m_generation.
    QJsonObject m_ticket;
    bool m_loading = true;
    quint64 m_generation = 0;
    QPointer<backend::RealtimeChannel> m_channel;
};

// The summary's figures and recent activity.
class AdminSummary : public korvi::admin::AdminBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString active READ active NOTIFY changed)
    Q_PROPERTY(QString suspendedLine READ suspendedLine NOTIFY changed)
    Q_PROPERTY(QString pending READ pending NOTIFY changed)
    Q_PROPERTY(QString storage READ storage NOTIFY changed)
    Q_PROPERTY(QString storageLine READ storageLine NOTIFY changed)
    Q_PROPERTY(QString support READ support NOTIFY changed)
    Q_PROPERTY(korvi::admin::RecordModel *activity READ activity CONSTANT)

public:
    explicit AdminSummary(QObject *parent = nullptr);
    // No field of this class backs active() and suspendedLine(); the four text getters below
    // return stored strings.
    QString active() const;
    QString suspendedLine() const;
    QString pending() const { return m_pending; }
    QString storage() const { return m_storage; }
    QString storageLine() const { return m_storageLine; }
    QString support() const { return m_support; }
    RecordModel *activity() const { return m_activity; }
    Q_INVOKABLE void reload();

signals:
    void changed();

private:
    QCoro::Task<> loadCount(quint64 ticket, QString table, QString orgId, bool support);
    QCoro::Task<> loadStorage(quint64 ticket, QString orgId);
    QCoro::Task<> loadActivity(quint64 ticket, QString orgId);
    // The figures are text so that a dash can stand for "not known yet", which a 0 would hide.
    QString m_pending = QStringLiteral("—");
    QString m_storage = QStringLiteral("—");
    QString m_storageLine;
    QString m_support = QStringLiteral("—");
    RecordModel *m_activity;
    quint64 m_ticket = 0;
};

// The company's `organizations` row as the company form reads it; absent fields read empty.
struct CompanyFields
{
    // A gadget is a value type: QML holds copies, and a new member needs its own Q_PROPERTY line
    // to be visible there.
    Q_GADGET
    QML_VALUE_TYPE(companyFields)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString slug MEMBER slug)
    Q_PROPERTY(QString trade_name MEMBER trade_name)
    Q_PROPERTY(QString legal_name MEMBER legal_name)
    Q_PROPERTY(QString tax_id MEMBER tax_id)
    Q_PROPERTY(QString country MEMBER country)
    Q_PROPERTY(QString contact_email MEMBER contact_email)
    Q_PROPERTY(QString contact_phone MEMBER contact_phone)
    Q_PROPERTY(QString address MEMBER address)
    Q_PROPERTY(QString timezone MEMBER timezone)
    Q_PROPERTY(QString logo_path MEMBER logo_path)

public:
    QString id, slug, trade_name, legal_name, tax_id, country, contact_email, contact_phone,
        address, timezone, logo_path;

    static CompanyFields fromJson(const QJsonObject &o);
    // Compares the eleven strings one by one; a member added to the struct joins the comparison
    // without further code.
    bool operator==(const CompanyFields &) const = default;
};

// "Datos de la empresa" and "Configuración": the company row, its form and logo, and the
// invitation settings.
class CompanySettings : public korvi::admin::AdminBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(korvi::admin::CompanyFields fields READ fields NOTIFY changed)
    Q_PROPERTY(QString logoUrl READ logoUrl NOTIFY changed)
    Q_PROPERTY(QString domainsText READ domainsText NOTIFY changed)
    Q_PROPERTY(int expiryDays READ expiryDays NOTIFY changed)
    Q_PROPERTY(QStringList timezones READ timezones NOTIFY changed)
    Q_PROPERTY(bool uploading READ uploading NOTIFY changed)

public:
    explicit CompanySettings(QObject *parent = nullptr);
    bool loading() const { return m_loading; }
    // Built anew from m_row on each read. The property has no setter, so edits made in the form
    // come back through save().
    CompanyFields fields() const { return CompanyFields::fromJson(m_row); }
    QString logoUrl() const { return m_logoUrl; }
    QString domainsText() const;
    int expiryDays() const;
    QStringList timezones() const;
    bool uploading() const { return m_uploading; }
    Q_INVOKABLE void reload();
    // {error}: checked here first, then the update.
    Q_INVOKABLE QCoro::QmlTask save(const QVariantMap &values);
    // Both arguments are the fields' raw text; the number of days is not yet a number here.
    Q_INVOKABLE QCoro::QmlTask saveSettings(const QString &domains, const QString &days);
    // {error}: a local file chosen for the logo.
    Q_INVOKABLE QCoro::QmlTask uploadLogo(const QUrl &file);

signals:
    void changed();

private:
    QCoro::Task<> load(quint64 ticket, QString orgId);
    QCoro::Task<> fetchLogo(quint64 ticket, QString path);
    QJsonObject m_row;
    QString m_logoUrl;
    bool m_loading = true;
    bool m_uploading = false;
    quint64 m_ticket = 0;
};

} // namespace korvi::admin
