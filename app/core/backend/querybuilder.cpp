/*
 * Builds PostgREST requests step by step and runs them. Values are reduced to a kind and a text,
 * the chained calls collect method, body, options and parameters in the builder, and path(),
 * queryItems(), headers() and body() derive the request from that state. Encoding has two layers:
 * operands are first written in PostgREST's own syntax, and encodedQuery() then form-encodes keys
 * and values. The exec functions pass a copy of the builder to the backend client, so the request
 * does not depend on the caller's object.
 */
#include "querybuilder.h"

#include "backendclient.h"
#include "backenderror.h"

#include <QJsonDocument>
#include <QSet>
#include <QTimeZone>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace korvi::backend {

// ---- Value ---------------------------------------------------------------

Value::Value(bool b) : m_kind(Kind::Bool), m_text(b ? u"true"_s : u"false"_s) {}
Value::Value(int n) : m_kind(Kind::Number), m_text(QString::number(n)) {}
Value::Value(qint64 n) : m_kind(Kind::Number), m_text(QString::number(n)) {}
// The shortest text that reads back as the same double, so 0.1 is sent as `0.1` without rounding
// digits.
Value::Value(double d)
    : m_kind(Kind::Number), m_text(QString::number(d, 'g', QLocale::FloatingPointShortest))
{
}

Value::Value(const QDateTime &dt) : m_kind(Kind::Text)
{
    if (!dt.isValid()) {
        m_kind = Kind::Null;
        m_text = u"null"_s;
        return;
    }
    // Always carry the zone: a bare local wall time would be read in the server's zone.
    const int offset = dt.offsetFromUtc();
    // The instant stays the same and only the notation is fixed: noon at two hours east of UTC
    // ends in `12:00:00.000+02:00`, while a zero offset ends in `Z`.
    const QDateTime fixed = offset == 0 ? dt.toUTC() : dt.toOffsetFromUtc(offset);
    m_text = fixed.toString(Qt::ISODateWithMs);
}

Value::Value(const QDate &d) : m_kind(Kind::Text), m_text(d.toString(Qt::ISODate)) {}
Value::Value(const QUuid &id) : m_kind(Kind::Text), m_text(id.toString(QUuid::WithoutBraces)) {}
Value::Value(const QJsonObject &o)
    : m_kind(Kind::Json), m_text(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)))
{
}
Value::Value(const QJsonArray &a)
    : m_kind(Kind::Json), m_text(QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact)))
{
}

Value::Value(const QStringList &items) : m_kind(Kind::List)
{
    for (const auto &s : items)
        m_items.append(Value(s));
}

Value Value::list(QList<Value> items)
{
    Value v;
    v.m_kind = Kind::List;
    v.m_items = std::move(items);
    return v;
}

// ---- encoding ------------------------------------------------------------

namespace encode {

// Form encoding over the UTF-8 bytes, not the characters: `a b,é` becomes `a+b%2C%C3%A9`. A
// literal plus sign turns into `%2B`, which keeps the offset of a timestamp from being read as a
// space.
QByteArray form(const QString &s)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = s.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        // Where char is signed, a byte such as 0xC3 is negative and `c >> 4` would index outside
        // the hex table.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.append(char(c));
        } else if (c == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return out;
}

namespace {

// Wraps the text in double quotes and puts a backslash before inner quotes and backslashes, so
// `a"b` becomes `"a\"b"`.
QString quoted(const QString &s)
{
    QString out;
    out.reserve(s.size() + 2);
    out.append(u'"');
    for (const QChar c : s) {
        if (c == u'"' || c == u'\\')
            out.append(u'\\');
        out.append(c);
    }
    out.append(u'"');
    return out;
}

// Characters that end or restructure an unquoted element of a list or tree.
bool needsQuotes(const QString &s)
{
    // Unquoted, an empty element would leave nothing between two commas.
    if (s.isEmpty())
        return true;
    for (const QChar c : s) {
        if (c == u',' || c == u'(' || c == u')' || c == u'"' || c == u'\\' || c == u'.' ||
            c == u':' || c == u'{' || c == u'}' || c.isSpace())
            return true;
    }
    return false;
}

bool isListOp(QStringView op)
{
    return op == u"in";
}
bool isArrayOp(QStringView op)
{
    return op == u"cs" || op == u"cd" || op == u"ov";
}

// Writes the parenthesised operand of `in`. A value that is not a list counts as a list of one, so
// the number 5 gives `(5)`. Only text is checked for quoting; a number such as 1.5 stays bare
// although it contains a dot.
QString listBody(const Value &v)
{
    QStringList parts;
    if (v.kind() == Value::Kind::List) {
        for (const auto &item : v.items())
            parts << (item.kind() == Value::Kind::Text ? listItem(item.text()) : item.text());
    } else {
        parts << (v.kind() == Value::Kind::Text ? listItem(v.text()) : v.text());
    }
    return u'(' + parts.join(u',') + u')';
}

} // namespace

