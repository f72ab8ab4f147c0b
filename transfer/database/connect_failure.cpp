/*
 * Turns a failed attach, or a link that ended, into the operator's reason.
 * classify_connect_failure maps the client's status codes to a ConnectFailure, checking them in a
 * fixed order of precedence. connect_failure_reason then phrases that failure in Traditional
 * Chinese, naming the server as host/port and, for file problems, the path part.
 * client_words_contradict tells when the client's own text should be dropped from the message.
 * Both text helpers fall back to the whole database string when server_of finds no server in it.
 */
#include "transfer/database/connect_failure.h"

#include <ibase.h>

#include <algorithm>

#include "transfer/database/reachability.h"

namespace transfer {

const char* const kServerTextLead = "；原始訊息：";

namespace {

bool holds(const std::vector<long>& codes, long code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// "127.0.0.1/3069", "[::1]/3051": the way a Firebird database string names a server with its port.
std::string server_text(const std::string& database) {
    std::optional<ServerAddress> server = server_of(database);
    if (!server) return database;
    // A host holding a colon is IPv6 and is bracketed so its colons cannot be read as the port
    // separator: host "::1" with port "3051" gives "[::1]/3051".
    const bool v6 = server->host.find(':') != std::string::npos;
    return (v6 ? "[" + server->host + "]" : server->host) + "/" + server->port;
}

// The path part of a database string, for a missing file: what follows the server part.
std::string path_text(const std::string& database) {
    if (database.empty() || !server_of(database)) return database;
    if (database.rfind("inet", 0) == 0) {
        size_t scheme = database.find("://");
        size_t slash = database.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        return slash == std::string::npos ? database : database.substr(slash + 1);
    }
    // The first colon is searched for only after a closing bracket, so an IPv6 host's own colons
    // are skipped; "h:C:\db.fdb" gives "C:\db.fdb".
    size_t close = database.front() == '[' ? database.find(']') : 0;
    size_t colon = database.find(':', close == std::string::npos ? 0 : close);
    return colon == std::string::npos ? database : database.substr(colon + 1);
}

}  // namespace

// The first matching check wins, so a status holding both a login code and a network code is
// reported as WrongPassword; codes matching no check give Other.
ConnectFailure classify_connect_failure(const std::vector<long>& codes, bool waited_out) {
    if (holds(codes, isc_login)) return ConnectFailure::WrongPassword;
    if (holds(codes, isc_net_lookup_err)) return ConnectFailure::NameNotFound;
    if (holds(codes, isc_io_open_err)) return ConnectFailure::DatabaseMissing;
    if (holds(codes, isc_bad_db_format) || holds(codes, isc_io_error)) return ConnectFailure::NotADatabase;
    // After the whole timeout the client calls a server that never spoke "connection rejected".
    if (holds(codes, isc_connect_reject) && waited_out) return ConnectFailure::NoAnswer;
    // The same network error reads as Refused after a quick answer, and as NoAnswer only when the
    // attach used up the whole timeout.
    if (holds(codes, isc_net_connect_err)) return waited_out ? ConnectFailure::NoAnswer : ConnectFailure::Refused;
    return ConnectFailure::Other;
}

bool client_words_contradict(ConnectFailure failure, const std::vector<long>& codes) {
    return failure == ConnectFailure::NoAnswer && holds(codes, isc_connect_reject);
}

// The timeout appears only in the NoAnswer and Stalled texts; Other falls through to a bare
// "cannot connect" line naming the server.
std::string connect_failure_reason(ConnectFailure failure, const std::string& database, int timeout_seconds) {
    const std::string server = server_text(database);
    switch (failure) {
        case ConnectFailure::NoAnswer:
            return "無法連線 " + server + "：" + std::to_string(timeout_seconds) + " 秒內沒有回應（ConnectTimeout）";
        case ConnectFailure::Refused:
            return "無法連線 " + server + "：連線被拒絕，這個埠沒有資料庫伺服器在執行";
        case ConnectFailure::Unreachable:
            return "無法連線 " + server + "：網路無法到達這台主機";
        case ConnectFailure::NameNotFound:
            return "無法連線 " + server + "：找不到這個主機名稱";
        case ConnectFailure::WrongPassword:
            return "無法登入 " + server + "：使用者名稱或密碼錯誤";
        case ConnectFailure::DatabaseMissing:
            return "無法開啟 " + server + " 的資料庫：找不到資料庫檔案 " + path_text(database);
        case ConnectFailure::NotADatabase:
            return "無法開啟 " + server + " 的資料庫：" + path_text(database) + " 不是可讀的資料庫檔案";
        case ConnectFailure::Stalled:
            return "與 " + server + " 的連線中斷：" + std::to_string(timeout_seconds) + " 秒內沒有進展（StallTimeout）";
        case ConnectFailure::Lost:
            return "與 " + server + " 的連線中斷：伺服器不再回應";
        case ConnectFailure::Other:
            break;
    }
    return "無法連線 " + server;
}

}  // namespace transfer
