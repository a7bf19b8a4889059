/*
 * Runs jobs stored as pipeline_jobs rows. schedule() inserts a row with an absolute due time and
 * wakes the worker. loop() calls runDue(), then sleeps until the next due time, bounded to 5–250
 * ms, or until woken. runDue() claims one due row at a time by deleting it under the Database
 * lock, then runs it outside that lock. The meeting chain transcribing → generating → delivered
 * advances because each step schedules the next one paceMs_ later.
 */
#include "ReportPipeline.h"

#include <cmath>
#include <cstdio>

#include "Clock.h"

namespace kavelo::backend {

using nlohmann::json;

ReportPipeline::ReportPipeline(Database& db, Outbox& outbox, const JwtSigner& jwt,
                               std::string baseUrl, int paceMs)
    : db_(db), outbox_(outbox), jwt_(jwt), baseUrl_(std::move(baseUrl)), paceMs_(paceMs) {}

ReportPipeline::~ReportPipeline() {
    stop();
}

// A joinable worker means the loop is already running, so a second start() does nothing. Resetting
// stopping_ lets start() after stop() run the loop again.
void ReportPipeline::start() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (worker_.joinable())
        return;
    stopping_ = false;
    worker_ = std::thread([this] { loop(); });
}

// stopping_ is set under mutex_, and the loop checks it while holding mutex_, so the notify cannot
// fall between that check and the wait. The destructor calls this, so the thread is joined before
// the members it uses are destroyed.
void ReportPipeline::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void ReportPipeline::schedule(const std::string& kind, const std::string& subject,
                              int64_t delayMs) {
    // due_ms is absolute epoch milliseconds. A negative delay is clamped to 0, so a job is never
    // due before the moment it is scheduled.
    db_.execParams("INSERT INTO pipeline_jobs (kind, subject, due_ms) VALUES (?, ?, ?)",
                   {kind, subject, Clock::nowMs() + std::max<int64_t>(0, delayMs)});
    wake_.notify_all();
}

std::string ReportPipeline::audioLink(const std::string& meetingId) const {
    // The meeting id appears in the path and in the signed claims. The token expires 7*24*3600 =
    // 604800 seconds after it is issued.
    json claims = {{"typ", "report_audio"},
                   {"meeting", meetingId},
                   {"exp", Clock::nowSeconds() + 7 * 24 * 3600}};
    return baseUrl_ + "/reports/v1/audio/" + meetingId + ".aac?token=" + jwt_.sign(claims);
}

void ReportPipeline::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        runDue();
        // With no jobs the loop polls every 250 ms. A job due in 40 ms gives a 40 ms wait, an
        // overdue job gives 5 ms, and a job due in ten seconds gives 250 ms.
        int64_t waitMs = 250;
        auto next = db_.queryOne("SELECT min(due_ms) AS due FROM pipeline_jobs");
        if (next && (*next)["due"].is_number()) {
            waitMs = std::clamp<int64_t>((*next)["due"].get<int64_t>() - Clock::nowMs(), 5, 250);
        }
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(waitMs));
    }
}

void ReportPipeline::runDue() {
    while (true) {
        std::optional<json> job;
        {
            // Selecting and deleting under one lock means two runners cannot claim the same row.
            // Equal due times run in id order.
            auto guard = db_.lock();
            job = db_.queryOne(
                "SELECT id, kind, subject FROM pipeline_jobs WHERE due_ms <= ? ORDER BY due_ms, id "
                "LIMIT 1",
                {Clock::nowMs()});
            if (!job)
                return;
            db_.execParams("DELETE FROM pipeline_jobs WHERE id = ?", {(*job)["id"]});
        }
        // The row is already gone, so a job that throws is logged to stderr and is not retried.
        // The loop then goes on to the next due job.
        try {
            run((*job)["kind"], (*job)["subject"]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pipeline: job %s for %s failed: %s\n",
                         (*job)["kind"].get<std::string>().c_str(),
                         (*job)["subject"].get<std::string>().c_str(), e.what());
        }
    }
}

void ReportPipeline::run(const std::string& kind, const std::string& subject) {
    std::string now = Clock::isoNow();
    // Each status step applies only while the meeting is still at the previous status. The next
    // step is scheduled anyway, and its own WHERE clause makes it a no-op if this update matched
    // nothing.
    if (kind == "transcribing") {
        db_.execParams(
            "UPDATE meetings SET status = 'transcribing', transcribing_at = ?, updated_at = ? "
            "WHERE id = ? AND status = 'submitted'",
            {now, now, subject});
        schedule("generating", subject, paceMs_);
    } else if (kind == "generating") {
        db_.execParams(
            "UPDATE meetings SET status = 'generating', generating_at = ?, updated_at = ? "
            "WHERE id = ? AND status = 'transcribing'",
            {now, now, subject});
        schedule("delivered", subject, paceMs_);
    } else if (kind == "delivered") {
        deliver(subject);
    } else if (kind == "early_mapping") {
        finishEarlyMapping(subject);
    } else if (kind == "template_generation") {
        finishTemplate(subject);
    }
}

