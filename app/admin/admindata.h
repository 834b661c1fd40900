/*
 * Declares the objects that the administration pages use from QML, with AdminBase as their common
 * base. Their RecordModels are constant properties: the rows change while the model object stays
 * the same, and other state is announced by notify signals that several properties share. AdminNav
 * and AdminUsers are filled by their constructors and follow other objects. RolesData,
 * SessionsData and AuditLog query the server and stay empty until a reload.
 */
#pragma once

#include "peopleroster.h"
#include "recordmodel.h"
#include "structuredata.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::admin {

// Shared by the administration objects: the account context, its client and the user's rank.
// Subclasses name it with its namespace: Qt 6.4's type registrar drops an unqualified base, and
// the QML tooling then no longer sees them as QObjects.
class AdminBase : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
public:
    // Uses the shared session provider; the page objects below are built this way.
    explicit AdminBase(QObject *parent = nullptr);
    // Takes a provider chosen by the caller, who keeps ownership; null is accepted.
    AdminBase(account::SessionProvider *account, QObject *parent);

protected:
    QString orgId() const;
    QString selfId() const;
    int selfRank() const;
    bool can(const QString &key) const;
    org::PeopleRoster *roster() const;
    // {error} of one RPC; `then` runs after a success.
    QCoro::QmlTask rpcOutcome(QString name, QJsonObject args, std::function<void()> then = {});

    // Not owned. It turns null when the provider is destroyed, so test it before use.
    QPointer<account::SessionProvider> m_account;
};

// The sidebar: the sections the user may see, in order; `redirect` names the section to
// show instead of a path that is not one of them.
class AdminNav : public korvi::admin::AdminBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::admin::RecordModel *sections READ sections CONSTANT)
    Q_PROPERTY(QStringList visible READ visible NOTIFY visibleChanged)

public:
    explicit AdminNav(QObject *parent = nullptr);
    RecordModel *sections() const { return m_sections; }
    QStringList visible() const { return m_visible; }
    // An empty result means the path can stay.
    Q_INVOKABLE QString redirect(const QString &path) const;
    Q_INVOKABLE QString sectionOf(const QString &path) const;
    void refresh();

signals:
    void visibleChanged();

private:
    // Created as a child of this object, like the models of the other classes, so Qt deletes it
    // together with its parent.
    RecordModel *m_sections;
    // Paths of the rows in m_sections, in the same order; refresh() sets both.
    QStringList m_visible;
};

// The users page: the roster filtered by text, status and role.
class AdminUsers : public korvi::admin::AdminBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::admin::RecordModel *rows READ rows CONSTANT)
    Q_PROPERTY(
        korvi::org::StructureData *structure READ structure WRITE setStructure NOTIFY filterChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY filterChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY filterChanged)
    Q_PROPERTY(QString roleId READ roleId WRITE setRoleId NOTIFY filterChanged)
    Q_PROPERTY(QString headerText READ headerText NOTIFY filterChanged)
    Q_PROPERTY(int peopleCount READ peopleCount NOTIFY peopleCountChanged)

public:
    explicit AdminUsers(QObject *parent = nullptr);
    RecordModel *rows() const { return m_rows; }
    org::StructureData *structure() const { return m_structure; }
    void setStructure(org::StructureData *s);
    QString search() const { return m_search; }
    void setSearch(const QString &s);
    QString status() const { return m_status; }
    void setStatus(const QString &s);
    QString roleId() const { return m_roleId; }
    void setRoleId(const QString &s);
    QString headerText() const;
    int peopleCount() const { return m_peopleCount; }
    void refresh();

signals:
    // Also the notify signal of structure and headerText, so it is emitted when another structure
    // is set.
    void filterChanged();
    void peopleCountChanged();

private:
    RecordModel *m_rows;
    QPointer<org::StructureData> m_structure;
    // The roster whose peopleChanged is connected now, kept to notice when the hub hands out
    // another.
    QPointer<org::PeopleRoster> m_seen;
    // An empty string switches a filter off. Status and role have to match exactly, while the
    // search text may be a part of name or email.
    QString m_search, m_status, m_roleId;
    int m_peopleCount = 0;
};

