#include "approvals/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "approvals/http_connection.h"

namespace pelko::approvals {

// A connection that waits for its next request.
struct HttpServer::Waiting {
  fd::Fd socket;
  std::string received;  // bytes of the next request so far
  std::optional<Clock::time_point> first_byte;
  Clock::time_point deadline;  // closed then, unless its request head is whole
  bool vouched = false;
  std::uint64_t since = 0;  // order of arrival in the loop, for making room
};

struct HttpServer::Slot {
  fd::Fd socket;  // the thread's, until it hands the connection back or closes it
  std::string received;
  std::optional<Clock::time_point> first_byte;
  bool vouched = false;  // guarded by the server's mutex
  bool done = false;
  std::jthread thread;  // last, so that it is joined before the rest goes
};

namespace {

constexpr std::size_t kReceiveChunk = 16 * 1024;

}  // namespace

// The receive loop's own state: the waiting connections by descriptor, on one epoll set with the
// listener and the wake-up eventfd.
class HttpServer::Loop {
 public:
  Loop(HttpServer& server, const HttpHandler& handler) : server_(server), handler_(handler) {}

  std::string run() {
    epoll_ = fd::Fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_) return fd::errno_text(errno);
    if (!add(server_.listener_.get()) || !add(server_.wake_.get())) return fd::errno_text(errno);
    std::vector<epoll_event> events(256);
    for (;;) {
      int timeout = next_timeout();
      int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeout);
      if (n < 0 && errno != EINTR) return fd::errno_text(errno);
      for (int i = 0; i < std::max(n, 0); ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == server_.listener_.get()) {
          if (auto accepted = accept_all(); !accepted) return accepted.error();
        } else if (fd == server_.wake_.get()) {
          std::uint64_t count;
          (void)!::read(fd, &count, sizeof count);
        } else {
          receive(fd);
        }
      }
      server_.reap_finished();
      if (take_returned()) return "the server was stopped";
      if (paused_ && Clock::now() >= resume_at_) {
        paused_ = false;
        set_listening(true);
      }
      expire();
      publish_count();
    }
  }

  ~Loop() {
    std::lock_guard lock(server_.mutex_);
    server_.waiting_count_ = 0;
  }

 private:
  bool add(int fd) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e) == 0;
  }

  void set_listening(bool on) {
    epoll_event e{};
    e.events = on ? std::uint32_t{EPOLLIN} : 0u;
    e.data.fd = server_.listener_.get();
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, server_.listener_.get(), &e);
  }

  // Milliseconds to the earliest deadline, -1 without one.
  int next_timeout() const {
    std::optional<Clock::time_point> first;
    for (const auto& [fd, w] : waiting_) {
      if (!first || w.deadline < *first) first = w.deadline;
    }
    if (paused_ && (!first || resume_at_ < *first)) first = resume_at_;
    if (!first) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
  }

  // Accepts what the listener holds; the error that ends the loop, if any.
  std::expected<void, std::string> accept_all() {
    for (;;) {
      fd::Fd client(
          ::accept4(server_.listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client) {
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) return {};
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          // Out of descriptors or memory for now: a waiting connection makes room, or the
          // listener rests a moment while requests in flight end.
          if (!waiting_.empty()) {
            close_one();
            continue;
          }
          paused_ = true;
          resume_at_ = Clock::now() + std::chrono::milliseconds(50);
          set_listening(false);
          return {};
        }
        return std::unexpected(fd::errno_text(err));
      }
      if (waiting_.size() >= room()) close_one();
      Waiting w;
      w.socket = std::move(client);
      w.deadline = Clock::now() + server_.limits_.idle_timeout;
      watch(std::move(w));
    }
  }

  // The cap on waiting connections, and never more than a quarter of the descriptors this
  // process may open, so that silent sockets cannot starve the rest of the program.
  std::size_t room() const {
    std::size_t cap = server_.limits_.max_waiting_connections;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
      cap = std::min<std::size_t>(cap, std::max<rlim_t>(files.rlim_cur / 4, 16));
    return std::max<std::size_t>(cap, 1);
  }

  void watch(Waiting w) {
    const int fd = w.socket.get();
    w.since = ++arrivals_;
    if (!add(fd)) return;  // the descriptor goes with `w`
    waiting_.emplace(fd, std::move(w));
  }

  // Closes the connection that has waited longest, one not vouched for if there is one.
  void close_one() {
    auto pick = waiting_.end();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (pick == waiting_.end() || std::pair(it->second.vouched, it->second.since) <
                                        std::pair(pick->second.vouched, pick->second.since))
        pick = it;
    }
    if (pick != waiting_.end()) drop(pick);
  }

  void drop(std::map<int, Waiting>::iterator it) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
    waiting_.erase(it);
  }

  void receive(int fd) {
    auto it = waiting_.find(fd);
    if (it == waiting_.end()) return;
    Waiting& w = it->second;
    // At most a head's limit and one chunk: what follows the head waits in the socket.
    for (;;) {
      char chunk[kReceiveChunk];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        // The peer closed (or the connection failed) before a whole head: nothing to answer.
        drop(it);
        return;
      }
      if (!w.first_byte) {
        w.first_byte = Clock::now();
        w.deadline = *w.first_byte + server_.limits_.read_timeout;
      }
      w.received.append(chunk, static_cast<std::size_t>(n));
      if (head_complete(w.received, server_.limits_.max_head_bytes)) break;
    }
    if (head_complete(w.received, server_.limits_.max_head_bytes)) start(it);
  }

  // The connection's request head is whole: a thread serves it from here.
  void start(std::map<int, Waiting>::iterator it) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->first, nullptr);
    Waiting w = std::move(it->second);
    waiting_.erase(it);
    // The thread's reads and writes wait with poll, on a blocking socket.
    int flags = ::fcntl(w.socket.get(), F_GETFL);
    if (flags >= 0) ::fcntl(w.socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    std::unique_lock lock(server_.mutex_);
    if (server_.stopping_) return;
    Slot& slot = server_.slots_.emplace_back();
    slot.socket = std::move(w.socket);
    slot.received = std::move(w.received);
    slot.first_byte = w.first_byte;
    slot.vouched = w.vouched;
    try {
      slot.thread = std::jthread([server = &server_, &slot, handler = handler_] {
        server->serve_connection(slot, handler);
      });
    } catch (const std::system_error&) {
      fd::Fd socket = std::move(slot.socket);
      server_.slots_.pop_back();
      lock.unlock();
      // A fresh reply on an idle socket: the short answer never blocks the loop.
      std::string out = format_reply(server_.limits_.busy_reply, true, false, true);
      (void)::send(socket.get(), out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(socket.get(), SHUT_WR);
    }
  }

  // Takes the connections handed back; true once the server is stopping.
  bool take_returned() {
    std::vector<Waiting> back;
    {
      std::lock_guard lock(server_.mutex_);
      if (server_.stopping_) return true;
      back.swap(server_.returned_);
    }
    for (auto& w : back) {
      int flags = ::fcntl(w.socket.get(), F_GETFL);
      if (flags >= 0) ::fcntl(w.socket.get(), F_SETFL, flags | O_NONBLOCK);
      if (w.first_byte) {
        w.deadline = *w.first_byte + server_.limits_.read_timeout;
      } else {
        w.deadline = Clock::now() + server_.limits_.idle_timeout;
      }
      if (waiting_.size() >= room()) close_one();
      const int fd = w.socket.get();
      watch(std::move(w));
      // Bytes that came while the thread was finishing are read now.
      receive(fd);
    }
    return false;
  }

  void expire() {
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      auto next = std::next(it);
      if (it->second.deadline <= now) drop(it);
      it = next;
    }
  }

  void publish_count() {
    std::lock_guard lock(server_.mutex_);
    server_.waiting_count_ = waiting_.size();
  }

  HttpServer& server_;
  const HttpHandler& handler_;
  fd::Fd epoll_;
  std::map<int, Waiting> waiting_;
  std::uint64_t arrivals_ = 0;
  bool paused_ = false;
  Clock::time_point resume_at_;
};

