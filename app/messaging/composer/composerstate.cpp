/*
 * Keeps what the user is preparing for one conversation and links it to the stored draft, the
 * people roster and the clipboard. Each edit saves the draft and derives a mention query; the
 * query rebuilds the suggestions, and a pick writes the chosen name back into the text and
 * remembers the id for sending. Files from every source pass through one intake, which applies the
 * limits. The rest renders message text and fetches signed addresses for attachments in coroutines
 * that may outlive their object.
 */
#include "composerstate.h"

#include "conversationvalues.h"

#include "dialogservice.h"
#include "format.h"
#include "peopleroster.h"
#include "sessionprovider.h"
#include "sessionstore.h"
#include "shellservices.h"
#include "theme.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace korvi::messaging::composer {

namespace {

// A steady clock only moves forward, so changing the system time cannot disturb the typing
// interval.
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

PendingFile describeLocal(const QString &path)
{
    const QFileInfo info(path);
    PendingFile f{info.fileName(), info.size(), {}, info.absoluteFilePath()};
    // The type is taken from the file name without reading the content; an unknown extension
    // leaves the mime empty instead of naming the generic default.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault())
        f.mime = type.name();
    return f;
}

org::PeopleRoster *currentRoster(org::PeopleRoster *own)
{
    return own ? own : org::PeopleHub::instance()->roster();
}

// The conversation hands its typed members over; a plain map (the harness) reads the same.
ConversationMember memberOf(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<ConversationMember>())
        return v.value<ConversationMember>();
    return ConversationMember::fromJson(QJsonObject::fromVariantMap(v.toMap()));
}

} // namespace

ComposerState::ComposerState(QObject *parent) : QObject(parent), m_clock(&steadyMs) {}

ComposerState::~ComposerState() = default;

void ComposerState::setConversationId(const QString &id)
{
    // Setting the same id again must change nothing, or the pending files and picks would be lost.
    if (id == m_conversationId)
        return;
    // A composer serves one conversation: nothing carries over to the next.
    m_conversationId = id;
    m_files.clear();
    m_picked.clear();
    m_pickedNames.clear();
    m_query.reset();
    m_suggestions.clear();
    // -1 means no typing reported yet, so the first edit in the new conversation reports at once.
    m_lastTyping = -1;
    // The signals wait until every field is reset, so a handler never reads a mix of two
    // conversations.
    emit conversationChanged();
    emit filesChanged();
    emit pickedChanged();
    emit suggestionsChanged();
}

void ComposerState::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    emit membersChanged();
}

void ComposerState::setMembers(const QVariantList &members)
{
    m_members = members;
    emit membersChanged();
}

void ComposerState::setUploading(bool on)
{
    if (on == m_uploading)
        return;
    m_uploading = on;
    emit uploadingChanged();
}

// A store set on this object wins over the shell's. The result is null when there is neither, so
// callers check it before use.
shell::SessionStore *ComposerState::store() const
{
    if (m_store)
        return m_store;
    auto *shell = shell::ShellServices::instance();
    return shell ? shell->sessionStore() : nullptr;
}

QString ComposerState::selfId() const
{
    if (!m_selfId.isEmpty())
        return m_selfId;
    auto *account = account::SessionProvider::instance();
    return account ? account->userId() : QString();
}

QList<QJsonObject> ComposerState::people() const
{
    // An empty roster is treated like a missing one, so members can still be suggested.
    if (auto *roster = currentRoster(m_roster); roster && !roster->entries().isEmpty())
        return roster->entries();
    // Without a roster the members stand in for it.
    QList<QJsonObject> out;
    for (const QVariant &v : m_members) {
        const ConversationMember m = memberOf(v);
        out.append(
            {{u"id"_s, m.user_id}, {u"full_name"_s, m.full_name}, {u"status"_s, u"active"_s}});
    }
    return out;
}

QString ComposerState::draft() const
{
    auto *s = store();
    return s && !m_conversationId.isEmpty() ? s->get(draftKey(m_conversationId)).toString()
                                            : QString();
}

