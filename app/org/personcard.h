/*
 * Declares what QML binds to for one person: a value type with the person's fields, a list model
 * for the reporting line, and the object that fills both and runs the actions. The card holds its
 * sources (account, structure, roster) weakly and owns its models, whose pointers stay the same
 * while their contents are replaced. Most properties share the changed() signal, because refresh()
 * recomputes them together. Actions return awaitable tasks, so QML learns the outcome from the
 * resolved map.
 */
#pragma once

#include "choicemodel.h"
#include "memberrules.h"
#include "structuredata.h"

#include <QAbstractListModel>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

#include <functional>

namespace korvi::account {
class SessionProvider;
}

namespace korvi::org {

class PeopleRoster;

// The person the card shows, as QML reads it.
struct PersonView
{
    Q_GADGET
    QML_VALUE_TYPE(personView)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString full_name MEMBER full_name)
    Q_PROPERTY(QString display_name MEMBER display_name)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString presence MEMBER presence)
    Q_PROPERTY(QString status_line MEMBER status_line)
    Q_PROPERTY(QString job_title MEMBER job_title)
    Q_PROPERTY(QString job_title_id MEMBER job_title_id)
    Q_PROPERTY(QString role_id MEMBER role_id)
    Q_PROPERTY(QString role_name MEMBER role_name)
    Q_PROPERTY(int role_rank MEMBER role_rank)
    Q_PROPERTY(QString unit_id MEMBER unit_id)
    Q_PROPERTY(QString manager_user_id MEMBER manager_user_id)
    Q_PROPERTY(QString membership_id MEMBER membership_id)
    Q_PROPERTY(QString work_phone MEMBER work_phone)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString joined_label MEMBER joined_label)
    Q_PROPERTY(QString unit_path MEMBER unit_path)
    Q_PROPERTY(QString unit_line MEMBER unit_line)
    Q_PROPERTY(QString also_in MEMBER also_in)
    Q_PROPERTY(bool is_self MEMBER is_self)

public:
    // Most names match the keys of the roster entry they are copied from. display_name,
    // status_line, joined_label, unit_path, unit_line, also_in and is_self are derived in
    // PersonCard::refresh().
    QString id, full_name, display_name, email, presence, status_line, job_title, job_title_id,
        role_id, role_name;
    int role_rank = 0;
    QString unit_id, manager_user_id, membership_id, work_phone, status, joined_label, unit_path,
        unit_line, also_in;
    bool is_self = false;
};

// The "Organigrama" rows: the chain, the person, the reports.
class PersonLineModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by PersonCard")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // One line of the chart. level is the depth from the top of the chain, starting at 0, and
    // current marks the row of the person on the card.
    struct Row
    {
        QString userId, fullName, jobTitle;
        int level = 0;
        bool current = false;
    };
    // Starts past Qt::UserRole (256) to keep clear of Qt's own roles, so the values run from 257
    // to 261. data() and roleNames() must cover the same set.
    enum Role { UserIdRole = Qt::UserRole + 1, FullNameRole, JobTitleRole, LevelRole, CurrentRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }
    const QList<Row> &rows() const { return m_rows; }
    // Replaces the whole list in a model reset, so views lose selection and position on each call.
    void setRows(QList<Row> rows);

signals:
    void countChanged();

private:
    QList<Row> m_rows;
};

// State and actions of the person card (view and management halves): the roster person of
// `userId`, their reporting line and units, who may manage them, the form's choices, and the
// contact and management calls. Each action resolves to {error, ...}: empty error on success.
class PersonCard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    Q_PROPERTY(korvi::org::StructureData *structure READ structure WRITE setStructure NOTIFY
                   structureChanged)
    Q_PROPERTY(bool present READ present NOTIFY changed)
    Q_PROPERTY(korvi::org::PersonView person READ person NOTIFY changed)
    Q_PROPERTY(bool canManage READ canManage NOTIFY changed)
    Q_PROPERTY(bool showContact READ showContact NOTIFY changed)
    Q_PROPERTY(bool canCall READ canCall NOTIFY changed)
    Q_PROPERTY(bool hasLine READ hasLine NOTIFY changed)
    Q_PROPERTY(korvi::org::PersonLineModel *line READ line CONSTANT)
    Q_PROPERTY(korvi::org::ChoiceModel *roleChoices READ roleChoices CONSTANT)
    Q_PROPERTY(korvi::org::ChoiceModel *titleChoices READ titleChoices CONSTANT)
    Q_PROPERTY(korvi::org::ChoiceModel *unitChoices READ unitChoices CONSTANT)
    Q_PROPERTY(korvi::org::ChoiceModel *managerChoices READ managerChoices CONSTANT)
    Q_PROPERTY(QString companyName READ companyName NOTIFY changed)

