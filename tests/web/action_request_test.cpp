// What an action posted by a page asks for: every body checked whole before anything starts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/web/action_request.h"
#include "transfer/category_table.h"

namespace {

using nlohmann::json;

// The head office's list: a CHAR key pads its machine numbers, and one is written in Big5 (CP950 bytes).
const std::vector<transfer::TerminalEntry> kTerminals = {
    {"127.0.0.1/3051", "0001 ", "S01,[A]"},
    {"127.0.0.1/3052", "0002", "S01,[B]"},
    {"127.0.0.1/3053", "\xA5\x78\xA5\x5F", "S02,[C]"},  // 台北 in CP950
};

// Reads a body against the fixed three-terminal list. The codec is what lets a machine number sent
// as UTF-8 text match the CP950-encoded entry.
web::RunRequest read(const std::string& body) {
    return web::read_action(json::parse(body), kTerminals, transfer::TextCodec("CP950"));
}

struct Refused {
    const char* body;
    const char* says;  // a piece of the reason
};

class RefusedAction : public ::testing::TestWithParam<Refused> {};

// Each body must throw std::invalid_argument with a message containing says, and a body that is
// accepted fails the test.
TEST_P(RefusedAction, IsRefusedWithItsReason) {
    try {
        read(GetParam().body);
        FAIL() << "accepted: " << GetParam().body;
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().says), std::string::npos) << error.what();
    }
}

// Each body breaks one rule: not an object, an unknown field, a bad or missing action, a mode that
// contradicts the action or has the wrong type, a bad key_mode, a terminal list that is empty, not
// a list of strings or names an unknown machine, or a category list that is out of range, of the
// wrong type or empty.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedAction,
    ::testing::Values(Refused{R"([])", "JSON object"},
                      Refused{R"({"action": "full", "terminals": ["0001"], "user": "x"})", "unknown field 'user'"},
                      Refused{R"({"action": "delete", "terminals": ["0001"]})", "action is one of"},
                      Refused{R"({"terminals": ["0001"]})", "action is one of"},
                      Refused{R"({"action": "changes", "terminals": ["0001"], "mode": "full"})", "changes-only"},
                      Refused{R"({"action": "full", "terminals": ["0001"], "mode": "changes"})", "mode full"},
                      Refused{R"({"action": "full", "terminals": ["0001"], "mode": 1})", "mode is full or changes"},
                      Refused{R"({"action": "full", "terminals": ["0001"], "key_mode": "id"})", "key_mode"},
                      Refused{R"({"action": "full", "terminals": []})", "list of machine numbers"},
                      Refused{R"({"action": "full", "terminals": "0001"})", "list of machine numbers"},
                      Refused{R"({"action": "full", "terminals": [1]})", "list of machine numbers"},
                      Refused{R"({"action": "full", "terminals": ["0009"]})", "no terminal 0009"},
                      Refused{R"({"action": "full", "terminals": ["0001"], "categories": [15]})", "category table"},
                      Refused{R"({"action": "full", "terminals": ["0001"], "categories": [-1]})", "category table"},
                      Refused{R"({"action": "full", "terminals": ["0001"], "categories": ["0"]})", "category table"},
                      Refused{R"({"action": "full", "terminals": ["0001"], "categories": 3})", "list of category"},
                      Refused{R"({"action": "full", "terminals": ["0001"], "categories": []})", "at least one"}));

// Trailing spaces are ignored on both sides: "0001" finds "0001 " and "0002  " finds "0002". The
// UTF-8 name finds the CP950 entry, which gives checked {0, 1, 2}. With no mode, key_mode or
// categories given, the mode follows the action, key mode is Both and every category is taken.
// terminals holds the whole list, and checked holds the chosen indexes.
TEST(Action, NamesTerminalsByTheirMachineNumbersAsPeopleWriteThem) {
    web::RunRequest request = read(R"({"action": "changes", "terminals": ["0001", "台北", "0002  "]})");
    EXPECT_EQ(request.checked, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(request.purpose, transfer::RunPurpose::Transfer);
    EXPECT_EQ(request.mode, transfer::TransferMode::Changes);
    EXPECT_EQ(request.key_mode, transfer::KeyMode::Both);
    EXPECT_EQ(request.terminals.size(), kTerminals.size());
    EXPECT_EQ(static_cast<int>(request.categories.size()), transfer::category_count());
}

// full maps to a full transfer, verify to a verification with the mode it names, and dry-run to a
// dry run that defaults to changes-only. key_mode values "barcode" and "number" choose Barcode and
// ProductNumber.
TEST(Action, EachActionIsTheRunItNames) {
    struct Case {
        const char* body;
        transfer::RunPurpose purpose;
        transfer::TransferMode mode;
        transfer::KeyMode key_mode;
    };
    for (const Case& c : {
             Case{R"({"action": "full", "terminals": ["0002"], "key_mode": "barcode"})", transfer::RunPurpose::Transfer,
                  transfer::TransferMode::Full, transfer::KeyMode::Barcode},
             Case{R"({"action": "verify", "terminals": ["0002"], "mode": "full"})", transfer::RunPurpose::Verify,
                  transfer::TransferMode::Full, transfer::KeyMode::Both},
             Case{R"({"action": "dry-run", "terminals": ["0002"], "key_mode": "number"})",
                  transfer::RunPurpose::DryRun, transfer::TransferMode::Changes, transfer::KeyMode::ProductNumber},
         }) {
        web::RunRequest request = read(c.body);
        EXPECT_EQ(request.purpose, c.purpose) << c.body;
        EXPECT_EQ(request.mode, c.mode) << c.body;
        EXPECT_EQ(request.key_mode, c.key_mode) << c.body;
    }
    // Repeated categories are not refused but collapse into the set, so [3, 9, 3] gives {3, 9}.
    EXPECT_EQ(read(R"({"action": "full", "terminals": ["0002"], "categories": [3, 9, 3]})").categories,
              (std::set<int>{3, 9}));
}

// The loop adds kMostTerminalsPerAction + 1 entries, all the same machine number, and they are
// refused, so the limit counts names as sent, not distinct terminals.
TEST(Action, AskingForMoreTerminalsThanAnActionMayNameIsRefused) {
    json body = {{"action", "changes"}, {"terminals", json::array()}};
    for (int i = 0; i <= web::kMostTerminalsPerAction; ++i) body["terminals"].push_back("0001");
    EXPECT_THROW(web::read_action(body, kTerminals, transfer::TextCodec("CP950")), std::invalid_argument);
}

}  // namespace
