/*
 * Loads the database catalog into memory and answers lookups on it. reload() runs the catalog
 * queries over one pooled connection, fills a fresh SchemaSnapshot and swaps it in under the
 * mutex, while get() hands out a shared_ptr to the current one. Tables have to be filled before
 * keys are attached to them, and roles before their settings, since the later steps look up what
 * the earlier ones stored. relationships() reads the snapshot alone and returns pointers into its
 * foreignKeys, so a caller must hold the snapshot for as long as it uses the results.
 */
#include "gateway/rest/schema.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace korvi::gw::rest {
namespace {

// Returns one row per live user column; reload() reads the fields by position, so the SELECT order
// is part of the contract. Sorting by attnum keeps Table::columns in declaration order, and the
// LEFT JOIN leaves the default null for columns without one.
const char *kColumnsSql = R"SQL(
SELECT n.nspname, c.relname, c.relkind, a.attname, format_type(a.atttypid, a.atttypmod), t.typname,
       a.attgenerated <> '', pg_get_expr(d.adbin, d.adrelid)
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
JOIN pg_type t ON t.oid = a.atttypid
LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum
WHERE n.nspname = ANY($1::text[]) AND c.relkind IN ('r', 'v', 'm', 'f', 'p')
ORDER BY n.nspname, c.relname, a.attnum)SQL";

// WITH ORDINALITY keeps the key order, so columns[i] of a foreign key pairs with refColumns[i].
// Primary and unique constraints reference no table, which is why the second pair of joins is LEFT
// and its names fall back to ''.
const char *kConstraintsSql = R"SQL(
SELECT con.conname, con.contype, ns.nspname, cl.relname,
       array_to_json(array(SELECT a.attname FROM unnest(con.conkey) WITH ORDINALITY k(n, o)
                           JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.n ORDER BY k.o)),
       coalesce(fns.nspname, ''), coalesce(fcl.relname, ''),
       array_to_json(array(SELECT a.attname FROM unnest(con.confkey) WITH ORDINALITY k(n, o)
                           JOIN pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = k.n ORDER BY k.o))
FROM pg_constraint con
JOIN pg_class cl ON cl.oid = con.conrelid
JOIN pg_namespace ns ON ns.oid = cl.relnamespace
LEFT JOIN pg_class fcl ON fcl.oid = con.confrelid
LEFT JOIN pg_namespace fns ON fns.oid = fcl.relnamespace
WHERE con.contype IN ('p', 'u', 'f') AND ns.nspname = ANY($1::text[])
ORDER BY con.conname)SQL";

// Partial and expression indexes are left out because they do not make plain columns unique across
// the whole table. Indexes behind primary and unique constraints appear here too, so uniqueKeys
// can hold repeats; lookups only ask whether some key matches.
const char *kUniqueIndexSql = R"SQL(
SELECT ns.nspname, cl.relname,
       array_to_json(array(SELECT a.attname FROM unnest(i.indkey::int2[]) WITH ORDINALITY k(n, o)
                           JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.n ORDER BY k.o))
FROM pg_index i
JOIN pg_class cl ON cl.oid = i.indrelid
JOIN pg_namespace ns ON ns.oid = cl.relnamespace
WHERE i.indisunique AND i.indpred IS NULL AND i.indexprs IS NULL AND ns.nspname = ANY($1::text[]))SQL";

// Postgres leaves proallargtypes and proargmodes null when every argument is a plain input, hence
// the fallback to proargtypes and the 'null' text that reload() reads as "all inputs". prokind =
// 'f' excludes procedures, aggregates and window functions.
const char *kFunctionsSql = R"SQL(
SELECT n.nspname, p.proname, p.provolatile, p.proretset, format_type(p.prorettype, NULL), rt.typtype,
       coalesce(rtn.nspname, ''), coalesce(rtc.relname, ''),
       coalesce(array_to_json(p.proargnames), '[]'),
       coalesce(array_to_json(p.proargmodes::text[]), 'null'),
       array_to_json(array(SELECT format_type(t, NULL)
                           FROM unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) WITH ORDINALITY u(t, o)
                           ORDER BY o)),
       p.pronargdefaults, p.pronargs, rtc.relkind
FROM pg_proc p
JOIN pg_namespace n ON n.oid = p.pronamespace
JOIN pg_type rt ON rt.oid = p.prorettype
LEFT JOIN pg_class rtc ON rtc.oid = rt.typrelid
LEFT JOIN pg_namespace rtn ON rtn.oid = rtc.relnamespace
WHERE n.nspname = ANY($1::text[]) AND p.prokind = 'f')SQL";