public:
    // Starts an instant meeting: {error, meetingId}. The meetings module provides it.
    using MeetingStarter = std::function<QCoro::Task<QVariantMap>(QString orgId, QString title)>;
    // Applies to the cards already created too, because call() reads the starter when it runs.
    static void setMeetingStarter(MeetingStarter starter);

    explicit PersonCard(QObject *parent = nullptr);
    // account may be null: the card then has no permissions and no user id to compare with, and
    // its requests resolve to the connection error.
    PersonCard(account::SessionProvider *account, QObject *parent = nullptr);

    QString userId() const { return m_userId; }
    void setUserId(const QString &id);
    StructureData *structure() const { return m_structure; }
    void setStructure(StructureData *structure);
    // An empty id marks the blank person that refresh() leaves when the roster has no entry for
    // userId.
    bool present() const { return !m_person.id.isEmpty(); }
    PersonView person() const { return m_person; }
    bool canManage() const { return m_canManage; }
    bool showContact() const;
    bool canCall() const;
    bool hasLine() const { return m_hasLine; }
    PersonLineModel *line() const { return m_line; }
    ChoiceModel *roleChoices() const { return m_roleChoices; }
    ChoiceModel *titleChoices() const { return m_titleChoices; }
    ChoiceModel *unitChoices() const { return m_unitChoices; }
    ChoiceModel *managerChoices() const { return m_managerChoices; }
    QString companyName() const;

    // Contact: {error, route}.
    Q_INVOKABLE QCoro::QmlTask chat();
    // Creates the meeting, then invites the person. The route is returned only if both steps
    // succeed, and video decides the title and whether the route asks for audio only.
    Q_INVOKABLE QCoro::QmlTask call(bool video);
    Q_INVOKABLE QString mailUrl() const;
    // Through the shell's external opener.
    Q_INVOKABLE void openMail() const;
    // Management: {error}. Empty ids clear job title, unit and manager.
    Q_INVOKABLE QCoro::QmlTask save(const QString &roleId, const QString &titleId,
                                    const QString &unitId, const QString &managerId);
    // Suspension also closes the person's sessions in the company.
    Q_INVOKABLE QCoro::QmlTask setStatus(const QString &status);
    // Takes the person's membership out of the company and reloads the roster on success.
    Q_INVOKABLE QCoro::QmlTask remove();
    // Reloads the roles of the edit form.
    Q_INVOKABLE void loadRoles();

    // Recomputed from the roster and structure (tests call it after filling them).
    void refresh();
    // Replaces the list and refreshes at once; loadRoles() ends here as well when its reply
    // arrives.
    void setRoles(QList<RoleChoice> roles);

signals:
    void userIdChanged();
    void structureChanged();
    // Emitted at the end of each refresh(), whether or not a value differs, after the models are
    // up to date.
    void changed();

private:
    PeopleRoster *roster() const;
    QCoro::Task<> fetchRoles(quint64 ticket, QString orgId);

    // Weak pointers: they turn null when the object is destroyed elsewhere, so they are tested
    // before use and again after a wait.
    QPointer<account::SessionProvider> m_account;
    QPointer<StructureData> m_structure;
    // The roster whose revision signal is connected now, kept to notice when the hub switches to
    // another.
    QPointer<PeopleRoster> m_rosterSeen;
    QString m_userId;
    PersonView m_person;
    bool m_canManage = false;
    bool m_hasLine = false;
    // The roles as last loaded, unfiltered. refresh() narrows them with editRoles() by the
    // signed-in user's rank and the person's present role.
    QList<RoleChoice> m_roles;
    // Number of the latest role request; a reply that carries another number is ignored.
    quint64 m_rolesTicket = 0;
    // Created in the constructor as children of the card, so they live exactly as long as it does
    // and QML may treat the pointers as constant.
    PersonLineModel *m_line;
    ChoiceModel *m_roleChoices;
    ChoiceModel *m_titleChoices;
    ChoiceModel *m_unitChoices;
    ChoiceModel *m_managerChoices;
};

} // namespace korvi::org
