/*
 * Parses the REST query string into a QueryTree. parseQuery sorts the parameters by key and passes
 * their values to the parsers for select, order, column lists, logic trees and single filters.
 * These share a Cursor, which moves forward over the text and throws an ApiError with the current
 * position when the grammar is broken. Nested selects and logic trees recurse with a depth limit.
 * Names are not checked against a schema here.
 */
#include "gateway/rest/parser.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace korvi::gw::rest {
namespace {

// An operator outside this set is refused in operation(), so a new one must be added here first.
const std::set<std::string, std::less<>> kOperators = {
    "eq",     "neq", "gt",         "gte", "lt",    "lte",   "like", "ilike", "match",
    "imatch", "is",  "isdistinct", "in",  "cs",    "cd",    "ov",   "sl",    "sr",
    "nxr",    "nxl", "adj",        "fts", "plfts", "phfts", "wfts"};
// Operators that accept (any) or (all) after their name.
const std::set<std::string, std::less<>> kQuantifiable = {"eq",   "gt",    "gte",   "lt",    "lte",
                                                          "like", "ilike", "match", "imatch"};
// For these the parentheses hold a text search configuration instead, as in "fts(english).cat".
const std::set<std::string, std::less<>> kFts = {"fts", "plfts", "phfts", "wfts"};

// i must be inside s. Spaces and bytes from 0x80 up (UTF-8) belong to names. A dash does too,
// unless it starts an arrow: in "a-b->c" the name is "a-b".
bool identChar(std::string_view s, std::size_t i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isalnum(c) || c == '_' || c == '$' || c >= 0x80 || c == ' ')
        return true;
    return c == '-' && !(i + 1 < s.size() && s[i + 1] == '>');
}

// Reads a name: identifier characters or a double-quoted string with \" escapes.
struct Cursor
{
    // A view: the text must outlive the cursor, which is why the callers keep their stripped copy
    // in a local variable.
    std::string_view s;
    std::size_t pos = 0;
    // Names the parsed part in error messages; input is the text quoted there.
    std::string what;
    std::string input;

    bool atEnd() const { return pos >= s.size(); }
    // Returns NUL past the end, so callers can compare without a bounds check.
    char peek(std::size_t ahead = 0) const
    {
        return pos + ahead < s.size() ? s[pos + ahead] : '\0';
    }
    bool startsWith(std::string_view p) const { return s.substr(pos).substr(0, p.size()) == p; }

    // Reports the character at pos, so callers that have already read a bad word set pos back to
    // its start first.
    [[noreturn]] void fail(const std::string &expecting) const
    {
        const std::string unexpected =
            atEnd() ? "end of input" : "\"" + std::string(1, s[pos]) + "\"";
        throw parseError(what, input, pos, "unexpected " + unexpected + " expecting " + expecting);
    }

    // Quotes allow characters that otherwise end a name, such as dots, commas and parentheses. An
    // empty name is refused in both forms.
    std::string name()
    {
        if (peek() == '"') {
            ++pos;
            std::string out;
            while (!atEnd() && peek() != '"') {
                if (peek() == '\\' && pos + 1 < s.size())
                    ++pos;
                out += s[pos++];
            }
            if (atEnd())
                fail("\"\\\"\"");
            ++pos;
            if (out.empty())
                fail("a name");
            return out;
        }
        const std::size_t start = pos;
        while (!atEnd() && identChar(s, pos))
            ++pos;
        if (pos == start)
            fail("letter, digit, \"_\", \"$\" or \"\\\"\"");
        return std::string(s.substr(start, pos - start));
    }

