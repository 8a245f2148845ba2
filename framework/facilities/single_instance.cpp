/*
 * Keeps one running process per user and application. init takes an exclusive flock on a lock file
 * in a private folder and, while holding it, listens on a Unix socket beside it from a server
 * thread; a process that finds the lock held sends its arguments and working folder to that socket
 * as JSON through hand_over instead. The server thread's serve loop accepts one connection at a
 * time, and receive checks the peer's user, reads and validates the message, acknowledges it with
 * "1" and posts the handler to the app's loop. shutdown stops the thread through a pipe before
 * closing descriptors and removing the socket file, and it can run again from the destructor
 * because each step checks and resets its state.
 */
#include "framework/facilities/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/log.hpp"
#include "framework/detail/app_core.hpp"

namespace quorvel::framework {

namespace {

constexpr std::string_view kLog = "quorvel_framework::single_instance";
// 1 << 20 is 1048576 bytes; receive stops reading once more than this has arrived and then treats
// the message as unreadable.
constexpr std::size_t kMaxMessage = 1 << 20;

std::filesystem::path default_folder() {
  // An unset or empty XDG_RUNTIME_DIR falls back to a per-user name under the temporary folder;
  // for example, uid 1000 gives <temp>/quorvel-1000.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
  return std::filesystem::temp_directory_path() / ("quorvel-" + std::to_string(::getuid()));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer show up as an error return instead of raising SIGPIPE,
    // which would end the process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A send that returns zero, or fails with anything other than an interrupt, gives up; a
    // partial send loops with the rest of the data.
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path needs room for the terminating NUL, so a path whose length equals the array size is
  // already too long.
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

SingleInstance::SingleInstance(SecondLaunchHandler handler, SingleInstanceSettings settings)
    : handler_(std::move(handler)), settings_(std::move(settings)) {}

SingleInstance::~SingleInstance() {
  shutdown();
}

Result<void> SingleInstance::init(const App& app) {
  core_ = app.core();
  std::filesystem::path folder = settings_.folder.empty() ? default_folder() : settings_.folder;
  std::error_code ec;
  // Errors from creating the folder are not checked here; the stat below rejects a folder that is
  // missing, owned by another user, or open to group or others.
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  // Another user's folder could hold a socket of theirs that a later launch would hand its arguments to.
  struct stat info {};
  // A mode of 0750 fails the 077 test because group bits are set, while 0700 passes.
  if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return fail("the single-instance folder " + folder.string() + " is not private to this user");
  }
  // The lock and the socket are named after the application identifier, so different applications
  // of the same user do not meet.
  const std::string stem = app.config().identifier;
  const auto lock_path = folder / (stem + ".lock");
  const auto socket_path = folder / (stem + ".sock");
  auto address = address_of(socket_path);
  if (!address) return fail("the single-instance socket path is too long: " + socket_path.string());

  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return fail("couldn't open " + lock_path.string() + ": " + std::strerror(errno));
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; the lock lasts as
  // long as lock_fd_ stays open, and the kernel drops it when the process dies.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    // Only EWOULDBLOCK means another process holds the lock; any other error is reported as it is.
    if (errno != EWOULDBLOCK)
      return fail("couldn't lock " + lock_path.string() + ": " + std::strerror(errno));
    return hand_over(app, socket_path);
  }

  // We hold the lock, so a socket file left behind is a dead process's.
  ::unlink(socket_path.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(listen_fd_, 8) != 0) {
    const std::string reason = std::strerror(errno);
    // The reason is taken first because shutdown's close calls may overwrite errno; shutdown also
    // closes lock_fd_, which gives up the lock.
    shutdown();
    return fail("couldn't listen for later launches: " + reason);
  }
  ::chmod(socket_path.c_str(), 0600);
  socket_path_ = socket_path;
  // The pipe's read end is the second descriptor that serve polls; shutdown writes one byte to it
  // to end the thread.
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    shutdown();
    return fail("couldn't create the single-instance wake-up pipe");
  }
  // The thread uses this object, so shutdown must join it before the object goes away.
  server_ = std::thread([this] { serve(); });
  return {};
}

