#pragma once

#include "conversationvalues.h"
#include "generation.h"
#include "realtimechannel.h"
#include "result.h"
#include "timelinerules.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>

namespace korvi::account {
class SessionProvider;
}
namespace korvi::org {
class PeopleRoster;
}

namespace korvi::messaging {

class ChatEvents;

// One reaction chip of a message as QML reads it (the reactions role holds a list of them).
class ReactionChipValue
{
    Q_GADGET
    QML_VALUE_TYPE(reactionChip)
    Q_PROPERTY(QString emoji MEMBER emoji)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(bool mine MEMBER mine)
    Q_PROPERTY(QString names MEMBER names) // full names joined by ", "

public:
    QString emoji;
    int count = 0;
    bool mine = false;
    QString names;
    bool operator==(const ReactionChipValue &) const = default;
};

// One open conversation: its row and members, the loaded messages with their reactions (the
// rows of this model, in display order), the `conv:` channel that keeps them live, the read
// mark, typing, and every message and header action. Openings and pages carry a ticket so
// that answers of a superseded opening are dropped.
class ConversationTimeline : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString conversationId READ conversationId WRITE setConversationId NOTIFY
                   conversationIdChanged)
    Q_PROPERTY(QString jumpTo READ jumpTo WRITE setJumpTo NOTIFY jumpToChanged)
    Q_PROPERTY(
        bool windowVisible READ windowVisible WRITE setWindowVisible NOTIFY windowVisibleChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool notFound READ notFound NOTIFY stateChanged)
    Q_PROPERTY(bool loadingOlder READ loadingOlder NOTIFY stateChanged)
    Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(korvi::messaging::ConversationValue conversation READ conversation NOTIFY
                   conversationChanged)
    Q_PROPERTY(
        korvi::messaging::ConversationMembers members READ members NOTIFY conversationChanged)
    Q_PROPERTY(QString kind READ kind NOTIFY conversationChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY conversationChanged)
    Q_PROPERTY(QString otherUserId READ otherUserId NOTIFY conversationChanged)
    Q_PROPERTY(bool amMember READ amMember NOTIFY conversationChanged)
    Q_PROPERTY(bool canModerate READ canModerate NOTIFY conversationChanged)
    Q_PROPERTY(bool canStartCall READ canStartCall NOTIFY conversationChanged)
    Q_PROPERTY(QString historyTitle READ historyTitle NOTIFY conversationChanged)
    Q_PROPERTY(QString historyLine READ historyLine NOTIFY conversationChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY conversationChanged)
    Q_PROPERTY(QString memberCountLabel READ memberCountLabel NOTIFY conversationChanged)
    Q_PROPERTY(korvi::messaging::ReplyTarget replyTo READ replyTo NOTIFY replyToChanged)
    Q_PROPERTY(QString typingText READ typingText NOTIFY typingChanged)
    Q_PROPERTY(QString jumpTargetId READ jumpTargetId NOTIFY jumpTargetChanged)
    Q_PROPERTY(QStringList quickReactions READ quickReactions CONSTANT)
    Q_PROPERTY(QStringList pickerEmojis READ pickerEmojis CONSTANT)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        MessageRole, // the held row, local flags included
        SenderIdRole,
        SenderNameRole,
        BodyRole,
        MentionsRole,
        AttachmentsRole,
        TimeRole, // "HH:mm"
        EditedRole,
        DeletedRole,
        PendingRole,
        FailedRole,
        OwnRole,
        CompactRole,
        DayLabelRole, // empty without a divider
        ParentIdRole,
        QuoteNameRole,
        QuoteTextRole,
        ReactionsRole, // ReactionChipValue items, in order of first occurrence
        SeenRole,      // the seen marker text on its message, else empty
        CanEditRole,
        CanDeleteRole,
    };
    Q_ENUM(Role)

    using Clock = std::function<QDateTime()>;
    using Inserter = std::function<QCoro::Task<backend::Result<QJsonValue>>(QJsonObject row)>;

    explicit ConversationTimeline(QObject *parent = nullptr);
    ConversationTimeline(account::SessionProvider *account, ChatEvents *events,
                         QObject *parent = nullptr);
    ~ConversationTimeline() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString conversationId() const { return m_conversationId; }
    void setConversationId(const QString &id);
    QString jumpTo() const { return m_jumpTo; }
    void setJumpTo(const QString &messageId);
    bool windowVisible() const { return m_windowVisible; }
    void setWindowVisible(bool visible);
    bool loading() const { return m_loading; }
    bool notFound() const { return m_notFound; }
    bool loadingOlder() const { return m_loadingOlder; }
    bool hasOlder() const { return m_hasOlder; }
    int count() const { return int(m_messages.size()); }
    ConversationValue conversation() const { return ConversationValue::fromJson(m_conversation); }
    ConversationMembers members() const;
    QString kind() const;
    QString displayName() const;
    QString otherUserId() const;
    bool amMember() const;
    bool canModerate() const;
    bool canStartCall() const;
    QString historyTitle() const;
    QString historyLine() const;
    QString placeholder() const;
    QString memberCountLabel() const;
    ReplyTarget replyTo() const { return m_replyTo; }
    QString typingText() const;
    QString jumpTargetId() const { return m_jumpTarget; }
    QStringList quickReactions() const { return timeline::quickReactions(); }
    QStringList pickerEmojis() const { return timeline::pickerEmojis(); }

    // Index of a message row, or -1.
    Q_INVOKABLE int indexOf(const QString &messageId) const;
    // The composer's hand-over: {body, mentions, attachments}.
    Q_INVOKABLE void send(const QVariantMap &message);
    Q_INVOKABLE void retry(const QString &messageId);
    // Saves when the trimmed text is not empty and differs; false when nothing was sent.
    Q_INVOKABLE bool edit(const QString &messageId, const QString &text);
    // Asks first, then deletes softly.
    Q_INVOKABLE void requestDelete(const QString &messageId);
    Q_INVOKABLE void toggleReaction(const QString &messageId, const QString &emoji);
    Q_INVOKABLE void setReplyTarget(const QString &messageId);
    Q_INVOKABLE void clearReply();
    Q_INVOKABLE void copyText(const QString &messageId);
    // The composer's text changed: broadcasts `typing` at most every 2500 ms.
    Q_INVOKABLE void typed();
    Q_INVOKABLE void loadOlder();
    Q_INVOKABLE void markRead();
    // The window gained focus.
    Q_INVOKABLE void windowActivated();
    // `currentlyMuted`: the list row's flag.
    Q_INVOKABLE void toggleMute(bool currentlyMuted);
    Q_INVOKABLE void requestLeave();
    Q_INVOKABLE void startCall();
    // After the members dialog changed members: reload and tell the other views.
    Q_INVOKABLE void membersEdited();
    // Reloads the conversation row and members (after a settings change).
    Q_INVOKABLE void refresh();
    // The newest own message with a body (Up arrow in an empty composer).
    Q_INVOKABLE QString lastEditableId() const;

    // Tests: time source, and the insert call (to order its answer against the feed).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setInserter(Inserter inserter) { m_inserter = std::move(inserter); }
    void sweepTyping();
    backend::RealtimeChannel *channel() const { return m_channel; }
    const QList<QJsonObject> &messages() const { return m_messages; }
    // Applies a feed event as the channel would.
    void applyChange(const backend::PostgresChange &change);
    void applyBroadcast(const QString &event, const QJsonObject &payload);

