/*
 * Serves row reads and writes for the tables described in schema_. handle() picks doSelect,
 * doInsert, doUpdate or doDelete by method and turns DatabaseError codes into HTTP errors. Each
 * statement's WHERE clause starts with ruleSql(): "1" for the service role, "0" for callers who
 * are not signed in or for an empty rule, and the parenthesised rule otherwise. buildFilters then
 * appends column conditions with bound values. Reads are shaped by parseSelect and project(),
 * which also fetches embedded related rows. Each write request runs in one Transaction and commits
 * only when answerRows reports no undo.
 */
#include "RestService.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "AuthUid.h"
#include "Clock.h"
#include "Crypto.h"

namespace kavelo::backend {

using nlohmann::json;

namespace {

// These names shape the query and are never column filters. They also do not count as the filter
// that update and delete require.
const std::set<std::string> kReservedParams = {"select", "order",   "limit",
                                               "offset", "columns", "on_conflict"};

// Accepts 8-4-4-4-12 hex digits in either case, with dashes at positions 8, 13, 18 and 23, and
// nothing else.
bool isUuid(const std::string& s) {
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-')
                return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
    }
    return true;
}

std::string lower(std::string s) {
    for (auto& ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// This is a plain substring test, so a token matches anywhere in the Prefer header.
bool preferHas(const std::string& prefer, const std::string& token) {
    return prefer.find(token) != std::string::npos;
}

bool wantsSingle(const std::string& accept) {
    return accept.find("application/vnd.pgrst.object+json") != std::string::npos;
}

std::string quoteIdent(const std::string& name) {
    return "\"" + name + "\"";
}

// Only digits, at most 12 of them, so the value stays below 10^12 and cannot overflow int64.
// Signs, spaces and empty text are rejected.
std::optional<int64_t> parseNonNegative(const std::string& s) {
    if (s.empty() || s.size() > 12)
        return std::nullopt;
    int64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        v = v * 10 + (ch - '0');
    }
    return v;
}

// Splits "a,b,\"c,d\"" on top-level commas, honouring double quotes and parentheses.
std::vector<std::string> splitTopLevel(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        if (quoted) {
            if (ch == '\\' && i + 1 < s.size()) {
                cur += s[++i];
                continue;
            }
            if (ch == '"') {
                quoted = false;
                continue;
            }
            cur += ch;
            continue;
        }
        if (ch == '"') {
            quoted = true;
            continue;
        }
        if (ch == '(')
            ++depth;
        if (ch == ')')
            --depth;
        if (ch == ',' && depth == 0) {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        cur += ch;
    }
    out.push_back(cur);
    return out;
}

}  // namespace

HttpReply RestService::error(int status, const std::string& code, const std::string& message,
                             const json& details, const json& hint) {
    return HttpReply::json(
        status, json{{"code", code}, {"details", details}, {"hint", hint}, {"message", message}});
}

// Every declared column appears in the output, with missing or null ones as null, and raw keys not
// in the schema, such as _rowid, are dropped. Booleans stored as 0/1 become true/false. JSON and
// array columns stored as text are parsed, and unparsable text becomes null.
json RestService::typedRow(const TableDef& t, const json& raw) {
    json out = json::object();
    for (const auto& c : t.columns) {
        auto it = raw.find(c.name);
        if (it == raw.end() || it->is_null()) {
            out[c.name] = nullptr;
            continue;
        }
        const json& v = *it;
        switch (c.type) {
            case ColumnType::Boolean:
                out[c.name] =
                    v.is_number() ? v.get<int64_t>() != 0 : v.is_boolean() && v.get<bool>();
                break;
            case ColumnType::Json:
            case ColumnType::TextArray:
                if (v.is_string()) {
                    auto parsed = json::parse(v.get<std::string>(), nullptr, false);
                    out[c.name] = parsed.is_discarded() ? json(nullptr) : parsed;
                } else {
                    out[c.name] = v;
                }
                break;
            case ColumnType::Integer:
                out[c.name] = v.is_number() ? json(v.get<int64_t>()) : v;
                break;
            default:
                out[c.name] = v;
                break;
        }
    }
    return out;
}

std::optional<std::vector<RestService::SelectItem>> RestService::parseSelect(
    const std::string& text) {
    std::string s;
    bool quoted = false;
    for (char ch : text) {  // whitespace outside quotes carries no meaning
        if (ch == '"')
            quoted = !quoted;
        if (!quoted && std::isspace(static_cast<unsigned char>(ch)))
            continue;
        s += ch;
    }
    // An unmatched double quote rejects the whole select.
    if (quoted)
        return std::nullopt;
    if (s.empty())
        s = "*";
    std::vector<SelectItem> items;
    // Parentheses are checked for balance first, so splitTopLevel and the substr below only see
    // well-formed nesting.
    int depthCheck = 0;
    for (char ch : s) {
        depthCheck += ch == '(' ? 1 : ch == ')' ? -1 : 0;
        if (depthCheck < 0)
            return std::nullopt;
    }
    if (depthCheck != 0)
        return std::nullopt;
    for (const auto& part : splitTopLevel(s)) {
        if (part.empty())
            return std::nullopt;
        SelectItem item;
        std::string head = part;
        auto paren = part.find('(');
        if (paren != std::string::npos) {
            if (part.back() != ')')
                return std::nullopt;
            // The body of an embed is parsed recursively. Example: "owner:users!user_id(email)"
            // gives alias owner, name users, hint user_id, and one child, email.
            auto inner = parseSelect(part.substr(paren + 1, part.size() - paren - 2));
            if (!inner)
                return std::nullopt;
            item.embed = true;
            item.children = std::move(*inner);
            head = part.substr(0, paren);
        }
        auto colon = head.find(':');
        // A single colon separates the alias; "::" is a cast, left for the next step.
        if (colon != std::string::npos && head.compare(colon, 2, "::") != 0) {
            item.alias = head.substr(0, colon);
            head = head.substr(colon + 1);
        }
        auto cast = head.find("::");
        if (cast != std::string::npos)
            head = head.substr(0, cast);  // casts are not needed here
        auto bang = head.find('!');
        if (bang != std::string::npos) {
            std::string hint = head.substr(bang + 1);
            head = head.substr(0, bang);
            // "!inner" drops parent rows that have no child and "!left" is the default. Any other
            // hint names the foreign-key column and may be followed by "!inner", as in
            // "user_id!inner".
            if (hint == "inner") {
                item.inner = true;
            } else if (hint == "left") {
            } else {
                auto b2 = hint.find('!');
                if (b2 != std::string::npos) {
                    item.inner = hint.substr(b2 + 1) == "inner";
                    hint = hint.substr(0, b2);
                }
                item.hint = hint;
            }
        }
        if (head == "*") {
            if (item.embed)
                return std::nullopt;
            item.star = true;
        }
        // Only letters, digits, '_' and '*' are accepted in a name; anything else rejects the
        // whole select.
        for (char ch : head) {
            if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '*')) {
                return std::nullopt;
            }
        }
        if (head.empty())
            return std::nullopt;
        item.name = head;
        if (item.alias.empty())
            item.alias = head;
        items.push_back(std::move(item));
    }
    return items;
}

