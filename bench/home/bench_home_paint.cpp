// Home's first paint after "account loaded": the screen created, the answers of its six cards
// applied (a user in 50 conversations with unread messages, 20 meetings, 200 events this week,
// 100 notifications, 7 teams) and a frame rendered, beside the same screen over empty answers.
#include "backendclient.h"
#include "bench.h"
#include "bench_home_plugins.h"
#include "homedata.h"
#include "homerules.h"
#include "notificationcentre.h"
#include "router.h"
#include "sessionprovider.h"
#include "sessionstore.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

namespace {
constexpr int kRuns = 15;

using korvi::bench::median;

// What the six cards are filled from. A default-constructed value has every list empty and serves
// as the baseline.
struct Answers
{
    QJsonArray meetings, teams, events, conversations;
    QList<notifications::Notification> activity;
    QHash<QString, QString> names;
};

// Converts to UTC first, so the text carries the UTC mark whatever zone the time came in;
// milliseconds are dropped.
QString iso(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODate);
}

// Every time is set relative to `now`, so the data falls in the current week on whatever day the
// benchmark runs.
Answers realistic(const QDateTime &now)
{
    Answers a;
    // The reads ask the server for at most 4 meetings and 5 notifications.
    for (int i = 0; i < 20; ++i) {
        // Meeting 0 is live and runs from now for half an hour; 1 to 3 start one, two and three
        // hours later.
        if (i < 4)
            a.meetings.append(
                QJsonObject{{u"id"_s, u"m%1"_s.arg(i)},
                            {u"title"_s, u"Reunión de seguimiento %1"_s.arg(i)},
                            {u"status"_s, i == 0 ? u"live"_s : u"scheduled"_s},
                            {u"scheduled_start"_s, iso(now.addSecs(3600 * i))},
                            {u"scheduled_end"_s, iso(now.addSecs(3600 * i + 1800))},
                            {u"invite_code"_s, u"0123456789abcdef0123"_s},
                            {u"host"_s, QJsonObject{{u"full_name"_s, u"Ana María Díaz"_s}}}});
    }
    for (int i = 0; i < 7; ++i)
        a.teams.append(QJsonObject{{u"unit"_s, QJsonObject{{u"id"_s, u"u%1"_s.arg(i)},
                                                           {u"name"_s, u"Equipo %1"_s.arg(i)},
                                                           {u"color"_s, u"teal"_s},
                                                           {u"icon"_s, u"users"_s},
                                                           {u"is_archived"_s, false}}}});
    // 200 events over the week around today, a tenth of them weekly series.
    const QDateTime weekStart = now.addDays(-3);
    for (int i = 0; i < 200; ++i) {
        // A week has 604800 s, so events start 3024 s apart and, at 2700 s long, do not overlap.
        // The first starts three days before now and the last just under four days after it.
        const QDateTime start = weekStart.addSecs(qint64(i) * 7 * 24 * 3600 / 200);
        QJsonObject e{{u"id"_s, u"e%1"_s.arg(i)},
                      {u"title"_s, u"Evento %1"_s.arg(i)},
                      {u"calendar"_s, i % 3 ? u"personal"_s : u"org"_s},
                      {u"timezone"_s, u"Europe/Madrid"_s},
                      {u"status"_s, u"confirmed"_s},
                      {u"starts_at"_s, iso(start)},
                      {u"ends_at"_s, iso(start.addSecs(2700))}};
        // Events 0, 10, 20 and so on up to 190 repeat: 20 series.
        if (i % 10 == 0)
            e.insert(u"rrule"_s, u"FREQ=WEEKLY"_s);
        a.events.append(e);
    }
    // The notifications centre holds the latest of them; the card shows the first five.
    for (int i = 0; i < 100; ++i)
        a.activity.append(notifications::Notification::fromJson(
            QJsonObject{{u"id"_s, u"n%1"_s.arg(i)},
                        {u"org_id"_s, u"o1"_s},
                        {u"user_id"_s, u"u1"_s},
                        {u"kind"_s, i % 2 ? u"mention"_s : u"dm"_s},
                        {u"title"_s, u"Notificación %1"_s.arg(i)},
                        {u"body"_s, u"Texto de la notificación"_s},
                        {u"link"_s, QJsonObject{{u"conversation_id"_s, u"c1"_s}}},
                        {u"read_at"_s, i % 3 ? QJsonValue() : QJsonValue(iso(now))},
                        {u"created_at"_s, iso(now.addSecs(-60 * i))}}));
    // 50 conversations as `my_conversations` answers them, a third with unread messages.
    for (int i = 0; i < 50; ++i) {
        // Conversation 0 has 1 unread message, 3 has 4 and 48 has 49, while those not divisible by
        // three have none: 17 with unread messages in all.
        a.conversations.append(QJsonObject{{u"id"_s, u"c%1"_s.arg(i)},
                                           {u"kind"_s, i % 2 ? u"dm"_s : u"public"_s},
                                           {u"name"_s, u"canal-%1"_s.arg(i)},
                                           {u"is_member"_s, true},
                                           {u"unread"_s, i % 3 ? 0 : i + 1},
                                           {u"other_user_id"_s, u"p%1"_s.arg(i)}});
        // Keyed by the same id as other_user_id above, so that each conversation's person can be
        // found by name.
        a.names.insert(u"p%1"_s.arg(i), u"Persona %1"_s.arg(i));
    }
    return a;
}

