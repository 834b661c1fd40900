#pragma once

#include "result.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace korvi::backend {

class BackendClient;

// A value on the right-hand side of a filter, rendered the way the REST
// interface reads it (null, booleans, numbers, ISO 8601 timestamps with zone,
// uuids, JSON for json columns, lists for in/cs/cd/ov).
class Value
{
public:
    enum class Kind { Null, Bool, Number, Text, Json, List };

    Value(std::nullptr_t) : m_kind(Kind::Null), m_text(QStringLiteral("null")) {}
    Value(bool b);
    Value(int n);
    Value(qint64 n);
    Value(double d);
    Value(const QString &s) : m_kind(Kind::Text), m_text(s) {}
    Value(const char16_t *s) : m_kind(Kind::Text), m_text(QString::fromUtf16(s)) {}
    Value(const QDateTime &dt);
    Value(const QDate &d);
    Value(const QUuid &id);
    Value(const QJsonObject &o);
    Value(const QJsonArray &a);
    Value(const QStringList &items);
    static Value list(QList<Value> items);

    Kind kind() const { return m_kind; }
    // The literal text (for lists: the elements' texts are in items()).
    const QString &text() const { return m_text; }
    const QList<Value> &items() const { return m_items; }

private:
    Value() = default;
    Kind m_kind = Kind::Null;
    QString m_text;
    QList<Value> m_items;
};

enum class Count { Exact, Planned, Estimated };
enum class Returning { Minimal, Representation };
enum class TextSearch { Default, Plain, Phrase, WebSearch };

struct OrderOptions
{
    // Every member has an initializer so callers may name only what they change
    // ({.ascending = false}) without a missing-initializer warning.
    bool ascending = true;
    std::optional<bool> nullsFirst{};
    QString foreignTable{};
};

struct WriteOptions
{
    Returning returning = Returning::Minimal;
    QString onConflict;  // conflict columns for upserts, comma-separated
    bool upsert = false; // merge duplicates
    bool ignoreDuplicates = false;
    bool defaultToNull = true; // false: keys missing from a row take the column default
    std::optional<Count> count;
};

struct RestResponse
{
    QJsonValue data;
    std::optional<qint64> count;
    int status = 0;
};

// Rendering helpers shared by the builder and by callers composing or-groups.
namespace encode {
// application/x-www-form-urlencoded, as browsers' URLSearchParams writes it.
QByteArray form(const QString &s);
// One element of `in.(...)` / a value inside a logic tree.
QString listItem(const QString &s);
// A Postgres array literal `{a,"b c"}` for cs/cd/ov.
QString pgArray(const QList<Value> &items);
// The value of `<op>.<value>` at top level (taken literally by the server).
QString operand(const QString &op, const Value &v);
// The value of `<op>.<value>` inside or=(...) / and=(...).
QString treeOperand(const QString &op, const Value &v);
// `select` with whitespace outside double quotes removed.
QString selectList(const QString &columns);
} // namespace encode

// Conditions for or_/and_ groups, quoted so that commas, parentheses and quotes
// in values cannot change the group's structure.
namespace cond {
QString make(const QString &column, const QString &op, const Value &v);
QString not_(const QString &column, const QString &op, const Value &v);
QString and_(const QStringList &conditions);
QString or_(const QStringList &conditions);
} // namespace cond

// Fluent builder mirroring the REST query grammar. A value type: copy it, tweak
// it, run it with exec(); nothing is sent before exec().
class QueryBuilder
{
public:
    enum class Method { Get, Head, Post, Patch, Delete };

    QueryBuilder(BackendClient *client, QString relation, bool isRpc = false);

    QueryBuilder &schema(const QString &name);
    QueryBuilder &select(const QString &columns = QStringLiteral("*"));

