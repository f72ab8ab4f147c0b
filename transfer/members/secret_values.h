#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/database/apply_result.h"

namespace transfer::members {

/// The secrets of the row being written (staff passwords and check codes, card PIN codes, IC card passwords).
/// They travel as data between the databases, yet a server's message can quote a value it refused (a key
/// clash names the key, a conversion names the text): every message that leaves with them is cleaned here
/// first.
class SecretValues {
  public:
    /// Adds a value (database bytes); empty values hide nothing.
    void add(std::string value);
    /// `text` with every secret written as "***".
    std::string hidden_in(std::string text) const;
    /// The same result, its refusal reason cleaned.
    ApplyResult hidden_in(const ApplyResult& result) const;
    /// Runs `work`; an error leaving it carries the same category and code, its message cleaned.
    void run(const std::function<void()>& work) const;

  private:
    std::vector<std::string> values_;
};

}  // namespace transfer::members
