/*
 * Turns names, presence, counts, times and byte sizes into short Spanish texts and colours for the
 * interface. The functions keep no changing state: those with a clock and zone as arguments do the
 * work, and the QVariant forms convert the value and pass the current time. Distances follow the
 * date-fns and JavaScript rules for rounding and month overflow, which the helpers at the top
 * reproduce, so their odd-looking steps matter for the exact wording.
 */
#include "format.h"

#include <QList>

#include <array>
#include <cmath>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace korvi::ui {

namespace {

// One grapheme-ish unit: a surrogate pair stays together.
QString firstCharacter(QStringView word)
{
    // The word must not be empty; initials() only passes words with at least one character.
    if (word.size() >= 2 && word.at(0).isHighSurrogate() && word.at(1).isLowSurrogate())
        return word.first(2).toString();
    return word.first(1).toString();
}

// The date-fns "es" wording: the singular form is used when the count is exactly 1.
QString words(int count, const char16_t *one, const char16_t *other)
{
    // The singular text has no placeholder, so it is returned without arg().
    if (count == 1)
        return QString::fromUtf16(one);
    return QString::fromUtf16(other).arg(count);
}

// JavaScript's Math.round: halves go up.
qint64 jsRound(double v)
{
    // Differs from std::round for negative halves: -2.5 gives -2 here, not -3.
    return static_cast<qint64>(std::floor(v + 0.5));
}

// A JavaScript-like local date whose month/day setters overflow into the next month.
struct CivilTime
{
    QDate date;
    QTime time;

    static CivilTime make(int year, int month, int day, QTime time)
    {
        // Normalise month overflow first, then the day, like Date.prototype.setMonth.
        int y = year + (month - 1) / 12;
        // Month -1 of 2024 gives a remainder of -2, which becomes 10 with the year lowered to
        // 2023, so November 2023.
        int m = (month - 1) % 12;
        if (m < 0) {
            m += 12;
            --y;
        }
        // Counting days from the first lets a day past the month's end roll over: 30 February 2023
        // becomes 2 March.
        return {QDate(y, m + 1, 1).addDays(day - 1), time};
    }
    bool operator<(const CivilTime &o) const
    {
        return date != o.date ? date < o.date : time < o.time;
    }
    bool operator>(const CivilTime &o) const { return o < *this; }
};

int compareAsc(const CivilTime &a, const CivilTime &b)
{
    if (a < b)
        return -1;
    if (b < a)
        return 1;
    return 0;
}

// date-fns differenceInMonths on wall-clock times (later >= earlier).
int differenceInMonths(const CivilTime &later, const CivilTime &earlier)
{
    // The sign is 1, 0 or -1; it sets the direction of the step below and the comparison that
    // detects an incomplete month.
    const int sign = compareAsc(later, earlier);
    const int difference = std::abs((later.date.year() - earlier.date.year()) * 12 +
                                    (later.date.month() - earlier.date.month()));
    if (difference < 1)
        return 0;
    CivilTime working = later;
    // The end of February is pushed into March before stepping back. From 31 December to 28
    // February the date becomes 2 March, then 2 January, which is past the start, so two months
    // count; stepping from the 28th would give only one.
    if (working.date.month() == 2 && working.date.day() > 27)
        working = CivilTime::make(working.date.year(), 2, 30, working.time);
    working = CivilTime::make(working.date.year(), working.date.month() - sign * difference,
                              working.date.day(), working.time);
    // From 10 January to 9 March the month numbers differ by 2, but two months back from 9 March
    // is 9 January, before the start, so the result is 1.
    bool lastMonthNotFull = compareAsc(working, earlier) == -sign;
    const bool laterIsLastDay = later.date.day() == later.date.daysInMonth();
    // From 31 March to 30 April counts as a full month, although 30 March lies before the start.
    if (laterIsLastDay && difference == 1 && compareAsc(later, earlier) == 1)
        lastMonthNotFull = false;
    return sign * (difference - (lastMonthNotFull ? 1 : 0));
}

constexpr std::array<const char16_t *, 12> kMonths = {
    u"ene", u"feb", u"mar", u"abr", u"may", u"jun", u"jul", u"ago", u"sep", u"oct", u"nov", u"dic"};

} // namespace