std::string RestService::ruleSql(const std::string& rule, const Caller& caller) const {
    if (caller.service())
        return "1";
    if (!caller.signedIn() || rule.empty())
        return "0";
    return "(" + rule + ")";
}

// Turns URL text into the value to bind. Booleans accept true/t/1 and false/f/0 in any case and
// become 1/0. Integers and reals must parse completely, so "12abc" gives 22P02. UUIDs are
// lowercased, and timestamps are re-rendered with Clock::iso.
std::optional<HttpReply> RestService::coerceFilterValue(const TableDef& t, const ColumnDef& c,
                                                        const std::string& in, json& out) {
    switch (c.type) {
        case ColumnType::Boolean: {
            std::string v = lower(in);
            if (v == "true" || v == "t" || v == "1") {
                out = 1;
            } else if (v == "false" || v == "f" || v == "0") {
                out = 0;
            } else {
                return error(400, "22P02", "invalid input syntax for type boolean: \"" + in + "\"");
            }
            return std::nullopt;
        }
        case ColumnType::Integer: {
            try {
                size_t pos = 0;
                long long v = std::stoll(in, &pos);
                if (pos != in.size())
                    throw std::invalid_argument("x");
                out = static_cast<int64_t>(v);
            } catch (...) {
                return error(400, "22P02", "invalid input syntax for type integer: \"" + in + "\"");
            }
            return std::nullopt;
        }
        case ColumnType::Real: {
            try {
                size_t pos = 0;
                double v = std::stod(in, &pos);
                if (pos != in.size())
                    throw std::invalid_argument("x");
                out = v;
            } catch (...) {
                return error(400, "22P02", "invalid input syntax for type numeric: \"" + in + "\"");
            }
            return std::nullopt;
        }
        case ColumnType::Uuid:
            if (!isUuid(in))
                return error(400, "22P02", "invalid input syntax for type uuid: \"" + in + "\"");
            out = lower(in);
            return std::nullopt;
        case ColumnType::Timestamp: {
            auto ms = Clock::parseIso(in);
            if (!ms) {
                return error(
                    400, "22007",
                    "invalid input syntax for type timestamp with time zone: \"" + in + "\"");
            }
            out = Clock::iso(*ms);
            return std::nullopt;
        }
        default:
            out = in;
            return std::nullopt;
    }
}

