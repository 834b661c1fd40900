#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace korvi::messaging::timeline {

inline constexpr qint64 kCompactGapMs = 300000;
inline constexpr int kPageSize = 50;
inline constexpr int kJumpLimit = 200;
inline constexpr qint64 kJumpWindowMs = 3600000;
inline constexpr int kTypingThrottleMs = 2500;
inline constexpr int kTypingSweepMs = 1500;
inline constexpr qint64 kTypingExpiryMs = 4000;
inline constexpr int kOutlineMs = 2500;

QDateTime createdAt(const QJsonObject &message);

// A day divider goes before `message` when it opens the list or starts a new local day.
bool startsDay(const QJsonObject *previous, const QJsonObject &message);
// "Lunes 3 de marzo": the local date, first letter upper case.
QString dayLabel(const QDate &day);
// Same author, same day, not a reply and less than five minutes after the previous one.
bool isCompact(const QJsonObject *previous, const QJsonObject &message);

// The first word of a full name.
QString firstName(const QString &fullName);

struct SeenMarker
{
    QString messageId; // empty: no marker
    QString text;
};
// Under the newest own message that is neither pending nor deleted, when other members'
// last_read_at has reached it. `firstNameOf` maps a user id to a first name.
SeenMarker seenMarker(const QString &kind, const QList<QJsonObject> &messages,
                      const QList<QJsonObject> &members, const QString &selfId,
                      const std::function<QString(const QString &)> &firstNameOf);

struct ReplyQuote
{
    QString name;
    QString text;
};
// `parent` null: the parent is not loaded.
ReplyQuote replyQuote(const QJsonObject *parent, const QString &parentSenderName);

// "Ana está escribiendo…", "Ana, Beto están escribiendo…"; empty with nobody.
QString typingLine(const QStringList &firstNames);
// Entries whose last signal is at least kTypingExpiryMs old are dropped.
void pruneTyping(QHash<QString, qint64> &typing, qint64 nowMs);

struct ReactionEntry
{
    QString userId;
    QString emoji;
    bool operator==(const ReactionEntry &) const = default;
};
struct ReactionChip
{
    QString emoji;
    QStringList userIds;
    bool mine = false;
};
// One chip per distinct emoji, in order of first occurrence.
QList<ReactionChip> reactionChips(const QList<ReactionEntry> &reactions, const QString &selfId);

// Replaces the message with the same id (keeping its place) or, when `append`, adds it at
// the end. Returns its index, or -1 when neither happened.
qsizetype mergeMessage(QList<QJsonObject> &messages, const QJsonObject &row, bool append);
qsizetype indexOfMessage(const QList<QJsonObject> &messages, const QString &id);

// The trimmed text to store after an edit, or nothing when the edit stores nothing.
std::optional<QString> editedBody(const QString &storedBody, const QString &typed);

// Texts of the timeline's start and of the composer placeholder.
QString historyTitle(const QString &kind, const QString &displayName);
QString historyLine(const QString &kind);
QString composerPlaceholder(const QString &kind, const QString &displayName);
QString memberCountLabel(int count);

const QStringList &quickReactions();
const QStringList &pickerEmojis();

} // namespace korvi::messaging::timeline
