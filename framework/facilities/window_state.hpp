#pragma once

// Window-state saving: the outer position and inner size of each window (physical pixels) are written to a
// JSON file when the window is asked to close and when the application exits, and put back when a window of
// that label is built again. Labels that match the deny list are never saved or restored, and an entry of
// such a label found in the file is dropped at the next write.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/facility.hpp"

namespace quorvel::framework {

struct WindowStateSettings {
  std::filesystem::path folder;  // the application's data folder
  std::string file_name = ".window-state.json";
  // Label patterns; "*" stands for any run of characters ("popout-*": every label of that prefix).
  std::vector<std::string> denylist;
};

struct SavedWindowState {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const SavedWindowState&) const = default;
};

class WindowStateSaver final : public Facility {
 public:
  explicit WindowStateSaver(WindowStateSettings settings);

  std::string_view name() const override { return "window-state"; }
  Result<void> init(const App& app) override;
  void on_window_created(const Window& window) override;
  void on_window_event(const Window& window, const WindowEvent& event) override;
  void on_run_event(const App& app, const RunEvent& event) override;

  // Records the state of every window that may be saved and writes the file. Main thread.
  Result<void> save_all(const App& app);
  std::filesystem::path file() const { return settings_.folder / settings_.file_name; }
  std::map<std::string, SavedWindowState> saved() const;
  // Whether the deny list keeps a label out of the file.
  bool denies(const std::string& label) const;

 private:
  bool record(const Window& window);
  Result<void> write() const;

  WindowStateSettings settings_;
  mutable std::mutex mutex_;
  std::map<std::string, SavedWindowState> saved_;
};

}  // namespace quorvel::framework