HttpServer::HttpServer(fd::Fd listener, fd::Fd wake, HttpLimits limits)
    : listener_(std::move(listener)), wake_(std::move(wake)), limits_(std::move(limits)) {}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::bind_loopback(
    HttpLimits limits) {
  fd::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return std::unexpected(fd::errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0) {
    return std::unexpected(fd::errno_text(errno));
  }
  fd::Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return std::unexpected(fd::errno_text(errno));
  return std::unique_ptr<HttpServer>(
      new HttpServer(std::move(listener), std::move(wake), std::move(limits)));
}

HttpServer::~HttpServer() {
  stop();
}

std::optional<std::uint16_t> HttpServer::port() const {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::nullopt;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return std::nullopt;
}

std::string HttpServer::serve(const HttpHandler& handler) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return "the server was stopped";
    looping_ = true;
  }
  std::string error;
  {
    Loop loop(*this, handler);
    error = loop.run();
  }
  std::vector<Waiting> orphans;
  std::lock_guard lock(mutex_);
  looping_ = false;
  orphans.swap(returned_);
  return error;
}

void HttpServer::serve_connection(Slot& slot, const HttpHandler& handler) {
  Served served = serve_socket(
      slot.socket.get(),
      [this, &slot] {
        std::lock_guard lock(mutex_);
        slot.vouched = true;
      },
      limits_, std::move(slot.received), slot.first_byte, handler);
  std::unique_lock lock(mutex_);
  if (served.open && looping_ && !stopping_) {
    Waiting w;
    w.socket = std::move(slot.socket);
    w.received = std::move(served.received);
    if (!w.received.empty()) w.first_byte = Clock::now();
    w.vouched = slot.vouched;
    returned_.push_back(std::move(w));
    lock.unlock();
    wake_loop();
    lock.lock();
  }
  slot.socket.reset();
  slot.done = true;
  lock.unlock();
  wake_loop();
}

void HttpServer::wake_loop() {
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void HttpServer::reap_finished() {
  std::list<Slot> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = slots_.begin(); it != slots_.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), slots_, it);
      it = next;
    }
  }
  // Joined here, without the lock: each has nothing left to do.
}

void HttpServer::shut_down() {
  ::shutdown(listener_.get(), SHUT_RDWR);
}

void HttpServer::stop() {
  shut_down();
  std::list<Slot> running;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Reading ends at once; a reply being written (to a request just released) still goes out.
    for (auto& slot : slots_) {
      if (slot.socket) ::shutdown(slot.socket.get(), SHUT_RD);
    }
    running.splice(running.end(), slots_);
    returned_.clear();
  }
  wake_loop();
  // Each thread sees its connection end and finishes; the nodes stay where they were.
}

std::size_t HttpServer::connection_threads() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

std::size_t HttpServer::waiting_connections() const {
  std::lock_guard lock(mutex_);
  return waiting_count_;
}

}  // namespace pelko::approvals
