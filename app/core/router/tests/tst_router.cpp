/*
 * Drives a Router through pushes, steps back and query edits, and checks the resulting location
 * after each stage. Each test builds its own Router, so both start from a history holding just
 * "/".
 */
#include "router.h"

#include <QSignalSpy>
#include <QTest>

using namespace korvi::core;
using namespace Qt::Literals::StringLiterals;

class TestRouter : public QObject
{
    Q_OBJECT

private slots:
    void historyAndSections()
    {
        Router r;
        QSignalSpy sections(&r, &Router::sectionChanged);
        QCOMPARE(r.location(), u"/"_s);
        r.navigate(u"/chat"_s);
        r.navigate(u"/chat/abc"_s);            // same section
        r.navigate(u"calendario?evento=e1"_s); // missing slash is added
        QCOMPARE(r.location(), u"/calendario?evento=e1"_s);
        QCOMPARE(r.queryValue(u"evento"_s), u"e1"_s);
        // From "/" to "/chat" and from there to "/calendario"; the step to "/chat/abc" stays in
        // its section.
        QCOMPARE(sections.count(), 2);
        r.back();
        QCOMPARE(r.location(), u"/chat/abc"_s);
        QVERIFY(r.canGoForward());
        r.navigate(u"/equipos"_s); // a new branch drops the forward history
        QVERIFY(!r.canGoForward());
        // The history is now "/", "/chat", "/chat/abc", "/equipos", so three steps reach the
        // start.
        r.back();
        r.back();
        r.back();
        QCOMPARE(r.location(), u"/"_s);
        QVERIFY(!r.canGoBack());
        r.back(); // nothing further back
        QCOMPARE(r.location(), u"/"_s);
    }

    void replaceAndQueryEdits()
    {
        Router r;
        r.navigate(u"/calendario"_s);
        r.setQueryValue(u"nuevo"_s, u"reunion"_s);
        QCOMPARE(r.location(), u"/calendario?nuevo=reunion"_s);
        // Removing the last key must also remove the question mark.
        r.setQueryValue(u"nuevo"_s, QString());
        QCOMPARE(r.location(), u"/calendario"_s);
        r.back();
        QCOMPARE(r.location(), u"/"_s); // query edits replaced, not pushed
        QCOMPARE(Router::sectionOf(u"/reuniones/m1/sala?x=1"_s), u"reuniones"_s);
        QCOMPARE(Router::sectionOf(u"/"_s), QString());
    }
};

// Router needs no window, so a core application is enough.
QTEST_GUILESS_MAIN(TestRouter)
#include "tst_router.moc"
