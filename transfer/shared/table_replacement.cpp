#include "transfer/shared/table_replacement.h"

#include <memory>
#include <string>
#include <vector>

#include "transfer/database/catalog_cache.h"
#include "transfer/shared/row_guard.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer {
namespace {

// Beyond these a replacement goes row by row: a block's values travel in one message of at most 64 KB, and a
// statement may name a table at most 255 times.
constexpr size_t kMostRowsInOneBlock = 200;
constexpr size_t kMostBlockBytes = 48 * 1024;

// What a row writer asks of the terminal, kept instead of done: the replacement goes as one block when every
// write is a plain insert into the table replaced. Anything else ends the collecting before the terminal is
// touched, and the replacement goes row by row.
class CollectedInserts final : public TerminalTables {
public:
    struct NotCollectable {};

    explicit CollectedInserts(std::string_view table) : table_(table) {}
    std::vector<Params> rows;

    void empty(std::string_view, std::string_view) override { throw NotCollectable{}; }
    void remove(std::string_view, const RowMatch&) override { throw NotCollectable{}; }
    ApplyResult upsert(std::string_view, const RowMatch&, const Params&) override { throw NotCollectable{}; }
    ApplyResult append(std::string_view, const Params&) override { throw NotCollectable{}; }
    ApplyResult replace(std::string_view, const RowMatch&, const Params&) override { throw NotCollectable{}; }
    std::vector<std::string> columns(std::string_view) override { throw NotCollectable{}; }
    void identify(std::string_view, const std::vector<std::string>&) override {}
    void keep(std::string_view, const RowMatch&, std::string_view) override { throw NotCollectable{}; }
    bool writes() const override { return true; }
    ApplyResult insert(std::string_view table, std::string_view, const Params& fields) override {
        if (table != table_) throw NotCollectable{};
        rows.push_back(fields);
        return ApplyResult::written();
    }

private:
    std::string table_;
};

// The writer's calls go to `collector` while this lives, and a write it would make on the terminal connection
// itself raises instead; the context's own tables and the connection's state come back whatever happens.
class TablesSwapped {
public:
    TablesSwapped(RunContext& context, std::shared_ptr<TerminalTables> collector)
        : context_(context), saved_(context.terminal_tables), refused_(context.terminal.writes_refused()) {
        context_.terminal_tables = std::move(collector);
        context_.terminal.refuse_writes(true);
    }
    ~TablesSwapped() {
        context_.terminal_tables = saved_;
        context_.terminal.refuse_writes(refused_);
    }
    TablesSwapped(const TablesSwapped&) = delete;
    TablesSwapped& operator=(const TablesSwapped&) = delete;

private:
    RunContext& context_;
    std::shared_ptr<TerminalTables> saved_;
    bool refused_;
};

size_t value_bytes(const Value& value) { return value.kind() == Value::Kind::Text ? value.as_text().size() + 4 : 12; }

// The table's emptying statement and every insert in one EXECUTE BLOCK that hands back how many rows the emptying
// removed: one round trip, committed by the server as the block ends, and all or nothing like any statement. The
// values are the block's parameters, typed by their columns; the body reads them as ": Z0_1" so that the client's
// parameter scanner leaves the body alone.
std::string replacement_block(std::string_view table, std::string_view empty_sql, const std::vector<Params>& rows,
                              Params& params) {
    std::string header, body;
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string names, values;
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& column = rows[r][c].first;
            std::string name = "Z" + std::to_string(r) + "_" + std::to_string(c);
            header += (header.empty() ? "" : ", ") + name + " TYPE OF COLUMN " + std::string(table) + "." + column +
                      " = :" + name;
            names += (c ? "," : "") + column;
            values += (c ? ",: " : ": ") + name;
            params.emplace_back(name, rows[r][c].second);
        }
        body += "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + values + ");\n";
    }
    return "EXECUTE BLOCK " + (header.empty() ? std::string() : "(" + header + ") ") +
           "RETURNS (ROWS_REMOVED INTEGER) AS BEGIN\n" + std::string(empty_sql) +
           ";\nROWS_REMOVED = ROW_COUNT;\n" + body + "SUSPEND;\nEND";
}

