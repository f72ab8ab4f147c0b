/*
 * Loads a PEM certificate, any certificates after it as the chain, and a private key into one
 * bundle that is never changed once built, and refuses a key that does not match. The constructor
 * loads the bundle once. reload() builds a new bundle and swaps it in under the mutex, so a failed
 * reload leaves the old bundle in use. Each handshake takes the current bundle through the
 * callback that install registers.
 */
#include "app/web/tls_identity.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/core/state_owner.h"

namespace web {
namespace {

// Takes the oldest queued OpenSSL error and clears the rest, so no old reason shows up later; with
// nothing queued the text stays "unknown reason".
std::string openssl_reason() {
    unsigned long code = ERR_get_error();
    char text[256] = "unknown reason";
    if (code) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// Why `file` cannot serve as the console's `what`: missing, or unreadable for the user the console runs as
// (owner and mode named); empty when it can be read.
std::string file_problem(const std::string& file, const std::string& what) {
    struct stat info {};
    // A missing file yields the errno text; only a file that exists is tested for read access by
    // this process.
    if (::stat(file.c_str(), &info) != 0) return "its " + what + " " + file + " cannot be read: " + std::strerror(errno);
    if (::access(file.c_str(), R_OK) != 0) {
        char mode[8];
        // Masking with 07777 drops the file-type bits, so a file with permission bits 0640 prints
        // as "0640".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return "its " + what + " " + file + " cannot be read by " + core::system_user() +
               " (the user the console runs as): the file belongs to uid " + std::to_string(info.st_uid) +
               " with mode " + mode + "; give that user read access (for the service: group zendrel, mode 0640)";
    }
    return {};
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

// The destructor frees whatever was set, so a load that throws halfway still releases what it had
// read.
struct TlsIdentity::Loaded {
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    EVP_PKEY* key = nullptr;
    ~Loaded() {
        X509_free(certificate);
        sk_X509_pop_free(chain, X509_free);
        EVP_PKEY_free(key);
    }
};

std::shared_ptr<const TlsIdentity::Loaded> TlsIdentity::load(const ConsoleSettings& settings) {
    auto loaded = std::make_shared<Loaded>();
    std::string problem = file_problem(settings.certificate, "certificate");
    if (!problem.empty()) throw std::runtime_error(problem);
    std::unique_ptr<FILE, FileCloser> certificates(std::fopen(settings.certificate.c_str(), "r"));
    // The file can change between the check and the open; the message then comes from a second
    // check.
    if (!certificates) throw std::runtime_error(file_problem(settings.certificate, "certificate"));
    loaded->certificate = PEM_read_X509(certificates.get(), nullptr, nullptr, nullptr);
    if (!loaded->certificate)
        throw std::runtime_error("its certificate " + settings.certificate + " holds no PEM certificate: " +
                                 openssl_reason());
    // Reading stops at the first block that fails to parse as a certificate.
    loaded->chain = sk_X509_new_null();
    while (X509* next = PEM_read_X509(certificates.get(), nullptr, nullptr, nullptr)) sk_X509_push(loaded->chain, next);
    ERR_clear_error();  // the end of the file reads as an error

    problem = file_problem(settings.private_key, "private key");
    if (!problem.empty()) throw std::runtime_error(problem);
    std::unique_ptr<FILE, FileCloser> key(std::fopen(settings.private_key.c_str(), "r"));
    if (!key) throw std::runtime_error(file_problem(settings.private_key, "private key"));
    loaded->key = PEM_read_PrivateKey(key.get(), nullptr, nullptr, nullptr);
    if (!loaded->key)
        throw std::runtime_error("its private key " + settings.private_key + " holds no PEM key: " + openssl_reason());
    // Returns 1 only when the key matches the certificate's public key.
    if (X509_check_private_key(loaded->certificate, loaded->key) != 1) {
        ERR_clear_error();
        throw std::runtime_error("its private key " + settings.private_key + " does not belong to the certificate " +
                                 settings.certificate);
    }
    return loaded;
}

// settings_ is declared before current_, so it is built first and load reads the moved-in copy.
TlsIdentity::TlsIdentity(ConsoleSettings settings) : settings_(std::move(settings)), current_(load(settings_)) {}

TlsIdentity::~TlsIdentity() = default;

void TlsIdentity::install(SSL_CTX& context) {
    SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
    SSL_CTX_set_options(&context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // OpenSSL keeps this pointer for every handshake, so the identity must outlive the context's
    // use.
    SSL_CTX_set_cert_cb(&context, &TlsIdentity::select, this);
}

int TlsIdentity::select(SSL* ssl, void* self) {
    auto* identity = static_cast<TlsIdentity*>(self);
    std::shared_ptr<const Loaded> loaded;
    {
        std::lock_guard<std::mutex> guard(identity->mutex_);
        // The copied pointer keeps this bundle alive for the handshake even if reload replaces
        // current_ right after.
        loaded = identity->current_;
    }
    if (SSL_use_certificate(ssl, loaded->certificate) != 1 || SSL_use_PrivateKey(ssl, loaded->key) != 1 ||
        SSL_set1_chain(ssl, loaded->chain) != 1)
        return 0;
    return 1;
}

std::string TlsIdentity::reload() {
    std::shared_ptr<const Loaded> fresh;
    try {
        // Loading outside the lock keeps handshakes from waiting on file reads.
        fresh = load(settings_);
    } catch (const std::exception& error) {
        return error.what();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    current_ = std::move(fresh);
    return {};
}

}  // namespace web