std::optional<HttpReply> RestService::coerceValue(const TableDef& t, const ColumnDef& c,
                                                  const json& in, json& out) {
    // A JSON null passes through for every column type.
    if (in.is_null()) {
        out = nullptr;
        return std::nullopt;
    }
    auto bad = [&](const std::string& type) {
        return error(400, "22P02", "invalid input syntax for type " + type + ": " + in.dump());
    };
    // Body values are stricter than filter text. Booleans must be JSON true/false, not strings.
    // Integer columns accept JSON integers, or strings parsed like a filter. JSON columns are
    // stored as dumped text.
    switch (c.type) {
        case ColumnType::Boolean:
            if (!in.is_boolean())
                return bad("boolean");
            out = in.get<bool>() ? 1 : 0;
            break;
        case ColumnType::Integer:
            if (in.is_number_integer() || in.is_number_unsigned()) {
                out = in.get<int64_t>();
            } else if (in.is_string()) {
                return coerceFilterValue(t, c, in.get<std::string>(), out);
            } else {
                return bad("integer");
            }
            break;
        case ColumnType::Real:
            if (!in.is_number())
                return bad("numeric");
            out = in.get<double>();
            break;
        case ColumnType::Json:
            out = in.dump();
            break;
        case ColumnType::TextArray:
            if (!in.is_array())
                return error(400, "22P02", "malformed array literal: " + in.dump());
            for (const auto& e : in) {
                if (!e.is_string() && !e.is_null())
                    return error(400, "22P02", "malformed array literal: " + in.dump());
            }
            out = in.dump();
            break;
        case ColumnType::Uuid:
        case ColumnType::Timestamp:
            if (!in.is_string())
                return bad(c.type == ColumnType::Uuid ? "uuid" : "timestamp with time zone");
            return coerceFilterValue(t, c, in.get<std::string>(), out);
        // Text columns take numbers and booleans in dumped form, so 5 becomes "5" and true becomes
        // "true". Objects and arrays are rejected.
        case ColumnType::Text:
            if (in.is_string()) {
                out = in;
            } else if (in.is_number() || in.is_boolean()) {
                out = in.dump();
            } else {
                return bad("text");
            }
            break;
    }
    return std::nullopt;
}

