/*
 * Turns a parsed query tree, a table or function from the schema snapshot and an optional JSON
 * body into one PostgreSQL statement plus its bound values. Reads and row-returning functions go
 * through renderBody, which calls embedJoin for each embedded resource, which calls renderBody
 * again one level down. Their result becomes the pgrst_source CTE, which finalSelect aggregates to
 * JSON. Writes put the INSERT, UPDATE or DELETE in that CTE and leave the shaping to
 * shapedWriteResult. A Builder carries bound values, alias numbers and consumed paths through the
 * render, so placeholder numbers follow the order of the calls.
 */
#include "gateway/rest/render.h"

#include <algorithm>
#include <map>
#include <set>

namespace korvi::gw::rest {
namespace {

using db::quoteIdent;

// State shared by one render. Identifiers are quoted into the SQL text, while request values go
// through param(), so the text and params must stay in step and be returned together.
struct Builder
{
    const SchemaSnapshot &schema;
    std::string ns;
    // Held by reference: the tree must outlive the Builder, and lookupPath hands out pointers into
    // its maps, so it must not change while rendering.
    const QueryTree &q;
    // Append-only, because the text already written refers to values by position.
    db::Params params;
    // Source of the numeric suffixes on embed aliases. Code that opens a second Builder for the
    // same statement passes the current value on so that numbering continues.
    int aliasCounter = 0;
    // Level paths whose filters, order or paging were picked up by lookupPath. It starts with the
    // root path, so root keys are accepted by checkConsumed without a lookup.
    std::set<std::string> consumedPaths{""};

