/*
 * Keeps one host's cluster facts in a small JSON file in the state folder and reads them back. The
 * writer puts the JSON into a scratch file and renames it over the real one. The reader parses
 * whatever whole file is there, and any field missing from it reads back as its zero value.
 */
#include "app/cluster/cluster_facts.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace cluster {

void write_cluster_facts(const std::filesystem::path& state_dir, const ClusterFacts& facts) {
    const std::filesystem::path file = state_dir / kClusterFactsFile;
    // The scratch name carries the process id, so two processes writing into one folder never
    // write into the same scratch file.
    const std::filesystem::path scratch = state_dir / (std::string(kClusterFactsFile) + "." + std::to_string(::getpid()));
    nlohmann::json json = {{"host", facts.host},
                           {"lease_sure", facts.lease_sure},
                           {"tills_held", facts.tills_held},
                           {"etcd_requests", facts.etcd_requests},
                           {"written_at", std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count()}};
    {
        std::ofstream out(scratch, std::ios::trunc);
        // A folder that cannot be written leaves the previous file in place.
        if (!out) return;
        out << json.dump() << "\n";
        if (!out) return;
    }
    std::error_code ignored;
    std::filesystem::rename(scratch, file, ignored);
    // A failed rename removes the scratch file, and its error is dropped too.
    if (ignored) std::filesystem::remove(scratch, ignored);
}

std::optional<ClusterFacts> read_cluster_facts(const std::filesystem::path& state_dir) {
    std::ifstream in(state_dir / kClusterFactsFile);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions turns a damaged or non-JSON file into a discarded value, which is
    // not an object, so the caller gets nothing.
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    ClusterFacts facts;
    facts.host = json.value("host", "");
    facts.lease_sure = json.value("lease_sure", false);
    facts.tills_held = json.value("tills_held", 0L);
    facts.etcd_requests = json.value("etcd_requests", 0L);
    facts.written_at = json.value("written_at", 0LL);
    return facts;
}

}  // namespace cluster
