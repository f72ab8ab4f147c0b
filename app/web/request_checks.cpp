/*
 * Two checks run on incoming console requests. client_address() decides which address a request is
 * attributed to, from the socket peer and X-Forwarded-For. request_origin_problem() decides from
 * the Host and Origin headers whether the console answers at all. Both compare names and addresses
 * as exact strings and use inet_pton to tell a literal address from a name.
 */
#include "app/web/request_checks.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "transfer/database/text_util.h"

namespace web {
namespace {

std::string lower(std::string text) {
    // Goes through unsigned char, so bytes above 127 never reach tolower as negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool listed(const std::vector<std::string>& list, const std::string& address) {
    return std::find(list.begin(), list.end(), address) != list.end();
}

// "name:8080" as "name", "[::1]:8080" as "::1"; the name in lower case.
std::string host_name_of(const std::string& host) {
    // A bracketed IPv6 literal without its closing bracket gives an empty name, which
    // request_origin_problem refuses.
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        return close == std::string::npos ? std::string() : lower(host.substr(1, close - 1));
    }
    size_t colon = host.find(':');
    return lower(colon == std::string::npos ? host : host.substr(0, colon));
}

bool plain_address(const std::string& name) {
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, name.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

}  // namespace

std::string client_address(const std::string& peer, const std::string& forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
    if (!listed(trusted_proxies, peer) || forwarded_for.empty()) return peer;
    // Each proxy appends the address it heard from; the last one a trusted proxy did not add is the client.
    std::vector<std::string> hops;
    std::string hop;
    // The appended comma flushes the last hop; blank hops, as in "a,,b", are dropped.
    for (char c : forwarded_for + ",") {
        if (c == ',') {
            std::string_view trimmed = transfer::trim_blanks(hop);
            if (!trimmed.empty()) hops.emplace_back(trimmed);
            hop.clear();
        } else {
            hop += c;
        }
    }
    // Trusted proxies are skipped from the right, so "A, P" with P trusted yields A. A hop that is
    // not a literal address, such as "unknown", gives the peer instead.
    for (auto it = hops.rbegin(); it != hops.rend(); ++it)
        if (!listed(trusted_proxies, *it)) return plain_address(*it) ? *it : peer;
    return peer;
}

std::string request_origin_problem(const std::string& host, const std::string& origin,
                                   const std::vector<std::string>& server_names, const std::string& this_host) {
    const std::string name = host_name_of(host);
    const std::string own = lower(this_host);
    // With no dot, find gives npos and substr keeps the whole name, so own_short equals own.
    const std::string own_short = own.substr(0, own.find('.'));
    bool known = !name.empty() && (plain_address(name) || name == "localhost" || name == own || name == own_short);
    for (const std::string& allowed : server_names) known = known || lower(allowed) == name;
    if (!known)
        return "the console does not answer for the name '" + name +
               "': add it to [console] ServerNames in zendrel.ini if browsers reach the console by it";
    if (origin.empty()) return {};
    size_t scheme = origin.find("://");
    if (scheme == std::string::npos || lower(origin.substr(scheme + 3)) != lower(host))
        return "a page of another site (" + origin + ") may not act on the console";
    return {};
}

}  // namespace web
