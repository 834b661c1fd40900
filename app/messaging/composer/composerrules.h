#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Rules of the message composer and of message text rendering, as plain functions.
namespace korvi::messaging::composer {

inline constexpr int kMaxTextLength = 8000;
inline constexpr int kMaxFiles = 10;
inline constexpr qint64 kMaxFileBytes = 52428800;
inline constexpr int kMaxSuggestions = 6;
inline constexpr int kMaxQueryLength = 30;
inline constexpr qint64 kTypingIntervalMs = 2500;

QString draftKey(const QString &conversationId);

// A file chosen for the next message.
struct PendingFile
{
    QString name;
    qint64 size = 0;
    QString mime;
    QString path;
};

struct FileIntake
{
    QList<PendingFile> selection;
    QString toast; // danger toast naming the first oversized file, or empty
};

// Oversized files raise the toast and stay out; empty ones are dropped silently; the rest
// join the selection, which is then cut to its first ten.
FileIntake acceptFiles(QList<PendingFile> selection, const QList<PendingFile> &incoming);

// The mention query when the text before the caret ends with "@" (at the start or after
// whitespace) and up to 30 letters, digits or spaces; nullopt closes the suggestions.
std::optional<QString> mentionQuery(const QString &beforeCaret);

// People offered for `query`: the whole roster for public and department channels, else the
// conversation's members; active, not the signed-in user, name containing the query
// (case-insensitive); the first six in roster order.
QList<QJsonObject> mentionCandidates(const QList<QJsonObject> &roster, const QStringList &memberIds,
                                     bool wholeRoster, const QString &selfId, const QString &query);
bool offersWholeRoster(const QString &conversationKind);

struct TextEdit
{
    QString text;
    int caret = 0;
};
// Replaces the trailing "@" + query before the caret with "@" + name + " ", keeping the text
// after the caret; the caret goes right after the inserted space.
TextEdit applyMention(const QString &text, int caret, const QString &fullName);

// Picked people whose "@" + current full name is still in the text, in picking order.
QStringList mentionedIds(const QStringList &picked, const QHash<QString, QString> &fullNames,
                         const QString &text);

// A piece of a message body as drawn.
struct BodySegment
{
    enum class Kind { Text, Mention, Link };
    Kind kind = Kind::Text;
    QString text;
    bool operator==(const BodySegment &o) const { return kind == o.kind && text == o.text; }
};

// Web links in plain text: "http://" or "https://", then no whitespace or "<", not ending in
// whitespace, "<", ".", ",", ";", ":", "!", "?", ")", "]", "'" or '"'.
QList<BodySegment> linkSegments(const QString &text);
// "@" + one of `names` (tried in order) becomes a mention; the rest is split into links.
QList<BodySegment> bodySegments(const QString &body, const QStringList &names);
// The body as escaped rich text: every character of the body is text, never markup.
QString bodyHtml(const QString &body, const QStringList &names, const QString &accent,
                 const QString &tint);
// bodyHtml() when the body has a mention or a link; empty when it is all plain text, which then
// shows as it is (rich text costs a text document per message).
QString richBodyHtml(const QString &body, const QStringList &names, const QString &accent,
                     const QString &tint);

// The opening URL of an attachment: its signed URL with the file name as download name.
QString downloadUrl(const QString &signedUrl, const QString &fileName);

} // namespace korvi::messaging::composer
