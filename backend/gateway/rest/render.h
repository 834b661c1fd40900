#pragma once

#include "gateway/db/pool.h"
#include "gateway/rest/ast.h"
#include "gateway/rest/errors.h"
#include "gateway/rest/schema.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace korvi::gw::rest {

// Every statement answers one row: total (bigint or NULL), page_total, body (JSON text),
// single (the only element, when a singular answer was asked for).
struct Rendered
{
    std::string sql;
    db::Params params;
};

struct ReadOptions
{
    long long offset = 0;
    std::optional<long long> limit;
    bool countExact = false;
    bool singular = false;
};

struct WriteOptions
{
    bool representation = false; // RETURNING rows shaped by select
    enum class Resolution { None, Merge, Ignore } resolution = Resolution::None;
    bool missingDefault = false;
    bool singular = false;
};

// Quoted, bound-parameter SQL for each kind of request. Throw ApiError for requests the schema
// cannot answer (unknown relationship, unknown column in a write...).
Rendered renderRead(const SchemaSnapshot &schema, const std::string &ns, const Table &table,
                    const QueryTree &q, const ReadOptions &opt);
Rendered renderInsert(const SchemaSnapshot &schema, const std::string &ns, const Table &table,
                      const QueryTree &q, const nlohmann::json &body, const WriteOptions &opt);
Rendered renderUpdate(const SchemaSnapshot &schema, const std::string &ns, const Table &table,
                      const QueryTree &q, const nlohmann::json &body, const WriteOptions &opt);
Rendered renderDelete(const SchemaSnapshot &schema, const std::string &ns, const Table &table,
                      const QueryTree &q, const WriteOptions &opt);

enum class RpcShape { Void, Scalar, ScalarSet, Row, RowSet };
RpcShape rpcShape(const Function &f);
// `args` is a JSON object of named arguments (strings for GET calls).
Rendered renderRpc(const SchemaSnapshot &schema, const Function &f, const nlohmann::json &args,
                   bool wholeBody, const QueryTree &q, const ReadOptions &opt);

// Chooses the overload whose arguments match the given names.
const Function &resolveFunction(const SchemaSnapshot &schema, const std::string &ns,
                                const std::string &name, const std::vector<std::string> &argNames,
                                bool &wholeBody);

// `{a,"b c"}` array literal of the given elements.
std::string arrayLiteral(const std::vector<std::string> &items);

} // namespace korvi::gw::rest
