// The global search's rules: query cleaning, folding over the roster, the entries' texts and
// routes, the debounce, and the one highlight over all sections.
#include "chatevents.h"
#include "globalsearch.h"
#include "peopleroster.h"
#include "searchhighlight.h"

#include <QSignalSpy>
#include <QTest>

using namespace korvi;
using namespace korvi::messaging;
using namespace Qt::Literals::StringLiterals;

namespace {

// Job title and status can be left out: the person is then active and has no job title, which
// makes the e-mail the subtitle.
QJsonObject person(const QString &id, const QString &name, const QString &email,
                   const QString &job = {}, const QString &status = u"active"_s)
{
    return {{u"id"_s, id},
            {u"full_name"_s, name},
            {u"email"_s, email},
            {u"job_title"_s, job},
            {u"status"_s, status}};
}

// Takes one value from each entry in order, so a comparison also checks how many entries there are
// and how they are sorted.
QStringList field(const QVariantList &entries, const QString &key)
{
    QStringList out;
    for (const QVariant &e : entries)
        out << e.toMap().value(key).toString();
    return out;
}

} // namespace

// The table tests call the search rules directly, without a search object. The last two slots
// drive a GlobalSearch whose debouncer reads a clock held by the test: they set a query, move the
// clock and call poll(), so the delay is checked without waiting for it.
class TestSearch : public QObject
{
    Q_OBJECT

private slots:
    void cleaning_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("plain") << u"reunión"_s << u"reunión"_s;
        // Each removed character is replaced by a space instead of being deleted, so words on both
        // sides of a comma stay apart and the spaces at the ends remain.
        QTest::newRow("percent") << u"50%"_s << u"50 "_s;
        QTest::newRow("parentheses") << u"(ab)"_s << u" ab "_s;
        QTest::newRow("comma") << u"a,b"_s << u"a b"_s;
        // These two have a meaning in a web-search query, a phrase and an exclusion, so cleaning
        // must leave them alone.
        QTest::newRow("quotes and minus kept") << u"\"plan\" -viejo"_s << u"\"plan\" -viejo"_s;
    }
    void cleaning()
    {
        QFETCH(QString, query);
        QFETCH(QString, cleaned);
        QCOMPARE(cleanSearchQuery(query), cleaned);
    }

    void people_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        // Both the query and the names are folded, so an accent on either side does not matter:
        // "ló" finds "López" and "Lopez".
        QTest::newRow("accent in query finds both")
            << u"ló"_s << QStringList{u"Ana López"_s, u"Luis Lopez"_s};
        QTest::newRow("no accent finds both")
            << u"LOPEZ"_s << QStringList{u"Ana López"_s, u"Luis Lopez"_s};
        QTest::newRow("e-mail") << u"lu@ejemplo"_s << QStringList{u"Luis Lopez"_s};
        QTest::newRow("job title") << u"diseñadora"_s << QStringList{u"Ana López"_s};
        QTest::newRow("self marked") << u"yago"_s << QStringList{u"Yago Mar (tú)"_s};
        // Her name matches, but the suspended status keeps her out of the results.
        QTest::newRow("suspended never") << u"sara"_s << QStringList{};
        // Seven people match through their job title and the seventh, E7, is cut off.
        QTest::newRow("first six in roster order")
            << u"equipo"_s << QStringList{u"E1"_s, u"E2"_s, u"E3"_s, u"E4"_s, u"E5"_s, u"E6"_s};
    }
    void people()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        QList<QJsonObject> roster{
            person(u"1"_s, u"Ana López"_s, u"ana@ejemplo.es"_s, u"Diseñadora"_s),
            person(u"2"_s, u"Luis Lopez"_s, u"lu@ejemplo.es"_s),
            person(u"3"_s, u"Yago Mar"_s, u"ym@x.es"_s),
            person(u"4"_s, u"Sara Ruiz"_s, u"sr@x.es"_s, {}, u"suspended"_s),
        };
        for (int i = 1; i <= 7; ++i)
            roster << person(u"e%1"_s.arg(i), u"E%1"_s.arg(i), u"e%1@x.es"_s.arg(i), u"Equipo"_s);
        // The last argument is the user's own id. It belongs to Yago Mar, which is why that title
        // alone gets the "(tú)" mark.
        const QVariantList got = personEntries(roster, query, u"3"_s);
        QCOMPARE(field(got, u"title"_s), titles);
        for (const QVariant &e : got)
            QCOMPARE(e.toMap().value(u"section"_s).toString(), u"Personas"_s);
        if (query == u"LOPEZ"_s) // subtitle: job title, else e-mail
            QCOMPARE(field(got, u"subtitle"_s), (QStringList{u"Diseñadora"_s, u"lu@ejemplo.es"_s}));
    }

    void conversations_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("icon");
        QTest::newRow("public") << u"public"_s << u"#ventas"_s << u"Canal público"_s << u"hash"_s;
        QTest::newRow("private") << u"private"_s << u"#ventas"_s << u"Canal privado"_s << u"lock"_s;
        QTest::newRow("department")
            << u"department"_s << u"#ventas"_s << u"Canal de departamento"_s << u"hash"_s;
        // A group's name is shown without the # of a channel, but its icon here is still the hash.
        QTest::newRow("group without #") << u"group"_s << u"ventas"_s << u"Grupo"_s << u"hash"_s;
    }
    void conversations()
    {
        QFETCH(QString, kind);
        const QVariantMap e =
            conversationEntry({{u"id"_s, u"c1"_s}, {u"name"_s, u"ventas"_s}, {u"kind"_s, kind}});
        // QTEST compares with the named column of the current data row, so these columns need no
        // QFETCH.
        QTEST(e.value(u"title"_s).toString(), "title");
        QTEST(e.value(u"subtitle"_s).toString(), "subtitle");
        QTEST(e.value(u"icon"_s).toString(), "icon");
        QCOMPARE(e.value(u"route"_s).toString(), u"/chat/c1"_s);
    }

    void messages_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("channel") << u"public"_s << u"ventas"_s << u"#ventas"_s;
        QTest::newRow("private channel") << u"private"_s << u"rrhh"_s << u"#rrhh"_s;
        QTest::newRow("named group") << u"group"_s << u"Viaje"_s << u"Viaje"_s;
        // With no name to show, a group gets the same label as a direct conversation.
        QTest::newRow("unnamed group") << u"group"_s << QString() << u"Mensaje directo"_s;
        QTest::newRow("direct") << u"dm"_s << QString() << u"Mensaje directo"_s;
    }
    void messages()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, label);
        // Read once and used for the message, for the call and for the expected time, so a change
        // of minute during the test cannot make them differ. The entry gets the time in UTC and
        // has to show it in local time.
        const QDateTime now = QDateTime::currentDateTime();
        // Ten characters longer than the 120 the title may have, so the cut is visible.
        const QString body = QString(130, u'x');
        const QVariantMap e =
            messageEntry({{u"id"_s, u"m1"_s},
                          {u"conversation_id"_s, u"c1"_s},
                          {u"body"_s, body},
                          {u"created_at"_s, now.toUTC().toString(Qt::ISODateWithMs)},
                          {u"conversations"_s, QJsonObject{{u"name"_s, name}, {u"kind"_s, kind}}}},
                         now);
        QCOMPARE(e.value(u"title"_s).toString(), body.left(120));
        QCOMPARE(e.value(u"subtitle"_s).toString(), label + u" · "_s + now.toString(u"HH:mm"_s));
        // The route names the conversation in its path and the message in `m`, so opening it can
        // lead to that message.
        QCOMPARE(e.value(u"route"_s).toString(), u"/chat/c1?m=m1"_s);
        QCOMPARE(e.value(u"icon"_s).toString(), u"message-circle"_s);
    }

    // Where the emphasis goes: the roster's folded match, the backend's case-insensitive name
    // pattern, and the words a web-search query finds through Spanish stems.
    void highlightSpans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("mode"); // person, conversation or message
        QTest::addColumn<QString>("markup");
        // The match is found on folded text but the emphasis goes around the original letters,
        // accent included.
        QTest::newRow("person, folded")
            << u"Ana López"_s << u"lo"_s << u"person"_s << u"Ana <b>Ló</b>pez"_s;
        QTest::newRow("person, accent typed")
            << u"Luis Lopez"_s << u"LÓP"_s << u"person"_s << u"Luis <b>Lop</b>ez"_s;
        // The accent is a separate combining character here, so a query of three letters marks
        // four code units. Mapping positions one to one would cut the mark off before the p.
        QTest::newRow("person, decomposed accent kept whole")
            << u"Lo\u0301pez"_s << u"lop"_s << u"person"_s << u"<b>Lo\u0301p</b>ez"_s;
        // Matches do not overlap: in "banana" the search resumes after the first "ana", so the one
        // sharing its last letter is not marked.
        QTest::newRow("person, every occurrence")
            << u"ana banana"_s << u"ana"_s << u"person"_s << u"<b>ana</b> b<b>ana</b>na"_s;
        // The emoji takes two UTF-16 units, so the span has to start at 2, not 1.
        QTest::newRow("person, after an emoji")
            << u"😀Ana"_s << u"an"_s << u"person"_s << u"😀<b>An</b>a"_s;
        QTest::newRow("person, no match") << u"Ana"_s << u"luis"_s << u"person"_s << u"Ana"_s;
        QTest::newRow("conversation, case only")
            << u"Diseño"_s << u"DISEÑ"_s << u"conversation"_s << u"<b>Diseñ</b>o"_s;
        // Only case is folded for conversations, so "union" does not match the "unión" inside
        // "reunión". Marking it would show a match that the name pattern did not make.
        QTest::newRow("conversation, accents exact as the pattern")
            << u"reunión"_s << u"union"_s << u"conversation"_s << u"reunión"_s;
        // Spans are found in the raw text and escaping comes with the markup. Matching the escaped
        // text would also mark the a inside the ampersand's entity.
        QTest::newRow("user markup is text") << u"<b>a</b> & <i>"_s << u"a"_s << u"conversation"_s
                                             << u"&lt;b&gt;<b>a</b>&lt;/b&gt; &amp; &lt;i&gt;"_s;
        QTest::newRow("message, stem and accent")
            << u"Preparamos la reunión del lunes"_s << u"reuniones"_s << u"message"_s
            << u"Preparamos la <b>reunión</b> del lunes"_s;
        QTest::newRow("message, upper case") << u"REUNIONES mañana"_s << u"reunión"_s
                                             << u"message"_s << u"<b>REUNIONES</b> mañana"_s;
        // The words of a phrase are marked one by one, and an excluded word gets no mark even when
        // the text contains it.
        QTest::newRow("message, phrase and exclusion")
            << u"El plan anual, no el viejo"_s << u"\"plan anual\" -viejo"_s << u"message"_s
            << u"El <b>plan</b> <b>anual</b>, no el viejo"_s;
        // The article "la" is a stop word and "or" an operator, so neither leaves a stem to mark;
        // "ventas" and "compra" match the other number through their stems.
        QTest::newRow("message, stop words and or")
            << u"la venta o las compras"_s << u"la ventas or compra"_s << u"message"_s
            << u"la <b>venta</b> o las <b>compras</b>"_s;
        QTest::newRow("message, markup in the body")
            << u"<script>informe</script>"_s << u"informes"_s << u"message"_s
            << u"&lt;script&gt;<b>informe</b>&lt;/script&gt;"_s;
        // The query leaves no stem to look for, so the text comes back without emphasis.
        QTest::newRow("message, only excluded")
            << u"viejo plan"_s << u"-viejo"_s << u"message"_s << u"viejo plan"_s;
    }
    void highlightSpans()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(QString, mode);
        QList<MatchSpan> spans;
        // Messages are compared word by word through stems, while the other two modes look for the
        // query as a substring and differ only in whether accents are folded.
        if (mode == u"message"_s)
            spans = wordMatches(text, webSearchStems(query));
        else
            spans = substringMatches(text, query,
                                     mode == u"person"_s ? MatchFolding::CaseAndAccent
                                                         : MatchFolding::Case);
        QTEST(highlightMarkup(text, spans), "markup");
    }

    // The stems the backend's `spanish` configuration gives (checked against its
    // ts_lexize('spanish_stem', …)).
    void stems_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("stem");
        QTest::newRow("reuniones") << u"reuniones"_s << u"reunion"_s;
        QTest::newRow("reunión") << u"reunión"_s << u"reunion"_s;
        // The attached pronoun goes first, then the verb ending, so three letters are left.
        QTest::newRow("diciéndole") << u"diciéndole"_s << u"dic"_s;
        QTest::newRow("haciéndolo") << u"haciéndolo"_s << u"hac"_s;
        QTest::newRow("construyendo") << u"construyendo"_s << u"constru"_s;
        // Unlike "construyendo", this word is too short for its whole ending to lie in the part
        // where endings may be cut. That part starts after the third letter, so only the final o
        // goes.
        QTest::newRow("huyendo") << u"huyendo"_s << u"huyend"_s;
        QTest::newRow("esperanzas") << u"esperanzas"_s << u"esper"_s;
        QTest::newRow("románticas") << u"románticas"_s << u"romant"_s;
        QTest::newRow("amables") << u"amables"_s << u"amabl"_s;
        QTest::newRow("movimientos") << u"movimientos"_s << u"movimient"_s;
        QTest::newRow("trabajadora") << u"trabajadora"_s << u"trabaj"_s;
        QTest::newRow("creaciones") << u"creaciones"_s << u"creacion"_s;
        QTest::newRow("biología") << u"biología"_s << u"biolog"_s;
        QTest::newRow("soluciones") << u"soluciones"_s << u"solucion"_s;
        QTest::newRow("frecuencia") << u"frecuencia"_s << u"frecuenci"_s;
        QTest::newRow("rápidamente") << u"rápidamente"_s << u"rapid"_s;
        QTest::newRow("activamente") << u"activamente"_s << u"activ"_s;
        QTest::newRow("posiblemente") << u"posiblemente"_s << u"posibl"_s;
        QTest::newRow("ciudades") << u"ciudades"_s << u"ciudad"_s;
        QTest::newRow("habilidades") << u"habilidades"_s << u"habil"_s;
        QTest::newRow("activas") << u"activas"_s << u"activ"_s;
        QTest::newRow("huyeron") << u"huyeron"_s << u"huyeron"_s;
        QTest::newRow("lleguen") << u"lleguen"_s << u"lleg"_s;
        QTest::newRow("distinguen") << u"distinguen"_s << u"disting"_s;
        QTest::newRow("hablaríamos") << u"hablaríamos"_s << u"habl"_s;
        QTest::newRow("comiésemos") << u"comiésemos"_s << u"com"_s;
        QTest::newRow("hablábamos") << u"hablábamos"_s << u"habl"_s;
        QTest::newRow("comiendo") << u"comiendo"_s << u"com"_s;
        QTest::newRow("pingüinos") << u"pingüinos"_s << u"pingüin"_s;
        // The ü stays when the final e is removed, whereas the silent u of "sigue" goes with its e
        // and leaves "sig".
        QTest::newRow("averigüe") << u"averigüe"_s << u"averigü"_s;
        QTest::newRow("guerra") << u"guerra"_s << u"guerr"_s;
        QTest::newRow("sigue") << u"sigue"_s << u"sig"_s;
        QTest::newRow("sofá") << u"sofá"_s << u"sof"_s;
        QTest::newRow("árboles") << u"árboles"_s << u"arbol"_s;
        QTest::newRow("canciones") << u"canciones"_s << u"cancion"_s;
        // The noun loses more than the verb form in the next row, "planif" against "planific", so
        // the two do not share a stem.
        QTest::newRow("planificación") << u"planificación"_s << u"planif"_s;
        QTest::newRow("planificamos") << u"planificamos"_s << u"planific"_s;
        QTest::newRow("presupuestos") << u"presupuestos"_s << u"presupuest"_s;
        QTest::newRow("informe") << u"informe"_s << u"inform"_s;
    }
    void stems()
    {
        QFETCH(QString, word);
        QTEST(spanishStem(word), "stem");
    }

    // The entries carry the markup beside the plain texts the accessible names use.
    void entryMarkup()
    {
        // The query matches the job title and not the name, so the title gets no emphasis, yet its
        // angle brackets must still be escaped in the markup.
        const QVariantList people =
            personEntries({person(u"1"_s, u"Ana <López>"_s, u"a@x.es"_s, u"Jefa de ventas"_s)},
                          u"ventas"_s, u"1"_s);
        QCOMPARE(people.size(), 1);
        const QVariantMap p = people.at(0).toMap();
        QCOMPARE(p.value(u"title"_s).toString(), u"Ana <López> (tú)"_s);
        QCOMPARE(p.value(u"titleMarkup"_s).toString(), u"Ana &lt;López&gt; (tú)"_s);
        QCOMPARE(p.value(u"subtitleMarkup"_s).toString(), u"Jefa de <b>ventas</b>"_s);

        // The # is put before the name for display and stays outside the emphasis.
        const QVariantMap c = conversationEntry(
            {{u"id"_s, u"c1"_s}, {u"name"_s, u"ventas-sur"_s}, {u"kind"_s, u"public"_s}}, u"sur"_s);
        QCOMPARE(c.value(u"titleMarkup"_s).toString(), u"#ventas-<b>sur</b>"_s);

        const QDateTime now = QDateTime::currentDateTime();
        const QVariantMap m = messageEntry(
            {{u"id"_s, u"m1"_s},
             {u"conversation_id"_s, u"c1"_s},
             {u"body"_s, u"Cifras\nde ventas"_s},
             {u"created_at"_s, now.toUTC().toString(Qt::ISODateWithMs)},
             {u"conversations"_s, QJsonObject{{u"name"_s, u"a"_s}, {u"kind"_s, u"dm"_s}}}},
            now, u"venta"_s);
        QCOMPARE(m.value(u"title"_s).toString(), u"Cifras\nde ventas"_s);
        // The line break of the body becomes a space in the markup only; the plain title checked
        // above keeps it. The query "venta" marks "ventas" through the stem.
        QCOMPARE(m.value(u"titleMarkup"_s).toString(), u"Cifras de <b>ventas</b>"_s);
    }

    // Two characters then one within the delay: nothing is sent and no spinner stays. A
    // cleaned query, a roster change and a burst each restart the one timer.
    void debounce()
    {
        qint64 now = 1000;
        GlobalSearch search(nullptr, nullptr);
        search.debouncer().setClock([&now] { return now; });
        QSignalSpy started(&search, &GlobalSearch::searchStarted);

        search.setQuery(u"ab"_s);
        QVERIFY(search.pending());
        now += 100;
        // Shortening the query to one character drops the search that was waiting, not just its
        // indicator, so the poll 500 ms later finds nothing to run.
        search.setQuery(u"a"_s);
        QVERIFY(!search.pending());
        QVERIFY(search.tooShort());
        now += 500;
        search.debouncer().poll();
        QCOMPARE(started.size(), 0);

        // "(" and "%" become spaces, so "(%" is too short.
        search.setQuery(u"(%"_s);
        QVERIFY(search.tooShort());
        QVERIFY(!search.pending());

        // Set at 1600 on the test's clock. The poll at 1800 comes 200 ms later and must not start
        // anything.
        search.setQuery(u"(ab)"_s);
        now += 200;
        search.debouncer().poll();
        QCOMPARE(started.size(), 0); // 200 ms is not yet 220
        org::PeopleRoster roster(nullptr, nullptr);
        // The roster is registered from the event loop, so the test lets it run. The test's clock
        // stands still at 1800 meanwhile, and that is when the delay starts again.
        QTRY_COMPARE(org::PeopleHub::instance()->roster(), &roster);
        // At 1900 the query is 300 ms old, more than the delay, but the roster change is only 100
        // ms old.
        now += 100;
        search.debouncer().poll();
        QCOMPARE(started.size(), 0); // the roster change restarted the timer
        now += GlobalSearch::kDebounceMs;
        search.debouncer().poll();
        QCOMPARE(started.size(), 1);
        // Cleaning turned "(ab)" into "ab" with a space on each side; the signal carries it
        // trimmed.
        QCOMPARE(started.at(0).at(0).toString(), u"ab"_s);
        QVERIFY(!search.pending());
        QVERIFY(search.searched());
    }

    // One highlight over all entries, stopping at both ends; opening a person closes first,
    // then raises `korvi:person` with the user id.
    void highlightAndOpen()
    {
        qint64 now = 1000;
        org::PeopleRoster roster(nullptr, nullptr);
        QTRY_COMPARE(org::PeopleHub::instance()->roster(), &roster);
        // All three names begin with "Mar", so the query below finds each of them, and they keep
        // this order in the results.
        roster.setPeople({person(u"u1"_s, u"Marta Gil"_s, u"m@x.es"_s),
                          person(u"u2"_s, u"Mario Paz"_s, u"mp@x.es"_s),
                          person(u"u3"_s, u"Marina Sol"_s, u"ms@x.es"_s)});
        ChatEvents *events = ChatEvents::instance();
        GlobalSearch search(nullptr, events);
        search.debouncer().setClock([&now] { return now; });
        search.setQuery(u"mar"_s);
        now += GlobalSearch::kDebounceMs;
        search.debouncer().poll();
        QCOMPARE(search.entries().size(), 3);
        // The first entry is highlighted as soon as there are results, so activating needs no move
        // first.
        QCOMPARE(search.highlight(), 0);
        search.move(-1);
        QCOMPARE(search.highlight(), 0);
        // Three moves from entry 0 would reach 3, but the last index is 2, and the highlight
        // neither passes it nor wraps to the top.
        search.move(1);
        search.move(1);
        search.move(1);
        QCOMPARE(search.highlight(), 2);

        // Both signals write to one list, which makes their relative order visible. Two separate
        // spies would show only that each was raised.
        QStringList order;
        connect(&search, &GlobalSearch::closeRequested, this, [&order] { order << u"close"_s; });
        connect(events, &ChatEvents::person, this,
                [&order](const QString &id) { order << u"person:"_s + id; });
        // The signals arrive during this call, because sender and receiver share a thread, so the
        // list can be compared at once. Entry 2 is Marina Sol, hence u3.
        search.activate(search.highlight());
        QCOMPARE(order, (QStringList{u"close"_s, u"person:u3"_s}));

        // Opening again starts empty.
        search.reset();
        QCOMPARE(search.query(), QString());
        QVERIFY(search.entries().isEmpty());
        QVERIFY(!search.searched());
    }
};

// Nothing here needs a window, so the tests run on a core application; its event loop still serves
// the waits for the roster.
QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
