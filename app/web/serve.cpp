/*
 * Starts the console for zendrel-cli --serve and blocks until it should end. Settings, accounts,
 * the fleet source (following the cluster when one is enabled) and the run runner are built in
 * that order and handed to ConsoleServer. After start(), the process either runs setup.beside or
 * polls the stop request. It then clears the reload handler and stops the server before returning
 * the status.
 */
#include "app/web/serve.h"

#include <malloc.h>

#include <iostream>
#include <thread>

#include "app/core/descriptor_limit.h"
#include "app/core/stop_signals.h"
#include "app/web/console_server.h"

namespace web {

int serve(const ServeSetup& setup) {
    const std::filesystem::path& config_dir = setup.config_dir;
    core::Session& session = setup.session;
    const transfer::StopRequest& stop = setup.stop;
    ListenAddress address = parse_listen_address(setup.listen);
    core::raise_descriptor_limit();
    // Each of the server's threads would otherwise keep a malloc arena of its own filled with the last large
    // answer it built; two arenas keep the console's memory near what one answer needs.
    ::mallopt(M_ARENA_MAX, 2);
    ConsoleSettings settings = read_console_settings(config_dir);
    // Checked before any account file, fleet connection or server is set up.
    check_transport(address, settings);
    const std::filesystem::path state = core::state_dir(config_dir);
    Accounts accounts(state / Accounts::kFileName);
    // An empty account list only warns; the console still starts.
    if (accounts.list().empty())
        std::cerr << "zendrel-cli: the console has no account yet: add one with zendrel-cli --config-dir "
                  << config_dir.string() << " --console-account NAME --role operator" << std::endl;
    // The console asks the head office on a connection of its own: continuous mode keeps the session's.
    FleetSource fleet(session.connections.head_office, session.terminals, state);
    const core::ClusterSettings& cluster = session.settings.cluster;
    if (cluster.enabled())
        fleet.follow_cluster(std::make_unique<cluster::ClusterReader>(
            cluster, cluster::etcd_settings(cluster, session.connections.cluster_user,
                                            session.connections.cluster_password)));
    ConsoleRuns runs({session.settings, session.connections, setup.terminal_database_path, setup.access_code, state},
                     stop);
    ConsoleServer server(address, settings, fleet, runs, accounts);
    server.start();
    // The handler captures server by reference, so it is cleared below before server goes out of
    // scope. Without TLS there is no certificate to take up again.
    if (settings.tls())
        core::on_reload_signal([&server] {
            std::string problem = server.reload_certificate();
            std::cerr << "zendrel-cli: "
                      << (problem.empty() ? std::string("the console took up its certificate and key again")
                                          : "the console keeps its certificate: " + problem)
                      << std::endl;
        });
    std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    std::cerr << "zendrel-cli: the console listens on " << (settings.tls() ? "https" : "http") << "://" << host << ":"
              << server.port() << "/" << std::endl;
    int status = 0;
    if (setup.beside) {
        status = setup.beside();
    } else {
        while (!stop.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Reported as 128 plus the stop's reason, the way a shell reports a death by signal.
        status = 128 + stop.reason();
    }
    // Cleared before stop(), so a reload signal arriving during shutdown does not reach a server
    // being torn down.
    core::on_reload_signal({});
    server.stop();
    return status;
}

}  // namespace web