std::optional<HttpReply> RestService::buildFilters(const TableDef& t, const RestRequest& req,
                                                   Where& where) {
    // Each non-reserved parameter becomes one condition joined with AND. Example:
    // status=not.eq.done gives NOT ("status" = ?) with "done" bound.
    for (const auto& [key, rawValue] : req.params) {
        if (kReservedParams.count(key))
            continue;
        // Grouped filters and dotted keys, which would filter embedded rows, are refused with 400.
        if (key == "or" || key == "and" || key.find('.') != std::string::npos) {
            return error(400, "PGRST100",
                         "\"" + key + "\" filters are not supported by this server",
                         "unsupported filter: " + key);
        }
        const ColumnDef* c = t.column(key);
        if (!c)
            return error(400, "42703", "column " + t.name + "." + key + " does not exist");
        std::string value = rawValue;
        bool negate = false;
        if (value.rfind("not.", 0) == 0) {
            negate = true;
            value = value.substr(4);
        }
        auto dot = value.find('.');
        if (dot == std::string::npos) {
            return error(400, "PGRST100",
                         "\"failed to parse filter (" + rawValue + ")\" (line 1, column 1)",
                         "unexpected end of input expecting operator");
        }
        std::string op = value.substr(0, dot);
        std::string arg = value.substr(dot + 1);
        std::string col = quoteIdent(c->name);
        std::string expr;
        static const std::map<std::string, std::string> cmp = {
            {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
        if (auto it = cmp.find(op); it != cmp.end()) {
            json v;
            if (auto e = coerceFilterValue(t, *c, arg, v))
                return e;
            expr = col + " " + it->second + " ?";
            where.params.push_back(v);
        } else if (op == "like" || op == "ilike") {
            // '*' is the wildcard and becomes SQL '%'; ilike lowercases both sides. Example:
            // name=ilike.*an* gives lower("name") LIKE lower(?) with "%an%" bound.
            std::string pattern = arg;
            std::replace(pattern.begin(), pattern.end(), '*', '%');
            expr = op == "ilike" ? "lower(" + col + ") LIKE lower(?)" : col + " LIKE ?";
            where.params.push_back(pattern);
        } else if (op == "is") {
            // "is" skips value coercion; true, false and unknown are accepted only on boolean
            // columns.
            std::string v = lower(arg);
            if (v == "null") {
                expr = col + " IS NULL";
            } else if (v == "true" && c->type == ColumnType::Boolean) {
                expr = col + " = 1";
            } else if (v == "false" && c->type == ColumnType::Boolean) {
                expr = col + " = 0";
            } else if (v == "unknown" && c->type == ColumnType::Boolean) {
                expr = col + " IS NULL";
            } else {
                return error(400, "PGRST100", "\"failed to parse filter (" + rawValue + ")\"",
                             "is accepts null, true, false or unknown");
            }
        } else if (op == "in") {
            if (arg.size() < 2 || arg.front() != '(' || arg.back() != ')') {
                return error(400, "PGRST100", "\"failed to parse filter (" + rawValue + ")\"",
                             "in expects a parenthesised list");
            }
            auto parts = splitTopLevel(arg.substr(1, arg.size() - 2));
            std::string list;
            for (const auto& p : parts) {
                // "in.()" yields one empty part and the expression "0", which matches no rows.
                // Every other element is coerced like an eq value. Example: id=in.(1,2) gives "id"
                // IN (?,?).
                if (p.empty() && parts.size() == 1)
                    break;
                json v;
                if (auto e = coerceFilterValue(t, *c, p, v))
                    return e;
                where.params.push_back(v);
                list += list.empty() ? "?" : ",?";
            }
            expr = list.empty() ? "0" : col + " IN (" + list + ")";
        } else {
            return error(400, "PGRST100", "\"failed to parse filter (" + rawValue + ")\"",
                         "unknown operator " + op);
        }
        // Conditions are appended after the rule SQL already in where.sql, so they can only narrow
        // the rows the rule allows.
        if (negate)
            expr = "NOT (" + expr + ")";
        where.sql += " AND " + expr;
    }
    return std::nullopt;
}

std::optional<HttpReply> RestService::project(const TableDef& t, const std::vector<json>& rawRows,
                                              const std::vector<SelectItem>& items,
                                              const Caller& caller, json& out, int depth) {
    // Depth 0 is the top level, so the top level plus four nested embeds are allowed and a fifth
    // nested embed is refused.
    if (depth > 4)
        return error(400, "PGRST100", "embedding is nested too deeply");
    out = json::array();
    // Check the items once, before any row.
    for (const auto& it : items) {
        if (it.star || it.embed)
            continue;
        if (!t.column(it.name))
            return error(400, "42703", "column " + t.name + "." + it.name + " does not exist");
    }
    for (const auto& raw : rawRows) {
        json typed = typedRow(t, raw);
        json row = json::object();
        bool keep = true;
        for (const auto& it : items) {
            // Keys are written in select order, and a later item overwrites an earlier key with
            // the same name.
            if (it.star) {
                for (const auto& c : t.columns)
                    row[c.name] = typed[c.name];
                continue;
            }
            if (!it.embed) {
                row[it.alias] = typed[it.name];
                continue;
            }
            const TableDef* target = schema_.table(it.name);
            if (!target) {
                return error(400, "PGRST200",
                             "Could not find a relationship between '" + t.name + "' and '" +
                                 it.name + "' in the schema cache");
            }
            // Many-to-one: this table points at the target.
            const ForeignKey* toOne = nullptr;
            // A foreign key on this table that points at the target is tried first; it gives an
            // object or null. Only when none exists is a key on the target pointing back tried; it
            // gives an array. If several keys match and there is no hint, the last one in the list
            // wins.
            for (const auto& fk : t.foreignKeys) {
                if (fk.refTable == target->name && (it.hint.empty() || it.hint == fk.column))
                    toOne = &fk;
            }
            const ForeignKey* toMany = nullptr;
            if (!toOne) {
                for (const auto& fk : target->foreignKeys) {
                    if (fk.refTable == t.name && (it.hint.empty() || it.hint == fk.column))
                        toMany = &fk;
                }
            }
            if (!toOne && !toMany) {
                return error(400, "PGRST200",
                             "Could not find a relationship between '" + t.name + "' and '" +
                                 it.name + "' in the schema cache");
            }
            // Embedded rows also pass the target's select rule, so an embed shows only rows the
            // caller could read directly.
            std::string sql = "SELECT * FROM " + quoteIdent(target->name) + " WHERE " +
                              ruleSql(target->rules.select, caller) + " AND ";
            json key;
            if (toOne) {
                sql += quoteIdent(toOne->refColumn) + " = ?";
                key = raw.value(toOne->column, json(nullptr));
            } else {
                sql += quoteIdent(toMany->column) + " = ?";
                key = raw.value(toMany->refColumn, json(nullptr));
            }
            std::vector<json> childRaw;
            // A null key skips the query, but the empty child list is still projected, so its
            // column names are still checked.
            if (!key.is_null())
                childRaw = db_.query(sql + (toOne ? " LIMIT 1" : ""), {key});
            json child;
            if (auto e = project(*target, childRaw, it.children, caller, child, depth + 1))
                return e;
            if (toOne) {
                row[it.alias] = child.empty() ? json(nullptr) : child[0];
                if (it.inner && child.empty())
                    keep = false;
            } else {
                row[it.alias] = child;
                if (it.inner && child.empty())
                    keep = false;
            }
        }
        if (keep)
            out.push_back(std::move(row));
    }
    return std::nullopt;
}

HttpReply RestService::handle(const RestRequest& req, const Caller& caller) {
    const TableDef* t = schema_.table(req.table);
    if (!t) {
        return error(404, "PGRST205",
                     "Could not find the table 'public." + req.table + "' in the schema cache");
    }
    AuthUid::Scope scope(caller.userId);
    try {
        if (req.method == "GET" || req.method == "HEAD")
            return doSelect(*t, req, caller);
        if (t->isView)
            return error(405, "PGRST105", "cannot change rows of the view " + t->name);
        if (req.method == "POST")
            return doInsert(*t, req, caller);
        if (req.method == "PATCH")
            return doUpdate(*t, req, caller);
        if (req.method == "DELETE")
            return doDelete(*t, req, caller);
    } catch (const DatabaseError& e) {
        // Extended SQLite codes tell constraint kinds apart. The low byte gives the primary code,
        // so any busy or locked variant maps to 503.
        int base = e.code & 0xff;
        if (e.code == SQLITE_CONSTRAINT_UNIQUE || e.code == SQLITE_CONSTRAINT_PRIMARYKEY) {
            return error(409, "23505", "duplicate key value violates unique constraint", e.what());
        }
        if (e.code == SQLITE_CONSTRAINT_FOREIGNKEY) {
            return error(409, "23503", "insert or update violates a foreign key constraint",
                         e.what());
        }
        if (e.code == SQLITE_CONSTRAINT_NOTNULL) {
            return error(400, "23502", "null value violates not-null constraint", e.what());
        }
        if (e.code == SQLITE_CONSTRAINT_CHECK) {
            return error(400, "23514", "new row violates check constraint", e.what());
        }
        if (base == SQLITE_BUSY || base == SQLITE_LOCKED) {
            return error(503, "PGRST003", "The database is busy, try again");
        }
        return error(500, "XX000", "internal database error");
    }
    return error(405, "PGRST117", "Unsupported HTTP method: " + req.method);
}

HttpReply RestService::doSelect(const TableDef& t, const RestRequest& req, const Caller& caller) {
    auto sel = req.params.find("select");
    auto items = parseSelect(sel == req.params.end() ? "*" : sel->second);
    if (!items) {
        return error(400, "PGRST100",
                     "\"failed to parse select parameter (" +
                         (sel == req.params.end() ? std::string() : sel->second) + ")\"");
    }
    Where where;
    where.sql = ruleSql(t.rules.select, caller);
    if (auto e = buildFilters(t, req, where))
        return *e;

    std::string order;
    if (auto it = req.params.find("order"); it != req.params.end()) {
        // Example: "created_at.desc,name" gives ORDER BY "created_at" DESC NULLS FIRST, "name" ASC
        // NULLS LAST. Without an explicit nulls option, descending puts nulls first and ascending
        // puts them last.
        for (const auto& term : splitTopLevel(it->second)) {
            std::vector<std::string> bits;
            size_t start = 0;
            while (true) {
                auto d = term.find('.', start);
                bits.push_back(
                    term.substr(start, d == std::string::npos ? std::string::npos : d - start));
                if (d == std::string::npos)
                    break;
                start = d + 1;
            }
            const ColumnDef* c = t.column(bits[0]);
            if (!c)
                return error(400, "42703", "column " + t.name + "." + bits[0] + " does not exist");
            bool desc = false;
            std::string nulls;
            for (size_t i = 1; i < bits.size(); ++i) {
                if (bits[i] == "desc") {
                    desc = true;
                } else if (bits[i] == "asc") {
                    desc = false;
                } else if (bits[i] == "nullsfirst") {
                    nulls = " NULLS FIRST";
                } else if (bits[i] == "nullslast") {
                    nulls = " NULLS LAST";
                } else {
                    return error(400, "PGRST100", "\"failed to parse order (" + it->second + ")\"");
                }
            }
            if (nulls.empty())
                nulls = desc ? " NULLS FIRST" : " NULLS LAST";
            order += (order.empty() ? " ORDER BY " : ", ") + quoteIdent(c->name) +
                     (desc ? " DESC" : " ASC") + nulls;
        }
    }
    std::optional<int64_t> limit, offset;
    if (auto it = req.params.find("limit"); it != req.params.end()) {
        limit = parseNonNegative(it->second);
        if (!limit)
            return error(400, "PGRST100", "\"failed to parse limit (" + it->second + ")\"");
    }
    if (auto it = req.params.find("offset"); it != req.params.end()) {
        offset = parseNonNegative(it->second);
        if (!offset)
            return error(400, "PGRST100", "\"failed to parse offset (" + it->second + ")\"");
    }
    // A Range of "a-b" sets the offset to a and caps the limit at b−a+1. Example: "10-19" with
    // limit=5 gives OFFSET 10 LIMIT 5. A malformed or reversed range is ignored.
    if (!req.range.empty()) {  // "0-9"
        auto dash = req.range.find('-');
        auto from = parseNonNegative(req.range.substr(0, dash));
        auto to =
            dash == std::string::npos ? std::nullopt : parseNonNegative(req.range.substr(dash + 1));
        if (from && to && *to >= *from) {
            offset = from;
            limit = limit ? std::min(*limit, *to - *from + 1) : *to - *from + 1;
        }
    }
    std::string sql = "SELECT * FROM " + quoteIdent(t.name) + " WHERE " + where.sql + order;
    // LIMIT -1 means no limit in SQLite; it is used when only an offset was given.
    if (limit || offset)
        sql += " LIMIT " + std::to_string(limit.value_or(-1)) + " OFFSET " +
               std::to_string(offset.value_or(0));

    // The lock is held through the main query, the embedded queries in project() and the count.
    auto guard = db_.lock();
    std::vector<json> raw = db_.query(sql, where.params);
    json rows;
    if (auto e = project(t, raw, *items, caller, rows, 0))
        return *e;

    std::string total = "*";
    // Each of the three count preferences runs the same exact count(*) with the same WHERE;
    // without one the total is "*".
    if (preferHas(req.prefer, "count=exact") || preferHas(req.prefer, "count=planned") ||
        preferHas(req.prefer, "count=estimated")) {
        auto c =
            db_.queryOne("SELECT count(*) AS n FROM " + quoteIdent(t.name) + " WHERE " + where.sql,
                         where.params);
        total = std::to_string(c ? (*c)["n"].get<int64_t>() : 0);
    }
    int64_t first = offset.value_or(0);
    std::string contentRange =
        rows.empty()
            ? "*/" + total
            : std::to_string(first) + "-" +
                  std::to_string(first + static_cast<int64_t>(rows.size()) - 1) + "/" + total;
    HttpReply reply;
    // A single-object Accept needs exactly one row after projection; any other count gives 406.
    if (wantsSingle(req.accept)) {
        if (rows.size() != 1) {
            reply = error(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                          "The result contains " + std::to_string(rows.size()) + " rows");
        } else {
            reply = HttpReply::json(200, rows[0]);
            reply.contentType = "application/vnd.pgrst.object+json; charset=utf-8";
        }
    } else {
        reply = HttpReply::json(200, rows);
    }
    reply.header("Content-Range", contentRange);
    // HEAD keeps the status and headers but sends no body.
    if (req.method == "HEAD")
        reply.body.clear();
    return reply;
}

HttpReply RestService::answerRows(const TableDef& t, const RestRequest& req, const Caller& caller,
                                  const std::vector<int64_t>& rowids,
                                  const std::vector<json>& deletedRaw, int okStatus,
                                  bool& singleViolation) {
    bool representation = preferHas(req.prefer, "return=representation");
    // n counts the rowids for inserts and updates, and the deleted rows for deletes.
    size_t n = rowids.empty() ? deletedRaw.size() : rowids.size();
    // A true singleViolation tells the caller not to commit, so a 406 leaves no writes behind.
    singleViolation = wantsSingle(req.accept) && n != 1;
    if (singleViolation) {
        return error(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                     "The result contains " + std::to_string(n) + " rows");
    }
    HttpReply reply;
    if (!representation) {
        // Without return=representation the reply has no body: 201 for inserts, 204 for everything
        // else.
        reply = HttpReply::empty(okStatus == 201 ? 201 : 204);
    } else {
        std::vector<json> raw = deletedRaw;
        // Written rows are read back by rowid through the select rule. A row the caller cannot
        // read produces 403 and an undo.
        for (int64_t id : rowids) {
            auto r = db_.queryOne("SELECT * FROM " + quoteIdent(t.name) + " WHERE rowid = ? AND " +
                                      ruleSql(t.rules.select, caller),
                                  {id});
            if (!r) {
                singleViolation =
                    true;  // the caller may not read what it wrote: undo, like the hosted API
                return error(
                    403, "42501",
                    "new row violates row-level security policy for table \"" + t.name + "\"");
            }
            raw.push_back(*r);
        }
        auto sel = req.params.find("select");
        auto items = parseSelect(sel == req.params.end() ? "*" : sel->second);
        if (!items) {
            singleViolation = true;
            return error(400, "PGRST100", "\"failed to parse select parameter\"");
        }
        json rows;
        if (auto e = project(t, raw, *items, caller, rows, 0)) {
            singleViolation = true;
            return *e;
        }
        reply = HttpReply::json(okStatus, wantsSingle(req.accept) ? rows[0] : rows);
    }
    // Only count=exact adds Content-Range here, with n as the total.
    if (preferHas(req.prefer, "count=exact"))
        reply.header("Content-Range", "*/" + std::to_string(n));
    return reply;
}

HttpReply RestService::doInsert(const TableDef& t, const RestRequest& req, const Caller& caller) {
    // Any resolution= preference asks for an upsert, and that is refused.
    if (preferHas(req.prefer, "resolution=")) {
        return error(400, "PGRST100", "upsert is not supported for table " + t.name);
    }
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !(body.is_object() || body.is_array())) {
        return error(400, "PGRST102", "Empty or invalid json");
    }
    std::vector<json> rows;
    if (body.is_object()) {
        rows.push_back(body);
    } else {
        for (const auto& r : body) {
            if (!r.is_object())
                return error(400, "PGRST102", "All object keys must match");
            rows.push_back(r);
        }
    }
    // One request may insert at most 1000 rows; more gives 413.
    if (rows.size() > 1000)
        return error(413, "PGRST102", "Too many rows in one insert");
    std::optional<std::set<std::string>> onlyColumns;
    // columns=a,b limits which body keys are used; other keys are skipped without an error.
    if (auto it = req.params.find("columns"); it != req.params.end()) {
        onlyColumns.emplace();
        for (auto& c : splitTopLevel(it->second))
            onlyColumns->insert(c);
    }

    // Every row goes into one transaction; each early return below happens before tx.commit().
    Transaction tx(db_);
    std::vector<int64_t> rowids;
    for (auto& row : rows) {
        json values = json::object();
        for (auto& [k, v] : row.items()) {
            if (onlyColumns && !onlyColumns->count(k))
                continue;
            const ColumnDef* c = t.column(k);
            if (!c) {
                return error(400, "PGRST204",
                             "Could not find the '" + k + "' column of '" + t.name +
                                 "' in the schema cache");
            }
            // Callers other than the service role may set only columns marked userInsertable.
            if (!caller.service() && !c->userInsertable) {
                return error(403, "42501", "permission denied for table " + t.name,
                             "column " + k + " cannot be set");
            }
            json coerced;
            if (auto e = coerceValue(t, *c, v, coerced))
                return *e;
            values[k] = coerced;
        }
        // Defaults are filled only for keys the body left out: a new uuid for id, and the
        // signed-in caller's id for user_id and created_by.
        if (t.column("id") && !values.contains("id"))
            values["id"] = Crypto::uuid();
        if (t.column("user_id") && !values.contains("user_id") && caller.signedIn())
            values["user_id"] = caller.userId;
        if (t.column("created_by") && !values.contains("created_by") && caller.signedIn()) {
            values["created_by"] = caller.userId;
        }
        std::string cols, marks;
        std::vector<json> params;
        for (auto& [k, v] : values.items()) {
            cols += (cols.empty() ? "" : ",") + quoteIdent(k);
            marks += marks.empty() ? "?" : ",?";
            params.push_back(v);
        }
        db_.execParams(
            "INSERT INTO " + quoteIdent(t.name) + " (" + cols + ") VALUES (" + marks + ")", params);
        // The rowid of this insert is used for the rule check and, later, to read the row back.
        int64_t rowid = sqlite3_last_insert_rowid(db_.handle());
        // insertCheck is tested against the row as stored, including the filled defaults, so a
        // body that names another user's id fails the rule with 403.
        if (!caller.service()) {
            auto ok =
                db_.queryOne("SELECT 1 AS ok FROM " + quoteIdent(t.name) + " WHERE rowid = ? AND " +
                                 ruleSql(t.rules.insertCheck, caller),
                             {rowid});
            if (!ok) {
                return error(
                    403, "42501",
                    "new row violates row-level security policy for table \"" + t.name + "\"");
            }
        }
        rowids.push_back(rowid);
    }
    bool undo = false;
    HttpReply reply = answerRows(t, req, caller, rowids, {}, 201, undo);
    if (!undo)
        tx.commit();
    return reply;
}

// Applies only to non-service callers. Only an owner of the row's organisation may change roles,
// and an owner's row cannot be given any other role. A non-null team_id must be a team of that
// same organisation.
std::optional<HttpReply> RestService::checkMemberUpdate(const json& oldRow, const json& values,
                                                        const Caller& caller) {
    if (caller.service())
        return std::nullopt;
    std::string org = oldRow.value("organization_id", "");
    if (values.contains("role")) {
        auto mine = db_.queryOne(
            "SELECT role FROM organization_members WHERE organization_id = ? AND user_id = ?",
            {org, caller.userId});
        if (!mine || (*mine)["role"] != "owner") {
            return error(403, "42501", "permission denied: only an owner can change roles");
        }
        if (oldRow.value("role", "") == "owner" && values["role"] != "owner") {
            return error(403, "42501", "permission denied: an owner's role cannot be changed");
        }
    }
    // A null team_id clears the group without any check.
    if (values.contains("team_id") && !values["team_id"].is_null()) {
        auto team = db_.queryOne("SELECT 1 AS ok FROM teams WHERE id = ? AND organization_id = ?",
                                 {values["team_id"], org});
        if (!team)
            return error(400, "23503", "the group does not belong to this organisation");
    }
    return std::nullopt;
}

HttpReply RestService::doUpdate(const TableDef& t, const RestRequest& req, const Caller& caller) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return error(400, "PGRST102", "Empty or invalid json");
    json values = json::object();
    for (auto& [k, v] : body.items()) {
        const ColumnDef* c = t.column(k);
        if (!c) {
            return error(
                400, "PGRST204",
                "Could not find the '" + k + "' column of '" + t.name + "' in the schema cache");
        }
        if (!caller.service() && !c->userUpdatable) {
            return error(403, "42501", "permission denied for table " + t.name,
                         "column " + k + " cannot be changed");
        }
        json coerced;
        if (auto e = coerceValue(t, *c, v, coerced))
            return *e;
        values[k] = coerced;
    }
    // A body with no keys gives 400.
    if (values.empty())
        return error(400, "PGRST102", "Empty or invalid json");
    Where where;
    where.sql = ruleSql(t.rules.select, caller) + " AND " + ruleSql(t.rules.update, caller);
    if (auto e = buildFilters(t, req, where))
        return *e;
    // At least one non-reserved parameter is required. Example: PATCH with only ?select=* gives
    // 21000.
    if (std::none_of(req.params.begin(), req.params.end(),
                     [](const auto& p) { return !kReservedParams.count(p.first); })) {
        return error(400, "21000", "UPDATE requires a WHERE clause");
    }
    // updated_at is stamped when the table has it and the body did not set it.
    if (t.column("updated_at") && !values.contains("updated_at"))
        values["updated_at"] = Clock::isoNow();

    Transaction tx(db_);
    // All targets are read before any change, so each member check sees the row's old values.
    auto targets =
        db_.query("SELECT rowid AS _rowid, * FROM " + quoteIdent(t.name) + " WHERE " + where.sql,
                  where.params);
    std::vector<int64_t> rowids;
    for (const auto& old : targets) {
        if (t.name == "organization_members") {
            if (auto e = checkMemberUpdate(old, values, caller))
                return *e;
        }
        rowids.push_back(old["_rowid"].get<int64_t>());
    }
    std::string sets;
    std::vector<json> params;
    for (auto& [k, v] : values.items()) {
        sets += (sets.empty() ? "" : ",") + quoteIdent(k) + " = ?";
        params.push_back(v);
    }
    // Each row is updated by rowid and then checked against the update rule. A change that moves a
    // row outside that rule gives 403 and is not committed.
    for (int64_t id : rowids) {
        auto p = params;
        p.push_back(id);
        db_.execParams("UPDATE " + quoteIdent(t.name) + " SET " + sets + " WHERE rowid = ?", p);
        if (!caller.service()) {
            auto ok = db_.queryOne("SELECT 1 AS ok FROM " + quoteIdent(t.name) +
                                       " WHERE rowid = ? AND " + ruleSql(t.rules.update, caller),
                                   {id});
            if (!ok) {
                return error(
                    403, "42501",
                    "new row violates row-level security policy for table \"" + t.name + "\"");
            }
        }
    }
    bool undo = false;
    HttpReply reply = answerRows(t, req, caller, rowids, {}, 200, undo);
    if (!undo)
        tx.commit();
    return reply;
}

