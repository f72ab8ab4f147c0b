#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace transfer {

/// SQL text with `:NAME` markers turned into `?`, and the names in the order of the markers.
struct PositionalSql {
    std::string sql;
    std::vector<std::string> names;  ///< upper-cased; a name used twice appears twice
};

/// Rewrites named parameters to positional ones. String literals, quoted identifiers and comments
/// are copied untouched, so a colon inside them is never taken for a parameter.
PositionalSql rewrite_named_parameters(std::string_view sql);

}  // namespace transfer
