/*
 * Wraps the SQLite C API in two owning classes: Database opens one file and turns each failed call
 * it checks into an Error carrying SQLite's message and the path, and Statement, made only by
 * Database::prepare, binds values by parameter name, steps through rows and reads columns. A
 * Statement keeps a pointer to its Database to report failures, so the Database must outlive every
 * Statement prepared from it.
 */
#include "app/core/sqlite_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace core::sqlite {

Database::Database(const std::filesystem::path& path, Access access) : path_(path) {
    if (access == Access::ReadWriteCreate) {
        // SQLite would create the file with the umask's permissions; the history names the chain's terminals
        // and what went wrong on them, so it is made owner-only first (its journal takes the same
        // permissions).
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) throw Error("cannot open " + path.string() + ": " + std::strerror(errno));
        ::close(fd);
    }
    // ReadWriteCreate opens without SQLITE_OPEN_CREATE, which works because the file was made just
    // above; ReadOnly on a missing file fails here.
    int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // NOMUTEX drops SQLite's per-connection locking, so one Database must not be used from two
    // threads at the same time.
    int result = sqlite3_open_v2(path.c_str(), &handle_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (result != SQLITE_OK) {
        // A failed open usually still returns a handle that holds the message and must be closed;
        // with no handle the result code's generic text is used.
        std::string message = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(result);
        sqlite3_close(handle_);
        handle_ = nullptr;
        throw Error("cannot open " + path.string() + ": " + message);
    }
    // Extended codes refine only error results, so the comparisons with SQLITE_OK, SQLITE_ROW and
    // SQLITE_DONE below still hold.
    sqlite3_extended_result_codes(handle_, 1);
    sqlite3_busy_timeout(handle_, kBusyTimeoutMs);
}

Database::~Database() { sqlite3_close(handle_); }

// Reads the connection's latest message, so it must be called straight after the failing call.
void Database::fail(const std::string& what) const {
    throw Error(what + " (" + path_.string() + "): " + sqlite3_errmsg(handle_));
}

void Database::execute(const std::string& sql) {
    if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        fail("SQLite statement failed");
}

Statement Database::prepare(const std::string& sql) {
    sqlite3_stmt* handle = nullptr;
    // The trailing nullptr discards any text after the first statement: only one statement is
    // prepared.
    if (sqlite3_prepare_v2(handle_, sql.c_str(), static_cast<int>(sql.size()), &handle, nullptr) != SQLITE_OK)
        fail("cannot prepare an SQLite statement");
    return Statement(*this, handle);
}

Statement::Statement(Statement&& other) noexcept : database_(other.database_), handle_(other.handle_) {
    // The moved-from object's null handle makes its finalise a no-op, so only the new owner
    // finalises.
    other.handle_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(handle_); }

int Statement::index_of(const char* name) const {
    int index = sqlite3_bind_parameter_index(handle_, name);
    // Index 0 means no such name; the name must carry its prefix, as in ":NAME".
    if (index == 0) throw Error(std::string("the statement has no parameter ") + name);
    return index;
}

Statement& Statement::bind(const char* name, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `text` may go away before the statement
    // runs.
    if (sqlite3_bind_text(handle_, index_of(name), text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        database_->fail(std::string("cannot bind ") + name);
    return *this;
}

Statement& Statement::bind(const char* name, std::int64_t number) {
    if (sqlite3_bind_int64(handle_, index_of(name), number) != SQLITE_OK)
        database_->fail(std::string("cannot bind ") + name);
    return *this;
}

Statement& Statement::bind(const char* name, double number) {
    if (sqlite3_bind_double(handle_, index_of(name), number) != SQLITE_OK)
        database_->fail(std::string("cannot bind ") + name);
    return *this;
}

bool Statement::step() {
    int result = sqlite3_step(handle_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    // fail never returns, so nothing follows it.
    database_->fail("SQLite statement failed");
}

void Statement::run() {
    // Steps to the end, so a statement that returns rows still runs to completion.
    while (step()) {
    }
    // Reset leaves the bound values in place; each run rebinds only what changes.
    sqlite3_reset(handle_);
}

std::string Statement::text(int index) const {
    const unsigned char* text = sqlite3_column_text(handle_, index);
    // Read after sqlite3_column_text, so the size is that of the text it returned.
    int size = sqlite3_column_bytes(handle_, index);
    // A NULL column gives a null pointer and reads as empty text; the byte count keeps any
    // embedded zero bytes.
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : std::string();
}

std::int64_t Statement::integer(int index) const { return sqlite3_column_int64(handle_, index); }

double Statement::real(int index) const { return sqlite3_column_double(handle_, index); }

}  // namespace core::sqlite