// Takes the first and last word: "Ana María Díaz" gives "AD", a single word gives one letter, and
// a blank name gives "?".
QString Format::initials(const QString &name)
{
    const QList<QStringView> parts = QStringView(name).trimmed().split(u' ', Qt::SkipEmptyParts);
    // Any run of white space separates words, not only spaces.
    QList<QStringView> wordsList;
    for (QStringView part : parts) {
        qsizetype start = -1;
        // Runs one step past the end and treats that position as a space, so the last word is
        // closed too.
        for (qsizetype i = 0; i <= part.size(); ++i) {
            const bool space = i == part.size() || part.at(i).isSpace();
            if (!space && start < 0)
                start = i;
            else if (space && start >= 0) {
                wordsList.append(part.mid(start, i - start));
                start = -1;
            }
        }
    }
    if (wordsList.isEmpty())
        return u"?"_s;
    QString out = firstCharacter(wordsList.constFirst());
    if (wordsList.size() > 1)
        out += firstCharacter(wordsList.constLast());
    return out.toUpper();
}

int Format::avatarColorIndex(const QString &name)
{
    // Order does not matter to a sum: "AB" and "BA" both give 131 and so share a colour. An empty
    // name gives index 0.
    qint64 sum = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        sum += name.at(i).unicode();
        // A character outside the BMP counts by its first code unit only.
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            ++i;
    }
    return static_cast<int>(sum % avatarPaletteSize);
}

QColor Format::avatarColor(const QString &name)
{
    static const std::array<QColor, avatarPaletteSize> palette = {
        QColor(0x0D, 0x80, 0x77), QColor(0x14, 0xA9, 0x9A), QColor(0x5B, 0xD3, 0x1A),
        QColor(0x0E, 0xA5, 0xE9), QColor(0x7C, 0x3A, 0xED), QColor(0xDB, 0x27, 0x77),
        QColor(0xEA, 0x58, 0x0C), QColor(0x0F, 0x76, 0x6E)};
    return palette.at(static_cast<size_t>(avatarColorIndex(name)));
}

// An empty presence means no token at all, while an unknown one falls through to "muted".
QString Format::presenceToken(const QString &presence)
{
    if (presence.isEmpty())
        return {};
    if (presence == u"available")
        return u"emerald"_s;
    if (presence == u"busy" || presence == u"dnd" || presence == u"call")
        return u"danger"_s;
    if (presence == u"away")
        return u"warning"_s;
    return u"muted"_s;
}

QString Format::badgeText(int count)
{
    if (count <= 0)
        return {};
    // 99 is still written out; 100 is the first count shown as "99+".
    if (count > 99)
        return u"99+"_s;
    return QString::number(count);
}

QString Format::shortTimeLabel(const QDateTime &when, const QDateTime &now, const QTimeZone &zone)
{
    if (!when.isValid())
        return {};
    const QDateTime local = when.toTimeZone(zone);
    // Both times are moved to the same zone and compared by calendar day, not by 24 hours: 23:50
    // seen at 00:10 is already "Ayer".
    const QDate today = now.toTimeZone(zone).date();
    if (local.date() == today)
        return local.toString(u"HH:mm"_s);
    if (local.date() == today.addDays(-1))
        return u"Ayer"_s;
    // Future dates also end up here, as in "5 mar"; the year is not shown.
    return QString::number(local.date().day()) + u' ' +
           QString::fromUtf16(kMonths.at(static_cast<size_t>(local.date().month() - 1)));
}

