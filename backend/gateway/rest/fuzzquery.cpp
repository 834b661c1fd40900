/*
 * Runs a query string through parsing and read rendering as one step for fuzzing, against a fixed
 * schema and without a database. An ApiError counts as an ordinary refusal, while other exceptions
 * pass through to the caller.
 */
#include "gateway/rest/fuzzquery.h"

#include "gateway/rest/parser.h"
#include "gateway/rest/render.h"

namespace korvi::gw::rest {
namespace {

// Built once on first use and then shared. The foreign key from a.b_id to b.id gives the two
// tables a relation that embeds can name.
const SchemaSnapshot &fuzzSchema()
{
    static const SchemaSnapshot s = [] {
        SchemaSnapshot snap;
        auto table = [&](const std::string &name, std::vector<std::string> cols) {
            Table t;
            t.schema = "public";
            t.name = name;
            for (auto &c : cols)
                t.columns.push_back({c, "text", "text", false, std::nullopt});
            t.primaryKey = {"id"};
            t.uniqueKeys = {{"id"}};
            snap.tables["public." + name] = t;
        };
        table("a", {"id", "b_id", "x"});
        table("b", {"id", "y"});
        snap.foreignKeys.push_back({"a_b_id_fkey", "public", "a", {"b_id"}, "public", "b", {"id"}});
        snap.types.insert("pg_catalog.text");
        return snap;
    }();
    return s;
}

} // namespace

bool fuzzOneQuery(std::string_view query)
{
    try {
        const QueryTree q = parseQuery(util::parseQuery(query));
        const SchemaSnapshot &s = fuzzSchema();
        ReadOptions opt;
        opt.countExact = true;
        // Table a is the root of the read, so b is reached through an embed.
        renderRead(s, "public", *s.table("public", "a"), q, opt);
        return true;
    } catch (const ApiError &) {
        return false;
    }
}

} // namespace korvi::gw::rest
