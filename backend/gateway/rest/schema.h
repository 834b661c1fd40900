#pragma once

#include "gateway/db/pool.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvi::gw::rest {

struct Column
{
    std::string name;
    std::string type;    // format_type(), usable in SQL
    std::string typname; // pg_type.typname
    bool generated = false;
    std::optional<std::string> defaultExpr; // catalog text, never request text
};

struct Table
{
    std::string schema;
    std::string name;
    bool isView = false;
    std::vector<Column> columns;
    std::vector<std::string> primaryKey;
    std::vector<std::vector<std::string>> uniqueKeys; // includes the primary key
    const Column *column(const std::string &n) const;
};

struct ForeignKey
{
    std::string name;
    std::string schema, table;
    std::vector<std::string> columns;
    std::string refSchema, refTable;
    std::vector<std::string> refColumns;
};

struct FunctionArg
{
    std::string name;
    std::string type;
    bool hasDefault = false;
};

struct Function
{
    std::string schema, name;
    std::vector<FunctionArg> args; // input arguments only
    std::string returnType;        // format_type
    bool returnsSet = false;
    bool returnsRow = false; // composite / table / OUT columns: usable in FROM with columns
    bool returnsVoid = false;
    std::string returnTable; // when the row type is a table's: its name (same schema)
    char volatility = 'v';
};

// Relationship between a table and an embedded one, from the parent's point of view.
struct Relationship
{
    enum class Kind { ManyToOne, OneToMany, OneToOne, ManyToMany };
    Kind kind;
    std::string target;              // embedded table name (same schema)
    const ForeignKey *fk = nullptr;  // direct FK (or the junction→parent FK)
    const ForeignKey *fk2 = nullptr; // junction→target FK
    std::string junction;
    bool toOne() const { return kind == Kind::ManyToOne || kind == Kind::OneToOne; }
    std::string describe() const;
};

struct SchemaSnapshot
{
    std::map<std::string, Table> tables; // "schema.name"
    std::vector<ForeignKey> foreignKeys;
    std::multimap<std::string, Function> functions; // "schema.name"
    std::set<std::string> roles;                    // roles a request may switch to
    std::set<std::string> types;                    // "schema.typname"
    // `ALTER ROLE ... SET` values (statement_timeout...), applied per request as the role's own.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> roleSettings;

    const Table *table(const std::string &schema, const std::string &name) const;
    // Candidates for embedding `relation` (with optional hint) under `parent`.
    std::vector<Relationship> relationships(const std::string &schema, const std::string &parent,
                                            const std::string &relation,
                                            const std::string &hint) const;
};

// Loaded at start and on `NOTIFY pgrst, 'reload schema'`; readers keep the snapshot they took.
class SchemaCache
{
public:
    SchemaCache(db::Pool &pool, std::vector<std::string> schemas);
    void reload();
    std::shared_ptr<const SchemaSnapshot> get() const;
    const std::vector<std::string> &schemas() const { return m_schemas; }

private:
    db::Pool &m_pool;
    std::vector<std::string> m_schemas;
    mutable std::mutex m_mutex;
    std::shared_ptr<const SchemaSnapshot> m_snapshot;
};

} // namespace korvi::gw::rest
