/*
 * Translates between a stored rule string, the editor's form and a Spanish sentence. The form is
 * the common middle: rules are written from it and read back into it, and the sentence is worded
 * from a parsed form, not from the raw string. Weekdays travel as indexes 0 to 6 into two parallel
 * tables, which therefore have to keep the same Monday-first order. The end of a series stays
 * outside the string and is converted between a date in a zone and an instant.
 */
#include "recurrencerule.h"

#include "caltime.h"

#include <QStringList>

#include <algorithm>
#include <array>

using namespace Qt::Literals::StringLiterals;

namespace korvi::calendar {

namespace {
constexpr std::array<QStringView, 7> kDayCodes{u"MO", u"TU", u"WE", u"TH", u"FR", u"SA", u"SU"};
constexpr std::array<QStringView, 7> kDayNames{u"lunes",   u"martes", u"miércoles", u"jueves",
                                               u"viernes", u"sábado", u"domingo"};

// Ignores case because parseRule upper-cases keys and frequencies but passes weekday codes on as
// written. -1 means no such code, and parseRule then drops the item.
int dayIndex(QStringView code)
{
    for (int i = 0; i < int(kDayCodes.size()); ++i) {
        if (code.compare(kDayCodes[i], Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}
} // namespace

// Days keep the order they have in the form: weekly, interval 2, days 3 and 0 give
// FREQ=WEEKLY;INTERVAL=2;BYDAY=TH,MO. An interval below 1 is written as 1.
QString buildRule(const RecurrenceForm &form)
{
    QString freq;
    if (form.freq == u"daily")
        freq = u"DAILY"_s;
    else if (form.freq == u"weekly")
        freq = u"WEEKLY"_s;
    else if (form.freq == u"monthly")
        freq = u"MONTHLY"_s;
    else if (form.freq == u"yearly")
        freq = u"YEARLY"_s;
    else
        return {};

    QString rule =
        u"FREQ="_s + freq + u";INTERVAL="_s + QString::number(std::max(1, form.interval));
    if (form.freq == u"weekly" && !form.byweekday.isEmpty()) {
        QStringList codes;
        for (int d : form.byweekday) {
            if (d >= 0 && d < 7)
                codes.append(kDayCodes[d].toString());
        }
        // When no index was in range the whole part is left out, since BYDAY= without a value
        // would say nothing.
        if (!codes.isEmpty())
            rule += u";BYDAY="_s + codes.join(u',');
    }
    return rule;
}

RecurrenceForm parseRule(const QString &rule, const QDateTime &recurrenceUntil, const QString &zone)
{
    RecurrenceForm form;
    QString body = rule.trimmed();
    // Returns before the until date is read, so a form without a rule carries none.
    if (body.isEmpty())
        return form;
    if (body.startsWith(u"RRULE:"_s, Qt::CaseInsensitive))
        body = body.mid(6);

    form.freq = u"weekly"_s; // any frequency the form does not know reads as weekly
    const QStringList parts = body.split(u';', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const qsizetype eq = part.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString key = part.left(eq).trimmed().toUpper();
        const QString value = part.mid(eq + 1).trimmed();
        if (key == u"FREQ") {
            const QString f = value.toUpper();
            if (f == u"DAILY")
                form.freq = u"daily"_s;
            else if (f == u"MONTHLY")
                form.freq = u"monthly"_s;
            else if (f == u"YEARLY")
                form.freq = u"yearly"_s;
            else
                form.freq = u"weekly"_s;
        } else if (key == u"INTERVAL") {
            bool ok = false;
            const int n = value.toInt(&ok);
            form.interval = ok && n >= 1 ? n : 1;
        } else if (key == u"BYDAY") {
            // Repeated days collapse: "2TU,4TU" gives index 1 once, because the second finds it
            // already in the list.
            for (const QString &item : value.split(u',', Qt::SkipEmptyParts)) {
                // "2TU", "-1SU": the ordinal has no place in the form
                const QString code = item.trimmed().right(2);
                const int d = dayIndex(code);
                if (d >= 0 && !form.byweekday.contains(d))
                    form.byweekday.append(d);
            }
        }
    }
    // The zone has to be the one given to recurrenceUntilFor; in another, 23:59 can fall on the
    // neighbouring date.
    if (recurrenceUntil.isValid())
        form.until = instantToWallTime(recurrenceUntil, zone).date;
    return form;
}

QString describeRule(const QString &rule)
{
    if (rule.trimmed().isEmpty())
        return u"No se repite"_s;
    // No until date is passed, so the zone named here has no effect.
    const RecurrenceForm form = parseRule(rule, {}, u"UTC"_s);
    const int n = form.interval;
    const QString count = QString::number(n);
    if (form.freq == u"daily")
        return n > 1 ? u"Cada "_s + count + u" días"_s : u"Todos los días"_s;
    if (form.freq == u"monthly")
        return n > 1 ? u"Cada "_s + count + u" meses"_s : u"Cada mes"_s;
    if (form.freq == u"yearly")
        return n > 1 ? u"Cada "_s + count + u" años"_s : u"Cada año"_s;

    QString text = n > 1 ? u"Cada "_s + count + u" semanas"_s : u"Cada semana"_s;
    if (!form.byweekday.isEmpty()) {
        // Sorted into week order on a copy: TH,MO reads "lunes, jueves". The indexes fit kDayNames
        // because parseRule appends only what dayIndex found.
        QList<int> days = form.byweekday;
        std::sort(days.begin(), days.end());
        QStringList names;
        for (int d : days)
            names.append(kDayNames[d].toString());
        text += u" ("_s + names.join(u", "_s) + u')';
    }
    return text;
}

RecurrenceForm withDefaultWeekday(RecurrenceForm form, QDate startDate)
{
    // Qt counts Monday as 1 and Sunday as 7, so a Wednesday start gives 3 - 1 = 2.
    if (form.freq == u"weekly" && form.byweekday.isEmpty() && startDate.isValid())
        form.byweekday.append(startDate.dayOfWeek() - 1);
    return form;
}

QDateTime recurrenceUntilFor(const RecurrenceForm &form, const QString &zone)
{
    if (form.freq == u"none" || form.until.isEmpty())
        return {};
    // The last minute of the date, so that a start at 18:00 on that day still lies before the end
    // of the series.
    return wallTimeToInstant(form.until, u"23:59"_s, zone);
}

} // namespace korvi::calendar
