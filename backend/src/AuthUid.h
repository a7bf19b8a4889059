// Makes the calling user's id visible to SQL as auth_uid(), the way row rules refer to it.
// The id lives in a thread_local slot: each HTTP worker thread sets it for the statements it
// runs while it holds the database lock, so no two requests ever see each other's id.
#pragma once

#include <string>

#include "Database.h"

namespace kavelo::backend {

class AuthUid {
public:
    static void install(Database& db);  // registers auth_uid() on the connection

    // Sets the id for the current thread until destruction (restores the previous one).
    class Scope {
    public:
        explicit Scope(const std::string& userId);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::string previous_;
    };
};

}  // namespace kavelo::backend