    // Appends the steps found at pos and stops at the first text that is not an arrow; with no
    // arrow the path stays empty.
    void pathInto(Field &f)
    {
        while (startsWith("->")) {
            PathStep step;
            pos += 2;
            if (peek() == '>') {
                step.asText = true;
                ++pos;
            }
            // Tries an index first, with an optional minus: "->0" and "->-1" are indexes. If name
            // characters follow the digits, as in "->1st", or a minus stands alone, pos goes back
            // and the step is read as a key.
            std::size_t start = pos;
            if (peek() == '-')
                ++pos;
            while (std::isdigit(static_cast<unsigned char>(peek())))
                ++pos;
            if (pos > start && (atEnd() || !identChar(s, pos) || peek() == '-') &&
                !(pos == start + 1 && s[start] == '-')) {
                step.key = std::string(s.substr(start, pos - start));
                step.isIndex = true;
            } else {
                pos = start;
                step.key = name();
            }
            f.path.push_back(std::move(step));
        }
    }
};

// Drops whitespace outside double quotes. This has to run before names are read, because identChar
// accepts spaces: "id, name" would otherwise give the column " name".
std::string stripSpaces(std::string_view s)
{
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // A quote after a backslash is part of the name and does not toggle the state.
        if (c == '"' && (i == 0 || s[i - 1] != '\\'))
            quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r'))
            continue;
        out += c;
    }
    return out;
}

// Letters, digits and underscores with at most one "[]", so a cast cannot carry a schema, a length
// or other SQL text.
std::string castType(Cursor &c)
{
    const std::size_t start = c.pos;
    while (!c.atEnd() && (std::isalnum(static_cast<unsigned char>(c.peek())) || c.peek() == '_'))
        ++c.pos;
    if (c.pos == start)
        c.fail("a type name");
    if (c.startsWith("[]"))
        c.pos += 2;
    return std::string(c.s.substr(start, c.pos - start));
}

// Declared ahead because selectItem and selectList call each other for embeds.
std::vector<SelectItem> selectList(Cursor &c, int depth);

// The kind of an item shows only after its first name: ':' makes that name an alias and a second
// one is read, '!' or '(' makes it an embed, and anything else a column with optional path and
// cast.
SelectItem selectItem(Cursor &c, int depth)
{
    SelectItem item;
    if (c.peek() == '*') {
        ++c.pos;
        item.kind = SelectItem::Kind::Star;
        return item;
    }
    // Tested before name(), which would refuse the dot with a less helpful message.
    if (c.startsWith("..."))
        c.fail("a column or an embedded resource (spread embedding is not supported)");
    std::string first = c.name();
    // A double colon is a cast, not an alias: "total:price" renames, while "price::text" converts.
    if (c.peek() == ':' && c.peek(1) != ':') {
        ++c.pos;
        item.alias = std::move(first);
        first = c.name();
    }
    if (c.peek() == '!' || c.peek() == '(') {
        item.kind = SelectItem::Kind::Embed;
        item.relation = std::move(first);
        // "inner" and "left" set the join, and the last one wins; another word becomes the hint,
        // and a second such word fails. "author!fk_a!inner(id)" gives hint "fk_a" and inner true.
        while (c.peek() == '!') {
            ++c.pos;
            std::string h = c.name();
            if (h == "inner")
                item.inner = true;
            else if (h == "left")
                item.inner = false;
            else if (item.hint.empty())
                item.hint = std::move(h);
            else
                c.fail("\"(\"");
        }
        if (c.peek() != '(')
            c.fail("\"(\" or \"!\"");
        ++c.pos;
        // Empty parentheses are allowed and leave children empty, which emptyEmbed() reports.
        if (c.peek() != ')')
            item.children = selectList(c, depth + 1);
        if (c.peek() != ')')
            c.fail("\",\" or \")\"");
        ++c.pos;
        // "count()" has the form of an embed, so it is told apart by name here; with a hint or
        // children it stays an embed called count.
        if (item.relation == "count" && item.children.empty() && item.hint.empty())
            throw ApiError(400, "PGRST123", "Use of aggregate functions is not allowed");
        return item;
    }
    item.kind = SelectItem::Kind::Column;
    item.field.name = std::move(first);
    c.pathInto(item.field);
    if (c.startsWith("::")) {
        c.pos += 2;
        item.cast = castType(c);
    }
    if (c.peek() == '.')
        c.fail("\",\" or end of input (aggregates are not supported)");
    return item;
}

