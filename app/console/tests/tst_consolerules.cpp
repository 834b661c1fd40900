// The console's rules without a window: typed units, budget meters, paths and gate, and the
// lines the pages write from the backend's rows.
#include "consolemodels.h"
#include "consolerules.h"
#include "platformdata.h"
#include "platformpeople.h"
#include "platformsupport.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace korvi::console;
using namespace Qt::Literals::StringLiterals;

namespace {
// Text that isn't valid JSON gives an empty object and no error, so a typo in a literal shows up
// as missing values in the comparison that follows.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}
// The same for arrays: invalid text gives an empty array.
QJsonArray array(const char *json)
{
    return QJsonDocument::fromJson(json).array();
}
} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in `_data` is no test itself:
// it fills the table whose rows the slot of the same name then gets one at a time through QFETCH.
class TestConsoleRules : public QObject
{
    Q_OBJECT

private slots:
    // What a person types in a limit field and what is stored.
    void typedUnits_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("whole");
        QTest::addColumn<qint64>("bytes");
        // The byte column is the rounded whole number times this, not the typed decimal times
        // this: 12.7 must give 13 * 1048576 = 13631488 and not 13316915.
        const qint64 mb = 1048576;
        QTest::newRow("decimal rounds up") << u"12.7"_s << qint64(13) << 13 * mb;
        // Rounding to the nearest even number would give 2 here, so this row fixes the direction
        // of a half.
        QTest::newRow("half rounds away") << u"2.5"_s << qint64(3) << 3 * mb;
        // The comma is a decimal mark, not a thousands separator: 12,4 is read as 12.4 and rounds
        // down to 12.
        QTest::newRow("decimal comma") << u"12,4"_s << qint64(12) << 12 * mb;
        // A negative limit is clamped to 0, not refused and not turned positive.
        QTest::newRow("negative is 0") << u"-5"_s << qint64(0) << qint64(0);
        QTest::newRow("not a number") << u"mucho"_s << qint64(0) << qint64(0);
        // The whole text has to be a number. The leading 12 isn't picked out of "12 MB".
        QTest::newRow("number then text") << u"12 MB"_s << qint64(0) << qint64(0);
        QTest::newRow("blank") << u"  "_s << qint64(0) << qint64(0);
        QTest::newRow("spaces around") << u" 1024 "_s << qint64(1024) << 1024 * mb;
        // 5120 MB is 5368709120 bytes, more than 32 bits hold, so this row fails if the product is
        // ever computed in a plain int.
        QTest::newRow("free tier") << u"5120"_s << qint64(5120) << 5120 * mb;
    }
    void typedUnits()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, whole);
        QFETCH(qint64, bytes);
        // Both functions get the same text, so the number shown and the bytes saved can't round
        // differently.
        QCOMPARE(cleanWholeNumber(typed), whole);
        QCOMPARE(bytesFromTyped(typed), bytes);
    }

    void storedBytesShownInMegabytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("mb");
        QTest::newRow("1 GB") << qint64(1073741824) << qint64(1024);
        // 524288 is exactly half of 1048576 and gives 1, while one byte less in the next row gives
        // 0.
        QTest::newRow("half a MB rounds up") << qint64(524288) << qint64(1);
        QTest::newRow("just under half") << qint64(524287) << qint64(0);
        QTest::newRow("50 MB") << qint64(52428800) << qint64(50);
    }
    void storedBytesShownInMegabytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, mb);
        // The second comparison takes the shown number through the save path and back: 50 becomes
        // 52428800 bytes and must be shown as 50 again.
        QCOMPARE(megabytesShown(bytes), mb);
        // What is shown and saved again does not drift.
        QCOMPARE(megabytesShown(bytesFromTyped(QString::number(mb))), mb);
    }

    // The bodies both saves send: whole numbers, MB as bytes, the unedited column kept.
    void limitUpdates()
    {
        // Some of the numbers arrive as JSON text and some as JSON numbers, and apply() must take
        // both. The getters return text ready for the edit fields, with bytes turned into MB:
        // 104857600 / 1048576 = 100.
        ConsumptionLimits limits;
        limits.apply(object(R"({"provider":"livekit_cloud","monthly_minutes_budget":5000,
                                "monthly_gb_budget":50,"max_participants":10,
                                "max_token_minutes":"240"})"),
                     object(R"({"total_budget_bytes":"1073741824","org_quota_bytes":104857600,
                                "max_file_bytes":52428800,
                                "monthly_egress_budget_bytes":5368709120})"));
        QCOMPARE(limits.minutes(), u"5000"_s);
        QCOMPARE(limits.totalMb(), u"1024"_s);
        QCOMPARE(limits.companyMb(), u"100"_s);
        QCOMPARE(limits.egressMb(), u"5120"_s);
        // The typed values follow the same cleaning as the limit fields: "4999.6" rounds to 5000
        // and "-3" becomes 0.
        const QJsonObject video =
            limits.videoUpdate(u"livekit_selfhosted"_s, u"4999.6"_s, u"-3"_s, u"8"_s);
        QCOMPARE(video.value(u"provider"_s).toString(), u"livekit_selfhosted"_s);
        QCOMPARE(video.value(u"monthly_minutes_budget"_s).toInteger(), 5000);
        QCOMPARE(video.value(u"monthly_gb_budget"_s).toInteger(), 0);
        QCOMPARE(video.value(u"max_participants"_s).toInteger(), 8);
        // This column isn't among the arguments, so it has to come from the row given to apply().
        // It goes back as the text "240", in the type it arrived in.
        QCOMPARE(video.value(u"max_token_minutes"_s).toString(), u"240"_s);
        // Static, so it needs no loaded limits: the four columns come from the four arguments.
        // "12.7" becomes 13 MB and "x" becomes 0.
        const QJsonObject files =
            ConsumptionLimits::filesUpdate(u"1024"_s, u"12.7"_s, u"50"_s, u"x"_s);
        QCOMPARE(files.value(u"total_budget_bytes"_s).toInteger(), 1073741824);
        QCOMPARE(files.value(u"org_quota_bytes"_s).toInteger(), 13 * kMegabyte);
        QCOMPARE(files.value(u"max_file_bytes"_s).toInteger(), 50 * kMegabyte);
        QCOMPARE(files.value(u"monthly_egress_budget_bytes"_s).toInteger(), 0);
    }

    void budgetMeters_data()
    {
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("budget");
        QTest::addColumn<double>("percent");
        QTest::addColumn<QString>("tone");
        // A budget of 0 would be a division by zero. The meter has to stay at 0 in the calm tone
        // even with 500 used.
        QTest::newRow("budget 0 whatever was used") << 500.0 << 0.0 << 0.0 << u"primary"_s;
        // A negative budget is handled like 0.
        QTest::newRow("no budget") << 0.0 << -1.0 << 0.0 << u"primary"_s;
        QTest::newRow("below 80") << 79.0 << 100.0 << 79.0 << u"primary"_s;
        // Both limits include their own value: 80 already warns and 95 is already danger.
        QTest::newRow("80 warns") << 80.0 << 100.0 << 80.0 << u"warning"_s;
        // 949 of 1000 is 94.9. The tone is taken from the unrounded percentage; rounding to 95
        // first would turn this row into danger.
        QTest::newRow("94.9 still warns") << 949.0 << 1000.0 << 94.9 << u"warning"_s;
        QTest::newRow("95 is danger") << 95.0 << 100.0 << 95.0 << u"danger"_s;
        // 300 of 100 is 300 %, cut to 100 so the bar can't overflow, and the tone stays danger.
        QTest::newRow("over budget stops at 100") << 300.0 << 100.0 << 100.0 << u"danger"_s;
    }
    void budgetMeters()
    {
        QFETCH(double, used);
        QFETCH(double, budget);
        QFETCH(double, percent);
        QFETCH(QString, tone);
        // Comparing doubles with QCOMPARE allows a tiny relative difference, so 94.9 needn't match
        // to the last bit.
        QCOMPARE(budgetPercent(used, budget), percent);
        QCOMPARE(percentTone(budgetPercent(used, budget)), tone);
    }

    // Numbers as text, video absent or present, and the figures' units.
    void overviewMeterLines()
    {
        // Mixes numbers and numeric text on purpose, as the meters must read either form.
        const QJsonObject withVideo = object(R"({
            "video": {"provider": "livekit_cloud", "minutes": "4123.6", "minutes_budget": 5000,
                      "est_gb": 55.66, "gb_budget": "50"},
            "storage": {"used": "536870912", "budget": 1073741824, "egress_month": 0,
                        "egress_budget": 0}})");
        const QList<BudgetMeter> m = overviewMeters(withVideo);
        QCOMPARE(m.size(), 4);
        QCOMPARE(m.at(0).label, u"Video (LiveKit Cloud) · minutos"_s);
        // The point separates thousands here: 4123.6 minutes round to 4124 and are written 4.124.
        QCOMPARE(m.at(0).line, u"4.124 min de 5.000 min presupuestados"_s);
        // 4123.6 / 5000 is 82.47 %, shown as 82 and past the warning limit of 80.
        QCOMPARE(m.at(0).percentText, u"82 %"_s);
        QCOMPARE(m.at(0).tone, u"warning"_s);
        QCOMPARE(m.at(1).label, u"Video · transferencia estimada"_s);
        // In the GB figures the point is the decimal mark, with one decimal: 55.66 becomes 55.7.
        QCOMPARE(m.at(1).line, u"55.7 GB de 50.0 GB presupuestados"_s);
        // 55.66 of 50 is about 111 %, so the meter stops at 100 while the line still shows the
        // real figure.
        QCOMPARE(m.at(1).percent, 100.0);
        QCOMPARE(m.at(2).label, u"Almacenamiento de archivos"_s);
        // 536870912 is half of 1073741824.
        QCOMPARE(m.at(2).percentText, u"50 %"_s);
        QCOMPARE(m.at(3).label, u"Descargas de archivos (estimación)"_s);
        // The egress budget is 0, which again means 0 % and no division.
        QCOMPARE(m.at(3).percentText, u"0 %"_s);

        const QJsonObject selfHosted = object(R"({"video": {"provider": "livekit_selfhosted"},
                                                  "storage": {}})");
        QCOMPARE(overviewMeters(selfHosted).at(0).label, u"Video (LiveKit propio) · minutos"_s);
        // A null video drops both video meters, leaving the two for storage and downloads.
        QCOMPARE(overviewMeters(object(R"({"video": null, "storage": {}})")).size(), 2);
    }

    void alertLines()
    {
        // A fixed instant keeps the relative times independent of the clock of the machine running
        // the tests: 11:55 to 12:00 is always 5 minutes.
        const QDateTime now = QDateTime::fromString(u"2026-12-20T12:00:00Z"_s, Qt::ISODate);
        const AlertLine a = alertLine(object(R"({"threshold": 95, "kind": "egress",
            "month": "2026-12-01", "created_at": "2026-12-20T11:55:00Z"})"),
                                      now);
        QCOMPARE(a.thresholdText, u"95 %"_s);
        QCOMPARE(a.tone, u"danger"_s);
        QCOMPARE(a.text, u" · Descargas del mes (diciembre 2026)"_s);
        QCOMPARE(a.when, u"Hace 5 minutos"_s);
        // An unknown kind is written as it came, so a new one from the backend still gives a
        // readable line. No created_at is needed, as just the text is compared.
        QCOMPARE(
            alertLine(object(R"({"threshold": 80, "kind": "cpu", "month": "2026-03-01"})"), now)
                .text,
            u" · cpu (marzo 2026)"_s);
    }

    void paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("ticket");
        // The resolved path and the parsed section differ on purpose: the bare root resolves to
        // the summary page, yet parsing it gives an empty section, as for an unknown path.
        QTest::newRow("bare root")
            << u"/superadmin"_s << u"/superadmin/resumen"_s << QString() << QString();
        QTest::newRow("root with slash")
            << u"/superadmin/"_s << u"/superadmin/resumen"_s << QString() << QString();
        QTest::newRow("unknown") << u"/superadmin/nada"_s << u"/superadmin/resumen"_s << QString()
                                 << QString();
        // A second segment is refused below "empresas"; of the rows here, it is accepted below
        // "soporte".
        QTest::newRow("below a section")
            << u"/superadmin/empresas/x"_s << u"/superadmin/resumen"_s << QString() << QString();
        // A third segment makes the whole path unknown. It doesn't fall back to ticket t1.
        QTest::newRow("deeper ticket")
            << u"/superadmin/soporte/t1/x"_s << u"/superadmin/resumen"_s << QString() << QString();
        QTest::newRow("known") << u"/superadmin/consumo"_s << u"/superadmin/consumo"_s
                               << u"consumo"_s << QString();
        // The trailing slash is removed from the resolved path as well, so both spellings end at
        // the same address.
        QTest::newRow("trailing slash")
            << u"/superadmin/planes/"_s << u"/superadmin/planes"_s << u"planes"_s << QString();
        QTest::newRow("ticket") << u"/superadmin/soporte/abc"_s << u"/superadmin/soporte/abc"_s
                                << u"soporte"_s << u"abc"_s;
    }
    void paths()
    {
        QFETCH(QString, path);
        QFETCH(QString, resolved);
        QFETCH(QString, section);
        QFETCH(QString, ticket);
        QCOMPARE(resolveConsolePath(path), resolved);
        QCOMPARE(parseConsolePath(path).section, section);
        QCOMPARE(parseConsolePath(path).ticketId, ticket);
    }

    void sectionsAndGate()
    {
        QStringList labels;
        for (const ConsoleSection &s : consoleSections()) {
            labels << s.label;
            // Each listed section must also be known to the path parser, so adding one to the list
            // alone fails here.
            QCOMPARE(parseConsolePath(u"/superadmin/"_s + s.key).section, s.key);
        }
        // Compares order as well as wording.
        QCOMPARE(labels,
                 (QStringList{u"Resumen"_s, u"Empresas"_s, u"Planes"_s, u"Usuarios"_s, u"Soporte"_s,
                              u"Solicitudes de acceso"_s, u"Consumo y límites"_s,
                              u"Superadministradores"_s, u"Auditoría de plataforma"_s}));
        QVERIFY(consoleAllowed(true));
        QVERIFY(!consoleAllowed(false));
    }

    void accountForms_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("org");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("ready");
        // The company is optional, and without one no role is asked for.
        QTest::newRow("no company") << u"Ana"_s << u"ana@x.cl"_s << QString() << QString() << true;
        // The name is measured after trimming: " A " has three characters but counts as one.
        QTest::newRow("one-letter name")
            << u" A "_s << u"ana@x.cl"_s << QString() << QString() << false;
        // The part after the @ needs a dot.
        QTest::newRow("no dot after @")
            << u"Ana"_s << u"ana@x"_s << QString() << QString() << false;
        QTest::newRow("space inside")
            << u"Ana"_s << u"ana maria@x.cl"_s << QString() << QString() << false;
        QTest::newRow("two @") << u"Ana"_s << u"a@b@x.cl"_s << QString() << QString() << false;
        // Spaces around the address are forgiven, unlike the one inside it two rows above.
        QTest::newRow("address trimmed")
            << u"Ana"_s << u" ana@x.cl "_s << QString() << QString() << true;
        // With a company chosen, the role becomes mandatory; the next row differs just by having
        // one.
        QTest::newRow("company without role")
            << u"Ana"_s << u"ana@x.cl"_s << u"o1"_s << QString() << false;
        QTest::newRow("company with role")
            << u"Ana"_s << u"ana@x.cl"_s << u"o1"_s << u"r1"_s << true;
    }
    void accountForms()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, org);
        QFETCH(QString, role);
        QFETCH(bool, ready);
        QCOMPARE(accountFormReady(name, email, org, role), ready);
    }

    void createBody()
    {
        // Without a company the role is dropped, even though "r1" was passed. The name keeps its
        // spaces and the address its capital letters, as nothing is cleaned here. Whole objects
        // are compared, so an extra key would fail too.
        QCOMPARE(createAccountBody(u" Ana "_s, u"Ana@X.cl"_s, {}, u"r1"_s),
                 object(R"({"full_name": " Ana ", "email": "Ana@X.cl"})"));
        QCOMPARE(createAccountBody(u"Ana"_s, u"a@x.cl"_s, u"o1"_s, u"r1"_s),
                 object(R"({"full_name": "Ana", "email": "a@x.cl", "org_id": "o1",
                            "role_id": "r1"})"));
    }

    void searchText()
    {
        QVERIFY(!searchReady(u"an"_s));
        // Five characters typed, two after trimming: padding doesn't reach the minimum of three.
        QVERIFY(!searchReady(u"an   "_s));
        QVERIFY(searchReady(u" ana"_s));
    }

    void rolePreselection_data()
    {
        QTest::addColumn<QByteArray>("roles");
        QTest::addColumn<QString>("chosen");
        // The worker role wins by its key, not its position: it is in the middle, so neither
        // "first" nor "last" would pass.
        QTest::newRow("worker") << QByteArray(
                                       R"([{"id":"o","key":"owner"},{"id":"w","key":"worker"},
                              {"id":"g","key":"guest"}])")
                                << u"w"_s;
        // The null key must be read without trouble, as the fallback lands on that very role.
        QTest::newRow("no worker: the last")
            << QByteArray(R"([{"id":"o","key":"owner"},{"id":"c","key":null}])") << u"c"_s;
        // With no roles the answer is an empty id, so nothing is preselected.
        QTest::newRow("none") << QByteArray("[]") << QString();
    }
    void rolePreselection()
    {
        QFETCH(QByteArray, roles);
        QFETCH(QString, chosen);
        QCOMPARE(preselectedRole(array(roles.constData())), chosen);
    }

    void accountLines()
    {
        // An active membership shows just the role, while a suspended one adds its status inside
        // the same brackets.
        QCOMPARE(accountCompanies(array(R"([{"org":"Andesur","role":"Trabajador","status":"active"},
            {"org":"Brisamar","role":"Invitado","status":"suspended"}])")),
                 u"Andesur (Trabajador), Brisamar (Invitado, suspendido)"_s);
        // No companies gives words rather than an empty end of line.
        QCOMPARE(accountCompanies({}), u"sin empresa"_s);
        const QDateTime now = QDateTime::fromString(u"2026-12-20T12:00:00Z"_s, Qt::ISODate);
        // Null for the last sign-in means the account has never been used, which is written
        // "nunca" and not as a date.
        const QString never = accountLine(
            object(R"({"created_at":"2026-12-04T12:00:00Z","last_sign_in_at":null,"orgs":[]})"),
            now);
        QCOMPARE(never, u"Alta 4 dic 2026 · último acceso nunca · sin empresa"_s);
        const QString recent = accountLine(object(R"({"created_at":"2026-12-04T12:00:00Z",
                       "last_sign_in_at":"2026-12-20T11:55:00Z","orgs":[]})"),
                                           now);
        // Just the part about the last access is checked; the full line is printed if it fails.
        QVERIFY2(recent.contains(u"último acceso hace 5 minutos"_s), qPrintable(recent));
        QCOMPARE(sessionsText(2), u"2 sesión(es)"_s);
        QCOMPARE(sessionsClosedText(1), u"1 sesión(es) cerrada(s)"_s);
    }

    void companiesAndPlans()
    {
        // A null limit means unlimited, not 0.
        QCOMPARE(planLimitText(QJsonValue(QJsonValue::Null)), u"Personas ilimitadas"_s);
        QCOMPARE(planLimitText(QJsonValue(25)), u"Hasta 25 personas"_s);
        // Without a limit the count stands alone; the next row adds " / 10" and gives both numbers
        // as text.
        QCOMPARE(membersText(object(R"({"members":7,"max_members":null})")), u"7"_s);
        QCOMPARE(membersText(object(R"({"members":"7","max_members":"10"})")), u"7 / 10"_s);
        // A missing owner address becomes a dash, so the line keeps its shape.
        QCOMPARE(companyOwnerLine(object(R"({"owner_email":null,
                                              "created_at":"2026-03-15T12:00:00Z"})")),
                 u"— · desde 15 mar 2026"_s);
        // The input is out of order on purpose: unlimited, 50, 10. The rows must come out by
        // rising limit with the unlimited plan last, so "inicio" moves from the end to the front.
        const QList<QVariantMap> rows = planRows(array(R"([
            {"id":"ilimitado","name":"Ilimitado","max_members":null},
            {"id":"pyme","name":"Pyme","max_members":50},
            {"id":"inicio","name":"Inicio","max_members":"10"}])"));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).value(u"title"_s).toString(), u"Inicio (inicio)"_s);
        QCOMPARE(rows.at(0).value(u"maxText"_s).toString(), u"10"_s);
        QCOMPARE(rows.at(2).value(u"limitText"_s).toString(), u"Personas ilimitadas"_s);
        // For the unlimited plan the edit text is empty, while limitText spells the meaning out.
        QCOMPARE(rows.at(2).value(u"maxText"_s).toString(), QString());
    }

    void auditLines_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("line");
        // The full shape of a line: who, what, company, then the reason in quotes, each joined by
        // a middle dot.
        QTest::newRow("suspension with company and reason")
            << QByteArray(R"({"action":"platform.org_suspended","actor":{"full_name":"Patricia"},
                 "org":{"trade_name":"Andesur"},"metadata":{"reason":"Impago"}})")
            << u"Patricia suspendió una empresa · Andesur · «Impago»"_s;
        // A null actor is written as "Sistema", and a null company adds neither a dash nor a stray
        // separator.
        QTest::newRow("system, e-mail")
            << QByteArray(R"({"action":"platform.admin_added","actor":null,"org":null,
                 "metadata":{"email":"a@x.cl"}})")
            << u"Sistema nombró a un superadministrador · a@x.cl"_s;
        // The action's code is shown when no wording is known for it. The number 3 and the null
        // must be skipped rather than printed, and the `org` key is absent altogether.
        QTest::newRow("unknown action raw, non-text metadata ignored")
            << QByteArray(R"({"action":"platform.other","actor":{"full_name":"P"},
                 "metadata":{"email":3,"reason":null}})")
            << u"P platform.other"_s;
    }
    void auditLines()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, line);
        QCOMPARE(auditLine(object(entry.constData())), line);
    }

    void supportAndRequests()
    {
        QCOMPARE(ticketStatusLabel(u"in_progress"_s), u"En curso"_s);
        QCOMPARE(ticketStatusTone(u"resolved"_s), u"success"_s);
        QCOMPARE(ticketStatusTone(u"closed"_s), u"muted"_s);
        const QDateTime now = QDateTime::fromString(u"2026-12-20T12:00:00Z"_s, Qt::ISODate);
        // A ticket with a null company starts with a dash.
        QCOMPARE(ticketListLine(object(R"({"priority":"urgent","updated_at":"2026-12-20T11:55:00Z",
                                            "org":null})"),
                                now),
                 u"— · prioridad urgente · hace 5 minutos"_s);
        const QVariantMap staff = staffMessageRow(
            object(R"({"is_staff":true,"author":{"full_name":"Patricia"},"body":"Hola",
                       "created_at":"2026-12-20T12:00:00Z"})"));
        // The comparison stops before the time, which makes up the rest of the heading.
        QVERIFY(staff.value(u"heading"_s).toString().startsWith(u"Soporte KORVI (Patricia) · "_s));
        // A member with no author record gets the generic name. created_at is absent too, and the
        // row must still be built.
        const QVariantMap member =
            staffMessageRow(object(R"({"is_staff":false,"author":null,"body":"Hola"})"));
        QVERIFY(member.value(u"heading"_s).toString().startsWith(u"Usuario · "_s));

        QCOMPARE(requestKindLabel(u"contact"_s), u"Contacto"_s);
        QCOMPARE(requestKindLabel(u"access"_s), u"Acceso"_s);
        // An unknown kind falls back to "Acceso" instead of showing its raw text.
        QCOMPARE(requestKindLabel(u"otra"_s), u"Acceso"_s);
        QCOMPARE(requestStatusLabel(u"discarded"_s), u"Descartada"_s);
        // A null phone leaves no separator at the end of the line.
        QCOMPARE(requestContactLine(object(R"({"full_name":"Ana","email":"a@x.cl","phone":null})")),
                 u"Ana · a@x.cl"_s);
        QCOMPARE(
            requestContactLine(object(R"({"full_name":"Ana","email":"a@x.cl","phone":"+56 9"})")),
            u"Ana · a@x.cl · +56 9"_s);
        // The company size goes in brackets after the name.
        QCOMPARE(requestOriginLine(object(R"({"kind":"contact","company":"Andesur",
                                               "company_size":"11-50",
                                               "created_at":"2026-12-20T11:55:00Z"})"),
                                   now),
                 u"Contacto · Andesur (11-50) · Hace 5 minutos"_s);
        // Here created_at is absent, so the line ends after the company, with no relative time and
        // no loose separator.
        QCOMPARE(requestOriginLine(object(R"({"kind":"access","company":null})"), now),
                 u"Acceso · sin empresa"_s);
    }

    // A reload keeps the rows it still has (their delegates stay): only the changed stretch is
    // removed and inserted, values of kept rows are reported changed, and nothing resets.
    void rowsReloadInPlace_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<bool>("changed");
        const QStringList ab{u"a"_s, u"b"_s};
        const QStringList abc{u"a"_s, u"b"_s, u"c"_s};
        // "a" and "b" match from the end, so just "n" is inserted. "changed" is true in the rows
        // where "b" is kept, because the test renames it.
        QTest::newRow("new at the top")
            << ab << QStringList{u"n"_s, u"a"_s, u"b"_s} << 0 << 1 << true;
        QTest::newRow("one gone") << abc << QStringList{u"a"_s, u"c"_s} << 1 << 0 << false;
        // Neither the first nor the last ids agree (a/c and c/b), so no stretch is kept: all three
        // rows go and come back. "b" gets its new name by being inserted, hence no change signal.
        QTest::newRow("moved to the top")
            << abc << QStringList{u"c"_s, u"a"_s, u"b"_s} << 3 << 3 << false;
        // Nothing moves, but the renamed "b" must still be reported.
        QTest::newRow("same rows") << ab << ab << 0 << 0 << true;
        QTest::newRow("from empty") << QStringList{} << QStringList{u"a"_s} << 0 << 1 << false;
        QTest::newRow("to empty") << ab << QStringList{} << 2 << 0 << false;
    }
    void rowsReloadInPlace()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, removed);
        QFETCH(int, inserted);
        QFETCH(bool, changed);
        // Builds rows whose subject is the id plus a tag, so "a" with tag "1" has the subject
        // "a1".
        const auto rows = [](const QStringList &ids, const QString &tag) {
            QList<QVariantMap> out;
            for (const QString &id : ids)
                out << QVariantMap{{u"id"_s, id}, {u"subject"_s, id + tag}};
            return out;
        };
        RowModel model({"id", "subject"});
        model.setRows(rows(before, u"1"_s));
        // The spies are created after the first setRows(), so that filling doesn't count.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // "b" is also renamed: a kept row reports its new value.
        QList<QVariantMap> next = rows(after, u"1"_s);
        for (QVariantMap &row : next) {
            if (row.value(u"id"_s) == u"b"_s)
                row[u"subject"_s] = u"b2"_s;
        }
        model.setRows(next);
        // Whatever signals were sent, the final content must equal the new list exactly, order
        // included.
        QCOMPARE(model.rows(), next);
        QCOMPARE(resets.size(), 0);
        // Arguments 1 and 2 are the first and last row, both inclusive, hence the + 1: rows 0 to 2
        // make 3. Summing over the signals makes the count independent of how the model groups
        // them.
        int removedRows = 0;
        for (const auto &args : removes)
            removedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
        int insertedRows = 0;
        for (const auto &args : inserts)
            insertedRows += args.at(2).toInt() - args.at(1).toInt() + 1;
        QCOMPARE(removedRows, removed);
        QCOMPARE(insertedRows, inserted);
        // The signals are counted here, not the rows: the single renamed row must give exactly
        // one.
        QCOMPARE(changes.size(), changed ? 1 : 0);
    }
};

// Runs with a core application and no window system, which is enough for rules and models and lets
// the tests run on a machine without a display.
QTEST_GUILESS_MAIN(TestConsoleRules)
#include "tst_consolerules.moc"
