#include "src/updater/fetch.hpp"

#include "src/http.hpp"

namespace quorvel::updater {

framework::UpdaterFetch updater_http_fetch() {
  return [](const framework::UpdaterFetchRequest& request)
             -> std::expected<framework::UpdaterFetchReply, std::string> {
    HttpRequest get;
    get.url = request.url;
    get.headers = request.headers;
    auto response = http_transfer_client().perform(get, request.stop);
    if (!response) return std::unexpected(std::move(response.error()));
    return framework::UpdaterFetchReply{response->status, std::move(response->body)};
  };
}

}  // namespace quorvel::updater
