/*
 * Runs the named backend functions that callers reach through invoke. These cover registering
 * recordings, chunk upload URLs, finalising a recording into a report job, OAuth sign-in with a
 * PKCE challenge, tips, email and team mails, member removal and template generation. invoke finds
 * the handler in a static table, checks the body shape and access level, and turns a DatabaseError
 * into a 500. Handlers check the JSON body, read and write through Database, and put
 * read-then-write steps inside a Transaction. They hand longer work to the report pipeline only
 * after the commit. The OAuth flow runs oauthPrepare, signInPage, signInSubmit, which issues a
 * code, and then oauthMobileExchange.
 */
#include "FunctionService.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

#include "AdtsJoiner.h"
#include "AuthUid.h"
#include "Clock.h"
#include "Crypto.h"
#include "UrlEncoding.h"

namespace kavelo::backend {

using nlohmann::json;

namespace {

// Chunk sequences run from 1 to 99999, matching the five-digit chunk names that storedSequences
// recognises.
constexpr int kMaxSequence = 99999;
constexpr int kMaxUrlBatch = 100;
constexpr int kUploadUrlTtlSeconds = 2 * 3600;
// initRecording treats a repeat within 30 s with the same name and source as a retry.
constexpr int64_t kDedupWindowMs = 30 * 1000;

const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
// 43 characters is the unpadded base64url length of a 32-byte SHA-256 digest. Both challenges and
// verifiers must match this pattern.
const std::regex kBase64Url("^[A-Za-z0-9_-]{43,128}$");

bool isUuid(const json& v) {
    return v.is_string() && std::regex_match(v.get<std::string>(), kUuid);
}

// There are three outcomes. An absent or null field gives nullopt. A value that is not a string,
// or is longer than maxLen bytes, gives nullopt and sets bad. Otherwise the string is returned.
// bad is never cleared, so one flag can collect several fields.
std::optional<std::string> optString(const json& body, const std::string& key, size_t maxLen,
                                     bool& bad) {
    if (!body.contains(key) || body[key].is_null())
        return std::nullopt;
    if (!body[key].is_string() || body[key].get<std::string>().size() > maxLen) {
        bad = true;
        return std::nullopt;
    }
    return body[key].get<std::string>();
}

// Only spaces, tabs, CR and LF are trimmed, and an all-whitespace text becomes empty.
std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Replaces the five HTML-special characters, so a value placed in signInPage cannot close its
// quoted attribute or open a tag.
std::string htmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Known providers get a display name; any other value is returned unchanged.
std::string providerLabel(const std::string& p) {
    if (p == "google")
        return "Google";
    if (p == "microsoft")
        return "Microsoft";
    return p;
}

}  // namespace

FunctionService::FunctionService(Database& db, AuthService& auth, StorageService& storage,
                                 ReportPipeline& pipeline, Outbox& outbox, std::string dataDir)
    : db_(db),
      auth_(auth),
      storage_(storage),
      pipeline_(pipeline),
      outbox_(outbox),
      dataDir_(std::move(dataDir)) {}

HttpReply FunctionService::error(int status, const std::string& code, const std::string& message,
                                 json extra) {
    // The message and the code each appear under two keys. extra is merged afterwards, so a key in
    // extra replaces a default key of the same name.
    json body = {{"error", message}, {"error_code", code}, {"code", code}, {"message", message}};
    for (auto& [k, v] : extra.items())
        body[k] = v;
    return HttpReply::json(status, body);
}

HttpReply FunctionService::invoke(const FunctionCall& c) {
    using Handler = HttpReply (FunctionService::*)(const FunctionCall&);
    struct Entry {
        Handler handler;
        enum { User, Key, Secret } access;
    };
    // User needs a signed-in caller, and Key needs an API key. Secret is not checked here, because
    // generateUploadUrls checks the recording secret itself. The static table is built once, on
    // the first call.
    static const std::map<std::string, Entry> table = {
        {"init-recording", {&FunctionService::initRecording, Entry::User}},
        {"generate-upload-urls", {&FunctionService::generateUploadUrls, Entry::Secret}},
        {"list-recording-chunks", {&FunctionService::listRecordingChunks, Entry::User}},
        {"finalize-recording", {&FunctionService::finalizeRecording, Entry::User}},
        {"early-speaker-mapping", {&FunctionService::earlySpeakerMapping, Entry::User}},
        {"oauth-prepare", {&FunctionService::oauthPrepare, Entry::Key}},
        {"oauth-mobile-exchange", {&FunctionService::oauthMobileExchange, Entry::Key}},
        {"get-tips", {&FunctionService::getTips, Entry::Key}},
        {"send-password-reset", {&FunctionService::sendPasswordReset, Entry::Key}},
        {"send-email-change", {&FunctionService::sendEmailChange, Entry::User}},
        {"cancel-email-change", {&FunctionService::cancelEmailChange, Entry::User}},
        {"send-team-invite", {&FunctionService::sendTeamInvite, Entry::User}},
        {"remove-organization-member", {&FunctionService::removeOrganizationMember, Entry::User}},
        {"request-prompt-template-generation",
         {&FunctionService::requestTemplateGeneration, Entry::User}},
    };
    auto it = table.find(c.name);
    if (it == table.end())
        return error(404, "not_found", "Requested function was not found");
    // Every handler indexes into the body, so a non-object body is refused before any handler
    // runs.
    if (!c.body.is_object())
        return error(400, "invalid_body", "The request body must be a JSON object");
    if (it->second.access == Entry::User && !c.caller.signedIn()) {
        return error(401, "unauthorized", "Unauthorized: a signed-in user is required");
    }
    if (it->second.access == Entry::Key && !c.hasApiKey) {
        return error(401, "unauthorized", "Missing or invalid apikey");
    }
    // The Scope object lives for the whole handler call, whether the handler returns or throws.
    AuthUid::Scope scope(c.caller.userId);
    try {
        return (this->*(it->second.handler))(c);
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "function %s: database error: %s\n", c.name.c_str(), e.what());
        return error(500, "internal_error", "Internal error");
    }
}

// A recording owned by someone else gives the same nullopt as one that does not exist, so callers
// answer 404 in both cases.
std::optional<json> FunctionService::ownRecording(const std::string& recordingId,
                                                  const std::string& userId) {
    if (!std::regex_match(recordingId, kUuid))
        return std::nullopt;
    auto r = db_.queryOne("SELECT * FROM recordings WHERE id = ?", {recordingId});
    if (!r || (*r)["user_id"] != userId)
        return std::nullopt;
    return r;
}

