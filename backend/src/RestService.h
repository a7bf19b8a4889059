// The REST API over the tables of the Schema, in the query language supabase-js speaks
// (column lists with embedded relations, operator filters, order, limit, single-object answers,
// exact counts, writes returning their rows). Every read and write passes the table's row rules
// for the calling user; the service role passes them by.
// Stateless apart from references to the shared Database (locked per request) and Schema.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Database.h"
#include "HttpReply.h"
#include "Schema.h"

namespace kavelo::backend {

struct RestRequest {
    std::string method;  // GET, HEAD, POST, PATCH, DELETE
    std::string table;
    std::multimap<std::string, std::string> params;
    std::string prefer;
    std::string accept;
    std::string range;
    std::string contentType;
    std::string body;
};

class RestService {
public:
    RestService(Database& db, const Schema& schema) : db_(db), schema_(schema) {}

    HttpReply handle(const RestRequest& req, const Caller& caller);

    // Row to JSON with the column types of `table` (booleans, JSON columns, arrays).
    static nlohmann::json typedRow(const TableDef& table, const nlohmann::json& raw);

    // PostgREST-style error bodies.
    static HttpReply error(int status, const std::string& code, const std::string& message,
                           const nlohmann::json& details = nullptr,
                           const nlohmann::json& hint = nullptr);

    struct SelectItem {
        std::string name;   // column or relation
        std::string alias;  // output key
        bool star = false;
        bool embed = false;
        bool inner = false;
        std::string hint;  // text after "!" other than "inner"
        std::vector<SelectItem> children;
    };
    // Parses a select list; nullopt on a syntax error.
    static std::optional<std::vector<SelectItem>> parseSelect(const std::string& text);

private:
    struct Where {
        std::string sql;
        std::vector<nlohmann::json> params;
    };
    struct Failure {
        HttpReply reply;
    };

    std::optional<HttpReply> buildFilters(const TableDef& t, const RestRequest& req, Where& where);
    std::string ruleSql(const std::string& rule, const Caller& caller) const;
    std::optional<HttpReply> project(const TableDef& t, const std::vector<nlohmann::json>& rawRows,
                                     const std::vector<SelectItem>& items, const Caller& caller,
                                     nlohmann::json& out, int depth);
    std::optional<HttpReply> coerceValue(const TableDef& t, const ColumnDef& c,
                                         const nlohmann::json& in, nlohmann::json& out);
    std::optional<HttpReply> coerceFilterValue(const TableDef& t, const ColumnDef& c,
                                               const std::string& in, nlohmann::json& out);
    std::optional<HttpReply> checkMemberUpdate(const nlohmann::json& oldRow,
                                               const nlohmann::json& values, const Caller& caller);

    HttpReply doSelect(const TableDef& t, const RestRequest& req, const Caller& caller);
    HttpReply doInsert(const TableDef& t, const RestRequest& req, const Caller& caller);
    HttpReply doUpdate(const TableDef& t, const RestRequest& req, const Caller& caller);
    HttpReply doDelete(const TableDef& t, const RestRequest& req, const Caller& caller);
    HttpReply answerRows(const TableDef& t, const RestRequest& req, const Caller& caller,
                         const std::vector<int64_t>& rowids,
                         const std::vector<nlohmann::json>& deletedRaw, int okStatus,
                         bool& singleViolation);

    Database& db_;
    const Schema& schema_;
};

}  // namespace kavelo::backend
