/*
 * Wraps the SQLite C API. Statement owns one prepared statement, Database owns the connection and
 * a recursive mutex, and Transaction holds that mutex from BEGIN IMMEDIATE until COMMIT or
 * ROLLBACK. Every SQLite failure is turned into a DatabaseError carrying the extended result code.
 * query, queryOne and execParams each lock, prepare, bind JSON parameters to placeholders 1..n and
 * step. Because the mutex is recursive, a thread that holds a Transaction can call them again
 * while other threads wait.
 */
#include "Database.h"

namespace kavelo::backend {

namespace {
// SQLITE_ROW and SQLITE_DONE are normal step results, so they are accepted here as well and check
// can wrap any call.
void check(sqlite3* db, int rc, const std::string& what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw DatabaseError(what + ": " + sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
}
}  // namespace

Statement::Statement(Database& db, const std::string& sql) : db_(db) {
    // A length of -1 makes SQLite read up to the NUL. Only the first SQL statement in the text is
    // compiled, because the tail pointer is not asked for.
    check(db_.handle(), sqlite3_prepare_v2(db_.handle(), sql.c_str(), -1, &stmt_, nullptr),
          "prepare");
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string may go away
    // before step. The explicit size keeps any embedded NUL bytes.
    check(db_.handle(),
          sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT),
          "bind");
    return *this;
}

Statement& Statement::bind(int index, int64_t value) {
    check(db_.handle(), sqlite3_bind_int64(stmt_, index, value), "bind");
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(db_.handle(), sqlite3_bind_double(stmt_, index, value), "bind");
    return *this;
}

Statement& Statement::bindNull(int index) {
    check(db_.handle(), sqlite3_bind_null(stmt_, index), "bind");
    return *this;
}

Statement& Statement::bindJson(int index, const nlohmann::json& v) {
    // JSON null becomes SQL NULL and booleans become 0 or 1. Arrays and objects are bound as their
    // dumped text, so ["a"] is stored as the text ["a"].
    if (v.is_null())
        return bindNull(index);
    if (v.is_boolean())
        return bind(index, v.get<bool>());
    if (v.is_number_integer() || v.is_number_unsigned())
        return bind(index, v.get<int64_t>());
    if (v.is_number_float())
        return bind(index, v.get<double>());
    if (v.is_string())
        return bind(index, v.get<std::string>());
    return bind(index, v.dump());
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Any other code, such as SQLITE_BUSY after the busy timeout or a constraint failure, is
    // thrown.
    throw DatabaseError(std::string("step: ") + sqlite3_errmsg(db_.handle()),
                        sqlite3_extended_errcode(db_.handle()));
}

void Statement::run() {
    // Steps until done and throws away any rows, so it suits statements that return none.
    while (step()) {
    }
}

void Statement::reset() {
    // reset rewinds the statement, and clear_bindings sets every parameter back to NULL, so a
    // reused statement keeps no old values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const {
    return sqlite3_column_count(stmt_);
}
std::string Statement::columnName(int i) const {
    return sqlite3_column_name(stmt_, i);
}
bool Statement::isNull(int i) const {
    return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}
int Statement::columnType(int i) const {
    return sqlite3_column_type(stmt_, i);
}
std::string Statement::text(int i) const {
    // The text pointer is read before the byte count, as SQLite needs for the count to match the
    // converted text. An SQL NULL gives an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
int64_t Statement::integer(int i) const {
    return sqlite3_column_int64(stmt_, i);
}
double Statement::real(int i) const {
    return sqlite3_column_double(stmt_, i);
}

Database::Database(const std::string& path) {
    // FULLMUTEX opens the connection in serialized mode, and CREATE makes the file if it does not
    // exist.
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // On failure SQLite may still return a handle that holds the message, and that handle must
        // be closed. A null handle means allocation failed.
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatabaseError("open " + path + ": " + msg, rc);
    }
    // If another connection holds a lock, the call is retried for up to 5000 ms before SQLITE_BUSY
    // is raised.
    sqlite3_busy_timeout(db_, 5000);
    // WAL lets readers go on while a writer works. SQLite enforces foreign keys only when each
    // connection turns them on.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
}

Database::~Database() {
    sqlite3_close(db_);
}

void Database::exec(const std::string& sql) {
    // Unlike Statement, sqlite3_exec runs every statement in the text, separated by ';'.
    auto guard = lock();
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : "unknown";
        sqlite3_free(err);
        throw DatabaseError(msg, sqlite3_extended_errcode(db_));
    }
}

int64_t Database::changes() const {
    // The count covers the last INSERT, UPDATE or DELETE on the shared connection, so it only
    // belongs to a statement if it is read under the same lock.
    return sqlite3_changes64(db_);
}

std::vector<nlohmann::json> Database::query(const std::string& sql,
                                            const std::vector<nlohmann::json>& params) {
    auto guard = lock();
    Statement st(*this, sql);
    // Parameters are bound 1-based in order: params[0] fills the first '?'.
    for (size_t i = 0; i < params.size(); ++i)
        st.bindJson(static_cast<int>(i + 1), params[i]);
    std::vector<nlohmann::json> rows;
    while (st.step()) {
        nlohmann::json row = nlohmann::json::object();
        // Column names become keys, so two columns with the same name, such as from a join without
        // aliases, keep only the last value.
        for (int c = 0; c < st.columnCount(); ++c) {
            switch (st.columnType(c)) {
                case SQLITE_NULL:
                    row[st.columnName(c)] = nullptr;
                    break;
                case SQLITE_INTEGER:
                    row[st.columnName(c)] = st.integer(c);
                    break;
                case SQLITE_FLOAT:
                    row[st.columnName(c)] = st.real(c);
                    break;
                // The default case handles both TEXT and BLOB, so blobs come back as byte strings.
                default:
                    row[st.columnName(c)] = st.text(c);
                    break;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<nlohmann::json> Database::queryOne(const std::string& sql,
                                                 const std::vector<nlohmann::json>& params) {
    // Every row is fetched even though only the first is returned.
    auto rows = query(sql, params);
    if (rows.empty())
        return std::nullopt;
    return rows.front();
}

void Database::execParams(const std::string& sql, const std::vector<nlohmann::json>& params) {
    auto guard = lock();
    Statement st(*this, sql);
    for (size_t i = 0; i < params.size(); ++i)
        st.bindJson(static_cast<int>(i + 1), params[i]);
    st.run();
}

// Members are set up in declaration order, so lock_ holds the mutex before BEGIN runs. IMMEDIATE
// takes SQLite's write lock at once, so later writes in the transaction need no lock upgrade.
Transaction::Transaction(Database& db) : db_(db), lock_(db.lock()) {
    db_.exec("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    // The destructor often runs while a DatabaseError is unwinding, and a second throw there would
    // end the program, so ROLLBACK errors are dropped.
    if (!done_) {
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    // If COMMIT throws, done_ stays false and the destructor tries a ROLLBACK.
    db_.exec("COMMIT");
    done_ = true;
}

}  // namespace kavelo::backend