// `abc` passes unchanged, while `a,b` becomes `"a,b"` because it would otherwise count as two
// elements.
QString listItem(const QString &s)
{
    return needsQuotes(s) ? quoted(s) : s;
}

// Writes a PostgreSQL array literal. The number 1, a null and the text `a b` give `{1,NULL,"a
// b"}`. The quoting rules differ from listItem(): dots, colons and parentheses have no meaning
// here and stay bare.
QString pgArray(const QList<Value> &items)
{
    QStringList parts;
    for (const auto &item : items) {
        // Handled before the text is looked at: the `null` text of an invalid date would be quoted
        // below and arrive as a string.
        if (item.kind() == Value::Kind::Null) {
            parts << u"NULL"_s;
            continue;
        }
        const QString &t = item.text();
        // PostgreSQL reads an unquoted null, in any case, as a missing element, so text that
        // spells it must be quoted. Empty text needs quotes as well.
        bool plain = !t.isEmpty() && t.compare(u"null", Qt::CaseInsensitive) != 0;
        for (const QChar c : t) {
            if (c == u',' || c == u'{' || c == u'}' || c == u'"' || c == u'\\' || c.isSpace()) {
                plain = false;
                break;
            }
        }
        parts << (plain ? t : quoted(t));
    }
    return u'{' + parts.join(u',') + u'}';
}

// Operand of a filter that is a query parameter of its own. The value runs to the end of the
// parameter, so the text `a,b` needs no quotes with an operator such as `eq`; only lists get a
// syntax of their own.
QString operand(const QString &op, const Value &v)
{
    if (isListOp(op))
        return listBody(v);
    if (isArrayOp(op) && v.kind() == Value::Kind::List)
        return pgArray(v.items());
    return v.text();
}

// Operand inside `and(...)` or `or(...)`, where commas and parentheses separate conditions. Text
// therefore goes through listItem(): `a,b` is written `"a,b"` here, unlike in operand().
QString treeOperand(const QString &op, const Value &v)
{
    if (isListOp(op))
        return listBody(v);
    if (isArrayOp(op) && v.kind() == Value::Kind::List)
        return pgArray(v.items());
    // Arrays and flat JSON objects are read up to the matching brace.
    if (v.kind() == Value::Kind::Json && v.text().startsWith(u'{'))
        return v.text();
    if (v.kind() == Value::Kind::Text)
        return listItem(v.text());
    return v.text();
}

// Drops white space outside double quotes, so a column list may be spread over several lines. `id,
// "full name"` becomes `id,"full name"`; the quotes themselves are kept.
QString selectList(const QString &columns)
{
    QString out;
    bool inQuotes = false;
    for (const QChar c : columns) {
        if (c.isSpace() && !inQuotes)
            continue;
        if (c == u'"')
            inQuotes = !inQuotes;
        out.append(c);
    }
    return out;
}

} // namespace encode

namespace cond {

// Column `age`, operator `gt` and the number 18 give `age.gt.18`. The column is inserted as given;
// only the value is quoted where needed.
QString make(const QString &column, const QString &op, const Value &v)
{
    return column + u'.' + op + u'.' + encode::treeOperand(op, v);
}

QString not_(const QString &column, const QString &op, const Value &v)
{
    return column + u".not."_s + op + u'.' + encode::treeOperand(op, v);
}

// The result is itself a condition, so and_() and or_() can be nested in each other.
QString and_(const QStringList &conditions)
{
    return u"and("_s + conditions.join(u',') + u')';
}

QString or_(const QStringList &conditions)
{
    return u"or("_s + conditions.join(u',') + u')';
}

} // namespace cond

// ---- builder ---------------------------------------------------------------

QueryBuilder::QueryBuilder(BackendClient *client, QString relation, bool isRpc)
    : m_client(client), m_relation(std::move(relation)), m_rpc(isRpc)
{
    // A function call posts `{}` even when args() is not used.
    if (m_rpc) {
        m_method = Method::Post;
        m_body = QJsonObject{};
        m_hasBody = true;
    }
}

QueryBuilder &QueryBuilder::schema(const QString &name)
{
    m_schema = name;
    return *this;
}

