/*
 * Declares the value types that carry account data from JSON into QML; the records are copyable
 * and compare field by field. A static fromJson() builds a record in one go, and larger records
 * hold smaller ones: a session holds a user, which holds its metadata, while a company entry holds
 * a company, a role and a membership. Two further structs only register list types with the QML
 * engine. Member order matters, since the fromJson() functions initialise by position.
 */
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtQml/qqml.h>

// The account context's records as QML reads them: typed values with the
// backend's field names, so a misspelt field fails at build time instead of
// reading `undefined`. Each value is built from the row the backend returned.
namespace korvi::account {

struct UserMetadata
{
    // Q_GADGET leaves the access level at private, so the "public:" below is needed: with private
    // data members the struct would no longer be an aggregate and the braces in fromJson() would
    // not compile.
    Q_GADGET
    QML_VALUE_TYPE(userMetadata)
    Q_PROPERTY(bool must_change_password MEMBER must_change_password)
    Q_PROPERTY(QString full_name MEMBER full_name)

public:
    // Starts as false, the same result a missing field gives.
    bool must_change_password = false;
    QString full_name;

    static UserMetadata fromJson(const QJsonObject &o);
    // The defaulted comparison covers the members automatically, so a newly added field takes part
    // without an edit here.
    bool operator==(const UserMetadata &) const = default;
};

struct AuthUser
{
    Q_GADGET
    QML_VALUE_TYPE(authUser)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(korvi::account::UserMetadata user_metadata MEMBER user_metadata)

public:
    QString id;
    QString email;
    UserMetadata user_metadata;

    static AuthUser fromJson(const QJsonObject &o);
    bool operator==(const AuthUser &) const = default;
};

// The signed-in session as QML sees it: the user, never the tokens.
struct AccountSession
{
    Q_GADGET
    QML_VALUE_TYPE(accountSession)
    Q_PROPERTY(korvi::account::AuthUser user MEMBER user)

public:
    // Has an empty id when nobody is signed in: the provider stores a null session as an empty
    // object, which parses to this.
    AuthUser user;

    static AccountSession fromJson(const QJsonObject &o);
    bool operator==(const AccountSession &) const = default;
};

struct Profile
{
    Q_GADGET
    QML_VALUE_TYPE(profile)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString full_name MEMBER full_name)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString avatar_path MEMBER avatar_path)
    Q_PROPERTY(QString presence MEMBER presence)
    Q_PROPERTY(QString status_text MEMBER status_text)
    Q_PROPERTY(QString timezone MEMBER timezone)
    Q_PROPERTY(QString appearance MEMBER appearance)
    Q_PROPERTY(QString last_org_id MEMBER last_org_id)

public:
    QString id;
    QString full_name;
    QString email;
    QString avatar_path;
    QString presence;
    QString status_text;
    QString timezone;
    QString appearance;
    // Fallback for chooseCurrent() when the present company is not among the entries. Empty when
    // none was stored.
    QString last_org_id;

    static Profile fromJson(const QJsonObject &o);
    bool operator==(const Profile &) const = default;
};

struct Organization
{
    Q_GADGET
    QML_VALUE_TYPE(organization)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString slug MEMBER slug)
    Q_PROPERTY(QString trade_name MEMBER trade_name)
    Q_PROPERTY(QString legal_name MEMBER legal_name)
    Q_PROPERTY(QString timezone MEMBER timezone)
    Q_PROPERTY(QString logo_path MEMBER logo_path)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString suspended_reason MEMBER suspended_reason)
    Q_PROPERTY(QString plan_id MEMBER plan_id)

public:
    QString id;
    QString slug;
    QString trade_name;
    QString legal_name;
    QString timezone;
    QString logo_path;
    QString status;
    // A null from the backend arrives as empty text, so the two cannot be told apart here.
    QString suspended_reason;
    QString plan_id;

    static Organization fromJson(const QJsonObject &o);
    bool operator==(const Organization &) const = default;
};

struct Role
{
    Q_GADGET
    QML_VALUE_TYPE(role)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString key MEMBER key)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(int rank MEMBER rank)
    Q_PROPERTY(bool is_system MEMBER is_system)

public:
    QString id;
    // Compared with "owner" when permissions are loaded: that role takes its keys from the
    // permissions table, other roles from role_permissions.
    QString key;
    QString name;
    // Zero is also what a missing or fractional rank reads as.
    int rank = 0;
    bool is_system = false;

    static Role fromJson(const QJsonObject &o);
    bool operator==(const Role &) const = default;
};

using Roles = QList<Role>;

// A company's roles reach QML as a sequence.
struct RolesForeign
{
    // The alias names a QList, which cannot carry the QML macros itself, so this memberless struct
    // registers it on the list's behalf.
    Q_GADGET
    QML_FOREIGN(korvi::account::Roles)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::account::Role)
};

struct Membership
{
    Q_GADGET
    QML_VALUE_TYPE(membership)
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString org_id MEMBER org_id)
    Q_PROPERTY(QString user_id MEMBER user_id)
    Q_PROPERTY(QString role_id MEMBER role_id)
    Q_PROPERTY(QString job_title_id MEMBER job_title_id)
    Q_PROPERTY(QString primary_unit_id MEMBER primary_unit_id)
    Q_PROPERTY(QString joined_at MEMBER joined_at)

public:
    QString id;
    QString org_id;
    QString user_id;
    QString role_id;
    QString job_title_id;
    QString primary_unit_id;
    // Kept as the backend's text; it is not parsed into a date.
    QString joined_at;

    static Membership fromJson(const QJsonObject &o);
    bool operator==(const Membership &) const = default;
};

// One company of the user: the company, their role and their membership there.
struct OrgEntry
{
    Q_GADGET
    QML_VALUE_TYPE(orgEntry)
    Q_PROPERTY(korvi::account::Organization org MEMBER org)
    Q_PROPERTY(korvi::account::Role role MEMBER role)
    Q_PROPERTY(korvi::account::Membership membership MEMBER membership)
    // False for "no current company".
    Q_PROPERTY(bool valid READ valid)

public:
    Organization org;
    Role role;
    Membership membership;

    // Rests on the company id alone. When current() finds no match it returns an empty object,
    // fromJson() turns that into empty members, and this yields false.
    bool valid() const { return !org.id.isEmpty(); }
    static OrgEntry fromJson(const QJsonObject &entry);
    bool operator==(const OrgEntry &) const = default;
};

using OrgEntries = QList<OrgEntry>;

// The list of companies reaches QML as a sequence of entries.
struct OrgEntriesForeign
{
    // Same arrangement as RolesForeign, with OrgEntry as the element type.
    Q_GADGET
    QML_FOREIGN(korvi::account::OrgEntries)
    QML_ANONYMOUS
    QML_SEQUENTIAL_CONTAINER(korvi::account::OrgEntry)
};

} // namespace korvi::account
