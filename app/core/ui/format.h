#pragma once

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace korvi::ui {

// Display rules shared by every screen: initials and colours of avatars, presence dots, badge
// counts, short and relative times, attachment sizes. Pure functions, so tests call them directly;
// QML reaches them through the `Format` singleton.
class Format : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit Format(QObject *parent = nullptr) : QObject(parent) {}

    // First letter of the first and of the last word of the trimmed name, upper-cased;
    // one letter for a one-word name, "?" without a name.
    Q_INVOKABLE static QString initials(const QString &name);
    // Sum of the first code unit of every character, modulo the palette size.
    Q_INVOKABLE static int avatarColorIndex(const QString &name);
    Q_INVOKABLE static QColor avatarColor(const QString &name);
    static constexpr int avatarPaletteSize = 8;

    // Theme token of the presence dot ("emerald", "danger", "warning", "muted"),
    // or empty when no presence is given (no dot).
    Q_INVOKABLE static QString presenceToken(const QString &presence);

    // Count on a badge: nothing at 0 (or below), "99+" above 99.
    Q_INVOKABLE static QString badgeText(int count);

    // "HH:mm" today, "Ayer" yesterday, else "d MMM" with the Spanish month abbreviation;
    // the calendar days are those of `zone`.
    static QString shortTimeLabel(const QDateTime &when, const QDateTime &now,
                                  const QTimeZone &zone = QTimeZone::systemTimeZone());
    // QML entry points take a date or a backend timestamp string, against the current time.
    Q_INVOKABLE static QString shortTimeLabel(const QVariant &when);

    // Spanish distance in words between two instants ("5 minutos", "alrededor de 1 hora",
    // "casi 2 años"); order does not matter. Calendar months are counted in `zone`.
    static QString distanceInWords(const QDateTime &a, const QDateTime &b,
                                   const QTimeZone &zone = QTimeZone::systemTimeZone());
    // "Hace {distance}".
    static QString relativeTime(const QDateTime &when, const QDateTime &now,
                                const QTimeZone &zone = QTimeZone::systemTimeZone());
    Q_INVOKABLE static QString relativeTime(const QVariant &when);
    static QDateTime toDateTime(const QVariant &value);

    // Message attachment sizes: "{n} B", "{n} KB" (no decimals), "{n} MB" / "{n} GB" (one).
    Q_INVOKABLE static QString formatAttachmentSize(qint64 bytes);
};

} // namespace korvi::ui
