/*
 * Keeps routes in the order added and answers a request with the first whose method matches and
 * whose regex matches the whole path.
 */
#include "app/web/http_router.h"

namespace web {

void HttpRouter::add(std::string method, const std::string& pattern, Answer answer) {
    routes_.push_back({std::move(method), std::regex(pattern), std::move(answer)});
}

bool HttpRouter::answer(HttpRequest& request, HttpResponse& response) const {
    // A HEAD request is looked up as GET, so a GET route also answers HEAD.
    const std::string& method = request.method == "HEAD" ? std::string("GET") : request.method;
    for (const Route& route : routes_) {
        if (route.method != method) continue;
        std::smatch found;
        if (!std::regex_match(request.path, found, route.pattern)) continue;
        request.captures.clear();
        // Group 0 is the whole path, so only the groups are copied: "/users/(\d+)" against
        // "/users/42" gives captures {"42"}.
        for (std::size_t k = 1; k < found.size(); ++k) request.captures.push_back(found[k].str());
        route.answer(request, response);
        return true;
    }
    return false;
}

}  // namespace web
