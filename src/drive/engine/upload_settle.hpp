#pragma once

// What follows a write to the service: the committed item settled in the store and the Drive folder, or a
// local edit that lost a race against a newer version kept as a conflict copy.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/drive/engine/api.hpp"
#include "src/drive/engine/engine_steps.hpp"
#include "src/drive/engine/node_store.hpp"

namespace quorvel::drive {

// The node's identity and what the folder shows, never read-only.
PlaceholderRecord drive_node_placeholder_record(const DriveNode& node);

// Writes the committed node's row in sync and marks the local item in sync. The item is renamed to the node's
// place when the service put it elsewhere, but never onto another local item: then the node keeps `rel`.
DriveResult<void> drive_engine_settle_upload(Engine& engine, std::string_view table_id, std::string_view rel,
                                             const RemoteNode& committed);
// Marking an item in sync failed: a job tries again, with the job pass's delays, and sends nothing while a
// file holds the node's bytes (a folder's job only marks it).
void drive_engine_mark_in_sync_later(DriveStore& store, const DriveNode& node);
// The item's newer version (`version`, holding `sha256` of `size` bytes) holds bytes this computer sent (a
// commit whose answer was lost), and the file was saved again since: the row takes that version, the note of
// the sent bytes goes, and the file goes up onto it.
StoreResult<void> drive_engine_go_up_onto_own_version(DriveStore& store, DriveNode node,
                                                      std::optional<int64_t> version,
                                                      std::optional<std::string> sha256, int64_t size);
// Moves the local edit at `rel` aside to a conflict name queued for upload, and places the service's version
// (`known` when the caller has just read it, else read here).
boost::asio::awaitable<DriveResult<void>> drive_engine_keep_conflicting_edit(
    Engine& engine, std::string rel, std::string table_id, std::string node_id,
    std::optional<RemoteNode> known = std::nullopt);

}  // namespace quorvel::drive
