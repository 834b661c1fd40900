#pragma once

#include "composerrules.h"
#include "peopleroster.h"
#include "sessionstore.h"

#include <QFont>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QMimeData;

namespace korvi::account {
class SignedUrlCache;
}

namespace korvi::messaging::composer {

// The text box after a pick: the new text and where the caret goes.
struct ComposerEdit
{
    Q_GADGET
    QML_VALUE_TYPE(composerEdit)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(int caret MEMBER caret)

public:
    QString text;
    int caret = 0;
    bool operator==(const ComposerEdit &) const = default;
};

// The composer's state for one conversation: its draft in the session store, the mention
// suggestions and picked people, the selected files and the typing throttle. The QML composer
// owns the text box and asks this object what to do with each change.
class ComposerState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString conversationId READ conversationId WRITE setConversationId NOTIFY
                   conversationChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY membersChanged)
    // Conversation member rows ({user_id, full_name, ...}).
    Q_PROPERTY(QVariantList members READ members WRITE setMembers NOTIFY membersChanged)
    Q_PROPERTY(QVariantList files READ files NOTIFY filesChanged)
    Q_PROPERTY(bool suggesting READ suggesting NOTIFY suggestionsChanged)
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY suggestionsChanged)
    Q_PROPERTY(int highlighted READ highlighted NOTIFY suggestionsChanged)
    Q_PROPERTY(QStringList pickedIds READ pickedIds NOTIFY pickedChanged)
    Q_PROPERTY(bool uploading READ uploading WRITE setUploading NOTIFY uploadingChanged)

public:
    using Clock = std::function<qint64()>;

    explicit ComposerState(QObject *parent = nullptr);
    ~ComposerState() override;

    QString conversationId() const { return m_conversationId; }
    void setConversationId(const QString &id);
    QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    QVariantList members() const { return m_members; }
    void setMembers(const QVariantList &members);
    QVariantList files() const;
    bool suggesting() const { return m_query.has_value() && !m_suggestions.isEmpty(); }
    QVariantList suggestions() const;
    int highlighted() const { return m_highlighted; }
    QStringList pickedIds() const { return m_picked; }
    bool uploading() const { return m_uploading; }
    void setUploading(bool on);

    // Tests pass their own store, roster, user and clock; the app uses the shell's store, the
    // frame's roster and the account's user.
    void setStore(shell::SessionStore *store) { m_store = store; }
    void setRoster(org::PeopleRoster *roster) { m_roster = roster; }
    void setSelfId(const QString &id) { m_selfId = id; }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The stored draft of the conversation (empty without one).
    Q_INVOKABLE QString draft() const;
    // A change the user made to the text: stores the draft and re-reads the mention query.
    // Answers whether the typing signal is due (at most one per 2500 ms).
    Q_INVOKABLE bool textEdited(const QString &text, int caret);
    // The caret moved without a text change: only the mention query is re-read.
    Q_INVOKABLE void caretMoved(const QString &text, int caret);
    Q_INVOKABLE void moveHighlight(int delta);
    Q_INVOKABLE void closeSuggestions();
    // Picks suggestion `index` (the highlighted one when -1).
    Q_INVOKABLE korvi::messaging::composer::ComposerEdit pick(int index, const QString &text,
                                                              int caret);

    // Files by the chooser or a drop: {url} or {name, size, mime, path} maps, or URLs. Answers
    // the oversize toast text (empty when none).
    Q_INVOKABLE QString addUrls(const QVariantList &urls);
    Q_INVOKABLE QString addFiles(const QVariantList &files);
    Q_INVOKABLE void removeFile(int index);
    // Files of the clipboard: {handled, toast}; handled means the paste inserts no text.
    Q_INVOKABLE QVariantMap pasteClipboard();
    QVariantMap paste(const QMimeData *data);

    Q_INVOKABLE bool canSend(const QString &text) const;
    // The selection as the uploader takes it.
    Q_INVOKABLE QVariantList uploadList() const;
    // The picked people still named in the trimmed text.
    Q_INVOKABLE QStringList mentionsFor(const QString &trimmedText) const;
    // A message of that conversation was sent from elsewhere: its draft goes, unless it is no
    // longer the text that was sent (the user came back and wrote anew meanwhile).
    Q_INVOKABLE void forgetDraft(const QString &conversationId, const QString &sentText);
    // After a hand-over: no files, no picked people, no draft.
    Q_INVOKABLE void clearAfterSend();

