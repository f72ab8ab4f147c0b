#pragma once

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/web/http_server.h"

namespace web {

/// Finds the answer to a request by its method and path.
class HttpRouter {
public:
    using Answer = std::function<void(HttpRequest&, HttpResponse&)>;

    /// `pattern` must match the whole path; its groups reach the answer as HttpRequest::captures.
    void add(std::string method, const std::string& pattern, Answer answer);
    /// Answers with the first route that matches (a HEAD request with a GET route); false when none does.
    bool answer(HttpRequest& request, HttpResponse& response) const;

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Answer answer;
    };
    std::vector<Route> routes_;
};

}  // namespace web
