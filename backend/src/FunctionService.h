// The server functions under /functions/v1: the recording pipeline (init, upload URLs, chunk
// list, finalise), early speaker names, browser sign-in (prepare, the sign-in page, the code
// exchange), tips, password reset, e-mail change and organisation administration.
// Shared by all HTTP workers; state lives in the Database (locked per call).
#pragma once

#include <string>

#include "AuthService.h"
#include "Database.h"
#include "HttpReply.h"
#include "Outbox.h"
#include "ReportPipeline.h"
#include "StorageService.h"

namespace kavelo::backend {

struct FunctionCall {
    std::string name;
    nlohmann::json body;          // {} when the request had no body
    std::string recordingSecret;  // x-recording-secret
    Caller caller;
    bool hasApiKey = false;  // a valid apikey or bearer key came with the request
};

class FunctionService {
public:
    FunctionService(Database& db, AuthService& auth, StorageService& storage,
                    ReportPipeline& pipeline, Outbox& outbox, std::string dataDir);

    HttpReply invoke(const FunctionCall& call);

    // The browser sign-in page behind oauth-prepare's authorize_url.
    HttpReply signInPage(const std::string& state);
    HttpReply signInSubmit(const std::multimap<std::string, std::string>& form);

    static HttpReply error(int status, const std::string& code, const std::string& message,
                           nlohmann::json extra = nlohmann::json::object());

private:
    HttpReply initRecording(const FunctionCall& c);
    HttpReply generateUploadUrls(const FunctionCall& c);
    HttpReply listRecordingChunks(const FunctionCall& c);
    HttpReply finalizeRecording(const FunctionCall& c);
    HttpReply earlySpeakerMapping(const FunctionCall& c);
    HttpReply oauthPrepare(const FunctionCall& c);
    HttpReply oauthMobileExchange(const FunctionCall& c);
    HttpReply getTips(const FunctionCall& c);
    HttpReply sendPasswordReset(const FunctionCall& c);
    HttpReply sendEmailChange(const FunctionCall& c);
    HttpReply cancelEmailChange(const FunctionCall& c);
    HttpReply sendTeamInvite(const FunctionCall& c);
    HttpReply removeOrganizationMember(const FunctionCall& c);
    HttpReply requestTemplateGeneration(const FunctionCall& c);

    std::vector<int> storedSequences(const std::string& recordingId);
    std::optional<nlohmann::json> ownRecording(const std::string& recordingId,
                                               const std::string& userId);
    std::string issueOAuthCode(const std::string& userId, const std::string& challenge,
                               const std::string& source);

    Database& db_;
    AuthService& auth_;
    StorageService& storage_;
    ReportPipeline& pipeline_;
    Outbox& outbox_;
    std::string dataDir_;
};

}  // namespace kavelo::backend
