#include "transfer/shared/table_models.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "transfer/catalog.h"
#include "transfer/database/editable_rows.h"
#include "transfer/database/text_util.h"
#include "transfer/run_context.h"

namespace transfer {
namespace {

using Row = std::vector<Value>;

// Texts as the terminal compares them: trailing blanks do not count. NULL and the empty text read alike, so a
// verification never reports a row only because one side stores nothing as NULL.
std::string_view compared_text(const std::string& text) { return without_trailing_blanks(text); }

constexpr char kSeparator = '\x1f';

// One term's compared text in an index key, its length first, so that no two lists of texts give the same key.
void add_key_part(std::string& key, const std::string& text) {
    std::string_view compared = compared_text(text);
    key += std::to_string(compared.size());
    key += ':';
    key += compared;
}

}  // namespace

struct ModelledTables::Table {
    int category = 0;
    std::vector<std::string> columns;
    std::unordered_map<std::string, size_t, CaseInsensitiveHash, CaseInsensitiveEqual> index;
    std::optional<EditableRows> shape;  // the terminal's column types, for converting as a write would
    std::vector<Row> before;            // as the terminal holds it
    std::vector<Row> rows;              // as the transfer would leave it, in the terminal's order...
    std::vector<bool> gone;             // ...except those removed: kept in place so positions stay valid
    std::vector<bool> touched;          // per row: written by the transfer (appended or edited), not kept
    std::vector<bool> written;          // per column: assigned by some write
    std::vector<std::string> identity;  // declared, or the first upsert's key
    bool identity_declared = false;
    bool removes = false;  // emptied or rows removed: rows the transfer does not send can go
    std::optional<RowMatch> still_applied;  // kept rows a till applies today, when the transfer keeps rows
    std::string not_compared_because;

    // Rows by the texts a match compares, one index per list of compared column lists (a key kind), built on
    // the first match of that kind and kept up to date with every write: a verification of 20,000 products
    // would otherwise scan the table for each of them. Positions are in ascending order, so the first row a
    // key finds is the first in the terminal's order, as a scan would find it.
    struct KeyIndex {
        std::vector<std::vector<size_t>> terms;  // per term, the positions of the columns joined
        std::unordered_map<std::string, std::vector<size_t>> rows;
    };
    std::vector<KeyIndex> key_indexes;

    bool live(size_t position) const { return !gone[position]; }

    size_t column(const std::string& name) {
        auto found = index.find(name);
        if (found != index.end()) return found->second;
        // A column the terminal lacks (the layout change that would add it is not made): kept as given.
        columns.push_back(upper_case(name));
        index.emplace(columns.back(), columns.size() - 1);
        written.push_back(false);
        for (Row& row : before) row.emplace_back();
        for (Row& row : rows) row.emplace_back();
        return columns.size() - 1;
    }

    const Value* field(const Row& row, const std::string& name) const {
        auto found = index.find(name);
        return found == index.end() ? nullptr : &row[found->second];
    }

    bool passes(const Row& row, const MatchTerm& term) const {
        if (term.value.is_null()) return false;
        std::string joined;
        for (const std::string& name : term.columns) {
            const Value* value = field(row, name);
            if (!value || value->is_null()) return false;
            joined += value->text();
        }
        std::string_view have = compared_text(joined);
        std::string wanted_text = term.value.text();
        std::string_view wanted = compared_text(wanted_text);
        switch (term.test) {
            case MatchTerm::Test::Before: return have < wanted;
            case MatchTerm::Test::AtMost: return have <= wanted;
            case MatchTerm::Test::AtLeast: return have >= wanted;
            case MatchTerm::Test::Equal: break;
        }
        return have == wanted;
    }

    bool matches(const Row& row, const RowMatch& match) const {
        for (const std::vector<MatchTerm>& group : match.any_of) {
            bool all = true;
            for (const MatchTerm& term : group) all = all && passes(row, term);
            if (all) return true;
        }
        return false;
    }

    // The key a row files under in `index`, or none when one of its compared columns is NULL (such a row
    // passes no term).
    static std::optional<std::string> key_of(const Row& row, const KeyIndex& index) {
        std::string key;
        for (const std::vector<size_t>& term : index.terms) {
            std::string joined_text;
            for (size_t position : term) {
                if (position >= row.size() || row[position].is_null()) return std::nullopt;
                joined_text += row[position].text();
            }
            add_key_part(key, joined_text);
        }
        return key;
    }

