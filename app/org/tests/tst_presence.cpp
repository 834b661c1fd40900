/*
 * Checks the rules that turn a chosen status and published connection flags into the presence
 * shown, with times passed in as milliseconds so no test waits for a clock. The tracker folds a
 * person's connections into one live entry, and the derivation weighs such an entry against the
 * chosen status. The same tracker decides at its ticks when to publish and builds the payload. Its
 * answers depend on earlier calls, so the order of heard, tick and live calls inside a test
 * matters.
 */
#include "idletime.h"
#include "presence.h"

#include <QTest>

using namespace korvi::org;
using namespace Qt::Literals::StringLiterals;

// Lets QVariant carry this type, which the "live" test column needs. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(std::optional<korvi::org::LiveEntry>)

namespace {
QJsonObject meta(bool idle, bool call)
{
    return QJsonObject{{u"idle"_s, idle}, {u"call"_s, call}, {u"beat"_s, 1}};
}
} // namespace

class TestPresence : public QObject
{
    Q_OBJECT

private slots:
    // The rows fix the precedence: no live entry gives offline whatever was chosen, then dnd wins,
    // then a call, and idleness comes last. Idleness turns available into away but leaves busy and
    // dnd as they are.
    void derivation_data()
    {
        QTest::addColumn<QString>("manual");
        QTest::addColumn<std::optional<LiveEntry>>("live");
        QTest::addColumn<QString>("shown");
        // A typed empty optional, because the type streamed into a row must match the column's
        // type; a bare std::nullopt would not.
        const std::optional<LiveEntry> none;
        const auto on = [](bool idle, bool call) {
            return std::optional<LiveEntry>(LiveEntry{idle, call});
        };
        QTest::newRow("not connected") << u"available"_s << none << u"offline"_s;
        QTest::newRow("dnd not connected") << u"dnd"_s << none << u"offline"_s;
        QTest::newRow("dnd in a call") << u"dnd"_s << on(false, true) << u"dnd"_s;
        QTest::newRow("dnd idle") << u"dnd"_s << on(true, false) << u"dnd"_s;
        QTest::newRow("busy in a call") << u"busy"_s << on(false, true) << u"call"_s;
        QTest::newRow("available in a call while idle")
            << u"available"_s << on(true, true) << u"call"_s;
        QTest::newRow("busy idle") << u"busy"_s << on(true, false) << u"busy"_s;
        QTest::newRow("available idle") << u"available"_s << on(true, false) << u"away"_s;
        QTest::newRow("away active") << u"away"_s << on(false, false) << u"away"_s;
        QTest::newRow("available active") << u"available"_s << on(false, false) << u"available"_s;
    }
    void derivation()
    {
        QFETCH(QString, manual);
        QFETCH(std::optional<LiveEntry>, live);
        QFETCH(QString, shown);
        QCOMPARE(derivePresence(manual, live), shown);
    }

    void labels()
    {
        const QList<std::pair<QString, QString>> cases{
            {u"available"_s, u"Disponible"_s}, {u"busy"_s, u"Ocupado"_s},
            {u"away"_s, u"Ausente"_s},         {u"dnd"_s, u"No molestar"_s},
            {u"call"_s, u"En una llamada"_s},  {u"offline"_s, u"Desconectado"_s}};
        for (const auto &[state, label] : cases)
            QCOMPARE(presenceLabel(state), label);
    }

    // Entries: idle only when every connection is; call when any is. Stale peers drop out,
    // the own key never does; a key is first heard when it first shows up.
    void liveMap()
    {
        PresenceTracker t(u"me"_s, 0);
        QMap<QString, QList<QJsonObject>> state;
        state.insert(u"me"_s, {meta(true, false)});
        state.insert(u"ana"_s, {meta(true, false), meta(false, false)});
        state.insert(u"beto"_s, {meta(true, false), meta(true, true)});
        // A key with an empty connection list yields no entry: four keys go in, three entries come
        // out.
        state.insert(u"gone"_s, {});
        LiveMap m = t.live(state, 1000);
        QCOMPARE(m.size(), 3);
        QCOMPARE(m.value(u"ana"_s), (LiveEntry{false, false}));
        QCOMPARE(m.value(u"beto"_s), (LiveEntry{true, true}));
        QCOMPARE(m.value(u"me"_s), (LiveEntry{true, false}));
        QVERIFY(!m.contains(u"gone"_s));

        // Beto publishes again at 100 s; ana stays silent from 1 s on.
        t.heard(u"beto"_s, 100000);
        // One millisecond short of the limit ana still counts; at exactly the limit she is
        // dropped. Beto, heard at 100000, still has 99 s left then.
        m = t.live(state, 1000 + PresenceTracker::kLastHeardMs - 1);
        QVERIFY(m.contains(u"ana"_s));
        m = t.live(state, 1000 + PresenceTracker::kLastHeardMs);
        QVERIFY(!m.contains(u"ana"_s));
        QVERIFY(m.contains(u"beto"_s));
        QVERIFY(m.contains(u"me"_s)); // own key kept whatever its last-heard time
        // Far enough on for beto's last-heard time to run out too, which leaves the own key alone.
        m = t.live(state, 10'000'000);
        QCOMPARE(m.keys(), QList<QString>{u"me"_s});
    }

