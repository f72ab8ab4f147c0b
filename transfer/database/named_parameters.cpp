/*
 * Scans SQL once, copying it to the output piece by piece. Quoted text, line comments and block
 * comments are copied whole from their first character, so the marker test only sees code outside
 * them. Each `:name` becomes `?` and its upper-cased name is appended in order of appearance.
 */
#include "transfer/database/named_parameters.h"

#include <cctype>

#include "transfer/database/text_util.h"

namespace transfer {
namespace {

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

}  // namespace

PositionalSql rewrite_named_parameters(std::string_view sql) {
    PositionalSql out;
    out.sql.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            // Quoted text or identifier; a doubled quote inside stays part of it.
            size_t end = i + 1;
            while (end < sql.size()) {
                if (sql[end] == c) {
                    if (end + 1 < sql.size() && sql[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            end = end < sql.size() ? end + 1 : end;
            out.sql.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            // A line comment stops before its newline, which the main loop then copies.
            size_t end = sql.find('\n', i);
            end = end == std::string_view::npos ? sql.size() : end;
            out.sql.append(sql.substr(i, end - i));
            i = end;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            // An unclosed block comment takes the rest of the text.
            size_t end = sql.find("*/", i + 2);
            end = end == std::string_view::npos ? sql.size() : end + 2;
            out.sql.append(sql.substr(i, end - i));
            i = end;
        } else if (c == ':' && i + 1 < sql.size() && is_name_start(sql[i + 1])) {
            size_t end = i + 1;
            while (end < sql.size() && is_name_char(sql[end])) ++end;
            // ":id" is recorded as "ID".
            out.names.push_back(upper_case(sql.substr(i + 1, end - i - 1)));
            out.sql.push_back('?');
            i = end;
        } else {
            out.sql.push_back(c);
            ++i;
        }
    }
    return out;
}

}  // namespace transfer
