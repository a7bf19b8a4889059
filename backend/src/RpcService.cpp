/*
 * Serves the three callable database functions behind /rest/v1/rpc. `call` checks that the
 * arguments form a JSON object and that the caller is signed in or the service role, then
 * dispatches by name. Each handler validates its own argument names and values, checks ownership
 * or role with its own queries, and answers with PostgREST-style errors from RestService. Any name
 * or argument set that does not match is reported as a missing function.
 */
#include "RpcService.h"

#include <regex>
#include <set>

#include "Clock.h"
#include "RestService.h"

namespace kavelo::backend {

using nlohmann::json;

namespace {
// Lower-case hex only, so an id written in upper case fails with 22P02 rather than finding no row.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");

// Lists the argument keys in the JSON object's iteration order, e.g. {"a":1,"b":2} for "f" gives
// "public.f(a, b)", and returns the 404 PostgREST uses for an unknown function signature.
HttpReply unknownArgs(const std::string& name, const json& args) {
    std::string list;
    for (auto& [k, v] : args.items())
        list += (list.empty() ? "" : ", ") + k;
    return RestService::error(
        404, "PGRST202",
        "Could not find the function public." + name + "(" + list + ") in the schema cache");
}

// Returns true for an empty object, so callers that need a key must check for it separately.
bool onlyKeys(const json& args, const std::set<std::string>& allowed) {
    for (auto& [k, v] : args.items()) {
        if (!allowed.count(k))
            return false;
    }
    return true;
}
}  // namespace

// The shape check runs before the sign-in check, so an anonymous caller sending a non-object gets
// 400, not 401.
HttpReply RpcService::call(const std::string& name, const json& args, const Caller& caller) {
    if (!args.is_object())
        return RestService::error(400, "PGRST102", "Empty or invalid json");
    if (!caller.signedIn() && !caller.service()) {
        return RestService::error(401, "42501", "permission denied for function " + name);
    }
    if (name == "get_recording_status")
        return recordingStatus(args, caller);
    if (name == "get_email_change_status")
        return emailChangeStatus(args, caller);
    if (name == "update_org_branding")
        return updateOrgBranding(args, caller);
    return unknownArgs(name, args);
}

// Requires exactly one argument, p_meeting_id, and returns one summary object for that meeting.
HttpReply RpcService::recordingStatus(const json& args, const Caller& caller) {
    if (!onlyKeys(args, {"p_meeting_id"}) || !args.contains("p_meeting_id"))
        return unknownArgs("get_recording_status", args);
    const json& id = args["p_meeting_id"];
    if (!id.is_string() || !std::regex_match(id.get<std::string>(), kUuid)) {
        return RestService::error(400, "22P02", "invalid input syntax for type uuid: " + id.dump());
    }
    auto m = db_.queryOne(
        "SELECT id, user_id, status, delivered_at, recipients, submitted_at, failed_reason "
        "FROM meetings WHERE id = ?",
        {id});
    // A missing meeting and another user's meeting both give 200 with null, so the two cases look
    // the same to the caller.
    if (!m || (!caller.service() && (*m)["user_id"] != caller.userId))
        return HttpReply::json(200, nullptr);
    // Only "submitted" is renamed, to "processing"; any status not listed here is passed through
    // unchanged.
    static const std::map<std::string, std::string> phases = {
        {"recording", "recording"},   {"submitted", "processing"}, {"transcribing", "transcribing"},
        {"generating", "generating"}, {"delivered", "delivered"},  {"failed", "failed"}};
    std::string status = (*m)["status"];
    // Parses without exceptions, so a malformed or null recipients value yields a non-array and a
    // count of 1.
    json recipients =
        json::parse((*m)["recipients"].is_string() ? (*m)["recipients"].get<std::string>() : "[]",
                    nullptr, false);
    // True once submission is more than 600000 ms old and the status is anything but delivered; a
    // failed meeting can therefore be slow too.
    bool slow = false;
    if ((*m)["submitted_at"].is_string() && status != "delivered") {
        auto t = Clock::parseIso((*m)["submitted_at"]);
        slow = t && Clock::nowMs() - *t > 10 * 60 * 1000;
    }
    // recipient_count is the array length plus one, e.g. two stored recipients give 3.
    return HttpReply::json(
        200, json{{"meeting_id", (*m)["id"]},
                  {"phase", phases.count(status) ? phases.at(status) : status},
                  {"delivered_at", (*m)["delivered_at"]},
                  {"recipient_count", recipients.is_array() ? recipients.size() + 1 : 1},
                  {"slow", slow},
                  {"failed_reason", (*m)["failed_reason"]},
                  {"recording_active", status == "recording"}});
}

// Takes no arguments and returns a one-element array for the caller's user row, or an empty array
// when there is none.
HttpReply RpcService::emailChangeStatus(const json& args, const Caller& caller) {
    if (!args.empty())
        return unknownArgs("get_email_change_status", args);
    auto u = db_.queryOne(
        "SELECT pending_email, email_change_confirm_status, email_change_sent_at FROM users WHERE "
        "id = ?",
        {caller.userId});
    if (!u)
        return HttpReply::json(200, json::array());
    // When no change is pending the status is reported as 0, whatever the stored column holds.
    int64_t confirm =
        (*u)["pending_email"].is_null() ? 0 : (*u)["email_change_confirm_status"].get<int64_t>();
    return HttpReply::json(200, json::array({{{"pending_email", (*u)["pending_email"]},
                                              {"confirm_status", confirm},
                                              {"sent_at", (*u)["email_change_sent_at"]}}}));
}

// Changes the name and branding columns of one organisation and returns the whole row as it stands
// afterwards.
HttpReply RpcService::updateOrgBranding(const json& args, const Caller& caller) {
    static const std::map<std::string, std::string> columns = {
        {"p_name", "name"},
        {"p_brand_name", "brand_name"},
        {"p_brand_color", "brand_color"},
        {"p_brand_font", "brand_font"},
        {"p_brand_logo_url", "brand_logo_url"}};
    if (!args.contains("p_org_id"))
        return unknownArgs("update_org_branding", args);
    // Any key besides p_org_id and the five mapped arguments rejects the whole call as an unknown
    // signature.
    for (auto& [k, v] : args.items()) {
        if (k != "p_org_id" && !columns.count(k))
            return unknownArgs("update_org_branding", args);
    }
    const json& org = args["p_org_id"];
    if (!org.is_string() || !std::regex_match(org.get<std::string>(), kUuid)) {
        return RestService::error(400, "22P02",
                                  "invalid input syntax for type uuid: " + org.dump());
    }
    // Rights are checked before any value, so a caller who is not an owner or admin gets 403 even
    // for invalid values.
    if (!caller.service()) {
        auto admin = db_.queryOne(
            "SELECT 1 AS ok FROM organization_members WHERE organization_id = ? AND user_id = ? "
            "AND role IN ('owner','admin')",
            {org, caller.userId});
        if (!admin)
            return RestService::error(
                403, "42501", "permission denied: not authorized to change this organisation");
    }
    std::string sets;
    std::vector<json> params;
    static const std::regex color("^#[0-9A-Fa-f]{6}$");
    // Iterates in key order of `columns`, and each check returns before the UPDATE, so one bad
    // value means nothing is written.
    for (const auto& [arg, col] : columns) {
        if (!args.contains(arg))
            continue;
        const json& v = args[arg];
        if (!v.is_null() && !v.is_string())
            return RestService::error(400, "22P02", arg + " must be text");
        // A JSON null is treated as an empty string for the checks that follow.
        std::string s = v.is_string() ? v.get<std::string>() : "";
        if (s.size() > 500)
            return RestService::error(400, "22001", "value too long for " + arg);
        // An empty, null or all-blank name is refused; names made only of spaces and tabs count as
        // blank.
        if (arg == "p_name" && s.find_first_not_of(" \t") == std::string::npos) {
            return RestService::error(400, "23514", "the organisation needs a name");
        }
        // Accepts "#1A2b3C" but not "#abc"; an empty value passes and clears the colour.
        if (arg == "p_brand_color" && !s.empty() && !std::regex_match(s, color)) {
            return RestService::error(400, "23514", "brand colour must look like #RRGGBB");
        }
        if (arg == "p_brand_logo_url" && !s.empty() && s.rfind("http://", 0) != 0 &&
            s.rfind("https://", 0) != 0) {
            return RestService::error(400, "23514", "the logo URL must be http or https");
        }
        sets += (sets.empty() ? "" : ", ") + col + " = ?";
        // Empty text clears the column to NULL, except the name, which has already been rejected
        // when empty.
        params.push_back(s.empty() && arg != "p_name" ? json(nullptr) : json(s));
    }
    // With only p_org_id given, nothing is updated and updated_at is left alone; the row is simply
    // read back.
    if (!sets.empty()) {
        params.push_back(Clock::isoNow());
        params.push_back(org);
        db_.execParams("UPDATE organizations SET " + sets + ", updated_at = ? WHERE id = ?",
                       params);
    }
    // Also reached by the service role, which skips the membership query, so an unknown id ends
    // here as 404.
    auto row = db_.queryOne("SELECT * FROM organizations WHERE id = ?", {org});
    if (!row)
        return RestService::error(404, "P0002", "organisation not found");
    json out = *row;
    return HttpReply::json(200, out);
}

}  // namespace kavelo::backend
