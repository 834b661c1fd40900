#pragma once

// The console's accounts, account creation, administrators and platform audit.

#include "consolemodels.h"

#include <QJsonArray>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::console {

// /superadmin/usuarios: nothing is listed before the first search.
class AccountSearch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool searched READ searched NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // id, full_name, nameText, email, email_confirmed, line, sessions, sessionsText
    Q_PROPERTY(korvi::console::RowModel *rows READ rows CONSTANT)

public:
    explicit AccountSearch(QObject *parent = nullptr);
    bool searched() const { return m_searched; }
    bool loading() const { return m_loading; }
    RowModel *rows() { return &m_rows; }
    Q_INVOKABLE bool ready(const QString &text) const;
    // Sends the text as typed once its trimmed form has 3 characters.
    Q_INVOKABLE void search(const QString &text);
    // Asks first, then closes every sign-in of the account and repeats the search.
    Q_INVOKABLE void closeSessions(const QString &userId, const QString &email);

signals:
    void changed();

private:
    QCoro::Task<> load(quint64 ticket, QString text);
    QCoro::Task<> runRevoke(QString userId);
    bool m_searched = false;
    bool m_loading = false;
    QString m_last;
    RowModel m_rows;
    quint64 m_ticket = 0;
};

// The "Crear usuario" dialog's data: active companies, the chosen company's roles, and the
// account creation through the server function. The temporary password lives only in the
// answer handed to the dialog.
class AccountCreator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // id, trade_name; the first row is "Sin empresa" with an empty id
    Q_PROPERTY(korvi::console::RowModel *companies READ companies CONSTANT)
    // id, name, key
    Q_PROPERTY(korvi::console::RowModel *roles READ roles CONSTANT)
    Q_PROPERTY(QString roleId READ roleId WRITE setRoleId NOTIFY roleChanged)

public:
    explicit AccountCreator(QObject *parent = nullptr);
    RowModel *companies() { return &m_companies; }
    RowModel *roles() { return &m_roles; }
    QString roleId() const { return m_roleId; }
    void setRoleId(const QString &id);

    // Each opening: companies again, no roles.
    Q_INVOKABLE void open();
    // Clears the role, loads the company's roles and preselects one.
    Q_INVOKABLE void chooseCompany(const QString &orgId);
    Q_INVOKABLE bool ready(const QString &fullName, const QString &email, const QString &orgId,
                           const QString &roleId) const;
    // {error, email, temp_password, member_error}
    Q_INVOKABLE QCoro::QmlTask create(const QString &fullName, const QString &email,
                                      const QString &orgId);
    Q_INVOKABLE void copy(const QString &text) const;

signals:
    void roleChanged();

private:
    QCoro::Task<> loadCompanies(quint64 ticket);
    QCoro::Task<> loadRoles(quint64 ticket, QString orgId);
    QCoro::Task<QVariantMap> runCreate(QString fullName, QString email, QString orgId,
                                       QString roleId);
    RowModel m_companies;
    RowModel m_roles;
    QString m_roleId;
    quint64 m_companiesTicket = 0;
    quint64 m_rolesTicket = 0;
};

// The body `platform-create-user` receives: values as typed, company and role only together.
QJsonObject createAccountBody(const QString &fullName, const QString &email, const QString &orgId,
                              const QString &roleId);

// /superadmin/superadmins.
class AdminRoster : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // id (user id), full_name, email, line, self
    Q_PROPERTY(korvi::console::RowModel *rows READ rows CONSTANT)

public:
    explicit AdminRoster(QObject *parent = nullptr);
    bool loading() const { return m_loading; }
    RowModel *rows() { return &m_rows; }
    Q_INVOKABLE bool ready(const QString &email) const;
    Q_INVOKABLE void reload();
    // Asks first; answers through `added(ok)`.
    Q_INVOKABLE void add(const QString &email);
    Q_INVOKABLE void remove(const QString &userId, const QString &email);

signals:
    void changed();
    void added(bool ok);

private:
    QCoro::Task<> load(quint64 ticket);
    QCoro::Task<> runAdd(QString email);
    QCoro::Task<> runRemove(QString userId);
    bool m_loading = true;
    RowModel m_rows;
    quint64 m_ticket = 0;
};

// /superadmin/auditoria: loaded once on entry.
class PlatformAuditLog : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // id, line, when
    Q_PROPERTY(korvi::console::RowModel *rows READ rows CONSTANT)

public:
    explicit PlatformAuditLog(QObject *parent = nullptr);
    bool loading() const { return m_loading; }
    RowModel *rows() { return &m_rows; }

signals:
    void changed();

private:
    QCoro::Task<> load();
    bool m_loading = true;
    RowModel m_rows;
};

} // namespace korvi::console
