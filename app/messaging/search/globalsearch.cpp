/*
 * Runs the app-wide search over people, conversations and messages and shapes the hits into one
 * list of uniform maps. A query change restarts the debouncer, whose action matches people in
 * memory and then starts a coroutine for the two backend searches. Each run takes a new ticket,
 * and an answer that comes back under an older ticket is dropped. Every new list goes through
 * setEntries(), which also puts the highlight back on the first entry.
 */
#include "globalsearch.h"

#include "backendclient.h"
#include "chatevents.h"
#include "format.h"
#include "peopleroster.h"
#include "searchhighlight.h"
#include "sessionprovider.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace korvi::messaging {

// Replaces one character with one space, so the length stays the same. tooShort() measures the
// cleaned and trimmed text: "(a)" becomes " a ", then "a", which is below the minimum of 2.
QString cleanSearchQuery(const QString &query)
{
    QString out = query;
    for (QChar &c : out) {
        if (c == u'%' || c == u',' || c == u'(' || c == u')')
            c = u' ';
    }
    return out;
}

QString foldSearchText(const QString &text)
{
    // Form D splits an accented letter into its base letter and a combining mark, and the loop
    // drops the mark: "José" becomes "jose". By the same rule "ñ" becomes "n".
    const QString decomposed = text.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            out.append(c);
    }
    return out;
}

// The needle and the person's fields go through the same folding, so "jose" finds "José" and the
// other way round. A blank query gives no entries rather than everyone.
QVariantList personEntries(const QList<QJsonObject> &people, const QString &query,
                           const QString &selfId, int limit)
{
    const QString needle = foldSearchText(query.trimmed());
    QVariantList out;
    if (needle.isEmpty())
        return out;
    for (const QJsonObject &p : people) {
        if (out.size() >= limit)
            break;
        if (p.value(u"status"_s).toString() != u"active"_s)
            continue;
        const QString name = p.value(u"full_name"_s).toString();
        const QString email = p.value(u"email"_s).toString();
        const QString job = p.value(u"job_title"_s).toString();
        // The three fields are searched as one string, so a needle with a space in it can also
        // match across the end of one field and the start of the next.
        if (!foldSearchText(QStringList{name, email, job}.join(u' ')).contains(needle))
            continue;
        const QString id = p.value(u"id"_s).toString();
        const QString self = id == selfId ? u" (tú)"_s : QString();
        // The e-mail only shows when there is no job title. A person found by e-mail alone may
        // therefore be listed with no bold part.
        const QString subtitle = job.isEmpty() ? email : job;
        // Uses the folding of the filter above, so the bold part agrees with what matched. The
        // self suffix is added outside it: escaped, but never emphasised.
        const auto mark = [&query](const QString &text) {
            return highlightMarkup(
                text, substringMatches(text, query.trimmed(), MatchFolding::CaseAndAccent));
        };
        out.append(QVariantMap{
            {u"kind"_s, u"person"_s},
            {u"section"_s, u"Personas"_s},
            {u"title"_s, name + self},
            {u"subtitle"_s, subtitle},
            {u"titleMarkup"_s, mark(name) + self.toHtmlEscaped()},
            {u"subtitleMarkup"_s, mark(subtitle)},
            {u"icon"_s, QString()},
            {u"route"_s, QString()},
            {u"userId"_s, id},
            {u"name"_s, name},
        });
    }
    return out;
}

// A kind other than private, department or group is labelled as a public channel.
QVariantMap conversationEntry(const QJsonObject &row, const QString &query)
{
    const QString kind = row.value(u"kind"_s).toString();
    const QString name = row.value(u"name"_s).toString();
    QString subtitle = u"Canal público"_s;
    if (kind == u"private"_s)
        subtitle = u"Canal privado"_s;
    else if (kind == u"department"_s)
        subtitle = u"Canal de departamento"_s;
    else if (kind == u"group"_s)
        subtitle = u"Grupo"_s;
    // Case only, because the backend's ILIKE ignores case but not accents. The spans are computed
    // on the bare name, before the "#" is put in front.
    const QString nameMarkup =
        highlightMarkup(name, substringMatches(name, query.trimmed(), MatchFolding::Case));
    return {
        {u"kind"_s, u"conversation"_s},
        {u"section"_s, u"Conversaciones"_s},
        {u"title"_s, kind == u"group"_s ? name : u"#"_s + name},
        {u"subtitle"_s, subtitle},
        {u"titleMarkup"_s, kind == u"group"_s ? nameMarkup : u"#"_s + nameMarkup},
        {u"subtitleMarkup"_s, subtitle.toHtmlEscaped()},
        {u"icon"_s, kind == u"private"_s ? u"lock"_s : u"hash"_s},
        {u"route"_s, u"/chat/"_s + row.value(u"id"_s).toString()},
        {u"userId"_s, QString()},
    };
}

