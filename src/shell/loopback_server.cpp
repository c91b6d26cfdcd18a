#include "shell/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::shell {
namespace {

using Clock = std::chrono::steady_clock;

// How long a reply may sit unread before the connection is dropped; a command's reply may wait longer
// (set per request on the worker thread that serves it).
thread_local std::chrono::seconds write_wait = WRITE_WAIT;
constexpr std::size_t READ_PIECE_BYTES = 4096;

int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  while (true) {
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
  }
}

bool head_complete(std::string_view received) { return received.find("\r\n\r\n") != std::string_view::npos; }

void address_text(const sockaddr_storage& address, std::string& ip, int& port) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text.data(), text.size());
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text.data(), text.size());
    port = ntohs(v6.sin6_port);
  }
  ip = text.data();
}

// A socket whose reads all end at the current request's deadline, starting with the bytes the
// waiting room already received; reads are buffered because the library reads the request head
// one byte at a time.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::string received) : fd_(fd), buffer_(std::move(received)), end_(buffer_.size()) {
    if (buffer_.size() < READ_PIECE_BYTES) buffer_.resize(READ_PIECE_BYTES);
  }

  void start_request() { deadline_ = Clock::now() + REQUEST_BODY_WAIT; }
  bool has_buffered() const { return begin_ < end_; }
  // What arrived beyond the request just served (the start of the next one).
  std::string take_buffered() { return buffer_.substr(begin_, end_ - begin_); }

  bool is_readable() const override { return has_buffered() || wait_for(fd_, POLLIN, millis_until(deadline_)); }
  bool is_writable() const override {
    return wait_for(fd_, POLLOUT, static_cast<int>(std::chrono::milliseconds(write_wait).count()));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (!has_buffered()) {
      if (!wait_for(fd_, POLLIN, millis_until(deadline_))) return -1;
      ssize_t got;
      do got = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t n = std::min(size, end_ - begin_);
    std::copy_n(buffer_.data() + begin_, n, ptr);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t sent;
    do sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_text(address, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) address_text(address, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  Clock::time_point deadline_ = Clock::now();
  std::string buffer_;
  size_t begin_ = 0, end_ = 0;
};

// One connection waiting for a complete request head.
struct Waiting {
  int fd = -1;
  std::string received;
  Clock::time_point deadline;
  std::size_t requests_left = 0;
};

// Every connection between requests, polled by one thread: a complete head goes to `ready`; a
// connection that closes, overruns its deadline or MAX_REQUEST_HEAD_BYTES, or is the oldest when
// the room is full, is closed. Only the room's thread closes what it holds.
class WaitingRoom {
 public:
  explicit WaitingRoom(std::function<void(Waiting)> ready)
      : ready_(std::move(ready)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}
  ~WaitingRoom() {
    stop();
    ::close(wake_);
  }

  // Any thread. After stop() the connection is closed at once.
  void admit(Waiting waiting) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        arrivals_.push_back(std::move(waiting));
        waiting.fd = -1;
      }
    }
    if (waiting.fd >= 0) {
      ::close(waiting.fd);
      return;
    }
    wake();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void wake() {
    uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake_, &one, sizeof one);
  }

  // Takes the arrivals in; false once the room stops (everything it held is closed then).
  bool take_arrivals() {
    std::vector<Waiting> arrived;
    bool stopping;
    {
      std::lock_guard lock(mutex_);
      arrived.swap(arrivals_);
      stopping = stopping_;
    }
    for (auto& waiting : arrived) {
      if (!stopping && head_complete(waiting.received)) {
        ready_(std::move(waiting));
        continue;
      }
      room_.push_back(std::move(waiting));
    }
    if (stopping) {
      for (auto& waiting : room_) ::close(waiting.fd);
      room_.clear();
      return false;
    }
    // The oldest give way: a client that just connected sends its head at once.
    while (room_.size() > MAX_WAITING_CONNECTIONS) {
      ::close(room_.front().fd);
      room_.pop_front();
    }
    return true;
  }

  // Reads what a connection sent; false when it is to be closed.
  static bool receive(Waiting& waiting) {
    char piece[READ_PIECE_BYTES];
    ssize_t got;
    do got = ::recv(waiting.fd, piece, sizeof piece, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    waiting.received.append(piece, static_cast<size_t>(got));
    return true;
  }

  void run() {
    std::vector<pollfd> polled;
    while (take_arrivals()) {
      auto nearest = Clock::now() + std::chrono::seconds(1);
      polled.assign(1, pollfd{wake_, POLLIN, 0});
      for (const auto& waiting : room_) {
        polled.push_back(pollfd{waiting.fd, POLLIN, 0});
        nearest = std::min(nearest, waiting.deadline);
      }
      if (::poll(polled.data(), polled.size(), millis_until(nearest)) < 0 && errno != EINTR) continue;
      uint64_t count;
      [[maybe_unused]] auto drained = ::read(wake_, &count, sizeof count);

      auto now = Clock::now();
      std::deque<Waiting> kept;
      for (size_t i = 0; i < room_.size(); ++i) {
        auto& waiting = room_[i];
        bool open = (polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || receive(waiting);
        if (open && head_complete(waiting.received)) {
          ready_(std::move(waiting));
          continue;
        }
        if (open && waiting.received.size() <= MAX_REQUEST_HEAD_BYTES && now < waiting.deadline) {
          kept.push_back(std::move(waiting));
          continue;
        }
        ::close(waiting.fd);
      }
      room_.swap(kept);
    }
  }

  std::function<void(Waiting)> ready_;
  int wake_;
  std::mutex mutex_;
  std::vector<Waiting> arrivals_;
  bool stopping_ = false;
  std::deque<Waiting> room_;  // the room's thread only, oldest first
  std::thread thread_;
};

// One thread per request being served, started when every thread is busy, up to
// MAX_CONNECTION_THREADS; beyond that requests wait their turn.
class ConnectionThreads {
 public:
  void enqueue(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size() || threads_.size() >= MAX_CONNECTION_THREADS) {
      wake_.notify_one();
      return;
    }
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      wake_.notify_one();  // no thread to spare: a running one takes the job later
    }
  }

  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

