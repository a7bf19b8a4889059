// What a handler answers, and who is calling: plain values passed between the HTTP layer and
// the services (each request's own, never shared between threads).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavelo::backend {

struct HttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;

    static HttpReply json(int status, const nlohmann::json& value) {
        HttpReply r;
        r.status = status;
        r.body = value.dump();
        return r;
    }
    static HttpReply empty(int status) {
        HttpReply r;
        r.status = status;
        r.contentType.clear();
        return r;
    }
    HttpReply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

// The verified identity behind a request's Authorization header.
struct Caller {
    std::string role = "anon";  // "anon", "authenticated" or "service_role"
    std::string userId;
    std::string email;
    std::string sessionId;

    bool signedIn() const { return role == "authenticated" && !userId.empty(); }
    bool service() const { return role == "service_role"; }
};

}  // namespace kavelo::backend
