#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/web/console_settings.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace web {

/// The console's certificate chain and key, handed to each TLS handshake as it begins, so that a renewed
/// certificate is taken up by reload() (SIGHUP) without a restart: connections and sessions stay. The context it
/// is installed in speaks TLS 1.2 at the least, whatever the system's policy allows. Thread-safe: handshakes on
/// the server's threads read the identity under a mutex while a reload replaces it.
class TlsIdentity {
public:
    /// Loads both files; raises std::runtime_error naming the file and why it cannot serve (missing, unreadable
    /// by the user the console runs as with owner and mode, not PEM, a key of another certificate).
    explicit TlsIdentity(ConsoleSettings settings);
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity&) = delete;
    TlsIdentity& operator=(const TlsIdentity&) = delete;

    /// Sets `context` up: the lowest version, its options, and this identity for every handshake.
    void install(SSL_CTX& context);
    /// Loads the files again; returns why they cannot serve (the identity in use stays), or empty.
    std::string reload();

private:
    struct Loaded;
    ConsoleSettings settings_;
    std::mutex mutex_;
    std::shared_ptr<const Loaded> current_;  // guarded by mutex_

    static std::shared_ptr<const Loaded> load(const ConsoleSettings& settings);
    static int select(SSL* ssl, void* self);
};

}  // namespace web
