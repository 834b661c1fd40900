// The administration rules as tables: who manages whom, the roles one may give, the sections
// each user sees, device labels, audit details and the form checks.
#include "adminrules.h"
#include "memberrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace korvi;
using namespace Qt::Literals::StringLiterals;

namespace {
// Four ranks, 100, 80, 50 and 10, with one-letter ids to keep the expected lists short. "Líder"
// has no key, so the rules must get by with its id and rank.
QList<org::RoleChoice> companyRoles()
{
    // Given out of order: the rules sort by rank.
    return {{u"w"_s, u"worker"_s, u"Colaborador"_s, 10, true, {}},
            {u"o"_s, u"owner"_s, u"Propietario"_s, 100, true, {}},
            {u"a"_s, u"admin"_s, u"Administrador"_s, 80, true, {}},
            {u"l"_s, QString(), u"Líder"_s, 50, false, {}}};
}
// Reduces roles to their ids, so one QCOMPARE checks both which roles were chosen and their order.
QStringList ids(const QList<org::RoleChoice> &roles)
{
    QStringList out;
    for (const auto &r : roles)
        out.append(r.id);
    return out;
}
} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus `_data`. The column names
// and types there must match the QFETCH lines, or the fetch aborts the test.
class TestAdminRules : public QObject
{
    Q_OBJECT

private slots:
    // The rows pin one rule: with members.manage, a rank of 100 or more manages anybody else, and
    // a lower rank manages strictly lower ranks. So 100 against 100 passes while 50 against 50
    // does not.
    void managePerson_data()
    {
        QTest::addColumn<bool>("membersManage");
        QTest::addColumn<int>("selfRank");
        QTest::addColumn<QString>("personId");
        QTest::addColumn<int>("personRank");
        QTest::addColumn<bool>("expected");
        QTest::newRow("owner manages another owner") << true << 100 << u"b"_s << 100 << true;
        QTest::newRow("above 100 manages all") << true << 120 << u"b"_s << 110 << true;
        QTest::newRow("lower rank") << true << 80 << u"b"_s << 50 << true;
        QTest::newRow("equal rank below 100") << true << 50 << u"b"_s << 50 << false;
        QTest::newRow("higher rank") << true << 50 << u"b"_s << 80 << false;
        // Uses the id "me", which managePerson() passes as the user's own, so rank 100 alone would
        // have allowed it.
        QTest::newRow("never oneself") << true << 100 << u"me"_s << 100 << false;
        QTest::newRow("no members.manage") << false << 100 << u"b"_s << 10 << false;
    }
    void managePerson()
    {
        QFETCH(bool, membersManage);
        QFETCH(int, selfRank);
        QFETCH(QString, personId);
        QFETCH(int, personRank);
        QFETCH(bool, expected);
        QCOMPARE(org::mayManagePerson(membersManage, u"me"_s, selfRank, personId, personRank),
                 expected);
    }

    // For each rank: the roles it may give, those offered in an invitation, the index preselected
    // there, and the list for editing a person who is a leader now.
    void roleChoices_data()
    {
        QTest::addColumn<int>("rank");
        QTest::addColumn<QStringList>("assignable");
        QTest::addColumn<QStringList>("invite");
        QTest::addColumn<int>("defaultInvite");
        QTest::addColumn<QStringList>("editForLeader");
        // Rank 100 may give its own rank, the owner role included, but an invitation leaves the
        // owner role out. Index 2 of a, l, w is the worker role.
        QTest::newRow("owner") << 100 << QStringList{u"o"_s, u"a"_s, u"l"_s, u"w"_s}
                               << QStringList{u"a"_s, u"l"_s, u"w"_s} << 2
                               << QStringList{u"o"_s, u"a"_s, u"l"_s, u"w"_s};
        // Below 100 a role must rank strictly lower: 80 keeps 50 and 10 and drops the equal 80.
        QTest::newRow("admin") << 80 << QStringList{u"l"_s, u"w"_s} << QStringList{u"l"_s, u"w"_s}
                               << 1 << QStringList{u"l"_s, u"w"_s};
        // The person's own role stays offered even when the user may not give it.
        QTest::newRow("leader") << 50 << QStringList{u"w"_s} << QStringList{u"w"_s} << 0
                                << QStringList{u"l"_s, u"w"_s};
        // Nothing ranks below 10, so both lists are empty and the default index is -1, which
        // callers must not use as a position.
        QTest::newRow("lowest") << 10 << QStringList{} << QStringList{} << -1
                                << QStringList{u"l"_s};
    }
    void roleChoices()
    {
        QFETCH(int, rank);
        QFETCH(QStringList, assignable);
        QFETCH(QStringList, invite);
        QFETCH(int, defaultInvite);
        QFETCH(QStringList, editForLeader);
        QCOMPARE(ids(org::assignableRoles(companyRoles(), rank)), assignable);
        const auto options = org::inviteRoles(companyRoles(), rank);
        QCOMPARE(ids(options), invite);
        QCOMPARE(org::defaultInviteRole(options), defaultInvite);
        // The last argument is the person's current role. It is what keeps "l" in the list for
        // rank 50 and rank 10.
        QCOMPARE(ids(org::editRoles(companyRoles(), rank, u"l"_s)), editForLeader);
    }

