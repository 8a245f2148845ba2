#pragma once

// Deep links of the application's schemes (the "deep-link" settings: {"schemes": ["quorvel"]} or
// {"desktop": {"schemes": [...]}}). The links the program was started with are reported only when the command
// line is the program and exactly one argument that is a link of a scheme. A later launch's command line,
// handed over by the single-instance facility, becomes the current link the same way and is announced with
// the event "deep-link://new-url", whose payload is the list of link texts.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/facility.hpp"

namespace quorvel::framework {

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

class DeepLinks final : public Facility {
 public:
  std::string_view name() const override { return "deep-link"; }
  Result<void> init(const App& app) override;
  bool invoke(const std::string& command, Invocation& call) override;

  // The current links: those of the launch, or of the last later launch that carried one. Any thread.
  std::optional<std::vector<std::string>> get_current() const;
  // Takes note of a later launch's command line (the program first) and announces its link. Any thread.
  void handle_cli_arguments(const std::vector<std::string>& args);
  // The link in normalized form (the browsers' URL rules, as base::Url reads it) when `text` is a URL of one
  // of the schemes.
  std::optional<std::string> as_link(const std::string& text) const;
  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::optional<std::string> link_of(const std::vector<std::string>& args) const;

  std::weak_ptr<detail::AppCore> core_;
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace quorvel::framework