void ReportPipeline::deliver(const std::string& meetingId) {
    // Only a meeting still in 'generating' is delivered, so a repeated delivery job finds nothing.
    // The LEFT JOIN keeps meetings whose owner has no profile; owner_name is then null.
    auto m = db_.queryOne(
        "SELECT m.*, u.email AS owner_email, p.full_name AS owner_name FROM meetings m "
        "JOIN users u ON u.id = m.user_id LEFT JOIN profiles p ON p.user_id = m.user_id "
        "WHERE m.id = ? AND m.status = 'generating'",
        {meetingId});
    if (!m)
        return;
    // Any output_language other than "en" gets the Dutch text, including a missing value, which
    // defaults to "nl".
    bool en = m->value("output_language", json("nl")) == "en";
    std::vector<std::string> to;
    to.push_back((*m)["owner_email"]);
    // recipients is stored as JSON text. A non-string or unparsable value parses to something that
    // is not an array, so it adds no recipients.
    json recipients =
        json::parse((*m)["recipients"].is_string() ? (*m)["recipients"].get<std::string>() : "[]",
                    nullptr, false);
    std::string recipientLines;
    if (recipients.is_array()) {
        for (const auto& r : recipients) {
            std::string email = r.value("email", "");
            // Entries without an e-mail are skipped, and so is the owner's own address, so the
            // owner is not listed twice. A missing name falls back to the address.
            if (email.empty() || email == to.front())
                continue;
            to.push_back(email);
            recipientLines += "  - " + r.value("name", email) + " <" + email + ">\n";
        }
    }
    json participants = json::parse(
        (*m)["participants"].is_string() ? (*m)["participants"].get<std::string>() : "[]", nullptr,
        false);
    std::string participantLines;
    if (participants.is_array()) {
        for (const auto& p : participants) {
            if (p.is_string())
                participantLines += "  - " + p.get<std::string>() + "\n";
        }
    }
    std::string title =
        (*m)["meeting_name"].is_string() && !(*m)["meeting_name"].get<std::string>().empty()
            ? (*m)["meeting_name"].get<std::string>()
            : (en ? "Your meeting" : "Je meeting");
    // Example: 125.7 seconds truncates to 125 and prints as "2:05".
    double secs = (*m)["duration_seconds"].is_number() ? (*m)["duration_seconds"].get<double>() : 0;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%d:%02d", static_cast<int>(secs) / 60,
                  static_cast<int>(secs) % 60);
    auto yesNo = [&](const json& v) {
        // The flags are stored as integers; any non-numeric value counts as no.
        bool on = v.is_number() && v.get<int64_t>() != 0;
        return std::string(on ? (en ? "yes" : "ja") : (en ? "no" : "nee"));
    };
    std::string body;
    if (en) {
        // owner_name goes in through dump(), so it appears in JSON form: quoted, or as null when
        // the owner has no profile.
        body = "Your report for \"" + title + "\" is ready.\n\n" + "Meeting: " + title + "\n" +
               "Recorded by: " + m->value("owner_name", json("")).dump() + " <" + to.front() +
               ">\n" + "Duration: " + duration + "\n" +
               "Chunks: " + std::to_string(m->value("chunk_count", 0)) + "\n\n" +
               "Participants:\n" +
               (participantLines.empty() ? "  (not named)\n" : participantLines) +
               "\nRecipients:\n" + (recipientLines.empty() ? "  (only you)\n" : recipientLines) +
               "\nTranscript attached: " + yesNo((*m)["include_transcription"]) +
               "\nWord file attached: " + yesNo((*m)["attachment_word"]) +
               "\n\nAudio: " + audioLink(meetingId) +
               "\n\nThis local backend does not write minutes; it delivers the recording and its "
               "details.\n";
    } else {
        body = "Je verslag van \"" + title + "\" is klaar.\n\n" + "Meeting: " + title + "\n" +
               "Opgenomen door: " + m->value("owner_name", json("")).dump() + " <" + to.front() +
               ">\n" + "Duur: " + duration + "\n" +
               "Stukjes: " + std::to_string(m->value("chunk_count", 0)) + "\n\n" + "Deelnemers:\n" +
               (participantLines.empty() ? "  (geen namen opgegeven)\n" : participantLines) +
               "\nOntvangers:\n" + (recipientLines.empty() ? "  (alleen jij)\n" : recipientLines) +
               "\nTranscriptie als bijlage: " + yesNo((*m)["include_transcription"]) +
               "\nWord-bestand als bijlage: " + yesNo((*m)["attachment_word"]) +
               "\n\nAudio: " + audioLink(meetingId) +
               "\n\nDeze lokale backend schrijft geen notulen; hij levert de opname en de gegevens "
               "ervan.\n";
    }
    // If the outbox refuses the write, the meeting moves to 'failed' with reason outbox_unwritable
    // instead of 'delivered'.
    auto file = outbox_.send(to, (en ? "Report: " : "Verslag: ") + title, body, "report");
    std::string now = Clock::isoNow();
    if (file.empty()) {
        db_.execParams(
            "UPDATE meetings SET status = 'failed', failed_reason = 'outbox_unwritable', "
            "updated_at = ? WHERE id = ?",
            {now, meetingId});
        return;
    }
    db_.execParams(
        "UPDATE meetings SET status = 'delivered', delivered_at = ?, updated_at = ? WHERE id = ?",
        {now, now, meetingId});
}