// Roles and permissions: the list, and the editor's state.
class RolesData : public korvi::admin::AdminBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::admin::RecordModel *roles READ roles CONSTANT)
    Q_PROPERTY(korvi::admin::RecordModel *permissions READ permissions CONSTANT)
    Q_PROPERTY(korvi::admin::RecordModel *roleFilter READ roleFilter CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The editor.
    Q_PROPERTY(QString editId READ editId NOTIFY editorChanged)
    Q_PROPERTY(QString editName READ editName NOTIFY editorChanged)
    Q_PROPERTY(QString editDescription READ editDescription NOTIFY editorChanged)
    Q_PROPERTY(int editRank READ editRank NOTIFY editorChanged)
    Q_PROPERTY(bool editSystem READ editSystem NOTIFY editorChanged)
    Q_PROPERTY(int rankMax READ rankMax NOTIFY editorChanged)

public:
    explicit RolesData(QObject *parent = nullptr);
    RecordModel *roles() const { return m_roleRows; }
    RecordModel *permissions() const { return m_permRows; }
    RecordModel *roleFilter() const { return m_roleFilter; }
    bool loading() const { return m_loading; }
    QString editId() const { return m_editId; }
    QString editName() const { return m_editName; }
    QString editDescription() const { return m_editDescription; }
    int editRank() const { return m_editRank; }
    bool editSystem() const { return m_editSystem; }
    // One below the user's own rank, or 99 for an owner.
    int rankMax() const;

    Q_INVOKABLE void reload();
    // An empty id starts a new role.
    Q_INVOKABLE void openEditor(const QString &roleId);
    // Takes a position in permissions() and changes the editor's state only; nothing is sent until
    // save().
    Q_INVOKABLE void toggle(int row);
    // {error}
    Q_INVOKABLE QCoro::QmlTask save(const QString &name, const QString &description, int rank);
    Q_INVOKABLE QCoro::QmlTask remove(const QString &roleId);
    // Tests fill the lists directly.
    void setData(QJsonArray roles, QJsonArray grants, QJsonArray catalogue);
    QStringList checkedKeys() const;

signals:
    void loadingChanged();
    // Emitted by openEditor(). A changed tick shows through the permissions model instead.
    void editorChanged();

private:
    QCoro::Task<> load(quint64 ticket, QString orgId);
    void rebuildRoles();
    void rebuildPermissions();

    RecordModel *m_roleRows;
    RecordModel *m_permRows;
    RecordModel *m_roleFilter;
    QJsonArray m_roles, m_catalogue;
    // Role id to the permission keys granted to it, as last loaded.
    QHash<QString, QSet<QString>> m_grants;
    // The editor's ticks, including those the user cannot change. It starts as a copy of the
    // role's set in m_grants.
    QSet<QString> m_checked;
    // An empty m_editId makes save() ask for a new role. Name and description are starting values;
    // the edited texts come back as arguments of save().
    QString m_editId, m_editName, m_editDescription;
    int m_editRank = 1;
    bool m_editSystem = false;
    // True from the start, so the page can tell lists not yet loaded from empty ones.
    bool m_loading = true;
    // Number of the latest load; an answer that carries another number is dropped.
    quint64 m_ticket = 0;
};

// Sign-ins of the company's members, grouped by person (flat rows: group, session, more).
class SessionsData : public korvi::admin::AdminBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::admin::RecordModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int sessionCount READ sessionCount NOTIFY changed)

public:
    explicit SessionsData(QObject *parent = nullptr);
    RecordModel *rows() const { return m_rows; }
    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    // Counts the sessions received, including those hidden behind a "more" row.
    int sessionCount() const { return int(m_sessions.size()); }
    Q_INVOKABLE void reload();
    // There is no way back: the id stays in m_expanded as long as the object lives, so the group
    // is still open after a reload.
    Q_INVOKABLE void expand(const QString &userId);
    Q_INVOKABLE QCoro::QmlTask closeOne(const QString &sessionId);
    // {error, count}
    Q_INVOKABLE QCoro::QmlTask closeAll(const QString &userId);
    // Also takes data that does not come from load(). With an empty currentSessionId no session is
    // marked as current.
    void setSessions(QJsonArray rows, QString currentSessionId);
    void rebuild();

signals:
    void changed();

private:
    QCoro::Task<> load(quint64 ticket, QString orgId);
    RecordModel *m_rows;
    QJsonArray m_sessions;
    QString m_current;
    QSet<QString> m_expanded;
    QString m_error;
    bool m_loading = true;
    quint64 m_ticket = 0;
};

// The audit log: pages of 50, newest first, with the filters.
class AuditLog : public korvi::admin::AdminBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::admin::RecordModel *rows READ rows CONSTANT)
    Q_PROPERTY(QStringList typeLabels READ typeLabels CONSTANT)
    Q_PROPERTY(int typeIndex READ typeIndex WRITE setTypeIndex NOTIFY filterChanged)
    Q_PROPERTY(QString actorId READ actorId WRITE setActorId NOTIFY filterChanged)
    Q_PROPERTY(QString from READ from WRITE setFrom NOTIFY filterChanged)
    Q_PROPERTY(QString until READ until WRITE setUntil NOTIFY filterChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)

public:
    // Serves both as the limit sent and as the size of a full page; hasMore relies on the two
    // being the same.
    static constexpr int kPage = 50;
    explicit AuditLog(QObject *parent = nullptr);
    RecordModel *rows() const { return m_rows; }
    QStringList typeLabels() const;
    int typeIndex() const { return m_typeIndex; }
    void setTypeIndex(int i);
    QString actorId() const { return m_actorId; }
    void setActorId(const QString &id);
    // Days as "yyyy-MM-dd" (empty: no bound).
    QString from() const { return m_from; }
    void setFrom(const QString &d);
    QString until() const { return m_until; }
    void setUntil(const QString &d);
    bool loading() const { return m_loading; }
    bool hasMore() const { return m_hasMore; }
    Q_INVOKABLE void reload();
    // Does nothing while a page is under way or when the last one was not full.
    Q_INVOKABLE void loadMore();
    // Rows as the page shows them (tests feed answers directly).
    QList<QVariantList> present(const QJsonArray &rows) const;

signals:
    void filterChanged();
    void stateChanged();

private:
    // beforeId is an exclusive upper limit for the id; 0 starts at the newest entry.
    QCoro::Task<> load(quint64 ticket, QString orgId, qint64 beforeId);
    RecordModel *m_rows;
    // Position in auditTypes(); 0 has no patterns and lets each action through.
    int m_typeIndex = 0;
    QString m_actorId, m_from, m_until;
    // False at first, unlike in RolesData and SessionsData, until reload() sends a request.
    bool m_loading = false;
    bool m_hasMore = false;
    // Smallest id loaded so far, where the next page continues; 0 before the first page.
    qint64 m_lastId = 0;
    // Raised by reload() and loadMore() alike, so a new filter makes a page still under way
    // obsolete.
    quint64 m_ticket = 0;
};

} // namespace korvi::admin
