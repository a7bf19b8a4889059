/*
 * Writes one plain-text message per send() call into dir_. Each file name is built from the
 * millisecond clock, a counter taken under mutex_, and random hex, so two sends in the same
 * millisecond get different names. The message is written under a dot-prefixed temporary name and
 * then renamed to its final name.
 */
#include "Outbox.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include "Clock.h"
#include "Crypto.h"

namespace kavelo::backend {

namespace {
// Header values must not be able to start a new header line.
std::string headerSafe(std::string s) {
    for (auto& ch : s) {
        if (ch == '\r' || ch == '\n')
            ch = ' ';
    }
    return s;
}
}  // namespace

Outbox::Outbox(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
}

std::filesystem::path Outbox::send(const std::vector<std::string>& to, const std::string& subject,
                                   const std::string& body, const std::string& kind) {
    unsigned n;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        n = ++counter_;
    }
    int64_t now = Clock::nowMs();
    char stamp[64];
    // The clock is zero-padded to 13 digits so names sort by time; the counter is taken modulo
    // 10000, so the 10001st send prints "0001", and the random suffix keeps names apart after that
    // wrap.
    std::snprintf(stamp, sizeof stamp, "%013lld-%04u", static_cast<long long>(now), n % 10000);
    std::string name = std::string(stamp) + "-" + kind + "-" + Crypto::randomHex(3) + ".eml";
    std::string recipients;
    for (const auto& r : to)
        recipients += (recipients.empty() ? "" : ", ") + headerSafe(r);
    std::time_t secs = static_cast<std::time_t>(now / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char date[64];
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);

    std::filesystem::path tmp = dir_ / ("." + name + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary);
        out << "From: Kavelo <no-reply@kavelo.local>\r\n"
            << "To: " << recipients << "\r\n"
            << "Subject: " << headerSafe(subject) << "\r\n"
            << "Date: " << date << "\r\n"
            << "X-Kavelo-Kind: " << headerSafe(kind) << "\r\n"
            << "MIME-Version: 1.0\r\n"
            << "Content-Type: text/plain; charset=utf-8\r\n"
            << "\r\n"
            << body;
        // A failed write returns an empty path before the rename, so no file appears under the
        // final name.
        if (!out)
            return {};
    }
    std::error_code ec;
    std::filesystem::rename(tmp, dir_ / name, ec);
    if (ec)
        return {};
    return dir_ / name;
}

}  // namespace kavelo::backend
