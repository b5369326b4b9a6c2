#include "platform/device/client.h"

#include "platform/win32/clock.h"
#include "platform/win32/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::device {

namespace {

std::string RootDir() { return platform::SystemRoot(); }

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int ConnectSocket(uint32_t* error) {
  sockaddr_un addr{};
  const socklen_t length = SocketAddress(SocketPath(), &addr);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = wire_error::kGenFailure;
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    ::close(fd);
    if (error) *error = wire_error::kFileNotFound;
    return -1;
  }
  return fd;
}

// Waits until `done()` or until `ms` have passed on the platform clock. The clock is read, never
// waited on: a test's clock moves the limit, yet these waits stay out of what tests count as
// waits on their clock (and a clock that jumps to each deadline it is asked to wait for does
// not end them early). A clock installed during the wait takes over the time left, never its
// own time against the old clock's deadline.
template <class Done>
bool WaitOnPlatformTime(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        uint64_t ms, Done done) {
  constexpr auto kSlice = std::chrono::milliseconds(20);
  platform::Deadline deadline = platform::Deadline::FromMs(ms);
  while (!done()) {
    if (!deadline.Left()) return false;
    cv.wait_for(lock, kSlice);
  }
  return true;
}

}  // namespace

std::string SimulatorDir() { return RootDir() + "/camsim"; }

std::string SocketPath() { return SimulatorDir() + "/camsim.sock"; }

bool IsAbstractSocket(const std::string& path) {
  return path.size() >= sizeof(sockaddr_un::sun_path);
}

unsigned SocketAddress(const std::string& path, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (!IsAbstractSocket(path)) {
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  }
  char name[40];
  std::snprintf(name, sizeof(name), "tessaview-camsim-%016zx", std::hash<std::string>{}(path));
  const size_t n = std::strlen(name);
  std::memcpy(address->sun_path + 1, name, n);  // sun_path[0] == 0: abstract
  return static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool WriteFrame(int fd, const FrameHeader& header, std::span<const uint8_t> payload) {
  if (payload.size() > kMaxFramePayload) return false;
  FrameHeader h = header;
  h.size = static_cast<uint32_t>(payload.size());
  // Header and payload in one buffer: one send keeps a frame whole for readers that peek.
  std::vector<uint8_t> buf(sizeof(h) + payload.size());
  std::memcpy(buf.data(), &h, sizeof(h));
  if (!payload.empty()) std::memcpy(buf.data() + sizeof(h), payload.data(), payload.size());
  return WriteAll(fd, buf.data(), buf.size());
}

bool ReadFrame(int fd, FrameHeader& header, std::vector<uint8_t>& payload) {
  if (!ReadAll(fd, reinterpret_cast<uint8_t*>(&header), sizeof(header))) return false;
  if (header.size > kMaxFramePayload) return false;
  payload.resize(header.size);
  return header.size == 0 || ReadAll(fd, payload.data(), header.size);
}

// ---------------------------------------------------------------------------------------------
// Connection

struct Connection::Impl {
  explicit Impl(int f) : fd(f) {}
  ~Impl() { ::close(fd); }

  void ReaderLoop();
  void FailAll();
  // The peer let a request go unanswered past the limit: it counts as gone.
  void GiveUp();

  const int fd;  // open for the life of Impl; shutdown() ends the reader and further writes
  std::thread reader;
  std::mutex mutex;                     // guards the fields below
  std::condition_variable readerEnded;  // with `mutex`; notified once `finished` is set
  bool open = true;
  bool finished = false;  // the reader thread has failed what was pending and is ending
  uint32_t nextSeq = 1;
  std::map<uint32_t, ReplyCallback> pending;
  PushHandler push;
  CloseHandler onClose;
  std::mutex writeMutex;  // keeps frames of concurrent writers whole
};

void Connection::Impl::ReaderLoop() {
  FrameHeader h{};
  std::vector<uint8_t> payload;
  while (ReadFrame(fd, h, payload)) {
    if (h.kind == static_cast<uint16_t>(FrameKind::Reply)) {
      ReplyCallback cb;
      {
        std::lock_guard lock(mutex);
        auto it = pending.find(h.seq);
        if (it != pending.end()) {
          cb = std::move(it->second);
          pending.erase(it);
        }
      }
      if (cb) cb(Reply{h.status, std::move(payload)});
      payload.clear();
    } else if (h.kind == static_cast<uint16_t>(FrameKind::Push)) {
      PushHandler handler;
      {
        std::lock_guard lock(mutex);
        handler = push;
      }
      if (handler) handler(static_cast<PushKind>(h.op), payload);
    }
  }
  FailAll();
}

void Connection::Impl::FailAll() {
  std::map<uint32_t, ReplyCallback> failed;
  CloseHandler handler;
  {
    std::lock_guard lock(mutex);
    open = false;
    failed.swap(pending);
    handler = std::move(onClose);
    push = nullptr;
  }
  ::shutdown(fd, SHUT_RDWR);
  for (auto& [seq, cb] : failed) cb(Reply{wire_error::kDeviceNotConnected, {}});
  if (handler) handler();
  std::lock_guard lock(mutex);
  finished = true;
  readerEnded.notify_all();
}

void Connection::Impl::GiveUp() {
  {
    std::lock_guard lock(mutex);
    open = false;  // later requests fail at once
  }
  // Ends the reader's receive at once; it then fails every pending request.
  ::shutdown(fd, SHUT_RDWR);
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<Connection> Connection::Open(uint32_t* error) {
  uint32_t err = 0;
  int fd = ConnectSocket(&err);
  if (fd < 0) {
    if (error) *error = err;
    return nullptr;
  }
  auto impl = std::make_shared<Impl>(fd);
  impl->reader = std::thread([impl] { impl->ReaderLoop(); });
  std::shared_ptr<Connection> c(new Connection(impl));
  WireWriter w;
  w.U32(kProtocolMagic).U32(kProtocolVersion);
  Reply r = c->Call(Op::Hello, w.data(), std::chrono::seconds(5));
  if (r.status != wire_error::kSuccess) {
    c->Close();
    if (error)
      *error = r.status == wire_error::kDeviceNotConnected ? wire_error::kFileNotFound : r.status;
    return nullptr;
  }
  if (error) *error = 0;
  return c;
}

Connection::~Connection() { Close(); }

void Connection::Close() {
  std::thread reader;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->push = nullptr;  // nothing more is delivered once the owner has closed
    reader = std::move(impl_->reader);
  }
  if (!reader.joinable()) return;
  // From the reader thread itself (a callback closing its own connection) the thread keeps
  // Impl alive through its own reference and ends on its own.
  if (reader.get_id() == std::this_thread::get_id()) {
    ::shutdown(impl_->fd, SHUT_RDWR);
    reader.detach();
    return;
  }
  // Half-close and wait for camsim to end its side: it does so once it has released what the
  // connection held (an open interface), so that interface is free again when Close returns, as
  // a closed device handle is. A camsim that does not do so within the limit counts as gone.
  ::shutdown(impl_->fd, SHUT_WR);
  {
    std::unique_lock lock(impl_->mutex);
    WaitOnPlatformTime(impl_->readerEnded, lock, kReplyLimitMs, [&] { return impl_->finished; });
  }
  impl_->GiveUp();
  reader.join();
}

bool Connection::connected() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

void Connection::SetPushHandler(PushHandler handler) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->open) impl_->push = std::move(handler);
}

