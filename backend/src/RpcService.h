// The database functions callable under /rest/v1/rpc: report status, e-mail change status and
// organisation branding. Each checks the caller's rights itself, as a security-definer
// function would. Stateless; uses the shared Database.
#pragma once

#include <string>

#include "Database.h"
#include "HttpReply.h"

namespace kavelo::backend {

class RpcService {
public:
    explicit RpcService(Database& db) : db_(db) {}
    HttpReply call(const std::string& name, const nlohmann::json& args, const Caller& caller);

private:
    HttpReply recordingStatus(const nlohmann::json& args, const Caller& caller);
    HttpReply emailChangeStatus(const nlohmann::json& args, const Caller& caller);
    HttpReply updateOrgBranding(const nlohmann::json& args, const Caller& caller);

    Database& db_;
};

}  // namespace kavelo::backend