signals:
    void conversationChanged();
    void membersChanged();
    void filesChanged();
    void suggestionsChanged();
    void pickedChanged();
    void uploadingChanged();

private:
    QList<QJsonObject> people() const;
    QString selfId() const;
    shell::SessionStore *store() const;
    QString intake(const QList<PendingFile> &incoming);
    void setQuery(std::optional<QString> query);

    QString m_conversationId;
    QString m_kind;
    QVariantList m_members;
    QList<PendingFile> m_files;
    std::optional<QString> m_query;
    QList<QJsonObject> m_suggestions;
    int m_highlighted = 0;
    QStringList m_picked;
    QHash<QString, QString> m_pickedNames; // name at picking, for people who left the roster
    bool m_uploading = false;
    QPointer<shell::SessionStore> m_store;
    QPointer<org::PeopleRoster> m_roster;
    QString m_selfId;
    Clock m_clock;
    qint64 m_lastTyping = -1;
    std::unique_ptr<QTemporaryDir> m_pasteDir;
    int m_pasteCount = 0;
};

// Helpers of message content for QML: body rich text and attachment links.
class MessageContent : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit MessageContent(QObject *parent = nullptr) : QObject(parent) {}

    // Mentions are the roster names of `mentions` (ids missing from the roster are skipped).
    Q_INVOKABLE static QString bodyHtml(const QString &body, const QStringList &mentions,
                                        const QString &accent, const QString &tint);
    // The same, or empty when the body has no mention or link (it then shows as plain text).
    Q_INVOKABLE static QString richBody(const QString &body, const QStringList &mentions,
                                        const QString &accent, const QString &tint);
    Q_INVOKABLE static bool isImage(const QString &mime) { return mime.startsWith(u"image/"); }
    // Web links of a body open in the system's handler.
    Q_INVOKABLE static bool openLink(const QString &url);
    // The app's face with a colour emoji face behind it: otherwise emoji come from whichever
    // installed face has the glyph first, often a monochrome one.
    Q_INVOKABLE static QFont font(int pixelSize);
    static QStringList fontFamilies();
};

// Signed URLs of one message's attachments: thumbnails (3600 s) and opening (300 s,
// downloaded under the file's name).
class AttachmentLinks : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // path -> thumbnail URL, for the thumbnails that have one.
    Q_PROPERTY(QVariantMap thumbnails READ thumbnails NOTIFY thumbnailsChanged)

public:
    using Opener = std::function<bool(const QString &)>;
    static constexpr int kThumbnailSeconds = 3600;
    static constexpr int kOpenSeconds = 300;

    explicit AttachmentLinks(QObject *parent = nullptr);

    QVariantMap thumbnails() const { return m_thumbnails; }
    Q_INVOKABLE void requestThumbnail(const QString &path);
    Q_INVOKABLE void open(const QString &path, const QString &name);

    void setCache(account::SignedUrlCache *cache) { m_cache = cache; }
    void setOpener(Opener opener) { m_opener = std::move(opener); }

signals:
    void thumbnailsChanged();
    void opened(const QString &url);

private:
    QCoro::Task<> fetchThumbnail(QString path);
    QCoro::Task<> fetchAndOpen(QString path, QString name);
    account::SignedUrlCache *cache() const;

    QVariantMap m_thumbnails;
    QSet<QString> m_requested;
    account::SignedUrlCache *m_cache = nullptr;
    Opener m_opener;
};

} // namespace korvi::messaging::composer
