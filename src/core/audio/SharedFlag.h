#pragma once

#include <atomic>
#include <memory>

namespace kavelo {

// A boolean shared between threads: each thread keeps its own reference, so the flag lives
// until the last of them has ended. Plain atomic loads and stores, no lock.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

inline SharedFlag makeFlag(bool value) {
    return std::make_shared<std::atomic<bool>>(value);
}

}  // namespace kavelo
