#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transfer/database/apply_result.h"
#include "transfer/database/connection.h"

namespace transfer {

struct RunContext;

/// One test of a row match: the text of `columns` joined (SQL `||`) equals `value`, or, for `Before`, sorts
/// before it (`AtMost`: before or equal, `AtLeast`: equal or after). SQL's rules hold: trailing blanks do not count, case does, and NULL passes no test.
struct MatchTerm {
    enum class Test { Equal, Before, AtMost, AtLeast };
    std::vector<std::string> columns;  ///< fixed names of the system, never outside input
    Value value;
    Test test = Test::Equal;
};

/// Which rows of a terminal table a write names: those that pass every term of at least one group.
struct RowMatch {
    std::vector<std::vector<MatchTerm>> any_of;

    /// Rows whose columns equal the values: `RowMatch::where({{"ID_NO", id}})`.
    static RowMatch where(const Params& equal_columns);
    /// Every row of the table.
    static RowMatch every_row() { return RowMatch{{{}}}; }
    /// Rows that match this or `other`.
    RowMatch operator||(const RowMatch& other) const;

    /// The WHERE part for the terminal, values bound as :ZK0, :ZK1, ... in `params`.
    std::string condition(Params& params) const;
    /// The columns the match names, in order and without repeats: what identifies a row it writes.
    std::vector<std::string> columns() const;
};

/// Every row write a data category makes on a terminal goes through here: what it writes is described once (the
/// table, the key, the mapped fields), and the run's purpose decides what becomes of it. A transfer writes it;
/// a dry run and a verification apply it to an in-memory copy of the terminal's tables, to count it or to compare
/// the result with what the terminal holds. The group a caller opens with `Transaction` on the terminal
/// connection stays its own business: nothing here commits.
///
/// Rows removed are counted into the context's tally (`removed`) whatever the purpose, so a dry run's counts and
/// a transfer's compare one to one.
class TerminalTables {
public:
    virtual ~TerminalTables() = default;

    /// Empties `table` with its own emptying statement `empty_sql` (a fixed text).
    virtual void empty(std::string_view table, std::string_view empty_sql) = 0;
    /// Removes the rows `match` names.
    virtual void remove(std::string_view table, const RowMatch& match) = 0;
    /// Edits the first row `key` names, or appends one when there is none, with `fields` assigned in order. A
    /// refusal is reported, not raised.
    virtual ApplyResult upsert(std::string_view table, const RowMatch& key, const Params& fields) = 0;
    /// Appends a row with `fields` assigned in order. A refusal is reported, not raised.
    virtual ApplyResult append(std::string_view table, const Params& fields) = 0;
    /// Inserts a row with its own statement `insert_sql` (a fixed text whose markers are the names of `fields`):
    /// the server converts the values, and one too long for its column is an error that is raised, where
    /// `append` would cut it. A refusal is reported.
    virtual ApplyResult insert(std::string_view table, std::string_view insert_sql, const Params& fields) = 0;
    /// Removes the rows `key` names and appends the one row that stands for them from now on (not counted as
    /// removed). A refused new row is reported; the caller's transaction decides whether the removal stays.
    virtual ApplyResult replace(std::string_view table, const RowMatch& key, const Params& fields) = 0;
    /// The table's column names in the terminal's order (for copies by position); empty when it has none yet.
    virtual std::vector<std::string> columns(std::string_view table) = 0;
    /// Names the columns that identify a row of `table` when two sides are compared (a product's key under the
    /// key mode); without it the key of the table's first upsert, else every column written.
    virtual void identify(std::string_view table, const std::vector<std::string>& columns) = 0;
    /// A full transfer leaves rows of `table` as the terminal holds them, although the head office may no longer
    /// hold them as current: those it does not write itself, of which `still_applied` names the ones a till still
    /// applies today. With a `reason`, it leaves the whole table so (the head office has nothing to replace it
    /// with) and a verification does not compare it. Only a verification takes note: it warns of such rows.
    virtual void keep(std::string_view table, const RowMatch& still_applied, std::string_view reason = {}) = 0;
    /// True when rows reach the terminal for real: only then may a transfer change the terminal's layout
    /// (create a table, add a column or an index) or consume a head-office queue.
    virtual bool writes() const = 0;
    /// Writes from here to `end_group` stand or fall together, as the caller's terminal transaction does. A
    /// transfer leaves that to the transaction; a copy in memory keeps what it needs to undo them.
    virtual void begin_group() {}
    /// Ends the group: its writes stay when `kept`, else they are undone as the transaction's rollback undoes them.
    virtual void end_group(bool kept) { (void)kept; }
};

/// One terminal transaction whose writes go through the context's tables: committed, or rolled back with its
/// writes undone in a copy in memory as well and its rows taken out of the tally again (counts follow what was
/// committed; refusals stay counted, they happened).
class TablesTransaction {
public:
    explicit TablesTransaction(RunContext& context);
    ~TablesTransaction();
    TablesTransaction(const TablesTransaction&) = delete;
    TablesTransaction& operator=(const TablesTransaction&) = delete;

    void commit();

private:
    RunContext& context_;
    Transaction transaction_;
    int sent_before_;
    int removed_before_;
    bool committed_ = false;
};

/// The transfer's own: every call is the terminal write it describes.
class WrittenTables final : public TerminalTables {
public:
    explicit WrittenTables(RunContext& context);
    ~WrittenTables() override;

    void empty(std::string_view table, std::string_view empty_sql) override;
    void remove(std::string_view table, const RowMatch& match) override;
    ApplyResult upsert(std::string_view table, const RowMatch& key, const Params& fields) override;
    ApplyResult append(std::string_view table, const Params& fields) override;
    ApplyResult insert(std::string_view table, std::string_view insert_sql, const Params& fields) override;
    ApplyResult replace(std::string_view table, const RowMatch& key, const Params& fields) override;
    std::vector<std::string> columns(std::string_view table) override;
    void identify(std::string_view, const std::vector<std::string>&) override {}
    void keep(std::string_view, const RowMatch&, std::string_view) override {}
    bool writes() const override { return true; }

private:
    RunContext& context_;
    struct Appenders;
    std::unique_ptr<Appenders> appenders_;  // per table, opened on no row: appends need the columns only

    EditableRows& appender(std::string_view table);
};

}  // namespace transfer
