/*
 * Limits the size and nesting of parsed JSON and inspects finished documents for depth and NUL
 * bytes. Parsing stops through an exception thrown from the parser's callback, which parseJson
 * turns into an error code. The two inspections keep pointers into the document on their own
 * stack, copying no values, so the document must not change meanwhile.
 */
#include "gateway/common/json.h"

#include <vector>

namespace korvi::gw {

namespace {
// Not derived from the library's exception type, so the handlers in parseJson can tell excess
// depth from bad syntax.
struct DepthExceeded
{
};
} // namespace

std::optional<nlohmann::json> parseJson(std::string_view text, const JsonLimits &limits,
                                        JsonError *error)
{
    auto fail = [&](JsonError e) -> std::optional<nlohmann::json> {
        if (error)
            *error = e;
        return std::nullopt;
    };
    // Clears a value left from an earlier call, so a reused variable reads None after success.
    if (error)
        *error = JsonError::None;
    if (text.size() > limits.maxBytes)
        return fail(JsonError::TooLarge);
    // The parser itself keeps its own stack; the callback stops it before a deep document exists.
    const auto maxDepth = static_cast<int>(limits.maxDepth);
    // The callback sees depth 0 for the outermost container. With maxDepth 2, [[1]] passes at
    // depths 0 and 1, while the third bracket of [[[1]]] arrives at depth 2 and throws. Returning
    // true keeps the value in the result.
    auto guard = [maxDepth](int depth, nlohmann::json::parse_event_t event, nlohmann::json &) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw DepthExceeded{};
        return true;
    };
    try {
        return nlohmann::json::parse(text.begin(), text.end(), guard, true);
    } catch (const DepthExceeded &) {
        return fail(JsonError::TooDeep);
    } catch (const nlohmann::json::exception &) {
        return fail(JsonError::Syntax);
    }
}

bool jsonDepthWithin(const nlohmann::json &value, std::size_t maxDepth)
{
    // Iterative, so the check itself cannot overflow the stack.
    std::vector<std::pair<const nlohmann::json *, std::size_t>> stack{{&value, 1}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        // Scalars add no level: with maxDepth 1, [5] passes and [[5]] does not, the same count as
        // in parseJson.
        if (!node->is_structured())
            continue;
        if (depth > maxDepth)
            return false;
        for (const auto &child : *node)
            stack.emplace_back(&child, depth + 1);
    }
    return true;
}

bool jsonHasNul(const nlohmann::json &value)
{
    auto hasNul = [](const std::string &s) { return s.find('\0') != std::string::npos; };
    std::vector<const nlohmann::json *> stack{&value};
    while (!stack.empty()) {
        const nlohmann::json *node = stack.back();
        stack.pop_back();
        if (node->is_string() && hasNul(node->get_ref<const std::string &>()))
            return true;
        if (node->is_object()) {
            // Iterators are needed here because a range loop over an object gives only values, and
            // keys must be searched too.
            for (auto it = node->begin(); it != node->end(); ++it) {
                if (hasNul(it.key()))
                    return true;
                stack.push_back(&it.value());
            }
        } else if (node->is_array()) {
            for (const auto &child : *node)
                stack.push_back(&child);
        }
    }
    return false;
}

} // namespace korvi::gw