QString Format::distanceInWords(const QDateTime &a, const QDateTime &b, const QTimeZone &zone)
{
    // The two times are sorted first, so the wording is the same in either order.
    const bool aLater = a > b;
    const QDateTime later = (aLater ? a : b).toTimeZone(zone);
    const QDateTime earlier = (aLater ? b : a).toTimeZone(zone);

    // Elapsed seconds corrected by the change of UTC offset (wall-clock distance), in minutes.
    const qint64 seconds = earlier.msecsTo(later) / 1000;
    // If summer time starts between two equal clock times a day apart, 23 hours have passed; the
    // extra 3600 seconds make it 1440 minutes, so "1 día" instead of "alrededor de 23 horas".
    const qint64 offsetShift = later.offsetFromUtc() - earlier.offsetFromUtc();
    const qint64 minutes = jsRound(static_cast<double>(seconds + offsetShift) / 60.0);

    constexpr qint64 minutesInDay = 1440;
    constexpr qint64 minutesInAlmostTwoDays = 2520;
    constexpr qint64 minutesInMonth = 43200;

    if (minutes < 2) {
        // 29 seconds round to 0 and 30 to 1. The offset correction can also make the value
        // negative when clocks go back, hence the test for zero or less.
        if (minutes <= 0)
            return u"menos de un minuto"_s;
        return words(static_cast<int>(minutes), u"1 minuto", u"%1 minutos");
    }
    if (minutes < 45)
        return words(static_cast<int>(minutes), u"1 minuto", u"%1 minutos");
    if (minutes < 90)
        return u"alrededor de 1 hora"_s;
    // 90 minutes are 1.5 hours and round up to "alrededor de 2 horas".
    if (minutes < minutesInDay)
        return words(static_cast<int>(jsRound(minutes / 60.0)), u"alrededor de 1 hora",
                     u"alrededor de %1 horas");
    if (minutes < minutesInAlmostTwoDays)
        return u"1 día"_s;
    // Starts at 2520 minutes, 1.75 days, which rounds to 2, so the singular is not reached here.
    if (minutes < minutesInMonth)
        return words(static_cast<int>(jsRound(static_cast<double>(minutes) / minutesInDay)),
                     u"1 día", u"%1 días");
    // A month is 30 days here: 44 days give "alrededor de 1 mes", 45 days give 1.5 and so 2.
    if (minutes < minutesInMonth * 2)
        return words(static_cast<int>(jsRound(static_cast<double>(minutes) / minutesInMonth)),
                     u"alrededor de 1 mes", u"alrededor de %1 meses");

    // From 60 days on, real calendar months decide between the month and year wordings.
    const int months =
        differenceInMonths({later.date(), later.time()}, {earlier.date(), earlier.time()});
    // The number shown still comes from 30-day months; the calendar count only selects this
    // branch.
    if (months < 12)
        return words(static_cast<int>(jsRound(static_cast<double>(minutes) / minutesInMonth)),
                     u"1 mes", u"%1 meses");
    // 14 months leave 2, "alrededor de 1 año"; 18 leave 6, "más de 1 año"; 21 leave 9, "casi 2
    // años".
    const int sinceStartOfYear = months % 12;
    const int years = months / 12;
    if (sinceStartOfYear < 3)
        return words(years, u"alrededor de 1 año", u"alrededor de %1 años");
    if (sinceStartOfYear < 9)
        return words(years, u"más de 1 año", u"más de %1 años");
    return words(years + 1, u"casi 1 año", u"casi %1 años");
}

QString Format::relativeTime(const QDateTime &when, const QDateTime &now, const QTimeZone &zone)
{
    if (!when.isValid())
        return {};
    return u"Hace "_s + distanceInWords(when, now, zone);
}

// Anything that can't be read as a time gives an invalid QDateTime, which the label functions turn
// into an empty text.
QDateTime Format::toDateTime(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.metaType().id() == QMetaType::QString) {
        const QString text = value.toString();
        QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!parsed.isValid()) // backend timestamps carry microseconds
            parsed = QDateTime::fromString(text, Qt::ISODate);
        return parsed;
    }
    if (value.canConvert<QDateTime>())
        return value.toDateTime();
    return {};
}

QString Format::shortTimeLabel(const QVariant &when)
{
    // The clock is read at the call, so a label on screen ages until it is asked for again.
    return shortTimeLabel(toDateTime(when), QDateTime::currentDateTime());
}

QString Format::relativeTime(const QVariant &when)
{
    return relativeTime(toDateTime(when), QDateTime::currentDateTime());
}

QString Format::formatAttachmentSize(qint64 bytes)
{
    constexpr double kb = 1024.0;
    const double n = static_cast<double>(bytes);
    // One decimal, halves rounded up as the number reads.
    const auto oneDecimal = [](double v) {
        // Rounding happens on tenths before formatting, and one decimal is always kept: exactly 2
        // MB reads "2.0 MB".
        return QString::number(static_cast<double>(jsRound(v * 10.0)) / 10.0, 'f', 1);
    };
    if (bytes < 1024)
        return QString::number(bytes) + u" B"_s;
    // Kilobytes are whole numbers: 1536 bytes are 1.5 and read "2 KB".
    if (n < kb * kb)
        return QString::number(jsRound(n / kb)) + u" KB"_s;
    if (n < kb * kb * kb)
        return oneDecimal(n / (kb * kb)) + u" MB"_s;
    return oneDecimal(n / (kb * kb * kb)) + u" GB"_s;
}

} // namespace korvi::ui
