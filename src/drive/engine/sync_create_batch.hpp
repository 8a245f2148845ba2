#pragma once

// New items of a listing, gathered so that the placeholders of one folder are made in one host call (the
// system's call takes an array; a page of a large drive brings a thousand items to a folder). An item is
// gathered only where its one-by-one application would take the plain path: no row at its path in any
// letter case, nothing at its path here, its folder in place. Everything else, and every other action, is
// applied one by one after the gathered items are made, so the order among dependent items holds: a folder
// before what it holds (actions come ordered by depth), an item before a case sibling that must see its row.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/drive/engine/sync.hpp"

namespace quorvel::drive {

class SyncCreateBatch {
 public:
  // The drives of items that could not be made are added to `unapplied`.
  SyncCreateBatch(SyncContext& context, std::vector<std::string>& unapplied)
      : context_(context), unapplied_(unapplied) {}
  SyncCreateBatch(const SyncCreateBatch&) = delete;
  SyncCreateBatch& operator=(const SyncCreateBatch&) = delete;
  ~SyncCreateBatch() { flush(); }

  // Whether the new item was gathered; when not, the caller applies it one by one (after flush()).
  bool take(const DriveNode& node);
  // Makes the gathered placeholders and writes their rows; a failure is logged and the rest go on.
  void flush();

 private:
  struct Folder {
    std::vector<NewPlaceholder> items;
    std::vector<DriveNode> nodes;
  };

  SyncContext& context_;
  std::vector<std::string>& unapplied_;
  std::map<std::string, Folder> folders_;  // by the folder's rel
  std::set<std::string> taken_;            // folded rels of the gathered items
  std::set<std::string> present_;          // folders seen in place since the last flush
  std::size_t depth_ = 0;
};

}  // namespace quorvel::drive
