#include "src/drive/drive_api.hpp"

#include "src/auth/api_request.hpp"

namespace quorvel::drive {

DriveRequestFn drive_request_fn(framework::App app) {
  return [app](std::string path,
               base::Json body) -> boost::asio::awaitable<std::expected<DriveReply, DriveRequestFailure>> {
    // The engine decodes the text strictly itself: no document is parsed for it.
    auto reply = co_await auth_api_request(app, std::move(path), std::move(body), JsonReplyForm::text);
    if (!reply)
      co_return std::unexpected(DriveRequestFailure{reply.error().code, std::move(reply.error().message)});
    co_return DriveReply{reply->status, std::move(reply->text)};
  };
}

}  // namespace quorvel::drive