std::vector<SelectItem> selectList(Cursor &c, int depth)
{
    // The root list has depth 0 and each embed adds 1, so 16 nested levels pass and the 17th
    // fails. This bounds the recursion on client input.
    if (depth > 16)
        c.fail("a shallower select");
    std::vector<SelectItem> items;
    while (true) {
        items.push_back(selectItem(c, depth));
        if (c.peek() == ',') {
            ++c.pos;
            continue;
        }
        break;
    }
    return items;
}

// Reads one `in` element or tree value starting at pos; quoted values allow \ escapes.
std::string listElement(Cursor &c, bool &quoted)
{
    quoted = false;
    if (c.peek() == '"') {
        quoted = true;
        ++c.pos;
        std::string out;
        while (!c.atEnd() && c.peek() != '"') {
            if (c.peek() == '\\' && c.pos + 1 < c.s.size())
                ++c.pos;
            out += c.s[c.pos++];
        }
        if (c.atEnd())
            c.fail("closing quote");
        ++c.pos;
        return out;
    }
    // Unquoted text keeps its backslashes and may be empty: "(a,,b)" has three elements, the
    // middle one empty.
    const std::size_t start = c.pos;
    while (!c.atEnd() && c.peek() != ',' && c.peek() != ')')
        ++c.pos;
    return std::string(c.s.substr(start, c.pos - start));
}

// Consumes both parentheses. "()" gives an empty list, whereas a missing ')' fails.
std::vector<std::string> inList(Cursor &c)
{
    if (c.peek() != '(')
        c.fail("\"(\"");
    ++c.pos;
    std::vector<std::string> out;
    if (c.peek() == ')') {
        ++c.pos;
        return out;
    }
    while (true) {
        bool quoted;
        out.push_back(listElement(c, quoted));
        if (c.peek() == ',') {
            ++c.pos;
            continue;
        }
        if (c.peek() == ')') {
            ++c.pos;
            return out;
        }
        c.fail("\",\" or \")\"");
    }
}

// Operator, optional modifier, '.', then the value: the rest of the input at top level, or up to
// the next ',' / ')' inside a logic tree.
Operation operation(Cursor &c, bool insideTree)
{
    Operation op;
    // Negation belongs to the operation here, as in "not.eq.5"; a negated and/or group is handled
    // in condition().
    if (c.startsWith("not.")) {
        op.negate = true;
        c.pos += 4;
    }
    const std::size_t start = c.pos;
    while (!c.atEnd() && std::isalpha(static_cast<unsigned char>(c.peek())))
        ++c.pos;
    op.op = std::string(c.s.substr(start, c.pos - start));
    if (!kOperators.count(op.op)) {
        // Back to the start of the word, so the error column points at the operator and not behind
        // it.
        c.pos = start;
        c.fail("an operator (eq, neq, gt, gte, lt, lte, like, ilike, is, in, cs, cd, ov, fts...)");
    }
    // The parentheses mean a configuration for full-text search and a quantifier for comparisons:
    // "fts(english)" sets config, "eq(any)" sets modifier, and "is(any)" fails.
    if (c.peek() == '(') {
        ++c.pos;
        const std::size_t ms = c.pos;
        while (!c.atEnd() && c.peek() != ')')
            ++c.pos;
        if (c.atEnd())
            c.fail("\")\"");
        std::string mod(c.s.substr(ms, c.pos - ms));
        ++c.pos;
        if (kFts.count(op.op)) {
            if (mod.empty() || !std::all_of(mod.begin(), mod.end(), [](char ch) {
                    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
                }))
                c.fail("a text search configuration name");
            op.config = std::move(mod);
        } else if ((mod == "any" || mod == "all") && kQuantifiable.count(op.op)) {
            op.modifier = std::move(mod);
        } else {
            c.fail("\"any\" or \"all\"");
        }
    }
    if (c.peek() != '.')
        c.fail("\".\"");
    ++c.pos;
    // The list has its own parentheses, so it is read the same way at both levels, and op.value
    // stays empty.
    if (op.op == "in") {
        op.list = inList(c);
        if (!insideTree && !c.atEnd())
            c.fail("end of input");
        return op;
    }
    // At top level nothing can follow the value, so commas and parentheses in it need no quoting:
    // "eq.a,b" compares with "a,b".
    if (!insideTree) {
        op.value = std::string(c.s.substr(c.pos));
        c.pos = c.s.size();
    } else if (c.peek() == '{') {
        // Array literal or flat JSON object, up to the matching brace.
        const std::size_t vs = c.pos;
        // Counts braces outside quotes, so commas inside the literal don't end the value.
        // "{1,{2}}" goes 1, 2, 1, 0 and stops after the last brace.
        int depth = 0;
        bool quoted = false;
        while (!c.atEnd()) {
            const char ch = c.peek();
            // Looking one character back is within bounds, since the '.' before the value has been
            // consumed.
            if (ch == '"' && c.s[c.pos - 1] != '\\')
                quoted = !quoted;
            if (!quoted && ch == '{')
                ++depth;
            // The order of the tests matters: depth is lowered just for an unquoted closing brace.
            if (!quoted && ch == '}' && --depth == 0) {
                ++c.pos;
                break;
            }
            ++c.pos;
        }
        if (depth != 0)
            c.fail("\"}\"");
        op.value = std::string(c.s.substr(vs, c.pos - vs));
    } else {
        bool quoted;
        op.value = listElement(c, quoted);
    }
    // "is" takes a fixed set of words in either case; the lower-case form is stored, so later code
    // can compare it directly.
    if (op.op == "is") {
        const std::string v = util::toLower(op.value);
        if (v != "null" && v != "true" && v != "false" && v != "unknown" && v != "not_null")
            throw parseError("filter", std::string(c.s), c.pos,
                             "unexpected \"" + op.value +
                                 "\" expecting null or trilean value (unknown, true, false)");
        op.value = v;
    }
    if (op.value.empty() && op.op != "in" && !insideTree)
        c.fail("a value");
    return op;
}

