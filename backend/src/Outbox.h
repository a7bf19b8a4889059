// Writes every e-mail the backend sends as a file in <data-dir>/outbox, since these machines
// have no mail server. Each write goes to a temporary name and is renamed into place, so a
// reader never sees half a message. Any thread may call send(); `mutex_` guards the counter.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kavelo::backend {

class Outbox {
public:
    explicit Outbox(std::filesystem::path dir);

    // Returns the path written, or an empty path when the disk refused it.
    std::filesystem::path send(const std::vector<std::string>& to, const std::string& subject,
                               const std::string& body, const std::string& kind);

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::mutex mutex_;
    unsigned counter_ = 0;
};

}  // namespace kavelo::backend