bool ComposerState::textEdited(const QString &text, int caret)
{
    // Clearing the text removes the key instead of storing an empty draft.
    if (auto *s = store(); s && !m_conversationId.isEmpty()) {
        if (text.isEmpty())
            s->remove(draftKey(m_conversationId));
        else
            s->set(draftKey(m_conversationId), text);
    }
    setQuery(mentionQuery(text.left(std::clamp(caret, 0, int(text.size())))));
    const qint64 now = m_clock();
    // The interval runs from the last edit that returned true; edits in between do not extend it.
    // Edits at 0, 1000 and 2600 ms return true, false and true, so steady typing keeps being
    // reported.
    if (m_lastTyping >= 0 && now - m_lastTyping < kTypingIntervalMs)
        return false;
    m_lastTyping = now;
    return true;
}

void ComposerState::caretMoved(const QString &text, int caret)
{
    const auto query = mentionQuery(text.left(std::clamp(caret, 0, int(text.size()))));
    // An unchanged query is left alone because setQuery() moves the highlight back to the first
    // person.
    if (query != m_query)
        setQuery(query);
}

// The one place where the suggestions are rebuilt, so the query, the list and the highlight change
// together. A nullopt query leaves the list empty.
void ComposerState::setQuery(std::optional<QString> query)
{
    m_query = std::move(query);
    m_highlighted = 0;
    m_suggestions.clear();
    if (m_query) {
        QStringList memberIds;
        for (const QVariant &v : m_members)
            memberIds << memberOf(v).user_id;
        m_suggestions =
            mentionCandidates(people(), memberIds, offersWholeRoster(m_kind), selfId(), *m_query);
    }
    emit suggestionsChanged();
}

QVariantList ComposerState::suggestions() const
{
    QVariantList out;
    for (const QJsonObject &p : m_suggestions)
        out.append(p.toVariantMap());
    return out;
}

void ComposerState::moveHighlight(int delta)
{
    const int n = int(m_suggestions.size());
    if (n == 0)
        return;
    // The remainder of a negative number is negative in C++, hence the added n. With 3
    // suggestions, moving -1 from 0 gives -1, then 2, the last one.
    m_highlighted = ((m_highlighted + delta) % n + n) % n;
    emit suggestionsChanged();
}

void ComposerState::closeSuggestions()
{
    setQuery(std::nullopt);
}

ComposerEdit ComposerState::pick(int index, const QString &text, int caret)
{
    // A negative index stands for the highlighted suggestion; if the list is empty, the text and
    // caret come back unchanged.
    if (index < 0)
        index = m_highlighted;
    if (index < 0 || index >= m_suggestions.size())
        return {text, caret};
    // The person is copied out because closeSuggestions() below empties the list.
    const QJsonObject person = m_suggestions.at(index);
    const QString id = person.value(u"id"_s).toString();
    const QString name = person.value(u"full_name"_s).toString();
    const TextEdit edit = applyMention(text, caret, name);
    // Picking someone twice keeps one id in its first position, while the stored name is
    // refreshed.
    if (!m_picked.contains(id)) {
        m_picked.append(id);
        emit pickedChanged();
    }
    m_pickedNames.insert(id, name);
    closeSuggestions();
    // The draft is written here so that it already holds the inserted name, without waiting for
    // another edit.
    if (auto *s = store(); s && !m_conversationId.isEmpty())
        s->set(draftKey(m_conversationId), edit.text);
    return {edit.text, edit.caret};
}

QVariantList ComposerState::files() const
{
    QVariantList out;
    for (const PendingFile &f : m_files) {
        out.append(QVariantMap{{u"name"_s, f.name},
                               {u"size"_s, f.size},
                               {u"mime"_s, f.mime},
                               {u"path"_s, f.path},
                               {u"sizeLabel"_s, ui::Format::formatAttachmentSize(f.size)}});
    }
    return out;
}

// Common end of addUrls(), addFiles() and paste(). The signal goes out even when every file was
// refused; the returned toast is empty when none was too large.
QString ComposerState::intake(const QList<PendingFile> &incoming)
{
    FileIntake in = acceptFiles(m_files, incoming);
    m_files = std::move(in.selection);
    emit filesChanged();
    return in.toast;
}