    // Binds a value and returns its placeholder. The number is the size after the push, so the
    // first call yields $1 and the third $3.
    std::string param(std::string v)
    {
        params.emplace_back(std::move(v));
        return "$" + std::to_string(params.size());
    }
    std::string qualified(const std::string &table) const
    {
        return quoteIdent(ns) + "." + quoteIdent(table);
    }
};

// One relation being read: a table (or function result) under a SQL qualifier.
struct Level
{
    const Table *table =
        nullptr; // null when the columns are unknown (function rows without a table)
    std::string tableName;
    // Already quoted SQL, pasted as is in front of column names; quoting it again would break it.
    std::string qualifier;
    std::string path; // key of this level in the filters map
    // Other keys this level answers to, tried only after path. An aliased embed puts its relation
    // name here, so a filter may use either name.
    std::vector<std::string> altPaths;
};

struct EmbedInfo
{
    std::string lateral; // alias of the lateral subquery
    bool toOne = false;
};

// Builds the cast suffix. The type name cannot be a bound value, so it is accepted only if the
// snapshot lists it. For example, INT[] is lowered, loses its brackets, maps to int4 and comes out
// as ::"pg_catalog"."int4"[].
std::string castSql(const Builder &b, const std::string &rawType)
{
    // The result is a quoted identifier, and PostgreSQL looks those up literally: pg_catalog has
    // int4 but no type called integer. Without this mapping the SQL spellings would be rejected.
    static const std::map<std::string, std::string> aliases = {
        {"int", "int4"},     {"integer", "int4"},     {"bigint", "int8"},   {"smallint", "int2"},
        {"boolean", "bool"}, {"real", "float4"},      {"float", "float8"},  {"decimal", "numeric"},
        {"char", "bpchar"},  {"character", "bpchar"}, {"double", "float8"}, {"serial", "int4"},
    };
    std::string t = util::toLower(rawType);
    bool array = false;
    if (t.size() > 2 && t.ends_with("[]")) {
        array = true;
        t.resize(t.size() - 2);
    }
    if (auto it = aliases.find(t); it != aliases.end())
        t = it->second;
    std::string schema;
    // A built-in type wins over a type of the same name in the request's schema.
    if (b.schema.types.count("pg_catalog." + t))
        schema = "pg_catalog";
    else if (b.schema.types.count(b.ns + "." + t))
        schema = b.ns;
    else
        throw ApiError(400, "42704", "type \"" + rawType + "\" does not exist");
    return "::" + quoteIdent(schema) + "." + quoteIdent(t) + (array ? "[]" : "");
}

// Column reference with an optional JSON path. Keys and indexes are bound, not spliced: a text
// step named a on column data gives "data"->>$1::text after the qualifier.
std::string fieldSql(Builder &b, const std::string &qualifier, const Field &f)
{
    std::string out = qualifier + "." + quoteIdent(f.name);
    for (const auto &step : f.path) {
        out += step.asText ? "->>" : "->";
        // The cast picks the operator variant: an int operand selects an array element, a text
        // operand an object key. The cast binds tighter than the arrow, so no parentheses are
        // needed.
        out += b.param(step.key) + (step.isIndex ? "::int" : "::text");
    }
    return out;
}

// Lets callers write * as the wildcard, so a*c becomes a%c. A literal % or _ in the value keeps
// its LIKE meaning.
std::string likePattern(std::string v)
{
    std::replace(v.begin(), v.end(), '*', '%');
    return v;
}

std::string renderCondition(Builder &b, const Level &lvl, const Condition &c,
                            const std::map<std::string, EmbedInfo> &embeds);

// Renders a single comparison. Embed names are checked before columns, so an embed hides a column
// of the same name unless the field has a JSON path.
std::string renderLeaf(Builder &b, const Level &lvl, const Condition &c,
                       const std::map<std::string, EmbedInfo> &embeds)
{
    const Operation &op = c.operation;
    // `<embed>=is.null` / `not.is.null`: existence tests on an embedded resource.
    if (c.field.path.empty()) {
        auto it = embeds.find(c.field.name);
        if (it != embeds.end()) {
            if (op.op != "is" || (op.value != "null" && op.value != "not_null"))
                throw ApiError(
                    400, "PGRST120",
                    "Only is null or not is null filters are allowed on embedded resources");
            // The two ways of negating cancel out: null with negate gives NOT NULL, and not_null
            // with negate gives NULL. The negation is used up here, which is why this branch
            // returns without reaching the NOT wrapper at the end.
            const bool isNull = (op.value == "null") != op.negate;
            return quoteIdent(it->second.lateral) + ".\"pgrst_body\" IS " +
                   (isNull ? "NULL" : "NOT NULL");
        }
    }
    const std::string lhs = fieldSql(b, lvl.qualifier, c.field);
    std::string expr;
    static const std::map<std::string, std::string> simple = {{"eq", "="},
                                                              {"neq", "<>"},
                                                              {"gt", ">"},
                                                              {"gte", ">="},
                                                              {"lt", "<"},
                                                              {"lte", "<="},
                                                              {"like", "LIKE"},
                                                              {"ilike", "ILIKE"},
                                                              {"match", "~"},
                                                              {"imatch", "~*"},
                                                              {"cs", "@>"},
                                                              {"cd", "<@"},
                                                              {"ov", "&&"},
                                                              {"sl", "<<"},
                                                              {"sr", ">>"},
                                                              {"nxr", "&<"},
                                                              {"nxl", "&>"},
                                                              {"adj", "-|-"},
                                                              {"isdistinct", "IS DISTINCT FROM"}};
    if (op.op == "is") {
        static const std::map<std::string, std::string> words = {{"null", "NULL"},
                                                                 {"not_null", "NOT NULL"},
                                                                 {"true", "TRUE"},
                                                                 {"false", "FALSE"},
                                                                 {"unknown", "UNKNOWN"}};
        // op.value must already be one of these five words, since at() throws for any other. The
        // words are SQL keywords and cannot be bound.
        expr = lhs + " IS " + words.at(op.value);
    } else if (op.op == "in") {
        // The list travels as a single array value, so its length does not change the SQL text. An
        // empty list becomes {}, which matches no row, where IN () would be a syntax error.
        expr = lhs + " = ANY(" + b.param(arrayLiteral(op.list)) + ")";
    } else if (op.op == "fts" || op.op == "plfts" || op.op == "phfts" || op.op == "wfts") {
        static const std::map<std::string, std::string> fns = {{"fts", "to_tsquery"},
                                                               {"plfts", "plainto_tsquery"},
                                                               {"phfts", "phraseto_tsquery"},
                                                               {"wfts", "websearch_to_tsquery"}};
        // Bound once and reused as text, so to_tsvector and the query function share one
        // placeholder and therefore one configuration.
        const std::string cfg =
            op.config.empty() ? std::string() : b.param(op.config) + "::regconfig, ";
        std::string doc = lhs;
        const Column *col =
            lvl.table && c.field.path.empty() ? lvl.table->column(c.field.name) : nullptr;
        // A tsvector column is searched directly. Anything else is converted first, including JSON
        // path results and columns whose type is unknown because the level has no table.
        if (!col || col->typname != "tsvector")
            doc = "to_tsvector(" + cfg + lhs + ")";
        expr = doc + " @@ " + fns.at(op.op) + "(" + cfg + b.param(op.value) + ")";
    } else {
        auto it = simple.find(op.op);
        if (it == simple.end())
            throw ApiError(400, "PGRST100", "unknown operator " + op.op);
        std::string value = op.value;
        if (op.op == "like" || op.op == "ilike")
            value = likePattern(value);
        // With a modifier the value is bound whole as the operand of ANY or ALL, so it must be in
        // array literal form, such as {a,b}. For like and ilike the wildcards were replaced across
        // the whole literal above.
        if (!op.modifier.empty())
            expr = lhs + " " + it->second + " " + (op.modifier == "any" ? "ANY" : "ALL") + "(" +
                   b.param(value) + ")";
        else
            expr = lhs + " " + it->second + " " + b.param(value);
    }
    // The parentheses make NOT cover the whole comparison. A comparison that yields NULL stays
    // NULL under NOT, so such rows are still left out.
    return op.negate ? "NOT (" + expr + ")" : expr;
}

// Walks the logic tree depth first; children are rendered left to right, which also fixes the
// order of their placeholders.
std::string renderCondition(Builder &b, const Level &lvl, const Condition &c,
                            const std::map<std::string, EmbedInfo> &embeds)
{
    if (c.kind == Condition::Kind::Leaf)
        return renderLeaf(b, lvl, c, embeds);
    std::string out;
    const char *glue = c.kind == Condition::Kind::And ? " AND " : " OR ";
    for (const auto &child : c.children)
        out += (out.empty() ? "" : glue) + renderCondition(b, lvl, child, embeds);
    // Each group gets its own parentheses, because AND binds tighter than OR and NOT tighter than
    // both. An OR group holding A and B under negate becomes NOT (A OR B).
    out = "(" + out + ")";
    return c.negate ? "NOT " + out : out;
}

// Finds the entry for a level in one of the tree's path-keyed maps and marks the key as used. The
// level's own path is tried first, then the alternatives, and the first hit wins without merging
// entries. Returns null if there is none; otherwise the pointer refers into the map itself.
template <typename Map>
auto lookupPath(Builder &b, const Level &lvl, const Map &m) -> const typename Map::mapped_type *
{
    for (const std::string *p : {&lvl.path}) {
        auto it = m.find(*p);
        if (it != m.end()) {
            b.consumedPaths.insert(*p);
            return &it->second;
        }
    }
    for (const auto &p : lvl.altPaths) {
        auto it = m.find(p);
        if (it != m.end()) {
            b.consumedPaths.insert(p);
            return &it->second;
        }
    }
    return nullptr;
}

struct BodyParts
{
    std::string selectList;
    std::string joins;
    std::string where;
    std::string orderBy;
};

std::string renderBody(Builder &b, const Level &lvl, const std::vector<SelectItem> &items,
                       const std::string &from, const std::string &joinCond, bool applyPaging,
                       bool forCount, int depth);

// Lateral subquery for one embedded resource; returns the child body and records its lateral alias.
std::string embedJoin(Builder &b, const Level &parent, const SelectItem &item, EmbedInfo &info,
                      int depth)
{
    // The hint narrows the candidates. Exactly one relationship must remain: none gives a 400
    // error, several give a 300 that lists them.
    const auto rels = b.schema.relationships(b.ns, parent.tableName, item.relation, item.hint);
    if (rels.empty()) {
        throw ApiError(400, "PGRST200",
                       "Could not find a relationship between '" + parent.tableName + "' and '" +
                           item.relation + "' in the schema cache",
                       "Searched for a foreign key relationship between '" + parent.tableName +
                           "' and '" + item.relation +
                           (item.hint.empty() ? "" : "' using the hint '" + item.hint) +
                           "' in the schema '" + b.ns + "', but no matches were found.");
    }
    if (rels.size() > 1) {
        nlohmann::json details = nlohmann::json::array();
        std::string suggestions;
        for (const auto &r : rels) {
            // A many-to-many link is named by its junction table, the others by their foreign key.
            // The same name goes into the relation!name suggestion below, so the caller can send
            // it back as the hint.
            const std::string name = r.junction.empty() ? r.fk->name : r.junction;
            details.push_back(
                {{"cardinality", r.describe()},
                 {"embedding", parent.tableName + " with " + r.target},
                 {"relationship", name + " using " + r.fk->table + "(" + r.fk->columns.front() +
                                      ") and " + r.fk->refTable + "(" + r.fk->refColumns.front() +
                                      ")"}});
            suggestions +=
                (suggestions.empty() ? "" : ", ") + ("'" + item.relation + "!" + name + "'");
        }
        throw ApiError(300, "PGRST201",
                       "Could not embed because more than one relationship was found for '" +
                           parent.tableName + "' and '" + item.relation + "'",
                       details,
                       "Try changing '" + item.relation + "' to one of the following: " +
                           suggestions + ". Find the desired relationship in the 'details' key.");
    }
    const Relationship &rel = rels.front();
    const Table *target = b.schema.table(b.ns, rel.target);
    // Copied before the recursion, because nested embeds advance the counter. The number keeps
    // aliases apart when a table is embedded twice or refers to itself, as in employees_1 and
    // employees_2.
    const int n = ++b.aliasCounter;
    const std::string childAlias = quoteIdent(rel.target + "_" + std::to_string(n));
    std::string cond;
    // Joins two column lists pairwise by position, so a composite key (a, b) referencing (x, y)
    // gives two equalities combined with AND. Both qualifiers must already be quoted.
    auto eqs = [&](const std::string &lq, const std::vector<std::string> &lc, const std::string &rq,
                   const std::vector<std::string> &rc) {
        std::string out;
        for (std::size_t i = 0; i < lc.size() && i < rc.size(); ++i)
            out += (out.empty() ? "" : " AND ") +
                   (lq + "." + quoteIdent(lc[i]) + " = " + rq + "." + quoteIdent(rc[i]));
        return out;
    };
    switch (rel.kind) {
    // The parent row holds the foreign key, so the child is matched on the referenced columns.
    case Relationship::Kind::ManyToOne:
        cond = eqs(childAlias, rel.fk->refColumns, parent.qualifier, rel.fk->columns);
        break;
    // The child holds the foreign key, so the two sides swap: its key columns are matched to the
    // parent's referenced columns.
    case Relationship::Kind::OneToMany:
    case Relationship::Kind::OneToOne:
        cond = eqs(childAlias, rel.fk->columns, parent.qualifier, rel.fk->refColumns);
        break;
    // Here fk ties the junction to the parent and fk2 ties it to the child. EXISTS rather than a
    // join keeps a child from appearing twice when the junction holds the same pair more than
    // once.
    case Relationship::Kind::ManyToMany: {
        const std::string j = quoteIdent("pgrst_j_" + std::to_string(n));
        cond = "EXISTS (SELECT 1 FROM " + b.qualified(rel.junction) + " AS " + j + " WHERE " +
               eqs(j, rel.fk->columns, parent.qualifier, rel.fk->refColumns) + " AND " +
               eqs(j, rel.fk2->columns, childAlias, rel.fk2->refColumns) + ")";
        break;
    }
    }
    Level child;
    child.table = target;
    child.tableName = rel.target;
    child.qualifier = childAlias;
    // Paths are dotted chains of item keys. An embed with key items inside one with key orders has
    // the path orders.items, while a top-level embed uses its bare key.
    child.path = parent.path.empty() ? item.key() : parent.path + "." + item.key();
    if (!item.alias.empty())
        child.altPaths.push_back(parent.path.empty() ? item.relation
                                                     : parent.path + "." + item.relation);
    // The join condition refers to the parent's qualifier from inside the subquery, which is legal
    // only because the subquery is joined as LATERAL. Limit and offset are applied to to-many
    // embeds only.
    const std::string body =
        renderBody(b, child, item.children, b.qualified(rel.target) + " AS " + childAlias, cond,
                   !rel.toOne(), false, depth + 1);
    info.toOne = rel.toOne();
    info.lateral = "pgrst_lat_" + std::to_string(n);
    const std::string row = quoteIdent("pgrst_row_" + std::to_string(n));
    // With no child, json_agg yields one row holding NULL and row_to_json yields no row at all,
    // which the left join turns into NULL. Either way a NULL pgrst_body means there is no match;
    // the inner and is null tests rely on that.
    const std::string agg = rel.toOne() ? "row_to_json(" + row + ")" : "json_agg(" + row + ")";
    // The subquery gives at most one row per parent for json_agg, and ON TRUE keeps parents
    // without children, so the join neither repeats nor drops parent rows.
    return " LEFT JOIN LATERAL (SELECT " + agg + " AS \"pgrst_body\" FROM (" + body + ") AS " +
           row + ") AS " + quoteIdent(info.lateral) + " ON TRUE";
}

// Builds the SELECT for one level. Select items come first because they fill the embeds map that
// filters and related ordering look up. With forCount the joins and conditions stay, since they
// decide which rows exist, but the select list becomes a constant and ordering and paging are
// skipped.
std::string renderBody(Builder &b, const Level &lvl, const std::vector<SelectItem> &items,
                       const std::string &from, const std::string &joinCond, bool applyPaging,
                       bool forCount, int depth)
{
    std::string selectList;
    std::string joins;
    std::map<std::string, EmbedInfo> embeds;
    std::vector<std::string> where;
    // The link to the parent comes first; inner embeds and the request's filters are added later,
    // and all are combined with AND.
    if (!joinCond.empty())
        where.push_back(joinCond);

    auto add = [&](const std::string &s) { selectList += (selectList.empty() ? "" : ", ") + s; };
    for (const auto &item : items) {
        switch (item.kind) {
        case SelectItem::Kind::Star:
            add(lvl.qualifier + ".*");
            break;
        case SelectItem::Kind::Column: {
            std::string expr = fieldSql(b, lvl.qualifier, item.field);
            // The parentheses make the cast apply to the whole path expression. Without them it
            // would bind to the last path key's placeholder.
            if (!item.cast.empty())
                expr = "(" + expr + ")" + castSql(b, item.cast);
            add(expr + " AS " + quoteIdent(item.key()));
            break;
        }
        case SelectItem::Kind::Embed: {
            // Relationships are searched by table, so a function result with no known table cannot
            // be joined to anything.
            if (!lvl.table)
                throw ApiError(400, "PGRST200",
                               "Could not find a relationship for '" + item.relation +
                                   "' in the schema cache");
            EmbedInfo info;
            joins += embedJoin(b, lvl, item, info, depth);
            embeds[item.key()] = info;
            // Filters and order terms may name the embed by relation as well as by alias. emplace
            // does not overwrite, so an entry already stored under that name stays in place.
            if (!item.alias.empty())
                embeds.emplace(item.relation, info);
            // An inner embed drops parents with no matching child. Filters on the child run inside
            // the lateral subquery, so they also decide which parents remain.
            if (item.inner)
                where.push_back(quoteIdent(info.lateral) + ".\"pgrst_body\" IS NOT NULL");
            // An empty embed adds no output column, but its join stays so that it can still be
            // used for filtering.
            if (!item.emptyEmbed()) {
                const std::string ref = quoteIdent(info.lateral) + ".\"pgrst_body\"";
                // The empty array is filled in only here, in the output. Doing it inside the
                // lateral subquery would make pgrst_body non-null for each parent and defeat the
                // existence tests.
                add((info.toOne ? ref : "COALESCE(" + ref + ", '[]'::json)") + " AS " +
                    quoteIdent(item.key()));
            }
            break;
        }
        }
    }
    // If only empty embeds were selected there is no column to output, so a NULL placeholder keeps
    // the select list from being empty.
    if (forCount || selectList.empty())
        selectList = forCount ? "1" : "NULL AS \"pgrst_none\"";

    if (const auto *conds = lookupPath(b, lvl, b.q.filters))
        for (const auto &c : *conds)
            where.push_back(renderCondition(b, lvl, c, embeds));

    std::string sql = "SELECT " + selectList + " FROM " + from + joins;
    if (!where.empty()) {
        sql += " WHERE ";
        for (std::size_t i = 0; i < where.size(); ++i)
            sql += (i ? " AND " : "") + where[i];
    }
    if (forCount)
        return sql;
    if (const auto *terms = lookupPath(b, lvl, b.q.orders)) {
        std::string order;
        for (const auto &t : *terms) {
            std::string expr;
            if (!t.relation.empty()) {
                auto it = embeds.find(t.relation);
                if (it == embeds.end())
                    throw ApiError(400, "PGRST108",
                                   "'" + t.relation +
                                       "' is not an embedded resource in this request");
                // A to-many embed is a JSON array, which has no single value to sort the parent
                // by.
                if (!it->second.toOne)
                    throw ApiError(400, "PGRST118",
                                   "A related order on '" + t.relation + "' is not possible",
                                   "'" + lvl.tableName + "' and '" + t.relation +
                                       "' do not form a many-to-one or one-to-one relationship");
                // The embed is available here only as JSON, so the sort key is read from it as
                // jsonb, which has an ordering while json has none. The field must therefore be
                // among the embed's selected output keys to have an effect.
                expr = "(" + quoteIdent(it->second.lateral) + ".\"pgrst_body\"::jsonb->" +
                       b.param(t.field.name) + "::text)";
            } else {
                expr = fieldSql(b, lvl.qualifier, t.field);
            }
            expr += t.desc ? " DESC" : " ASC";
            if (t.nulls == OrderTerm::Nulls::First)
                expr += " NULLS FIRST";
            else if (t.nulls == OrderTerm::Nulls::Last)
                expr += " NULLS LAST";
            order += (order.empty() ? "" : ", ") + expr;
        }
        sql += " ORDER BY " + order;
    }
    if (applyPaging) {
        if (const auto *lim = lookupPath(b, lvl, b.q.limits))
            sql += " LIMIT " + std::to_string(*lim);
        if (const auto *off = lookupPath(b, lvl, b.q.offsets))
            sql += " OFFSET " + std::to_string(*off);
    }
    return sql;
}

// Rejects filters, order, limits or offsets aimed at an embed that was not selected, which would
// otherwise be ignored silently. It must run after renderBody, because consumedPaths fills up
// during the render.
void checkConsumed(const Builder &b)
{
    auto check = [&](const auto &m) {
        for (const auto &[path, _] : m) {
            if (!b.consumedPaths.count(path)) {
                // The message names only the last path segment: for orders.items it is items, and
                // for a path without a dot the whole path.
                const std::string name =
                    path.substr(path.rfind('.') == std::string::npos ? 0 : path.rfind('.') + 1);
                throw ApiError(
                    400, "PGRST108", "'" + name + "' is not an embedded resource in this request",
                    nullptr,
                    "Verify that '" + name + "' is included in the 'select' query parameter.");
            }
        }
    };
    check(b.q.filters);
    check(b.q.orders);
    check(b.q.limits);
    check(b.q.offsets);
}

// Wraps the pgrst_source CTE into one result row. total is the count before root paging and
// page_total the rows returned: with 120 matches and a limit of 10 they are 120 and 10. Without an
// exact count, total is NULL.
std::string finalSelect(bool withCount, const std::string &countSql, bool singular)
{
    std::string sql = "SELECT " + (withCount ? "(" + countSql + ")" : std::string("NULL::bigint")) +
                      " AS total, pg_catalog.count(_pgrst_t) AS page_total, "
                      "coalesce(json_agg(_pgrst_t), '[]')::text AS body";
    // Takes the first row as an object. It is SQL NULL when there are no rows, while body is then
    // an empty array.
    if (singular)
        sql += ", (json_agg(_pgrst_t)->0)::text AS single";
    return sql + " FROM (SELECT * FROM pgrst_source) AS _pgrst_t";
}

// Root tables are read without an alias, so the schema-qualified name itself serves as the column
// qualifier.
std::string rootQualifier(const Builder &b, const Table &t)
{
    return b.qualified(t.name);
}

// Rows shaped by `select` after a write; the written rows are in pgrst_source.
std::string shapedWriteResult(Builder &b, const Table &table, const WriteOptions &opt)
{
    // The CTE still yields one row for each written row through RETURNING 1, so the count reports
    // how many rows were affected.
    if (!opt.representation)
        return "SELECT NULL::bigint AS total, pg_catalog.count(*) AS page_total, ''::text AS body "
               "FROM pgrst_source";
    // The CTE is aliased to the bare table name and this qualifier matches it, so columns and
    // embed conditions resolve against the written rows and not the stored table.
    Level lvl{&table, table.name, quoteIdent(table.name), "", {}};
    // Filters were applied by the write itself; only embeds and their filters apply here.
    QueryTree shaped = b.q;
    shaped.filters.erase("");
    shaped.orders.erase("");
    shaped.limits.erase("");
    shaped.offsets.erase("");
    // The inner Builder reads the trimmed tree but continues the same parameter list, since the
    // write's text already uses the first numbers. Until the list is moved back below, b must not
    // bind anything.
    Builder inner{b.schema, b.ns, shaped, std::move(b.params), b.aliasCounter, {""}};
    const std::string body =
        renderBody(inner, lvl, shaped.select, "pgrst_source AS " + quoteIdent(table.name), "",
                   false, false, 0);
    b.params = std::move(inner.params);
    b.aliasCounter = inner.aliasCounter;
    std::string sql = "SELECT NULL::bigint AS total, pg_catalog.count(_pgrst_t) AS page_total, "
                      "coalesce(json_agg(_pgrst_t), '[]')::text AS body";
    if (opt.singular)
        sql += ", (json_agg(_pgrst_t)->0)::text AS single";
    return sql + " FROM (" + body + ") AS _pgrst_t";
}

// Decides which columns a write touches: the explicit columns list if given, otherwise the keys of
// the body or of its first row. An empty array yields no columns. Every name must exist in the
// table, or the request fails.
std::vector<std::string> payloadColumns(const Table &table, const QueryTree &q,
                                        const nlohmann::json &body)
{
    auto unknown = [&](const std::string &c) {
        return ApiError(400, "PGRST204",
                        "Could not find the '" + c + "' column of '" + table.name +
                            "' in the schema cache");
    };
    std::vector<std::string> cols;
    if (q.columns) {
        cols = *q.columns;
    } else {
        const nlohmann::json *first =
            body.is_array() ? (body.empty() ? nullptr : &body.front()) : &body;
        if (first) {
            if (!first->is_object())
                throw ApiError(400, "PGRST102", "All object keys must match");
            for (auto it = first->begin(); it != first->end(); ++it)
                cols.push_back(it.key());
            if (body.is_array()) {
                for (const auto &row : body) {
                    // Equal size plus every expected key proves the key sets are identical. For
                    // {a, b} against {a, c} the sizes agree, and the key check below catches the
                    // difference.
                    if (!row.is_object() || row.size() != cols.size())
                        throw ApiError(400, "PGRST102", "All object keys must match");
                    for (const auto &c : cols)
                        if (!row.contains(c))
                            throw ApiError(400, "PGRST102", "All object keys must match");
                }
            }
        }
    }
    for (const auto &c : cols)
        if (!table.column(c))
            throw unknown(c);
    return cols;
}

std::string joinQuoted(const std::vector<std::string> &cols, const std::string &prefix = {})
{
    std::string out;
    for (const auto &c : cols)
        out += (out.empty() ? "" : ", ") + prefix + quoteIdent(c);
    return out;
}

// Wraps a single object in an array so that one row and many rows take the same path. It refers to
// the body as $1 and ends with a comma, so the body must be bound first and another CTE must
// follow.
const char *kPayloadCte =
    "WITH pgrst_payload AS (SELECT $1::json AS json_data), "
    "pgrst_body AS (SELECT CASE WHEN json_typeof(json_data) = 'array' THEN json_data "
    "ELSE json_build_array(json_data) END AS val FROM pgrst_payload), ";

} // namespace

// Writes a PostgreSQL array literal. Every item is quoted, so commas, braces, empty strings and
// the word NULL stay plain text. The items a and b"c give {"a","b\"c"}, and an empty list gives
// {}.
std::string arrayLiteral(const std::vector<std::string> &items)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Renders a table read. The page query is built first; the optional count query repeats its
// filters without root paging and continues its parameter numbers.
Rendered renderRead(const SchemaSnapshot &schema, const std::string &ns, const Table &table,
                    const QueryTree &q, const ReadOptions &opt)
{
    // Root paging from the options (query and Range header already intersected) when given.
    QueryTree paged = q;
    if (opt.limit)
        paged.limits[""] = *opt.limit;
    // An offset of zero leaves an offset from the query itself in place.
    if (opt.offset > 0)
        paged.offsets[""] = opt.offset;
    Builder b{schema, ns, paged, {}, 0, {""}};
    Level root{&table, table.name, rootQualifier(b, table), "", {}};
    const std::string body =
        renderBody(b, root, paged.select, b.qualified(table.name), "", true, false, 0);
    std::string countSql;
    if (opt.countExact) {
        // The count text may bind its own copies of the filter values. If the page query used $1
        // to $3, the count starts at $4, which is why the list is handed over and taken back.
        Builder cb{schema, ns, paged, std::move(b.params), b.aliasCounter, {""}};
        countSql = "SELECT pg_catalog.count(*) FROM (" +
                   renderBody(cb, root, paged.select, b.qualified(table.name), "", false, true, 0) +
                   ") AS _pgrst_c";
        b.params = std::move(cb.params);
    }
    checkConsumed(b);
    return {"WITH pgrst_source AS (" + body + ") " +
                finalSelect(opt.countExact, countSql, opt.singular),
            std::move(b.params)};
}

// Builds an INSERT from a SELECT over the JSON body, with conflict handling and RETURNING inside
// the CTE. PostgreSQL needs ON CONFLICT after the SELECT and RETURNING last, so the pieces are
// appended in that order.
Rendered renderInsert(const SchemaSnapshot &schema, const std::string &ns, const Table &table,
                      const QueryTree &q, const nlohmann::json &body, const WriteOptions &opt)
{
    Builder b{schema, ns, q, {}, 0, {""}};
    // Must be the first value bound, because kPayloadCte refers to it as $1.
    b.param(body.dump());
    const std::vector<std::string> cols = payloadColumns(table, q, body);
    std::string sql = kPayloadCte;
    const std::string target = b.qualified(table.name);
    sql += "pgrst_source AS (INSERT INTO " + target +
           (cols.empty() ? "" : " (" + joinQuoted(cols) + ")");
    if (opt.missingDefault && !cols.empty()) {
        std::string values;
        for (const auto &c : cols) {
            const Column *col = table.column(c);
            // Tests whether the key is present rather than whether it is null: {"a": null} stores
            // NULL, while a row without a gets the column default. Rows can lack a listed column
            // only when the columns parameter is used, since payloadColumns otherwise requires
            // matching keys. The column lookup cannot fail, as payloadColumns has checked the
            // names.
            values +=
                (values.empty() ? "" : ", ") +
                ("CASE WHEN pgrst_j.v::jsonb ? " + b.param(c) + " THEN pgrst_r." + quoteIdent(c) +
                 " ELSE " + (col->defaultExpr ? *col->defaultExpr : "NULL") + " END");
        }
        sql += " SELECT " + values +
               " FROM json_array_elements((SELECT val FROM pgrst_body)) AS pgrst_j(v), LATERAL "
               "json_populate_record(NULL::" +
               target + ", pgrst_j.v) AS pgrst_r WHERE TRUE";
    } else {
        // The populated record supplies the column types and gives NULL for missing keys. With no
        // columns the select list is empty, so a body of {} inserts a row made of defaults.
        sql += " SELECT " + (cols.empty() ? std::string() : joinQuoted(cols, "pgrst_r.")) +
               " FROM json_populate_recordset(NULL::" + target +
               ", (SELECT val FROM pgrst_body)) AS pgrst_r WHERE TRUE";
    }
    if (opt.resolution != WriteOptions::Resolution::None) {
        // Without an explicit target the primary key is used. If the table has none either, the
        // statement stays a plain insert.
        const std::vector<std::string> conflict =
            q.onConflict.empty() ? table.primaryKey : q.onConflict;
        if (!conflict.empty()) {
            for (const auto &c : conflict)
                if (!table.column(c))
                    throw ApiError(400, "42703", "column \"" + c + "\" does not exist");
            sql += " ON CONFLICT (" + joinQuoted(conflict) + ")";
            // With no columns there is nothing to put in SET, so a merge also becomes DO NOTHING.
            // Rows skipped this way are not returned and not counted.
            if (opt.resolution == WriteOptions::Resolution::Ignore || cols.empty()) {
                sql += " DO NOTHING";
            } else {
                std::string set;
                for (const auto &c : cols)
                    set += (set.empty() ? "" : ", ") +
                           (quoteIdent(c) + " = EXCLUDED." + quoteIdent(c));
                sql += " DO UPDATE SET " + set;
            }
        }
    }
    sql += opt.representation ? " RETURNING " + target + ".*)" : std::string(" RETURNING 1)");
    sql += " " + shapedWriteResult(b, table, opt);
    return {sql, std::move(b.params)};
}

// Sets the chosen columns on every row that matches the root filters, using one JSON object as the
// source. Other columns keep their values, but a name in the columns parameter that the body lacks
// is set to NULL.
Rendered renderUpdate(const SchemaSnapshot &schema, const std::string &ns, const Table &table,
                      const QueryTree &q, const nlohmann::json &body, const WriteOptions &opt)
{
    if (!body.is_object())
        throw ApiError(400, "PGRST102", "Empty or invalid json");
    Builder b{schema, ns, q, {}, 0, {""}};
    // Bound first, because both statements below refer to the body as $1.
    b.param(body.dump());
    const std::string target = b.qualified(table.name);
    std::vector<std::string> cols = payloadColumns(table, q, body);
    if (cols.empty()) {
        // Nothing to set: answer as if no row matched.
        return {"WITH pgrst_source AS (SELECT 1 WHERE $1::text IS NULL) SELECT NULL::bigint AS "
                "total, 0::bigint AS page_total, '[]'::text AS body, NULL::text AS single",
                std::move(b.params)};
    }
    std::string set;
    for (const auto &c : cols)
        set += (set.empty() ? "" : ", ") + (quoteIdent(c) + " = pgrst_r." + quoteIdent(c));
    Level root{&table, table.name, target, "", {}};
    std::string where;
    // Only root filters select rows to update; filters on embeds apply later to the returned
    // representation. No embeds exist yet, so every name is taken as a column. The qualifier is
    // needed because pgrst_r has the same column names.
    if (const auto it = q.filters.find(""); it != q.filters.end())
        for (const auto &c : it->second)
            where += (where.empty() ? "" : " AND ") + renderCondition(b, root, c, {});
    // The object is converted to the table's row type, which gives each value its column type
    // before the assignment. RETURNING names the target so that the columns of pgrst_r are not
    // returned too.
    std::string sql =
        "WITH pgrst_payload AS (SELECT $1::json AS json_data), pgrst_source AS (UPDATE " + target +
        " SET " + set + " FROM (SELECT * FROM json_populate_record(NULL::" + target +
        ", (SELECT json_data FROM pgrst_payload))) AS pgrst_r" +
        (where.empty() ? "" : " WHERE " + where) +
        (opt.representation ? " RETURNING " + target + ".*)" : std::string(" RETURNING 1)"));
    sql += " " + shapedWriteResult(b, table, opt);
    return {sql, std::move(b.params)};
}

// Deletes the rows matching the root filters, or all rows if there are none. Deleted rows come
// back through RETURNING, so they can still be shaped and joined to embeds.
Rendered renderDelete(const SchemaSnapshot &schema, const std::string &ns, const Table &table,
                      const QueryTree &q, const WriteOptions &opt)
{
    Builder b{schema, ns, q, {}, 0, {""}};
    const std::string target = b.qualified(table.name);
    Level root{&table, table.name, target, "", {}};
    std::string where;
    if (const auto it = q.filters.find(""); it != q.filters.end())
        for (const auto &c : it->second)
            where += (where.empty() ? "" : " AND ") + renderCondition(b, root, c, {});
    std::string sql =
        "WITH pgrst_source AS (DELETE FROM " + target + (where.empty() ? "" : " WHERE " + where) +
        (opt.representation ? " RETURNING " + target + ".*)" : std::string(" RETURNING 1)"));
    sql += " " + shapedWriteResult(b, table, opt);
    return {sql, std::move(b.params)};
}

// Void is tested first, so it takes precedence over the row and set flags; those two then select
// one of the four remaining shapes.
RpcShape rpcShape(const Function &f)
{
    if (f.returnsVoid)
        return RpcShape::Void;
    if (f.returnsRow)
        return f.returnsSet ? RpcShape::RowSet : RpcShape::Row;
    return f.returnsSet ? RpcShape::ScalarSet : RpcShape::Scalar;
}

// Picks an overload by argument names. A candidate fits if it declares every given name and each
// of its parameters is either given or has a default. For f(a, b default), {a} fits while {b} and
// {a, c} do not. The returned reference points into the snapshot.
const Function &resolveFunction(const SchemaSnapshot &schema, const std::string &ns,
                                const std::string &name, const std::vector<std::string> &argNames,
                                bool &wholeBody)
{
    std::vector<const Function *> matches;
    const Function *singleJson = nullptr;
    auto range = schema.functions.equal_range(ns + "." + name);
    for (auto it = range.first; it != range.second; ++it) {
        const Function &f = it->second;
        // A function with one unnamed json or jsonb parameter can take the whole body. It is a
        // fallback, used only if no overload matches by name, and wholeBody then tells the caller
        // how to pass the arguments.
        if (f.args.size() == 1 && f.args[0].name.empty() &&
            (f.args[0].type == "json" || f.args[0].type == "jsonb"))
            singleJson = &f;
        bool ok = true;
        for (const auto &a : argNames)
            ok = ok && std::any_of(f.args.begin(), f.args.end(),
                                   [&](const FunctionArg &fa) { return fa.name == a; });
        for (const auto &fa : f.args)
            ok = ok &&
                 (fa.hasDefault || (!fa.name.empty() && std::find(argNames.begin(), argNames.end(),
                                                                  fa.name) != argNames.end()));
        if (ok)
            matches.push_back(&f);
    }
    wholeBody = false;
    if (matches.empty() && singleJson) {
        wholeBody = true;
        return *singleJson;
    }
    if (matches.size() == 1)
        return *matches.front();
    // Sorted only to make the error text independent of the order in which arguments arrived.
    std::vector<std::string> sorted = argNames;
    std::sort(sorted.begin(), sorted.end());
    std::string list;
    for (const auto &a : sorted)
        list += (list.empty() ? "" : ", ") + a;
    if (matches.empty())
        throw ApiError(404, "PGRST202",
                       "Could not find the function " + ns + "." + name + "(" + list +
                           ") in the schema cache",
                       "Searched for the function " + ns + "." + name +
                           (sorted.empty() ? " without parameters" : " with parameters " + list) +
                           ", but no matches were found in the schema cache.");
    throw ApiError(300, "PGRST203",
                   "Could not choose the best candidate function between: " + ns + "." + name,
                   nullptr,
                   "Try renaming the parameters or the function itself in the database so function "
                   "overloading can be resolved");
}

// Renders a function call. Void and scalar shapes return a complete statement directly and use
// none of the query tree; row shapes treat the call as a table and take the same path as
// renderRead.
Rendered renderRpc(const SchemaSnapshot &schema, const Function &f, const nlohmann::json &args,
                   bool wholeBody, const QueryTree &q, const ReadOptions &opt)
{
    QueryTree paged = q;
    if (opt.limit)
        paged.limits[""] = *opt.limit;
    if (opt.offset > 0)
        paged.offsets[""] = opt.offset;
    Builder b{schema, f.schema, paged, {}, 0, {""}};
    const std::string fn = b.qualified(f.name);
    std::string call;
    std::string argsFrom;
    if (wholeBody) {
        call = fn + "(" + b.param(args.dump()) + "::" + f.args[0].type + ")";
    } else {
        std::string defs, named;
        for (const auto &a : f.args) {
            // A parameter that was not supplied is left out of the call, so the database applies
            // its default.
            if (!args.contains(a.name))
                continue;
            // json_to_record needs a column list, which is where each argument gets its declared
            // type. With arguments a and b the call becomes f("a" := pgrst_args."a", "b" :=
            // pgrst_args."b").
            defs += (defs.empty() ? "" : ", ") + (quoteIdent(a.name) + " " + a.type);
            named += (named.empty() ? "" : ", ") +
                     (quoteIdent(a.name) + " := pgrst_args." + quoteIdent(a.name));
        }
        call = fn + "(" + named + ")";
        // A call without arguments has no FROM source and binds nothing.
        if (!defs.empty())
            argsFrom =
                "json_to_record(" + b.param(args.dump()) + "::json) AS pgrst_args(" + defs + ")";
    }
    const std::string fromArgs = argsFrom.empty() ? std::string() : " FROM " + argsFrom;
    switch (rpcShape(f)) {
    case RpcShape::Void:
        // The call's value is selected so it is never planned away.
        return {"SELECT NULL::bigint AS total, 0::bigint AS page_total, ''::text AS body, "
                "pgrst_call.pgrst_v IS NULL AS pgrst_done FROM (SELECT " +
                    call + " AS pgrst_v" + fromArgs + ") AS pgrst_call",
                std::move(b.params)};
    case RpcShape::Scalar:
        return {"SELECT NULL::bigint AS total, 1::bigint AS page_total, (SELECT to_json(" + call +
                    ")::text" + fromArgs + ") AS body",
                std::move(b.params)};
    case RpcShape::ScalarSet:
        // A set-returning call in the select list expands to one row per value; an empty set is
        // reported as an empty array.
        return {"SELECT NULL::bigint AS total, pg_catalog.count(*) AS page_total, "
                "coalesce(json_agg(pgrst_v.pgrst_value), "
                "'[]')::text AS body FROM (SELECT " +
                    call + " AS pgrst_value" + fromArgs + ") AS pgrst_v",
                std::move(b.params)};
    case RpcShape::Row:
    case RpcShape::RowSet:
        break;
    }
    const Table *rowTable = f.returnTable.empty() ? nullptr : schema.table(f.schema, f.returnTable);
    const std::string alias = quoteIdent(f.name);
    Level root{rowTable, f.returnTable.empty() ? f.name : f.returnTable, alias, "", {}};
    // LATERAL lets the call read the argument columns of pgrst_args. The alias is the function
    // name, which is also the qualifier of the root level.
    const std::string from =
        (argsFrom.empty() ? std::string() : argsFrom + ", LATERAL ") + call + " AS " + alias;
    const std::string body = renderBody(b, root, paged.select, from, "", true, false, 0);
    std::string countSql;
    if (opt.countExact) {
        // The from text is reused and may already contain the placeholder of the arguments, so the
        // count must continue the same parameter list for that number to keep its meaning.
        Builder cb{schema, f.schema, paged, std::move(b.params), b.aliasCounter, {""}};
        countSql = "SELECT pg_catalog.count(*) FROM (" +
                   renderBody(cb, root, paged.select, from, "", false, true, 0) + ") AS _pgrst_c";
        b.params = std::move(cb.params);
    }
    checkConsumed(b);
    // A function that returns a single row gets the single column even if the caller did not ask
    // for a singular result.
    return {"WITH pgrst_source AS (" + body + ") " +
                finalSelect(opt.countExact, countSql, opt.singular || rpcShape(f) == RpcShape::Row),
            std::move(b.params)};
}

} // namespace korvi::gw::rest
