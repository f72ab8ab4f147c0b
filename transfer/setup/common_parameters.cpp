#include <string>
#include <string_view>

#include "transfer/shared/row_copy.h"
#include "transfer/setup/setup.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::setup {
namespace {

constexpr const char* kCommonParameters = "SELECT * FROM STR_PUBL ORDER BY ID_NO";
// Only the first three columns travel, by position; the terminal's later columns are its own.
constexpr int kCopiedColumns = 3;

// Exact comparison of the whole text: no trimming, case as typed. Every byte is looked at whatever the first
// difference, so the time taken tells nothing about the code. An empty setting unlocks nothing: otherwise an
// empty box, as the all-terminals automatic mode leaves it, would send the parameters to every terminal.
bool access_code_matches(std::string_view typed, std::string_view expected) {
    if (expected.empty()) return false;
    unsigned difference = typed.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < typed.size(); ++i)
        difference |= static_cast<unsigned char>(typed[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
    return difference == 0;
}

// Of two terminal rows with one ID_NO, the first one returned is the one kept up to date.
ApplyResult upsert_parameter(RunContext& context, const ResultSet& parameter) {
    return context.tables().upsert("LOC_PUBL", RowMatch::where({{"ID_NO", parameter.text(0)}}),
                                   fields_by_position(context, "LOC_PUBL", parameter, kCopiedColumns, true));
}

}  // namespace

void send_common_parameters(RunContext& context) {
    if (!access_code_matches(context.output.access_code(), context.settings.access_code)) {
        // The activity log says nothing, so the operator learns here why nothing was sent; neither code is shown.
        context.skip_category("the access code did not match");
        return;
    }
    context.log_terminal(" 公用參數傳送中..");
    ResultSet parameters = context.shared_query(kCommonParameters);
    upsert_each(
        context, parameters, "LOC_PUBL", [](const ResultSet& parameter) { return parameter.text(0); },
        [&](const ResultSet& parameter) { return upsert_parameter(context, parameter); });
}

}  // namespace transfer::setup