    // Neither role carries the worker key, so the default falls back to the lowest rank: sorted
    // 60, 20, that is index 1.
    void defaultWithoutWorker()
    {
        const QList<org::RoleChoice> roles{{u"x"_s, {}, u"X"_s, 60, false, {}},
                                           {u"y"_s, {}, u"Y"_s, 20, false, {}}};
        QCOMPARE(org::defaultInviteRole(org::inviteRoles(roles, 100)), 1); // the lowest
    }

    // Support is visible without a permission. Each user is sent to the first entry of the visible
    // list, so the order of the lists matters as much as their content.
    void sections_data()
    {
        QTest::addColumn<QStringList>("perms");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QString>("redirectFromAdmin");
        QTest::newRow("worker") << QStringList{} << QStringList{u"soporte"_s}
                                << u"/admin/soporte"_s;
        // This permission opens no administration section by itself, so the result equals the
        // worker's.
        QTest::newRow("structure only") << QStringList{u"structure.manage"_s}
                                        << QStringList{u"soporte"_s} << u"/admin/soporte"_s;
        // One key that opens a section also brings the summary, which then takes over as the
        // landing page.
        QTest::newRow("audit key")
            << QStringList{u"audit.view"_s}
            << QStringList{u"resumen"_s, u"auditoria"_s, u"soporte"_s} << u"/admin/resumen"_s;
        QTest::newRow("two keys") << QStringList{u"members.manage"_s, u"sessions.manage"_s}
                                  << QStringList{u"resumen"_s, u"usuarios"_s, u"sesiones"_s,
                                                 u"soporte"_s}
                                  << u"/admin/resumen"_s;
        // The one row with org.manage, and the one where "empresa" and "configuracion" appear.
        QTest::newRow("owner") << QStringList{u"org.manage"_s, u"members.manage"_s,
                                              u"roles.manage"_s, u"audit.view"_s,
                                              u"sessions.manage"_s}
                               << QStringList{u"resumen"_s,  u"empresa"_s,       u"usuarios"_s,
                                              u"roles"_s,    u"configuracion"_s, u"auditoria"_s,
                                              u"sesiones"_s, u"soporte"_s}
                               << u"/admin/resumen"_s;
    }
    void sections()
    {
        QFETCH(QStringList, perms);
        QFETCH(QStringList, visible);
        QFETCH(QString, redirectFromAdmin);
        const QStringList shown = admin::visibleSections(perms);
        QCOMPARE(shown, visible);
        // The bare address and an unknown section are treated alike: both lead to the first
        // visible section. An empty result means "stay where you are".
        QCOMPARE(admin::adminRedirect(u"/admin"_s, shown), redirectFromAdmin);
        QCOMPARE(admin::adminRedirect(u"/admin/nada"_s, shown), redirectFromAdmin);
        // Leaving for another screen is never pulled back.
        QCOMPARE(admin::adminRedirect(u"/chat/abc"_s, shown), QString());
        // Shares its first letters with /admin but is another path, so a plain prefix comparison
        // would fail here.
        QCOMPARE(admin::adminRedirect(u"/administrar"_s, shown), QString());
        // A visible section and the pages below it stay.
        QCOMPARE(admin::adminRedirect(u"/admin/soporte/123"_s, shown), QString());
        // Skipped for the owner, who does see this section and would get an empty redirect.
        if (!shown.contains(u"roles"_s))
            QCOMPARE(admin::adminRedirect(u"/admin/roles"_s, shown), redirectFromAdmin);
    }

