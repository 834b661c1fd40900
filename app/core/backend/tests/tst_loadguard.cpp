/*
 * Takes one counter through two loads and then deletes its owner, checking after each step which
 * guards have gone stale. A guard built without a ticket depends only on the owner being alive.
 */
#include "loadguard.h"

#include <QTest>

using namespace korvi;

namespace {
struct Screen : QObject
{
    quint64 generation = 0;
};
} // namespace

class TestLoadGuard : public QObject
{
    Q_OBJECT

private slots:
    void staleWhenSupersededOrGone()
    {
        auto *screen = new Screen;
        const LoadGuard any(screen);
        const quint64 firstTicket = ++screen->generation;
        const LoadGuard first(screen, screen->generation, firstTicket);
        QVERIFY(!any.stale());
        QVERIFY(!first.stale());

        // The counter goes from 1 to 2, so ticket 1 stops matching and ticket 2 matches.
        const quint64 secondTicket = ++screen->generation;
        const LoadGuard second(screen, screen->generation, secondTicket);
        QVERIFY(first.stale()); // a newer load took the counter
        QVERIFY(!second.stale());
        QVERIFY(!any.stale());

        delete screen; // the counter died with its owner and must not be read
        QVERIFY(any.stale());
        QVERIFY(second.stale());
        QVERIFY(!second.alive());
    }
};

QTEST_GUILESS_MAIN(TestLoadGuard)
#include "tst_loadguard.moc"
