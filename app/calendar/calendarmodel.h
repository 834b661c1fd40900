#pragma once

#include "calendarevent.h"
#include "calendarviews.h"
#include "router.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace korvi::account {
class SessionProvider;
}
namespace korvi::backend {
class RealtimeChannel;
}
namespace korvi::core {
class Router;
}

namespace korvi::calendar {

// An occurrence as QML and the dialogs pass it around: key, event row, ISO start/end, recurring.
QVariantMap occurrenceToVariant(const Occurrence &occurrence);
std::optional<Occurrence> occurrenceFromVariant(const QVariantMap &map);

// A month cell as the grid draws it: at most kMonthCellChips chips, then the hidden count.
struct MonthChip
{
    QString key;
    QString title;
    QString color; // empty: the theme's primary
    QString time;  // "HH:mm" of a timed occurrence's start
    bool timed = false;
    bool declined = false;
    bool pending = false;
};
struct MonthCell
{
    QDate date;
    bool inMonth = false;
    bool today = false;
    QList<MonthChip> chips;
    int hidden = 0;
};

// State of the Calendar screen: the loaded events of the visible range and my responses, the
// three toggles, and the month and time-grid layouts ready for QML. Layouts are recomputed
// only when the data, the toggles or the range change. Follows the account context's company
// and user; owns the `calendar:` channel and its debounce while it exists.
class CalendarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(korvi::core::Router *router READ router WRITE setRouter NOTIFY routerChanged)
    Q_PROPERTY(QString view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(QString title READ title NOTIFY rangeChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadedChanged)
    Q_PROPERTY(bool showEmptyHint READ showEmptyHint NOTIFY loadedChanged)
    Q_PROPERTY(QString emptyHint READ emptyHint NOTIFY loadedChanged)
    Q_PROPERTY(bool showPersonal READ showPersonal WRITE setShowPersonal NOTIFY togglesChanged)
    Q_PROPERTY(bool showOrg READ showOrg WRITE setShowOrg NOTIFY togglesChanged)
    Q_PROPERTY(bool showInvited READ showInvited WRITE setShowInvited NOTIFY togglesChanged)
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY layoutChanged)
    Q_PROPERTY(QString invitationsLabel READ invitationsLabel NOTIFY layoutChanged)
    Q_PROPERTY(QString orgCalendarLabel READ orgCalendarLabel NOTIFY contextChanged)
    Q_PROPERTY(int monthRows READ monthRows NOTIFY rangeChanged)
    Q_PROPERTY(QVariantList gridDays READ gridDays NOTIFY layoutChanged)
    Q_PROPERTY(bool hasAllDay READ hasAllDay NOTIFY layoutChanged)
    Q_PROPERTY(int todayColumn READ todayColumn NOTIFY nowChanged)
    Q_PROPERTY(double nowLineY READ nowLineY NOTIFY nowChanged)
    Q_PROPERTY(QStringList weekdayLabels READ weekdayLabels CONSTANT)

public:
    using Clock = std::function<QDateTime()>;
    static constexpr int kDebounceMs = 300;
    static constexpr int kMaxRows = 2000;
    static constexpr const char16_t *kViewKey = u"korvi-cal-view";

    explicit CalendarModel(QObject *parent = nullptr);
    // Tests pass their own account context, local preference store, clock and device zone.
    CalendarModel(account::SessionProvider *account, QSettings *prefs, Clock clock,
                  QString deviceZone, QObject *parent = nullptr);
    ~CalendarModel() override;

    core::Router *router() const { return m_router; }
    void setRouter(core::Router *router);
    QString view() const { return viewToString(m_view); }
    void setView(const QString &view);
    QString title() const;
    bool loading() const { return !m_loaded; }
    bool showEmptyHint() const;
    QString emptyHint() const;
    bool showPersonal() const { return m_toggles.personal; }
    bool showOrg() const { return m_toggles.org; }
    bool showInvited() const { return m_toggles.invited; }
    void setShowPersonal(bool on);
    void setShowOrg(bool on);
    void setShowInvited(bool on);
    int pendingCount() const { return m_pending; }
    QString invitationsLabel() const;
    QString orgCalendarLabel() const;
    int monthRows() const;
    // The month grid's cells (drawn by MonthGrid).
    const QList<MonthCell> &monthLayout() const { return m_month; }
    QVariantList gridDays() const { return m_gridDays; }
    bool hasAllDay() const { return m_hasAllDay; }
    int todayColumn() const;
    double nowLineY() const;
    QStringList weekdayLabels() const { return monthHeaderLabels(); }

    QDateTime cursor() const { return m_cursor; }
    TimeRange range() const { return m_range; }
    QString deviceZone() const { return m_zone; }
    const QList<Occurrence> &visible() const { return m_visible; }
    const QList<CalendarEvent> &events() const { return m_events; }

    // A load's two answers (a failed read counts as empty).
    void applyLoad(const QJsonArray &events, const QJsonArray &myRows);

    Q_INVOKABLE void today();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void reload();
    // A realtime change: reload 300 ms after the last one.
    Q_INVOKABLE void changeArrived();
    bool holdsEvent(const QString &id) const;
    // The now line moves (the screen calls this every minute).
    Q_INVOKABLE void refreshNow() { emit nowChanged(); }
    Q_INVOKABLE QVariantMap occurrence(const QString &key) const;
    // Start instants (ISO) the editor opens at.
    Q_INVOKABLE QString slotStart(int column, double y) const;
    Q_INVOKABLE QString dayStart(const QString &date) const; // 09:00 of a month cell
    Q_INVOKABLE QString nextHalfHourStart() const;
    // "+{n} más" of a month cell: that day in the day view.
    Q_INVOKABLE void showDay(const QString &date);

signals:
    void routerChanged();
    void viewChanged();
    void rangeChanged();
    void loadedChanged();
    void togglesChanged();
    void layoutChanged();
    void contextChanged();
    void nowChanged();
    // Every completed load (tests wait on it).
    void reloaded();
    void openDetails(const QVariantMap &occurrence);
    void openEditor(const QString &start, bool askVideo);

private:
    void init();
    void follow();
    void rebuildChannel();
    void teardownChannel();
    void setCursor(const QDateTime &cursor);
    void relayout();
    void handleQuery();
    QCoro::Task<> load(quint64 ticket, QString orgId, QString userId, TimeRange range);
    QCoro::Task<> openLinked(QString eventId);
    QDateTime now() const;

    QPointer<account::SessionProvider> m_account;
    QPointer<QSettings> m_prefs;
    QPointer<core::Router> m_router;
    Clock m_clock;
    QString m_zone;
    QString m_orgId;
    QString m_userId;
    CalendarView m_view = CalendarView::Week;
    QDateTime m_cursor;
    TimeRange m_range;
    CalendarToggles m_toggles;
    bool m_loaded = false;
    QList<CalendarEvent> m_events;
    QHash<QString, QString> m_responses;
    QList<Occurrence> m_visible;
    QList<MonthCell> m_month;
    QVariantList m_gridDays;
    bool m_hasAllDay = false;
    int m_pending = 0;
    quint64 m_ticket = 0;
    QString m_pendingEvento; // waits for the first load
    QTimer m_debounce;
    QPointer<backend::RealtimeChannel> m_channel;
};

} // namespace korvi::calendar
