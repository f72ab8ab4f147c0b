#include "transfer/members/members.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "transfer/database/database_error.h"
#include "transfer/members/secret_values.h"
#include "transfer/shared/clock.h"
#include "transfer/shared/consumed_queue.h"
#include "transfer/shared/row_guard.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::members {
namespace {

// Members with a sale today are stamped, so that the head office can queue their new totals for the
// terminals.
constexpr const char* kStampMembersWithSalesToday =
    "UPDATE MEMBER SET CHG_TIME = :CHG_TIME WHERE MEMBER_ID IN (SELECT MEMBER_ID FROM POS_MASTER WHERE "
    "SAL_DATE = "
    ":SAL_DATE)";

constexpr const char* kEnabledMembers =
    "SELECT A.*,B.IDIS AS DIS FROM MEMBER A LEFT OUTER JOIN MEMBER_CLASS B ON A.MEMBER_CLASSID = B.CLASS_ID "
    "WHERE A.DISABLE_FLAG = 'False'   ";
constexpr const char* kQueuedEnabledMembers =
    "SELECT A.*,B.IDIS AS DIS FROM MEMBER A LEFT OUTER JOIN MEMBER_CLASS B ON A.MEMBER_CLASSID = B.CLASS_ID "
    "WHERE A.DISABLE_FLAG = 'False' AND A.MEMBER_ID IN (SELECT MEMBER_ID FROM MEMBER_TEMP WHERE MCH_NO = "
    ":MCH_NO "
    "AND STATE <> 'DELETE')";

constexpr const char* kSpendingBefore =
    "SELECT SUM(SAL_AMT) FROM POS_MASTER WHERE MEMBER_ID = :MEMBER_ID AND SAL_DATE < :SAL_DATE";
constexpr const char* kPointsUsed = "SELECT SUM(U_POINT) FROM MEMPOINT_USED WHERE MEMBER_ID = :MEMBER_ID";
constexpr const char* kSpendingOn =
    "SELECT SUM(SAL_AMT) FROM POS_MASTER WHERE MEMBER_ID = :MEMBER_ID AND SAL_DATE = :SAL_DATE";

constexpr const char* kSubCardsOfMember = "SELECT * FROM VIPCARD_SUB WHERE MEMBER_ID = :MEMBER_ID";
constexpr const char* kSubCardColumns[] = {"MEMBER_ID", "MAINCARD_ID", "SUBCARD_ID", "SUBCARD_MAN",
                                           "REMARK",    "CR_DATE",     "CHG_DATE",   "DEL_FLAG",
                                           "SAL_TAG",   "ICPASS_YN",   "ICPASS"};

const ConsumedQueue kMemberQueue("MEMBER_TEMP", "MEMBER_ID");

struct Totals {
    double spent_before_today = 0;
    double points_used = 0;
    double spent_today = 0;
};

// A sum over no rows is NULL, read as the empty text: 0.
double sum_of(Connection& head_office, const char* sql, const Params& params) {
    ResultSet sum = head_office.query(sql, params);
    double figure = 0;
    if (sum.eof() || !parse_number(sum.text(0), figure)) return 0;
    return figure;
}

Totals totals_of(RunContext& context, const std::string& member_id) {
    Totals totals;
    totals.spent_before_today =
        sum_of(context.head_office, kSpendingBefore, {{"MEMBER_ID", member_id}, {"SAL_DATE", today_text()}});
    totals.points_used = sum_of(context.head_office, kPointsUsed, {{"MEMBER_ID", member_id}});
    totals.spent_today =
        sum_of(context.head_office, kSpendingOn, {{"MEMBER_ID", member_id}, {"SAL_DATE", today_text()}});
    return totals;
}

// A full transfer sends the discount as a whole number: anything else (12.5, an empty text) becomes 0.
Value whole_discount(const std::string& text) {
    std::int32_t number = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return Value(0);
    return Value(number);
}

Params member_fields(const ResultSet& member, TransferMode mode, const Totals& totals) {
    auto text = [&](const char* column) { return Value(member.text(column)); };
    const Value& class_discount = member.value("DIS");
    return {
        {"MEMBER_ID", text("MEMBER_ID")},
        {"MEMBER_NAME", text("MEMBER_NAME")},
        {"MEMBER_PHONE", text("MEMBER_PHONE")},
        {"MEMBER_ADD", text("MEMBER_ADD")},
        {"MEMBER_BIRTHDAY", text("MEMBER_BIRTHDAY")},
        {"SERVICE_ID", text("SERVICE_ID")},
        {"SERVICE_NAME", text("SERVICE_NAME")},
        {"JOB_TITLE", text("JOB_TITLE")},
        {"CARD_ID", text("CARD_ID")},
        {"INI_DATE", text("INI_DATE")},
        {"END_DATE", text("END_DATE")},
        {"E_MAIL", text("E_MAIL")},
        {"DISABLE_FLAG", text("DISABLE_FLAG")},
        {"MAIL_NUM", text("MAIL_NUM")},
        {"MOBILE_PHONE", text("MOBILE_PHONE")},
        {"NOTE", text("NOTE")},
        {"LEAVE_DATE", member.value("LEAVE_DATE")},
        {"S_NO", text("S_NO")},
        {"STOCK_NUM", text("STOCK_NUM")},
        {"CHG_DATE", text("CHG_DATE")},
        {"CHG_USER", text("CHG_USER")},
        {"MEMBER_CLASSID", text("MEMBER_CLASSID")},
        {"CLASS_ID", text("MEMBER_CLASSID")},
        {"DISCOUNT",
         mode == TransferMode::Full ? whole_discount(member.text("DISCOUNT")) : member.value("DISCOUNT")},
        {"TAX_CODE", member.value("TAX_CODE")},
        {"MAN_SALE", text("MAN_SALE")},
        {"IDIS", class_discount.is_null() ? Value(0) : class_discount},
        {"INVOICE_CLASS", text("INVOICE_CLASS")},
        {"SHET_YN", text("SHET_YN")},
        {"ID_NO", text("ID_NO")},
        {"VIP_OK", text("VIP_OK")},
        {"PRICE_FLAG", text("PRICE_FLAG")},
        {"VIP_TAX", text("VIP_TAX")},
        {"ICPASS_YN", text("ICPASS_YN")},
        {"ICPASS", text("ICPASS")},
        {"TOTAL_AMT", Value(totals.spent_before_today)},
        {"N_AMT", Value(totals.spent_today)},
        {"USE_AMT", Value(totals.points_used)},
        {"U_DATE", Value(today_text())},
        {"TOTAL_POINT", Value(0)},
        {"N_POINT", Value(0)},
        {"USE_POINT", Value(0)},
    };
}

// The member's terminal rows are replaced: removal and insert commit together, so a row the terminal refuses
// (another member's CARD_ID, the terminal's key) leaves the old rows in place and reaches the guard.
void write_member(RunContext& context, const ResultSet& member, TransferMode mode) {
    std::string id = member.text("MEMBER_ID");
    Totals totals = totals_of(context, id);
    Params fields = member_fields(member, mode, totals);
    Transaction transaction(context.terminal);
    require_written(context.tables().replace("MEMBER", RowMatch::where({{"MEMBER_ID", id}}), fields), "member row");
    transaction.commit();
}

// Sub-cards are matched by their exact SUBCARD_ID; those the head office no longer has stay, unless the
// member has none left at all.
void write_sub_cards(RunContext& context, const std::string& member_id) {
    ResultSet cards = context.head_office.query(kSubCardsOfMember, {{"MEMBER_ID", member_id}});
    if (cards.eof()) {
        context.tables().remove("VIPCARD_SUB", RowMatch::where({{"MEMBER_ID", member_id}}));
        return;
    }
    for (; !cards.eof(); cards.next()) {
        SecretValues secrets;
        secrets.add(cards.text("ICPASS"));
        std::string sub_card = cards.text("SUBCARD_ID");
        secrets.run([&] {
            Params fields;
            for (const char* column : kSubCardColumns) fields.emplace_back(column, cards.text(column));
            ApplyResult result = context.tables().upsert(
                "VIPCARD_SUB", RowMatch::where({{"MEMBER_ID", member_id}, {"SUBCARD_ID", sub_card}}), fields);
            note_write(context, secrets.hidden_in(result), "VIPCARD_SUB", member_id + "/" + sub_card);
        });
    }
}

// The IC card password travels as data; a message about its row must not carry it.
void hiding_member_secrets(const ResultSet& member, const std::function<void()>& work) {
    SecretValues secrets;
    secrets.add(member.text("ICPASS"));
    secrets.run(work);
}

void send_queued_deletions(RunContext& context) {
    // The member's sub-cards stay: they follow the member's next sending.
    kMemberQueue.apply_deletions(context, [&](const ConsumedQueue::Entry& entry) {
        context.tables().remove("MEMBER", RowMatch::where({{"MEMBER_ID", entry.key}}));
    });
}

void send_all_members(RunContext& context) {
    send_queued_deletions(context);
    ResultSet members = context.shared_query(kEnabledMembers);
    if (members.record_count() == 0) return;
    context.progress_maximum(members.record_count());
    for (; !members.eof(); members.next()) {
        context.progress(members.record_number());
        std::string id = members.text("MEMBER_ID");
        guard_row(context, id, [&] {
            hiding_member_secrets(members, [&] {
                write_member(context, members, TransferMode::Full);
                write_sub_cards(context, id);
            });
        });
    }
}

// Terminals served side by side stamp the same members at nearly the same moment: the later statement waits
// for the earlier one and then meets an update conflict. The rows are free by then, so it simply stamps
// again.
void stamp_members_with_sales_today(RunContext& context) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        try {
            context.head_office.execute(kStampMembersWithSalesToday,
                                        {{"CHG_TIME", clock_text()}, {"SAL_DATE", today_text()}});
            return;
        } catch (const DatabaseError& error) {
            if (error.category() != DatabaseError::Category::RefusedWrite || attempt == kAttempts) throw;
        }
    }
}

