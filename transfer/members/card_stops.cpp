/*
 * Sends the head office's stopped smart cards to the terminal's SMARTCARD_DATA. When none are
 * stopped, the table is kept whole. Otherwise the table is emptied and refilled one card at a
 * time, keyed by MEMBER_ID.
 */
#include "transfer/members/members.h"
#include "transfer/members/secret_values.h"
#include "transfer/shared/table_replacement.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::members {
namespace {

// Only rows with STOP_YN = 'Y' are read, and the same text serves every terminal through
// shared_query.
constexpr const char* kStoppedCards = "SELECT * FROM SMARTCARD_DATA  WHERE STOP_YN = 'Y' ";
// Empties the terminal's table before replace_table refills it.
constexpr const char* kEmptyStoppedCards = "delete from SMARTCARD_DATA";

}  // namespace

void send_card_stops(RunContext& context) {
    context.log_terminal("預先儲值傳送中...!");
    ResultSet cards = context.shared_query(kStoppedCards);
    context.progress_maximum(cards.record_count());
    // Declares MEMBER_ID as the row key before either branch uses the table.
    context.tables().identify("SMARTCARD_DATA", {"MEMBER_ID"});
    // Without a stopped card the terminal keeps the list it has: cards the till still refuses.
    if (cards.record_count() == 0)
        return context.tables().keep("SMARTCARD_DATA", RowMatch::every_row(),
                                     "a full transfer keeps this table when the head office has no stopped card");
    // Refusals are reported by the card's member, never by its PIN code.
    replace_table(context, "SMARTCARD_DATA", kEmptyStoppedCards, cards, "MEMBER_ID",
                  EmptyResultGauge::SetToZero, [&](const ResultSet& card) {
                      // The card's PIN text is registered first. The append then runs inside
                      // secrets.run, and its result passes through hidden_in.
                      SecretValues secrets;
                      secrets.add(card.text("PIN_CODE"));
                      ApplyResult result = ApplyResult::written();
                      secrets.run([&] {
                          result = secrets.hidden_in(context.tables().append("SMARTCARD_DATA", {
                              {"MEMBER_ID", card.text("MEMBER_ID")},
                              {"PIN_CODE", card.text("PIN_CODE")},
                              {"CR_DATE", card.text("CR_DATE")},
                              {"CHG_DATE", card.text("CHG_DATE")},
                              {"STOP_YN", card.text("STOP_YN")},
                          }));
                      });
                      // result starts as written and holds the append's outcome once run has
                      // called the inner lambda.
                      return result;
                  });
}

}  // namespace transfer::members