    QueryBuilder &eq(const QString &column, const Value &v) { return filter(column, u"eq", v); }
    QueryBuilder &neq(const QString &column, const Value &v) { return filter(column, u"neq", v); }
    QueryBuilder &gt(const QString &column, const Value &v) { return filter(column, u"gt", v); }
    QueryBuilder &gte(const QString &column, const Value &v) { return filter(column, u"gte", v); }
    QueryBuilder &lt(const QString &column, const Value &v) { return filter(column, u"lt", v); }
    QueryBuilder &lte(const QString &column, const Value &v) { return filter(column, u"lte", v); }
    QueryBuilder &like(const QString &column, const QString &pattern)
    {
        return filter(column, u"like", pattern);
    }
    QueryBuilder &ilike(const QString &column, const QString &pattern)
    {
        return filter(column, u"ilike", pattern);
    }
    QueryBuilder &is(const QString &column, const Value &v) { return filter(column, u"is", v); }
    QueryBuilder &in(const QString &column, const QList<Value> &values);
    QueryBuilder &in(const QString &column, const QStringList &values);
    QueryBuilder &cs(const QString &column, const Value &v) { return filter(column, u"cs", v); }
    QueryBuilder &cd(const QString &column, const Value &v) { return filter(column, u"cd", v); }
    QueryBuilder &ov(const QString &column, const Value &v) { return filter(column, u"ov", v); }
    QueryBuilder &textSearch(const QString &column, const QString &query,
                             const QString &config = {}, TextSearch type = TextSearch::Default);
    QueryBuilder &not_(const QString &column, const QString &op, const Value &v);
    QueryBuilder &filter(const QString &column, QStringView op, const Value &v);
    QueryBuilder &match(const QJsonObject &equalities);
    // Raw group as the caller wrote it ("a.eq.1,b.is.null"); compose values with cond::.
    QueryBuilder &or_(const QString &filters, const QString &foreignTable = {});
    QueryBuilder &or_(const QStringList &conditions, const QString &foreignTable = {});

    QueryBuilder &order(const QString &column, const OrderOptions &options = {});
    QueryBuilder &limit(int n, const QString &foreignTable = {});
    QueryBuilder &range(int from, int to, const QString &foreignTable = {});
    QueryBuilder &single();
    QueryBuilder &maybeSingle();
    QueryBuilder &count(Count kind = Count::Exact, bool head = false);

    QueryBuilder &insert(const QJsonValue &rows, const WriteOptions &options = {});
    QueryBuilder &upsert(const QJsonValue &rows, WriteOptions options = {});
    QueryBuilder &update(const QJsonObject &values, const WriteOptions &options = {});
    QueryBuilder &delete_(const WriteOptions &options = {});
    // rpc only: the named arguments.
    QueryBuilder &args(const QJsonObject &arguments);

    // Rendered request, for the client and for tests.
    Method method() const { return m_method; }
    QString path() const;
    QList<std::pair<QString, QString>> queryItems() const;
    QByteArray encodedQuery() const;
    QList<std::pair<QByteArray, QByteArray>> headers() const;
    QByteArray body() const;
    bool isMaybeSingle() const { return m_maybeSingle; }
    bool wantsCount() const { return m_count.has_value(); }
    bool isHead() const { return m_head; }

    QCoro::Task<Result<QJsonValue>> exec() const;
    QCoro::Task<Result<RestResponse>> execWithCount() const;

private:
    bool isWrite() const;
    void setParam(const QString &key, const QString &value);

    QPointer<BackendClient> m_client;
    QString m_relation;
    QString m_schema = QStringLiteral("public");
    bool m_rpc = false;
    Method m_method = Method::Get;
    std::optional<QString> m_select;
    QList<std::pair<QString, QString>> m_params; // filters, order, limits in call order
    QString m_columns;
    QString m_onConflict;
    QJsonValue m_body;
    bool m_hasBody = false;
    bool m_single = false;
    bool m_maybeSingle = false;
    bool m_head = false;
    std::optional<Count> m_count;
    Returning m_returning = Returning::Minimal;
    std::optional<QString> m_resolution;
    bool m_missingDefault = false;
};

} // namespace korvi::backend