QVariantMap messageEntry(const QJsonObject &row, const QDateTime &now, const QString &query)
{
    // Without an embedded object both strings are empty and the entry keeps the direct-message
    // label.
    const QJsonObject conv = row.value(u"conversations"_s).toObject();
    const QString kind = conv.value(u"kind"_s).toString();
    const QString name = conv.value(u"name"_s).toString();
    QString label = u"Mensaje directo"_s;
    if (kind == u"public"_s || kind == u"private"_s || kind == u"department"_s)
        label = u"#"_s + name;
    else if (kind == u"group"_s && !name.isEmpty())
        label = name;
    const QDateTime at = ui::Format::toDateTime(row.value(u"created_at"_s).toVariant());
    const QString conversationId = row.value(u"conversation_id"_s).toString();
    // The backend matches the whole body, but only the first 120 characters are shown, so a hit
    // further on leaves the title without emphasis.
    const QString title = row.value(u"body"_s).toString().left(120);
    // One line on screen: line breaks show as spaces (same length, so the spans still fit).
    QString line = title;
    for (QChar &c : line) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    const QString subtitle = label + u" · "_s + ui::Format::shortTimeLabel(at, now);
    // The route names the conversation and the message, as in "/chat/c1?m=m9". The subtitle is
    // escaped because it can contain a conversation name.
    return {
        {u"kind"_s, u"message"_s},
        {u"section"_s, u"Mensajes"_s},
        {u"title"_s, title},
        {u"subtitle"_s, subtitle},
        {u"titleMarkup"_s, highlightMarkup(line, wordMatches(line, webSearchStems(query)))},
        {u"subtitleMarkup"_s, subtitle.toHtmlEscaped()},
        {u"icon"_s, u"message-circle"_s},
        {u"route"_s, u"/chat/"_s + conversationId + u"?m="_s + row.value(u"id"_s).toString()},
        {u"userId"_s, QString()},
    };
}

GlobalSearch::GlobalSearch(QObject *parent)
    : GlobalSearch(account::SessionProvider::instance(), ChatEvents::instance(), parent)
{
}

GlobalSearch::GlobalSearch(account::SessionProvider *account, ChatEvents *events, QObject *parent)
    : QObject(parent), m_account(account), m_events(events), m_debounce(
                                                                 kDebounceMs,
                                                                 [this] {
                                                                     // The debouncer clears its pending flag before it
                                                                     // calls this, so pendingChanged() is sent after
                                                                     // run(), when pending() depends only on whether a
                                                                     // request is in flight.
                                                                     run();
                                                                     emit pendingChanged();
                                                                 },
                                                                 this)
{
    // Called once by hand to pick up the roster that already exists; the signal only reports later
    // changes. The query is still empty here, so no search is scheduled.
    followRoster();
    connect(org::PeopleHub::instance(), &org::PeopleHub::rosterChanged, this,
            &GlobalSearch::followRoster);
    // Without an account the search still works, but only finds people.
    if (m_account) {
        connect(m_account, &account::SessionProvider::currentChanged, this, &GlobalSearch::restart);
    }
}

void GlobalSearch::followRoster()
{
    // Drops the link to the previous roster, so that its revisions no longer restart the search.
    // On the first call the connection is empty and this does nothing.
    disconnect(m_rosterConn);
    m_roster = org::PeopleHub::instance()->roster();
    // Presence updates bump the revision too.
    if (m_roster)
        m_rosterConn =
            connect(m_roster, &org::PeopleRoster::revisionChanged, this, &GlobalSearch::restart);
    // The listed people may come from the previous roster, so the search is run again.
    restart();
}

void GlobalSearch::setQuery(const QString &query)
{
    // Writing the same text again must not restart the debounce or repeat the search.
    if (query == m_query)
        return;
    m_query = query;
    emit queryChanged();
    restart();
}

// Either schedules a search or, for a query that is too short, empties the list at once. In the
// first case the old entries stay visible until new ones replace them.
void GlobalSearch::restart()
{
    if (tooShort()) {
        // Whatever is still in flight belongs to an older query.
        ++m_ticket;
        m_debounce.cancel();
        // The fetch dropped by the new ticket returns without touching this flag, so it has to be
        // cleared here.
        setInFlight(false);
        setEntries({}, false);
        emit pendingChanged();
        return;
    }
    m_debounce.trigger();
    emit pendingChanged();
}

// Clears the query directly instead of through setQuery(), and moves the ticket on so that a late
// answer cannot fill the freshly opened overlay.
void GlobalSearch::reset()
{
    m_debounce.cancel();
    ++m_ticket;
    setInFlight(false);
    if (!m_query.isEmpty()) {
        m_query.clear();
        emit queryChanged();
    }
    setEntries({}, false);
    emit pendingChanged();
}

