/*
 * Turns the rows of two backend queries, memberships and contacts, into flat person objects and
 * selects among them. buildRoster first indexes the phones by membership, then flattens each
 * membership row, drops those without a profile and sorts the rest. patchFromProfile rewrites some
 * fields of an entry in place, and pickerCandidates filters a list in the order it receives it.
 * The functions share no state; the JSON key names tie them together.
 */
#include "rosterrules.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvi::org {

QString rosterMembershipSelect()
{
    // personFromMembership reads its fields from these columns and embedded groups, so a field
    // added there must be added here too or it comes out with its default.
    return u"id,user_id,role_id,job_title_id,primary_unit_id,manager_user_id,show_phone,status,"
           "joined_at,profiles(full_name,email,avatar_path,presence,status_text),"
           "roles(name,key,rank),job_titles(name)"_s;
}

QString rosterContactSelect()
{
    return u"membership_id,work_phone"_s;
}

namespace {
// An embedded to-one resource arrives as an object; tolerate a one-element list too.
QJsonObject embedded(const QJsonObject &row, const QString &name)
{
    const QJsonValue v = row.value(name);
    if (v.isObject())
        return v.toObject();
    if (v.isArray() && !v.toArray().isEmpty())
        return v.toArray().first().toObject();
    // Null, a missing key or an empty list ends here, and lookups on the empty object then give
    // their defaults.
    return {};
}

QJsonValue textOrNull(const QJsonValue &v)
{
    // Keeps real text, an empty one included, and turns a missing or non-text value into an
    // explicit null, so the key is in the entry either way.
    return v.isString() ? v : QJsonValue(QJsonValue::Null);
}
} // namespace

std::optional<QJsonObject> personFromMembership(const QJsonObject &row,
                                                const QHash<QString, QString> &phones)
{
    const QJsonObject profile = embedded(row, u"profiles"_s);
    // A profile that arrives as an empty object counts as missing too.
    if (profile.isEmpty())
        return std::nullopt;
    const QJsonObject role = embedded(row, u"roles"_s);
    const QJsonObject title = embedded(row, u"job_titles"_s);
    const QString membershipId = row.value(u"id"_s).toString();
    // This may be the end iterator: work_phone below tests for that before reading the value, and
    // turns an empty phone into null as well.
    const auto phone = phones.constFind(membershipId);
    return QJsonObject{
        {u"id"_s, row.value(u"user_id"_s).toString()},
        {u"full_name"_s, profile.value(u"full_name"_s).toString()},
        {u"email"_s, profile.value(u"email"_s).toString()},
        {u"avatar_path"_s, textOrNull(profile.value(u"avatar_path"_s))},
        {u"status_text"_s, textOrNull(profile.value(u"status_text"_s))},
        {u"manual_presence"_s, profile.value(u"presence"_s).toString(u"available"_s)},
        {u"membership_id"_s, membershipId},
        {u"role_id"_s, textOrNull(row.value(u"role_id"_s))},
        {u"role_name"_s, role.value(u"name"_s).toString()},
        {u"role_key"_s, role.value(u"key"_s).toString()},
        {u"role_rank"_s, role.value(u"rank"_s).toInt(0)},
        {u"job_title_id"_s, textOrNull(row.value(u"job_title_id"_s))},
        {u"job_title"_s, textOrNull(title.value(u"name"_s))},
        {u"unit_id"_s, textOrNull(row.value(u"primary_unit_id"_s))},
        {u"manager_user_id"_s, textOrNull(row.value(u"manager_user_id"_s))},
        {u"work_phone"_s, phone == phones.cend() || phone->isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                     : QJsonValue(*phone)},
        {u"show_phone"_s, row.value(u"show_phone"_s).toBool()},
        {u"status"_s, row.value(u"status"_s).toString(u"active"_s)},
        {u"joined_at"_s, textOrNull(row.value(u"joined_at"_s))},
    };
}

QHash<QString, QString> phonesByMembership(const QJsonArray &rows)
{
    QHash<QString, QString> out;
    for (const auto &v : rows) {
        const QJsonObject r = v.toObject();
        const QJsonValue phone = r.value(u"work_phone"_s);
        // A null phone leaves no entry; if two rows name the same membership, the last one wins.
        if (phone.isString())
            out.insert(r.value(u"membership_id"_s).toString(), phone.toString());
    }
    return out;
}

void sortByFullName(QList<QJsonObject> &people)
{
    QCollator collator{QLocale(QLocale::Spanish)};
    // Stable, so people whose names compare equal keep the order they came in.
    std::stable_sort(people.begin(), people.end(), [&](const QJsonObject &a, const QJsonObject &b) {
        return collator.compare(a.value(u"full_name"_s).toString(),
                                b.value(u"full_name"_s).toString()) < 0;
    });
}

QList<QJsonObject> buildRoster(const QJsonArray &memberships, const QJsonArray &contacts)
{
    const auto phones = phonesByMembership(contacts);
    QList<QJsonObject> people;
    people.reserve(memberships.size());
    for (const auto &v : memberships) {
        if (auto p = personFromMembership(v.toObject(), phones))
            people.append(std::move(*p));
    }
    sortByFullName(people);
    return people;
}

void patchFromProfile(QJsonObject &person, const QJsonObject &profileRow)
{
    // A field missing from the row does not keep its old value: the name becomes empty, the
    // presence `available` and the others null, so the row must carry all four.
    person.insert(u"full_name"_s, profileRow.value(u"full_name"_s).toString());
    person.insert(u"avatar_path"_s, textOrNull(profileRow.value(u"avatar_path"_s)));
    person.insert(u"manual_presence"_s, profileRow.value(u"presence"_s).toString(u"available"_s));
    person.insert(u"status_text"_s, textOrNull(profileRow.value(u"status_text"_s)));
}

QList<QJsonObject> pickerCandidates(const QList<QJsonObject> &people, const PickerFilter &filter)
{
    // An empty search skips the text test; otherwise the lower-cased needle may match anywhere in
    // name, email and job title joined by spaces.
    const QString needle = filter.search.toLower();
    QList<QJsonObject> out;
    for (const QJsonObject &p : people) {
        // The cap counts matches, not people looked at; a maxShown of 0 gives an empty result.
        if (out.size() >= filter.maxShown)
            break;
        if (p.value(u"status"_s).toString() != u"active")
            continue;
        const QString id = p.value(u"id"_s).toString();
        if (filter.excludeSelf && id == filter.selfId)
            continue;
        if (filter.excluded.contains(id))
            continue;
        if (!needle.isEmpty()) {
            const QString hay =
                (p.value(u"full_name"_s).toString() + u' ' + p.value(u"email"_s).toString() + u' ' +
                 p.value(u"job_title"_s).toString())
                    .toLower();
            if (!hay.contains(needle))
                continue;
        }
        out.append(p);
    }
    return out;
}

QString selectedCountText(int n)
{
    return u"%1 seleccionada(s)"_s.arg(n);
}

} // namespace korvi::org
