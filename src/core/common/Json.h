#pragma once

#include <nlohmann/json.hpp>

namespace kavelo {
// Keys keep their insertion order: results and payloads are written in a fixed key order.
using Json = nlohmann::ordered_json;
}  // namespace kavelo
