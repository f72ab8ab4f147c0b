/*
 * Turns the --serve argument and the console's ini entries into a ListenAddress and
 * ConsoleSettings. check_transport then judges the two together and refuses plain HTTP off
 * loopback, with an error naming the settings to change.
 */
#include "app/web/console_settings.h"

#include <arpa/inet.h>

#include <algorithm>

#include "app/core/ini_file.h"

namespace web {
namespace {

// "a, b c" as {"a", "b", "c"}.
std::vector<std::string> words_of(const std::string& text) {
    // Appending a comma to the text flushes the last word, and runs of separators give no empty
    // words, so "a,, b" yields {"a", "b"}.
    std::vector<std::string> words;
    std::string word;
    for (char c : text + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

}  // namespace

bool ListenAddress::loopback() const {
    if (host == "localhost" || host == "::1") return true;
    in_addr v4{};
    return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

ListenAddress parse_listen_address(const std::string& text) {
    ListenAddress address;
    std::string port = text;
    // A bracketed host ends at "]:", so "[::1]:8080" gives "::1" and "8080". Without brackets the
    // last colon splits the text, and text with no colon keeps the default host and is read whole
    // as the port.
    if (!text.empty() && text.front() == '[') {
        size_t close = text.find("]:");
        if (close == std::string::npos) throw std::invalid_argument("--serve takes [ADDR:]PORT, not '" + text + "'");
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    size_t used = 0;
    int number = 0;
    try {
        number = std::stoi(port, &used);
    } catch (const std::exception&) {
    }
    // used must reach the end of the port text, so "80x" stops at 2 of 3 characters and is
    // refused, as is the empty host of ":80".
    if (address.host.empty() || used != port.size() || number < 0 || number > 65535)
        throw std::invalid_argument("--serve takes [ADDR:]PORT with a port from 1 to 65535 (0: any free port), not '" +
                                    text + "'");
    address.port = number;
    return address;
}

ConsoleSettings read_console_settings(const std::filesystem::path& config_dir) {
    ConsoleSettings settings;
    core::IniFile ini = core::IniFile::load(config_dir / "zendrel.ini");
    settings.certificate = ini.get("console", "Certificate", "");
    settings.private_key = ini.get("console", "PrivateKey", "");
    std::string proxy = ini.get("console", "BehindProxy", "no");
    std::transform(proxy.begin(), proxy.end(), proxy.begin(), ::tolower);
    settings.behind_proxy = proxy == "yes" || proxy == "true" || proxy == "1";
    try {
        // Out-of-range minutes are pulled into 1..720, so "0" gives 1 and "1000" gives 720; text
        // stoi cannot read keeps the default 30.
        settings.session_minutes = std::clamp(std::stoi(ini.get("console", "SessionMinutes", "30")), 1, 720);
    } catch (const std::exception&) {
    }
    settings.chart_js = ini.get("console", "ChartJs", settings.chart_js);
    settings.metrics_token =
        core::IniFile::load(config_dir / "dbxconnections.ini").get("Console", "MetricsToken", "");
    settings.trusted_proxies = words_of(ini.get("console", "TrustedProxies", ""));
    settings.server_names = words_of(ini.get("console", "ServerNames", ""));
    return settings;
}

void check_transport(const ListenAddress& address, const ConsoleSettings& settings) {
    // Either TLS file alone counts as asking for TLS, and then both must be set whatever the
    // address.
    if (settings.tls()) {
        if (settings.certificate.empty() || settings.private_key.empty())
            throw std::runtime_error("TLS needs both [console] Certificate and PrivateKey in zendrel.ini");
        return;
    }
    if (address.loopback()) return;
    if (settings.behind_proxy)
        throw std::runtime_error("[console] BehindProxy=yes serves plain HTTP for a proxy on this machine: listen on "
                                 "loopback (--serve 127.0.0.1:" + std::to_string(address.port) +
                                 ") and let the proxy reach it there, or set [console] Certificate and PrivateKey "
                                 "to serve TLS yourself");
    throw std::runtime_error("the console listens on " + address.host +
                             " without TLS: set [console] Certificate and PrivateKey in zendrel.ini, or "
                             "BehindProxy=yes when a reverse proxy in front of it terminates TLS");
}

}  // namespace web