// Keeps the engine, window and component from one paint to the next, so that a timed run covers a
// new screen and not their setup.
struct Painter
{
    QQmlEngine engine;
    QQuickWindow window;
    // Declared after the engine it points to: members are destroyed in reverse order, so the
    // engine outlives it.
    QQmlComponent component{&engine};
    core::Router router;
    // The frame's centre, holding no rows until the answers arrive.
    notifications::NotificationCentre centre{static_cast<account::SessionProvider *>(nullptr)};
    QImage lastFrame;

    Painter()
    {
        engine.addImportPath(u"qrc:/qt/qml"_s);
        // The wrapper is compiled from this string, and the URL only gives it a name and a base
        // for relative paths. Its size matches the window's.
        component.setData("import QtQuick\nimport Korvi.Home\nHomeScreen { width: 1440; height: "
                          "900 }",
                          QUrl(u"qrc:/bench-home.qml"_s));
        window.resize(1440, 900);
        window.show();
    }

    // Screen created -> answers applied -> frame rendered.
    double paint(const Answers &a, const QDateTime &now)
    {
        const auto t0 = std::chrono::steady_clock::now();
        // The centre outlives each screen and still holds the previous run's notifications;
        // without this the new screen would be created with rows already in place.
        centre.items()->reset({});
        // The properties are set before creation completes, so the screen's first bindings already
        // see them. The screen is deleted when paint() returns, which takes it out of the window
        // before the next run.
        std::unique_ptr<QObject> screen(component.createWithInitialProperties(
            {{u"router"_s, QVariant::fromValue(&router)},
             {u"notifications"_s, QVariant::fromValue(&centre)}}));
        auto *item = qobject_cast<QQuickItem *>(screen.get());
        auto *home = item ? item->property("home").value<home::HomeData *>() : nullptr;
        if (!home) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            // No elapsed time is negative, so -1 marks a failure.
            return -1;
        }
        // Without a visual parent in the window the screen would not be part of the scene that is
        // grabbed.
        item->setParentItem(window.contentItem());
        home->applyMeetings(a.meetings);
        home->applyTeams(a.teams);
        home->applyAgenda(a.events, now);
        centre.items()->reset(a.activity);
        home->applyMessages(home::pendingConversations(a.conversations), a.names);
        // Nested layouts settle over a second polish pass: the settled frame counts.
        window.grabWindow();
        const QImage frame = window.grabWindow();
        // grabWindow() returns once the frame is rendered and read back, so the time covers the
        // drawing too; keeping the frame comes after it.
        const auto t1 = std::chrono::steady_clock::now();
        if (frame.isNull())
            return -1;
        // Baseline paints run last and have no events, so they leave the last full frame in place.
        if (!a.events.isEmpty())
            lastFrame = frame;
        return std::chrono::duration<double, std::milli>(t1 - t0).count();
    }
};
} // namespace

int main(int argc, char **argv)
{
    // Both variables are read as Qt starts, so they are set before the application object; values
    // from the environment win.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software"); // as the other screen benchmarks and tests
    QGuiApplication app(argc, argv);

    // An account context with no session: the screen reads nothing, the answers are applied.
    QTemporaryDir dir;
    shell::SessionStore store(dir.filePath(u"session.json"_s));
    backend::BackendClient client(QUrl(u"http://127.0.0.1:9"_s), u"bench"_s, &store);
    account::SessionProvider account(&client);
    account::SessionProvider::setInstance(&account);

    // One moment serves for building the data and for every paint, so the agenda sees the same
    // week in all runs.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Answers full = realistic(now);
    const Answers empty;
    Painter painter;
    if (painter.paint(full, now) < 0 || painter.paint(empty, now) < 0) // warm up: compile
        return 1;
    std::vector<double> withData, without;
    for (int r = 0; r < kRuns; ++r)
        withData.push_back(painter.paint(full, now));
    // Not timed: it separates the two series, so the first timed empty paint does not come
    // straight after a full one.
    painter.paint(empty, now);
    for (int r = 0; r < kRuns; ++r)
        without.push_back(painter.paint(empty, now));
    // With 15 runs the median is the eighth value in order, so a few slow frames do not move it.
    const double f = median(withData);
    const double e = median(without);
    std::printf("home first paint: six cards, 200 events this week, 20 meetings, 50 "
                "conversations, 100 notifications\n");
    std::printf("with the answers     median %8.2f ms (target 150 ms)\n", f);
    std::printf("empty cards baseline median %8.2f ms\n", e);
    std::printf("ratio full / empty   %8.2f\n", e > 0 ? f / e : 0.0);
    // The target is only reported: the exit code is 0 even when it is missed.
    std::printf("within target        %s\n", f <= 150 ? "yes" : "no");
    // `--png FILE` keeps the last frame with the answers, to look at.
    const QStringList args = app.arguments();
    // A missing option gives -1 and position 0 is the program's name; the option also needs a file
    // name after it.
    if (const qsizetype at = args.indexOf(u"--png"_s); at > 0 && at + 1 < args.size())
        painter.lastFrame.save(args[at + 1]);
    // `account` is a local object, so the shared pointer to it is cleared before it is destroyed.
    account::SessionProvider::setInstance(nullptr);
    return 0;
}