// Declared ahead because condition and conditionList call each other for nested groups.
void conditionList(Cursor &c, Condition &parent, int depth);

// Reads one member of a logic tree: a nested and/or group, possibly negated, or a leaf such as
// "age.gt.18".
Condition condition(Cursor &c, int depth)
{
    Condition cond;
    bool negate = false;
    // Logic trees are not passed through stripSpaces, so a space after a comma has to be skipped
    // here or it would become part of the name.
    while (c.peek() == ' ')
        ++c.pos;
    if (c.startsWith("not.")) {
        // `not.and(...)`, `not.or(...)`; `not.` before a column is not part of the grammar.
        if (c.s.substr(c.pos + 4, 4) == "and(" || c.s.substr(c.pos + 4, 3) == "or(") {
            negate = true;
            c.pos += 4;
        }
    }
    if (c.startsWith("and(") || c.startsWith("or(")) {
        cond.kind = c.startsWith("and(") ? Condition::Kind::And : Condition::Kind::Or;
        cond.negate = negate;
        // Skips the word with its '(', because conditionList starts behind the parenthesis.
        c.pos += cond.kind == Condition::Kind::And ? 4 : 3;
        conditionList(c, cond, depth + 1);
        return cond;
    }
    cond.kind = Condition::Kind::Leaf;
    cond.field.name = c.name();
    c.pathInto(cond.field);
    if (c.peek() != '.')
        c.fail("\".\"");
    ++c.pos;
    // The operation ends before the next ',' or ')', which conditionList then reads.
    cond.operation = operation(c, true);
    return cond;
}

// Expects the opening '(' to be consumed and consumes the closing one itself. An empty group
// fails, as condition() needs a name.
void conditionList(Cursor &c, Condition &parent, int depth)
{
    // Bounds the recursion: a group at depth 32 still parses, one below it fails.
    if (depth > 32)
        c.fail("a shallower logic tree");
    while (true) {
        parent.children.push_back(condition(c, depth));
        if (c.peek() == ',') {
            ++c.pos;
            continue;
        }
        if (c.peek() == ')') {
            ++c.pos;
            return;
        }
        c.fail("\",\" or \")\"");
    }
}

