#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace web {

/// What an account may do on the console: a viewer looks, an operator also starts runs.
enum class Role { Viewer, Operator };

std::string role_name(Role role);
/// "viewer" or "operator"; nullopt for anything else.
std::optional<Role> role_named(const std::string& name);

/// A name or password the accounts file does not take; the message says what is wanted.
struct AccountError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// The console's accounts: a JSON file in the state folder, readable by its owner only, holding per account
/// its role and its password as an Argon2id hash (libsodium crypto_pwhash_str), never the password itself. Read
/// afresh at each login, so accounts changed by `zendrel-cli --console-account` count without a restart.
class Accounts {
public:
    static constexpr const char* kFileName = "zendrel-console-accounts.json";

    explicit Accounts(std::filesystem::path file) : file_(std::move(file)) {}

    /// Adds the account or gives it a new role and password. Raises AccountError for a name other than 1–64
    /// letters, digits, '.', '_' or '-', or a password shorter than 10 characters; std::runtime_error when the
    /// file cannot be written.
    void set(const std::string& name, Role role, const std::string& password) const;
    /// Removes the account; false when there was none.
    bool remove(const std::string& name) const;
    /// Every account's name and role, by name.
    std::vector<std::pair<std::string, Role>> list() const;
    /// True when `name` is an account's.
    bool has(const std::string& name) const;
    /// The role of `name` when `password` is its password. Takes as long for an unknown name as for a known
    /// one, so a caller cannot tell them apart by the time. One check at a time (each takes 7 MiB).
    std::optional<Role> check(const std::string& name, const std::string& password) const;

private:
    std::filesystem::path file_;
};

}  // namespace web
