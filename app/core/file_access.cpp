/*
 * Looks up owners, names and permissions of files so that start-up and file errors can say who
 * owns what and which command gives a file back. ownership_fix and who_may_read only build
 * messages. read_settings_file is the one reader, and it calls who_may_read when the error is
 * EACCES.
 */
#include "app/core/file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "transfer/database/unique_fd.h"

namespace core {

std::optional<uid_t> owner_of(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_uid;
}

std::string user_name(uid_t uid) {
    // A fixed 16 KiB buffer; if the lookup fails for any reason, including a buffer too small, the
    // numeric id is returned instead.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

std::string ownership_fix(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& files) {
    std::optional<uid_t> folder_owner = owner_of(folder);
    // If the folder itself cannot be examined, nothing is suggested.
    if (!folder_owner) return {};
    const std::string owner = user_name(*folder_owner);
    // Not "belongs to root": inside the service's own user namespace another owner shows as nobody.
    for (const std::filesystem::path& file : files) {
        // Files that cannot be examined, such as those not yet created, are skipped; the first
        // file with a different owner is the one reported.
        std::optional<uid_t> file_owner = owner_of(file);
        if (file_owner && *file_owner != *folder_owner)
            return file.string() + " does not belong to " + owner + ", the owner of " + folder.string() +
                   " (a run as another user left it): chown " + owner + ": " + file.string();
    }
    if (::geteuid() != *folder_owner)
        return folder.string() + " belongs to " + owner + ": run as that user, e.g. runuser -u " + owner +
               " -- zendrel-cli …";
    return {};
}

std::string who_may_read(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {};
    const std::string owner = user_name(status.st_uid);
    std::string group_name = std::to_string(status.st_gid);
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        group_name = found->gr_name;
    char mode[8];
    // Only the permission bits, as three octal digits: mode 0100640 gives "640", which reads
    // "owner zendrel and the group zendrel may read it".
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(status.st_mode & 0777));
    std::string readers;
    // Checked in this order, so a world-readable file reports "everyone" whatever the owner and
    // group bits say.
    if (status.st_mode & S_IROTH)
        readers = "everyone may read it";
    else if ((status.st_mode & S_IRUSR) && (status.st_mode & S_IRGRP))
        readers = owner + " and the group " + group_name + " may read it";
    else if (status.st_mode & S_IRUSR)
        readers = "only " + owner + " may read it";
    else if (status.st_mode & S_IRGRP)
        readers = "only the group " + group_name + " may read it";
    else
        readers = "nobody may read it";
    return "owner " + owner + ", group " + group_name + ", mode " + mode + ": " + readers;
}

std::optional<std::string> read_settings_file(const std::filesystem::path& path) {
    // errno is passed in as an argument, so the strerror, stat and name lookups made while
    // building the message cannot replace the original error.
    auto cannot_read = [&path](int error) {
        std::string message = "cannot read " + path.string() + ": " + std::strerror(error);
        if (error == EACCES) message += " (" + who_may_read(path) + "; this program runs as " + user_name(::geteuid()) + ")";
        return std::runtime_error(message);
    };
    transfer::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Only a missing file counts as no file. A folder of that name opens read-only, and the read
    // below then fails with EISDIR and throws.
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw cannot_read(errno);
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) return content;
        if (got < 0) {
            // A read interrupted by a signal is retried, not reported.
            if (errno == EINTR) continue;
            throw cannot_read(errno);
        }
        content.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace core
