#include "app/web/accounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "transfer/database/unique_fd.h"

namespace web {
namespace {

// One of OWASP's equivalent Argon2id settings (7 MiB, five passes): a login costs a few tens of milliseconds, a
// guessed password as much for whoever stole the file, and a login adds little to the console's memory.
constexpr unsigned long long kOpsLimit = 5;
constexpr std::size_t kMemLimit = 7u * 1024u * 1024u;
constexpr std::size_t kShortestPassword = 10;
constexpr std::size_t kLongestPassword = 1024;

void need_sodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

bool valid_name(const std::string& name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
}

std::string hash_of(const std::string& password) {
    need_sodium();
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), kOpsLimit, kMemLimit) != 0)
        throw std::runtime_error("not enough memory to hash the password");
    return hash;
}

nlohmann::json read_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return nlohmann::json::object();
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json accounts = nlohmann::json::parse(text.str(), nullptr, false);
    if (!accounts.is_object()) throw std::runtime_error(file.string() + " is not an accounts file");
    return accounts;
}

// A new file of its own, owner-only from its first byte (made by mkostemp: a unique name, created exclusively,
// never through a link someone left), then renamed over the old file and the folder synced: a reader sees the
// old or the new accounts, and after a crash the new ones stay.
void write_file(const std::filesystem::path& file, const nlohmann::json& accounts) {
    std::string fresh = file.string() + ".XXXXXX";
    transfer::UniqueFd fd(::mkostemp(fresh.data(), O_CLOEXEC));
    if (fd.get() < 0) throw std::runtime_error("cannot write beside " + file.string() + ": " + std::strerror(errno));
    const std::string text = accounts.dump(2) + "\n";
    bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::fsync(fd.get()) == 0 && fd.close() == 0 && std::rename(fresh.c_str(), file.c_str()) == 0;
    if (!written) {
        int error = errno;
        ::unlink(fresh.c_str());
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
    }
    transfer::UniqueFd folder(::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) (void)::fsync(folder.get());
}

// Account commands of two processes at once take turns: each reads, changes and writes the file under an
// exclusive lock on a file beside it, so neither change is lost.
class AccountsLock {
public:
    explicit AccountsLock(const std::filesystem::path& file) {
        const std::string path = file.string() + ".lock";
        fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd_.get() < 0 || ::flock(fd_.get(), LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + path + ": " + std::strerror(errno));
    }

private:
    transfer::UniqueFd fd_;  // closing it lets go of the lock
};

// Password checks at once: each holds 7 MiB and a core for some tens of milliseconds, so a crowd of wrong logins
// neither exhausts memory nor keeps an operator's own login waiting behind all of them one by one.
constexpr int kChecksAtOnce = 4;

class CheckSlots {
public:
    void take() {
        std::unique_lock<std::mutex> lock(mutex_);
        freed_.wait(lock, [this] { return free_ > 0; });
        --free_;
    }
    void give_back() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++free_;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_ = kChecksAtOnce;  // guarded by mutex_
};

CheckSlots& check_slots() {
    static CheckSlots slots;
    return slots;
}

// One slot of check_slots() for as long as it lives.
class CheckSlot {
public:
    CheckSlot() { check_slots().take(); }
    ~CheckSlot() { check_slots().give_back(); }
    CheckSlot(const CheckSlot&) = delete;
    CheckSlot& operator=(const CheckSlot&) = delete;
};

}  // namespace

std::string role_name(Role role) { return role == Role::Operator ? "operator" : "viewer"; }

std::optional<Role> role_named(const std::string& name) {
    if (name == "operator") return Role::Operator;
    if (name == "viewer") return Role::Viewer;
    return std::nullopt;
}

void Accounts::set(const std::string& name, Role role, const std::string& password) const {
    if (!valid_name(name))
        throw AccountError("an account name is 1 to 64 letters, digits, '.', '_' or '-', not '" + name + "'");
    if (password.size() < kShortestPassword || password.size() > kLongestPassword)
        throw AccountError("a password has at least " + std::to_string(kShortestPassword) + " characters");
    const std::string hash = hash_of(password);
    AccountsLock lock(file_);
    nlohmann::json accounts = read_file(file_);
    accounts[name] = {{"role", role_name(role)}, {"hash", hash}};
    write_file(file_, accounts);
}

bool Accounts::remove(const std::string& name) const {
    AccountsLock lock(file_);
    nlohmann::json accounts = read_file(file_);
    if (!accounts.contains(name)) return false;
    accounts.erase(name);
    write_file(file_, accounts);
    return true;
}

bool Accounts::has(const std::string& name) const {
    if (!valid_name(name)) return false;
    try {
        return read_file(file_).contains(name);
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::pair<std::string, Role>> Accounts::list() const {
    std::vector<std::pair<std::string, Role>> listed;
    const nlohmann::json accounts = read_file(file_);
    for (const auto& [name, account] : accounts.items())
        listed.emplace_back(name, role_named(account.value("role", "")).value_or(Role::Viewer));
    return listed;
}

std::optional<Role> Accounts::check(const std::string& name, const std::string& password) const {
    need_sodium();
    // A hash of nothing anybody knows, verified for an unknown name so that it costs the same time.
    static const std::string stand_in = hash_of("stand-in for a name that has no account");
    nlohmann::json accounts;
    try {
        accounts = read_file(file_);
    } catch (const std::exception&) {
        accounts = nlohmann::json::object();
    }
    const bool known = valid_name(name) && accounts.contains(name) && accounts[name].is_object();
    std::string hash = known ? accounts[name].value("hash", stand_in) : stand_in;
    std::optional<Role> role = known ? role_named(accounts[name].value("role", "")) : std::nullopt;
    // A password longer than any account's is checked against the stand-in all the same: a try costs the same
    // whatever is typed, so long ones are no cheap way to keep the console busy, nor tell anything by their time.
    const bool too_long = password.size() > kLongestPassword;
    if (too_long) hash = stand_in;
    CheckSlot slot;
    bool matches = crypto_pwhash_str_verify(hash.c_str(), password.data(), std::min(password.size(), kLongestPassword)) == 0;
    if (!known || !matches || too_long) return std::nullopt;
    return role;
}

}  // namespace web
