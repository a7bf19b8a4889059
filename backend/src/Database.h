// SQLite connection shared by every request thread.
// Threads: any HTTP worker and the report pipeline thread use it; `mutex_` serialises every
// statement and transaction (SQLite itself runs in serialized mode, the lock keeps multi-statement
// work atomic). Hold a Database::Lock (or a Transaction, which holds one) while using Statements.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavelo::backend {

class Database;

// One prepared statement; finalised on destruction.
class Statement {
public:
    Statement(Database& db, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& value);
    Statement& bind(int index, const char* value) { return bind(index, std::string(value)); }
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, bool value) {
        return bind(index, static_cast<int64_t>(value ? 1 : 0));
    }
    Statement& bindNull(int index);
    Statement& bindJson(int index, const nlohmann::json& value);  // scalar as SQL value, else text

    // Steps once; true while a row is available. Throws DatabaseError on failure.
    bool step();
    void run();  // step until done
    void reset();

    int columnCount() const;
    std::string columnName(int i) const;
    bool isNull(int i) const;
    int columnType(int i) const;
    std::string text(int i) const;
    int64_t integer(int i) const;
    double real(int i) const;

private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

struct DatabaseError : std::runtime_error {
    DatabaseError(const std::string& what, int code) : std::runtime_error(what), code(code) {}
    int code;  // sqlite extended result code
};

class Database {
public:
    using Lock = std::unique_lock<std::recursive_mutex>;

    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Lock lock() { return Lock(mutex_); }
    void exec(const std::string& sql);
    int64_t changes() const;
    sqlite3* handle() { return db_; }

    // Runs a query and returns every row as a JSON object of column → raw SQLite value.
    std::vector<nlohmann::json> query(const std::string& sql,
                                      const std::vector<nlohmann::json>& params = {});
    std::optional<nlohmann::json> queryOne(const std::string& sql,
                                           const std::vector<nlohmann::json>& params = {});
    void execParams(const std::string& sql, const std::vector<nlohmann::json>& params);

private:
    sqlite3* db_ = nullptr;
    std::recursive_mutex mutex_;
};

// BEGIN IMMEDIATE … COMMIT, rolled back unless commit() was called.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    void commit();

private:
    Database& db_;
    Database::Lock lock_;
    bool done_ = false;
};

}  // namespace kavelo::backend
