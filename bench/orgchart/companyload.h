/*
 * Builds a synthetic company in memory for the benchmarks to load. makeCompany creates the people
 * level by level, so that each can name a manager from the level just finished, then sorts them by
 * name and adds units, memberships and job titles. Names, roles, statuses and memberships come
 * from one random generator, so an extra draw anywhere changes the values drawn after it and makes
 * timings harder to compare with earlier ones.
 */
#pragma once

// A company of 2,000 people in 150 units with a 7-level reporting tree and 60 job titles,
// the same for every run (fixed seed), for the organisation benchmarks.
#include "bench.h"
#include "structurerules.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace korvi::bench {

using namespace Qt::Literals::StringLiterals;
using korvi::org::MemberIndex;

// Has to equal the sum of the level sizes in makeCompany, because the membership loop rebuilds the
// ids p0000 to p1999 from this number alone.
constexpr int kPeople = 2000;
constexpr int kUnits = 150;
// Also the length of the sizes array: raising it without adding a size gives an empty level, and
// lowering it alone does not compile.
constexpr int kLevels = 7;
constexpr int kTitles = 60;
constexpr int kRuns = 15;

inline double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Company
{
    // In name order, so a person's position here says nothing about the number in their id.
    QList<QJsonObject> people;
    QHash<QString, QJsonObject> units;
    MemberIndex members;
    QJsonArray unitRows, memberRows, titles;
};

// With 18 first and 15 last names there are only 270 full names for 2,000 people. Duplicates are
// certain, and only the id tells such people apart.
inline const QStringList kFirst{u"Ana"_s,    u"Bruno"_s,  u"Carla"_s,  u"Diego"_s, u"Elena"_s,
                                u"Fabián"_s, u"Gloria"_s, u"Héctor"_s, u"Inés"_s,  u"Javier"_s,
                                u"Lucía"_s,  u"Martín"_s, u"Núria"_s,  u"Óscar"_s, u"Paula"_s,
                                u"Raúl"_s,   u"Sofía"_s,  u"Tomás"_s};
inline const QStringList kLast{u"Álvarez"_s,  u"Benítez"_s, u"Castro"_s,   u"Díaz"_s,
                               u"Espinoza"_s, u"Fuentes"_s, u"González"_s, u"Herrera"_s,
                               u"Muñoz"_s,    u"Núñez"_s,   u"Pérez"_s,    u"Rojas"_s,
                               u"Sánchez"_s,  u"Torres"_s,  u"Vargas"_s};
inline const QStringList kTitleNames{u"Gerente General"_s,     u"Directora de Área"_s,
                                     u"Jefe de Operaciones"_s, u"Coordinadora"_s,
                                     u"Supervisor"_s,          u"Analista"_s,
                                     u"Ejecutiva Comercial"_s, u"Técnico de Soporte"_s};

// Level sizes 1, 6, 30, 120, 343, 600, 900 (2,000 in all): each person reports to someone
// on the level above, spread evenly.
inline Company makeCompany()
{
    std::mt19937 rng(7);
    Company c;
    const int sizes[kLevels] = {1, 6, 30, 120, 343, 600, 900};
    QList<QStringList> levels;
    int n = 0;
    for (int level = 0; level < kLevels; ++level) {
        QStringList ids;
        for (int i = 0; i < sizes[level]; ++i, ++n) {
            const QString id = u"p%1"_s.arg(n, 4, 10, QLatin1Char('0'));
            // Managers are dealt out in turn. On level 2, i = 8 gives 8 % 6 = 2, so p0015 reports
            // to p0003, the third person of level 1. Level 0 is handled apart because there is no
            // level above to index.
            const QString boss =
                level == 0 ? QString() : levels.last().at(i % levels.last().size());
            const QString name =
                kFirst.at(rng() % kFirst.size()) + u' ' + kLast.at(rng() % kLast.size());
            c.people.append(
                {{u"id"_s, id},
                 {u"full_name"_s, name},
                 {u"email"_s, id + u"@empresa.cl"_s},
                 {u"job_title"_s, kTitleNames.at(std::min(level, int(kTitleNames.size()) - 1))},
                 {u"role_name"_s, u"Colaborador"_s},
                 {u"role_id"_s, u"r"_s + QString::number(rng() % 4)},
                 {u"role_rank"_s, level == 0 ? 100 : 20},
                 {u"unit_id"_s, u"u"_s + QString::number(n % kUnits)},
                 {u"manager_user_id"_s,
                  boss.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(boss)},
                 {u"status"_s, rng() % 50 == 0 ? u"suspended"_s : u"active"_s}});
            ids.append(id);
        }
        levels.append(ids);
    }
    // Manager links hold ids, not positions, so reordering the list leaves the tree intact.
    std::sort(c.people.begin(), c.people.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(u"full_name"_s)
                   .toString()
                   .localeAwareCompare(b.value(u"full_name"_s).toString()) < 0;
    });
    QJsonArray memberRows;
    for (int u = 0; u < kUnits; ++u) {
        const QString id = u"u"_s + QString::number(u);
        c.units.insert(id, {{u"id"_s, id},
                            {u"name"_s, u"Unidad "_s + QString::number(u)},
                            {u"is_archived"_s, false}});
    }
    // One membership per person, in a random unit drawn independently of the unit_id in the
    // person's own record, so the two can differ.
    for (int i = 0; i < kPeople; ++i)
        memberRows.append(QJsonObject{{u"unit_id"_s, u"u"_s + QString::number(rng() % kUnits)},
                                      {u"user_id"_s, u"p%1"_s.arg(i, 4, 10, QLatin1Char('0'))}});
    c.members = korvi::org::indexMembers(memberRows);
    c.memberRows = memberRows;
    // Titles form a tree with up to three children each: t1 to t3 report to t0, t4 to t6 to t1,
    // and t59 to t19. A parent's number is always lower than its child's, so there is no cycle.
    for (int t = 0; t < kTitles; ++t)
        c.titles.append(QJsonObject{
            {u"id"_s, u"t"_s + QString::number(t)},
            {u"name"_s, kTitleNames.at(t % kTitleNames.size()) + u' ' + QString::number(t)},
            {u"reports_to_id"_s, t == 0 ? QJsonValue(QJsonValue::Null)
                                        : QJsonValue(u"t"_s + QString::number((t - 1) / 3))}});
    return c;
}

} // namespace korvi::bench
