/*
 * Turns a console action's JSON body into a RunRequest for the given terminal list, throwing
 * std::invalid_argument with a message at the first thing it cannot accept. The checks run in a
 * fixed order: unknown keys, the action, an optional mode that must agree with the action, an
 * optional key_mode, the terminals (matched to positions in `terminals`), then the categories,
 * which default to the whole category table.
 */
#include "app/web/action_request.h"

#include <algorithm>
#include <stdexcept>

#include "transfer/category_table.h"
#include "transfer/machine_number.h"

namespace web {

RunRequest read_action(const nlohmann::json& body, const std::vector<transfer::TerminalEntry>& terminals,
                       const transfer::TextCodec& codec) {
    if (!body.is_object()) throw std::invalid_argument("the body is a JSON object");
    // Any key outside the five accepted ones is refused rather than ignored, so a misspelled field
    // cannot pass unnoticed.
    for (const auto& [key, value] : body.items())
        if (key != "action" && key != "terminals" && key != "categories" && key != "mode" && key != "key_mode")
            throw std::invalid_argument("unknown field '" + key + "'");
    RunRequest request;
    request.terminals = terminals;
    // A missing or non-string action becomes empty and falls through to the error below.
    std::string action = body.contains("action") && body["action"].is_string() ? body["action"].get<std::string>() : "";
    if (action == "changes") {
        request.mode = transfer::TransferMode::Changes;
    } else if (action == "full") {
        request.mode = transfer::TransferMode::Full;
    } else if (action == "verify") {
        // verify and dry-run set only the purpose, so the mode stays at RunRequest's default
        // unless a mode field is given.
        request.purpose = transfer::RunPurpose::Verify;
    } else if (action == "dry-run") {
        request.purpose = transfer::RunPurpose::DryRun;
    } else {
        throw std::invalid_argument("action is one of changes, full, verify, dry-run");
    }
    if (body.contains("mode")) {
        if (body["mode"] == "full")
            request.mode = transfer::TransferMode::Full;
        else if (body["mode"] == "changes")
            request.mode = transfer::TransferMode::Changes;
        else
            throw std::invalid_argument("mode is full or changes");
        // For example, action changes with mode full is refused, while action verify accepts
        // either mode.
        if (action == "changes" && request.mode == transfer::TransferMode::Full)
            throw std::invalid_argument("send changes is a changes-only transfer");
        if (action == "full" && request.mode == transfer::TransferMode::Changes)
            throw std::invalid_argument("a full transfer has mode full");
    }
    if (body.contains("key_mode")) {
        if (body["key_mode"] == "number")
            request.key_mode = transfer::KeyMode::ProductNumber;
        else if (body["key_mode"] == "barcode")
            request.key_mode = transfer::KeyMode::Barcode;
        else if (body["key_mode"] == "both")
            request.key_mode = transfer::KeyMode::Both;
        else
            throw std::invalid_argument("key_mode is number, barcode or both");
    }
    // Between one and kMostTerminalsPerAction entries are accepted; an empty list is refused like
    // a wrong type.
    if (!body.contains("terminals") || !body["terminals"].is_array() || body["terminals"].empty() ||
        body["terminals"].size() > kMostTerminalsPerAction)
        throw std::invalid_argument("terminals is a list of machine numbers");
    // Each machine number decoded once, not once per number asked for; the first of equal numbers answers.
    std::vector<transfer::MachineNumber> numbers;
    numbers.reserve(terminals.size());
    for (const transfer::TerminalEntry& terminal : terminals) numbers.emplace_back(terminal.machine_number, codec);
    for (const auto& wanted : body["terminals"]) {
        if (!wanted.is_string()) throw std::invalid_argument("terminals is a list of machine numbers");
        const std::string typed = wanted.get<std::string>();
        auto found = std::find_if(numbers.begin(), numbers.end(),
                                  [&](const transfer::MachineNumber& number) { return number.named_by(typed); });
        if (found == numbers.end()) throw std::invalid_argument("no terminal " + typed + " in MCH_ITEM");
        // request.terminals is a copy of the same list, so these positions line up with it; as a
        // set, checked holds a number named twice only once.
        request.checked.insert(static_cast<int>(found - numbers.begin()));
    }
    if (body.contains("categories")) {
        if (!body["categories"].is_array()) throw std::invalid_argument("categories is a list of category numbers");
        for (const auto& category : body["categories"]) {
            bool known = false;
            // A non-integer never matches, so it is refused before get<int> below is reached.
            for (const transfer::CategoryEntry& entry : transfer::category_table())
                known = known || (category.is_number_integer() && category.get<long>() == entry.number);
            if (!known) throw std::invalid_argument("categories are numbers of the category table");
            request.categories.insert(category.get<int>());
        }
    } else {
        for (const transfer::CategoryEntry& entry : transfer::category_table()) request.categories.insert(entry.number);
    }
    // Reached with an explicit empty categories list, or when the category table itself is empty.
    if (request.categories.empty()) throw std::invalid_argument("choose at least one category");
    return request;
}

}  // namespace web