QString ComposerState::addUrls(const QVariantList &urls)
{
    QList<PendingFile> incoming;
    for (const QVariant &v : urls) {
        const QUrl url = v.toUrl();
        // Folders, missing files and remote addresses are skipped without a message.
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            incoming.append(describeLocal(url.toLocalFile()));
    }
    return intake(incoming);
}

QString ComposerState::addFiles(const QVariantList &files)
{
    QList<PendingFile> incoming;
    for (const QVariant &v : files) {
        const QVariantMap m = v.toMap();
        // The size is taken as given; a missing one reads as 0, and acceptFiles() then drops the
        // file silently.
        incoming.append({m.value(u"name"_s).toString(), m.value(u"size"_s).toLongLong(),
                         m.value(u"mime"_s).toString(), m.value(u"path"_s).toString()});
    }
    return intake(incoming);
}

void ComposerState::removeFile(int index)
{
    if (index < 0 || index >= m_files.size())
        return;
    m_files.removeAt(index);
    emit filesChanged();
}

QVariantMap ComposerState::pasteClipboard()
{
    const auto *clipboard = QGuiApplication::clipboard();
    return paste(clipboard ? clipboard->mimeData() : nullptr);
}

QVariantMap ComposerState::paste(const QMimeData *data)
{
    QList<PendingFile> incoming;
    if (data && data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
                incoming.append(describeLocal(url.toLocalFile()));
        }
    }
    // Copied files take precedence: the picture is used only when the clipboard gave no local
    // file.
    if (incoming.isEmpty() && data && data->hasImage()) {
        // A copied picture has no file: it becomes one in a folder of this composer.
        const QImage image = qvariant_cast<QImage>(data->imageData());
        // The folder is created at the first pasted picture and reused. QTemporaryDir deletes it
        // with its content when destroyed, so these paths are not valid after that.
        if (!m_pasteDir)
            m_pasteDir = std::make_unique<QTemporaryDir>();
        // The counter rises with every attempt, so a second picture becomes imagen-2.png and does
        // not overwrite one still waiting to be sent.
        const QString path = m_pasteDir->filePath(u"imagen-%1.png"_s.arg(++m_pasteCount));
        if (m_pasteDir->isValid() && !image.isNull() && image.save(path, "PNG"))
            incoming.append(describeLocal(path));
    }
    // False tells the caller that nothing was taken. A file refused for its size still counts as
    // handled, with the toast as the explanation.
    if (incoming.isEmpty())
        return {{u"handled"_s, false}, {u"toast"_s, QString()}};
    return {{u"handled"_s, true}, {u"toast"_s, intake(incoming)}};
}

bool ComposerState::canSend(const QString &text) const
{
    // Files alone are enough to send, but text of only whitespace is not.
    return !m_uploading && (!text.trimmed().isEmpty() || !m_files.isEmpty());
}

QVariantList ComposerState::uploadList() const
{
    QVariantList out;
    for (const PendingFile &f : m_files) {
        out.append(QVariantMap{
            {u"name"_s, f.name}, {u"size"_s, f.size}, {u"mime"_s, f.mime}, {u"path"_s, f.path}});
    }
    return out;
}

QStringList ComposerState::mentionsFor(const QString &trimmedText) const
{
    // Names stored when picking are the fallback; the roster's current name replaces them where it
    // has one, and the text is then searched for that name.
    QHash<QString, QString> names = m_pickedNames;
    if (auto *roster = currentRoster(m_roster)) {
        for (const QString &id : m_picked) {
            const QString current = roster->fullName(id);
            if (!current.isEmpty())
                names.insert(id, current);
        }
    }
    return mentionedIds(m_picked, names, trimmedText);
}

void ComposerState::forgetDraft(const QString &conversationId, const QString &sentText)
{
    auto *s = store();
    if (!s || conversationId.isEmpty())
        return;
    const QString key = draftKey(conversationId);
    // The draft goes only if it still equals what was sent, so text written in the meantime
    // survives.
    if (s->get(key).toString() == sentText)
        s->remove(key);
}

