/*
 * Checks that query builder chains turn into the right request line, headers and body, and that a
 * dead connection is reported as a network error. Two static tables hold the cases: a row has a
 * label, a function that extends a fresh builder, and the expected output. The _data slots
 * register row numbers, and the matching test slots fetch a number, run that row's function on
 * base() and compare the result. Those table tests inspect builders without sending anything. The
 * network test is the one that really calls out, to a local port that nobody listens on.
 */
#include "authclient.h"
#include "backendclient.h"
#include "functionsclient.h"
#include "querybuilder.h"
#include "storageclient.h"

#include <QTcpServer>
#include <QTest>
#include <QTimeZone>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace korvi::backend;

namespace {

using Build = std::function<QueryBuilder(QueryBuilder)>;

// A read case: build is applied to base(), and the encoded query must equal expected byte for
// byte, parameter order included.
struct UrlCase
{
    const char *name;
    Build build;
    const char *expected; // the encoded query string
};

// Options for writes that want the affected rows back; the cases using it expect both
// return=representation in Prefer and select=* in the query.
WriteOptions returningRows()
{
    WriteOptions o;
    o.returning = Returning::Representation;
    return o;
}

// The client pointer is null, so these builders can be inspected but must not be executed.
QueryBuilder base()
{
    return QueryBuilder(nullptr, u"people"_s);
}

// Built once on first use and kept until exit, so the references and name pointers handed to the
// test rows stay valid.
const QList<UrlCase> &urlCases()
{
    static const QList<UrlCase> cases = {
        {"select with embed and fk hint",
         [](QueryBuilder q) {
             // The space after the comma lies outside quotes and is dropped, so the output starts
             // with *%2Cauthor and not *%2C+author.
             return q.select(u"*, author:profiles!messages_author_id_fkey(full_name)"_s);
         },
         "select=*%2Cauthor%3Aprofiles%21messages_author_id_fkey%28full_name%29"},
        {"select keeps spaces inside quotes",
         [](QueryBuilder q) { return q.select(u"id, \"full name\""_s); },
         "select=id%2C%22full+name%22"},
        {"reserved characters in eq",
         [](QueryBuilder q) { return q.eq(u"name"_s, u"a,b&c+d%e=f#g"_s); },
         "select=*&name=eq.a%2Cb%26c%2Bd%25e%3Df%23g"},
        {"unicode and spaces", [](QueryBuilder q) { return q.eq(u"name"_s, u"Ñandú café"_s); },
         "select=*&name=eq.%C3%91and%C3%BA+caf%C3%A9"},
        {"null, booleans, numbers",
         [](QueryBuilder q) {
             // Checks how each C++ type is written: nullptr becomes null, true stays a word, and
             // 0.1 must print as 0.1 without rounding digits.
             return q.is(u"deleted_at"_s, nullptr)
                 .eq(u"active"_s, true)
                 .gt(u"n"_s, -42)
                 .lte(u"x"_s, 0.1);
         },
         "select=*&deleted_at=is.null&active=eq.true&n=gt.-42&x=lte.0.1"},
        {"timestamp in UTC",
         [](QueryBuilder q) {
             // A UTC time ends in Z and keeps its milliseconds even when they are zero, giving
             // 10:00:00.000Z before encoding.
             return q.gte(u"starts_at"_s,
                          QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()));
         },
         "select=*&starts_at=gte.2024-05-01T10%3A00%3A00.000Z"},
        {"timestamp with positive offset keeps its plus sign",
         [](QueryBuilder q) {
             // 7200 seconds is an offset of +02:00. The plus must go out as %2B, because a bare +
             // in a query string reads as a space.
             return q.lt(u"starts_at"_s,
                         QDateTime(QDate(2024, 5, 1), QTime(12, 0, 5, 250), QTimeZone(7200)));
         },
         "select=*&starts_at=lt.2024-05-01T12%3A00%3A05.250%2B02%3A00"},
        {"timestamp in a named zone",
         [](QueryBuilder q) {
             // The offset comes from the zone's rules for that date: mid-January in this zone
             // gives -06:00. The local time is kept, not converted to UTC.
             return q.lt(u"t"_s, QDateTime(QDate(2024, 1, 15), QTime(9, 30),
                                           QTimeZone("America/Mexico_City")));
         },
         "select=*&t=lt.2024-01-15T09%3A30%3A00.000-06%3A00"},
        {"in list quotes commas, quotes, spaces, dots and empties",
         [](QueryBuilder q) {
             // Only c stays bare. An element with a comma, quote, space, parenthesis, dot or
             // backslash is quoted, and so is the empty one, which would otherwise vanish between
             // commas. Inside the quotes, d"e becomes d\"e and a backslash is doubled.
             return q.in(u"name"_s, QStringList{u"a,b"_s, u"c"_s, u"d\"e"_s, u"x y"_s, u""_s,
                                                u"f(x)"_s, u"1.5"_s, u"back\\slash"_s});
         },
         "select=*&name=in.%28%22a%2Cb%22%2Cc%2C%22d%5C%22e%22%2C%22x+y%22%2C%22%22%2C%22f%28x%29%"
         "22"
         "%2C%221.5%22%2C%22back%5C%5Cslash%22%29"},
        {"in list of numbers drops duplicates",
         [](QueryBuilder q) {
             // The second 2 is dropped and the order of first appearance is kept: 1, 2, 2, 3 gives
             // (1,2,3).
             return q.in(u"id"_s, QList<Value>{1, 2, 2, 3});
         },
         "select=*&id=in.%281%2C2%2C3%29"},
        {"uuid value",
         [](QueryBuilder q) {
             // The braces of the QUuid text form must not reach the query.
             return q.eq(u"id"_s, QUuid(u"{6f1d1b3e-1c2a-4b8e-9d5f-0a1b2c3d4e5f}"_s));
         },
         "select=*&id=eq.6f1d1b3e-1c2a-4b8e-9d5f-0a1b2c3d4e5f"},
        {"array contains with quoting",
         [](QueryBuilder q) {
             // Array values use curly braces instead of the parentheses of an in list, with quotes
             // only where needed: {x,"y z","a,b"}.
             return q.cs(u"tags"_s, QStringList{u"x"_s, u"y z"_s, u"a,b"_s});
         },
         "select=*&tags=cs.%7Bx%2C%22y+z%22%2C%22a%2Cb%22%7D"},
        {"jsonb contains and range overlap",
         [](QueryBuilder q) {
             // A JSON object is written as compact JSON, while a range given as a string passes
             // through without added quotes, since its brackets and comma are part of the value.
             return q.cd(u"data"_s, QJsonObject{{u"k"_s, u"v"_s}})
                 .ov(u"period"_s, u"[2017-01-01,2017-06-30]"_s);
         },
         "select=*&data=cd.%7B%22k%22%3A%22v%22%7D&period=ov.%5B2017-01-01%2C2017-06-30%5D"},
        {"patterns keep percent and star",
         [](QueryBuilder q) {
             // The percent wildcard has to be encoded as %25 or it would start an escape sequence;
             // the star goes out as it is.
             return q.like(u"full_name"_s, u"%ana%"_s).ilike(u"email"_s, u"*@korvi.app"_s);
         },
         "select=*&full_name=like.%25ana%25&email=ilike.*%40korvi.app"},
        {"full-text search with config and type",
         [](QueryBuilder q) {
             // The search type picks the operator and the config follows in parentheses: WebSearch
             // with spanish gives wfts(spanish). With neither given, the operator is plain fts.
             return q.textSearch(u"fts"_s, u"'fat' & 'cat'"_s, u"spanish"_s, TextSearch::WebSearch)
                 .textSearch(u"doc"_s, u"gato"_s);
         },
         "select=*&fts=wfts%28spanish%29.%27fat%27+%26+%27cat%27&doc=fts.gato"},
        {"negations",
         [](QueryBuilder q) {
             // The operator is passed by name and gets a not. prefix. The value is still formatted
             // by type, so the list becomes (1,2) and nullptr becomes null.
             return q.not_(u"status"_s, u"eq"_s, u"archived"_s)
                 .not_(u"id"_s, u"in"_s, Value::list({1, 2}))
                 .not_(u"avatar_path"_s, u"is"_s, nullptr);
         },
         "select=*&status=not.eq.archived&id=not.in.%281%2C2%29&avatar_path=not.is.null"},
        {"raw or-group", [](QueryBuilder q) { return q.or_(u"a.eq.1,b.is.null"_s); },
         "select=*&or=%28a.eq.1%2Cb.is.null%29"},
        {"composed or-group quotes awkward values",
         [](QueryBuilder q) {
             // Commas separate the conditions here, so a value such as Smith, John must be quoted
             // or it would split in two. Numbers stay bare, also inside the mixed list ("a,b",3),
             // and the nested group comes out as and(b.gt.2,c.not.is.null).
             return q.or_(QStringList{cond::make(u"name"_s, u"eq"_s, u"Smith, John"_s),
                                      cond::make(u"name"_s, u"ilike"_s, u"*f(x) \"q\"*"_s),
                                      cond::make(u"id"_s, u"in"_s, Value::list({u"a,b"_s, 3})),
                                      cond::and_({cond::make(u"b"_s, u"gt"_s, 2),
                                                  cond::not_(u"c"_s, u"is"_s, nullptr)})});
         },
         "select=*&or=%28name.eq.%22Smith%2C+John%22%2Cname.ilike.%22*f%28x%29+%5C%22q%5C%22*%22"
         "%2Cid.in.%28%22a%2Cb%22%2C3%29%2Cand%28b.gt.2%2Cc.not.is.null%29%29"},
        {"or-group on an embedded table",
         [](QueryBuilder q) {
             // The second argument names the embedded table and becomes a prefix of the parameter,
             // units.or, so the group applies to units and not to the parent rows.
             return q.select(u"id,units(id)"_s).or_(u"kind.eq.team,kind.eq.area"_s, u"units"_s);
         },
         "select=id%2Cunits%28id%29&units.or=%28kind.eq.team%2Ckind.eq.area%29"},
        {"filter on an embedded column",
         [](QueryBuilder q) { return q.eq(u"unit.is_archived"_s, false); },
         "select=*&unit.is_archived=eq.false"},
        {"order, limit and range",
         [](QueryBuilder q) {
             // Orders for the same table are joined into one parameter in call order, while those
             // for messages get their own prefixed one. The range has inclusive ends: 10 to 19
             // becomes offset 10 and limit 19 - 10 + 1 = 10. It leaves messages.limit untouched.
             return q.order(u"created_at"_s, {false, false, {}})
                 .order(u"id"_s)
                 .order(u"sent_at"_s, {true, true, u"messages"_s})
                 .limit(5, u"messages"_s)
                 .range(10, 19);
         },
         "select=*&order=created_at.desc.nullslast%2Cid.asc&messages.order=sent_at.asc.nullsfirst"
         "&messages.limit=5&offset=10&limit=10"},
        {"match is a set of equalities",
         [](QueryBuilder q) {
             // QJsonObject iterates its keys in sorted order, which makes the order a then b
             // predictable.
             return q.match(QJsonObject{{u"a"_s, 1}, {u"b"_s, u"x y"_s}});
         },
         "select=*&a=eq.1&b=eq.x+y"},
    };
    return cases;
}