void Connection::SetCloseHandler(CloseHandler handler) {
  bool closed;
  {
    std::lock_guard lock(impl_->mutex);
    closed = !impl_->open;
    if (!closed) impl_->onClose = std::move(handler);
  }
  if (closed && handler) handler();
}

uint32_t Connection::CallAsync(Op op, std::span<const uint8_t> body, ReplyCallback done) {
  if (body.size() > kMaxFramePayload) {
    // Never sent: the connection stays as it was.
    done(Reply{wire_error::kInsufficientBuffer, {}});
    return 0;
  }
  uint32_t seq = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->open) {
      seq = impl_->nextSeq++;
      if (impl_->nextSeq == 0) impl_->nextSeq = 1;
      impl_->pending.emplace(seq, std::move(done));
    }
  }
  if (seq == 0) {
    done(Reply{wire_error::kDeviceNotConnected, {}});
    return 0;
  }
  FrameHeader h{0, static_cast<uint16_t>(FrameKind::Request), static_cast<uint16_t>(op), seq, 0};
  bool sent;
  {
    std::lock_guard lock(impl_->writeMutex);
    sent = WriteFrame(impl_->fd, h, body);
  }
  if (!sent) {
    ReplyCallback cb;
    {
      std::lock_guard lock(impl_->mutex);
      auto it = impl_->pending.find(seq);
      if (it != impl_->pending.end()) {
        cb = std::move(it->second);
        impl_->pending.erase(it);
      }
    }
    if (cb) cb(Reply{wire_error::kDeviceNotConnected, {}});
    return 0;
  }
  return seq;
}

