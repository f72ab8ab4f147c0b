/*
 * Helpers shared by the promotion transfers for bill lines keyed at the terminal by MASTERBILLID
 * and TEMPPRODID. They cover a keyed upsert, the declaration of which rows a full transfer keeps,
 * a writer that appends into a freshly emptied table and upserts only repeated keys, a wrapper
 * that turns one row's data fault into a refusal, and two conversions of head-office values.
 */
#include "transfer/database/text_util.h"
#include "transfer/promotions/bill_lines.h"

#include <charconv>
#include <cstdint>
#include <exception>

#include "transfer/database/database_error.h"
#include "transfer/shared/clock.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::promotions {
namespace {

// The line's key as the terminal compares it: trailing blanks do not count in SQL, so they do not count here.
std::string line_key(const ResultSet& line) {
    std::string key(without_trailing_blanks(line.text("MASTERBILLID")));
    // A separator byte between the two parts, so that for example "AB"+"C" and "A"+"BC" give
    // different keys.
    key += '\x1f';
    key += without_trailing_blanks(line.text("TEMPPRODID"));
    return key;
}

}  // namespace

ApplyResult upsert_bill_line(RunContext& context, std::string_view table, const ResultSet& line,
                             const Params& fields) {
    return context.tables().upsert(
        table, RowMatch::where({{"MASTERBILLID", line.text("MASTERBILLID")}, {"TEMPPRODID", line.text("TEMPPRODID")}}),
        fields);
}

void keep_unwritten_lines(RunContext& context, std::string_view table, std::string_view reason) {
    std::string today = today_text();
    context.tables().identify(table, {"MASTERBILLID", "TEMPPRODID"});
    context.tables().keep(table,
                          RowMatch{{{{{"INI_DATE"}, Value(today), MatchTerm::Test::AtMost},
                                     {{"END_DATE"}, Value(today), MatchTerm::Test::AtLeast}}}},
                          reason);
}

ReplacementLineWriter::ReplacementLineWriter(RunContext& context, std::string table)
    : context_(context), table_(std::move(table)) {
    context_.tables().identify(table_, {"MASTERBILLID", "TEMPPRODID"});
}

ApplyResult ReplacementLineWriter::write(const ResultSet& line, const Params& fields) {
    std::string key = line_key(line);
    // A repeated key within one replacement, for example two head-office lines with the same
    // MASTERBILLID and TEMPPRODID, edits the row appended for the first.
    if (written_keys_.count(key)) return upsert_bill_line(context_, table_, line, fields);
    ApplyResult result = context_.tables().append(table_, fields);
    // Only a successful append marks the key, so after a refused append a later line with that key
    // is appended again rather than upserted.
    if (result) written_keys_.insert(std::move(key));
    return result;
}

ApplyResult fault_skipped(const std::function<ApplyResult()>& write) {
    try {
        return write();
    } catch (const std::exception& error) {
        // A lost connection or a write in a run that writes nothing ends the turn; any other error
        // costs this row alone.
        if (ends_the_turn(error)) throw;
        return ApplyResult::refused(error.what());
    }
}

Value whole_number_or(const Value& value, int fallback) {
    std::string text = value.text();
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars takes no leading '+', so one is skipped; "+-5" keeps its '+' and fails rather
    // than read as -5, and a lone "+" is left to fail too.
    if (first != last && *first == '+' && first + 1 != last && first[1] != '-') ++first;
    std::int32_t number = 0;
    auto [end, error] = std::from_chars(first, last, number);
    // Empty text, a fraction such as "99.5" (from_chars stops at '.', so end is not last) and a
    // number beyond 32 bits (result_out_of_range) all give the fallback.
    if (first == last || error != std::errc() || end != last) return Value(fallback);
    return Value(static_cast<int>(number));
}

Value number_or_zero(const Value& value) {
    double number = 0;
    // Reset to 0 on failure, so that a partial parse leaves no value behind.
    if (!parse_number(value.text(), number)) number = 0;
    return Value(number);
}

}  // namespace transfer::promotions