// The EXISTS test covers databases without an authenticator role, because pg_has_role raises an
// error for a role name that does not exist.
const char *kRolesSql = R"SQL(
SELECT r.rolname FROM pg_roles r
WHERE NOT r.rolsuper
  AND (r.rolname IN ('anon', 'authenticated', 'service_role')
       OR (EXISTS (SELECT 1 FROM pg_roles a WHERE a.rolname = 'authenticator')
           AND pg_has_role('authenticator', r.oid, 'MEMBER') AND r.rolname <> 'authenticator'))
)SQL";

// setdatabase 0 means all databases and sorts first, so a value set for this database follows the
// general one in the role's list.
const char *kRoleSettingsSql = R"SQL(
SELECT r.rolname, cfg FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole, unnest(s.setconfig) AS cfg
WHERE s.setdatabase IN (0, (SELECT oid FROM pg_database WHERE datname = current_database()))
ORDER BY s.setdatabase)SQL";

const char *kTypesSql = R"SQL(
SELECT n.nspname, t.typname FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace
WHERE n.nspname = 'pg_catalog' OR n.nspname = ANY($1::text[]))SQL";

// Unparsable text gives an empty list instead of an exception. Elements that are not strings
// become empty strings, so positions still line up with parallel arrays.
std::vector<std::string> jsonNames(const std::string &text)
{
    std::vector<std::string> out;
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_array())
        for (const auto &e : j)
            out.push_back(e.is_string() ? e.get<std::string>() : std::string());
    return out;
}

// Takes copies so they can be sorted: {b, a} equals {a, b}, whatever order the key was declared
// in.
bool sameSet(std::vector<std::string> a, std::vector<std::string> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

bool subsetOf(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    return std::all_of(a.begin(), a.end(), [&](const std::string &x) {
        return std::find(b.begin(), b.end(), x) != b.end();
    });
}

} // namespace

// The match is exact and case-sensitive. The pointer refers into columns, so it lives only as long
// as the table does.
const Column *Table::column(const std::string &n) const
{
    for (const auto &c : columns)
        if (c.name == n)
            return &c;
    return nullptr;
}

std::string Relationship::describe() const
{
    switch (kind) {
    case Kind::ManyToOne:
        return "many-to-one";
    case Kind::OneToMany:
        return "one-to-many";
    case Kind::OneToOne:
        return "one-to-one";
    case Kind::ManyToMany:
        return "many-to-many";
    }
    return {};
}

// The key must be composed exactly as reload() composes it, "schema.name". A null result means the
// relation was not loaded.
const Table *SchemaSnapshot::table(const std::string &schema, const std::string &name) const
{
    auto it = tables.find(schema + "." + name);
    return it == tables.end() ? nullptr : &it->second;
}