// On a write this also makes headers() ask for the affected rows, even if the write options do
// not.
QueryBuilder &QueryBuilder::select(const QString &columns)
{
    m_select = encode::selectList(columns);
    return *this;
}

// Appends and never replaces, so two filters on one column both hold: `age=gte.18` and `age=lt.65`
// make a range.
QueryBuilder &QueryBuilder::filter(const QString &column, QStringView op, const Value &v)
{
    const QString o = op.toString();
    m_params.append({column, o + u'.' + encode::operand(o, v)});
    return *this;
}

QueryBuilder &QueryBuilder::in(const QString &column, const QList<Value> &values)
{
    // Duplicates add nothing to an IN list.
    QList<Value> unique;
    // The kind is part of the key, so the number 1 and the text `1` stay separate values. The
    // first occurrence keeps its place. An empty list is still sent, as `in.()`, rather than
    // dropping the filter.
    QSet<QString> seen;
    for (const auto &v : values) {
        const QString key = QString::number(int(v.kind())) + u':' + v.text();
        if (!seen.contains(key)) {
            seen.insert(key);
            unique.append(v);
        }
    }
    return filter(column, u"in", Value::list(unique));
}

QueryBuilder &QueryBuilder::in(const QString &column, const QStringList &values)
{
    QList<Value> vs;
    for (const auto &s : values)
        vs.append(Value(s));
    return in(column, vs);
}

// The type picks the operator and the configuration goes in parentheses behind it: Plain with
// `english` and the query `cat` gives `plfts(english).cat`. The query is not quoted, since it runs
// to the end of the parameter.
QueryBuilder &QueryBuilder::textSearch(const QString &column, const QString &query,
                                       const QString &config, TextSearch type)
{
    QString op;
    switch (type) {
    case TextSearch::Default:
        op = u"fts"_s;
        break;
    case TextSearch::Plain:
        op = u"plfts"_s;
        break;
    case TextSearch::Phrase:
        op = u"phfts"_s;
        break;
    case TextSearch::WebSearch:
        op = u"wfts"_s;
        break;
    }
    if (!config.isEmpty())
        op += u'(' + config + u')';
    m_params.append({column, op + u'.' + query});
    return *this;
}

QueryBuilder &QueryBuilder::not_(const QString &column, const QString &op, const Value &v)
{
    m_params.append({column, u"not."_s + op + u'.' + encode::operand(op, v)});
    return *this;
}

// QJsonObject iterates in key order, so equal objects add their conditions in the same order
// however they were filled.
QueryBuilder &QueryBuilder::match(const QJsonObject &equalities)
{
    for (auto it = equalities.begin(); it != equalities.end(); ++it) {
        const QJsonValue v = it.value();
        if (v.isBool())
            eq(it.key(), v.toBool());
        else if (v.isDouble())
            eq(it.key(), v.toDouble());
        else if (v.isNull())
            eq(it.key(), nullptr);
        else
            eq(it.key(), v.toString());
    }
    return *this;
}

// The filter text is taken as it stands, so values in it must already be quoted, as cond::make()
// does. `a.eq.1,b.eq.2` is sent as `or=(a.eq.1,b.eq.2)`; with the foreign table `items` the key
// becomes `items.or`.
QueryBuilder &QueryBuilder::or_(const QString &filters, const QString &foreignTable)
{
    const QString key = foreignTable.isEmpty() ? u"or"_s : foreignTable + u".or"_s;
    m_params.append({key, u'(' + filters + u')'});
    return *this;
}

QueryBuilder &QueryBuilder::or_(const QStringList &conditions, const QString &foreignTable)
{
    return or_(conditions.join(u','), foreignTable);
}

QueryBuilder &QueryBuilder::order(const QString &column, const OrderOptions &options)
{
    const QString key =
        options.foreignTable.isEmpty() ? u"order"_s : options.foreignTable + u".order"_s;
    QString term = column + (options.ascending ? u".asc"_s : u".desc"_s);
    // When unset, the server's order applies: PostgreSQL puts nulls last when ascending and first
    // when descending.
    if (options.nullsFirst)
        term += *options.nullsFirst ? u".nullsfirst"_s : u".nullslast"_s;
    for (auto &p : m_params) {
        if (p.first == key) {
            p.second += u',' + term; // a second order() adds a tie-breaker
            return *this;
        }
    }
    m_params.append({key, term});
    return *this;
}

// Overwrites an existing key, so the last call wins. Filters must not go through here, or a second
// condition on a column would remove the first.
void QueryBuilder::setParam(const QString &key, const QString &value)
{
    for (auto &p : m_params) {
        if (p.first == key) {
            p.second = value;
            return;
        }
    }
    m_params.append({key, value});
}