// At most 18 digits pass, which fits a long long, so stoll cannot overflow. Signs and spaces are
// refused, as they are not digits.
long long nonNegative(const std::string &key, const std::string &v)
{
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char ch) {
            return std::isdigit(static_cast<unsigned char>(ch));
        }))
        throw parseError(key == "limit" || key.ends_with(".limit") ? "limit" : "offset", v, 0,
                         "unexpected \"" + v + "\" expecting digit");
    return std::stoll(v);
}

} // namespace

std::vector<SelectItem> parseSelect(std::string_view select)
{
    const std::string stripped = stripSpaces(select);
    Cursor c{stripped, 0, "select parameter", stripped};
    // An empty select means all columns, the same as "*".
    if (stripped.empty()) {
        SelectItem star;
        star.kind = SelectItem::Kind::Star;
        return {star};
    }
    auto items = selectList(c, 0);
    // selectList stops at the first character it can't use, so leftover text such as a stray ')'
    // is caught here.
    if (!c.atEnd())
        c.fail("\",\" or end of input");
    return items;
}

// Reads a column with an optional JSON path, as in "data->>city", and requires the text to end
// there.
Field parseField(std::string_view text)
{
    Cursor c{text, 0, "filter", std::string(text)};
    Field f;
    f.name = c.name();
    c.pathInto(f);
    if (!c.atEnd())
        c.fail("\"->\" or end of input");
    return f;
}

// With insideTree set, the value stops at ',' or ')', so text from there on is refused as trailing
// input.
Operation parseOperation(std::string_view expr, bool insideTree)
{
    Cursor c{expr, 0, "filter", std::string(expr)};
    Operation op = operation(c, insideTree);
    if (!c.atEnd())
        c.fail("end of input");
    return op;
}

// Tells by a full trial parse, using the exception as the answer and discarding the result.
bool looksLikeOperation(std::string_view expr)
{
    try {
        parseOperation(expr);
        return true;
    } catch (const ApiError &) {
        return false;
    }
}

// tree starts with its '(', while the and/or word and the negation come from the parameter key.
Condition parseLogicTree(std::string_view tree, Condition::Kind kind, bool negate)
{
    // A plain copy with spaces kept, because filter values may contain them.
    const std::string stripped(tree);
    Cursor c{stripped, 0, "logic tree", stripped};
    Condition root;
    root.kind = kind;
    root.negate = negate;
    if (c.peek() != '(')
        c.fail("\"(\"");
    ++c.pos;
    conditionList(c, root, 0);
    if (!c.atEnd())
        c.fail("end of input");
    return root;
}

// Terms are "column" or "relation(column)", each with an optional JSON path and up to two
// suffixes.
std::vector<OrderTerm> parseOrder(std::string_view order)
{
    const std::string stripped = stripSpaces(order);
    Cursor c{stripped, 0, "order", stripped};
    std::vector<OrderTerm> terms;
    while (true) {
        OrderTerm t;
        std::string first = c.name();
        if (c.peek() == '(') {
            ++c.pos;
            t.relation = std::move(first);
            t.field.name = c.name();
            c.pathInto(t.field);
            if (c.peek() != ')')
                c.fail("\")\"");
            ++c.pos;
        } else {
            t.field.name = std::move(first);
            c.pathInto(t.field);
        }
        // The direction must come first and a nulls word ends the term: "price.desc.nullslast" and
        // "price.nullsfirst" parse. After "price.nullsfirst.desc" the rest remains and fails at
        // the end-of-input check.
        for (int part = 0; part < 2 && c.peek() == '.'; ++part) {
            ++c.pos;
            const std::size_t start = c.pos;
            while (!c.atEnd() && std::isalpha(static_cast<unsigned char>(c.peek())))
                ++c.pos;
            const std::string word(c.s.substr(start, c.pos - start));
            if (part == 0 && (word == "asc" || word == "desc"))
                t.desc = word == "desc";
            else if (word == "nullsfirst")
                t.nulls = OrderTerm::Nulls::First;
            else if (word == "nullslast")
                t.nulls = OrderTerm::Nulls::Last;
            else {
                c.pos = start;
                c.fail("\"asc\", \"desc\", \"nullsfirst\" or \"nullslast\"");
            }
            if (t.nulls != OrderTerm::Nulls::Default)
                break;
        }
        terms.push_back(std::move(t));
        if (c.peek() == ',') {
            ++c.pos;
            continue;
        }
        break;
    }
    if (!c.atEnd())
        c.fail("\",\" or end of input");
    return terms;
}