Result<void> SingleInstance::hand_over(const App& app, const std::filesystem::path& socket) {
  std::error_code ec;
  const Json message = {{"args", app.args()}, {"cwd", std::filesystem::current_path(ec).string()}};
  const auto address = address_of(socket);
  // The first process may hold the lock a moment before it listens.
  bool delivered = false;
  // Connection attempts repeat every 20 ms for up to five seconds; a hand-over counts only when
  // the whole message was sent and the server answered '1'.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!delivered && std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      delivered = write_all(fd, message.dump());
      ::shutdown(fd, SHUT_WR);
      char ack = 0;
      delivered = delivered && ::recv(fd, &ack, 1, 0) == 1 && ack == '1';
      ::close(fd);
      if (delivered) break;
    } else {
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (delivered) {
    log::info(kLog, "another instance is running; handed it this launch");
  } else {
    log::warn(kLog, "another instance is running but did not take this launch");
  }
  // _Exit ends the process at once without destructors or atexit handlers, so the log is flushed
  // first.
  if (settings_.exit_when_second) {
    log::flush();
    std::_Exit(0);
  }
  // Reached only with exit_when_second off, whether or not the hand-over was delivered.
  return fail("another instance is running");
}

void SingleInstance::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    // poll waits with no timeout; any error other than EINTR ends the server thread.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before the listener, so a stop request wins even when a connection
    // is waiting.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      receive(connection);
      ::close(connection);
    }
  }
}

void SingleInstance::receive(int connection) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  // SO_PEERCRED gives the connecting process's user id; a refused peer gets no acknowledgement, so
  // its hand_over keeps retrying until its deadline.
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
    log::warn(kLog, "refused a launch hand-over from another user");
    return;
  }
  // A peer that sends nothing for a while is dropped, so it cannot hold the server up.
  timeval timeout{2, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string data;
  char buffer[4096];
  // Reading stops once the total passes kMaxMessage, on the two-second timeout, or when the peer
  // shuts its write side.
  while (data.size() <= kMaxMessage) {
    const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  // With exceptions off, parse yields a discarded value for bad JSON, which then fails the
  // is_object check.
  const Json message = data.size() > kMaxMessage ? Json() : Json::parse(data, nullptr, false);
  if (!message.is_object() || !message.contains("args") || !message["args"].is_array() ||
      !message.value("cwd", Json()).is_string()) {
    log::warn(kLog, "ignored a launch hand-over that could not be read");
    return;
  }
  std::vector<std::string> args;
  for (const auto& arg : message["args"]) {
    // A single non-string argument drops the whole hand-over without an acknowledgement.
    if (!arg.is_string()) return;
    args.push_back(arg.get<std::string>());
  }
  const std::string cwd = message["cwd"].get<std::string>();
  // The acknowledgement goes out before the handler runs, because the handler runs later on the
  // main loop.
  write_all(connection, "1");
  auto core = core_.lock();
  if (!core) return;
  // The posted task holds only a weak pointer, so it does nothing if the app core is gone by then;
  // it still captures this, so the facility has to outlive queued tasks.
  std::weak_ptr<detail::AppCore> weak = core_;
  core->loop.post([this, weak, args = std::move(args), cwd] {
    auto core = weak.lock();
    if (core && handler_) handler_(core->app(), args, cwd);
  });
}

void SingleInstance::shutdown() {
  if (server_.joinable()) {
    // Any byte on the pipe wakes poll; the result of write is ignored.
    const char stop = 's';
    (void)!::write(wake_fds_[1], &stop, 1);
    server_.join();
  }
  // Each descriptor is set to -1 after closing, so a second shutdown closes nothing twice.
  for (int* fd : {&wake_fds_[0], &wake_fds_[1], &listen_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Only the process that bound the socket has socket_path_ set, so a later process never removes
  // the first process's socket.
  if (!socket_path_.empty()) {
    ::unlink(socket_path_.c_str());
    socket_path_.clear();
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace quorvel::framework