// Collects every candidate and leaves the choice to the caller: an empty list means no link,
// several mean the request is ambiguous. Direct foreign keys come first, in constraint-name order
// from the query, then junctions. A self-reference yields both directions: with
// employees.manager_id pointing to employees, embedding employees under itself gives one
// many-to-one and one to-many entry.
std::vector<Relationship> SchemaSnapshot::relationships(const std::string &schema,
                                                        const std::string &parent,
                                                        const std::string &relation,
                                                        const std::string &hint) const
{
    std::vector<Relationship> out;
    const Table *parentTable = table(schema, parent);
    // Needs a key with exactly these columns. A unique (customer_id, day) does not make
    // customer_id unique, since the same customer may occur on several days.
    auto isUnique = [&](const std::string &tableName, const std::vector<std::string> &cols) {
        const Table *t = table(schema, tableName);
        if (!t)
            return false;
        for (const auto &u : t->uniqueKeys)
            if (sameSet(u, cols))
                return true;
        return false;
    };
    // A hint can be the constraint name or, for a single-column key, that column; composite keys
    // can be picked by constraint name only.
    auto hintMatches = [&](const ForeignKey &fk) {
        return hint.empty() || hint == fk.name || (fk.columns.size() == 1 && fk.columns[0] == hint);
    };
    for (const auto &fk : foreignKeys) {
        if (fk.schema != schema || fk.refSchema != schema)
            continue;
        // parent holds the FK: to-one. `relation` may be the target table or the FK column / name.
        if (fk.table == parent) {
            const bool byTable = fk.refTable == relation;
            const bool byColumn = fk.columns.size() == 1 && fk.columns[0] == relation;
            const bool byName = fk.name == relation;
            // Naming the column or constraint as the relation already selects the key, so no hint
            // is accepted with it. With orders.buyer_id pointing to users, "users" with hint
            // "buyer_id" and plain "buyer_id" both give the same candidate, whose target is users.
            if ((byTable && hintMatches(fk)) || ((byColumn || byName) && hint.empty()))
                out.push_back({Relationship::Kind::ManyToOne, fk.refTable, &fk, nullptr, {}});
        }
        // target holds the FK to parent: to-many (to-one when the FK columns are unique).
        if (fk.refTable == parent && fk.table == relation && hintMatches(fk)) {
            // With profiles.user_id referencing users, a unique key on user_id alone allows one
            // profile per user and gives one-to-one; otherwise it is one-to-many.
            const auto kind = isUnique(fk.table, fk.columns) ? Relationship::Kind::OneToOne
                                                             : Relationship::Kind::OneToMany;
            out.push_back({kind, fk.table, &fk, nullptr, {}});
        }
    }
    // Many-to-many through a junction whose primary key holds both FKs.
    if (parentTable) {
        // Here a is the junction's key to the parent and b its key to the target. When parent and
        // target are the same table, two such keys match in both orders and give two candidates.
        for (const auto &a : foreignKeys) {
            if (a.schema != schema || a.refSchema != schema || a.refTable != parent)
                continue;
            for (const auto &b : foreignKeys) {
                // One key cannot serve as both halves, and both must belong to the same junction
                // table.
                if (&a == &b || b.table != a.table || b.schema != schema || b.refTable != relation)
                    continue;
                const Table *j = table(schema, a.table);
                if (!j || j->name == relation || j->name == parent)
                    continue;
                // For film_actor with keys film_id and actor_id, both = {film_id, actor_id}. A
                // unique key (film_id, actor_id) or (film_id, actor_id, part) covers it, while a
                // key on id alone does not. Any unique key counts, not just the primary one.
                std::vector<std::string> both = a.columns;
                both.insert(both.end(), b.columns.begin(), b.columns.end());
                // Both FKs must lie inside one key of the junction (as PostgREST
                // requires): a table whose key is just one of them is no junction.
                bool covered = false;
                for (const auto &u : j->uniqueKeys)
                    covered = covered || subsetOf(both, u);
                if (!covered)
                    continue;
                // For a junction the hint may name the table itself or either constraint, but not
                // a column.
                if (!hint.empty() && hint != j->name && hint != a.name && hint != b.name)
                    continue;
                out.push_back({Relationship::Kind::ManyToMany, relation, &a, &b, j->name});
            }
        }
    }
    return out;
}

// Loads nothing, so get() returns a null pointer until the first reload() completes.
SchemaCache::SchemaCache(db::Pool &pool, std::vector<std::string> schemas)
    : m_pool(pool), m_schemas(std::move(schemas))
{
}

// The lock covers just the pointer copy; the returned shared_ptr keeps that snapshot alive after a
// later reload replaces it.
std::shared_ptr<const SchemaSnapshot> SchemaCache::get() const
{
    std::lock_guard lock(m_mutex);
    return m_snapshot;
}