    // Sessions and roles share the rank rule of managePerson(), with one addition: a person
    // missing from the roster counts as rank 100. Rank 80 is therefore refused and rank 100
    // accepted.
    void sessionsAndRoles_data()
    {
        QTest::addColumn<int>("selfRank");
        QTest::addColumn<int>("otherRank"); // -1: not in the roster
        QTest::addColumn<bool>("manageSession");
        QTest::addColumn<bool>("editRole");
        QTest::newRow("owner, owner role") << 100 << 100 << true << true;
        QTest::newRow("lower") << 50 << 10 << true << true;
        QTest::newRow("equal") << 50 << 50 << false << false;
        QTest::newRow("missing counts as 100") << 80 << -1 << false << false;
        QTest::newRow("owner, missing") << 100 << -1 << true << true;
    }
    void sessionsAndRoles()
    {
        QFETCH(int, selfRank);
        QFETCH(int, otherRank);
        QFETCH(bool, manageSession);
        QFETCH(bool, editRole);
        // The table cannot hold an optional, so -1 stands for one without a value.
        const std::optional<int> rank = otherRank < 0 ? std::nullopt : std::optional(otherRank);
        QCOMPARE(admin::sessionManageable(u"me"_s, selfRank, u"b"_s, rank), manageSession);
        // Runs for each row, with the same rank as the other person, to show that rank plays no
        // part in closing one's own sessions.
        QVERIFY(admin::sessionManageable(u"me"_s, selfRank, u"me"_s, rank)); // one's own
        QCOMPARE(admin::roleEditable(u"custom"_s, rank.value_or(100), selfRank), editRole);
        // The owner role stays locked by its key: a rank of 200 would otherwise beat 100.
        QVERIFY(!admin::roleEditable(u"owner"_s, 100, 200));
    }

    // The highest rank a new role may have is one below the user's, and at most 99: 50 gives 49,
    // 150 gives 99. The proposed rank is 40 unless that limit is lower, as with 30, which gives
    // 29.
    void rankBounds()
    {
        QCOMPARE(admin::newRoleRank(50), 40);
        QCOMPARE(admin::roleRankMax(50), 49);
        QCOMPARE(admin::newRoleRank(30), 29);
        QCOMPARE(admin::roleRankMax(100), 99);
        QCOMPARE(admin::roleRankMax(150), 99);
    }

    void deviceLabel_data()
    {
        QTest::addColumn<QString>("agent");
        QTest::addColumn<QString>("label");
        QTest::newRow("none") << QString() << u"Dispositivo desconocido"_s;
        // An Edge agent also names Chrome and Safari, so Edge has to be recognised before them.
        QTest::newRow("edge on windows")
            << u"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
               "Chrome/120.0 Safari/537.36 Edg/120.0"_s
            << u"Edge · Windows"_s;
        // Two overlaps in one string: Android agents also say Linux, and Chrome's also say Safari.
        QTest::newRow("chrome on android")
            << u"Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile "
               "Safari/537.36"_s
            << u"Chrome · Android"_s;
        QTest::newRow("node") << u"node-fetch/1.0 (+https://github.com/bitinn/node-fetch)"_s
                              << u"Script / API"_s;
        QTest::newRow("app") << u"Korvi-Workspace/1.0 (Linux)"_s << u"App KORVI · Linux"_s;
        QTest::newRow("safari mac")
            << u"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) Version/17.0 Safari/605.1.15"_s
            << u"Safari · macOS"_s;
        // With neither a known browser nor a known system the label is the generic word alone,
        // without the dot and second half.
        QTest::newRow("unknown") << u"curl/8.0"_s << u"Navegador"_s;
    }
    void deviceLabel()
    {
        QFETCH(QString, agent);
        QFETCH(QString, label);
        QCOMPARE(admin::deviceLabel(agent), label);
    }

