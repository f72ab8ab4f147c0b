#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/shared/table_differences.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer {

/// The terminal's tables as a dry run and a verification see them: each table a category touches is read whole
/// once (one query, whatever its size), and from then on every write a category describes is applied to that
/// copy in memory, converted as the terminal would convert it, and counted as the transfer counts it. The
/// terminal itself is never written. Lives for one terminal's turn, so later categories see what earlier ones
/// would have left (bundle sales remove the products that a pack barcode shadows).
class ModelledTables final : public TerminalTables {
public:
    explicit ModelledTables(RunContext& context);
    ~ModelledTables() override;

    /// The category whose writes follow (kAlwaysRuns for the every-terminal step): a table belongs to the
    /// category that touches it first.
    void begin_category(int category) { category_ = category; }
    /// Every table touched so far, compared with what the terminal holds; at most `samples` keys of each kind.
    std::vector<TableDifferences> differences(size_t samples = 3) const;

    void empty(std::string_view table, std::string_view empty_sql) override;
    void remove(std::string_view table, const RowMatch& match) override;
    ApplyResult upsert(std::string_view table, const RowMatch& key, const Params& fields) override;
    ApplyResult append(std::string_view table, const Params& fields) override;
    ApplyResult insert(std::string_view table, std::string_view insert_sql, const Params& fields) override;
    ApplyResult replace(std::string_view table, const RowMatch& key, const Params& fields) override;
    std::vector<std::string> columns(std::string_view table) override;
    void identify(std::string_view table, const std::vector<std::string>& columns) override;
    void keep(std::string_view table, const RowMatch& still_applied, std::string_view reason) override;
    bool writes() const override { return false; }
    void begin_group() override;
    void end_group(bool kept) override;

    /// The running category is over: each of its `tables` that it did not touch is accounted for all the same,
    /// as not compared because of `skipped_because` when the category was skipped, else as the transfer would
    /// leave it (as it is).
    void end_category(const std::vector<std::string>& tables, std::string_view skipped_because);

private:
    struct Table;
    struct Saved;
    RunContext& context_;
    int category_ = 0;
    std::map<std::string, std::unique_ptr<Table>, std::less<>> tables_;
    bool grouping_ = false;
    std::map<std::string, std::unique_ptr<Saved>, std::less<>> saved_;  // in a group: each changed table as it was

    Table& table(std::string_view name);
    /// The table a write is about to change, saved first when a group may have to undo it.
    Table& changed(std::string_view name, bool emptying = false);
    int removed_from(Table& table, const RowMatch& match);
    void assign(Table& table, std::vector<Value>& row, const Params& fields, bool cut_to_width = true);
};

}  // namespace transfer
