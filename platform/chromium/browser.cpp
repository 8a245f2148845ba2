/*
 * Starts a Chromium process and speaks the DevTools protocol with it over a pair of pipes.
 * Browser::start finds the program, makes an owner-only profile folder, spawns the browser with
 * its pipe ends on descriptors 3 and 4, and then runs three threads. read_loop splits the incoming
 * text into messages: replies complete pending calls by id, and events are queued. event_loop
 * hands queued events to each session's handler and reports the close once. watchdog_loop fails
 * calls that pass their deadline. The pending calls, the event queue, the handlers and the close
 * reason all sit under mutex_, and changed_ wakes the waiting threads.
 */
#include "platform/chromium/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/log.hpp"

extern char** environ;

namespace quorvel::platform::chromium {

namespace {

constexpr std::string_view kLog = "quorvel_platform::chromium";

// Every error this file makes itself is `unavailable` with code 0; only an error the browser sends
// back in a reply becomes `failed`.
PlatformError failure(std::string message) {
  return PlatformError{PlatformErrorCode::unavailable, std::move(message), 0};
}

// True only for a path the process may execute; a missing file counts as not executable.
bool executable(const std::filesystem::path& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_chromium() {
  // A set, non-empty QUORVEL_CHROMIUM decides alone: if it is not executable the result is
  // nullopt, and the known paths are not tried.
  if (const char* chosen = std::getenv("QUORVEL_CHROMIUM"); chosen && *chosen) {
    return executable(chosen) ? std::optional<std::filesystem::path>(chosen) : std::nullopt;
  }
  // The program itself rather than Debian's wrapper script, so that the process we end is the browser.
  for (const char* known : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"}) {
    if (executable(known)) return std::filesystem::path(known);
  }
  return std::nullopt;
}

// Builds the argument list and the environment from its parameters only, without touching the
// system; `environment` may be null.
BrowserLaunch browser_launch(const BrowserOptions& options, bool as_root, char** environment) {
  BrowserLaunch launch;
  launch.arguments = {
      "--remote-debugging-pipe",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      // Nothing leaves the machine on the browser's own account: no updates, reports, pings, safety
      // look-ups or metrics.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      "--disable-breakpad",
      "--disable-crash-reporter",
      "--no-pings",
      "--disable-client-side-phishing-detection",
      "--safebrowsing-disable-auto-update",
      "--disable-domain-reliability",
      "--metrics-recording-only",
      "--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,"
      "AutofillServerCommunication",
      "--user-data-dir=" + options.profile.string(),
  };
  // The sandbox refuses to start for the root user; everyone else keeps it.
  if (as_root) launch.arguments.insert(launch.arguments.begin() + 1, "--no-sandbox");
  // No host name resolves except the listed ones, e.g. {"a.test", "b.test"} gives "MAP *
  // ~NOTFOUND, EXCLUDE a.test, EXCLUDE b.test"; with an empty list no name resolves at all.
  std::string rules = "MAP * ~NOTFOUND";
  for (const auto& host : options.allowed_hosts) rules += ", EXCLUDE " + host;
  launch.arguments.push_back("--host-resolver-rules=" + rules);
  if (options.headless) launch.arguments.push_back("--headless");
  // Extra arguments go after the built ones and before the start page, so the page stays the last
  // argument.
  launch.arguments.insert(launch.arguments.end(), options.extra_arguments.begin(),
                          options.extra_arguments.end());
  launch.arguments.push_back("about:blank");

  // Its crash reporter would otherwise keep its database in the user's own browser folder.
  constexpr std::string_view kDumps = "BREAKPAD_DUMP_LOCATION=";
  // Every inherited dump-location entry is dropped, so the one added below is the only one the
  // browser sees.
  for (char** entry = environment; entry && *entry; ++entry) {
    if (!std::string_view(*entry).starts_with(kDumps)) launch.environment.emplace_back(*entry);
  }
  launch.environment.push_back(std::string(kDumps) + (options.profile / "Crash Reports").string());
  return launch;
}

std::expected<std::shared_ptr<Browser>, PlatformError> Browser::start(const BrowserOptions& options) {
  // A given program is used as it is, without the executable check that the search applies.
  auto program = options.program.empty() ? find_chromium() : std::optional(options.program);
  if (!program) return std::unexpected(failure("no chromium program was found"));
  std::error_code ec;
  // create_directories also succeeds on an existing folder; `replace` then sets exactly 0700,
  // whatever the folder had before.
  std::filesystem::create_directories(options.profile, ec);
  // The profile holds the pages' storage and cookies: the user's alone.
  if (!ec)
    std::filesystem::permissions(options.profile, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected(failure("couldn't create the browser profile folder: " + ec.message()));

  // A browser gone between two writes must not end the program by SIGPIPE.
  struct sigaction current {};
  // Only the default action is replaced; a SIGPIPE handler the program already installed is kept.
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
    ::signal(SIGPIPE, SIG_IGN);

  int to_browser[2];
  int from_browser[2];
  // Close-on-exec keeps these ends out of other children; the copies that dup2 makes below as 3
  // and 4 do not carry the flag, so the browser keeps them.
  if (::pipe2(to_browser, O_CLOEXEC) != 0)
    return std::unexpected(failure("couldn't make the browser's pipe"));
  if (::pipe2(from_browser, O_CLOEXEC) != 0) {
    ::close(to_browser[0]);
    ::close(to_browser[1]);
    return std::unexpected(failure("couldn't make the browser's pipe"));
  }

  const bool as_root = ::geteuid() == 0;
  if (as_root) log::warn(kLog, "the browser runs without its sandbox, which cannot start for the root user");
  auto launch = browser_launch(options, as_root, environ);
  std::vector<std::string> args = {program->string()};
  args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : launch.environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string log_path = (options.profile / "browser.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With --remote-debugging-pipe the browser reads commands from descriptor 3 and writes replies
  // and events to descriptor 4.
  posix_spawn_file_actions_adddup2(&actions, to_browser[0], 3);
  posix_spawn_file_actions_adddup2(&actions, from_browser[1], 4);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The browser's stderr goes to a log in the profile, emptied at each start and readable by the
  // owner only.
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The program blocks its exit signals in every thread and ignores SIGPIPE; the browser starts clean.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An empty mask unblocks every signal in the child, and SIGPIPE is reset from ignored to its
  // default action.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program->c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_browser[0]);
  ::close(from_browser[1]);
  // The child's ends are closed in the parent either way; when spawning failed, the parent's own
  // ends go as well.
  if (spawned != 0) {
    ::close(to_browser[1]);
    ::close(from_browser[0]);
    return std::unexpected(failure("couldn't start the browser: " + std::string(std::strerror(spawned))));
  }

  std::shared_ptr<Browser> browser(new Browser());
  browser->pid_ = pid;
  browser->to_browser_ = to_browser[1];
  browser->from_browser_ = from_browser[0];
  browser->message_limit_ = options.message_limit;
  browser->reader_ = std::thread([raw = browser.get()] { raw->read_loop(); });
  browser->events_thread_ = std::thread([raw = browser.get()] { raw->event_loop(); });
  browser->watchdog_ = std::thread([raw = browser.get()] { raw->watchdog_loop(); });
  // The first call proves the pipe works. On failure the returned error drops the last reference,
  // so the destructor kills the process and joins the threads.
  auto version = browser->call("Browser.getVersion", nlohmann::json::object(), {}, std::chrono::seconds(30));
  if (!version) return std::unexpected(version.error());
  log::info(kLog, "browser started {{product: {}}}", version->value("product", std::string("unknown")));
  return browser;
}

// Setting stopping_ lets the watchdog return and the event loop return once its queue is empty.
// The browser is asked to close and given about 2 s (100 checks, 20 ms apart) before SIGKILL.
// Closing to_browser_ comes before the joins, and from_browser_ only after them, so the reader
// never reads a descriptor that is already closed.
Browser::~Browser() {
  {
    std::lock_guard held(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (pid_ > 0) {
    // Asked first, so that the profile is left tidy; ended when it does not go.
    post("Browser.close", nlohmann::json::object());
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!gone) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (to_browser_ >= 0) ::close(to_browser_);
  // The last holder may let go from inside an event handler: that thread cannot wait for itself.
  for (auto* thread : {&reader_, &events_thread_, &watchdog_}) {
    if (!thread->joinable()) continue;
    if (thread->get_id() == std::this_thread::get_id()) {
      thread->detach();
    } else {
      thread->join();
    }
  }
  if (from_browser_ >= 0) ::close(from_browser_);
}

bool Browser::alive() const {
  std::lock_guard held(mutex_);
  return !closed_;
}

// Each message is framed by a trailing NUL. write_mutex_ keeps two messages from interleaving, and
// partial writes are resumed. EINTR is retried; a zero-length write or any other error fails.
bool Browser::write(const std::string& text) {
  std::lock_guard held(write_mutex_);
  std::string framed = text;
  framed.push_back('\0');
  std::string_view rest = framed;
  while (!rest.empty()) {
    const ssize_t wrote = ::write(to_browser_, rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

void Browser::post(const std::string& method, const nlohmann::json& params, const std::string& session,
                   std::function<void(DevToolsResult)> done,
                   std::optional<std::chrono::milliseconds> deadline) {
  const int64_t id = next_id_++;
  {
    std::lock_guard held(mutex_);
    if (closed_) {
      if (done) done(std::unexpected(failure(*closed_)));
      return;
    }
    // With neither a callback nor a deadline nothing is recorded, and read_loop drops the reply. A
    // deadline alone stores a no-op callback, so that the watchdog still counts the timeout.
    if (done || deadline) {
      Pending pending{done ? std::move(done) : [](DevToolsResult) {}, std::nullopt, method};
      if (deadline) pending.deadline = std::chrono::steady_clock::now() + *deadline;
      pending_.emplace(id, std::move(pending));
    }
  }
  // Wakes the watchdog so it takes the new, possibly earlier deadline into account.
  if (deadline) changed_.notify_all();
  // A failed write closes the connection, and that fails this call's pending entry along with all
  // the others.
  if (!write(devtools_request(id, method, params, session))) close("the browser's pipe is closed");
}

DevToolsResult Browser::call(const std::string& method, const nlohmann::json& params,
                             const std::string& session, std::chrono::milliseconds timeout) {
  // Shared with the callback, so the state stays alive if the callback is still notifying after
  // call has returned.
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<DevToolsResult> result;
  };
  auto answer = std::make_shared<Answer>();
  // The watchdog answers when the browser does not: every call ends.
  post(
      method, params, session,
      [answer](DevToolsResult result) {
        {
          std::lock_guard held(answer->mutex);
          answer->result = std::move(result);
        }
        answer->ready.notify_all();
      },
      timeout);
  std::unique_lock held(answer->mutex);
  // Always ends: a reply, the close, or the watchdog at `timeout` each fill result.
  answer->ready.wait(held, [&] { return answer->result.has_value(); });
  return std::move(*answer->result);
}

// One handler per session id; an empty handler removes it, and events for a session with no
// handler are dropped by event_loop.
void Browser::on_events(const std::string& session, EventHandler handler) {
  std::lock_guard held(mutex_);
  if (handler) {
    handlers_[session] = std::move(handler);
  } else {
    handlers_.erase(session);
  }
}

void Browser::on_closed(std::function<void(const std::string&)> handler) {
  std::lock_guard held(mutex_);
  closed_handler_ = std::move(handler);
}

void Browser::read_loop() {
  MessageSplitter splitter(message_limit_);
  std::vector<std::string> messages;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(from_browser_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // End of file or a read error means the browser is gone.
    if (got <= 0) {
      close("the browser ended");
      return;
    }
    if (const auto skipped = splitter.feed(std::string_view(buffer, static_cast<std::size_t>(got)), messages))
      log::warn(kLog, "skipped messages from the browser that were too long {{count: {}}}", skipped);
    for (auto& text : messages) {
      auto message = devtools_parse(text);
      // A single unreadable message ends the whole connection.
      if (!message) {
        close("the browser sent " + message.error());
        return;
      }
      // Any reply resets the timeout streak, even one whose call has already been failed by the
      // watchdog and is no longer pending.
      if (message->id) {
        std::function<void(DevToolsResult)> done;
        {
          std::lock_guard held(mutex_);
          timeouts_in_a_row_ = 0;
          auto found = pending_.find(*message->id);
          if (found == pending_.end()) continue;
          done = std::move(found->second.done);
          pending_.erase(found);
        }
        // The callback runs outside mutex_, so it may post again.
        if (message->error) {
          done(std::unexpected(PlatformError{PlatformErrorCode::failed, *message->error, 0}));
        } else {
          done(std::move(message->params));
        }
      } else {
        {
          std::lock_guard held(mutex_);
          events_.push_back(std::move(*message));
        }
        changed_.notify_all();
      }
    }
    messages.clear();
  }
}

// Only the first reason is kept; later calls return at once. The waiting calls are failed outside
// the lock, and event_loop reports the close once through closed_reported_.
void Browser::close(std::string reason) {
  std::map<int64_t, Pending> waiting;
  {
    std::lock_guard held(mutex_);
    if (closed_) return;
    closed_ = reason;
    waiting.swap(pending_);
  }
  changed_.notify_all();
  // No error is logged while the destructor is tearing down.
  if (!stopping_) log::error(kLog, "the browser connection ended {{reason: {}}}", reason);
  // The browser may still run after a bad message; it is of no use any more.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  for (auto& [id, pending] : waiting) pending.done(std::unexpected(failure(reason)));
}

// Sleeps until the earliest deadline, or until woken, and then fails every overdue call. Three
// misses with no reply in between close the connection; for example, three calls overdue at once
// raise the count from 0 to 3 and close it at once.
void Browser::watchdog_loop() {
  constexpr int kTimeoutsBeforeGone = 3;
  std::unique_lock held(mutex_);
  while (!stopping_ && !closed_) {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& [id, pending] : pending_) {
      if (pending.deadline && (!next || *pending.deadline < *next)) next = pending.deadline;
    }
    if (next) {
      changed_.wait_until(held, *next);
    } else {
      changed_.wait(held);
    }
    if (stopping_ || closed_) return;
    const auto now = std::chrono::steady_clock::now();
    std::vector<Pending> late;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline && *it->second.deadline <= now) {
        late.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    if (late.empty()) continue;
    timeouts_in_a_row_ += static_cast<int>(late.size());
    const bool gone = timeouts_in_a_row_ >= kTimeoutsBeforeGone;
    // The callbacks and close both take mutex_, so the lock is released around them.
    held.unlock();
    for (auto& pending : late) {
      pending.done(std::unexpected(failure("the browser did not answer " + pending.method + " in time")));
    }
    if (gone) close("the browser stopped answering");
    held.lock();
  }
}

// Delivers events one at a time, in arrival order, on this thread only. Handlers are copied and
// run outside the lock, so on_events may change them meanwhile. Queued events are delivered even
// after stopping_, and the close is reported once the queue is empty.
void Browser::event_loop() {
  for (;;) {
    DevToolsMessage event;
    EventHandler handler;
    std::function<void(const std::string&)> closed_handler;
    std::string reason;
    {
      std::unique_lock held(mutex_);
      changed_.wait(held, [&] { return stopping_ || !events_.empty() || (closed_ && !closed_reported_); });
      if (!events_.empty()) {
        event = std::move(events_.front());
        events_.pop_front();
        auto found = handlers_.find(event.session_id);
        if (found != handlers_.end()) handler = found->second;
      } else if (closed_ && !closed_reported_) {
        closed_reported_ = true;
        closed_handler = closed_handler_;
        reason = *closed_;
      } else {
        return;
      }
    }
    if (handler) handler(event);
    if (closed_handler) closed_handler(reason);
  }
}

}  // namespace quorvel::platform::chromium
