#include "timelinerules.h"

#include "conversationrules.h"
#include "format.h"

#include <QLocale>

using namespace Qt::Literals::StringLiterals;

namespace korvi::messaging::timeline {

QDateTime createdAt(const QJsonObject &message)
{
    return ui::Format::toDateTime(message.value(u"created_at"_s).toVariant());
}

bool startsDay(const QJsonObject *previous, const QJsonObject &message)
{
    if (!previous)
        return true;
    return createdAt(*previous).toLocalTime().date() != createdAt(message).toLocalTime().date();
}

QString dayLabel(const QDate &day)
{
    const QString text = QLocale(QLocale::Spanish).toString(day, u"dddd d 'de' MMMM"_s);
    return text.isEmpty() ? text : text.left(1).toUpper() + text.mid(1);
}

bool isCompact(const QJsonObject *previous, const QJsonObject &message)
{
    if (!previous || startsDay(previous, message))
        return false;
    if (previous->value(u"sender_id"_s).toString() != message.value(u"sender_id"_s).toString())
        return false;
    const QJsonValue parent = message.value(u"parent_id"_s);
    if (parent.isString() && !parent.toString().isEmpty())
        return false;
    const qint64 gap = createdAt(*previous).msecsTo(createdAt(message));
    return gap < kCompactGapMs;
}

QString firstName(const QString &fullName)
{
    const QString trimmed = fullName.trimmed();
    return trimmed.section(u' ', 0, 0, QString::SectionSkipEmpty);
}

SeenMarker seenMarker(const QString &kind, const QList<QJsonObject> &messages,
                      const QList<QJsonObject> &members, const QString &selfId,
                      const std::function<QString(const QString &)> &firstNameOf)
{
    const QJsonObject *own = nullptr;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if (it->value(u"sender_id"_s).toString() == selfId && !it->value(u"pending"_s).toBool() &&
            !it->value(u"failed"_s).toBool() && it->value(u"deleted_at"_s).toString().isEmpty()) {
            own = &*it;
            break;
        }
    }
    if (!own)
        return {};
    const QDateTime at = createdAt(*own);
    QStringList readers;
    for (const QJsonObject &m : members) {
        const QString user = m.value(u"user_id"_s).toString();
        const QJsonValue read = m.value(u"last_read_at"_s);
        if (user == selfId || !read.isString())
            continue;
        const QDateTime readAt = ui::Format::toDateTime(read.toVariant());
        if (readAt.isValid() && readAt >= at)
            readers << user;
    }
    if (readers.isEmpty())
        return {};
    const QString id = own->value(u"id"_s).toString();
    if (kind == u"dm")
        return {id, u"Visto"_s};
    QStringList names;
    for (qsizetype i = 0; i < readers.size() && i < 3; ++i)
        names << firstNameOf(readers.at(i));
    QString text = u"Visto por "_s + names.join(u", "_s);
    if (readers.size() > 3)
        text += u" y %1 más"_s.arg(readers.size() - 3);
    return {id, text};
}

ReplyQuote replyQuote(const QJsonObject *parent, const QString &parentSenderName)
{
    if (!parent)
        return {u"Mensaje"_s, u"Mensaje anterior"_s};
    QString text;
    if (!parent->value(u"deleted_at"_s).toString().isEmpty())
        text = u"Mensaje eliminado"_s;
    else if (!parent->value(u"body"_s).toString().isEmpty())
        text = parent->value(u"body"_s).toString();
    else
        text = u"Archivo adjunto"_s;
    return {parentSenderName, text};
}

QString typingLine(const QStringList &firstNames)
{
    if (firstNames.isEmpty())
        return {};
    return firstNames.join(u", "_s) + (firstNames.size() == 1 ? u" está"_s : u" están"_s) +
           u" escribiendo…"_s;
}

void pruneTyping(QHash<QString, qint64> &typing, qint64 nowMs)
{
    for (auto it = typing.begin(); it != typing.end();) {
        if (nowMs - it.value() >= kTypingExpiryMs)
            it = typing.erase(it);
        else
            ++it;
    }
}

QList<ReactionChip> reactionChips(const QList<ReactionEntry> &reactions, const QString &selfId)
{
    QList<ReactionChip> chips;
    for (const ReactionEntry &r : reactions) {
        auto it = std::find_if(chips.begin(), chips.end(),
                               [&](const ReactionChip &c) { return c.emoji == r.emoji; });
        if (it == chips.end()) {
            chips.append({r.emoji, {}, false});
            it = chips.end() - 1;
        }
        if (!it->userIds.contains(r.userId))
            it->userIds << r.userId;
        if (r.userId == selfId)
            it->mine = true;
    }
    return chips;
}

qsizetype indexOfMessage(const QList<QJsonObject> &messages, const QString &id)
{
    // Live traffic touches the newest rows: search from the end.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages.at(i).value(u"id"_s).toString() == id)
            return i;
    }
    return -1;
}

qsizetype mergeMessage(QList<QJsonObject> &messages, const QJsonObject &row, bool append)
{
    const qsizetype i = indexOfMessage(messages, row.value(u"id"_s).toString());
    if (i >= 0) {
        messages[i] = row;
        return i;
    }
    if (!append)
        return -1;
    messages.append(row);
    return messages.size() - 1;
}

std::optional<QString> editedBody(const QString &storedBody, const QString &typed)
{
    const QString trimmed = typed.trimmed();
    if (trimmed.isEmpty() || trimmed == storedBody)
        return std::nullopt;
    return trimmed;
}

QString historyTitle(const QString &kind, const QString &displayName)
{
    if (kind == u"dm")
        return u"Conversación con "_s + displayName;
    if (kind == u"group")
        return displayName;
    return u"Bienvenido a #"_s + displayName;
}

QString historyLine(const QString &kind)
{
    return u"Este es el inicio del historial"_s +
           (kind == u"private" ? u" de este canal privado"_s : QString()) + u'.';
}

QString composerPlaceholder(const QString &kind, const QString &displayName)
{
    return u"Mensaje para "_s + (isChannelKind(kind) ? u"#"_s : QString()) + displayName;
}

QString memberCountLabel(int count)
{
    return u"%1 miembro(s)"_s.arg(count);
}

const QStringList &quickReactions()
{
    static const QStringList list{u"👍"_s, u"❤️"_s, u"😂"_s};
    return list;
}

const QStringList &pickerEmojis()
{
    static const QStringList list{
        u"👍"_s, u"❤️"_s, u"😂"_s, u"🎉"_s,      u"👀"_s, u"✅"_s, u"🙏"_s, u"🔥"_s,
        u"😀"_s, u"😊"_s,      u"😍"_s, u"🤔"_s,   u"😮"_s, u"😢"_s, u"😡"_s, u"👏"_s,
        u"💪"_s, u"🙌"_s,      u"👌"_s, u"✌️"_s, u"🚀"_s, u"💯"_s, u"⭐"_s, u"📌"_s,
        u"❗"_s, u"❓"_s,      u"☕"_s, u"🍕"_s,      u"🎂"_s, u"🏆"_s, u"📅"_s, u"💡"_s};
    return list;
}

} // namespace korvi::messaging::timeline
