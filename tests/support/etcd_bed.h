#pragma once

// The private etcd cluster of scripts/etcdcluster, as the cluster suite and benchmark reach it.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/cluster/etcd_client.h"

namespace zendrel_test {

/// Member k's client port (scripts/etcdcluster: 23780 + k).
inline int etcd_client_port(int member) { return 23780 + member; }

/// Every member's client URL, with a short timeout so that a dead member costs little.
inline cluster::EtcdSettings bed_etcd() {
    cluster::EtcdSettings settings;
    for (int member = 1; member <= 3; ++member)
        settings.endpoints.push_back("http://127.0.0.1:" + std::to_string(etcd_client_port(member)));
    settings.timeout = std::chrono::milliseconds(500);
    return settings;
}

/// The member that leads now (1..3), or 0 when none answers that it does.
inline int etcd_leader() {
    for (int member = 1; member <= 3; ++member) {
        cluster::EtcdSettings one = bed_etcd();
        one.endpoints = {one.endpoints[static_cast<std::size_t>(member - 1)]};
        try {
            cluster::EtcdClient asked(one);
            nlohmann::json status = asked.call("/v3/maintenance/status", nlohmann::json::object());
            if (status.value("leader", "") == status["header"].value("member_id", "x")) return member;
        } catch (const cluster::EtcdError&) {
        }
    }
    return 0;
}

/// scripts/etcdcluster with `words` ("stop-one 2"); its exit status.
inline int etcd_script(const std::string& words) {
    return std::system((std::string(ZENDREL_SOURCE_DIR) + "/scripts/etcdcluster " + words).c_str());
}

}  // namespace zendrel_test