bool Connection::Forget(uint32_t seq) {
  std::lock_guard lock(impl_->mutex);
  return impl_->pending.erase(seq) > 0;
}

Reply Connection::Call(Op op, std::span<const uint8_t> body, std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Reply reply;
  };
  auto slot = std::make_shared<Slot>();
  uint32_t seq = CallAsync(op, body, [slot](Reply&& r) {
    std::lock_guard lock(slot->m);
    slot->reply = std::move(r);
    slot->done = true;
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->m);
  const uint64_t ms = static_cast<uint64_t>(std::max<int64_t>(limit.count(), 0));
  if (!WaitOnPlatformTime(slot->cv, lock, ms, [&] { return slot->done; })) {
    lock.unlock();
    if (Forget(seq)) {
      // A peer this silent is taken for gone: later requests fail at once instead of each
      // waiting out the limit again.
      impl_->GiveUp();
      return Reply{wire_error::kSemTimeout, {}};
    }
    lock.lock();
    slot->cv.wait(lock, [&] { return slot->done; });  // the reply is being delivered right now
  }
  return std::move(slot->reply);
}

Reply Connection::CallFeature(std::string_view service, uint32_t op,
                              std::span<const uint8_t> body) {
  WireWriter w;
  w.Str(service).U32(op).Bytes(body);
  Reply r = Call(Op::Feature, w.data());
  if (r.status != wire_error::kSuccess) return r;
  WireReader rd(r.body);
  auto out = rd.Bytes();
  if (!rd.ok()) return Reply{wire_error::kGenFailure, {}};
  return Reply{wire_error::kSuccess, std::move(out)};
}

// ---------------------------------------------------------------------------------------------
// Enumeration

