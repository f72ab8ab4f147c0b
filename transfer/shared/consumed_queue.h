#pragma once

#include <functional>
#include <string>
#include <vector>

#include "transfer/database/value.h"
#include "transfer/run_context.h"

namespace transfer {

/// A head-office change queue that is consumed by deletion (PRODUCT_TEMP, MEMBER_TEMP): per machine number
/// (MCH_NO), entries that name a key and a STATE, 'DELETE' for a deletion and anything else for a change.
/// Entries are read with their DB_KEY, and exactly the entries read are consumed: what the head office queues
/// while a transfer runs waits for the next one. Immutable once built, so terminal turns may share one.
class ConsumedQueue {
public:
    struct Entry {
        std::string entry_key;  ///< the entry's DB_KEY
        Value key;              ///< the queued key; NULL stays NULL, so it matches nothing
    };

    /// `table` and `key_column` are fixed names of the system, never outside input.
    ConsumedQueue(std::string table, std::string key_column);

    /// The machine's deletion entries.
    std::vector<Entry> deletions(RunContext& context) const;
    /// The machine's change entries (every STATE but 'DELETE'; a NULL STATE is no change and stays queued).
    std::vector<Entry> changes(RunContext& context) const;
    /// Removes exactly these entries (checked against machine number and state kind too, so a reused record slot
    /// is never hit), a batch per statement, in one head-office transaction: a failure keeps every one queued.
    /// Counted into the tally (`consumed`); a run that writes nothing only counts them.
    void consume(RunContext& context, const std::vector<Entry>& entries, bool deletion_entries) const;

    /// The deletion pass: reads the deletion entries and runs `remove` on the terminal for each. The entries read
    /// are consumed even when a removal fails (a removal the terminal refuses must not block the queue for good),
    /// except when the connection was lost: then the entries not yet done stay queued. A failure is raised after
    /// the consumption, and ends the category.
    void apply_deletions(RunContext& context, const std::function<void(const Entry&)>& remove) const;

private:
    std::string table_;
    std::string deletions_sql_;
    std::string changes_sql_;
    std::string consume_deletions_sql_;
    std::string consume_changes_sql_;

    std::vector<Entry> read(RunContext& context, const std::string& sql) const;
};

}  // namespace transfer
