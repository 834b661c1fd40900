#pragma once

#include "gateway/common/util.h"
#include "gateway/rest/ast.h"
#include "gateway/rest/errors.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvi::gw::rest {

// Each function throws ApiError (PGRST100 and friends) on input outside the grammar.
std::vector<SelectItem> parseSelect(std::string_view select);
Operation parseOperation(std::string_view expr, bool insideTree = false);
Condition parseLogicTree(std::string_view tree, Condition::Kind kind, bool negate);
std::vector<OrderTerm> parseOrder(std::string_view order);
std::vector<std::string> parseColumnList(std::string_view list);
Field parseField(std::string_view text);
bool looksLikeOperation(std::string_view expr);

// The whole query string of a request. On RPC reads, keys that are not operations are arguments.
QueryTree parseQuery(const util::QueryParams &params, bool rpcRead = false);

} // namespace korvi::gw::rest
