/*
 * Collects the secret values of one row and removes them from any text that leaves with an error
 * or a refusal. Values are added first. Then run wraps the work so that an error thrown out of it
 * is rebuilt with its message cleaned, and hidden_in cleans a refusal reason.
 */
#include "transfer/members/secret_values.h"

#include <algorithm>
#include <stdexcept>

#include "transfer/database/database_error.h"

namespace transfer::members {

void SecretValues::add(std::string value) {
    if (value.empty()) return;
    values_.push_back(std::move(value));
    // Longer values first, so a secret that contains a shorter one is hidden whole.
    std::sort(values_.begin(), values_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretValues::hidden_in(std::string text) const {
    for (const std::string& value : values_) {
        // The search resumes after the three-character mask, so "ab" in "xabyab" gives "x***y***"
        // and a mask is never searched again.
        for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 3))
            text.replace(at, value.size(), "***");
    }
    return text;
}

ApplyResult SecretValues::hidden_in(const ApplyResult& result) const {
    if (result) return ApplyResult::written();
    return ApplyResult::refused(hidden_in(result.reason()));
}

void SecretValues::run(const std::function<void()>& work) const {
    try {
        work();
    } catch (const WriteForbidden&) {
        throw;  // names no value: the statement's text only
    } catch (const DatabaseError& error) {
        throw DatabaseError(hidden_in(error.what()), error.isc_code(), error.category(), error.sqlstate(),
                            hidden_in(error.status_text()));
    } catch (const std::exception& error) {
        throw std::runtime_error(hidden_in(error.what()));
    }
}

}  // namespace transfer::members