// Used for both columns and on_conflict. An empty list is refused, since at least one name is
// read.
std::vector<std::string> parseColumnList(std::string_view list)
{
    const std::string stripped = stripSpaces(list);
    Cursor c{stripped, 0, "columns parameter", stripped};
    std::vector<std::string> out;
    while (true) {
        out.push_back(c.name());
        if (c.peek() == ',') {
            ++c.pos;
            continue;
        }
        break;
    }
    if (!c.atEnd())
        c.fail("\",\" or end of input");
    return out;
}

// Keys are matched from the most specific meaning down to a filter, which is the default, so a new
// reserved key must be tested before that. Repeated filters on a level add up, whereas a repeated
// select, order, limit or offset replaces the earlier one.
QueryTree parseQuery(const util::QueryParams &params, bool rpcRead)
{
    QueryTree q;
    for (const auto &[key, value] : params) {
        if (key == "select") {
            q.select = parseSelect(value);
            q.selectGiven = true;
            continue;
        }
        if (key == "columns") {
            q.columns = parseColumnList(value);
            continue;
        }
        if (key == "on_conflict") {
            q.onConflict = parseColumnList(value);
            continue;
        }
        // Skipped because it would otherwise be read as a filter on a column of that name.
        if (key == "apikey")
            continue;
        std::vector<std::string> segs = util::split(key, '.');
        const std::string last = segs.back();
        // Joins the key without its last drop segments to give the level: "posts.comments.limit"
        // with drop 1 is "posts.comments", and plain "limit" is "", the root.
        auto prefixOf = [&](std::size_t drop) {
            std::string p;
            for (std::size_t i = 0; i + drop < segs.size(); ++i)
                p += (p.empty() ? "" : ".") + segs[i];
            return p;
        };
        if (last == "order") {
            q.orders[prefixOf(1)] = parseOrder(value);
            continue;
        }
        if (last == "limit") {
            q.limits[prefixOf(1)] = nonNegative(key, value);
            continue;
        }
        if (last == "offset") {
            q.offsets[prefixOf(1)] = nonNegative(key, value);
            continue;
        }
        if (last == "or" || last == "and") {
            // "posts.not.or" has two words to drop, which leaves the level "posts".
            const bool negate = segs.size() >= 2 && segs[segs.size() - 2] == "not";
            const std::string prefix = prefixOf(negate ? 2 : 1);
            q.filters[prefix].push_back(parseLogicTree(
                value, last == "or" ? Condition::Kind::Or : Condition::Kind::And, negate));
            continue;
        }
        // For function calls an undotted key is an argument unless its value parses as an
        // operation: "id=5" is an argument, "id=eq.5" a filter on the result.
        if (rpcRead && (segs.size() == 1) && !looksLikeOperation(value)) {
            q.rpcArgs.emplace_back(key, value);
            continue;
        }
        // `<embed>.<embed>.column=op.value`; the column part may carry a JSON path.
        Condition cond;
        cond.kind = Condition::Kind::Leaf;
        cond.field = parseField(last);
        cond.operation = parseOperation(value);
        q.filters[prefixOf(1)].push_back(std::move(cond));
    }
    // Without a select parameter the tree still gets a star, so later code finds at least one
    // item; selectGiven stays false to tell the cases apart.
    if (!q.selectGiven) {
        SelectItem star;
        star.kind = SelectItem::Kind::Star;
        q.select.push_back(star);
    }
    return q;
}

} // namespace korvi::gw::rest
