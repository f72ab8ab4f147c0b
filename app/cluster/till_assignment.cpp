#include "app/cluster/till_assignment.h"

#include <cstdint>

namespace cluster {
namespace {

// 64-bit FNV-1a, then a finalising mix: the same on every host and every build (std::hash is neither), and spread
// well enough that hosts get their fair share of machine numbers that differ in one digit.
std::uint64_t weight(const std::string& host, const std::string& machine_number) {
    std::uint64_t hash = 1469598103934665603ULL;
    auto mix = [&hash](const std::string& text) {
        for (unsigned char byte : text) {
            hash ^= byte;
            hash *= 1099511628211ULL;
        }
        hash ^= 0xff;  // a separator no text holds, so ("ab","c") and ("a","bc") differ
        hash *= 1099511628211ULL;
    };
    mix(host);
    mix(machine_number);
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    hash ^= hash >> 33;
    return hash;
}

}  // namespace

std::string owner_of(const std::string& machine_number, const std::string& store_code,
                     const std::set<std::string>& live_hosts, const StorePins& pins) {
    auto pinned = pins.find(store_code);
    if (pinned != pins.end() && live_hosts.count(pinned->second)) return pinned->second;
    std::string best;
    std::uint64_t best_weight = 0;
    for (const std::string& host : live_hosts) {
        std::uint64_t w = weight(host, machine_number);
        if (best.empty() || w > best_weight || (w == best_weight && host < best)) {
            best = host;
            best_weight = w;
        }
    }
    return best;
}

}  // namespace cluster
