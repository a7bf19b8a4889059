#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"

namespace kavelo {

// What the detector reports in "kavelo://meeting-state". Every list is sorted by bytes and
// holds each service once. A plain value: copied between threads, never shared.
struct MeetingSnapshot {
    std::vector<std::string> micApps;
    std::vector<std::string> browserMicApps;
    std::vector<std::string> runningApps;
    std::optional<std::string> frontmostApp;

    bool operator==(const MeetingSnapshot&) const = default;

    Json toJson() const {
        Json json = Json::object();
        json["micApps"] = micApps;
        json["browserMicApps"] = browserMicApps;
        json["runningApps"] = runningApps;
        json["frontmostApp"] = frontmostApp ? Json(*frontmostApp) : Json(nullptr);
        return json;
    }
};

}  // namespace kavelo
