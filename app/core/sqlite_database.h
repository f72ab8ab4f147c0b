#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace core::sqlite {

/// A failed SQLite call, with SQLite's own message and the file it concerns.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Statement;

/// One open SQLite database file, closed when the object goes. Waits up to `kBusyTimeoutMs` for a lock
/// another process holds (two runs that end at the same moment both get their rows in, one after the other);
/// short, because what is kept here is secondary to the run that waits.
class Database {
  public:
    enum class Access { ReadOnly, ReadWriteCreate };
    static constexpr int kBusyTimeoutMs = 1000;

    /// Opens `path`; ReadWriteCreate creates a missing file readable by its owner only.
    Database(const std::filesystem::path& path, Access access);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    /// Runs statements that take no values (schema, pragmas).
    void execute(const std::string& sql);
    /// Prepares one statement; values go in through its bind calls only.
    Statement prepare(const std::string& sql);

    const std::filesystem::path& path() const { return path_; }

  private:
    friend class Statement;
    sqlite3* handle_ = nullptr;
    std::filesystem::path path_;

    [[noreturn]] void fail(const std::string& what) const;
};

/// A prepared statement with named parameters (":NAME"), finalised when the object goes.
class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Statement& bind(const char* name, const std::string& text);
    Statement& bind(const char* name, std::int64_t number);
    Statement& bind(const char* name, double number);

    /// Runs to the next row; false once there is none (or the statement wrote and is done).
    bool step();
    /// Runs a statement that returns no rows, then makes it ready to run again with new values.
    void run();

    /// Column `index` of the current row; NULL reads as the empty text or 0.
    std::string text(int index) const;
    std::int64_t integer(int index) const;
    double real(int index) const;

  private:
    friend class Database;
    Statement(Database& database, sqlite3_stmt* handle) : database_(&database), handle_(handle) {}
    int index_of(const char* name) const;

    Database* database_;
    sqlite3_stmt* handle_;
};

}  // namespace core::sqlite