QueryBuilder &QueryBuilder::limit(int n, const QString &foreignTable)
{
    setParam(foreignTable.isEmpty() ? u"limit"_s : foreignTable + u".limit"_s, QString::number(n));
    return *this;
}

// Both ends are included: range(10, 19) sends offset 10 and limit 10. A later limit() replaces the
// limit but leaves the offset.
QueryBuilder &QueryBuilder::range(int from, int to, const QString &foreignTable)
{
    setParam(foreignTable.isEmpty() ? u"offset"_s : foreignTable + u".offset"_s,
             QString::number(from));
    setParam(foreignTable.isEmpty() ? u"limit"_s : foreignTable + u".limit"_s,
             QString::number(to - from + 1));
    return *this;
}

QueryBuilder &QueryBuilder::single()
{
    // The two row modes exclude each other; the later call of single() and maybeSingle() decides.
    m_single = true;
    m_maybeSingle = false;
    return *this;
}

QueryBuilder &QueryBuilder::maybeSingle()
{
    m_maybeSingle = true;
    m_single = false;
    return *this;
}

QueryBuilder &QueryBuilder::count(Count kind, bool head)
{
    m_count = kind;
    m_head = head;
    return *this;
}

QueryBuilder &QueryBuilder::insert(const QJsonValue &rows, const WriteOptions &options)
{
    m_method = Method::Post;
    m_body = rows;
    m_hasBody = true;
    m_returning = options.returning;
    m_missingDefault = !options.defaultToNull;
    // Left unset, the option keeps what an earlier count() asked for.
    if (options.count)
        m_count = options.count;
    // ignoreDuplicates works without upsert and wins when both are set.
    if (options.upsert || options.ignoreDuplicates)
        m_resolution = options.ignoreDuplicates ? u"ignore-duplicates"_s : u"merge-duplicates"_s;
    m_onConflict = options.onConflict;
    // A single object sends no column list; clearing removes one left by an earlier array insert.
    m_columns.clear();
    if (rows.isArray()) {
        // Every row gets the same column list; keys a row lacks become null/default.
        QStringList cols;
        // Names are collected over all rows in order of first appearance: rows with the keys `a`
        // and then `a`, `b` give `"a","b"`. The quotes keep a name with a comma in it whole.
        QSet<QString> seen;
        for (const auto &r : rows.toArray()) {
            const QJsonObject o = r.toObject();
            for (auto it = o.begin(); it != o.end(); ++it) {
                if (!seen.contains(it.key())) {
                    seen.insert(it.key());
                    cols << u'"' + it.key() + u'"';
                }
            }
        }
        m_columns = cols.join(u',');
    }
    return *this;
}

QueryBuilder &QueryBuilder::upsert(const QJsonValue &rows, WriteOptions options)
{
    options.upsert = true;
    return insert(rows, options);
}

// Which rows change is decided by the filters on the same builder, not by the values given here.
QueryBuilder &QueryBuilder::update(const QJsonObject &values, const WriteOptions &options)
{
    m_method = Method::Patch;
    m_body = values;
    m_hasBody = true;
    m_returning = options.returning;
    if (options.count)
        m_count = options.count;
    return *this;
}

QueryBuilder &QueryBuilder::delete_(const WriteOptions &options)
{
    m_method = Method::Delete;
    // An earlier body stays in m_body, but body() checks this flag and sends nothing.
    m_hasBody = false;
    m_returning = options.returning;
    if (options.count)
        m_count = options.count;
    return *this;
}

// Replaces the whole argument object; a second call does not merge with the first.
QueryBuilder &QueryBuilder::args(const QJsonObject &arguments)
{
    m_body = arguments;
    m_hasBody = true;
    return *this;
}

// Function calls are posted too, but must not count as writes: they would otherwise get the
// column, conflict and return settings that belong to table rows.
bool QueryBuilder::isWrite() const
{
    return !m_rpc &&
           (m_method == Method::Post || m_method == Method::Patch || m_method == Method::Delete);
}

QString QueryBuilder::path() const
{
    // A slash in the name is escaped as well, so the name stays a single path segment.
    const QByteArray name = QUrl::toPercentEncoding(m_relation);
    return (m_rpc ? u"/rest/v1/rpc/"_s : u"/rest/v1/"_s) + QString::fromLatin1(name);
}

