/*
 * Exposes a per-thread user id to SQL as auth_uid(); a Scope sets it for a block and restores the
 * previous value when destroyed, so nested scopes unwind in order.
 */
#include "AuthUid.h"

namespace kavelo::backend {

namespace {
thread_local std::string tCurrentUid;

// An empty id answers SQL NULL, which is what a thread outside any Scope sees.
void authUidFn(sqlite3_context* ctx, int, sqlite3_value**) {
    if (tCurrentUid.empty()) {
        sqlite3_result_null(ctx);
    } else {
        sqlite3_result_text(ctx, tCurrentUid.c_str(), static_cast<int>(tCurrentUid.size()),
                            SQLITE_TRANSIENT);
    }
}
}  // namespace

void AuthUid::install(Database& db) {
    auto guard = db.lock();
    // Not SQLITE_DETERMINISTIC: its value changes from request to request.
    sqlite3_create_function(db.handle(), "auth_uid", 0, SQLITE_UTF8, nullptr, authUidFn, nullptr,
                            nullptr);
}

AuthUid::Scope::Scope(const std::string& userId) : previous_(tCurrentUid) {
    tCurrentUid = userId;
}
AuthUid::Scope::~Scope() {
    tCurrentUid = previous_;
}

}  // namespace kavelo::backend