    void tickRules_data()
    {
        QTest::addColumn<qint64>("sinceLastTick");
        QTest::addColumn<qint64>("ownHeardAgo"); // -1: never heard
        QTest::addColumn<bool>("wasIdle");
        QTest::addColumn<double>("idleSeconds");
        QTest::addColumn<bool>("publishes");
        QTest::addColumn<bool>("idleAfter");
        QTest::newRow("quiet tick") << 15000LL << 20000LL << false << 10.0 << false << false;
        // The limit is inclusive: 300.0 is idle, 299.9 is not. Publishing follows from the change,
        // so a user who is still idle at 400 s publishes nothing.
        QTest::newRow("goes idle at 300 s") << 15000LL << 20000LL << false << 300.0 << true << true;
        QTest::newRow("299 s is not idle")
            << 15000LL << 20000LL << false << 299.9 << false << false;
        QTest::newRow("comes back") << 15000LL << 20000LL << true << 2.0 << true << false;
        QTest::newRow("still idle") << 15000LL << 20000LL << true << 400.0 << false << true;
        // A gap between ticks must exceed 45 s to count as a resume: 45001 ms publishes even with
        // idleness unchanged, 45000 ms does not.
        QTest::newRow("resume after sleep") << 45001LL << 20000LL << false << 0.0 << true << false;
        QTest::newRow("45 s gap is no resume")
            << 45000LL << 20000LL << false << 0.0 << false << false;
        // Here the limit is inclusive: an own entry last heard 60000 ms ago is published again,
        // one of 59999 ms is not.
        QTest::newRow("republish at 60 s") << 15000LL << 60000LL << false << 0.0 << true << false;
        QTest::newRow("59.9 s needs no republish")
            << 15000LL << 59999LL << false << 0.0 << false << false;
        QTest::newRow("never heard back") << 15000LL << -1LL << false << 0.0 << true << false;
    }
    void tickRules()
    {
        QFETCH(qint64, sinceLastTick);
        QFETCH(qint64, ownHeardAgo);
        QFETCH(bool, wasIdle);
        QFETCH(double, idleSeconds);
        QFETCH(bool, publishes);
        QFETCH(bool, idleAfter);
        const qint64 start = 1'000'000;
        PresenceTracker t(u"me"_s, start);
        qint64 now = start;
        if (wasIdle) {
            // Brings the tracker to idle first. The 15 s step is below the resume gap and the own
            // key has just been heard, so the change to idle is the one reason for this tick to
            // publish.
            now += 15000;
            t.heard(u"me"_s, now);
            QVERIFY(t.tick(now, 500));
            QVERIFY(t.idle());
        }
        // Counted from the preparatory tick, or from the constructor's start time when there was
        // none; the start time therefore serves as the first "last tick".
        const qint64 at = now + sinceLastTick;
        if (ownHeardAgo >= 0)
            t.heard(u"me"_s, at - ownHeardAgo);
        QCOMPARE(t.tick(at, idleSeconds), publishes);
        QCOMPARE(t.idle(), idleAfter);
    }

    // Every publication is distinct (peers get a join for it) and carries the flags.
    void payloadBeats()
    {
        PresenceTracker t(u"me"_s, 0);
        QCOMPARE(t.nextPayload(false),
                 (QJsonObject{{u"idle"_s, false}, {u"call"_s, false}, {u"beat"_s, 1}}));
        // The idle flag in the next payload comes from this tick, while the call flag is passed
        // in. The beat goes from 1 to 2 with the second payload.
        QVERIFY(t.tick(15000, 301));
        QCOMPARE(t.nextPayload(true),
                 (QJsonObject{{u"idle"_s, true}, {u"call"_s, true}, {u"beat"_s, 2}}));
    }

    void focusReloadGate()
    {
        FocusReloadGate g(0);
        QVERIFY(!g.allow(30000)); // not more than 30 s since the start
        QVERIFY(g.allow(30001));
        // Only 19999 ms after the last allowed reload, so refused. The refusal does not restart
        // the wait: 60002 is 30001 ms after 30001 and passes.
        QVERIFY(!g.allow(50000));
        QVERIFY(g.allow(60002));
    }

    void idleReadingFallback_data()
    {
        QTest::addColumn<QVariant>("system");
        QTest::addColumn<double>("seconds");
        QTest::newRow("system number") << QVariant(42.5) << 42.5;
        // Zero is a valid reading and must not be mistaken for a missing one.
        QTest::newRow("system zero") << QVariant(0) << 0.0;
        QTest::newRow("no reading") << QVariant() << 7.0;
        QTest::newRow("not a number") << QVariant(u"n/a"_s) << 7.0;
        QTest::newRow("negative") << QVariant(-3) << 7.0;
    }
    void idleReadingFallback()
    {
        QFETCH(QVariant, system);
        QFETCH(double, seconds);
        // Without a usable system number the result is the time between the two stamps: (17000 -
        // 10000) ms = 7.0 s.
        QCOMPARE(idleSeconds(system, 10'000, 17'000), seconds);
    }
};

QTEST_GUILESS_MAIN(TestPresence)
#include "tst_presence.moc"
