#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace korvi::org {

// The columns of the roster's two loads.
QString rosterMembershipSelect();
QString rosterContactSelect();

// One roster entry from a memberships row with its embedded profile, role and job title,
// and the work phones by membership id. No profile: no entry.
std::optional<QJsonObject> personFromMembership(const QJsonObject &row,
                                                const QHash<QString, QString> &phones);
// membership_id -> work_phone of the contacts answer.
QHash<QString, QString> phonesByMembership(const QJsonArray &rows);
// Entries in order of full name with Spanish collation (missing names as empty text).
void sortByFullName(QList<QJsonObject> &people);
QList<QJsonObject> buildRoster(const QJsonArray &memberships, const QJsonArray &contacts);

// A profiles UPDATE applied to an entry: only name, avatar, chosen presence and status text.
void patchFromProfile(QJsonObject &person, const QJsonObject &profileRow);

// Whom the people picker offers.
struct PickerFilter
{
    QString search;
    QString selfId;
    bool excludeSelf = true;
    QSet<QString> excluded;
    int maxShown = 300;
};
QList<QJsonObject> pickerCandidates(const QList<QJsonObject> &people, const PickerFilter &filter);
// "{n} seleccionada(s)".
QString selectedCountText(int n);

} // namespace korvi::org