// The whole replacement in one round trip, where the terminal is a Firebird server and every row is a plain
// insert. False when it cannot go so, or when the terminal refused the block (a row it will not take): the
// replacement then goes row by row, which names the refused rows and keeps the rest, as ever.
bool replaced_in_one_block(RunContext& context, std::string_view table, std::string_view empty_sql, ResultSet& rows,
                           EmptyResultGauge gauge, const RowWriter& write) {
    const ServerIdentity* server = context.terminal.catalog().known_server();
    if (!context.writes() || context.settings.classic_terminal_writes || !server || !server->firebird ||
        static_cast<size_t>(rows.record_count()) > kMostRowsInOneBlock)
        return false;
    auto collector = std::make_shared<CollectedInserts>(table);
    try {
        TablesSwapped swapped(context, collector);
        for (rows.first(); !rows.eof(); rows.next()) (void)write(rows);
    } catch (const CollectedInserts::NotCollectable&) {
        return false;
    } catch (const WriteForbidden&) {
        // The writer wrote on the connection itself, which refuses writes while the rows are collected (a real
        // dry run never gets here): it goes row by row.
        return false;
    } catch (const DatabaseError& error) {
        // A writer that writes by other ways than the context's tables met the refusal; any other fault of the
        // writer's meets it again on the row-by-row way, which deals with it as ever.
        if (error.category() == DatabaseError::Category::ConnectionLost) throw;
        return false;
    }
    if (collector->rows.size() != static_cast<size_t>(rows.record_count())) return false;
    size_t bytes = 0;
    for (const Params& row : collector->rows)
        for (const auto& field : row) bytes += value_bytes(field.second);
    if (bytes > kMostBlockBytes) return false;
    Params params;
    std::string block = replacement_block(table, empty_sql, collector->rows, params);
    long removed = 0;
    try {
        removed = context.terminal.execute_counting_block(block, params);
    } catch (const DatabaseError& error) {
        if (error.category() == DatabaseError::Category::ConnectionLost) throw;
        return false;
    }
    context.tally.removed += static_cast<int>(removed);
    if (rows.record_count() > 0 || gauge == EmptyResultGauge::SetToZero) context.progress_maximum(rows.record_count());
    for (rows.first(); !rows.eof(); rows.next()) context.progress(rows.record_number());
    context.tally.sent += rows.record_count();
    return true;
}

}  // namespace

void replace_table(RunContext& context, std::string_view table, std::string_view empty_sql, ResultSet& rows,
                   std::string_view key_column, EmptyResultGauge gauge, const RowWriter& write) {
    if (replaced_in_one_block(context, table, empty_sql, rows, gauge, write)) return;
    TablesTransaction transaction(context);
    context.tables().empty(table, empty_sql);
    if (rows.record_count() > 0 || gauge == EmptyResultGauge::SetToZero) context.progress_maximum(rows.record_count());
    bool has_key = !key_column.empty() && rows.has_column(key_column);
    int written = 0;
    std::string last_reason;
    for (rows.first(); !rows.eof(); rows.next()) {
        context.progress(rows.record_number());
        ApplyResult result = write(rows);
        if (result)
            ++written;
        else
            last_reason = result.reason();
        note_write(context, result, table, has_key ? rows.text(key_column) : std::string());
    }
    if (rows.record_count() > 0 && written == 0) {
        // Every row refused means the terminal cannot take this table (a column it lacks, say), not that the
        // head office has nothing: committing would leave the tills an empty table. The transaction rolls back.
        context.log_data_error(table);
        context.report_detail(std::string(table) + ": the terminal refused all " +
                              std::to_string(rows.record_count()) + " rows, so it keeps its previous table (" +
                              context.terminal.codec().to_utf8(last_reason) + ")");
        return;
    }
    transaction.commit();
}

}  // namespace transfer
