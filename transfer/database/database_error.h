#pragma once

#include <stdexcept>
#include <string>

namespace transfer {

/// Every failure of the database layer. Callers decide by category, never by parsing the message.
class DatabaseError : public std::runtime_error {
public:
    enum class Category {
        ConnectionLost,  ///< the server is gone or cannot be reached: never a refusal
        RefusedWrite,    ///< key clash, constraint, trigger exception, update conflict
        Other,           ///< bad SQL, conversion, usage errors
    };

    /// `message` is what people read: the server's status text plus, where known, what was being done.
    DatabaseError(std::string message, long isc_code = 0, Category category = Category::Other,
                  std::string sqlstate = {}, std::string status_text = {})
        : std::runtime_error(message),
          isc_code_(isc_code),
          category_(category),
          sqlstate_(std::move(sqlstate)),
          status_text_(status_text.empty() ? std::move(message) : std::move(status_text)) {}

    /// Primary ISC status code from the server, 0 for errors raised by this layer itself.
    long isc_code() const { return isc_code_; }
    /// What kind of failure this is.
    Category category() const { return category_; }
    /// The five-character SQLSTATE of the server's error, empty when it has none (or the error is our own).
    const std::string& sqlstate() const { return sqlstate_; }
    /// The whole status text of the server, every line of it, without our own context.
    const std::string& status_text() const { return status_text_; }

private:
    long isc_code_;
    Category category_;
    std::string sqlstate_;
    std::string status_text_;
};

/// A change attempted on a connection that refuses every change (a dry run, a verification): a fault of the
/// program, never of a row. It is no DatabaseError, and every handler that turns a row's fault into a refusal lets
/// it through (see ends_the_turn), so it ends the terminal's turn instead of being counted and passed.
class WriteForbidden : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// Whether `error` ends the terminal's turn rather than cost one row: a lost connection, or a write in a run that
/// writes nothing. Every handler that turns a row's fault into a refusal asks this first and raises such an error
/// again.
inline bool ends_the_turn(const std::exception& error) {
    if (dynamic_cast<const WriteForbidden*>(&error)) return true;
    auto* database_error = dynamic_cast<const DatabaseError*>(&error);
    return database_error && database_error->category() == DatabaseError::Category::ConnectionLost;
}

}  // namespace transfer
