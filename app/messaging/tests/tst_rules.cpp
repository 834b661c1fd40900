/*
 * Checks the messaging rules as plain functions: grouping and counting conversation rows, titles,
 * channel names, who may create or change what, and the debouncer. Cases with many variants are
 * data tables, where a `_data` slot fills the columns and the slot of the same name runs once per
 * row. Grouping and unread counts get their JSON rows through the normalizing functions first, as
 * the list itself does. The debouncer is tested twice, against a clock the test moves by hand and
 * against the real timer.
 */
#include "conversationrules.h"
#include "debouncer.h"

#include <QTest>

using namespace korvi::messaging;
using namespace Qt::Literals::StringLiterals;

namespace {
// The defaults give a row with nothing unread and no mute, so tests that look at neither can leave
// them out. Name and unread are raw JSON values so that a null or a numeric string can be passed.
QJsonObject conv(const QString &id, const QString &kind, const QJsonValue &name, bool member,
                 const QJsonValue &unread = 0, bool muted = false)
{
    return QJsonObject{{u"id"_s, id},         {u"kind"_s, kind},
                       {u"name"_s, name},     {u"is_member"_s, member},
                       {u"unread"_s, unread}, {u"muted"_s, muted}};
}

// Keeps the order of the rows, so one comparison checks both which rows were chosen and how they
// were sorted.
QStringList ids(const QList<QJsonObject> &rows)
{
    QStringList out;
    for (const auto &r : rows)
        out << r.value(u"id"_s).toString();
    return out;
}
} // namespace

class TestRules : public QObject
{
    Q_OBJECT

private slots:
    // Channels by name (Spanish collation, null as empty), direct rows in backend order,
    // browsable count from public and department channels not joined (never private ones).
    void grouping()
    {
        // The joined channels are listed out of alphabetical order and the direct rows as g1, d1,
        // g0, so sorting the wrong section, or not sorting the channels, changes the result.
        const QList<QJsonObject> rows = normalizeSummaries(QJsonArray{
            conv(u"g1"_s, u"group"_s, QJsonValue::Null, true),
            conv(u"c-zeta"_s, u"public"_s, u"zeta"_s, true),
            conv(u"c-null"_s, u"private"_s, QJsonValue::Null, true),
            conv(u"c-nandu"_s, u"department"_s, u"ñandú"_s, true),
            conv(u"c-nube"_s, u"public"_s, u"nube"_s, true),
            conv(u"c-arbol"_s, u"private"_s, u"árbol"_s, true),
            conv(u"d1"_s, u"dm"_s, QJsonValue::Null, true),
            conv(u"b1"_s, u"public"_s, u"ventas"_s, false),
            conv(u"b2"_s, u"department"_s, u"finanzas"_s, false),
            conv(u"x1"_s, u"private"_s, u"secreto"_s, false),
            conv(u"x2"_s, u"group"_s, QJsonValue::Null, false),
            conv(u"g0"_s, u"group"_s, u"Almuerzo"_s, true),
        });
        const GroupedConversations g = groupConversations(rows);
        // The null name sorts first as an empty string, "árbol" sorts under a, and "ñandú" comes
        // after "nube" because ñ is a letter of its own after n. A plain comparison by code point
        // would put both accented names after "zeta".
        QCOMPARE(ids(g.channels),
                 (QStringList{u"c-null"_s, u"c-arbol"_s, u"c-nube"_s, u"c-nandu"_s, u"c-zeta"_s}));
        QCOMPARE(ids(g.direct), (QStringList{u"g1"_s, u"d1"_s, u"g0"_s}));
        // Four rows are not joined, but the private channel x1 and the group x2 do not count,
        // which leaves b1 and b2.
        QCOMPARE(g.browsable, 2);
        QCOMPARE(ids(browsableChannels(rows, QString())), (QStringList{u"b1"_s, u"b2"_s}));
        // The filter ignores case, so "VEN" finds "ventas".
        QCOMPARE(ids(browsableChannels(rows, u"VEN"_s)), QStringList{u"b1"_s});
        // Typing the exact name of a private channel must not reveal it: x1 matches the text but
        // is left out by its kind.
        QCOMPARE(ids(browsableChannels(rows, u"secreto"_s)), QStringList());
    }