std::vector<InterfaceRecord> ListInterfaces(uint32_t* error) {
  std::vector<InterfaceRecord> out;
  uint32_t err = 0;
  auto c = Connection::Open(&err);
  if (!c) {
    // camsim not running: no device present, which is not an error for an enumeration.
    if (error) *error = err == wire_error::kFileNotFound ? 0 : err;
    return out;
  }
  Reply r = c->Call(Op::ListInterfaces, {});
  if (r.status != 0) {
    if (error) *error = r.status;
    return out;
  }
  WireReader rd(r.body);
  uint32_t n = rd.U32();
  for (uint32_t i = 0; i < n && rd.ok(); ++i) out.push_back(rd.Interface());
  if (!rd.ok()) {
    out.clear();
    if (error) *error = wire_error::kGenFailure;
    return out;
  }
  if (error) *error = 0;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Device event subscriptions

namespace {

// Tells every other subscription waiting for camsim to look for it now.
void LookAgainExcept(uint64_t id);

// One subscription: its own connection to camsim (re-established after camsim restarts) and a
// delivery thread, so callbacks may call back into the device stand-ins freely.
class Subscription : public std::enable_shared_from_this<Subscription> {
 public:
  Subscription(uint64_t id, DeviceEventCallback cb) : id_(id), callback_(std::move(cb)) {}

  // Connects (when camsim runs) and starts delivery; true once camsim acknowledged.
  void Start() {
    if (TryConnect()) {
      std::unique_lock lock(mutex_);
      // The acknowledgement comes at once from a running camsim; without camsim the
      // subscription polls in the background.
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !awaitingAck_; });
    } else {
      // Nothing is present without camsim: whatever shows up later arrives.
      std::lock_guard lock(mutex_);
      initial_ = false;
    }
    worker_ = std::thread([self = shared_from_this()] { self->Run(); });
  }

  void Stop() {
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      conn = std::move(conn_);
      cv_.notify_all();
    }
    if (conn) conn->Close();
    if (worker_.joinable()) {
      if (worker_.get_id() == std::this_thread::get_id()) {
        worker_.detach();
      } else {
        worker_.join();
      }
    }
  }

  uint64_t id() const { return id_; }

  // A subscription waiting for camsim looks for it now instead of at its next poll.
  void LookAgain() {
    std::lock_guard lock(mutex_);
    if (!needConnect_) return;
    lookNow_ = true;
    cv_.notify_all();
  }

 private:
  // True once the subscription request is on its way to camsim.
  bool TryConnect() {
    auto conn = Connection::Open();
    if (!conn) return false;
    // Taken for connected before the close handler goes in: a connection that closes at any
    // moment from here on sends the subscription looking for camsim again.
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      conn_ = conn;
      needConnect_ = false;
    }
    conn->SetPushHandler(
        [this, self = shared_from_this()](PushKind kind, std::span<const uint8_t> body) {
          if (kind != PushKind::DeviceEvent) return;
          WireReader rd(body);
          DeviceEvent ev;
          ev.kind = static_cast<DeviceEventKind>(rd.U32());
          ev.iface = rd.Interface();
          if (!rd.ok()) return;
          std::lock_guard lock(mutex_);
          if (ev.kind == DeviceEventKind::Arrival) {
            known_[ev.iface.path] = ev.iface;
          } else {
            known_.erase(ev.iface.path);
          }
          queue_.push_back(std::move(ev));
          cv_.notify_all();
        });
    // Runs at once when the connection has already closed.
    conn->SetCloseHandler([this, self = shared_from_this()] {
      std::lock_guard lock(mutex_);
      for (auto& [path, rec] : known_) queue_.push_back(DeviceEvent{DeviceEventKind::Removal, rec});
      known_.clear();
      needConnect_ = true;
      cv_.notify_all();
    });
    // The snapshot is taken on the reader thread, before any event pushed after it.
    conn->CallAsync(Op::Subscribe, {}, [this, self = shared_from_this()](Reply&& r) {
      std::lock_guard lock(mutex_);
      awaitingAck_ = false;
      if (r.status == 0) {
        WireReader rd(r.body);
        uint32_t n = rd.U32();
        std::map<std::string, InterfaceRecord> now;
        for (uint32_t i = 0; i < n && rd.ok(); ++i) {
          InterfaceRecord rec = rd.Interface();
          now[rec.path] = rec;
        }
        if (!initial_) {
          for (auto& [path, rec] : now) {
            if (!known_.count(path)) queue_.push_back(DeviceEvent{DeviceEventKind::Arrival, rec});
          }
        }
        known_ = std::move(now);
      }
      initial_ = false;
      cv_.notify_all();
    });
    return true;
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopping_) return;
      if (!queue_.empty()) {
        DeviceEvent ev = std::move(queue_.front());
        queue_.erase(queue_.begin());
        lock.unlock();
        callback_(ev);
        lock.lock();
        continue;
      }
      if (needConnect_) {
        // camsim is not there: look again shortly, or at once when another subscription found it.
        if (cv_.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return stopping_ || !queue_.empty() || lookNow_; }) &&
            !lookNow_) {
          continue;
        }
        lookNow_ = false;
        std::shared_ptr<Connection> old = std::move(conn_);
        lock.unlock();
        old.reset();
        // The other subscriptions of the process follow at once: each one polling on its own,
        // one could still be away when the first one reports camsim's devices, and an event of
        // those devices in between (a camera unplugged) would reach only some of them.
        if (TryConnect()) LookAgainExcept(id_);
        lock.lock();
        continue;
      }
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty() || needConnect_; });
    }
  }

  const uint64_t id_;
  const DeviceEventCallback callback_;
  std::thread worker_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  std::shared_ptr<Connection> conn_;
  std::map<std::string, InterfaceRecord> known_;  // interfaces present as last reported
  std::vector<DeviceEvent> queue_;
  bool needConnect_ = true;
  bool awaitingAck_ = true;
  bool initial_ = true;  // the first snapshot reports nothing: those interfaces were already there
  bool stopping_ = false;
  bool lookNow_ = false;  // another subscription found camsim again
};

std::mutex g_subscriptionsMutex;
std::map<uint64_t, std::shared_ptr<Subscription>> g_subscriptions;
std::atomic<uint64_t> g_nextSubscription{1};

void LookAgainExcept(uint64_t id) {
  std::lock_guard lock(g_subscriptionsMutex);
  for (auto& [other, sub] : g_subscriptions) {
    if (other != id) sub->LookAgain();
  }
}

}  // namespace

uint64_t SubscribeDeviceEvents(DeviceEventCallback callback) {
  uint64_t id = g_nextSubscription++;
  auto sub = std::make_shared<Subscription>(id, std::move(callback));
  sub->Start();
  std::lock_guard lock(g_subscriptionsMutex);
  g_subscriptions.emplace(id, std::move(sub));
  return id;
}

bool UnsubscribeDeviceEvents(uint64_t id) {
  std::shared_ptr<Subscription> sub;
  {
    std::lock_guard lock(g_subscriptionsMutex);
    auto it = g_subscriptions.find(id);
    if (it == g_subscriptions.end()) return false;
    sub = std::move(it->second);
    g_subscriptions.erase(it);
  }
  sub->Stop();
  return true;
}

}  // namespace platform::device