HttpReply RestService::doDelete(const TableDef& t, const RestRequest& req, const Caller& caller) {
    Where where;
    where.sql = ruleSql(t.rules.select, caller) + " AND " + ruleSql(t.rules.remove, caller);
    if (auto e = buildFilters(t, req, where))
        return *e;
    if (std::none_of(req.params.begin(), req.params.end(),
                     [](const auto& p) { return !kReservedParams.count(p.first); })) {
        return error(400, "21000", "DELETE requires a WHERE clause");
    }
    Transaction tx(db_);
    auto targets =
        db_.query("SELECT rowid AS _rowid, * FROM " + quoteIdent(t.name) + " WHERE " + where.sql,
                  where.params);
    std::vector<json> deleted;
    for (auto& row : targets) {
        // Rows are deleted one at a time. Their contents before deletion, without _rowid, are what
        // return=representation sends back.
        db_.execParams("DELETE FROM " + quoteIdent(t.name) + " WHERE rowid = ?", {row["_rowid"]});
        row.erase("_rowid");
        deleted.push_back(row);
    }
    bool undo = false;
    // No rowids are passed, so answerRows counts and returns the deleted rows themselves.
    HttpReply reply = answerRows(t, req, caller, {}, deleted, 200, undo);
    if (!undo)
        tx.commit();
    return reply;
}

}  // namespace kavelo::backend