// A write or header case. Expected strings are compared through QByteArray, where a null pointer
// equals an empty array, so nullptr means the header is missing or empty.
struct WriteCase
{
    const char *name;
    Build build;
    QueryBuilder::Method method;
    // An empty string means that the request must have no query parameters at all.
    const char *query;
    const char *prefer; // nullptr: no Prefer header
    const char *accept;
    // Compact JSON as sent; an empty string means no body, which differs from the two bytes of an
    // empty object.
    const char *body;
};

const QList<WriteCase> &writeCases()
{
    using M = QueryBuilder::Method;
    static const QList<WriteCase> cases = {
        {"insert returning the row",
         [](QueryBuilder q) {
             // single() shows up only in the Accept header, which asks for one object instead of
             // an array.
             return q.insert(QJsonObject{{u"a"_s, 1}}, returningRows()).single();
         },
         M::Post, "select=*", "return=representation", "application/vnd.pgrst.object+json",
         R"({"a":1})"},
        {"insert of several rows names every column",
         [](QueryBuilder q) {
             // The rows have different keys, so the columns parameter lists the union, "a","b",
             // with each name quoted.
             return q.insert(QJsonArray{QJsonObject{{u"a"_s, 1}}, QJsonObject{{u"b"_s, 2}}});
         },
         M::Post, "columns=%22a%22%2C%22b%22", nullptr, nullptr, R"([{"a":1},{"b":2}])"},
        {"upsert ignoring duplicates with select",
         [](QueryBuilder q) {
             // The options don't ask for rows; the select() after the upsert is what adds
             // return=representation and the select parameter.
             WriteOptions o;
             o.onConflict = u"user_id,org_id"_s;
             o.ignoreDuplicates = true;
             return q.upsert(QJsonObject{{u"user_id"_s, u"u1"_s}}, o).select(u"id"_s);
         },
         M::Post, "on_conflict=user_id%2Corg_id&select=id",
         "resolution=ignore-duplicates, return=representation", nullptr, R"({"user_id":"u1"})"},
        {"upsert merging with column defaults",
         [](QueryBuilder q) {
             WriteOptions o;
             // False adds missing=default to Prefer. The parts have a fixed order: resolution,
             // then count, then missing.
             o.defaultToNull = false;
             o.count = Count::Exact;
             return q.upsert(QJsonObject{{u"id"_s, 1}}, o);
         },
         M::Post, "", "resolution=merge-duplicates, count=exact, missing=default", nullptr,
         R"({"id":1})"},
        {"update with filters",
         [](QueryBuilder q) {
             // Without select() or a returning option there is no Prefer header and no select
             // parameter, only the filter.
             return q.update(QJsonObject{{u"last_org_id"_s, u"o1"_s}}).eq(u"id"_s, u"u1"_s);
         },
         M::Patch, "id=eq.u1", nullptr, nullptr, R"({"last_org_id":"o1"})"},
        {"delete returning rows",
         [](QueryBuilder q) {
             return q.delete_(returningRows()).in(u"id"_s, QList<Value>{1, 2});
         },
         M::Delete, "select=*&id=in.%281%2C2%29", "return=representation", nullptr, ""},
        {"maybe-single write asks for an object",
         [](QueryBuilder q) {
             // An empty update still sends {} as its body.
             return q.update(QJsonObject{}).eq(u"id"_s, 1).select().maybeSingle();
         },
         M::Patch, "select=*&id=eq.1", "return=representation", "application/vnd.pgrst.object+json",
         "{}"},
        {"maybe-single read decides on the client",
         [](QueryBuilder q) {
             // For a read, maybeSingle() leaves no trace in the request, so no Accept header is
             // expected; compare the write case above.
             return q.select(u"user_id"_s).eq(u"user_id"_s, u"u1"_s).maybeSingle();
         },
         M::Get, "select=user_id&user_id=eq.u1", nullptr, nullptr, ""},
        {"exact count without rows",
         [](QueryBuilder q) {
             // Asking for the count alone doesn't change method(), which still reports Get; the
             // request for a count is seen in the Prefer header.
             return q.select().eq(u"org_id"_s, u"o1"_s).count(Count::Exact, true);
         },
         M::Get, "select=*&org_id=eq.o1", "count=exact", nullptr, ""},
    };
    return cases;
}