    void file(size_t position, bool add) {
        for (KeyIndex& index : key_indexes) {
            std::optional<std::string> key = key_of(rows[position], index);
            if (!key) continue;
            std::vector<size_t>& filed = index.rows[*key];
            auto at = std::lower_bound(filed.begin(), filed.end(), position);
            if (add && (at == filed.end() || *at != position))
                filed.insert(at, position);
            else if (!add && at != filed.end() && *at == position)
                filed.erase(at);
        }
    }

    // The rows that `match` may name, in order, from the indexes; none when some group of it cannot be
    // looked up (a Before test, a group without terms), and the caller then scans.
    std::optional<std::vector<size_t>> candidates(const RowMatch& match) {
        std::vector<size_t> found;
        for (const std::vector<MatchTerm>& group : match.any_of) {
            if (group.empty()) return std::nullopt;
            std::vector<std::vector<size_t>> terms;
            std::string key;
            bool can_match = true;
            for (const MatchTerm& term : group) {
                if (term.test != MatchTerm::Test::Equal) return std::nullopt;
                if (term.value.is_null()) can_match = false;
                std::vector<size_t> positions;
                for (const std::string& name : term.columns) {
                    auto column = index.find(name);
                    if (column == index.end())
                        can_match = false;
                    else
                        positions.push_back(column->second);
                }
                terms.push_back(std::move(positions));
                if (can_match) add_key_part(key, term.value.text());
            }
            if (!can_match) continue;
            const KeyIndex& filed = key_index(std::move(terms));
            auto hit = filed.rows.find(key);
            if (hit != filed.rows.end()) found.insert(found.end(), hit->second.begin(), hit->second.end());
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    const KeyIndex& key_index(std::vector<std::vector<size_t>> terms) {
        for (const KeyIndex& index : key_indexes)
            if (index.terms == terms) return index;
        KeyIndex& made = key_indexes.emplace_back();
        made.terms = std::move(terms);
        for (size_t position = 0; position < rows.size(); ++position) {
            if (!live(position)) continue;
            if (std::optional<std::string> key = key_of(rows[position], made))
                made.rows[*key].push_back(position);
        }
        return made;
    }

    // The rows `match` names, in order.
    std::vector<size_t> matching(const RowMatch& match) {
        std::vector<size_t> named;
        if (std::optional<std::vector<size_t>> found = candidates(match)) {
            for (size_t position : *found)
                if (live(position) && matches(rows[position], match)) named.push_back(position);
            return named;
        }
        for (size_t position = 0; position < rows.size(); ++position)
            if (live(position) && matches(rows[position], match)) named.push_back(position);
        return named;
    }

    void add_row(Row row) {
        rows.push_back(std::move(row));
        gone.push_back(false);
        touched.push_back(true);
        file(rows.size() - 1, true);
    }

    void remove_row(size_t position) {
        file(position, false);
        gone[position] = true;
    }

    void clear_rows() {
        rows.clear();
        gone.clear();
        touched.clear();
        key_indexes.clear();
    }

    size_t live_rows() const { return static_cast<size_t>(std::count(gone.begin(), gone.end(), false)); }

    std::string joined(const Row& row, const std::vector<size_t>& positions, bool readable_form,
                       const RunContext& context) const {
        std::string out;
        for (size_t i = 0; i < positions.size(); ++i) {
            std::string text(compared_text(row[positions[i]].text()));
            if (readable_form) {
                out += (i ? "/" : "") + context.readable(text);
            } else {
                out += text;
                out += kSeparator;
            }
        }
        return out;
    }
};

// What a group's undo puts back: the rows and what is derived from them. Columns a write added stay (the rows
// are padded to them), as a rolled-back transaction leaves the layout it did not change.
struct ModelledTables::Saved {
    std::vector<Row> rows;
    std::vector<bool> gone;
    std::vector<bool> touched;
    bool removes = false;
};

ModelledTables::ModelledTables(RunContext& context) : context_(context) {}

ModelledTables::~ModelledTables() = default;

ModelledTables::Table& ModelledTables::table(std::string_view name) {
    auto found = tables_.find(name);
    if (found != tables_.end()) return *found->second;
    auto made = std::make_unique<Table>();
    made->category = category_;
    // A table the terminal lacks is one the transfer would create: empty, its columns those written.
    if (table_exists(context_.terminal, name)) {
        ResultSet all = context_.terminal.query("SELECT * FROM " + std::string(name));
        for (const Column& column : all.columns()) {
            made->columns.push_back(column.field.empty() ? column.name : column.field);
            made->index.emplace(made->columns.back(), made->columns.size() - 1);
        }
        made->written.assign(made->columns.size(), false);
        for (; !all.eof(); all.next()) {
            Row row;
            row.reserve(made->columns.size());
            for (int i = 0; i < static_cast<int>(made->columns.size()); ++i) row.push_back(all.value(i));
            made->before.push_back(std::move(row));
        }
        made->rows = made->before;
        made->gone.assign(made->rows.size(), false);
        made->touched.assign(made->rows.size(), false);
        made->shape.emplace(context_.terminal.open_rows(name, "1 = 0"));
    }
    return *tables_.emplace(std::string(name), std::move(made)).first->second;
}

ModelledTables::Table& ModelledTables::changed(std::string_view name, bool emptying) {
    Table& target = table(name);
    if (grouping_ && !saved_.count(name)) {
        // A table about to be emptied gives its rows up rather than copying them: the emptying drops them anyway.
        saved_.emplace(std::string(name),
                       emptying ? std::make_unique<Saved>(Saved{std::move(target.rows), std::move(target.gone),
                                                                std::move(target.touched), target.removes})
                                : std::make_unique<Saved>(Saved{target.rows, target.gone, target.touched,
                                                                target.removes}));
    }
    return target;
}

void ModelledTables::begin_group() {
    grouping_ = true;
    saved_.clear();
}

void ModelledTables::end_group(bool kept) {
    if (!kept) {
        for (auto& [name, saved] : saved_) {
            Table& target = *tables_.find(name)->second;
            target.rows = std::move(saved->rows);
            for (Row& row : target.rows) row.resize(target.columns.size());
            target.gone = std::move(saved->gone);
            target.touched = std::move(saved->touched);
            target.key_indexes.clear();  // rebuilt on the next match, for the columns as they are now
            target.removes = saved->removes;
        }
    }
    grouping_ = false;
    saved_.clear();
}

void ModelledTables::assign(Table& table, Row& row, const Params& fields, bool cut_to_width) {
    // Converted before anything changes, so a value the column cannot take leaves the row as it was.
    std::vector<std::pair<size_t, Value>> converted;
    converted.reserve(fields.size());
    for (const auto& [name, value] : fields) {
        bool typed = table.shape && table.shape->has_column(name);
        converted.emplace_back(table.column(name), typed ? table.shape->converted(name, value) : value);
        const Value& stored = converted.back().second;
        if (!cut_to_width && value.kind() == Value::Kind::Text && stored.kind() == Value::Kind::Text &&
            stored.as_text().size() < value.as_text().size())
            throw DatabaseError("string right truncation: the value of " + name +
                                " is too long for its column");
    }
    if (row.size() < table.columns.size()) row.resize(table.columns.size());
    for (auto& [position, value] : converted) {
        table.written[position] = true;
        row[position] = std::move(value);
    }
}

int ModelledTables::removed_from(Table& table, const RowMatch& match) {
    std::vector<size_t> named = table.matching(match);
    for (size_t position : named) table.remove_row(position);
    table.removes = true;
    return static_cast<int>(named.size());
}

void ModelledTables::empty(std::string_view name, std::string_view) {
    Table& emptied = table(name);
    context_.tally.removed += static_cast<int>(emptied.live_rows());
    changed(name, true);
    emptied.clear_rows();
    emptied.removes = true;
}

void ModelledTables::remove(std::string_view name, const RowMatch& match) {
    context_.tally.removed += removed_from(changed(name), match);
}

ApplyResult ModelledTables::upsert(std::string_view name, const RowMatch& key, const Params& fields) {
    Table& target = changed(name);
    if (!target.identity_declared && target.identity.empty()) target.identity = key.columns();
    std::vector<size_t> named = target.matching(key);
    if (named.empty()) return append(name, fields);
    // Converted on a copy first: a value the column cannot take leaves the row, and its place in the indexes,
    // as they were.
    size_t first = named.front();
    Row edited = target.rows[first];
    assign(target, edited, fields);
    target.file(first, false);
    target.rows[first] = std::move(edited);
    target.touched[first] = true;
    target.file(first, true);
    return ApplyResult::written();
}

ApplyResult ModelledTables::append(std::string_view name, const Params& fields) {
    Table& target = changed(name);
    Row row(target.columns.size());
    assign(target, row, fields);
    target.add_row(std::move(row));
    return ApplyResult::written();
}

ApplyResult ModelledTables::insert(std::string_view name, std::string_view, const Params& fields) {
    Table& target = changed(name);
    Row row(target.columns.size());
    assign(target, row, fields, false);
    target.add_row(std::move(row));
    return ApplyResult::written();
}

ApplyResult ModelledTables::replace(std::string_view name, const RowMatch& key, const Params& fields) {
    Table& target = changed(name);
    if (!target.identity_declared && target.identity.empty()) target.identity = key.columns();
    Row row(target.columns.size());
    assign(target, row, fields);  // a value the column cannot take leaves the old rows, as the transfer does
    removed_from(target, key);
    target.add_row(std::move(row));
    return ApplyResult::written();
}

std::vector<std::string> ModelledTables::columns(std::string_view name) { return table(name).columns; }

void ModelledTables::identify(std::string_view name, const std::vector<std::string>& columns) {
    Table& target = table(name);
    target.identity = columns;
    target.identity_declared = true;
}

void ModelledTables::keep(std::string_view name, const RowMatch& still_applied, std::string_view reason) {
    Table& kept = table(name);
    kept.still_applied = still_applied;
    kept.not_compared_because = reason;
}

void ModelledTables::end_category(const std::vector<std::string>& tables, std::string_view skipped_because) {
    for (const std::string& name : tables) {
        if (tables_.count(name)) continue;
        if (skipped_because.empty()) {
            table(name);
            continue;
        }
        // Not even read: the category had nothing to say about it.
        auto unread = std::make_unique<Table>();
        unread->category = category_;
        unread->not_compared_because = skipped_because;
        tables_.emplace(name, std::move(unread));
    }
}

std::vector<TableDifferences> ModelledTables::differences(size_t samples) const {
    std::vector<TableDifferences> all;
    for (const auto& [name, owned] : tables_) {
        Table& table = *owned;
        TableDifferences found;
        found.category = table.category;
        found.table = name;
        found.extras_possible = table.removes;
        found.not_compared_because = table.not_compared_because;
        auto note = [&](int& count, std::vector<std::string>& keys, const std::string& key) {
            ++count;
            if (keys.size() < samples) keys.push_back(key);
        };
        std::vector<size_t> compared;
        for (size_t i = 0; i < table.written.size(); ++i)
            if (table.written[i]) compared.push_back(i);
        if (compared.empty())
            for (size_t i = 0; i < table.columns.size(); ++i) compared.push_back(i);
        std::vector<size_t> identity;
        for (const std::string& column : table.identity) identity.push_back(table.column(column));
        if (identity.empty()) identity = compared;

        if (table.still_applied)
            for (size_t position = 0; position < table.rows.size(); ++position)
                if (table.live(position) && !table.touched[position] &&
                    table.matches(table.rows[position], *table.still_applied)) {
                    Row padded = table.rows[position];
                    padded.resize(table.columns.size());
                    note(found.stale, found.stale_keys, table.joined(padded, identity, true, context_));
                }
        if (!found.compared()) {
            all.push_back(std::move(found));
            continue;
        }

        // Per key, the rows on each side as compared texts; a key is in sync when both sides hold the same.
        struct Sides {
            std::vector<std::string> terminal, transfer;
            int written = 0;  // rows of the transfer side that the transfer itself writes
            std::string readable;
        };
        std::map<std::string, Sides> by_key;
        auto add = [&](const Row& row, bool on_terminal, bool written) {
            Row padded = row;
            padded.resize(table.columns.size());
            Sides& sides = by_key[table.joined(padded, identity, false, context_)];
            if (sides.readable.empty()) sides.readable = table.joined(padded, identity, true, context_);
            (on_terminal ? sides.terminal : sides.transfer)
                .push_back(table.joined(padded, compared, false, context_));
            if (written) ++sides.written;
        };
        for (const Row& row : table.before) add(row, true, false);
        for (size_t position = 0; position < table.rows.size(); ++position)
            if (table.live(position)) add(table.rows[position], false, table.touched[position]);

        for (auto& [key, sides] : by_key) {
            ++found.rows_compared;
            // A till may read either of two rows under one key. The transfer edits only the first, so the copy
            // it leaves can look just like the terminal: more rows under a key than the transfer itself writes
            // there are a fault of their own, whatever the values.
            bool duplicate = sides.terminal.size() > 1 && static_cast<int>(sides.terminal.size()) > sides.written;
            std::sort(sides.terminal.begin(), sides.terminal.end());
            std::sort(sides.transfer.begin(), sides.transfer.end());
            if (sides.terminal == sides.transfer && !duplicate) continue;
            if (sides.terminal.empty())
                note(found.missing, found.missing_keys, sides.readable);
            else if (sides.transfer.empty())
                note(found.extra, found.extra_keys, sides.readable);
            else if (duplicate)
                note(found.duplicate, found.duplicate_keys, sides.readable);
            else
                note(found.different, found.different_keys, sides.readable);
        }
        all.push_back(std::move(found));
    }
    std::stable_sort(all.begin(), all.end(), [](const TableDifferences& a, const TableDifferences& b) {
        return a.category < b.category;
    });
    return all;
}

}  // namespace transfer