// Works on a private snapshot until the last line, so an exception on the way leaves the previous
// one in place and readers never see a half-filled one.
void SchemaCache::reload()
{
    auto snap = std::make_shared<SchemaSnapshot>();
    // Builds a Postgres array literal for ANY($1::text[]): public and api become {"public","api"}.
    // The quotes keep a comma or space in a name from splitting it, and an empty list gives {},
    // which matches no schema.
    std::string arr = "{";
    for (std::size_t i = 0; i < m_schemas.size(); ++i)
        arr += (i ? "," : "") + ("\"" + m_schemas[i] + "\"");
    arr += "}";
    const db::Params p{arr};

    auto conn = m_pool.acquire();
    const db::Result cols = conn->exec(kColumnsSql, p);
    for (int r = 0; r < cols.rows(); ++r) {
        const std::string key = cols.get(r, 0) + "." + cols.get(r, 1);
        // The first row of a relation creates its entry, and later rows append their column to it.
        Table &t = snap->tables[key];
        t.schema = cols.get(r, 0);
        t.name = cols.get(r, 1);
        t.isView = cols.get(r, 2) == "v" || cols.get(r, 2) == "m";
        // The initialiser follows the field order of Column, so the two must change together.
        t.columns.push_back(
            {cols.get(r, 3), cols.get(r, 4), cols.get(r, 5), cols.boolean(r, 6), cols.opt(r, 7)});
    }
    const db::Result cons = conn->exec(kConstraintsSql, p);
    for (int r = 0; r < cons.rows(); ++r) {
        const std::string type = cons.get(r, 1);
        const std::string key = cons.get(r, 2) + "." + cons.get(r, 3);
        auto colsOf = jsonNames(cons.get(r, 4));
        // Foreign keys go into one flat list, because relationships() searches them from both
        // ends.
        if (type == "f") {
            snap->foreignKeys.push_back({cons.get(r, 0), cons.get(r, 2), cons.get(r, 3), colsOf,
                                         cons.get(r, 5), cons.get(r, 6),
                                         jsonNames(cons.get(r, 7))});
            continue;
        }
        auto it = snap->tables.find(key);
        if (it == snap->tables.end())
            continue;
        if (type == "p")
            it->second.primaryKey = colsOf;
        // The primary key is stored here as well, so uniqueness checks need to look at uniqueKeys
        // only.
        it->second.uniqueKeys.push_back(colsOf);
    }
    const db::Result idx = conn->exec(kUniqueIndexSql, p);
    for (int r = 0; r < idx.rows(); ++r) {
        auto it = snap->tables.find(idx.get(r, 0) + "." + idx.get(r, 1));
        if (it != snap->tables.end())
            it->second.uniqueKeys.push_back(jsonNames(idx.get(r, 2)));
    }
    const db::Result fns = conn->exec(kFunctionsSql, p);
    for (int r = 0; r < fns.rows(); ++r) {
        Function f;
        f.schema = fns.get(r, 0);
        f.name = fns.get(r, 1);
        f.volatility = fns.get(r, 2).empty() ? 'v' : fns.get(r, 2)[0];
        f.returnsSet = fns.boolean(r, 3);
        f.returnType = fns.get(r, 4);
        const std::string typtype = fns.get(r, 5);
        const auto names = jsonNames(fns.get(r, 8));
        const auto modesJson = nlohmann::json::parse(fns.get(r, 9), nullptr, false);
        const auto types = jsonNames(fns.get(r, 10));
        const int nDefaults = static_cast<int>(fns.integer(r, 11));
        bool hasOut = false;
        std::vector<FunctionArg> inputs;
        // i runs over all arguments, including outputs, because names and modes are indexed the
        // same way; inputs has its own shorter numbering.
        for (std::size_t i = 0; i < types.size(); ++i) {
            const std::string mode = modesJson.is_array() && i < modesJson.size()
                                         ? modesJson[i].get<std::string>()
                                         : "i";
            // Modes "o" (OUT) and "t" (TABLE column) are results, not parameters a caller passes.
            // "b" (INOUT) is both, so it sets hasOut and stays an input.
            if (mode == "o" || mode == "t") {
                hasOut = true;
                continue;
            }
            if (mode == "b")
                hasOut = true;
            inputs.push_back({i < names.size() ? names[i] : std::string(), types[i], false});
        }
        // Postgres lets only trailing inputs have defaults, so they are marked from the end: 3
        // inputs with 2 defaults mark indexes 2 and 1. The second bound keeps the index from going
        // below zero.
        for (int i = 0; i < nDefaults && i < static_cast<int>(inputs.size()); ++i)
            inputs[inputs.size() - 1 - static_cast<std::size_t>(i)].hasDefault = true;
        f.args = std::move(inputs);
        f.returnsVoid = f.returnType == "void";
        // A bare record without output arguments has no known columns, so it does not count as a
        // row. A single OUT argument makes the return type that argument's own type, so it counts
        // only if that type is composite.
        f.returnsRow = typtype == "c" || (f.returnType == "record" && hasOut);
        // relkind "c" is a standalone composite type with no table behind it, so returnTable stays
        // empty for it, as it does for a row type from another schema.
        if (typtype == "c" && fns.get(r, 6) == f.schema && !fns.isNull(r, 13) &&
            fns.get(r, 13) != "c")
            f.returnTable = fns.get(r, 7);
        // functions is a multimap, so overloads sharing a name are all kept.
        snap->functions.emplace(f.schema + "." + f.name, std::move(f));
    }
    const db::Result roles = conn->exec(kRolesSql);
    for (int r = 0; r < roles.rows(); ++r)
        snap->roles.insert(roles.get(r, 0));
    const db::Result settings = conn->exec(kRoleSettingsSql);
    for (int r = 0; r < settings.rows(); ++r) {
        const std::string role = settings.get(r, 0);
        const std::string kv = settings.get(r, 1);
        // Splits at the first '=', so a value may itself contain one: statement_timeout=8s becomes
        // ("statement_timeout", "8s").
        const auto eq = kv.find('=');
        // Settings are kept only for roles loaded just above, so the roles query must run first.
        if (snap->roles.count(role) && eq != std::string::npos)
            snap->roleSettings[role].emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    }
    const db::Result types = conn->exec(kTypesSql, p);
    for (int r = 0; r < types.rows(); ++r)
        snap->types.insert(types.get(r, 0) + "." + types.get(r, 1));

    // The lock is taken after all queries are done, so a slow reload does not hold up readers in
    // get().
    std::lock_guard lock(m_mutex);
    m_snapshot = std::move(snap);
}

} // namespace korvi::gw::rest