signals:
    void conversationIdChanged();
    void jumpToChanged();
    void windowVisibleChanged();
    void stateChanged();
    void countChanged();
    void conversationChanged();
    void replyToChanged();
    void typingChanged();
    void jumpTargetChanged();
    // The list changed: the view scrolls to the jump target or, when stuck, to the end.
    void messagesChanged();
    // `count` rows were put in front of the list.
    // Just before an older page goes in front of the rows: the view can make way for it.
    void olderArriving(int count);
    void olderPrepended(int count);
    // A send started: the view sticks to the bottom.
    void sent();
    void left();
    void callStarted(const QString &meetingId);
    void opened();
    void readMarked();

private:
    void init();
    void open();
    void closeChannel();
    void openChannel();
    void setState(bool loading, bool notFound);
    void resetMessages(QList<QJsonObject> rows);
    void appendOrReplace(const QJsonObject &row, bool append);
    void rowsChanged(qsizetype first, qsizetype last);
    void refreshSeen();
    void refreshQuotesOf(const QString &parentId);
    void setReactions(const QJsonArray &rows, bool replace);
    bool holdsReaction(const QString &messageId, const QString &userId, const QString &emoji) const;
    void addReaction(const QString &messageId, const QString &userId, const QString &emoji);
    void removeReaction(const QString &messageId, const QString &userId, const QString &emoji);
    void setMembers(const QJsonArray &rows);
    void toastError(const backend::BackendError &error);
    QString selfId() const;
    QString orgId() const;
    QString nameOf(const QString &userId) const;
    QDateTime now() const;
    void sendMessage(QString body, QJsonArray mentions, QJsonArray attachments, QJsonValue parent);

    QCoro::Task<> runOpen(quint64 ticket, QString id, QString jump);
    QCoro::Task<bool> loadConversation(quint64 ticket, QString id);
    QCoro::Task<> reloadConversation(quint64 ticket, QString id);
    QCoro::Task<> runOlder(quint64 ticket, QString id, QString before);
    QCoro::Task<> runInsert(QJsonObject row);
    QCoro::Task<> runUpdate(QString id, QJsonObject values);
    QCoro::Task<> runReactionInsert(quint64 ticket, QJsonObject row);
    QCoro::Task<> runReactionDelete(QString messageId, QString emoji);
    QCoro::Task<> runMarkRead(QString id);
    QCoro::Task<> runMute(QString id, bool muted);
    QCoro::Task<> runLeave(QString id);
    QCoro::Task<> runCall(QString title, QStringList invitees);

    QPointer<account::SessionProvider> m_account;
    QPointer<ChatEvents> m_events;
    QString m_conversationId;
    QString m_jumpTo;
    bool m_windowVisible = true;
    bool m_loading = false;
    bool m_notFound = false;
    bool m_loadingOlder = false;
    bool m_hasOlder = false;
    QJsonObject m_conversation;
    QList<QJsonObject> m_members;
    QList<QJsonObject> m_messages;
    QHash<QString, QList<timeline::ReactionEntry>> m_reactions;
    ReplyTarget m_replyTo;
    QHash<QString, qint64> m_typing;
    QString m_seenId;
    QString m_seenText;
    QString m_jumpTarget;
    Generation m_generation;
    qint64 m_lastTypingSent = -1;
    QTimer m_typingSweep;
    QPointer<backend::RealtimeChannel> m_channel;
    Clock m_clock;
    Inserter m_inserter;
};

} // namespace korvi::messaging