std::vector<int> FunctionService::storedSequences(const std::string& recordingId) {
    std::vector<int> out;
    // LIKE narrows the rows to "<id>/chunks/%", and the regex then keeps only five-digit .aac
    // names; for example, ".../chunks/00007.aac" gives 7. The result is sorted in ascending order.
    auto rows =
        db_.query("SELECT path FROM storage_objects WHERE bucket = 'recordings' AND path LIKE ?",
                  {recordingId + "/chunks/%"});
    static const std::regex seq(R"(/chunks/([0-9]{5})\.aac$)");
    for (const auto& r : rows) {
        std::smatch m;
        std::string p = r["path"];
        if (std::regex_search(p, m, seq))
            out.push_back(std::stoi(m[1].str()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

HttpReply FunctionService::initRecording(const FunctionCall& c) {
    const json& b = c.body;
    if (!b.contains("user_id") || !b["user_id"].is_string())
        return error(400, "invalid_body", "user_id is required");
    if (b["user_id"] != c.caller.userId)
        return error(403, "user_mismatch", "user_id does not match the signed-in user");
    bool bad = false;
    auto meetingName = optString(b, "meeting_name", 200, bad);
    auto source = optString(b, "source", 32, bad);
    auto language = optString(b, "language", 8, bad);
    // user_email and user_name are only checked for type and length; their values are not stored.
    optString(b, "user_email", 254, bad);
    optString(b, "user_name", 200, bad);
    if (bad)
        return error(400, "invalid_body", "A text field is not a text or is too long");
    // An explicit organization_id must be one of the caller's memberships. Without one, a single
    // membership is used, several memberships are refused, and none leaves orgId empty, which is
    // stored as NULL.
    std::string orgId;
    auto memberships = db_.query(
        "SELECT organization_id FROM organization_members WHERE user_id = ?", {c.caller.userId});
    if (b.contains("organization_id") && !b["organization_id"].is_null()) {
        if (!isUuid(b["organization_id"]))
            return error(400, "invalid_body", "organization_id must be a uuid");
        orgId = b["organization_id"];
        bool member = std::any_of(memberships.begin(), memberships.end(),
                                  [&](const json& m) { return m["organization_id"] == orgId; });
        if (!member)
            return error(403, "not_a_member", "You are not a member of this organisation");
    } else if (memberships.size() > 1) {
        return error(400, "multi_org_requires_explicit_id",
                     "You belong to several organisations: say which one this recording is for");
    } else if (memberships.size() == 1) {
        orgId = memberships[0]["organization_id"];
    }
    // The plain secret goes to the client only in this reply; the database keeps its SHA-256 hex.
    std::string secret = Crypto::randomHex(32);
    int64_t now = Clock::nowMs();
    // The retry lookup and the inserts share one write transaction, so two retries at the same
    // moment cannot both create a recording.
    Transaction tx(db_);
    // A repeated registration (a retry after a timeout) reuses the open recording it created.
    auto recent = db_.queryOne(
        "SELECT r.id, r.meeting_id FROM recordings r JOIN meetings m ON m.id = r.meeting_id "
        "WHERE r.user_id = ? AND r.status = 'open' AND r.created_at_ms >= ? AND m.meeting_name IS "
        "? AND m.source IS ? "
        "AND NOT EXISTS (SELECT 1 FROM storage_objects o WHERE o.bucket = 'recordings' AND o.path "
        "LIKE r.id || '/%') "
        "ORDER BY r.created_at_ms DESC LIMIT 1",
        {c.caller.userId, now - kDedupWindowMs, meetingName ? json(*meetingName) : json(nullptr),
         source ? json(*source) : json(nullptr)});
    // A match needs an open recording by the same user from the last 30 s, with the same name and
    // source, compared with IS so that NULL matches NULL, and with no stored objects yet.
    if (recent) {
        // A reused recording gets a new secret, so the secret from the earlier reply no longer
        // passes generateUploadUrls.
        db_.execParams("UPDATE recordings SET secret_hash = ? WHERE id = ?",
                       {Crypto::sha256Hex(secret), (*recent)["id"]});
        tx.commit();
        return HttpReply::json(200, json{{"recording_id", (*recent)["id"]},
                                         {"recording_secret", secret},
                                         {"meeting_id", (*recent)["meeting_id"]},
                                         {"deduplicated", true}});
    }
    std::string recordingId = Crypto::uuid();
    std::string meetingId = Crypto::uuid();
    // When language is absent, both language and output_language default to "nl".
    db_.execParams(
        "INSERT INTO meetings (id, user_id, organization_id, recording_id, meeting_name, source, "
        "language, "
        "output_language, status) VALUES (?,?,?,?,?,?,?,?, 'recording')",
        {meetingId, c.caller.userId, orgId.empty() ? json(nullptr) : json(orgId), recordingId,
         meetingName ? json(*meetingName) : json(nullptr), source ? json(*source) : json(nullptr),
         language ? json(*language) : json("nl"), language ? json(*language) : json("nl")});
    db_.execParams(
        "INSERT INTO recordings (id, user_id, secret_hash, meeting_id, created_at_ms) VALUES "
        "(?,?,?,?,?)",
        {recordingId, c.caller.userId, Crypto::sha256Hex(secret), meetingId, now});
    tx.commit();
    return HttpReply::json(200, json{{"recording_id", recordingId},
                                     {"recording_secret", secret},
                                     {"meeting_id", meetingId},
                                     {"deduplicated", false}});
}

HttpReply FunctionService::generateUploadUrls(const FunctionCall& c) {
    const json& b = c.body;
    if (!b.contains("recording_id") || !isUuid(b["recording_id"])) {
        return error(400, "invalid_body", "recording_id must be a uuid");
    }
    if (!b.contains("start_sequence") || !b["start_sequence"].is_number_integer()) {
        return error(400, "invalid_body", "start_sequence must be a whole number");
    }
    int64_t start = b["start_sequence"];
    // count defaults to 50. A count that is not a whole number becomes -1, so the range check
    // below refuses it.
    int64_t count = b.contains("count")
                        ? (b["count"].is_number_integer() ? b["count"].get<int64_t>() : -1)
                        : 50;
    if (start < 1 || start > kMaxSequence)
        return error(400, "invalid_body", "start_sequence must be 1 to 99999");
    if (count < 1 || count > kMaxUrlBatch)
        return error(400, "invalid_body", "count must be 1 to 100");
    auto rec = db_.queryOne("SELECT secret_hash FROM recordings WHERE id = ?", {b["recording_id"]});
    // The header secret is hashed and compared with the stored hash in constant time. A missing
    // header, an unknown recording and a wrong secret all get the same 401.
    if (c.recordingSecret.empty() || !rec ||
        !Crypto::equalConstantTime(Crypto::sha256Hex(c.recordingSecret),
                                   (*rec)["secret_hash"].get<std::string>())) {
        return error(401, "invalid_recording_secret",
                     "Unknown recording or wrong x-recording-secret");
    }
    json urls = json::array();
    // The loop stops at kMaxSequence, so start 99990 with count 50 yields only 10 URLs, for 99990
    // to 99999.
    for (int64_t s = start; s < start + count && s <= kMaxSequence; ++s) {
        urls.push_back(
            {{"sequence", s},
             {"path", StorageService::chunkPath(b["recording_id"], static_cast<int>(s))},
             {"url", storage_.signedChunkUploadUrl(b["recording_id"], static_cast<int>(s),
                                                   kUploadUrlTtlSeconds)}});
    }
    return HttpReply::json(200, json{{"urls", urls}, {"expires_in", kUploadUrlTtlSeconds}});
}

HttpReply FunctionService::listRecordingChunks(const FunctionCall& c) {
    if (!c.body.contains("recording_id") || !c.body["recording_id"].is_string()) {
        return error(400, "invalid_body", "recording_id is required");
    }
    auto rec = ownRecording(c.body["recording_id"], c.caller.userId);
    if (!rec)
        return error(404, "recording_not_found", "Recording not found");
    auto seqs = storedSequences((*rec)["id"]);
    json missing = json::array();
    // Only gaps below the highest stored sequence are reported; for example, stored {1, 2, 5}
    // gives highest 5 and missing [3, 4].
    int highest = seqs.empty() ? 0 : seqs.back();
    std::set<int> have(seqs.begin(), seqs.end());
    for (int s = 1; s <= highest; ++s) {
        if (!have.count(s))
            missing.push_back(s);
    }
    return HttpReply::json(200, json{{"recording_id", (*rec)["id"]},
                                     {"uploaded_sequences", seqs},
                                     {"missing", missing},
                                     {"highest_sequence", highest},
                                     {"status", (*rec)["status"]}});
}

HttpReply FunctionService::finalizeRecording(const FunctionCall& c) {
    const json& b = c.body;
    if (!b.contains("recording_id") || !b["recording_id"].is_string()) {
        return error(400, "invalid_body", "recording_id is required");
    }
    if (b.contains("user_id") && b["user_id"] != c.caller.userId) {
        return error(403, "user_mismatch", "user_id does not match the signed-in user");
    }
    auto rec = ownRecording(b["recording_id"], c.caller.userId);
    if (!rec)
        return error(404, "recording_not_found", "Recording not found");
    std::string meetingId = (*rec)["meeting_id"];
    std::string now = Clock::isoNow();

    // A diagnostic sync only updates the pause state and returns before the finalise checks, so it
    // also works on a finalised recording. totalPausedMs is read as a number, cut to whole
    // milliseconds and raised to at least 0.
    if (b.value("diagnostic_sync", false) == true) {
        json d = b.value("diagnostics", json::object());
        if (!d.is_object())
            return error(400, "invalid_body", "diagnostics must be an object");
        bool paused = d.value("isPaused", false) == true;
        int64_t pausedMs =
            d.contains("totalPausedMs") && d["totalPausedMs"].is_number()
                ? std::max<int64_t>(0, static_cast<int64_t>(d["totalPausedMs"].get<double>()))
                : 0;
        db_.execParams(
            "UPDATE meetings SET is_paused = ?, total_paused_ms = ?, updated_at = ? WHERE id = ?",
            {paused, pausedMs, now, meetingId});
        return HttpReply::json(
            200, json{{"ok", true}, {"diagnostic_sync", true}, {"recording_id", (*rec)["id"]}});
    }
    // Finalising a second time is not an error: it replies 200 with already_finalized and the
    // meeting's current status.
    if ((*rec)["status"] == "finalized") {
        auto m = db_.queryOne("SELECT status FROM meetings WHERE id = ?", {meetingId});
        return HttpReply::json(200, json{{"ok", true},
                                         {"already_finalized", true},
                                         {"meeting_id", meetingId},
                                         {"recording_id", (*rec)["id"]},
                                         {"status", m ? (*m)["status"] : json(nullptr)}});
    }
    bool bad = false;
    auto meetingName = optString(b, "meeting_name", 200, bad);
    auto outputLanguage = optString(b, "output_language", 8, bad);
    if (bad)
        return error(400, "invalid_body", "A text field is not a text or is too long");
    json recipients = json::array();
    if (b.contains("recipients")) {
        if (!b["recipients"].is_array() || b["recipients"].size() > 50) {
            return error(400, "invalid_body", "recipients must be a list of at most 50 entries");
        }
        for (const auto& r : b["recipients"]) {
            if (!r.is_object() || !r.contains("email") || !r["email"].is_string()) {
                return error(400, "invalid_recipient", "Every recipient needs an email");
            }
            std::string email = AuthService::normaliseEmail(r["email"]);
            if (!AuthService::validEmail(email))
                return error(400, "invalid_recipient", "Invalid recipient email: " + email);
            std::string name = r.contains("name") && r["name"].is_string()
                                   ? trim(r["name"].get<std::string>())
                                   : "";
            if (name.size() > 200)
                return error(400, "invalid_recipient", "Recipient name is too long");
            recipients.push_back({{"name", name.empty() ? email.substr(0, email.find('@')) : name},
                                  {"email", email}});
        }
    }
    json participants = json::array();
    if (b.contains("participants")) {
        if (!b["participants"].is_array() || b["participants"].size() > 50) {
            return error(400, "invalid_body", "participants must be a list of at most 50 names");
        }
        for (const auto& p : b["participants"]) {
            if (!p.is_string() || p.get<std::string>().size() > 400) {
                return error(400, "invalid_body",
                             "Every participant is a name of at most 100 characters");
            }
            // Names are trimmed after the length check. Blank entries are dropped rather than
            // refused.
            std::string n = trim(p);
            if (!n.empty())
                participants.push_back(n);
        }
    }
    json speakerCount = nullptr, speakerMode = nullptr;
    if (b.contains("speaker_count") && !b["speaker_count"].is_null()) {
        if (!b["speaker_count"].is_number_integer() || b["speaker_count"] < 1 ||
            b["speaker_count"] > 32) {
            return error(400, "invalid_body", "speaker_count must be 1 to 32");
        }
        speakerCount = b["speaker_count"];
        // speaker_count_mode is read only when speaker_count is given, and then defaults to exact.
        // Without a count, both stay null.
        speakerMode = b.value("speaker_count_mode", json("exact"));
        if (speakerMode != "exact" && speakerMode != "hint") {
            return error(400, "invalid_body", "speaker_count_mode must be exact or hint");
        }
    }
    for (const char* flag : {"include_transcription", "attachment_word"}) {
        if (b.contains(flag) && !b[flag].is_boolean())
            return error(400, "invalid_body", std::string(flag) + " must be true or false");
    }
    if (outputLanguage && *outputLanguage != "nl" && *outputLanguage != "en") {
        return error(400, "invalid_body", "output_language must be nl or en");
    }
    json templateId = nullptr;
    if (b.contains("prompt_template_id") && !b["prompt_template_id"].is_null()) {
        if (!isUuid(b["prompt_template_id"]))
            return error(400, "invalid_body", "prompt_template_id must be a uuid");
        // The template must be a system template, one created by the current user, or one
        // belonging to an organisation they are a member of; this filter uses auth_uid() in the
        // SQL.
        auto t = db_.queryOne(
            "SELECT id FROM prompt_templates WHERE id = ? AND (scope = 'system' OR created_by = "
            "auth_uid() OR "
            "organization_id IN (SELECT organization_id FROM organization_members WHERE user_id = "
            "auth_uid()))",
            {b["prompt_template_id"]});
        if (!t)
            return error(400, "unknown_template", "The chosen template does not exist");
        templateId = b["prompt_template_id"];
    }
    // The size limit is measured on the serialised JSON: 256 * 1024 bytes.
    if (b.contains("diagnostics") && b["diagnostics"].dump().size() > 256 * 1024) {
        return error(413, "invalid_body", "diagnostics are too large");
    }

    auto seqs = storedSequences((*rec)["id"]);
    int last = seqs.empty() ? 0 : seqs.back();
    // last is raised to the client's lastSequence when that is higher. Chunks the client says it
    // sent but that never arrived then count as missing: stored 1..8 with lastSequence 10 gives a
    // 409 with missing [9, 10].
    if (b.contains("diagnostics") && b["diagnostics"].is_object()) {
        const json& d = b["diagnostics"];
        if (d.contains("lastSequence") && d["lastSequence"].is_number_integer() &&
            d["lastSequence"] > 0 && d["lastSequence"] <= kMaxSequence) {
            last = std::max(last, d["lastSequence"].get<int>());
        }
    }
    if (last == 0)
        return error(400, "no_chunks", "The recording has no audio yet");
    std::set<int> have(seqs.begin(), seqs.end());
    json missing = json::array();
    for (int s = 1; s <= last; ++s) {
        if (!have.count(s))
            missing.push_back(s);
    }
    if (!missing.empty()) {
        return error(409, "chunks_missing", "Not every chunk has been uploaded",
                     json{{"missing", missing}});
    }
    // Files are listed in sequence order 1..last, and the join keeps that order.
    std::vector<std::filesystem::path> files;
    for (int s = 1; s <= last; ++s)
        files.push_back(storage_.fileOf("recordings", StorageService::chunkPath((*rec)["id"], s)));
    std::filesystem::path audio =
        std::filesystem::path(dataDir_) / "reports" / meetingId / "audio.aac";
    // The join writes the audio file outside any transaction. The database only changes below,
    // after the status is read again.
    auto joined = AdtsJoiner::join(files, audio);
    if (!joined.ok)
        return error(422, "invalid_chunk", "A chunk is not valid ADTS audio: " + joined.problem);

    Transaction tx(db_);
    // The status is read again under the write lock, because another finalise may have committed
    // after the first read.
    auto fresh = db_.queryOne("SELECT status FROM recordings WHERE id = ?", {(*rec)["id"]});
    if (fresh && (*fresh)["status"] == "finalized") {  // a concurrent finalise won
        return HttpReply::json(200, json{{"ok", true},
                                         {"already_finalized", true},
                                         {"meeting_id", meetingId},
                                         {"recording_id", (*rec)["id"]}});
    }
    // COALESCE keeps the stored output_language and meeting_name when none is given or the name is
    // blank. Recipients are always stored as JSON array text. Participants are stored as NULL when
    // empty. include_transcription defaults to true and attachment_word to false.
    db_.execParams(
        "UPDATE meetings SET status = 'submitted', submitted_at = ?, updated_at = ?, recipients = "
        "?, participants = ?, "
        "speaker_count = ?, speaker_count_mode = ?, include_transcription = ?, attachment_word = "
        "?, "
        "output_language = COALESCE(?, output_language), prompt_template_id = ?, "
        "meeting_name = COALESCE(?, meeting_name), chunk_count = ?, duration_seconds = ?, "
        "audio_path = ?, is_paused = 0 "
        "WHERE id = ?",
        {now, now, recipients.dump(),
         participants.empty() ? json(nullptr) : json(participants.dump()), speakerCount,
         speakerMode, b.value("include_transcription", true), b.value("attachment_word", false),
         outputLanguage ? json(*outputLanguage) : json(nullptr), templateId,
         meetingName && !trim(*meetingName).empty() ? json(trim(*meetingName)) : json(nullptr),
         last, joined.seconds, audio.string(), meetingId});
    db_.execParams("UPDATE recordings SET status = 'finalized', finalized_at = ? WHERE id = ?",
                   {now, (*rec)["id"]});
    tx.commit();
    // The job is scheduled only after the commit, so the pipeline finds the meeting already marked
    // submitted.
    pipeline_.schedule("transcribing", meetingId, pipeline_.paceMs());
    return HttpReply::json(200, json{{"ok", true},
                                     {"meeting_id", meetingId},
                                     {"recording_id", (*rec)["id"]},
                                     {"status", "submitted"},
                                     {"chunk_count", last},
                                     {"duration_seconds", joined.seconds}});
}

HttpReply FunctionService::earlySpeakerMapping(const FunctionCall& c) {
    if (!c.body.contains("meeting_id") || !isUuid(c.body["meeting_id"])) {
        return error(400, "invalid_body", "meeting_id must be a uuid");
    }
    // The status checks and the update to pending share one transaction, so two calls at the same
    // moment cannot both dispatch.
    Transaction tx(db_);
    auto m = db_.queryOne(
        "SELECT id, participants, early_mapping_status, recording_id FROM meetings WHERE id = ? "
        "AND user_id = ?",
        {c.body["meeting_id"], c.caller.userId});
    if (!m)
        return error(404, "meeting_not_found", "Meeting not found");
    // A NULL status, meaning mapping has never started, becomes "" and goes on to the checks
    // below.
    std::string status = (*m)["early_mapping_status"].is_string()
                             ? (*m)["early_mapping_status"].get<std::string>()
                             : "";
    if (status == "pending")
        return HttpReply::json(200, json{{"status", "skipped"}, {"reason", "already_pending"}});
    if (status == "done")
        return HttpReply::json(200, json{{"status", "skipped"}, {"reason", "already_done"}});
    // The text is parsed without exceptions. A malformed value gives a discarded value, not an
    // array, so it counts as having no participants.
    json participants = json::parse(
        (*m)["participants"].is_string() ? (*m)["participants"].get<std::string>() : "[]", nullptr,
        false);
    if (participants.is_array() && !participants.empty()) {
        return HttpReply::json(200,
                               json{{"status", "skipped"}, {"reason", "participants_present"}});
    }
    if (storedSequences((*m)["recording_id"]).empty()) {
        return HttpReply::json(200, json{{"status", "skipped"}, {"reason", "no_audio"}});
    }
    db_.execParams(
        "UPDATE meetings SET early_mapping_status = 'pending', updated_at = ? WHERE id = ?",
        {Clock::isoNow(), (*m)["id"]});
    tx.commit();
    pipeline_.schedule("early_mapping", (*m)["id"], pipeline_.paceMs());
    return HttpReply::json(200, json{{"status", "dispatched"}, {"meeting_id", (*m)["id"]}});
}

HttpReply FunctionService::oauthPrepare(const FunctionCall& c) {
    const json& b = c.body;
    std::string provider = b.value("provider", "");
    if (provider != "google" && provider != "microsoft") {
        return error(400, "unsupported_provider", "provider must be google or microsoft");
    }
    if (!b.contains("code_challenge") || !b["code_challenge"].is_string() ||
        !std::regex_match(b["code_challenge"].get<std::string>(), kBase64Url)) {
        return error(400, "invalid_code_challenge",
                     "code_challenge must be a base64url SHA-256 challenge");
    }
    // The method may be left out. If it is given, only S256 in either case is accepted.
    if (b.contains("code_challenge_method") && b["code_challenge_method"] != "S256" &&
        b["code_challenge_method"] != "s256") {
        return error(400, "invalid_code_challenge", "only the S256 challenge method is supported");
    }
    // The state is 16 random bytes as 32 hex characters, valid for 600 s. It carries the challenge
    // forward to the code issued in signInSubmit.
    std::string state = Crypto::randomHex(16);
    int64_t expires = Clock::nowSeconds() + 600;
    db_.execParams(
        "INSERT INTO oauth_states (state, provider, code_challenge, expires_at) VALUES (?,?,?,?)",
        {state, provider, b["code_challenge"], expires});
    return HttpReply::json(
        200,
        json{{"authorize_url", auth_.config().baseUrl + "/auth/v1/oauth/authorize?state=" + state},
             {"state", state},
             {"provider", provider},
             {"expires_at", expires}});
}

// Only the code's hash is stored. A code with a challenge lasts 300 s and needs a verifier; a code
// without one, as for link emails, lasts 24 hours.
std::string FunctionService::issueOAuthCode(const std::string& userId, const std::string& challenge,
                                            const std::string& source) {
    std::string code = Crypto::randomHex(32);
    db_.execParams(
        "INSERT INTO oauth_codes (code_hash, user_id, code_challenge, source, expires_at) VALUES "
        "(?,?,?,?,?)",
        {Crypto::sha256Hex(code), userId, challenge.empty() ? json(nullptr) : json(challenge),
         source, Clock::nowSeconds() + (challenge.empty() ? 24 * 3600 : 300)});
    return code;
}

HttpReply FunctionService::signInPage(const std::string& state) {
    auto row = db_.queryOne("SELECT provider, expires_at, used FROM oauth_states WHERE state = ?",
                            {state});
    HttpReply r;
    r.contentType = "text/html; charset=utf-8";
    // The page allows no scripts and only inline styles, and its form may post only to the same
    // origin or to the kavelo: scheme.
    r.header("Content-Security-Policy",
             "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' kavelo:");
    r.header("X-Frame-Options", "DENY");
    // An unknown, used or expired state gets the 400 page. signInSubmit also returns this page
    // when it refuses a state.
    if (!row || (*row)["used"].get<int64_t>() != 0 ||
        (*row)["expires_at"].get<int64_t>() < Clock::nowSeconds()) {
        r.status = 400;
        r.body =
            "<!doctype html><meta charset=utf-8><title>Kavelo</title><p>Deze inloglink is verlopen "
            "of al "
            "gebruikt. Start het inloggen opnieuw vanuit Kavelo.</p>";
        return r;
    }
    std::string provider = providerLabel((*row)["provider"]);
    r.body =
        "<!doctype html><html lang=nl><meta charset=utf-8><meta name=viewport "
        "content='width=device-width'>"
        "<title>Inloggen met " +
        htmlEscape(provider) +
        " — Kavelo</title>"
        "<style>body{font-family:system-ui,sans-serif;max-width:420px;margin:10vh auto;padding:0 "
        "16px}"
        "label{display:block;margin:12px 0 4px}input{width:100%;padding:8px;box-sizing:border-box}"
        "button{margin-top:16px;padding:10px 16px}</style>"
        "<h1>Inloggen met " +
        htmlEscape(provider) +
        "</h1>"
        "<p>Lokale testomgeving: kies het account waarmee je bij " +
        htmlEscape(provider) +
        " inlogt.</p>"
        "<form method=post action='/auth/v1/oauth/authorize'>"
        "<input type=hidden name=state value='" +
        htmlEscape(state) +
        "'>"
        "<label for=email>E-mailadres</label><input id=email name=email type=email required "
        "autocomplete=email>"
        "<label for=full_name>Naam</label><input id=full_name name=full_name maxlength=100 "
        "autocomplete=name>"
        "<button name=action value=continue>Doorgaan</button> "
        "<button name=action value=cancel formnovalidate>Annuleren</button></form>";
    return r;
}

HttpReply FunctionService::signInSubmit(const std::multimap<std::string, std::string>& form) {
    // Returns the first value submitted for a key, or empty if there is none.
    auto get = [&](const std::string& k) {
        auto it = form.find(k);
        return it == form.end() ? std::string() : it->second;
    };
    std::string state = get("state");
    std::string challenge, provider;
    {
        // The state is marked used before the action is read, so any second submit, including
        // after a cancel, gets the expired page.
        Transaction tx(db_);
        auto row = db_.queryOne(
            "SELECT provider, code_challenge, expires_at, used FROM oauth_states WHERE state = ?",
            {state});
        if (!row || (*row)["used"].get<int64_t>() != 0 ||
            (*row)["expires_at"].get<int64_t>() < Clock::nowSeconds()) {
            return signInPage(state);
        }
        db_.execParams("UPDATE oauth_states SET used = 1 WHERE state = ?", {state});
        tx.commit();
        challenge = (*row)["code_challenge"];
        provider = (*row)["provider"];
    }
    auto redirect = [](const std::string& query) {
        HttpReply r = HttpReply::empty(303);
        r.header("Location", "kavelo://oauth-callback?" + query);
        return r;
    };
    // A cancel still uses up the state and sends the client an error redirect.
    if (get("action") == "cancel")
        return redirect("error=access_denied");
    std::string email = AuthService::normaliseEmail(get("email"));
    if (!AuthService::validEmail(email))
        return redirect("error=invalid_email");
    // The name is trimmed and cut to 100 bytes.
    std::string fullName = trim(get("full_name")).substr(0, 100);
    auto existing = db_.queryOne("SELECT id, provider FROM users WHERE email = ?", {email});
    std::string source = "oauth";
    std::string userId;
    // An unknown email creates an account with this provider. A password account gets the linking
    // path, and an account with a different provider gets an error. The outcome is stored as the
    // code's source and acted on in oauthMobileExchange.
    if (!existing) {
        json meta = {{"full_name", fullName.empty() ? email.substr(0, email.find('@')) : fullName},
                     {"signup_source", "windows_" + provider}};
        userId = auth_.createUser(email, "", meta, provider, true);
    } else {
        userId = (*existing)["id"];
        std::string has = (*existing)["provider"];
        if (has == "email") {
            source = "link_email_sent:" + provider;
        } else if (has != provider) {
            source = "error:account_exists_other_provider:" + has;
        }
    }
    return redirect("code=" + issueOAuthCode(userId, challenge, source));
}

HttpReply FunctionService::oauthMobileExchange(const FunctionCall& c) {
    const json& b = c.body;
    auto fail = [](int status, const std::string& code, const std::string& message) {
        return HttpReply::json(
            status, json{{"outcome", "error"}, {"error_code", code}, {"message", message}});
    };
    if (!b.contains("code") || !b["code"].is_string() ||
        b["code"].get<std::string>().size() > 256) {
        return fail(400, "code_invalid_or_consumed", "code is required");
    }
    std::string code = b["code"];
    // Issued codes are lower-case hex, so lowercasing first lets an upper-case copy still match
    // the stored hash.
    for (auto& ch : code)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string userId, source;
    {
        // The lookup and marking the code used share one transaction, so each code can be
        // exchanged only once.
        Transaction tx(db_);
        auto row = db_.queryOne("SELECT * FROM oauth_codes WHERE code_hash = ?",
                                {Crypto::sha256Hex(code)});
        if (!row || (*row)["used"].get<int64_t>() != 0 ||
            (*row)["expires_at"].get<int64_t>() < Clock::nowSeconds()) {
            return fail(400, "code_invalid_or_consumed",
                        "The sign-in code is invalid or was used already");
        }
        // Only codes issued with a challenge need a verifier; link codes sent by email have none.
        if ((*row)["code_challenge"].is_string()) {
            if (!b.contains("code_verifier") || !b["code_verifier"].is_string() ||
                !std::regex_match(b["code_verifier"].get<std::string>(), kBase64Url)) {
                return fail(400, "invalid_state", "code_verifier is missing or malformed");
            }
            // S256 check: the unpadded base64url of SHA-256(verifier) must equal the stored
            // challenge.
            std::string expected = Crypto::base64Url(Crypto::sha256(b["code_verifier"]));
            if (!Crypto::equalConstantTime(expected, (*row)["code_challenge"])) {
                // A wrong verifier burns the code: whoever holds it cannot retry.
                db_.execParams("UPDATE oauth_codes SET used = 1 WHERE code_hash = ?",
                               {Crypto::sha256Hex(code)});
                tx.commit();
                return fail(400, "invalid_state", "The code verifier does not match the challenge");
            }
        }
        db_.execParams("UPDATE oauth_codes SET used = 1 WHERE code_hash = ?",
                       {Crypto::sha256Hex(code)});
        tx.commit();
        userId = (*row)["user_id"];
        source = (*row)["source"];
    }
    if (source.rfind("link_email_sent:", 0) == 0) {
        // 16 is the length of "link_email_sent:", so "link_email_sent:google" gives provider
        // "google". The emailed link carries a new code that has no challenge and lasts 24 hours.
        std::string provider = source.substr(16);
        json user = auth_.userJson(userId);
        std::string email = user["email"];
        std::string linkCode = issueOAuthCode(userId, "", "link:" + provider);
        int64_t expires = Clock::nowSeconds() + 24 * 3600;
        outbox_.send({email}, "Koppel " + providerLabel(provider) + " aan je Kavelo-account",
                     "Hallo,\n\nJe probeerde in te loggen met " + providerLabel(provider) +
                         ". Er bestaat al een Kavelo-account met dit adres.\nOpen deze link om " +
                         providerLabel(provider) +
                         " aan je account te koppelen:\n\nkavelo://auth/callback?code=" + linkCode +
                         "&info=link_success\n\nDe link is 24 uur geldig.\n",
                     "account_link");
        return HttpReply::json(200, json{{"outcome", "link_email_sent"},
                                         {"email", email},
                                         {"provider", provider},
                                         {"expires_at", Clock::iso(expires * 1000)}});
    }
    if (source.rfind("error:", 0) == 0) {
        // "error:account_exists_other_provider:google" gives code2 "account_exists_other_provider"
        // and provider "google". Without a second colon, code2 takes the rest of the text and
        // provider stays empty.
        auto second = source.find(':', 6);
        std::string code2 = source.substr(6, second - 6);
        std::string provider = second == std::string::npos ? "" : source.substr(second + 1);
        return HttpReply::json(
            200, json{{"outcome", "error"},
                      {"error_code", code2},
                      {"message", "This account already signs in with " + providerLabel(provider)},
                      {"detail", {{"provider", provider}}}});
    }
    // A code whose source starts with "link:", from the link email, is reported as web_handoff.
    json session = auth_.createSession(userId, "oauth");
    return HttpReply::json(
        200, json{{"outcome", "session"},
                  {"session", session},
                  {"user", session["user"]},
                  {"source", source.rfind("link:", 0) == 0 ? "web_handoff" : "oauth"}});
}

HttpReply FunctionService::getTips(const FunctionCall& c) {
    // Any value other than "en", including a missing one, gets Dutch.
    bool en = c.body.value("language", json("nl")) == "en";
    static const std::vector<std::pair<std::string, std::string>> tips = {
        {"**Noem de sprekers.** Vul na de opname de namen in; dan staat in je verslag wie wat zei.",
         "**Name the speakers.** Fill in the names after recording; your report then shows who "
         "said what."},
        {"Zet je microfoon dicht bij je, maar niet vlak voor je mond. Zo blijft je stem helder.",
         "Keep your microphone close, but not right in front of your mouth. Your voice stays "
         "clear."},
        {"Neem je een online meeting op? Laat **systeemgeluid** aan, dan hoor je ook de anderen "
         "terug.",
         "Recording an online meeting? Keep **system audio** on so the others are recorded too."},
        {"Kies een **sjabloon** dat bij het gesprek past. Je beheert ze onder *Team*.",
         "Pick a **template** that fits the conversation. You manage them under *Team*."},
        {"Pauzeer gerust tijdens een koffiepauze: de opname gaat daarna verder in hetzelfde "
         "verslag.",
         "Feel free to pause during a coffee break: the recording continues in the same report."},
        {"Het verslag komt binnen tien minuten in je inbox. Je hoeft de app niet open te laten.",
         "The report arrives in your inbox within ten minutes. You don't need to keep the app "
         "open."},
    };
    json list = json::array();
    int i = 0;
    for (const auto& [nl, enText] : tips) {
        ++i;
        // ids tip-1 to tip-6 and sort_order 10, 20, … follow the order of the table, so they stay
        // the same between calls.
        list.push_back({{"id", "tip-" + std::to_string(i)},
                        {"body", en ? enText : nl},
                        {"sort_order", i * 10},
                        {"language", en ? "en" : "nl"}});
    }
    return HttpReply::json(200, json{{"tips", list}, {"language", en ? "en" : "nl"}});
}

HttpReply FunctionService::sendPasswordReset(const FunctionCall& c) {
    if (!c.body.contains("email") || !c.body["email"].is_string())
        return error(400, "invalid_email", "email is required");
    std::string email = AuthService::normaliseEmail(c.body["email"]);
    if (!AuthService::validEmail(email))
        return error(400, "invalid_email", "invalid email address");
    std::string redirectTo = c.body.contains("redirectTo") && c.body["redirectTo"].is_string()
                                 ? c.body["redirectTo"].get<std::string>()
                                 : "";
    // A non-200 reply from recover is passed on unchanged; a success is reduced to {"ok": true}.
    HttpReply r = auth_.recover(json{{"email", email}}, redirectTo);
    if (r.status != 200)
        return r;
    return HttpReply::json(200, json{{"ok", true}});
}

HttpReply FunctionService::sendEmailChange(const FunctionCall& c) {
    if (!c.body.contains("newEmail") || !c.body["newEmail"].is_string()) {
        return error(400, "invalid_email", "newEmail is required");
    }
    std::string email = AuthService::normaliseEmail(c.body["newEmail"]);
    if (!AuthService::validEmail(email))
        return error(400, "invalid_email", "invalid email address");
    auto u = db_.queryOne(
        "SELECT email, provider, email_change_sent_at, pending_email FROM users WHERE id = ?",
        {c.caller.userId});
    if (!u)
        return error(401, "unauthorized", "invalid session");
    if (email == (*u)["email"])
        return error(400, "same_email", "The new address is the same as the current one");
    if (auth_.userIdByEmail(email))
        return error(409, "email_in_use", "This address is already in use");
    // Only password accounts must enter their password again; OAuth accounts skip this step.
    if ((*u)["provider"] == "email") {
        if (!c.body.contains("password") || !c.body["password"].is_string() ||
            c.body["password"].get<std::string>().empty()) {
            return error(400, "reauth_required", "reauth required: enter your password",
                         json{{"reason", "password"}});
        }
        if (!auth_.checkPassword(c.caller.userId, c.body["password"])) {
            return error(400, "wrong_password", "wrong password");
        }
    }
    // A change mail sent less than 60 s ago gives 429. A timestamp that cannot be parsed does not
    // block the request.
    if ((*u)["email_change_sent_at"].is_string()) {
        auto sent = Clock::parseIso((*u)["email_change_sent_at"]);
        if (sent && Clock::nowMs() - *sent < 60000) {
            return error(429, "rate_limited",
                         "Too many requests: wait a minute before sending again");
        }
    }
    std::string sentAt = auth_.startEmailChange(c.caller.userId, email);
    return HttpReply::json(200, json{{"ok", true}, {"pending_email", email}, {"sent_at", sentAt}});
}

HttpReply FunctionService::cancelEmailChange(const FunctionCall& c) {
    // Clears the pending address and voids every open email_change token in one step. It succeeds
    // even when no change was pending.
    Transaction tx(db_);
    db_.execParams(
        "UPDATE users SET pending_email = NULL, email_change_sent_at = NULL, "
        "email_change_confirm_status = 0, "
        "updated_at = ? WHERE id = ?",
        {Clock::isoNow(), c.caller.userId});
    db_.execParams(
        "UPDATE one_time_tokens SET used = 1 WHERE user_id = ? AND kind = 'email_change'",
        {c.caller.userId});
    tx.commit();
    return HttpReply::json(200, json{{"ok", true}});
}

HttpReply FunctionService::sendTeamInvite(const FunctionCall& c) {
    const json& b = c.body;
    if (!b.contains("organization_id") || !isUuid(b["organization_id"])) {
        return error(400, "invalid_body", "organization_id must be a uuid");
    }
    if (!b.contains("email") || !b["email"].is_string())
        return error(400, "invalid_email", "email is required");
    std::string email = AuthService::normaliseEmail(b["email"]);
    if (!AuthService::validEmail(email))
        return error(400, "invalid_email", "invalid email address");
    bool bad = false;
    auto name = optString(b, "name", 200, bad);
    if (bad || (b.contains("can_record") && !b["can_record"].is_boolean()))
        return error(400, "invalid_body", "invalid name or can_record");
    std::string org = b["organization_id"];
    // The admin, member and pending checks share the insert's transaction, so two invites for the
    // same address cannot both pass the pending check.
    Transaction tx(db_);
    auto admin = db_.queryOne(
        "SELECT 1 AS ok FROM organization_members WHERE organization_id = ? AND user_id = ? "
        "AND role IN ('owner','admin')",
        {org, c.caller.userId});
    if (!admin)
        return error(403, "not_authorized", "not authorized: only owners and admins can invite");
    auto member = db_.queryOne(
        "SELECT 1 AS ok FROM organization_members m JOIN users u ON u.id = m.user_id "
        "WHERE m.organization_id = ? AND u.email = ?",
        {org, email});
    if (member)
        return error(409, "already_member", "This address is already a member of the organisation");
    auto pending = db_.queryOne(
        "SELECT 1 AS ok FROM organization_invites WHERE organization_id = ? AND lower(email) = ? "
        "AND status = 'pending'",
        {org, email});
    if (pending)
        return error(409, "already_invited",
                     "This address is already invited: an invitation is pending");
    auto o = db_.queryOne("SELECT name, invite_code FROM organizations WHERE id = ?", {org});
    std::string inviteId = Crypto::uuid();
    db_.execParams(
        "INSERT INTO organization_invites (id, organization_id, email, name, status, can_record, "
        "invited_by) "
        "VALUES (?,?,?,?, 'pending', ?, ?)",
        {inviteId, org, email, name ? json(*name) : json(nullptr), b.value("can_record", true),
         c.caller.userId});
    std::string link;
    // An existing user gets a one-time invite token, valid for 7 days and tied to this invite.
    // Anyone else gets a join link by the organisation's invite_code, or by its id when there is
    // no code.
    auto existingUser = auth_.userIdByEmail(email);
    if (existingUser) {
        link = auth_.config().baseUrl + "/auth/v1/verify?type=invite&token=" +
               auth_.issueOneTimeToken("invite", *existingUser, inviteId, 7 * 24 * 3600);
    } else if (o && (*o)["invite_code"].is_string()) {
        link = auth_.config().baseUrl + "/join?code=" + urlEncode((*o)["invite_code"]);
    } else {
        link = auth_.config().baseUrl + "/join/" + org;
    }
    // The invite row is committed before the mail is sent.
    tx.commit();
    std::string orgName =
        o && (*o)["name"].is_string() ? (*o)["name"].get<std::string>() : "je organisatie";
    outbox_.send(
        {email}, "Je bent uitgenodigd voor " + orgName + " op Kavelo",
        "Hallo" + (name ? " " + *name : std::string()) +
            ",\n\nJe bent uitgenodigd om lid te worden van " + orgName + " op Kavelo.\n" +
            (existingUser
                 ? "Open deze link om de uitnodiging te accepteren:\n\n"
                 : "Maak een account aan met dit e-mailadres; je wordt dan automatisch lid.\n\n") +
            link + "\n",
        "team_invite");
    return HttpReply::json(200, json{{"ok", true}, {"invite_id", inviteId}});
}

HttpReply FunctionService::removeOrganizationMember(const FunctionCall& c) {
    const json& b = c.body;
    if (!b.contains("organization_id") || !isUuid(b["organization_id"]) || !b.contains("user_id") ||
        !isUuid(b["user_id"])) {
        return error(400, "invalid_body", "organization_id and user_id must be uuids");
    }
    Transaction tx(db_);
    auto me = db_.queryOne(
        "SELECT role FROM organization_members WHERE organization_id = ? AND user_id = ?",
        {b["organization_id"], c.caller.userId});
    // Only an owner or admin may remove members. An owner can never be removed, and an admin only
    // by the owner.
    if (!me || ((*me)["role"] != "owner" && (*me)["role"] != "admin")) {
        return error(403, "not_authorized",
                     "not authorized: only owners and admins can remove members");
    }
    auto target = db_.queryOne(
        "SELECT role FROM organization_members WHERE organization_id = ? AND user_id = ?",
        {b["organization_id"], b["user_id"]});
    if (!target)
        return error(404, "member_not_found", "This user is not a member of the organisation");
    if ((*target)["role"] == "owner")
        return error(403, "cannot_remove_owner", "not authorized: the owner cannot be removed");
    if ((*target)["role"] == "admin" && (*me)["role"] != "owner") {
        return error(403, "not_authorized", "not authorized: only the owner can remove an admin");
    }
    db_.execParams("DELETE FROM organization_members WHERE organization_id = ? AND user_id = ?",
                   {b["organization_id"], b["user_id"]});
    // The removed user's profile loses its organization_id only if it pointed at this
    // organisation.
    db_.execParams(
        "UPDATE profiles SET organization_id = NULL, updated_at = ? WHERE user_id = ? AND "
        "organization_id = ?",
        {Clock::isoNow(), b["user_id"], b["organization_id"]});
    tx.commit();
    return HttpReply::json(200, json{{"ok", true}});
}

HttpReply FunctionService::requestTemplateGeneration(const FunctionCall& c) {
    if (!c.body.contains("template_id") || !isUuid(c.body["template_id"])) {
        return error(400, "invalid_body", "template_id must be a uuid");
    }
    Transaction tx(db_);
    auto t = db_.queryOne(
        "SELECT id, scope, organization_id, generation_completed_at FROM prompt_templates WHERE id "
        "= ?",
        {c.body["template_id"]});
    if (!t)
        return error(404, "template_not_found", "Template not found");
    auto admin = db_.queryOne(
        "SELECT 1 AS ok FROM organization_members WHERE organization_id = ? AND user_id = ? "
        "AND role IN ('owner','admin')",
        {(*t)["organization_id"], c.caller.userId});
    // System templates are always refused. A template with a NULL organization_id matches no
    // membership, so it also gets 403.
    if ((*t)["scope"] == "system" || !admin)
        return error(403, "not_authorized", "not authorized for this template");
    // The first generation is marked pending; a template that has completed before is marked
    // regenerating.
    std::string status = (*t)["generation_completed_at"].is_null() ? "pending" : "regenerating";
    db_.execParams(
        "UPDATE prompt_templates SET generation_status = ?, generation_error = NULL, updated_at = "
        "? WHERE id = ?",
        {status, Clock::isoNow(), (*t)["id"]});
    tx.commit();
    pipeline_.schedule("template_generation", (*t)["id"], pipeline_.paceMs());
    return HttpReply::json(200,
                           json{{"ok", true}, {"template_id", (*t)["id"]}, {"status", status}});
}

}  // namespace kavelo::backend