thread_local bool close_requested = false;

// Stops sending, reads and drops a little for a moment, then closes: a refused request leaves its
// body unread, and closing with unread bytes resets the connection before the client reads the
// refusal.
void close_gently(int sock) {
  ::shutdown(sock, SHUT_WR);
  char scratch[16384];
  size_t drained = 0;
  for (auto until = Clock::now() + std::chrono::milliseconds(500);
       drained < (1u << 20) && Clock::now() < until && wait_for(sock, POLLIN, 50);) {
    ssize_t n = ::recv(sock, scratch, sizeof scratch, 0);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
  ::close(sock);
}

}  // namespace

struct LoopbackServer::Rooms {
  ConnectionThreads workers;
  WaitingRoom room;

  explicit Rooms(LoopbackServer& server)
      : room([this, &server](Waiting waiting) {
          workers.enqueue([&server, waiting = std::move(waiting)]() mutable {
            server.serve(waiting.fd, std::move(waiting.received), waiting.requests_left);
          });
        }) {}

  void stop() {
    room.stop();
    workers.shutdown();
  }
};

namespace {

// The library's queue of accepted connections: each enters the waiting room at once.
class AdmitQueue final : public httplib::TaskQueue {
 public:
  explicit AdmitQueue(std::shared_ptr<LoopbackServer::Rooms> rooms) : rooms_(std::move(rooms)) {}
  void enqueue(std::function<void()> admit) override { admit(); }
  void shutdown() override { rooms_->stop(); }

 private:
  std::shared_ptr<LoopbackServer::Rooms> rooms_;
};

}  // namespace

LoopbackServer::LoopbackServer() {
  new_task_queue = [this] {
    rooms_ = std::make_shared<Rooms>(*this);
    return new AdmitQueue(rooms_);
  };
}

LoopbackServer::~LoopbackServer() {
  if (rooms_) rooms_->stop();
}

void LoopbackServer::widen_backlog() { ::listen(svr_sock_, LISTEN_BACKLOG); }

void LoopbackServer::close_after_reply() { close_requested = true; }

void LoopbackServer::let_reply_wait_for_a_busy_page() { write_wait = COMMAND_REPLY_WRITE_WAIT; }

bool LoopbackServer::process_and_close_socket(socket_t sock) {
  rooms_->room.admit(Waiting{sock, {}, Clock::now() + REQUEST_HEAD_WAIT, keep_alive_max_count_});
  return true;
}

void LoopbackServer::serve(int sock, std::string received, std::size_t requests_left) {
  DeadlineStream stream(sock, std::move(received));
  stream.start_request();
  close_requested = false;
  write_wait = WRITE_WAIT;
  bool closed = false;
  bool ok = process_request(stream, requests_left <= 1, closed, nullptr);
  if (ok && !closed && !close_requested && requests_left > 1) {
    rooms_->room.admit(Waiting{sock, stream.take_buffered(), Clock::now() + IDLE_CONNECTION_WAIT, requests_left - 1});
    return;
  }
  close_gently(sock);
}

}  // namespace tavrin::shell
