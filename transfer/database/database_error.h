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

    DatabaseError(std::string message, long isc_code = 0, Category category = Category::Other)
        : std::runtime_error(std::move(message)), isc_code_(isc_code), category_(category) {}

    /// Primary ISC status code from the server, 0 for errors raised by this layer itself.
    long isc_code() const { return isc_code_; }
    /// What kind of failure this is.
    Category category() const { return category_; }

private:
    long isc_code_;
    Category category_;
};

}  // namespace transfer