// Unlike forgetDraft(), this removes the current conversation's draft whatever it holds.
void ComposerState::clearAfterSend()
{
    m_files.clear();
    m_picked.clear();
    m_pickedNames.clear();
    if (auto *s = store(); s && !m_conversationId.isEmpty())
        s->remove(draftKey(m_conversationId));
    setQuery(std::nullopt);
    emit filesChanged();
    emit pickedChanged();
}

namespace {

// Ids the roster cannot name are left out, so their "@" text is drawn as ordinary text.
QStringList mentionNames(const QStringList &mentions)
{
    QStringList names;
    if (auto *roster = org::PeopleHub::instance()->roster()) {
        for (const QString &id : mentions) {
            const QString name = roster->fullName(id);
            if (!name.isEmpty())
                names.append(name);
        }
    }
    return names;
}

} // namespace

QString MessageContent::bodyHtml(const QString &body, const QStringList &mentions,
                                 const QString &accent, const QString &tint)
{
    return composer::bodyHtml(body, mentionNames(mentions), accent, tint);
}

QString MessageContent::richBody(const QString &body, const QStringList &mentions,
                                 const QString &accent, const QString &tint)
{
    return composer::richBodyHtml(body, mentionNames(mentions), accent, tint);
}

bool MessageContent::openLink(const QString &url)
{
    auto *shell = shell::ShellServices::instance();
    return shell && shell->openUrl(url);
}

QStringList MessageContent::fontFamilies()
{
    // Families are tried in order, so a glyph the theme font lacks can come from the emoji font.
    return {ui::Theme::instance()->fontFamily(), u"Noto Color Emoji"_s};
}

QFont MessageContent::font(int pixelSize)
{
    QFont f;
    f.setFamilies(fontFamilies());
    f.setPixelSize(pixelSize);
    return f;
}

AttachmentLinks::AttachmentLinks(QObject *parent) : QObject(parent) {}

account::SignedUrlCache *AttachmentLinks::cache() const
{
    if (m_cache)
        return m_cache;
    auto *account = account::SessionProvider::instance();
    return account ? &account->signedUrls() : nullptr;
}

void AttachmentLinks::requestThumbnail(const QString &path)
{
    if (path.isEmpty() || m_requested.contains(path))
        return;
    // Marking the path before the fetch starts keeps repeated requests from launching a second one
    // while the first is waiting.
    m_requested.insert(path);
    fetchThumbnail(path);
}

// The path is taken by value because the coroutine suspends, and a reference could dangle by the
// time it resumes.
QCoro::Task<> AttachmentLinks::fetchThumbnail(QString path)
{
    // The object may be destroyed during the wait; members may be touched afterwards only if this
    // pointer is still set.
    QPointer self(this);
    auto *c = cache();
    if (!c)
        co_return;
    const auto url = co_await c->url(u"org-files"_s, path, kThumbnailSeconds);
    if (!self || !url)
        co_return; // the placeholder stays
    m_thumbnails.insert(path, *url);
    emit thumbnailsChanged();
}

void AttachmentLinks::open(const QString &path, const QString &name)
{
    fetchAndOpen(path, name);
}

QCoro::Task<> AttachmentLinks::fetchAndOpen(QString path, QString name)
{
    QPointer self(this);
    auto *c = cache();
    // Without a cache this stays empty and ends in the same toast as a refused address.
    std::optional<QString> url;
    if (c)
        url = co_await c->url(u"org-files"_s, path, kOpenSeconds);
    if (!self)
        co_return;
    if (!url) {
        if (auto *dialogs = ui::DialogService::instance())
            dialogs->toast(u"No tienes acceso a este archivo."_s, u"danger"_s);
        co_return;
    }
    const QString target = downloadUrl(*url, name);
    // An opener set on this object replaces the shell; the signal below carries the same address
    // in either case.
    if (m_opener)
        m_opener(target);
    else if (auto *shell = shell::ShellServices::instance())
        shell->openUrl(target);
    emit opened(target);
}

} // namespace korvi::messaging::composer
