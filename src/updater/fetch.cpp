#include "src/updater/fetch.hpp"

#include "src/http.hpp"

namespace quorvel::updater {

framework::UpdaterFetch updater_http_fetch() {
  return [](const framework::UpdaterFetchRequest& request)
             -> std::expected<framework::UpdaterFetchReply, std::string> {
    HttpRequest get;
    get.url = request.url;
    get.headers = request.headers;
    // A redirect to plain http would let anyone on the path hand over a manifest that forces an update.
    get.https_only = true;
    if (request.max_bytes > 0) get.max_body_bytes = request.max_bytes;
    if (request.time_limit.count() > 0) get.total_timeout = request.time_limit;
    auto response = http_transfer_client().perform(get, request.stop);
    if (!response) return std::unexpected(std::move(response.error()));
    return framework::UpdaterFetchReply{response->status, std::move(response->body)};
  };
}

}  // namespace quorvel::updater