// Only a pending mapping is completed, so a repeated job changes nothing. The generated names
// replace participants.
void ReportPipeline::finishEarlyMapping(const std::string& meetingId) {
    auto m = db_.queryOne(
        "SELECT m.participants, m.speaker_count, p.full_name FROM meetings m "
        "LEFT JOIN profiles p ON p.user_id = m.user_id WHERE m.id = ? AND m.early_mapping_status = "
        "'pending'",
        {meetingId});
    if (!m)
        return;
    json names = json::array();
    if ((*m)["full_name"].is_string() && !(*m)["full_name"].get<std::string>().empty())
        names.push_back((*m)["full_name"]);
    // The count defaults to 2 and is clamped to 2–6, and numbering continues after the profile
    // name. Example: name "Ann" with count 4 gives ["Ann","Spreker 2","Spreker 3","Spreker 4"]. No
    // name with count 9 gives Spreker 1 through Spreker 6.
    int64_t wanted = (*m)["speaker_count"].is_number() ? (*m)["speaker_count"].get<int64_t>() : 2;
    wanted = std::clamp<int64_t>(wanted, 2, 6);
    for (int64_t i = static_cast<int64_t>(names.size()) + 1;
         static_cast<int64_t>(names.size()) < wanted; ++i) {
        names.push_back("Spreker " + std::to_string(i));
    }
    std::string now = Clock::isoNow();
    db_.execParams(
        "UPDATE meetings SET participants = ?, early_mapping_status = 'done', updated_at = ? WHERE "
        "id = ?",
        {names.dump(), now, meetingId});
}

void ReportPipeline::finishTemplate(const std::string& templateId) {
    // Only templates whose generation_status is pending or regenerating are finished.
    auto t = db_.queryOne(
        "SELECT name, description, builder_config FROM prompt_templates WHERE id = ? "
        "AND generation_status IN ('pending','regenerating')",
        {templateId});
    if (!t)
        return;
    json cfg = json::parse(
        (*t)["builder_config"].is_string() ? (*t)["builder_config"].get<std::string>() : "{}",
        nullptr, false);
    // The prompt holds the template name. When builder_config parses to an object, it adds the
    // labels of sections whose "on" is true, then the tone and the reportLength. A config that
    // does not parse adds nothing.
    std::string prompt = "Schrijf een verslag met de naam \"" +
                         t->value("name", json("")).get<std::string>() + "\".";
    if (cfg.is_object()) {
        if (cfg.contains("sections") && cfg["sections"].is_array()) {
            prompt += "\nSecties:";
            for (const auto& s : cfg["sections"]) {
                if (s.is_object() && s.value("on", false) && s.contains("label") &&
                    s["label"].is_string()) {
                    prompt += "\n- " + s["label"].get<std::string>();
                }
            }
        }
        if (cfg.contains("tone") && cfg["tone"].is_string())
            prompt += "\nToon: " + cfg["tone"].get<std::string>();
        if (cfg.contains("reportLength") && cfg["reportLength"].is_string()) {
            prompt += "\nLengte: " + cfg["reportLength"].get<std::string>();
        }
    }
    std::string now = Clock::isoNow();
    // Marking the template 'ready' also clears any earlier generation_error.
    db_.execParams(
        "UPDATE prompt_templates SET system_prompt = ?, generation_status = 'ready', "
        "generation_error = NULL, "
        "generation_completed_at = ?, updated_at = ? WHERE id = ?",
        {prompt, now, now, templateId});
}

}  // namespace kavelo::backend
