// Where the program looks for its settings and keeps its run lock: beside the executable when it runs from a
// build folder, /etc/zendrel and /var/lib/zendrel when installed; a named folder that does not exist is said
// so before anything is written.
#include "app/core/folders.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/core/run_lock.h"
#include "app/core/settings.h"

namespace {

namespace fs = std::filesystem;

/// Sets or clears ZENDREL_HOME for one test and puts back what was there.
class HomeVariable {
  public:
    // Saves any current value for the destructor to restore; nullptr unsets the variable. An empty
    // saved_ means the variable was absent, and it is unset again.
    explicit HomeVariable(const char* value) {
        if (const char* old = std::getenv("ZENDREL_HOME")) saved_ = old;
        if (value)
            ::setenv("ZENDREL_HOME", value, 1);
        else
            ::unsetenv("ZENDREL_HOME");
    }
    ~HomeVariable() {
        if (saved_)
            ::setenv("ZENDREL_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("ZENDREL_HOME");
    }

  private:
    std::optional<std::string> saved_;
};

/// An empty throwaway folder named after the running test.
struct ScratchFolder {
    // Named after the current test so tests don't share a folder, which means it must be built
    // inside a running test. The constructor clears leftovers from an earlier run.
    fs::path path =
        fs::temp_directory_path() /
        ("zendrel-folders-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    ScratchFolder() {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchFolder() { fs::remove_all(path); }
    bool empty() const { return fs::is_empty(path); }
};

// Runs with ZENDREL_HOME unset, since it would override every case. A folder ending in usr/bin or
// usr/local/bin maps to /etc/zendrel, with or without a trailing slash and even under another
// root. Any other folder maps to itself, including /home/it/usr, which lacks bin.
TEST(Folders, TheSettingsFolderOfAnInstalledExecutableIsEtcZendrelElseTheExecutablesOwn) {
    HomeVariable unset(nullptr);
    struct Case {
        const char* executable_dir;
        const char* settings;
    };
    const Case cases[] = {
        {"/usr/bin", "/etc/zendrel"},
        {"/usr/bin/", "/etc/zendrel"},
        {"/usr/local/bin", "/etc/zendrel"},
        {"/tmp/scratch-root/usr/bin", "/etc/zendrel"},  // the package unpacked into a scratch root
        {"/work/zendrel/build", "/work/zendrel/build"},
        {"/opt/zendrel/bin", "/opt/zendrel/bin"},
        {"/home/it/usr", "/home/it/usr"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(core::default_config_dir_beside(fs::path(c.executable_dir)), fs::path(c.settings))
            << c.executable_dir;
}

TEST(Folders, ZendrelHomeWinsOverTheInstalledFolder) {
    HomeVariable home("/srv/chain");
    EXPECT_EQ(core::default_config_dir_beside(fs::path("/usr/bin")), fs::path("/srv/chain"));
    EXPECT_EQ(core::default_config_dir_beside(fs::path("/work/build")), fs::path("/srv/chain"));
}

// /etc/zendrel maps to /var/lib/zendrel once trailing slashes and . and .. parts are normalised. A
// name that merely starts with /etc/zendrel, such as zendrel-test, keeps its state beside itself.
TEST(Folders, TheInstalledSettingsKeepTheirStateInVarLibAnyOtherFolderBesideItsFiles) {
    struct Case {
        const char* settings;
        const char* state;
    };
    const Case cases[] = {
        {"/etc/zendrel", "/var/lib/zendrel"},
        {"/etc/zendrel/", "/var/lib/zendrel"},
        {"/etc/./x/../zendrel", "/var/lib/zendrel"},
        {"/var/lib/zendrel", "/var/lib/zendrel"},
        {"/srv/chain", "/srv/chain"},
        {"/etc/zendrel-test", "/etc/zendrel-test"},
    };
    for (const Case& c : cases) EXPECT_EQ(core::state_dir(c.settings), fs::path(c.state)) << c.settings;
}

TEST(Folders, ASettingsFolderThatIsMissingOrNoFolderIsAShownStartUpErrorSayingWhatToDo) {
    ScratchFolder scratch;
    // A plain file gives the "is not a folder" case. The temporary stream closes at the end of the
    // statement.
    std::ofstream(scratch.path / "file") << "x";
    struct Case {
        fs::path folder;
        const char* said;
    };
    const Case cases[] = {{scratch.path / "missing", "does not exist"},
                          {scratch.path / "file", "is not a folder"}};
    for (const Case& c : cases) {
        try {
            // The message must quote the path followed by its cause and must mention --config-dir.
            // The existing scratch folder itself passes.
            core::require_config_dir(c.folder);
            ADD_FAILURE() << c.folder;
        } catch (const core::StartupError& error) {
            std::string message = error.what();
            EXPECT_TRUE(error.show_to_user());
            EXPECT_NE(message.find(c.folder.string() + " " + c.said), std::string::npos) << message;
            EXPECT_NE(message.find("--config-dir"), std::string::npos) << message;
        }
    }
    EXPECT_NO_THROW(core::require_config_dir(scratch.path));
}

// RunLock must refuse a missing state folder with a runtime_error that names it. scratch.empty()
// then shows it created neither the folder nor a lock file.
TEST(Folders, AMissingStateFolderIsSaidSoAndNotCreated) {
    ScratchFolder scratch;
    fs::path missing = scratch.path / "state";
    try {
        core::RunLock lock(missing, "test");
        ADD_FAILURE() << "locked in a missing folder";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("the state folder " + missing.string() + " does not exist"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(scratch.empty());
}

// zendrel-cli with `arguments`, its environment cleared of ZENDREL_HOME, from `program`; standard error
// returned.
struct Ran {
    int status;
    std::string err;
};

// Standard output is discarded and standard error goes to err.txt, which is read and then deleted
// so that later scratch.empty() checks still hold. The status is the exit code, or -1 when the
// process did not exit normally.
Ran run(const fs::path& program, const std::string& arguments, const fs::path& scratch) {
    fs::path err = scratch / "err.txt";
    std::string command = "env -u ZENDREL_HOME '" + program.string() + "' " + arguments + " >/dev/null 2>'" +
                          err.string() + "'";
    int status = std::system(command.c_str());
    std::ifstream in(err, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(err);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(Folders, ANamedSettingsFolderThatDoesNotExistIsSaidSoWithStatus2AndLeavesNoFile) {
    ScratchFolder scratch;
    fs::path missing = scratch.path / "nonexistent";
    // Status 2 with the folder named, no run-lock message, and an empty scratch folder show the
    // check happened before any lock was taken.
    Ran ran = run(ZENDREL_CLI, "--config-dir '" + missing.string() + "'", scratch.path);
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("the settings folder " + missing.string() + " does not exist"), std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.err.find("run lock"), std::string::npos) << ran.err;
    EXPECT_TRUE(scratch.empty());
}

// The program copied into a scratch prefix the way the package installs it: it answers without settings, and
// it looks for them in /etc/zendrel rather than in its program folder, where it writes nothing.
TEST(Folders, AnInstalledCliLooksForItsSettingsInEtcZendrel) {
    // The checks below assume /etc/zendrel is absent. Where it exists, the installed copy would
    // find real settings.
    if (fs::exists(core::kInstalledSettingsDir))
        GTEST_SKIP() << "this machine has a real " << core::kInstalledSettingsDir;
    ScratchFolder scratch;
    fs::path bin = scratch.path / "usr/bin";
    fs::create_directories(bin);
    // The copy sits in scratch/usr/bin, which default_config_dir_beside maps to /etc/zendrel, like
    // /tmp/scratch-root/usr/bin above.
    fs::copy_file(ZENDREL_CLI, bin / "zendrel-cli");

    // --version needs no settings and exits with 0.
    EXPECT_EQ(run(bin / "zendrel-cli", "--version", scratch.path).status, 0);
    Ran ran = run(bin / "zendrel-cli", "--terminals=all", scratch.path);
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.err.find("the settings folder /etc/zendrel does not exist"), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(core::kInstalledSettingsDir));
    // Only the copied executable remains in bin, so the program wrote nothing beside itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1);
}

}  // namespace
