#include "transfer/database/catalog_cache.h"

#include "transfer/database/connection.h"
#include "transfer/database/text_util.h"

namespace transfer {
namespace {

std::string name_key(std::string_view name) { return upper_case(without_trailing_blanks(name)); }

// One statement for the tables, columns, columns with a default and the first column of each index of several
// tables. Plain SQL that InterBase speaks too; the names are bound, once per branch.
std::string catalog_read_sql(size_t tables) {
    std::string names;
    for (size_t i = 0; i < tables; ++i) names += (i ? ", :T" : ":T") + std::to_string(i);
    return "SELECT 'T' AS KIND, RDB$RELATION_NAME AS TABLE_NAME, RDB$RELATION_NAME AS ITEM, "
           "RDB$RELATION_NAME AS DETAIL FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN (" + names + ") "
           "UNION ALL SELECT 'C', RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_NAME FROM RDB$RELATION_FIELDS "
           "WHERE RDB$RELATION_NAME IN (" + names + ") "
           "UNION ALL SELECT 'D', RF.RDB$RELATION_NAME, RF.RDB$FIELD_NAME, RF.RDB$FIELD_NAME "
           "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
           "WHERE RF.RDB$RELATION_NAME IN (" + names + ") "
           "AND (RF.RDB$DEFAULT_SOURCE IS NOT NULL OR F.RDB$DEFAULT_SOURCE IS NOT NULL) "
           "UNION ALL SELECT 'I', I.RDB$RELATION_NAME, I.RDB$INDEX_NAME, S.RDB$FIELD_NAME FROM RDB$INDICES I "
           "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
           "WHERE S.RDB$FIELD_POSITION = 0 AND I.RDB$RELATION_NAME IN (" + names + ")";
}

// One row that stands for every row of catalog_read_sql: their number and a sum of their hashes (Firebird's
// HASH), as text in the same four columns, so that it can ride on the read itself.
std::string catalog_digest_sql(size_t tables) {
    return "SELECT 'F', CAST(CAST(COUNT(*) AS VARCHAR(10)) || ':' || CAST(COALESCE(SUM(MOD(HASH(KIND || '|' || "
           "TABLE_NAME || '|' || ITEM || '|' || DETAIL), 1000000007)), 0) AS VARCHAR(20)) AS VARCHAR(31) CHARACTER SET "
           "UNICODE_FSS), '', '' FROM (" + catalog_read_sql(tables) + ")";
}

// The same read with the engine version and the digest as two more rows: a Firebird server answers them all in
// one round trip, any other server refuses the statement when it prepares it.
std::string catalog_and_version_sql(size_t tables) {
    const std::string version =
        "CAST(RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') AS VARCHAR(31) CHARACTER SET UNICODE_FSS)";
    return catalog_read_sql(tables) + " UNION ALL SELECT 'V', " + version + ", " + version + ", " + version +
           " FROM RDB$DATABASE UNION ALL " + catalog_digest_sql(tables);
}

bool is_connection_loss(const DatabaseError& error) {
    return error.category() == DatabaseError::Category::ConnectionLost;
}

// Every change in one block, each in an autonomous transaction of its own, so each is committed on its own as
// if sent alone: a refused one that is not ignored ends the block with the server's error, and the ones before
// it stay made. The texts travel as parameters; the body reads them as ": S0" so that the client's parameter
// scanner leaves them alone.
std::string change_block(const std::vector<SchemaChange>& changes) {
    std::string header, body;
    for (size_t i = 0; i < changes.size(); ++i) {
        std::string name = "S" + std::to_string(i);
        header += (i ? ", " : "") + name + " VARCHAR(" + std::to_string(changes[i].sql.size()) + ") = :" + name;
        std::string statement = "IN AUTONOMOUS TRANSACTION DO EXECUTE STATEMENT : " + name + ";";
        body += changes[i].failure_ignored ? "BEGIN " + statement + " WHEN ANY DO BEGIN END END\n" : statement + "\n";
    }
    return "EXECUTE BLOCK (" + header + ") AS BEGIN\n" + body + "END";
}

}  // namespace

void CatalogCache::expect(const std::vector<std::string_view>& tables) {
    for (std::string_view table : tables) expected_.insert(name_key(table));
}

bool CatalogCache::has_table(std::string_view table) { return facts(table).exists; }

bool CatalogCache::has_column(std::string_view table, std::string_view column) {
    return facts(table).columns.count(name_key(column)) > 0;
}

bool CatalogCache::has_index(std::string_view table, std::string_view index) {
    return facts(table).indexes.count(name_key(index)) > 0;
}

bool CatalogCache::has_index_leading_with(std::string_view table, std::string_view column) {
    std::string wanted = name_key(column);
    for (const auto& [index, first_column] : facts(table).indexes)
        if (first_column == wanted) return true;
    return false;
}

const std::set<std::string>& CatalogCache::columns_with_defaults(std::string_view table) {
    return facts(table).defaults;
}

const ServerIdentity& CatalogCache::server() {
    if (!server_) server_ = probe_server_version(connection_);
    return *server_;
}

void CatalogCache::forget() {
    known_.clear();
    digest_tables_.clear();
    digest_.clear();
    unconfirmed_ = false;
}

void CatalogCache::forget_if_stale() {
    if (generation_ == connection_.schema_generation()) return;
    forget();
    generation_ = connection_.schema_generation();
}

void CatalogCache::rest() {
    if (digest_.empty() || digest_tables_.size() != known_.size()) return forget();
    unconfirmed_ = true;
}

// One statement and one row instead of the hundreds of the read: a kept attachment's turns find the layout as
// the last turn left it, unless another program changed it.
void CatalogCache::confirm() {
    unconfirmed_ = false;
    Params names;
    for (size_t i = 0; i < digest_tables_.size(); ++i)
        names.emplace_back("T" + std::to_string(i), Value(digest_tables_[i]));
    ResultSet rows = connection_.query(catalog_digest_sql(digest_tables_.size()), names);
    if (rows.eof() || rows.text(1) != digest_) forget();
}

const CatalogCache::TableFacts& CatalogCache::facts(std::string_view table) {
    forget_if_stale();
    if (unconfirmed_) confirm();
    std::string key = name_key(table);
    auto found = known_.find(key);
    if (found != known_.end()) return found->second;
    std::vector<std::string> tables{key};
    for (const std::string& expected : expected_)
        if (expected != key && !known_.count(expected)) tables.push_back(expected);
    read(tables);
    return known_[key];
}

void CatalogCache::read(const std::vector<std::string>& tables) {
    Params names;
    for (size_t i = 0; i < tables.size(); ++i) names.emplace_back("T" + std::to_string(i), Value(tables[i]));
    ResultSet rows;
    bool version_asked = !server_;
    if (version_asked) {
        try {
            rows = connection_.query(catalog_and_version_sql(tables.size()), names);
        } catch (const DatabaseError& error) {
            if (is_connection_loss(error)) throw;
            version_asked = false;
        }
    }
    // A Firebird server adds the digest that lets a kept attachment's next turn skip this read.
    const bool digested = version_asked || (server_ && server_->firebird);
    if (!version_asked)
        rows = connection_.query(digested ? catalog_read_sql(tables.size()) + " UNION ALL " +
                                                catalog_digest_sql(tables.size())
                                          : catalog_read_sql(tables.size()),
                                 names);
    if (version_asked) server_ = ServerIdentity{};  // the version row, when there is one, says more
    // The digest stands for the facts only when this read holds them all.
    const bool holds_all = known_.empty();
    digest_.clear();
    digest_tables_.clear();
    for (const std::string& table : tables) known_[table] = TableFacts{};
    for (; !rows.eof(); rows.next()) {
        std::string kind = rows.text(0);
        if (kind == "V") {
            server_ = identity_of_version(rows.text(1));
            continue;
        }
        if (kind == "F") {
            if (holds_all) {
                digest_ = rows.text(1);
                digest_tables_ = tables;
            }
            continue;
        }
        auto found = known_.find(name_key(rows.text(1)));
        if (found == known_.end()) continue;
        TableFacts& facts = found->second;
        if (kind == "T") facts.exists = true;
        else if (kind == "C") facts.columns.insert(name_key(rows.text(2)));
        else if (kind == "D") facts.defaults.insert(std::string(without_trailing_blanks(rows.text(2))));
        else if (kind == "I") facts.indexes[name_key(rows.text(2))] = name_key(rows.text(3));
    }
}

void CatalogCache::change(const std::vector<SchemaChange>& changes) {
    if (changes.empty()) return;
    // Whatever happens below, what these tables now hold is read again when next asked about, and no statement
    // prepared against an older layout is used again.
    struct Changed {
        CatalogCache& cache;
        const std::vector<SchemaChange>& changes;
        ~Changed() {
            cache.connection_.schema_changed();
            cache.generation_ = cache.connection_.schema_generation();
            for (const SchemaChange& change : changes) cache.known_.erase(name_key(change.table));
        }
    };
    bool in_one_block = changes.size() > 1 && server().firebird;
    Changed changed{*this, changes};
    if (in_one_block) {
        Params texts;
        for (size_t i = 0; i < changes.size(); ++i) texts.emplace_back("S" + std::to_string(i), Value(changes[i].sql));
        connection_.execute(change_block(changes), texts);
        return;
    }
    for (const SchemaChange& change : changes) {
        try {
            connection_.execute(change.sql);
        } catch (const DatabaseError& error) {
            if (!change.failure_ignored || is_connection_loss(error)) throw;
        }
    }
}

}  // namespace transfer
