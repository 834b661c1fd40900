#pragma once

#include "debouncer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

namespace korvi::account {
class SessionProvider;
}
namespace korvi::org {
class PeopleRoster;
}

namespace korvi::messaging {

class ChatEvents;

// "%", ",", "(" and ")" would change the REST filters' grammar: each becomes a space.
QString cleanSearchQuery(const QString &query);
// Lower case without accents, for matching people.
QString foldSearchText(const QString &text);
// Every entry carries `titleMarkup` and `subtitleMarkup`: the texts escaped for styled text with
// the matched parts in bold.
// Active people whose full name, e-mail and job title contain the query, in roster order.
QVariantList personEntries(const QList<QJsonObject> &people, const QString &query,
                           const QString &selfId, int limit = 6);
// `query` is the pattern the backend matched the name with, for the emphasis.
QVariantMap conversationEntry(const QJsonObject &row, const QString &query = {});
// `row` carries the embedded `conversations` object {name, kind}; `query` is the web-search
// query the body matched.
QVariantMap messageEntry(const QJsonObject &row, const QDateTime &now, const QString &query = {});

// The app-wide search overlay's state: the query, the debounced searches and the entries of
// all sections as one list with one highlight.
class GlobalSearch : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(GlobalSearchState)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool pending READ pending NOTIFY pendingChanged)
    // A search for the current query has finished (the empty message may show).
    Q_PROPERTY(bool searched READ searched NOTIFY entriesChanged)
    Q_PROPERTY(bool tooShort READ tooShort NOTIFY queryChanged)
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(int highlight READ highlight WRITE setHighlight NOTIFY highlightChanged)

public:
    static constexpr int kDebounceMs = 220;
    static constexpr int kMinLength = 2;

    explicit GlobalSearch(QObject *parent = nullptr);
    GlobalSearch(account::SessionProvider *account, ChatEvents *events, QObject *parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    bool pending() const { return m_debounce.pending() || m_inFlight; }
    bool searched() const { return m_searched; }
    bool tooShort() const { return cleanSearchQuery(m_query).trimmed().size() < kMinLength; }
    QVariantList entries() const { return m_entries; }
    int highlight() const { return m_highlight; }
    void setHighlight(int index);

    // Clears the query and the results for a new opening.
    Q_INVOKABLE void reset();
    // Moves the highlight by `delta`, stopping at the ends.
    Q_INVOKABLE void move(int delta);
    // Asks the overlay to close, then navigates or raises `korvi:person`.
    Q_INVOKABLE void activate(int index);

    Debouncer &debouncer() { return m_debounce; }

signals:
    void queryChanged();
    void pendingChanged();
    void entriesChanged();
    void highlightChanged();
    void closeRequested();
    void navigate(const QString &route);
    // The timer fired and the three searches start for this cleaned query.
    void searchStarted(const QString &query);

private:
    void init();
    void restart();
    void followRoster();
    void run();
    QCoro::Task<> fetch(quint64 ticket, QString orgId, QString query, QVariantList people);
    void setEntries(QVariantList entries, bool searched);
    void setInFlight(bool inFlight);

    QPointer<account::SessionProvider> m_account;
    QPointer<ChatEvents> m_events;
    QPointer<org::PeopleRoster> m_roster;
    QMetaObject::Connection m_rosterConn;
    QString m_query;
    QVariantList m_entries;
    int m_highlight = 0;
    bool m_searched = false;
    bool m_inFlight = false;
    quint64 m_ticket = 0;
    Debouncer m_debounce;
};

} // namespace korvi::messaging