void GlobalSearch::run()
{
    if (tooShort())
        return;
    const QString q = cleanSearchQuery(m_query).trimmed();
    const quint64 ticket = ++m_ticket;
    // People are matched at once but handed to fetch(), so that all sections appear together in a
    // single update.
    const QVariantList people =
        m_roster ? personEntries(m_roster->entries(), q, m_roster->selfId()) : QVariantList();
    emit searchStarted(q);
    const QString orgId = m_account ? m_account->currentOrgId() : QString();
    // With no organisation or client there is nothing to ask the backend, and the people alone are
    // the finished result.
    if (orgId.isEmpty() || !m_account->client()) {
        setEntries(people, true);
        return;
    }
    setInFlight(true);
    fetch(ticket, orgId, q, people);
}

// The arguments are taken by value because the coroutine outlives the call: references to run()'s
// locals would dangle after the first co_await.
QCoro::Task<> GlobalSearch::fetch(quint64 ticket, QString orgId, QString query, QVariantList people)
{
    QPointer self(this);
    auto *client = m_account->client();
    // Both exec() calls come before the first co_await, so the message request is issued without
    // waiting for the conversation answer. In ILIKE filters of the REST API "*" stands for any run
    // of characters.
    auto convTask =
        client->from(u"conversations"_s)
            .select(u"id,name,kind"_s)
            .eq(u"org_id"_s, orgId)
            .in(u"kind"_s, QStringList{u"public"_s, u"private"_s, u"department"_s, u"group"_s})
            .ilike(u"name"_s, u"*"_s + query + u"*"_s)
            .limit(6)
            .exec();
    backend::OrderOptions newest;
    newest.ascending = false;
    auto msgTask = client->from(u"messages"_s)
                       .select(u"id,body,created_at,conversation_id,conversations(name,kind)"_s)
                       .eq(u"org_id"_s, orgId)
                       .is(u"deleted_at"_s, nullptr)
                       .textSearch(u"search"_s, query, u"spanish"_s, backend::TextSearch::WebSearch)
                       .order(u"created_at"_s, newest)
                       .limit(8)
                       .exec();
    auto convs = co_await std::move(convTask);
    auto msgs = co_await std::move(msgTask);
    // The object may have been destroyed while this was suspended, so `self` is tested before the
    // member is read. A stale ticket leaves the in-flight flag to whoever moved the ticket on.
    if (!self || ticket != m_ticket)
        co_return;
    QVariantList entries = std::move(people);
    // Each answer is tested on its own: a failed request leaves out its section and the others
    // still show. The order is people, conversations, messages.
    if (convs) {
        for (const QJsonValue &v : convs->toArray())
            entries.append(conversationEntry(v.toObject(), query));
    }
    if (msgs) {
        const QDateTime now = QDateTime::currentDateTime();
        for (const QJsonValue &v : msgs->toArray())
            entries.append(messageEntry(v.toObject(), now, query));
    }
    // Cleared first, so a listener to entriesChanged() no longer sees this request as pending.
    setInFlight(false);
    setEntries(std::move(entries), true);
}

void GlobalSearch::setInFlight(bool inFlight)
{
    if (inFlight == m_inFlight)
        return;
    m_inFlight = inFlight;
    emit pendingChanged();
}

void GlobalSearch::setEntries(QVariantList entries, bool searched)
{
    m_entries = std::move(entries);
    m_searched = searched;
    emit entriesChanged();
    // Comes after the new list is stored, since the clamp uses its size.
    setHighlight(0);
}

void GlobalSearch::setHighlight(int index)
{
    // With 3 entries, 5 becomes 2 and -1 becomes 0. The empty list is handled apart because
    // std::clamp needs an upper bound that is not below the lower one, and here it would be -1.
    const int clamped = m_entries.isEmpty() ? 0 : std::clamp(index, 0, int(m_entries.size()) - 1);
    if (clamped == m_highlight)
        return;
    m_highlight = clamped;
    emit highlightChanged();
}

void GlobalSearch::move(int delta)
{
    setHighlight(m_highlight + delta);
}

void GlobalSearch::activate(int index)
{
    // Covers an empty list, where the highlight is still 0.
    if (index < 0 || index >= m_entries.size())
        return;
    // The entry is copied before closeRequested() is emitted, because a listener may call reset()
    // and clear the list.
    const QVariantMap entry = m_entries.at(index).toMap();
    emit closeRequested();
    if (entry.value(u"kind"_s).toString() == u"person"_s) {
        if (m_events)
            m_events->raisePerson(entry.value(u"userId"_s).toString());
    } else {
        emit navigate(entry.value(u"route"_s).toString());
    }
}

} // namespace korvi::messaging