// The default selection depends on the request. A read without select() asks for `*`, a write does
// so only when its rows are to be returned, and a function call sends no `select` at all. Filters,
// order and limits follow in the order they were first added.
QList<std::pair<QString, QString>> QueryBuilder::queryItems() const
{
    QList<std::pair<QString, QString>> items;
    if (isWrite()) {
        if (!m_columns.isEmpty())
            items.append({u"columns"_s, m_columns});
        if (!m_onConflict.isEmpty())
            items.append({u"on_conflict"_s, m_onConflict});
        if (m_select)
            items.append({u"select"_s, *m_select});
        else if (m_returning == Returning::Representation)
            items.append({u"select"_s, u"*"_s});
    } else if (m_select) {
        items.append({u"select"_s, *m_select});
    } else if (!m_rpc) {
        items.append({u"select"_s, u"*"_s});
    }
    items.append(m_params);
    return items;
}

// A read with one filter gives, for example, `select=*&age=gte.18`. Repeated keys are written out
// each time, which keeps several conditions on one column.
QByteArray QueryBuilder::encodedQuery() const
{
    QByteArray out;
    for (const auto &[k, v] : queryItems()) {
        if (!out.isEmpty())
            out.append('&');
        out.append(encode::form(k));
        out.append('=');
        out.append(encode::form(v));
    }
    return out;
}

QList<std::pair<QByteArray, QByteArray>> QueryBuilder::headers() const
{
    QList<std::pair<QByteArray, QByteArray>> h;
    const bool read = m_method == Method::Get || m_method == Method::Head || (m_rpc && m_head);
    // PostgREST takes the schema of a read from Accept-Profile and that of a request with a body
    // from Content-Profile. Function calls are posted, so they use the latter.
    h.append({read && !m_rpc ? "Accept-Profile" : "Content-Profile", m_schema.toUtf8()});
    // With this type PostgREST reports an error unless exactly one row results. A maybeSingle()
    // read therefore keeps the array form, in which zero rows is a normal answer.
    if (m_single || (m_maybeSingle && isWrite()))
        h.emplaceBack(QByteArray("Accept"), QByteArray("application/vnd.pgrst.object+json"));
    QStringList prefer;
    if (m_resolution)
        prefer << u"resolution="_s + *m_resolution;
    if (m_count) {
        switch (*m_count) {
        case Count::Exact:
            prefer << u"count=exact"_s;
            break;
        case Count::Planned:
            prefer << u"count=planned"_s;
            break;
        case Count::Estimated:
            prefer << u"count=estimated"_s;
            break;
        }
    }
    if (m_missingDefault)
        prefer << u"missing=default"_s;
    // Without this preference a write would not send back the rows that select() names.
    if (isWrite() && (m_select || m_returning == Returning::Representation))
        prefer << u"return=representation"_s;
    // All preferences share one header: an upsert with an exact count and returned rows sends
    // `resolution=merge-duplicates, count=exact, return=representation`.
    if (!prefer.isEmpty())
        h.emplaceBack(QByteArray("Prefer"), QByteArray(prefer.join(u", "_s).toUtf8()));
    return h;
}

QByteArray QueryBuilder::body() const
{
    if (!m_hasBody)
        return {};
    // QJsonDocument holds an object or an array, so the value is unpacked first. Anything that is
    // neither is sent as `{}`.
    if (m_body.isArray())
        return QJsonDocument(m_body.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(m_body.toObject()).toJson(QJsonDocument::Compact);
}

namespace {

// The builder is copied in: callers usually run a temporary.
QCoro::Task<Result<RestResponse>> runQuery(QPointer<BackendClient> client, QueryBuilder query)
{
    // The QPointer turns null when the client is destroyed, so a builder that outlives it gets an
    // error result.
    if (!client)
        co_return errors::network(u"backend client gone"_s);
    co_return co_await client->executeRest(std::move(query));
}

QCoro::Task<Result<QJsonValue>> runData(QPointer<BackendClient> client, QueryBuilder query)
{
    // Runs the same path as execWithCount() and keeps only the data; an error is passed on
    // unchanged.
    auto r = co_await runQuery(std::move(client), std::move(query));
    if (!r)
        co_return r.error();
    co_return std::move(r->data);
}

} // namespace

// Deliberately no coroutine: as a member it would hold only `this`, which may be gone after the
// first suspension. The free function's frame owns its copy until the answer is in.
QCoro::Task<Result<QJsonValue>> QueryBuilder::exec() const
{
    return runData(m_client, *this);
}

QCoro::Task<Result<RestResponse>> QueryBuilder::execWithCount() const
{
    return runQuery(m_client, *this);
}

} // namespace korvi::backend
