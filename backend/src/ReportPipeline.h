// Plays the hosted report pipeline: a finalised meeting moves through "transcribing",
// "generating" and "delivered" on timers, the report e-mail goes to the outbox at delivery,
// early speaker searches and template generations finish after a while.
// Jobs are rows of pipeline_jobs, so a restart picks them up again.
// Threads: the worker thread runs due jobs; any HTTP worker calls schedule(). `mutex_` guards
// `stopping_` and pairs with `wake_`; job rows are guarded by the Database lock.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "Database.h"
#include "JwtSigner.h"
#include "Outbox.h"

namespace kavelo::backend {

class ReportPipeline {
public:
    ReportPipeline(Database& db, Outbox& outbox, const JwtSigner& jwt, std::string baseUrl,
                   int paceMs);
    ~ReportPipeline();

    void start();
    void stop();
    void schedule(const std::string& kind, const std::string& subject, int64_t delayMs);
    int paceMs() const { return paceMs_; }
    // Link to a meeting's joined audio, valid for a week.
    std::string audioLink(const std::string& meetingId) const;

    // Runs every job that is due now (the worker's step; public for tests).
    void runDue();

private:
    void loop();
    void run(const std::string& kind, const std::string& subject);
    void deliver(const std::string& meetingId);
    void finishEarlyMapping(const std::string& meetingId);
    void finishTemplate(const std::string& templateId);

    Database& db_;
    Outbox& outbox_;
    const JwtSigner& jwt_;
    std::string baseUrl_;
    int paceMs_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};

}  // namespace kavelo::backend
