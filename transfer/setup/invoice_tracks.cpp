#include <string>

#include "transfer/shared/row_copy.h"
#include "transfer/setup/setup.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::setup {
namespace {

constexpr const char* kInvoiceTracks = "SELECT * FROM INV_WORD ORDER BY YY,MM";
constexpr const char* kMachineElectronicTracks = "SELECT * FROM EINVOICE_WORD WHERE MCH_NO = :MCH_NO";

// A terminal row is found by its period as one text. A NULL year or month joins to NULL, which equals nothing:
// such a row is never found, and the head-office period is added beside it.
RowMatch period(const char* year, const char* month, const std::string& text) {
    return RowMatch{{{{{year, month}, Value(text)}}}};
}

constexpr const char* kTrackColumns[] = {"YY", "MM", "INV_WORD"};
constexpr const char* kElectronicTrackColumns[] = {"MCH_NO", "EYY",    "EMM",      "EWORD",
                                                   "BG_NUM", "ED_NUM", "CHG_DATE", "CHG_USER"};

template <size_t N>
Params fields_of(const ResultSet& row, const char* const (&columns)[N]) {
    Params fields;
    fields.reserve(N);
    for (const char* column : columns) fields.emplace_back(column, row.text(column));
    return fields;
}

std::string period_of(const ResultSet& track) { return track.text("YY") + track.text("MM"); }
std::string electronic_period_of(const ResultSet& track) { return track.text("EYY") + track.text("EMM"); }

}  // namespace

// Every upsert commits before the next lookup, so a later head-office row of the same period overwrites what an
// earlier one wrote.
void send_invoice_tracks(RunContext& context) {
    context.log_terminal(" 發票字軌傳送中...!");
    ResultSet tracks = context.shared_query(kInvoiceTracks);
    upsert_each(context, tracks, "LOC_WORD", period_of, [&](const ResultSet& track) {
        return context.tables().upsert("LOC_WORD", period("YY", "MM", period_of(track)),
                                       fields_of(track, kTrackColumns));
    });

    // Only this machine's electronic tracks; the terminal row of a period is taken over whatever machine it named.
    ResultSet electronic = context.head_office.query(kMachineElectronicTracks, {{"MCH_NO", context.machine_number}});
    upsert_each(context, electronic, "EINVOICE_WORD", electronic_period_of, [&](const ResultSet& track) {
        return context.tables().upsert("EINVOICE_WORD", period("EYY", "EMM", electronic_period_of(track)),
                                       fields_of(track, kElectronicTrackColumns));
    });
}

}  // namespace transfer::setup
