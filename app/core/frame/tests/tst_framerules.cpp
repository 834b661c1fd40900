#include "framerules.h"

#include <QTest>

using namespace korvi::frame;
using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(korvi::frame::DeepLink::Kind)

class TestFrameRules : public QObject
{
    Q_OBJECT

private slots:
    void passwordRule_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        const QString tooShort = u"Al menos 10 caracteres."_s;
        const QString mix = u"Incluye mayúsculas, minúsculas y números."_s;
        QTest::newRow("9 chars, strong mix") << u"Abcdef12!"_s << tooShort;
        QTest::newRow("10 lowercase") << u"abcdefghij"_s << mix;
        QTest::newRow("no digit") << u"Abcdefghij"_s << mix;
        QTest::newRow("no upper") << u"abcdefgh12"_s << mix;
        QTest::newRow("accents do not count as letters") << u"ÁBCDEFGH1é"_s << mix;
        QTest::newRow("accepted") << u"Abcdefgh12"_s << QString();
    }
    void passwordRule()
    {
        QFETCH(QString, password);
        QFETCH(QString, error);
        QCOMPARE(passwordRuleError(password), error);
    }

    void slugs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<bool>("valid");
        QTest::newRow("accents and runs") << u"Café & Compañía Ltda."_s << u"cafe-compania-ltda"_s << true;
        QTest::newRow("two chars") << u"Ñu"_s << u"nu"_s << false;
        QTest::newRow("one char") << u"¡A!"_s << u"a"_s << false;
        QTest::newRow("empty") << u"  —  "_s << QString() << false;
        const QString longName = QString(47, u'a') + u" bcd"_s; // 48th char is the hyphen
        QTest::newRow("48 ending in hyphen") << longName << QString(47, u'a') + u'-' << false;
        QTest::newRow("truncated to 48") << QString(60, u'x') << QString(48, u'x') << true;
        QTest::newRow("digits kept") << u"Grupo 2027 S.A."_s << u"grupo-2027-s-a"_s << true;
    }
    void slugs()
    {
        QFETCH(QString, name);
        QFETCH(QString, slug);
        QFETCH(bool, valid);
        QCOMPARE(slugForm(name), slug);
        QCOMPARE(isValidSlug(slugForm(name)), valid);
    }

    void slugValidation()
    {
        QVERIFY(isValidSlug(u"abc"_s));
        QVERIFY(!isValidSlug(u"-abc"_s));
        QVERIFY(!isValidSlug(u"ab_c"_s));
        QVERIFY(!isValidSlug(u"Abc"_s));
        QVERIFY(!isValidSlug(QString(49, u'a')));
    }

    void inviteToken_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("token");
        QTest::newRow("bare code trimmed") << u"  AbC123  "_s << u"AbC123"_s;
        QTest::newRow("app link") << u"korvi://invite?token=tok-1"_s << u"tok-1"_s;
        QTest::newRow("web link, later parameter")
            << u"https://workspace.korvi.app/invitar?org=x&token=tok-2"_s << u"tok-2"_s;
        QTest::newRow("token= not after ? or &") << u"mytoken=abc"_s << u"mytoken=abc"_s;
        QTest::newRow("last one wins") << u"x?token=a&token=b"_s << u"b"_s;
    }
    void inviteToken()
    {
        QFETCH(QString, input);
        QFETCH(QString, token);
        QCOMPARE(inviteTokenFromInput(input), token);
    }

    void deepLinks_data()
    {
        using K = DeepLink::Kind;
        QTest::addColumn<QString>("link");
        QTest::addColumn<K>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("recovery");
        QTest::newRow("meeting") << u"korvi://reunion?codigo=AbC-12"_s << K::Meeting << u"AbC-12"_s << false;
        QTest::newRow("capital target, code unchanged")
            << u"korvi://REUNION?codigo=AbC"_s << K::Meeting << u"AbC"_s << false;
        QTest::newRow("no slashes") << u"korvi:reunion?codigo=x1"_s << K::Meeting << u"x1"_s << false;
        QTest::newRow("invite in fragment") << u"korvi://invite#token=t9"_s << K::Invite << u"t9"_s << false;
        QTest::newRow("invite without token") << u"korvi://invite"_s << K::Ignore << QString() << false;
        QTest::newRow("invite empty token") << u"korvi://invite?token="_s << K::Ignore << QString() << false;
        QTest::newRow("foreign scheme") << u"https://reunion?codigo=x"_s << K::Ignore << QString() << false;
        QTest::newRow("not a url") << u"::::"_s << K::Ignore << QString() << false;
        QTest::newRow("other target") << u"korvi://chat?id=1"_s << K::Ignore << QString() << false;
        QTest::newRow("auth error")
            << u"korvi://auth-callback?error=access_denied&error_description=Email+link+is+invalid+or+has+expired"_s
            << K::Error << u"Email link is invalid or has expired"_s << false;
        QTest::newRow("auth code") << u"korvi://auth-callback?code=c1"_s << K::AuthCallback << u"c1"_s << false;
        QTest::newRow("auth recovery type")
            << u"korvi://auth-callback?code=c2&type=recovery"_s << K::AuthCallback << u"c2"_s << true;
        QTest::newRow("auth recovery in text")
            << u"korvi://auth-callback#code=c3&next=recovery"_s << K::AuthCallback << u"c3"_s << true;
        QTest::newRow("auth without code") << u"korvi://auth-callback"_s << K::Ignore << QString() << false;
    }
    void deepLinks()
    {
        QFETCH(QString, link);
        QFETCH(DeepLink::Kind, kind);
        QFETCH(QString, value);
        QFETCH(bool, recovery);
        const DeepLink d = parseDeepLink(link);
        QCOMPARE(d.kind, kind);
        if (kind != DeepLink::Kind::Ignore)
            QCOMPARE(d.value, value);
        QCOMPARE(d.recovery, recovery);
    }

    void routesAndShortcuts()
    {
        QCOMPARE(resolveWorkspaceLocation(u"/chat/abc"_s), u"/chat/abc"_s);
        QCOMPARE(resolveWorkspaceLocation(u"/calendario?evento=1"_s), u"/calendario?evento=1"_s);
        QCOMPARE(resolveWorkspaceLocation(u"/chatroom"_s), u"/"_s);
        QCOMPARE(resolveWorkspaceLocation(u"/nada"_s), u"/"_s);
        QCOMPARE(resolveWorkspaceLocation(u"/calendario/x"_s), u"/"_s);
        QCOMPARE(navigationShortcutRoute(3), u"/equipos"_s);
        QCOMPARE(navigationShortcutRoute(7), QString());
        QCOMPARE(navigationShortcutRoute(0), QString());
        QCOMPARE(firstName(u"María José Pérez"_s), u"María"_s);
    }
};

QTEST_GUILESS_MAIN(TestFrameRules)
#include "tst_framerules.moc"
