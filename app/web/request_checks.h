#pragma once

#include <string>
#include <vector>

#include "app/web/console_settings.h"

namespace web {

/// The client a request comes from: the peer itself, or, when the peer is one of `trusted_proxies`, the last
/// address of its X-Forwarded-For (`forwarded_for`) that is not a trusted proxy itself. Anything else that
/// X-Forwarded-For says is ignored: a client cannot pick its own address.
std::string client_address(const std::string& peer, const std::string& forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

/// Why the console does not answer a request with this Host and Origin header, or empty when it does. The Host
/// must be a plain address (with or without port), localhost, this machine's own name (`this_host`, with or
/// without its domain), or one of `server_names`: a page of another site that makes its own name lead to this
/// machine (DNS rebinding) is refused. An Origin, when sent, must be the Host itself: another site's page cannot
/// act through the browser of someone logged in.
std::string request_origin_problem(const std::string& host, const std::string& origin,
                                   const std::vector<std::string>& server_names, const std::string& this_host);

}  // namespace web
