#pragma once

// A head office and an upgraded terminal, fresh for every test, with helpers for members, their queue and the
// lines a transfer wrote.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/category_fixture.h"
#include "transfer/members/members.h"

namespace members_test {

using transfer::TransferMode;
using zendrel_test::kAddress;
using zendrel_test::kMachine;
using zendrel_test::kStore;
using zendrel_test::Rows;

class MembersTest : public zendrel_test::CategoryTest {
  protected:
    /// One head-office member with the columns most tests care about ("<null>" for NULL).
    void add_member(const std::string& id, const std::string& card, const std::string& class_id = "C1",
                    const std::string& discount = "<null>", const std::string& disabled = "False") {
        insert(*head_office, "MEMBER",
               "MEMBER_ID, MEMBER_NAME, CARD_ID, MEMBER_CLASSID, DISCOUNT, DISABLE_FLAG",
               {id, "name " + id, card, class_id, discount, disabled});
    }

    /// A terminal MEMBER row as an earlier transfer left it.
    void add_terminal_member(const std::string& id, const std::string& card,
                             const std::string& name = "old") {
        insert(*terminal, "MEMBER", "MEMBER_ID, CARD_ID, MEMBER_NAME", {id, card, name});
    }

    void add_class(const std::string& id, const std::string& idis) {
        insert(*head_office, "MEMBER_CLASS", "CLASS_ID, IDIS", {id, idis});
    }

    void queue(const std::string& member, const std::string& state, const std::string& machine = kMachine) {
        insert(*head_office, "MEMBER_TEMP", "MCH_NO, MEMBER_ID, STATE", {machine, member, state});
    }

    Rows queue_entries() { return sorted(*head_office, "SELECT MCH_NO, MEMBER_ID, STATE FROM MEMBER_TEMP"); }

    /// MEMBER_ID and MEMBER_NAME of every terminal member, sorted.
    Rows terminal_members() { return sorted(*terminal, "SELECT MEMBER_ID, MEMBER_NAME FROM MEMBER"); }

    std::vector<std::string> data_errors() const {
        std::vector<std::string> found;
        for (const auto& line : output.lines)
            if (line.find("Data Error") != std::string::npos) found.push_back(line);
        return found;
    }

    void send_members(TransferMode mode) { run_category(transfer::members::send_members, mode); }
};

}  // namespace members_test