void send_changed_members(RunContext& context) {
    // A run that writes nothing stamps nothing, so it finds queued only what is queued already.
    if (context.writes()) {
        stamp_members_with_sales_today(context);
        // Leaves the head office time to queue the members just stamped.
        context.output.pause(context.settings.member_queue_pause_ms);
    }
    send_queued_deletions(context);

    // The entries are read before the members: the clean-up removes exactly these, and whatever the head
    // office queues from now on waits for the next run.
    std::vector<ConsumedQueue::Entry> changes = kMemberQueue.changes(context);
    ResultSet members =
        context.head_office.query(kQueuedEnabledMembers, {{"MCH_NO", context.machine_number}});
    if (members.record_count() > 0) {
        context.progress_maximum(members.record_count());
        for (; !members.eof(); members.next()) {
            context.progress(members.record_number());
            std::string id = members.text("MEMBER_ID");
            guard_row(context, id, [&] {
                hiding_member_secrets(members,
                                      [&] { write_member(context, members, TransferMode::Changes); });
            });
            // Outside the guard: a sub-card that fails ends the terminal's turn and leaves the queue as it
            // is.
            write_sub_cards(context, id);
        }
    }
    if (context.connected) kMemberQueue.consume(context, changes, false);
}

}  // namespace

void send_members(RunContext& context) {
    if (context.output.transfer_mode() == TransferMode::Full)
        send_all_members(context);  // the changed entries stay queued for the next changes-only run
    else
        send_changed_members(context);
}

}  // namespace transfer::members