// Returns the first header whose name matches exactly, case included, or an empty array when there
// is none. A missing header and an empty one therefore look the same to the tests.
QByteArray headerOf(const QueryBuilder &q, const QByteArray &name)
{
    for (const auto &[k, v] : q.headers()) {
        if (k == name)
            return v;
    }
    return {};
}

} // namespace

// Qt Test pairs a slot with the _data slot of the same name and runs it once per row. Rows carry
// just an index into the static tables, which avoids registering the case structs as meta types.
class TestQueryBuilder : public QObject
{
    Q_OBJECT

private slots:
    void urlEncoding_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < urlCases().size(); ++i)
            QTest::newRow(urlCases().at(i).name) << i;
    }

    void urlEncoding()
    {
        QFETCH(int, index);
        const UrlCase &c = urlCases().at(index);
        const QueryBuilder q = c.build(base());
        QCOMPARE(q.encodedQuery(), QByteArray(c.expected));
        // Selects, filters and ordering must not change the method; a new builder reads by
        // default.
        QCOMPARE(q.method(), QueryBuilder::Method::Get);
        // The URL object must carry the bytes unchanged to the wire.
        BackendClient client(QUrl(u"http://127.0.0.1:1"_s), u"k"_s, nullptr);
        // Goes through QUrl because it can decode or re-encode characters, for example turning %2C
        // back into a comma, which would change the meaning of a quoted list.
        const QUrl url = client.endpoint(q.path(), q.encodedQuery());
        QCOMPARE(url.toEncoded(), "http://127.0.0.1:1/rest/v1/people?" + QByteArray(c.expected));
    }

    void writes_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < writeCases().size(); ++i)
            QTest::newRow(writeCases().at(i).name) << i;
    }

    void writes()
    {
        QFETCH(int, index);
        const WriteCase &c = writeCases().at(index);
        const QueryBuilder q = c.build(base());
        QCOMPARE(q.method(), c.method);
        QCOMPARE(q.encodedQuery(), QByteArray(c.query));
        QCOMPARE(headerOf(q, "Prefer"), QByteArray(c.prefer));
        QCOMPARE(headerOf(q, "Accept"), QByteArray(c.accept));
        QCOMPARE(q.body(), QByteArray(c.body));
        // The schema is named in a different header for reads and writes; both must say public.
        const QByteArray profile =
            c.method == QueryBuilder::Method::Get ? "Accept-Profile" : "Content-Profile";
        QCOMPARE(headerOf(q, profile), QByteArray("public"));
    }

    void rpcPostsNamedArguments()
    {
        BackendClient client(QUrl(u"http://127.0.0.1:1"_s), u"k"_s, nullptr);
        // The arguments travel in the body as a JSON object keyed by parameter name, so the query
        // stays empty.
        const QueryBuilder q = client.rpc(u"my_conversations"_s, {{u"p_org"_s, u"o1"_s}});
        QCOMPARE(q.path(), u"/rest/v1/rpc/my_conversations"_s);
        QCOMPARE(q.method(), QueryBuilder::Method::Post);
        QCOMPARE(q.encodedQuery(), QByteArray());
        QCOMPARE(q.body(), QByteArray(R"({"p_org":"o1"})"));
        QCOMPARE(headerOf(q, "Content-Profile"), QByteArray("public"));
    }

    void noAnswerIsANetworkFailure()
    {
        // A port that was just free: nothing answers there.
        QTcpServer probe;
        // Without a port argument the system picks a free one; closing the probe then leaves that
        // port with no listener.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        BackendClient client(QUrl(u"http://127.0.0.1:%1"_s.arg(port)), u"k"_s, nullptr);
        // Bounds each request, so the test ends even where a closed port doesn't refuse the
        // connection at once.
        client.setRequestTimeout(std::chrono::milliseconds(3000));

        auto rest = QCoro::waitFor(client.from(u"t"_s).select().exec());
        QVERIFY(!rest);
        QVERIFY(rest.error().network);
        // No HTTP response arrived, so there is no status code; the network flag is what tells
        // this apart from a server error.
        QCOMPARE(rest.error().status, 0);
        // Functions, storage and sign-in have their own entry points, so each must be shown to
        // report the same kind of failure.
        auto fn = QCoro::waitFor(client.functions()->invoke(u"livekit-token"_s, QJsonObject{}));
        QVERIFY(!fn);
        QVERIFY(fn.error().network);
        auto url = QCoro::waitFor(client.storage()->createSignedUrl(u"avatars"_s, u"a.png"_s, 60));
        QVERIFY(!url);
        QVERIFY(url.error().network);
        auto signIn = QCoro::waitFor(client.auth()->signInWithPassword(u"a@b.c"_s, u"x"_s));
        QVERIFY(!signIn);
        QVERIFY(signIn.error().network);
    }

    void userAgentNamesTheProduct()
    {
        // KORVI_VERSION must be a string literal, since it is joined to its neighbours at compile
        // time. The text after the opening parenthesis is left unchecked.
        QVERIFY(BackendClient::userAgent().startsWith("KORVI Workspace/" KORVI_VERSION " ("));
    }
};

// Starts a core application without a GUI, which gives waitFor() the event loop it needs. The moc
// include below is required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestQueryBuilder)
#include "tst_querybuilder.moc"
