#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvi::gw::rest {

// `col->a->>b`, `arr->0`.
struct PathStep
{
    bool asText = false; // ->> rather than ->
    std::string key;
    bool isIndex = false;
};

struct Field
{
    std::string name;
    std::vector<PathStep> path;
    // Output key when no alias is given: the last path element, else the column.
    std::string outputName() const { return path.empty() ? name : path.back().key; }
};

struct SelectItem
{
    enum class Kind { Star, Column, Embed };
    Kind kind = Kind::Column;
    std::string alias;
    Field field;                      // Column
    std::string cast;                 // Column
    std::string relation;             // Embed: table, FK column or constraint name
    std::string hint;                 // Embed: !fk_name / !column / !junction
    bool inner = false;               // Embed: !inner
    std::vector<SelectItem> children; // Embed
    bool emptyEmbed() const { return kind == Kind::Embed && children.empty(); }
    std::string key() const
    {
        return alias.empty() ? (kind == Kind::Embed ? relation : field.outputName()) : alias;
    }
};

struct Operation
{
    std::string op; // eq neq gt gte lt lte like ilike match imatch is isdistinct in cs cd ov sl sr
                    // nxr nxl adj fts plfts phfts wfts
    bool negate = false;
    std::string modifier; // any / all
    std::string config;   // full-text search configuration
    std::string value;
    std::vector<std::string> list; // in
};

struct Condition
{
    enum class Kind { Leaf, And, Or };
    Kind kind = Kind::Leaf;
    bool negate = false;
    Field field;
    Operation operation;
    std::vector<Condition> children;
};

struct OrderTerm
{
    Field field;
    std::string relation; // related order: rel(col)
    bool desc = false;
    enum class Nulls { Default, First, Last } nulls = Nulls::Default;
};

// Per embedded level, keyed by the dotted path of aliases/relations ("" = the root).
struct QueryTree
{
    std::vector<SelectItem> select;
    bool selectGiven = false;
    std::map<std::string, std::vector<Condition>> filters;
    std::map<std::string, std::vector<OrderTerm>> orders;
    std::map<std::string, long long> limits;
    std::map<std::string, long long> offsets;
    std::optional<std::vector<std::string>> columns;
    std::vector<std::string> onConflict;
    std::vector<std::pair<std::string, std::string>> rpcArgs; // GET /rpc arguments
};

} // namespace korvi::gw::rest
