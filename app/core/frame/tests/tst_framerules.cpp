/*
 * Pins down the frame's decisions as plain functions from values to values, with no window,
 * backend or bus. Where a slot has a _data companion, that one fills a table and QTest runs the
 * slot once per row, fetching the columns by name; the remaining slots run once. The first tests
 * cover what people type or open (passwords, company names, invitations, links), the later ones
 * where that leads: routes, shortcuts, visible sections and the root screen. No state is shared
 * between slots, so they can run alone or in any order.
 */
#include "framerules.h"
#include "sections.h"

#include <QTest>

using namespace korvi::frame;
using namespace Qt::Literals::StringLiterals;

// QTest::addColumn accepts only types declared to the meta-type system, and the kind column of
// deepLinks_data holds this enum. The macro has to stay at global scope.
Q_DECLARE_METATYPE(korvi::frame::DeepLink::Kind)

class TestFrameRules : public QObject
{
    Q_OBJECT

private slots:
    // An empty error means the password is accepted. The rejected rows each miss one requirement,
    // so a failure points at the rule that changed.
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
        // Ten characters with B to H as capitals and a 1, so only the lowercase letter is in
        // question: é is the sole candidate and does not count.
        QTest::newRow("accents do not count as letters") << u"ÁBCDEFGH1é"_s << mix;
        QTest::newRow("accepted") << u"Abcdefgh12"_s << QString();
    }
    void passwordRule()
    {
        QFETCH(QString, password);
        QFETCH(QString, error);
        QCOMPARE(passwordRuleError(password), error);
    }

    // The slug column is the exact output of slugForm and valid is the verdict on that output. In
    // the first row the accents go, " & " collapses into a single hyphen and the final dot leaves
    // nothing behind.
    void slugs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<bool>("valid");
        QTest::newRow("accents and runs")
            << u"Café & Compañía Ltda."_s << u"cafe-compania-ltda"_s << true;
        // Two characters are too few, while slugValidation accepts "abc", which puts the minimum
        // at three.
        QTest::newRow("two chars") << u"Ñu"_s << u"nu"_s << false;
        QTest::newRow("one char") << u"¡A!"_s << u"a"_s << false;
        QTest::newRow("empty") << u"  —  "_s << QString() << false;
        // The full form would be 47 letters plus "-bcd", 51 characters; the cut at 48 leaves the
        // hyphen last. slugForm does not trim it again, so its result can be invalid even for a
        // long name and has to go through isValidSlug.
        const QString longName = QString(47, u'a') + u" bcd"_s; // 48th char is the hyphen
        QTest::newRow("48 ending in hyphen") << longName << QString(47, u'a') + u'-' << false;
        QTest::newRow("truncated to 48") << QString(60, u'x') << QString(48, u'x') << true;
        // The dot between S and A separates like a space does, whereas the last one disappears.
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

    // Slugs given directly, without slugForm to clean them first: a leading hyphen, an underscore
    // or a capital is refused, not repaired. With 48 characters accepted in the table above, 49
    // fixes the upper limit.
    void slugValidation()
    {
        QVERIFY(isValidSlug(u"abc"_s));
        QVERIFY(!isValidSlug(u"-abc"_s));
        QVERIFY(!isValidSlug(u"ab_c"_s));
        QVERIFY(!isValidSlug(u"Abc"_s));
        QVERIFY(!isValidSlug(QString(49, u'a')));
    }

    // The input may be a bare code or a whole link. A bare code loses its surrounding spaces but
    // keeps its case.
    void inviteToken_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("token");
        QTest::newRow("bare code trimmed") << u"  AbC123  "_s << u"AbC123"_s;
        QTest::newRow("app link") << u"korvi://invite?token=tok-1"_s << u"tok-1"_s;
        QTest::newRow("web link, later parameter")
            << u"https://workspace.korvi.app/invitar?org=x&token=tok-2"_s << u"tok-2"_s;
        // Here "token=" is the tail of another word, so the input is no link and comes back whole
        // as a code.
        QTest::newRow("token= not after ? or &") << u"mytoken=abc"_s << u"mytoken=abc"_s;
        QTest::newRow("last one wins") << u"x?token=a&token=b"_s << u"b"_s;
    }
    void inviteToken()
    {
        QFETCH(QString, input);
        QFETCH(QString, token);
        QCOMPARE(inviteTokenFromInput(input), token);
    }

    // For rows of kind Ignore the value column is only a filler: deepLinks does not compare it.
    void deepLinks_data()
    {
        using K = DeepLink::Kind;
        QTest::addColumn<QString>("link");
        QTest::addColumn<K>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("recovery");
        QTest::newRow("meeting") << u"korvi://reunion?codigo=AbC-12"_s << K::Meeting << u"AbC-12"_s
                                 << false;
        // The target is matched without regard to case, but the code must come through untouched:
        // "AbC" may not turn into "abc".
        QTest::newRow("capital target, code unchanged")
            << u"korvi://REUNION?codigo=AbC"_s << K::Meeting << u"AbC"_s << false;
        // Without the slashes a URL has no host, so the target has to be found in the path.
        QTest::newRow("no slashes")
            << u"korvi:reunion?codigo=x1"_s << K::Meeting << u"x1"_s << false;
        // Parameters after # count like those after ?, as the recovery row with next=recovery
        // shows too.
        QTest::newRow("invite in fragment")
            << u"korvi://invite#token=t9"_s << K::Invite << u"t9"_s << false;
        QTest::newRow("invite without token")
            << u"korvi://invite"_s << K::Ignore << QString() << false;
        // An empty token is treated like a missing one, so no invitation opens with nothing to
        // redeem.
        QTest::newRow("invite empty token")
            << u"korvi://invite?token="_s << K::Ignore << QString() << false;
        QTest::newRow("foreign scheme")
            << u"https://reunion?codigo=x"_s << K::Ignore << QString() << false;
        QTest::newRow("not a url") << u"::::"_s << K::Ignore << QString() << false;
        QTest::newRow("other target") << u"korvi://chat?id=1"_s << K::Ignore << QString() << false;
        // The readable description is preferred to the short error code, and each + becomes a
        // space. QUrlQuery leaves + alone, so that decoding is a step of its own.
        QTest::newRow("auth error")
            << u"korvi://auth-callback?error=access_denied&error_description=Email+link+is+invalid+or+has+expired"_s
            << K::Error << u"Email link is invalid or has expired"_s << false;
        QTest::newRow("auth code")
            << u"korvi://auth-callback?code=c1"_s << K::AuthCallback << u"c1"_s << false;
        // Recovery is recognised either by type=recovery, as here, or by next=recovery in the next
        // row; the plain code row above stays false.
        QTest::newRow("auth recovery type") << u"korvi://auth-callback?code=c2&type=recovery"_s
                                            << K::AuthCallback << u"c2"_s << true;
        QTest::newRow("auth recovery in text") << u"korvi://auth-callback#code=c3&next=recovery"_s
                                               << K::AuthCallback << u"c3"_s << true;
        QTest::newRow("auth without code")
            << u"korvi://auth-callback"_s << K::Ignore << QString() << false;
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

    // A location the table knows comes back unchanged, including a trailing slash or a query; an
    // unknown one falls back to "/".
    void routes_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("resolved");
        for (const char *kept :
             {"/", "/perfil", "/perfil/", "/empresas/nueva", "/organizacion",
              "/calendario?evento=1", "/archivos", "/chat", "/chat/abc", "/equipos/u1",
              "/reuniones/m1/sala", "/admin", "/admin/soporte", "/superadmin/empresas"})
            QTest::newRow(kept) << QString::fromLatin1(kept) << QString::fromLatin1(kept);
        // Matching goes by whole segments: "/chatroom" does not pass as "/chat". Some sections
        // take no subpath, such as "/archivos/x", and "/empresas" is refused although
        // "/empresas/nueva" is kept.
        for (const char *dropped : {"/chatroom", "/nada", "/calendario/x", "/archivos/x",
                                    "/empresas", "/empresas/otra", "/organizacion/x", "/perfil/x"})
            QTest::newRow(dropped) << QString::fromLatin1(dropped) << u"/"_s;
        QTest::newRow("relative") << u"chat/abc"_s << u"/chat/abc"_s;
    }

    void routes()
    {
        QFETCH(QString, location);
        QFETCH(QString, resolved);
        QCOMPARE(resolveWorkspaceLocation(location), resolved);
    }

    // The digits follow the order of the main navigation that sectionGates expects, so moving a
    // section there means changing this list too.
    void routesAndShortcuts()
    {
        const QStringList inOrder{u"/"_s,           u"/chat"_s,      u"/equipos"_s,
                                  u"/calendario"_s, u"/reuniones"_s, u"/archivos"_s};
        // Digits count from 1 and the list from 0, so digit 1 gives "/" and digit 6 "/archivos".
        // Outside that range the answer is an empty string, not the home route.
        for (int digit = 1; digit <= 6; ++digit)
            QCOMPARE(navigationShortcutRoute(digit), inOrder.at(digit - 1));
        QCOMPARE(navigationShortcutRoute(7), QString());
        QCOMPARE(navigationShortcutRoute(0), QString());
        QCOMPARE(navigationShortcutRoute(-1), QString());
        QCOMPARE(firstName(u"María José Pérez"_s), u"María"_s);
    }

    // Which entries each kind of user sees in the navigation bar and in "Más".
    void sectionGates_data()
    {
        // The lists in more are compared in order, so they fix the sequence of the entries as well
        // as their presence.
        QTest::addColumn<QStringList>("perms");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("platformAdmin");
        QTest::addColumn<QStringList>("more");

        const QStringList all{u"org.manage"_s,       u"members.manage"_s, u"roles.manage"_s,
                              u"structure.manage"_s, u"audit.view"_s,     u"sessions.manage"_s,
                              u"channels.create"_s,  u"meetings.create"_s};
        const QStringList worker{u"channels.create"_s, u"meetings.create"_s};
        const QStringList plain{u"organizacion"_s, u"perfil"_s};
        const QStringList admin{u"organizacion"_s, u"admin"_s, u"perfil"_s};
        QTest::newRow("worker") << worker << true << false << plain;
        // One of these keys is enough to show "admin", and so is sessions.manage in the next row.
        // The two keys of a worker are not.
        QTest::newRow("audit only") << QStringList{u"audit.view"_s} << true << false << admin;
        QTest::newRow("sessions only")
            << QStringList{u"sessions.manage"_s} << true << false << admin;
        QTest::newRow("admin") << all << true << false << admin;
        // Holding every key does not help while ready is false: "admin" stays hidden until the
        // permissions have been loaded.
        QTest::newRow("owner, keys not loaded yet") << all << false << false << plain;
        QTest::newRow("nothing") << QStringList{} << true << false << plain;
        // Being a platform administrator adds "superadmin" but does not bring the company's own
        // "admin" with it.
        QTest::newRow("worker, platform admin")
            << worker << true << true
            << QStringList{u"organizacion"_s, u"perfil"_s, u"superadmin"_s};
        QTest::newRow("owner, platform admin")
            << all << true << true
            << QStringList{u"organizacion"_s, u"admin"_s, u"perfil"_s, u"superadmin"_s};
    }

    void sectionGates()
    {
        QFETCH(QStringList, perms);
        QFETCH(bool, ready);
        QFETCH(bool, platformAdmin);
        QFETCH(QStringList, more);
        // The members are filled by position and the last two are both bool, so swapping them
        // would still compile.
        const Grants grants{QSet<QString>(perms.begin(), perms.end()), ready, platformAdmin};
        // The main bar is the same for every row, whatever the permissions. Its first key is empty
        // because it belongs to the "/" route.
        QCOMPARE(visibleSectionKeys(Placement::Main, grants),
                 (QStringList{u""_s, u"chat"_s, u"equipos"_s, u"calendario"_s, u"reuniones"_s,
                              u"archivos"_s}));
        QCOMPARE(visibleSectionKeys(Placement::More, grants), more);
        // A hidden section is still in the table, so its route can resolve, yet neither list above
        // offers it.
        QVERIFY(visibleSectionKeys(Placement::Hidden, grants).contains(u"empresas"_s));
    }

    // What the root shows: a platform administrator without a company gets the console on the
    // paths under /superadmin and the onboarding elsewhere; a company always wins.
    void rootScreens_data()
    {
        // The rows encode a precedence: loading beats everything, then comes the sign-in state,
        // then the forced password change, then the company, and only after that the console or
        // the onboarding.
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("mustChange");
        QTest::addColumn<bool>("company");
        QTest::addColumn<bool>("platformAdmin");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("screen");
        // Signed in and with a company, but still loading, so neither fact may decide the screen
        // yet.
        QTest::newRow("loading") << true << true << false << true << true << u"/"_s << u"loading"_s;
        QTest::newRow("signed out")
            << false << false << false << false << false << u"/superadmin"_s << u"signin"_s;
        QTest::newRow("recovery") << false << false << false << false << false << u"/recuperar"_s
                                  << u"recovery"_s;
        // The path asks for the console and the user may see it, but the temporary password has to
        // be replaced first.
        QTest::newRow("temporary password first")
            << false << true << true << false << true << u"/superadmin/resumen"_s << u"password"_s;
        QTest::newRow("admin, no company, console")
            << false << true << false << false << true << u"/superadmin/usuarios"_s << u"console"_s;
        QTest::newRow("admin, no company, bare root")
            << false << true << false << false << true << u"/superadmin"_s << u"console"_s;
        QTest::newRow("admin, no company, elsewhere")
            << false << true << false << false << true << u"/"_s << u"onboarding"_s;
        // Shares the prefix "/superadmin" without being that segment, so a bare startsWith on the
        // path would fail this row.
        QTest::newRow("admin, no company, look-alike path")
            << false << true << false << false << true << u"/superadminx"_s << u"onboarding"_s;
        QTest::newRow("not admin, no company") << false << true << false << false << false
                                               << u"/superadmin/resumen"_s << u"onboarding"_s;
        QTest::newRow("admin with company")
            << false << true << false << true << true << u"/superadmin/resumen"_s << u"workspace"_s;
    }
    void rootScreens()
    {
        QFETCH(bool, loading);
        QFETCH(bool, signedIn);
        QFETCH(bool, mustChange);
        QFETCH(bool, company);
        QFETCH(bool, platformAdmin);
        QFETCH(QString, path);
        QFETCH(QString, screen);
        // Another set of members filled by position. The third one is false in every row, so this
        // table says nothing about its effect.
        QCOMPARE(rootScreen({loading, signedIn, false, mustChange, company, platformAdmin, path}),
                 screen);
    }

    // Arriving without a company, an administrator lands on the console; later visits to the
    // onboarding (its own button) stay there.
    void rootLandings()
    {
        // The arguments are the screen being left, the one being entered, whether the user is a
        // platform administrator, and the path. An empty result means no redirection. From
        // "signin" to "onboarding" at "/" an administrator gets the console; coming from "console"
        // the result is empty, or the onboarding could never be reached from there.
        const QString console = u"/superadmin/resumen"_s;
        QCOMPARE(rootLanding(u"loading"_s, u"onboarding"_s, true, u"/"_s), console);
        QCOMPARE(rootLanding(u"signin"_s, u"onboarding"_s, true, u"/"_s), console);
        QCOMPARE(rootLanding(u"password"_s, u"onboarding"_s, true, u"/"_s), console);
        QCOMPARE(rootLanding(u"console"_s, u"onboarding"_s, true, u"/"_s), QString());
        QCOMPARE(rootLanding(u"workspace"_s, u"onboarding"_s, true, u"/"_s), QString());
        QCOMPARE(rootLanding(u"signin"_s, u"onboarding"_s, false, u"/"_s), QString());
        // An explicit path is respected: someone heading for the new company page is not diverted
        // to the console.
        QCOMPARE(rootLanding(u"signin"_s, u"onboarding"_s, true, u"/empresas/nueva"_s), QString());
        QCOMPARE(rootLanding(u"signin"_s, u"workspace"_s, true, u"/"_s), QString());
    }

    // Every route the table accepts belongs to exactly one section, whose key is its first segment.
    void sectionKeysMatchRoutes()
    {
        // Collects the keys seen so far; a repeated one fails with its name in the message.
        QSet<QString> keys;
        for (const Section &s : workspaceSections()) {
            QVERIFY2(!keys.contains(s.key), qPrintable(s.key));
            keys.insert(s.key);
            // Field 0 is the empty text before the first slash, so field 1 is the first segment:
            // "/chat" gives "chat" and "/" gives the empty key of the home section.
            QCOMPARE(s.route.section(u'/', 1, 1), s.key);
            // Checks the form of the address only: a valid qrc URL passes here without the screen
            // being loaded.
            QVERIFY(s.screen.isValid() && s.screen.scheme() == u"qrc");
            QVERIFY(!s.label.isEmpty());
        }
    }
};

// Nothing here draws, so a core application is enough and the test needs no display.
QTEST_GUILESS_MAIN(TestFrameRules)
#include "tst_framerules.moc"
