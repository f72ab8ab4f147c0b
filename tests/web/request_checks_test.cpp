// Which client a request comes from, and whether the console answers it at all: the Host it names and the page
// it comes from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/web/audit.h"
#include "app/web/console_settings.h"
#include "app/web/request_checks.h"

namespace {

TEST(ClientAddress, OnlyATrustedProxyMayNameTheClient) {
    const std::vector<std::string> proxies = {"127.0.0.1", "10.0.0.5"};
    struct Case {
        const char* peer;
        const char* forwarded_for;
        const char* client;
    };
    for (const Case& c : {
             Case{"192.0.2.7", "", "192.0.2.7"},
             Case{"192.0.2.7", "198.51.100.1", "192.0.2.7"},               // not a proxy: the header is its own word
             Case{"127.0.0.1", "", "127.0.0.1"},                           // the proxy itself
             Case{"127.0.0.1", "198.51.100.1", "198.51.100.1"},
             Case{"127.0.0.1", "203.0.113.9, 198.51.100.1", "198.51.100.1"},  // the client made up the first one
             Case{"127.0.0.1", "198.51.100.1, 10.0.0.5", "198.51.100.1"},   // two proxies in a row
             Case{"127.0.0.1", "not-an-address", "127.0.0.1"},
             Case{"127.0.0.1", " , ", "127.0.0.1"},
         })
        EXPECT_EQ(web::client_address(c.peer, c.forwarded_for, proxies), c.client) << c.peer << " / " << c.forwarded_for;
}

// The Host must be a loopback or literal address, localhost, a configured name, or this machine's
// own name in short or full form, with case ignored; an empty Host is refused. An Origin, when
// sent, must name such a host exactly: "null", a foreign host, or a configured name with more text
// appended are all refused. An empty result means the request is answered.
TEST(RequestOrigin, TheConsoleAnswersForItsOwnNamesAndPagesOnly) {
    const std::vector<std::string> names = {"console.example.com"};
    struct Case {
        const char* host;
        const char* origin;
        bool answered;
    };
    for (const Case& c : {
             Case{"127.0.0.1:8080", "", true},
             Case{"[::1]:8080", "", true},
             Case{"192.0.2.10", "", true},
             Case{"localhost:8080", "", true},
             Case{"POS-HQ", "", true},  // this machine's own name, in any case
             Case{"pos-hq.chain.example:8443", "", true},
             Case{"console.example.com", "https://console.example.com", true},
             Case{"CONSOLE.example.com", "", true},
             Case{"127.0.0.1:8080", "http://127.0.0.1:8080", true},
             Case{"rebound.example:8080", "", false},
             Case{"", "", false},
             Case{"127.0.0.1:8080", "http://rebound.example", false},
             Case{"127.0.0.1:8080", "null", false},
             Case{"console.example.com", "https://console.example.com.evil.example", false},
         })
        EXPECT_EQ(web::request_origin_problem(c.host, c.origin, names, "pos-hq.chain.example").empty(), c.answered)
            << c.host << " / " << c.origin;
}

// Behind a proxy with no certificate, only a loopback listen address passes; with neither a proxy
// nor a certificate, a non-loopback address throws; a certificate and key together allow listening
// on every interface.
TEST(Transport, BehindAProxyWithoutTlsTheConsoleListensOnLoopbackOnly) {
    web::ConsoleSettings behind;
    behind.behind_proxy = true;
    EXPECT_NO_THROW(web::check_transport(web::parse_listen_address("127.0.0.1:8088"), behind));
    EXPECT_THROW(web::check_transport(web::parse_listen_address("0.0.0.0:8088"), behind), std::runtime_error);
    web::ConsoleSettings plain;
    EXPECT_THROW(web::check_transport(web::parse_listen_address("192.0.2.10:8088"), plain), std::runtime_error);
    web::ConsoleSettings secure;
    secure.certificate = "/etc/zendrel/console.crt";
    secure.private_key = "/etc/zendrel/console.key";
    EXPECT_NO_THROW(web::check_transport(web::parse_listen_address("0.0.0.0:8443"), secure));
}

// A name that is an account is quoted, with a line end written as backslash-n so it cannot start a
// forged log line; any other name, which might be a mistyped password, is replaced by fixed words.
TEST(Audit, NamesThatAreNoAccountNeverReachTheLog) {
    EXPECT_EQ(web::audit_name("anna", true), "'anna'");
    EXPECT_EQ(web::audit_name("my-secret-password", false), "an unknown name");
    EXPECT_EQ(web::audit_name("a\nzendrel-cli: forged", true), "'a\\nzendrel-cli: forged'");
}

// No key mode is set, so the description reads key mode both; the checked indices 0 and 1 pick
// both terminals, whose machine numbers appear as given, trailing space included.
TEST(Audit, AnActionSaysWhatItAsksForAndOnWhichTerminals) {
    web::RunRequest request;
    request.purpose = transfer::RunPurpose::Verify;
    request.mode = transfer::TransferMode::Full;
    request.terminals = {{"127.0.0.1/3051", "0001", "S01,[A]"}, {"127.0.0.1/3052", "0002 ", "S01,[B]"}};
    request.checked = {0, 1};
    request.categories = {0, 9};
    request.user = "anna";
    EXPECT_EQ(web::describe_action(request, transfer::TextCodec("CP950")),
              "'anna' started a verify (full, key mode both) of categories 0, 9 on 2 terminal(s): 0001, 0002 ");
}

}  // namespace
