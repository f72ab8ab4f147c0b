#include "transfer/promotions/bill_lines.h"

#include <charconv>
#include <cstdint>
#include <exception>

#include "transfer/database/database_error.h"

namespace transfer::promotions {
namespace {

constexpr const char* kLineCondition = "MASTERBILLID = :MASTERBILLID AND TEMPPRODID = :TEMPPRODID";

}  // namespace

ApplyResult upsert_bill_line(RunContext& context, std::string_view table, const ResultSet& line,
                             const Params& fields) {
    return context.terminal.upsert(
        table, kLineCondition,
        {{"MASTERBILLID", line.text("MASTERBILLID")}, {"TEMPPRODID", line.text("TEMPPRODID")}}, fields);
}

ApplyResult fault_skipped(const std::function<ApplyResult()>& write) {
    try {
        return write();
    } catch (const DatabaseError& error) {
        if (error.category() == DatabaseError::Category::ConnectionLost) throw;
        return ApplyResult::refused(error.what());
    } catch (const std::exception& error) {
        return ApplyResult::refused(error.what());
    }
}

void create_when_missing(Connection& terminal, const char* probe_sql, const std::string& create_sql) {
    if (terminal.query(probe_sql).eof()) terminal.execute(create_sql);
}

Value whole_number_or(const Value& value, int fallback) {
    std::string text = value.text();
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+' && first + 1 != last && first[1] != '-') ++first;
    std::int32_t number = 0;
    auto [end, error] = std::from_chars(first, last, number);
    if (first == last || error != std::errc() || end != last) return Value(fallback);
    return Value(static_cast<int>(number));
}

Value number_or_zero(const Value& value) {
    double number = 0;
    if (!parse_number(value.text(), number)) number = 0;
    return Value(number);
}

}  // namespace transfer::promotions