    // Muted rows and rows not joined add nothing; numeric strings count as numbers.
    void unread_data()
    {
        QTest::addColumn<QJsonValue>("unread");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("counted");
        QTest::addColumn<bool>("pill");
        QTest::newRow("number") << QJsonValue(3) << true << false << 3 << true;
        QTest::newRow("numeric string") << QJsonValue(u"12"_s) << true << false << 12 << true;
        QTest::newRow("zero") << QJsonValue(u"0"_s) << true << false << 0 << false;
        QTest::newRow("muted with unread") << QJsonValue(5) << true << true << 0 << false;
        // The two functions differ here: the total skips a row that is not joined, while
        // showsUnread looks at the count and the mute and still says yes.
        QTest::newRow("not a member") << QJsonValue(4) << false << false << 0 << true;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Null) << true << false << 0 << false;
    }
    void unread()
    {
        QFETCH(QJsonValue, unread);
        QFETCH(bool, member);
        QFETCH(bool, muted);
        QFETCH(int, counted);
        QFETCH(bool, pill);
        const QJsonObject row =
            normalizeSummary(conv(u"c"_s, u"public"_s, u"x"_s, member, unread, muted));
        // A second row with a fixed count of 2 shows that a skipped row does not stop the sum. For
        // "numeric string" the total is 12 + 2 = 14, for "muted with unread" it is 0 + 2 = 2.
        const QJsonObject other =
            normalizeSummary(conv(u"o"_s, u"dm"_s, QJsonValue::Null, true, u"2"_s));
        QCOMPARE(unreadTotal({row, other}), counted + 2);
        QCOMPARE(showsUnread(row), pill);
    }

    void titles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonValue>("name");
        QTest::addColumn<QString>("partner"); // "-": not in the roster
        QTest::addColumn<QStringList>("firstNames");
        QTest::addColumn<QString>("title");
        QTest::newRow("dm in roster") << u"dm"_s << QJsonValue(QJsonValue::Null) << u"Ana Díaz"_s
                                      << QStringList() << u"Ana Díaz"_s;
        QTest::newRow("dm missing") << u"dm"_s << QJsonValue(QJsonValue::Null) << u"-"_s
                                    << QStringList() << u"Mensaje directo"_s;
        QTest::newRow("named group") << u"group"_s << QJsonValue(u"Almuerzo"_s) << u"-"_s
                                     << QStringList{u"Ana"_s} << u"Almuerzo"_s;
        // An empty name counts as no name, just like null, so the title falls back to the first
        // names joined by commas.
        QTest::newRow("group by names") << u"group"_s << QJsonValue(u""_s) << u"-"_s
                                        << QStringList{u"Ana"_s, u"Beto"_s} << u"Ana, Beto"_s;
        QTest::newRow("unnamed group in the list")
            << u"group"_s << QJsonValue(QJsonValue::Null) << u"-"_s << QStringList() << u"Grupo"_s;
        QTest::newRow("channel") << u"private"_s << QJsonValue(u"proyecto-andes"_s) << u"-"_s
                                 << QStringList() << u"proyecto-andes"_s;
        // A channel has no generic title to fall back on, unlike a direct conversation or a group;
        // the result is an empty string.
        QTest::newRow("channel without name")
            << u"public"_s << QJsonValue(QJsonValue::Null) << u"-"_s << QStringList() << QString();
    }
    void titles()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonValue, name);
        QFETCH(QString, partner);
        QFETCH(QStringList, firstNames);
        QFETCH(QString, title);
        // The "-" marker becomes an empty optional, which keeps "partner not found" distinct from
        // a partner whose name is empty.
        const auto p = partner == u"-" ? std::nullopt : std::optional<QString>(partner);
        QCOMPARE(conversationTitle(kind, name, p, firstNames), title);
    }

    void slugs_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("error");
        const QString tooShort = u"El nombre debe tener al menos 2 caracteres."_s;
        // The outer spaces are trimmed before inner ones become dashes, otherwise the slug would
        // begin and end with a dash; the exclamation marks are dropped.
        QTest::newRow("spaces and marks")
            << u"  Proyecto Andes 2025!!  "_s << u"proyecto-andes-2025"_s << QString();
        QTest::newRow("spanish letters kept")
            << u"Diseño Ñandú"_s << u"diseño-ñandú"_s << QString();
        QTest::newRow("hash alone") << u"#"_s << QString() << tooShort;
        QTest::newRow("leading hash dropped") << u"#ventas"_s << u"ventas"_s << QString();
        // A run of mixed whitespace gives a single dash, not one per character.
        QTest::newRow("whitespace runs") << u"a \t\n b"_s << u"a-b"_s << QString();
        QTest::newRow("underscore and dash") << u"Q3_plan-b"_s << u"q3_plan-b"_s << QString();
        // Lower case gives "pingüino çà"; the space becomes a dash, then ç and à are dropped. The
        // dash stays at the end because nothing trims it afterwards.
        QTest::newRow("ü kept, other accents dropped")
            << u"Pingüino Çà"_s << u"pingüino-"_s << QString();
        QTest::newRow("one letter") << u" x "_s << u"x"_s << tooShort;
    }
    void slugs()
    {
        QFETCH(QString, input);
        QFETCH(QString, slug);
        QFETCH(QString, error);
        QCOMPARE(channelSlug(input), slug);
        // The length check gets the slug, not the typed text: " x " has three characters but its
        // slug has one, so it is refused.
        QCOMPARE(newChannelError(u"public"_s, channelSlug(input), QString()), error);
    }

    void newChannelValidation()
    {
        // A department channel needs a unit besides a valid name. The same call with a unit id
        // passes, as the next check shows.
        QCOMPARE(newChannelError(u"department"_s, u"ventas"_s, QString()),
                 u"Elige el departamento, área o equipo."_s);
        QCOMPARE(newChannelError(u"department"_s, u"ventas"_s, u"unit-1"_s), QString());
        // The name is checked before the unit.
        QCOMPARE(newChannelError(u"department"_s, u"v"_s, QString()),
                 u"El nombre debe tener al menos 2 caracteres."_s);
    }

    void renames()
    {
        // A renamed channel is trimmed, lowered and dashed like a new one, whereas the group name
        // further down is only trimmed and keeps its capitals and spaces.
        QCOMPARE(renamedName(u"public"_s, u"  Nuevo Nombre "_s), QJsonValue(u"nuevo-nombre"_s));
        QCOMPARE(renamedName(u"private"_s, u"Año #1!"_s),
                 QJsonValue(u"año-#1!"_s)); // no removal, no length check
        QCOMPARE(renamedName(u"group"_s, u"  Equipo Sur "_s), QJsonValue(u"Equipo Sur"_s));
        // A group may lose its name: blank text is stored as null, which the title rules then
        // replace with a fallback.
        QCOMPARE(renamedName(u"group"_s, u"   "_s), QJsonValue(QJsonValue::Null));
        QCOMPARE(textOrNull(QString()), QJsonValue(QJsonValue::Null));
        // Text that is not empty comes back as it is, outer spaces included, so a caller that
        // wants it trimmed must do that first.
        QCOMPARE(textOrNull(u" tema "_s), QJsonValue(u" tema "_s));
    }

    void creationGates_data()
    {
        QTest::addColumn<QStringList>("perms");
        QTest::addColumn<QString>("roleKey");
        QTest::addColumn<int>("unitsLed");
        QTest::addColumn<QString>("allowed"); // kinds: p(ublic) r(private) d(epartment) g(roup)
                                              // m(dm), then * for any unit
        QTest::newRow("worker") << QStringList() << u"worker"_s << 0 << u"gm"_s;
        // The creation permission opens public and private channels but not department ones;
        // leading a unit, in the next row, does the reverse.
        QTest::newRow("creator") << QStringList{u"channels.create"_s} << u"worker"_s << 0
                                 << u"prgm"_s;
        QTest::newRow("unit lead") << QStringList() << u"worker"_s << 1 << u"dgm"_s;
        QTest::newRow("channel moderator")
            << QStringList{u"channels.manage"_s} << u"admin"_s << 0 << u"dgm*"_s;
        QTest::newRow("structure manager")
            << QStringList{u"structure.manage"_s} << u"admin"_s << 0 << u"dgm*"_s;
        // A guest loses even groups, which a plain worker may create, and keeps only direct
        // conversations.
        QTest::newRow("guest") << QStringList() << u"guest"_s << 0 << u"m"_s;
    }
    void creationGates()
    {
        QFETCH(QStringList, perms);
        QFETCH(QString, roleKey);
        QFETCH(int, unitsLed);
        QFETCH(QString, allowed);
        Gate g{perms, roleKey, unitsLed};
        QString got;
        const QList<std::pair<QChar, QString>> kinds{{u'p', u"public"_s},
                                                     {u'r', u"private"_s},
                                                     {u'd', u"department"_s},
                                                     {u'g', u"group"_s},
                                                     {u'm', u"dm"_s}};
        // The letters are appended in the order of this list, so the `allowed` strings must use
        // the same order: p, r, d, g, m.
        for (const auto &[letter, kind] : kinds) {
            if (g.canCreateKind(kind))
                got += letter;
        }
        // Asked apart from the kinds, because a unit lead may create department channels without
        // being free to choose any unit: that row expects "dgm" with no star.
        if (g.choosesAnyUnit())
            got += u'*';
        QCOMPARE(got, allowed);
    }

    void memberGates_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("moderates");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("removeOther");
        QTest::addColumn<bool>("settings");
        // The kind outranks the role here: moderating a direct conversation gives no right to add,
        // remove or open settings.
        QTest::newRow("dm moderator") << u"dm"_s << true << false << false << false;
        // In a public channel or a group a plain viewer may add people, while private and
        // department channels require a moderator for that. Removing others is refused to viewers
        // in all four kinds.
        QTest::newRow("public viewer") << u"public"_s << false << true << false << false;
        QTest::newRow("private viewer") << u"private"_s << false << false << false << false;
        QTest::newRow("department viewer") << u"department"_s << false << false << false << false;
        QTest::newRow("group viewer") << u"group"_s << false << true << false << false;
        QTest::newRow("private moderator") << u"private"_s << true << true << true << true;
        QTest::newRow("department moderator") << u"department"_s << true << true << true << true;
    }
    void memberGates()
    {
        QFETCH(QString, kind);
        QFETCH(bool, moderates);
        QFETCH(bool, add);
        QFETCH(bool, removeOther);
        QFETCH(bool, settings);
        QCOMPARE(canAddMembers(kind, moderates), add);
        QCOMPARE(canRemoveMember(kind, moderates, false), removeOther);
        // The last argument says that the member is the user. It must refuse even for moderators,
        // so it is checked on each row whatever the other columns say.
        QVERIFY(!canRemoveMember(kind, moderates, true)); // never oneself
        QCOMPARE(canOpenSettings(kind, moderates), settings);
    }

    void moderationAndRoleLines()
    {
        // Either source is enough: the managing permission with a plain member role, or the role
        // of owner or admin with no permissions. The permission to create channels does not count.
        QVERIFY(canModerate({u"channels.manage"_s}, u"member"_s));
        QVERIFY(canModerate({}, u"owner"_s));
        QVERIFY(canModerate({}, u"admin"_s));
        QVERIFY(!canModerate({u"channels.create"_s}, u"member"_s));
        // The role in the conversation wins over the job title; a plain member shows the job
        // title, or nothing when there is none.
        QCOMPARE(memberRoleLine(u"owner"_s, u"Contadora"_s), u"Creador"_s);
        QCOMPARE(memberRoleLine(u"admin"_s, QString()), u"Administrador"_s);
        QCOMPARE(memberRoleLine(u"member"_s, u"Contadora"_s), u"Contadora"_s);
        QCOMPARE(memberRoleLine(u"member"_s, QString()), QString());
    }

    // Non-archived units only; without a managing key only the units the user leads.
    void departmentChoice()
    {
        // The three units cover the cases: u1 is led by the user, u2 has no lead, and u3 is led by
        // the user but archived.
        const QJsonArray units{QJsonObject{{u"id"_s, u"u1"_s},
                                           {u"name"_s, u"Finanzas"_s},
                                           {u"lead_user_id"_s, u"me"_s},
                                           {u"is_archived"_s, false}},
                               QJsonObject{{u"id"_s, u"u2"_s},
                                           {u"name"_s, u"Legal"_s},
                                           {u"lead_user_id"_s, QJsonValue::Null},
                                           {u"is_archived"_s, false}},
                               QJsonObject{{u"id"_s, u"u3"_s},
                                           {u"name"_s, u"Viejo"_s},
                                           {u"lead_user_id"_s, u"me"_s},
                                           {u"is_archived"_s, true}}};
        const auto unitIds = [](const QJsonArray &a) {
            QStringList out;
            for (const auto &v : a)
                out << v.toObject().value(u"id"_s).toString();
            return out;
        };
        QCOMPARE(unitIds(departmentUnits(units, true, u"me"_s)), (QStringList{u"u1"_s, u"u2"_s}));
        // Without the managing key u2 drops out because the user does not lead it, and u3 stays
        // out because it is archived.
        QCOMPARE(unitIds(departmentUnits(units, false, u"me"_s)), QStringList{u"u1"_s});
        // The count also leaves out archived units: the user leads u1 and u3, yet the answer is 1.
        // Otherwise leading nothing but an archived unit would open department channels.
        QCOMPARE(unitsLedBy(units, u"me"_s), 1);
        QCOMPARE(unitsLedBy(units, u"other"_s), 0);
    }

    // Ten triggers inside 300 ms: one action, 300 ms after the last one.
    void debounceBurst()
    {
        qint64 now = 0;
        int fired = 0;
        Debouncer d(300, [&] { ++fired; });
        // The debouncer reads the time from this variable, so the test decides when the delay is
        // over without waiting.
        d.setClock([&] { return now; });
        // The triggers fall at 0, 25, up to 225 ms, and the clock stands at 250 after the loop.
        // The delay counts from the last trigger, so the action is due at 225 + 300 = 525.
        for (int i = 0; i < 10; ++i) {
            d.trigger();
            now += 25;
            d.poll(); // the timer of an earlier trigger firing early changes nothing
        }
        QCOMPARE(fired, 0);
        // One millisecond before the deadline, at 524, nothing may run; at 525 it must, so the
        // limit itself counts as elapsed.
        now = 225 + 299;
        d.poll();
        QCOMPARE(fired, 0);
        now = 225 + 300;
        d.poll();
        QCOMPARE(fired, 1);
        // Once the action has run, a further poll does not repeat it; a new trigger is needed.
        d.poll();
        QCOMPARE(fired, 1);
        d.trigger();
        d.cancel();
        // Far beyond the 300 ms delay, so only the cancel can explain that the count stays at 1.
        now += 1000;
        d.poll();
        QCOMPARE(fired, 1);
    }

    // With the real timer, a burst still collapses into one action.
    void debounceRealTimer()
    {
        int fired = 0;
        Debouncer d(30, [&] { ++fired; });
        for (int i = 0; i < 10; ++i)
            d.trigger();
        QTRY_COMPARE_WITH_TIMEOUT(fired, 1, 2000);
        // Waits twice the delay after the first action, long enough for a second one left over
        // from the burst to show up.
        QTest::qWait(60);
        QCOMPARE(fired, 1);
    }
};

QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