    // The rows fix the order of preference: email before name, name before subject, and fields
    // before status. A value of the wrong type is passed over as if it were absent.
    void auditDetail_data()
    {
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QString>("detail");
        QTest::newRow("email first") << u"{\"email\":\"a@b.cl\",\"name\":\"Ana\"}"_s << u"a@b.cl"_s;
        QTest::newRow("name") << u"{\"name\":\"Ana\",\"subject\":\"x\"}"_s << u"Ana"_s;
        QTest::newRow("non-text email skipped")
            << u"{\"email\":3,\"subject\":\"Caída\"}"_s << u"Caída"_s;
        QTest::newRow("fields") << u"{\"fields\":[\"rol\",\"cargo\"],\"status\":\"x\"}"_s
                                << u"Campos: rol, cargo"_s;
        QTest::newRow("status") << u"{\"status\":\"closed\"}"_s << u"Estado: closed"_s;
        QTest::newRow("count") << u"{\"count\":3}"_s << u"3 sesión(es)"_s;
        QTest::newRow("nothing") << u"{}"_s << QString();
    }
    void auditDetail()
    {
        QFETCH(QString, metadata);
        QFETCH(QString, detail);
        // Text that does not parse yields an empty object, the same input as the "nothing" row; a
        // slip in the table shows up as an empty detail.
        QCOMPARE(admin::auditDetail(QJsonDocument::fromJson(metadata.toUtf8()).object()), detail);
    }

    void auditTypesAndDays()
    {
        // Read by position, so inserting a type before the fifth breaks this check. Both the
        // singular and the plural prefix are needed to catch all session actions.
        QCOMPARE(admin::auditTypes().at(4).label, u"Sesiones"_s);
        QCOMPARE(admin::auditTypes().at(4).patterns,
                 (QStringList{u"session.%"_s, u"sessions.%"_s}));
        // From local midnight to exactly 24 hours later: 24 × 60 × 60 × 1000 = 86,400,000 ms. This
        // holds on a date without a clock change in the machine's time zone.
        const QDate day(2026, 3, 9);
        QCOMPARE(admin::auditFrom(day).toLocalTime().time(), QTime(0, 0));
        QCOMPARE(admin::auditFrom(day).msecsTo(admin::auditUntil(day)), 86400000);
    }

    void tokenSession()
    {
        // Encoded as the middle part of a JWT is: the URL alphabet, without trailing padding. The
        // parts around it are filler, so the id must come from the payload alone.
        const QByteArray payload =
            QByteArray(R"({"sub":"u","session_id":"s-1"})")
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        QCOMPARE(admin::tokenSessionId(u"h."_s + QString::fromLatin1(payload) + u".sig"_s),
                 u"s-1"_s);
        // Text without dots and a middle part that is not base64 both give an empty id.
        QCOMPARE(admin::tokenSessionId(u"not-a-token"_s), QString());
        QCOMPARE(admin::tokenSessionId(u"a.%%%.b"_s), QString());
    }

