/*
 * Keeps a run by hand from leaving files in the state folder that its owner cannot use.
 * run_as_state_owner compares the effective user with the folder's owner: as root it switches to
 * the owner; as anyone else it refuses only on the installed folder, and its message carries a
 * ready command built by shown_command and shell_word. system_user names the effective user for
 * messages.
 */
#include "app/core/state_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/core/file_access.h"
#include "app/core/folders.h"
#include "app/core/settings.h"

namespace core {
namespace {

std::string shell_word(const std::string& word) {
    // A non-empty word made only of these characters needs no quoting; any other word, the empty
    // one included, is single-quoted.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                "-_=+,./:@%") == std::string::npos)
        return word;
    std::string text = "'";
    // Inside single quotes a quote cannot be escaped, so each ' becomes '\'' (close, escaped
    // quote, reopen): it's becomes 'it'\''s'.
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

[[noreturn]] void cannot_switch(const std::string& owner, const char* step) {
    throw StartupError("cannot run as " + owner + " (" + step + "): " + std::strerror(errno), false);
}

void become(uid_t uid, const std::string& owner) {
    // Holds the strings of the user entry; an entry larger than this fails as if the user had
    // none.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        throw StartupError("the owner " + owner + " of the state folder has no user entry", false);
    // Groups before the user id: afterwards the right to change them is gone.
    if (::initgroups(found->pw_name, found->pw_gid) != 0) cannot_switch(owner, "initgroups");
    // The group id before the user id: once the user id has changed, the process may no longer set
    // its group.
    if (::setgid(found->pw_gid) != 0) cannot_switch(owner, "setgid");
    // Called as root, setuid changes the real, effective and saved user ids, so the process cannot
    // go back to root.
    if (::setuid(uid) != 0) cannot_switch(owner, "setuid");
}

}  // namespace

std::string shown_command(const std::vector<std::string>& arguments) {
    std::string text;
    bool hide_next = false;
    for (const std::string& argument : arguments) {
        std::string word = argument;
        // Covers both forms: the word after a separate --access-code, and the value in
        // --access-code=VALUE.
        if (hide_next)
            word = "CODE";
        else if (word.rfind("--access-code=", 0) == 0)
            word = "--access-code=CODE";
        hide_next = argument == "--access-code";
        text += (text.empty() ? "" : " ") + shell_word(word);
    }
    return text;
}

std::optional<std::string> run_as_state_owner(const std::filesystem::path& state_dir,
                                              const std::vector<std::string>& arguments) {
    std::optional<uid_t> owner = owner_of(state_dir);
    const uid_t me = ::geteuid();
    // An owner that cannot be found, or a run already as the owner, changes nothing.
    if (!owner || *owner == me) return std::nullopt;
    const std::string name = user_name(*owner);
    if (me == 0) {
        become(*owner, name);
        return "runs as " + name + ", the owner of " + state_dir.string() +
               ", so that the service can still use what this run leaves there";
    }
    // A non-root user on any folder but the installed one is let through unchanged.
    if (state_dir != kInstalledStateDir) return std::nullopt;
    throw StartupError(state_dir.string() + " belongs to " + name + ", and a run as " + user_name(me) +
                                " could not use it or would leave files the service cannot use: run as " + name +
                                ": runuser -u " + name + " -- " + shown_command(arguments),
                            false);
}

std::string system_user() {
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // With no entry or no name the message falls back to the numeric id.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace core
