#pragma once

#include <filesystem>
#include <vector>

#include "common/Result.h"
#include "meeting_detect/MeetingSources.h"

namespace kavelo {

// Reads the process table from procfs: every process with the basename of its executable
// (/proc/PID/exe), or its command name (/proc/PID/comm) when the executable cannot be read,
// as for kernel threads or another user's processes. Stateless; any thread may call it.
class ProcProcessTable {
public:
    explicit ProcProcessTable(std::filesystem::path root = "/proc") : m_root(std::move(root)) {}

    // An error only when the folder itself cannot be listed; a process that ends or cannot be
    // read while the table is taken is left out.
    Result<std::vector<ProcessEntry>> list() const;

private:
    std::filesystem::path m_root;
};

}  // namespace kavelo