    // `kind` selects the function under test, and `input` holds its arguments: one for domains,
    // three for company, two for logo and ticket. A row with too few would index past the list's
    // end.
    void forms_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QString>("expected");
        // Blanks and commas both separate, a leading @ is dropped and empty pieces vanish, so the
        // double comma adds no entry.
        QTest::newRow("domains cleaned")
            << u"domains"_s << QStringList{u" @aurora.cl ,, aurora.com  otra.cl"_s}
            << u"aurora.cl|aurora.com|otra.cl"_s;
        QTest::newRow("domains empty") << u"domains"_s << QStringList{u"  "_s} << QString();
        // Trimmed, the trade name is a single character, which is too short although the field is
        // not empty.
        QTest::newRow("short trade name")
            << u"company"_s << QStringList{u" A "_s, u"Aurora SpA"_s, QString()}
            << u"Nombre comercial y razón social son obligatorios."_s;
        // The address has an @ but no dot after it, which is enough to refuse it.
        QTest::newRow("bad contact e-mail")
            << u"company"_s << QStringList{u"Aurora"_s, u"Aurora SpA"_s, u"hola@aurora"_s}
            << u"Correo de contacto no válido."_s;
        QTest::newRow("company fine")
            << u"company"_s << QStringList{u"Aurora"_s, u"Aurora SpA"_s, u"hola@aurora.cl"_s}
            << QString();
        // The limit is inclusive: 5 × 1024 × 1024 = 5,242,880 bytes pass, and one byte more fails
        // in the next row. The upper-case extension counts as PNG.
        QTest::newRow("logo 5 MB png")
            << u"logo"_s << QStringList{u"logo.PNG"_s, u"5242880"_s} << QString();
        QTest::newRow("logo too big") << u"logo"_s << QStringList{u"a.png"_s, u"5242881"_s}
                                      << u"El logo no puede superar 5 MB."_s;
        QTest::newRow("logo gif") << u"logo"_s << QStringList{u"a.gif"_s, u"10"_s}
                                  << u"Usa una imagen PNG, JPG, WEBP o SVG."_s;
        // Five characters as typed but two once trimmed, so the minimum of three applies to the
        // trimmed text.
        QTest::newRow("ticket subject") << u"ticket"_s << QStringList{u" ab  "_s, u"texto"_s}
                                        << u"Escribe un asunto (mínimo 3 caracteres)."_s;
        QTest::newRow("ticket body")
            << u"ticket"_s << QStringList{u"Caída"_s, u"  "_s} << u"Describe tu solicitud."_s;
    }
    void forms()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, input);
        QFETCH(QString, expected);
        // The cleaned domains are joined with a bar to fit the single text column; the other kinds
        // compare the error message, empty when the form is fine.
        if (kind == u"domains")
            QCOMPARE(admin::parseInviteDomains(input[0]).join(u'|'), expected);
        else if (kind == u"company")
            QCOMPARE(admin::companyFormError(input[0], input[1], input[2]), expected);
        else if (kind == u"logo")
            QCOMPARE(admin::logoError(admin::logoContentType(input[0]), input[1].toLongLong()),
                     expected);
        else
            QCOMPARE(admin::newTicketError(input[0], input[1]), expected);
    }

    void logoPaths()
    {
        // The stored name keeps just the extension of the chosen file, in lower case; a name
        // without one gets png.
        QCOMPARE(admin::logoPath(u"org"_s, u"Marca.SVG"_s, u"u1"_s), u"org/logo-u1.svg"_s);
        QCOMPARE(admin::logoPath(u"org"_s, u"marca"_s, u"u1"_s), u"org/logo-u1.png"_s);
    }

    void reportingLine()
    {
        // A reports to B, B to A: each shown once; C reports to A.
        const QJsonObject a{
            {u"id"_s, u"a"_s}, {u"manager_user_id"_s, u"b"_s}, {u"status"_s, u"active"_s}};
        const QJsonObject b{
            {u"id"_s, u"b"_s}, {u"manager_user_id"_s, u"a"_s}, {u"status"_s, u"active"_s}};
        const QJsonObject c{
            {u"id"_s, u"c"_s}, {u"manager_user_id"_s, u"a"_s}, {u"status"_s, u"active"_s}};
        // Reports to A like B and C do, but is suspended, so directReports() must leave D out.
        const QJsonObject d{
            {u"id"_s, u"d"_s}, {u"manager_user_id"_s, u"a"_s}, {u"status"_s, u"suspended"_s}};
        const QHash<QString, QJsonObject> byId{{u"a"_s, a}, {u"b"_s, b}, {u"c"_s, c}, {u"d"_s, d}};
        QCOMPARE(org::reportingChain(byId, u"a"_s), QStringList{u"b"_s});
        // The chain lists the top manager first. C leads to A, A to B, and B back to A, who is
        // already listed, so the walk ends with B, A.
        QCOMPARE(org::reportingChain(byId, u"c"_s), (QStringList{u"b"_s, u"a"_s}));
        QCOMPARE(org::directReports({a, b, c, d}, u"a"_s), (QStringList{u"b"_s, u"c"_s}));
        // A long chain stops after six people.
        QHash<QString, QJsonObject> chain;
        // Person i reports to i + 1, ten links in all. Starting from 0 the walk keeps 1 to 6, and
        // since the nearest manager comes last, "1" closes the list.
        for (int i = 0; i < 10; ++i)
            chain.insert(QString::number(i), {{u"manager_user_id"_s, QString::number(i + 1)}});
        chain.insert(u"10"_s, {});
        QCOMPARE(org::reportingChain(chain, u"0"_s).size(), 6);
        QCOMPARE(org::reportingChain(chain, u"0"_s).last(), u"1"_s);
    }

    void link() { QCOMPARE(org::invitationLink(u"ab12"_s), u"korvi://invite?token=ab12"_s); }
};

// The rules need no window, so the test runs on a plain core application.
QTEST_GUILESS_MAIN(TestAdminRules)
#include "tst_adminrules.moc"
