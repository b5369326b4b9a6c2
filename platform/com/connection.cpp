// Connections: frames on the socket, calls and replies, exported objects and their stubs.
#include "platform/com/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/com/com_internal.h"
#include "platform/com/proxy_manager.h"
#include "platform/com/thread_pool.h"

namespace platform::com {
namespace {

constexpr HRESULT RPC_E_VERSION_MISMATCH = static_cast<HRESULT>(0x80010110u);

// How often a reader waiting for a hello looks at its deadline (real time).
constexpr int kHelloPollMs = 50;

// Waits for `socket` to become readable (or hung up): without end, or until `until` passes
// (false, errno ETIMEDOUT), looking at it every kHelloPollMs so that it follows the platform
// clock.
bool AwaitReadable(int socket, platform::Deadline* until) {
  pollfd ready{socket, POLLIN, 0};
  for (;;) {
    if (until && !until->Left()) {
      errno = ETIMEDOUT;
      return false;
    }
    const int n = ::poll(&ready, 1, until ? kHelloPollMs : -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// recv, sleeping in poll first: a thread asleep in recv is also woken each time the peer takes
// bytes we sent (room to write), poll only for what it asked for, and what we wait for has not
// come yet when we begin to wait (the answer to what we just sent, or the peer's next call).
// Nobody spins for it: spinning for the answer burnt more CPU than the wake-up it spared. With
// `until`, it gives up (-1) once that passes.
ssize_t Receive(int socket, void* data, size_t size, platform::Deadline* until) {
  for (;;) {
    if (!AwaitReadable(socket, until)) return -1;
    // Readable, hung up or failed: recv says which.
    const ssize_t n = ::recv(socket, data, size, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
  }
}

bool ReadFully(int socket, void* data, size_t size, platform::Deadline* until) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = Receive(socket, p, size, until);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The parts of a write as an iovec list, skipping empty ones.
struct Parts {
  iovec list[3];
  int count = 0;
  size_t bytes = 0;
  Parts(const std::vector<uint8_t>* const* parts, size_t n) {
    for (size_t i = 0; i < n && count < 3; ++i) {
      if (parts[i]->empty()) continue;
      list[count++] = {const_cast<uint8_t*>(parts[i]->data()), parts[i]->size()};
      bytes += parts[i]->size();
    }
  }
  // Drops the first `n` bytes.
  void Advance(size_t n) {
    iovec* next = list;
    while (count > 0 && n >= next->iov_len) {
      n -= next->iov_len;
      bytes -= next->iov_len;
      ++next;
      --count;
    }
    if (next != list) std::copy(next, next + count, list);
    if (count > 0) {
      list[0].iov_base = static_cast<uint8_t*>(list[0].iov_base) + n;
      list[0].iov_len -= n;
      bytes -= n;
    }
  }
};

// One sendmsg without waiting: the bytes taken, 0 when the socket has no room, -1 on failure.
ssize_t SendNow(int socket, Parts& parts) {
  for (;;) {
    msghdr message{};
    message.msg_iov = parts.list;
    message.msg_iovlen = static_cast<size_t>(parts.count);
    const ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

// The call a thread serves, and the remote releases its proxies of that connection made meanwhile
// (sent after the call's reply).
struct Serving {
  const Connection* connection;
  std::vector<std::pair<uint64_t, uint32_t>> releases;
  Serving* outer;
  uint64_t callId;  // the peer's id of the call served
};
thread_local Serving* t_serving = nullptr;

// Unanswered release frames, one after the other.
std::vector<uint8_t> EncodeReleases(const std::vector<std::pair<uint64_t, uint32_t>>& releases) {
  std::vector<uint8_t> bytes, header;
  for (const auto& [objectId, count] : releases) {
    rpc::Frame release;
    release.kind = rpc::FrameKind::kRelease;
    release.flags = rpc::kFlagNoReply;
    release.objectId = objectId;
    release.count = count;
    rpc::EncodeFrameHeader(release, 0, header);
    bytes.insert(bytes.end(), header.begin(), header.end());
  }
  return bytes;
}

// The process's reader watch: one thread that looks at the connections whose background
// reader serves calls, every kReaderWatchTick while any does, and sleeps otherwise. It keeps real
// time whatever clock is installed: a blocked callback must not stop its connection on a clock
// that only a test moves.
class ReaderWatch {
 public:
  static ReaderWatch& Get() {
    static auto* watch = new ReaderWatch;  // its thread runs until the process ends
    return *watch;
  }

  // From a background reader about to serve a call; with its connection the first time.
  void Serving(std::shared_ptr<Connection> connection) {
    if (connection) {
      std::lock_guard<std::mutex> guard(lock_);
      watched_.push_back({connection, 0, 0});
      if (!started_) {
        try {
          std::thread([this] { Run(); }).detach();
          started_ = true;
        } catch (const std::system_error&) {
          // No thread now: the next connection tries again; until then calls served by a
          // reader run to their end before the reader reads on.
        }
      }
    }
    if (sleeping_.exchange(false)) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        awake_ = true;
      }
      wake_.notify_one();
    }
  }

 private:
  struct Watched {
    std::weak_ptr<Connection> connection;
    uint64_t seen;        // the serve counter at the last look
    uint64_t seenNested;  // the nested serve counter at the last look
  };

  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      // Without calls being served there is nothing to look at: no wait without end for them.
      wake_.wait(guard, [this] { return awake_; });
      guard.unlock();
      std::this_thread::sleep_for(kReaderWatchTick);
      sleeping_.store(true);  // a call that begins from now on wakes the watch
      guard.lock();
      std::vector<Watched> look = watched_;
      guard.unlock();
      bool active = false;
      for (Watched& entry : look) {
        if (auto connection = entry.connection.lock(); connection && connection->alive()) {
          active = connection->LookAtReaderServe(entry.seen, entry.seenNested) || active;
        } else {
          entry.connection.reset();
        }
      }
      guard.lock();
      // Connections only join at the end meanwhile; those gone leave.
      for (size_t i = 0; i < look.size(); ++i) watched_[i] = look[i];
      watched_.erase(std::remove_if(watched_.begin(), watched_.end(),
                                    [](const Watched& w) { return w.connection.expired(); }),
                     watched_.end());
      if (active) {
        sleeping_.store(false);
      } else if (sleeping_.load()) {
        awake_ = false;
      }
    }
  }

  std::mutex lock_;  // guards watched_, awake_ and started_
  std::condition_variable wake_;
  std::vector<Watched> watched_;
  bool awake_ = false;
  bool started_ = false;
  std::atomic<bool> sleeping_{true};
};

}  // namespace

namespace {

// The server connections of this process, in all and per client process.
struct ServerCounts {
  std::mutex lock;  // guards total and perPeer
  size_t total = 0;
  std::unordered_map<pid_t, size_t> perPeer;

  bool Take(pid_t peer) {
    std::lock_guard<std::mutex> guard(lock);
    if (total >= kMaxServerConnections) return false;
    if (peer != 0) {
      size_t& held = perPeer[peer];
      if (held >= kMaxConnectionsPerPeer) return false;
      ++held;
    }
    ++total;
    return true;
  }
  void Give(pid_t peer) {
    std::lock_guard<std::mutex> guard(lock);
    --total;
    if (peer == 0) return;
    auto it = perPeer.find(peer);
    if (it != perPeer.end() && --it->second == 0) perPeer.erase(it);
  }
  size_t Total() {
    std::lock_guard<std::mutex> guard(lock);
    return total;
  }
};

ServerCounts& TheServerCounts() {
  static auto* counts = new ServerCounts;  // connections end until the process does
  return *counts;
}

}  // namespace

void SendRefusal(int socket, HRESULT why) {
  rpc::Writer body;
  body.PutScalar<int32_t>(why);
  rpc::Frame frame;  // a reply to call 0: the refusal
  std::vector<uint8_t> bytes;
  rpc::EncodeFrame(frame, body.bytes(), bytes);
  ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::shared_ptr<Connection> Connection::Start(int socket, bool server, pid_t peer) {
  if (server && !TheServerCounts().Take(peer)) {
    SendRefusal(socket, kServerTooBusy);
    ::close(socket);
    return nullptr;
  }
  std::shared_ptr<Connection> connection(new Connection(socket, server));
  connection->peer_ = peer;
  connection->counted_ = server;
  if (server) {
    // A peer that never says hello must not keep its place among the connections.
    connection->helloDeadline_ =
        std::make_unique<platform::Deadline>(std::chrono::milliseconds(kHelloLimitMs));
  }
  // A client reads on its calling threads, and on a pool thread only while it has objects the
  // server may call; a server always has a reader.
  connection->backgroundReader_ = server;
  if (server && !RunOnPool([connection] { connection->BackgroundRead(); })) {
    SendRefusal(socket, kServerTooBusy);
    connection->End(kServerTooBusy);
    return nullptr;
  }
  return connection;
}

size_t Connection::ServerConnections() { return TheServerCounts().Total(); }

Connection::Connection(int socket, bool server) : socket_(socket), server_(server) {}

Connection::~Connection() {
  ::close(socket_);
  // Late calls of a connection that never ended (a client's dropped with calls in flight).
  for (auto& [id, pending] : pending_) {
    if (pending->late && pending->whenLate) pending->whenLate();
  }
}

HRESULT Connection::Hello() {
  rpc::Frame frame;
  frame.kind = rpc::FrameKind::kHello;
  frame.version = rpc::kProtocolVersion;
  frame.pid = static_cast<uint32_t>(::getpid());
  std::vector<uint8_t> reply;
  HRESULT hr = Call(frame, {}, reply);
  if (hr == rpc::kServerUnavailable) {
    // A server that refused us may have closed before our hello went out: its refusal is still
    // to be read, before the end of the stream.
    while (ReadOne() != ReadResult::kEnded) {
    }
    std::lock_guard<std::mutex> guard(callLock_);
    if (FAILED(refusal_)) return refusal_;
  }
  if (FAILED(hr)) return hr;
  rpc::Reader in(reply.data(), reply.size());
  hr = in.GetScalar<int32_t>();
  return FAILED(in.Finish()) ? in.status() : hr;
}

HRESULT Connection::Activate(REFCLSID clsid, REFIID iid, void** ppv) {
  *ppv = nullptr;
  rpc::Frame frame;
  frame.kind = rpc::FrameKind::kActivate;
  frame.clsid = clsid;
  frame.iid = iid;
  std::vector<uint8_t> reply;
  HRESULT hr = Call(frame, {}, reply);
  if (FAILED(hr)) return hr;
  rpc::Reader in(reply.data(), reply.size(), this);
  hr = in.GetScalar<int32_t>();
  if (SUCCEEDED(in.status()) && SUCCEEDED(hr)) in.GetInterface(iid, ppv);
  if (FAILED(in.Finish())) {
    ReleaseAndClear(*reinterpret_cast<IUnknown**>(ppv));
    return in.status();
  }
  if (SUCCEEDED(hr) && !*ppv) return E_NOINTERFACE;
  return hr;
}

HRESULT Connection::Call(rpc::Frame& frame, const std::vector<uint8_t>& body,
                         std::vector<uint8_t>& reply, bool* sent) {
  if (CallLimit* limit = CallLimit::Current()) return CallWithin(*limit, frame, body, reply, sent);
  if (sent) *sent = false;
  auto shared = std::make_shared<Pending>();
  Pending& pending = *shared;
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(callLock_);
    if (!alive()) return deathResult_;
    id = nextCall_++;
    pending_.emplace(id, shared);
  }
  frame.callId = id;
  MarkNested(frame);
  HRESULT hr = Send(frame, body);
  std::unique_lock<std::mutex> guard(callLock_);
  if (FAILED(hr)) {
    // The connection has failed: requests nested in this call are not served.
    callsInService_.fetch_sub(pending.nested.size());
    pending_.erase(id);
    return hr;
  }
  if (sent) *sent = true;
  // Bounded by the peer: its reply, or the end of the connection, completes every call. The
  // peer's calls made within this one are served here, on this thread, before the reply counts.
  while (!pending.done || !pending.nested.empty()) {
    if (!pending.nested.empty()) {
      ServeNestedLocked(pending, guard);
      continue;
    }
    if (!reading_) {
      // Nobody reads: this caller does, until its own reply is in.
      reading_ = true;
      guard.unlock();
      const ReadResult result = ReadOne(nullptr, &pending);
      guard.lock();
      // Handed on, reading is another waiting caller's now.
      if (result != ReadResult::kHandedReading) reading_ = false;
      continue;
    }
    pending.ready.wait(guard);
  }
  pending_.erase(id);
  if (!reading_) {
    readingWithCaller_ = false;
    WakeOneWaiterLocked();
    readerTurn_.notify_one();
    StartBackgroundReaderLocked();
  }
  guard.unlock();
  if (FAILED(pending.hr)) return pending.hr;
  reply.assign(pending.frame.begin() + static_cast<ptrdiff_t>(pending.bodyOffset),
               pending.frame.end());
  return S_OK;
}

HRESULT Connection::CallWithin(CallLimit& limit, rpc::Frame& frame,
                               const std::vector<uint8_t>& body, std::vector<uint8_t>& reply,
                               bool* sent) {
  if (sent) *sent = false;
  limit.BeginCall();
  if (body.size() > rpc::kMaxMessageBytes) return rpc::kBadStubData;
  platform::Deadline deadline(limit.limit());
  auto shared = std::make_shared<Pending>();
  Pending& pending = *shared;
  pending.bounded = true;
  uint64_t id;
  {
    std::lock_guard<std::mutex> guard(callLock_);
    if (!alive()) return deathResult_;
    id = nextCall_++;
    pending_.emplace(id, shared);
    ++boundedWaiters_;
  }
  frame.callId = id;
  MarkNested(frame);
  std::vector<uint8_t> header;
  rpc::EncodeFrameHeader(frame, body.size(), header);
  const HRESULT hr = WriteWithin(header, body, deadline);
  std::unique_lock<std::mutex> guard(callLock_);
  if (FAILED(hr)) {
    pending_.erase(id);
    --boundedWaiters_;
    return hr;
  }
  if (sent) *sent = true;
  EnsureReaderForBoundedLocked();
  while (!pending.done && deadline.Left()) {
    deadline.clock().WaitUntil(pending.ready, guard, deadline.at());
  }
  --boundedWaiters_;
  if (!pending.done) {
    // The reader drops its reply, or the connection's end completes it.
    pending.late = true;
    pending.whenLate = limit.NoteLate();
    return RPC_E_TIMEOUT;
  }
  pending_.erase(id);
  guard.unlock();
  if (FAILED(pending.hr)) return pending.hr;
  reply.assign(pending.frame.begin() + static_cast<ptrdiff_t>(pending.bodyOffset),
               pending.frame.end());
  return S_OK;
}

void Connection::EnsureReaderForBoundedLocked() {
  // A caller or the background reader reads now; a caller hands reading on when it is done.
  if (reading_) return;
  // A caller serves a nested call with reading free; a server's background reader waits for it.
  if (nestedServing_ > 0) {
    readingWithCaller_ = false;
    readerTurn_.notify_one();
  }
  if (readerServing_) {
    // The background reader serves a call and reads again once it is done, or the reader watch
    // starts another beside a call that blocks, a tick or two later. Only a call served on this
    // very thread cannot end before the bounded reply is read: another thread reads now.
    if (!t_serving || t_serving->connection != this) return;
    readerServing_ = false;
    backgroundReader_ = false;
  }
  StartBackgroundReaderLocked();
}

HRESULT Connection::Send(const rpc::Frame& frame, const std::vector<uint8_t>& body,
                         const std::vector<uint8_t>& after, CallSlot* slot) {
  if (body.size() > rpc::kMaxMessageBytes) return rpc::kBadStubData;
  std::vector<uint8_t> header;
  rpc::EncodeFrameHeader(frame, body.size(), header);
  return Write(header, body, after, slot);
}

bool Connection::WriteAllLocked(const std::vector<uint8_t>* const* parts, size_t count,
                                CallSlot* slot) {
  Parts left(parts, count);
  bool waited = false;
  // Under the write lock one reply at a time is uncounted, for one send that does not wait.
  if (slot) slot->Give();
  while (left.count > 0) {
    const ssize_t n = SendNow(socket_, left);
    if (n < 0) return false;
    if (n > 0) {
      left.Advance(static_cast<size_t>(n));
      continue;
    }
    if (slot) slot->Take();
    // The peer takes nothing now: bounded writers meanwhile fail at once instead of waiting.
    if (!waited) {
      waited = true;
      congested_.store(true, std::memory_order_release);
    }
    pollfd room{socket_, POLLOUT, 0};
    if (::poll(&room, 1, -1) < 0 && errno != EINTR) return false;
  }
  if (slot) slot->Give();
  return true;
}

bool Connection::FlushUnsentLocked() {
  if (unsent_.empty()) return true;
  const std::vector<uint8_t>* parts[] = {&unsent_};
  const bool ok = WriteAllLocked(parts, 1);
  unsent_.clear();
  return ok;
}

HRESULT Connection::Write(const std::vector<uint8_t>& header, const std::vector<uint8_t>& body,
                          const std::vector<uint8_t>& after, CallSlot* slot) {
  bool ok;
  {
    std::lock_guard<BoundedMutex> guard(writeLock_);
    const std::vector<uint8_t>* parts[] = {&header, &body, &after};
    ok = alive() && FlushUnsentLocked() && WriteAllLocked(parts, 3, slot);
    if (!flushing_) congested_.store(false, std::memory_order_release);
  }
  if (ok) return S_OK;
  Fail(rpc::kServerUnavailable, false);
  return deathResult_;
}

HRESULT Connection::WriteWithin(const std::vector<uint8_t>& header,
                                const std::vector<uint8_t>& body, platform::Deadline& deadline) {
  if (congested_.load(std::memory_order_acquire)) return RPC_E_TIMEOUT;
  std::unique_lock<BoundedMutex> guard(writeLock_, std::defer_lock);
  platform::Nanoseconds left{0};
  if (!deadline.Left(&left) || !guard.try_lock_for(left)) return RPC_E_TIMEOUT;
  if (!alive()) return deathResult_;
  if (!unsent_.empty()) return RPC_E_TIMEOUT;
  const std::vector<uint8_t>* parts[] = {&header, &body};
  Parts frame(parts, 2);
  const size_t total = frame.bytes;
  const ssize_t n = SendNow(socket_, frame);
  if (n < 0) {
    guard.unlock();
    Fail(rpc::kServerUnavailable, false);
    return deathResult_;
  }
  if (n == 0) return RPC_E_TIMEOUT;  // nothing went: the call was not made
  if (static_cast<size_t>(n) == total) return S_OK;
  // Part of the frame went: its rest goes before anything else, written by the flusher.
  frame.Advance(static_cast<size_t>(n));
  for (int i = 0; i < frame.count; ++i) {
    const auto* start = static_cast<const uint8_t*>(frame.list[i].iov_base);
    unsent_.insert(unsent_.end(), start, start + frame.list[i].iov_len);
  }
  congested_.store(true, std::memory_order_release);
  if (!flushing_) {
    flushing_ = true;
    guard.unlock();
    StartFlusher();
  }
  return S_OK;
}

void Connection::StartFlusher() {
  auto flush = [self = shared_from_this()] {
    bool ok;
    {
      std::lock_guard<BoundedMutex> guard(self->writeLock_);
      ok = self->alive() && self->FlushUnsentLocked();
      self->flushing_ = false;
      self->congested_.store(false, std::memory_order_release);
    }
    if (!ok) self->Fail(rpc::kServerUnavailable, false);
  };
  if (RunOnPool(flush)) return;
  // No thread now: the next writer without a limit writes the rest first.
  std::lock_guard<BoundedMutex> guard(writeLock_);
  flushing_ = false;
}

void Connection::Fail(HRESULT why, bool wakeReader) {
  std::vector<std::function<void()>> late;
  {
    std::lock_guard<std::mutex> guard(callLock_);
    if (alive()) {
      deathResult_ = why;
      dead_.store(true, std::memory_order_release);
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
      Pending& pending = *it->second;
      if (pending.late) {
        if (pending.whenLate) late.push_back(std::move(pending.whenLate));
        it = pending_.erase(it);
        continue;
      }
      if (!pending.done) {
        pending.hr = deathResult_;
        pending.done = true;
        pending.ready.notify_one();
      }
      ++it;
    }
    readerTurn_.notify_all();
  }
  if (wakeReader) ::shutdown(socket_, SHUT_RDWR);
  for (auto& done : late) done();
}

bool Connection::Read(void* data, size_t size) {
  auto* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    if (inputStart_ == inputEnd_) {
      // A large piece goes straight to its place; small ones through the buffer.
      if (size >= input_.size()) return ReadFully(socket_, out, size, helloDeadline_.get());
      const ssize_t n = Receive(socket_, input_.data(), input_.size(), helloDeadline_.get());
      if (n <= 0) return false;
      inputStart_ = 0;
      inputEnd_ = static_cast<size_t>(n);
    }
    const size_t take = std::min(size, inputEnd_ - inputStart_);
    std::memcpy(out, input_.data() + inputStart_, take);
    inputStart_ += take;
    out += take;
    size -= take;
  }
  return true;
}

bool Connection::ReadFrame(std::vector<uint8_t>& frame) {
  // Before its hello a client is not known to speak the protocol: nothing longer than a hello.
  const uint32_t limit = server_ && !greeted_.load(std::memory_order_acquire)
                             ? rpc::kHelloFrameBytes
                             : rpc::kMaxFrameBytes;
  return SUCCEEDED(
      rpc::ReadFrame([this](void* data, size_t size) { return Read(data, size); }, limit, frame));
}

Connection::ReadResult Connection::ReadOne(std::vector<uint8_t>* request, const Pending* reader) {
  std::vector<uint8_t> bytes;
  rpc::Frame frame;
  // A frame that does not decode leaves no way to find the next one: the connection ends.
  if (!ReadFrame(bytes) || FAILED(rpc::DecodeFrame(bytes.data(), bytes.size(), frame))) {
    End(rpc::kServerUnavailable);
    return ReadResult::kEnded;
  }
  if (frame.kind == rpc::FrameKind::kReply) {
    if (frame.callId == 0) {
      // The server refused the connection before reading anything.
      rpc::Reader in(frame.body, frame.bodySize);
      HRESULT why = in.GetScalar<int32_t>();
      if (!FAILED(why)) why = E_ACCESSDENIED;
      {
        std::lock_guard<std::mutex> guard(callLock_);
        refusal_ = why;
      }
      End(why);
      return ReadResult::kEnded;
    }
    std::shared_ptr<Pending> pending;
    std::function<void()> late;
    {
      std::lock_guard<std::mutex> guard(callLock_);
      auto it = pending_.find(frame.callId);
      if (it != pending_.end() && it->second->late) {
        // Its caller gave up on it: the reply goes, and whoever waited for the answer hears.
        late = std::move(it->second->whenLate);
        pending_.erase(it);
      } else if (it != pending_.end() && !it->second->done) {
        pending = it->second;
        pending->bodyOffset = static_cast<size_t>(frame.body - bytes.data());
        pending->frame = std::move(bytes);
        pending->done = true;
      }
    }
    // Outside the lock: the caller wakes without waiting for it.
    if (pending) pending->ready.notify_one();
    if (late) late();
    return ReadResult::kContinue;
  }
  if (server_ && !greeted_.load(std::memory_order_acquire)) {
    HRESULT hr = frame.kind != rpc::FrameKind::kHello     ? E_ACCESSDENIED
                 : frame.version == rpc::kProtocolVersion ? S_OK
                                                          : RPC_E_VERSION_MISMATCH;
    rpc::Writer reply;
    reply.PutScalar<int32_t>(hr);
    rpc::Frame answer;
    answer.callId = frame.callId;
    if (FAILED(hr) || FAILED(Send(answer, reply.bytes()))) {
      End(rpc::kServerUnavailable);
      return ReadResult::kEnded;
    }
    helloDeadline_.reset();  // only this reader reads it
    greeted_.store(true, std::memory_order_release);
    return ReadResult::kContinue;
  }
  const bool unanswered = frame.flags & rpc::kFlagNoReply;
  if (!TakeCallSlot()) {
    // The peer has as many calls in service as it may: this one fails, and a peer that reads
    // no replies holds no more threads. A release nobody waits for costs no thread: it is
    // applied here.
    if (unanswered) {
      callsInService_.fetch_add(1);
      Serve(std::move(bytes));
    } else {
      Refuse(frame.callId, kServerTooBusy);
    }
    return ReadResult::kContinue;
  }
  if (frame.flags & rpc::kFlagNested) {
    // Made within a call of ours: served on the thread that waits for that call, unless its
    // caller does not wait there (bounded: it never serves; late: it has gone).
    std::shared_ptr<Pending> caller;
    bool handReading = false;
    {
      std::lock_guard<std::mutex> guard(callLock_);
      auto it = pending_.find(frame.nestedIn);
      if (it != pending_.end() && !it->second->done && !it->second->bounded && !it->second->late) {
        caller = it->second;
        // The caller reads on once it has served the request: this thread need not. Not while
        // it serves already (reading must not wait for that) nor when it is the reader.
        handReading = caller.get() != reader && caller->nested.empty() && !caller->serving;
        if (handReading) {
          caller->readingHanded = true;
          readingWithCaller_ = true;
        }
        caller->nested.push_back(std::move(bytes));
      }
    }
    if (caller) {
      if (caller.get() == reader) return ReadResult::kContinue;
      caller->ready.notify_one();
      return handReading ? ReadResult::kHandedReading : ReadResult::kContinue;
    }
  }
  if (request) {
    *request = std::move(bytes);
    return ReadResult::kRequest;
  }
  if (RunOnPool([self = shared_from_this(), bytes = std::move(bytes)]() mutable {
        self->Serve(std::move(bytes));
      })) {
    return ReadResult::kContinue;
  }
  callsInService_.fetch_sub(1);
  // No thread for the call: it fails, and this thread reads on. A release nobody waits for stays
  // held until the connection's rundown.
  if (!unanswered) Refuse(frame.callId, kServerTooBusy);
  return ReadResult::kContinue;
}

bool Connection::TakeCallSlot() {
  size_t now = callsInService_.load(std::memory_order_relaxed);
  do {
    if (now >= kMaxCallsPerConnection) return false;
  } while (!callsInService_.compare_exchange_weak(now, now + 1));
  return true;
}

void Connection::Refuse(uint64_t callId, HRESULT why) {
  rpc::Writer reply;
  reply.PutScalar<int32_t>(why);
  rpc::Frame answer;
  answer.callId = callId;
  Send(answer, reply.bytes());
}

void Connection::End(HRESULT why) {
  Fail(why);
  Rundown();
  if (counted_.exchange(false)) TheServerCounts().Give(peer_);
}

void Connection::BackgroundRead() {
  std::unique_lock<std::mutex> guard(callLock_);
  for (;;) {
    // A client's is not needed once nothing of ours can be called and no bounded caller waits,
    // nor while a caller reads.
    if (!alive() || (!server_ && (reading_ || readingWithCaller_ ||
                                  (exportCount_.load() == 0 && boundedWaiters_ == 0)))) {
      backgroundReader_ = false;
      WakeOneWaiterLocked();
      return;
    }
    if (reading_ || readingWithCaller_) {
      // A server's waits for the caller that reads, which reads until its reply or the end of
      // the connection: it is never left without a reader for want of a thread. Reading handed
      // to a caller with a nested call stays with the callers (free while that one serves it)
      // until one of them is done or the reader watch calls this reader back.
      readerTurn_.wait(guard);
      continue;
    }
    reading_ = true;
    guard.unlock();
    std::vector<uint8_t> request;
    const ReadResult result = ReadOne(&request);
    if (result == ReadResult::kRequest && !ServeAsReader(std::move(request))) return;
    guard.lock();
    // After a call served here reading was free, and may be a caller's now; a nested call went
    // to its caller with reading.
    if (result != ReadResult::kRequest && result != ReadResult::kHandedReading) reading_ = false;
    if (result == ReadResult::kEnded) {
      backgroundReader_ = false;
      return;
    }
  }
}

bool Connection::ServeAsReader(std::vector<uint8_t> request) {
  uint64_t serve;
  bool watch;
  {
    std::lock_guard<std::mutex> guard(callLock_);
    // Reading is free while the call runs: a caller that waits reads its own reply, and so does
    // a call of this one back to the server.
    reading_ = false;
    readerServing_ = true;
    serve = ++readerServes_;
    watch = !watched_;
    watched_ = true;
    WakeOneWaiterLocked();
    // A bounded caller does not read, and its reply waits for this reader, or for the one the
    // reader watch starts beside a call still served a tick or two later: a few milliseconds at
    // most, within any caller's limit. Handing reading to another thread at once cost a pool
    // thread's wake-up for every call the peer makes while its callback runs (a client's lock,
    // context and unlock of each frame), though such a call cannot hold up the callback's reply.
  }
  ReaderWatch::Get().Serving(watch ? shared_from_this() : nullptr);
  Serve(std::move(request));
  std::lock_guard<std::mutex> guard(callLock_);
  if (readerServing_ && readerServes_ == serve) {
    readerServing_ = false;
    return true;
  }
  // The watch gave reading to another background reader while this call ran; without one
  // (none could start, or it has gone) this thread is the background reader again.
  if (backgroundReader_) return false;
  backgroundReader_ = true;
  return true;
}

void Connection::ServeNestedLocked(Pending& pending, std::unique_lock<std::mutex>& guard) {
  std::vector<uint8_t> request = std::move(pending.nested.front());
  pending.nested.erase(pending.nested.begin());
  if (pending.readingHanded) {
    pending.readingHanded = false;
    reading_ = false;
  }
  // Reading is free while it runs, as while a background reader serves: a caller that waits
  // reads its own reply, and this thread reads on once it is done. A server's background reader
  // is not woken for it: the reader watch wakes it beside a call still running a tick or two
  // later.
  pending.serving = true;
  ++nestedServing_;
  ++nestedServes_;
  const bool watch = !watched_;
  watched_ = true;
  WakeOneWaiterLocked(&pending);
  guard.unlock();
  ReaderWatch::Get().Serving(watch ? shared_from_this() : nullptr);
  Serve(std::move(request));
  guard.lock();
  --nestedServing_;
  pending.serving = false;
}

void Connection::MarkNested(rpc::Frame& frame) const {
  // A call from a thread serving the peer's call on this connection is made within that call.
  if (!t_serving || t_serving->connection != this || frame.kind == rpc::FrameKind::kHello) return;
  frame.flags |= rpc::kFlagNested;
  frame.nestedIn = t_serving->callId;
}

bool Connection::LookAtReaderServe(uint64_t& seen, uint64_t& seenNested) {
  std::lock_guard<std::mutex> guard(callLock_);
  const bool active =
      readerServing_ || readerServes_ != seen || nestedServing_ > 0 || nestedServes_ != seenNested;
  if (nestedServing_ > 0 && nestedServes_ == seenNested && !reading_) {
    // A caller still serves a nested call it began before the last look, with nobody reading:
    // a reader reads on beside it.
    readingWithCaller_ = false;
    readerTurn_.notify_one();
    WakeOneWaiterLocked();
    StartBackgroundReaderLocked();
  }
  seenNested = nestedServes_;
  if (readerServing_ && readerServes_ == seen) {
    // The same call as at the last look: it blocks or runs long, and another thread reads on
    // (while a caller reads, once that caller is done).
    readerServing_ = false;
    backgroundReader_ = false;
    if (!reading_) StartBackgroundReaderLocked();
  }
  seen = readerServes_;
  return active && alive();
}

void Connection::EnsureBackgroundReader() {
  std::lock_guard<std::mutex> guard(callLock_);
  StartBackgroundReaderLocked();
}

void Connection::StartBackgroundReaderLocked() {
  if (backgroundReader_ || !alive() ||
      (!server_ && exportCount_.load() == 0 && boundedWaiters_ == 0)) {
    return;
  }
  // Without a thread now, the next caller reads; the next export tries again.
  backgroundReader_ = RunOnPool([self = shared_from_this()] { self->BackgroundRead(); });
}

void Connection::WakeOneWaiterLocked(const Pending* except) {
  for (auto& [id, pending] : pending_) {
    // A bounded caller never takes over reading.
    if (!pending->done && !pending->bounded && pending.get() != except) {
      pending->ready.notify_one();
      return;
    }
  }
}

void Connection::Serve(std::vector<uint8_t> bytes) {
  CallSlot slot{callsInService_};
  rpc::Frame frame;
  if (FAILED(rpc::DecodeFrame(bytes.data(), bytes.size(), frame))) return;
  Serving serving{this, {}, t_serving, frame.callId};
  t_serving = &serving;
  struct Restore {
    Serving& serving;
    ~Restore() { t_serving = serving.outer; }
  } restore{serving};
  rpc::Writer reply(this);
  switch (frame.kind) {
    case rpc::FrameKind::kRequest:
      ServeRequest(frame, reply);
      break;
    case rpc::FrameKind::kActivate:
      ServeActivate(frame, reply);
      break;
    case rpc::FrameKind::kQueryInterface:
      ServeQueryInterface(frame, reply);
      break;
    case rpc::FrameKind::kRelease: {
      rpc::Reader in(frame.body, frame.bodySize);
      HRESULT hr = FAILED(in.Finish()) ? in.status() : ReleaseExport(frame.objectId, frame.count);
      if (frame.flags & rpc::kFlagNoReply) {
        // Unanswered; what it released may have released proxies of ours in turn.
        if (!serving.releases.empty()) Write({}, {}, EncodeReleases(serving.releases));
        return;
      }
      reply.PutScalar<int32_t>(hr);
      break;
    }
    default:  // a second hello
      reply.PutScalar<int32_t>(rpc::kBadStubData);
      break;
  }
  if (FAILED(reply.status())) {
    HRESULT why = reply.status();
    reply.Reset();
    reply.PutScalar<int32_t>(why);
  }
  rpc::Frame answer;
  answer.callId = frame.callId;
  // Releases made while serving follow the reply in the same write: the caller is answered first.
  if (SUCCEEDED(Send(answer, reply.bytes(), EncodeReleases(serving.releases), &slot))) {
    reply.Sent();
  }
}

bool Connection::DeferRelease(uint64_t objectId, uint32_t count) {
  // Only for a client's thread serving a call of this connection: the reply carries it along
  // before the thread is done. Elsewhere the caller waits for the release as before.
  if (server_ || !t_serving || t_serving->connection != this || !alive()) return false;
  t_serving->releases.emplace_back(objectId, count);
  return true;
}

void Connection::ServeRequest(const rpc::Frame& frame, rpc::Writer& reply) {
  HRESULT hr = S_OK;
  auto stub = StubFor(frame.objectId, frame.iid, hr);
  if (!stub) {
    reply.PutScalar<int32_t>(hr);
    return;
  }
  rpc::Reader in(frame.body, frame.bodySize, this);
  hr = stub->Invoke(frame.method, in, reply);
  if (FAILED(hr)) {
    reply.Reset();
    reply.PutScalar<int32_t>(hr);
  }
}

void Connection::ServeActivate(const rpc::Frame& frame, rpc::Writer& reply) {
  IUnknown* classObject = server_ ? FindLocalServerClassObject(frame.clsid) : nullptr;
  if (!classObject) {
    reply.PutScalar<int32_t>(REGDB_E_CLASSNOTREG);
    return;
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = classObject->QueryInterface(IID_PPV_ARGS(&factory));
  classObject->Release();
  IUnknown* object = nullptr;
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(nullptr, frame.iid, reinterpret_cast<void**>(&object));
    factory->Release();
  }
  if (SUCCEEDED(hr) && !object) hr = E_NOINTERFACE;
  reply.PutScalar<int32_t>(hr);
  if (SUCCEEDED(hr)) reply.PutInterface(object, frame.iid);
  if (object) object->Release();
}

void Connection::ServeQueryInterface(const rpc::Frame& frame, rpc::Writer& reply) {
  IUnknown* identity = nullptr;
  {
    std::lock_guard<std::mutex> guard(exportLock_);
    auto it = exports_.find(frame.objectId);
    if (it != exports_.end()) {
      identity = it->second.identity;
      identity->AddRef();
    }
  }
  if (!identity) {
    reply.PutScalar<int32_t>(RPC_E_DISCONNECTED);
    return;
  }
  IUnknown* answer = nullptr;
  HRESULT hr = identity->QueryInterface(frame.iid, reinterpret_cast<void**>(&answer));
  if (answer) answer->Release();
  identity->Release();
  reply.PutScalar<int32_t>(hr);
}

std::shared_ptr<rpc::InterfaceStub> Connection::StubFor(uint64_t objectId, REFIID iid,
                                                        HRESULT& hr) {
  IUnknown* identity = nullptr;
  {
    std::lock_guard<std::mutex> guard(exportLock_);
    auto it = exports_.find(objectId);
    if (it == exports_.end()) {
      hr = RPC_E_DISCONNECTED;
      return nullptr;
    }
    for (auto& [id, stub] : it->second.stubs) {
      if (IsEqualIID(id, iid)) return stub;
    }
    identity = it->second.identity;
    identity->AddRef();
  }
  IPSFactoryBuffer* factory = nullptr;
  hr = GetProxyStubFactory(iid, &factory);
  rpc::InterfaceStub* made = nullptr;
  if (SUCCEEDED(hr)) {
    hr = factory->CreateStub(iid, identity, &made);
    factory->Release();
  } else {
    hr = E_NOINTERFACE;
  }
  identity->Release();
  if (FAILED(hr)) return nullptr;
  std::shared_ptr<rpc::InterfaceStub> stub(made);
  std::lock_guard<std::mutex> guard(exportLock_);
  auto it = exports_.find(objectId);
  if (it == exports_.end()) return stub;  // released meanwhile; this call still runs
  for (auto& [id, existing] : it->second.stubs) {
    if (IsEqualIID(id, iid)) return existing;
  }
  it->second.stubs.emplace_back(iid, stub);
  return stub;
}

HRESULT Connection::MarshalInterface(rpc::Writer& out, IUnknown* object, REFIID iid) {
  if (!alive()) return deathResult_;
  IRemoteIdentity* remote = nullptr;
  if (SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(&remote)))) {
    auto* manager = static_cast<ProxyManager*>(remote);
    const bool here = manager->connection() == this;
    const uint64_t id = manager->objectId();
    remote->Release();
    // Only the owner of an object can be given a reference to it; references between third
    // processes are not relayed.
    if (!here) return E_NOTIMPL;
    out.PutScalar<uint8_t>(2);
    out.PutScalar(id);
    return out.status();
  }
  IUnknown* typed = nullptr;
  if (HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(&typed)); FAILED(hr)) {
    return hr;
  }
  typed->Release();
  IUnknown* identity = nullptr;
  if (HRESULT hr = object->QueryInterface(IID_PPV_ARGS(&identity)); FAILED(hr)) return hr;
  uint64_t id;
  IUnknown* extra = nullptr;
  {
    std::lock_guard<std::mutex> guard(exportLock_);
    auto it = exportIds_.find(identity);
    if (it != exportIds_.end()) {
      id = it->second;
      ++exports_[id].peerRefs;
      extra = identity;
    } else {
      id = nextObject_++;
      Export& entry = exports_[id];
      entry.identity = identity;
      entry.peerRefs = 1;
      exportIds_.emplace(identity, id);
      exportCount_.store(exports_.size());
    }
  }
  if (extra) {
    extra->Release();
  } else {
    EnsureBackgroundReader();  // the peer may call the new object at any time
  }
  out.NoteMarshalled(id);
  out.PutScalar<uint8_t>(1);
  out.PutScalar(id);
  return out.status();
}

HRESULT Connection::UnmarshalInterface(rpc::Reader& in, REFIID iid, void** ppv) {
  *ppv = nullptr;
  const auto kind = in.GetScalar<uint8_t>();
  if (FAILED(in.status())) return in.status();
  if (kind == 0) return S_OK;
  const auto id = in.GetScalar<uint64_t>();
  if (FAILED(in.status())) return in.status();
  if (kind == 2) {
    IUnknown* identity = nullptr;
    {
      std::lock_guard<std::mutex> guard(exportLock_);
      auto it = exports_.find(id);
      if (it != exports_.end()) {
        identity = it->second.identity;
        identity->AddRef();
      }
    }
    if (!identity) return CO_E_OBJNOTCONNECTED;
    HRESULT hr = identity->QueryInterface(iid, ppv);
    identity->Release();
    return hr;
  }
  if (kind != 1) return rpc::kBadStubData;
  ProxyManager* manager = nullptr;
  {
    std::lock_guard<std::mutex> guard(importLock_);
    auto it = imports_.find(id);
    if (it != imports_.end()) {
      manager = it->second;
      manager->AddReferencesLocked();
    } else {
      manager = new ProxyManager(shared_from_this(), id);
      imports_.emplace(id, manager);
    }
  }
  HRESULT hr = manager->GetInterface(iid, false, ppv);
  manager->Release();
  return hr;
}

HRESULT Connection::ReleaseExport(uint64_t objectId, uint32_t count) {
  Export gone;
  {
    std::lock_guard<std::mutex> guard(exportLock_);
    auto it = exports_.find(objectId);
    if (it == exports_.end()) return RPC_E_DISCONNECTED;
    // A peer cannot release more than it holds.
    if (count >= it->second.peerRefs) {
      gone = std::move(it->second);
      exportIds_.erase(gone.identity);
      exports_.erase(it);
      exportCount_.store(exports_.size());
    } else {
      it->second.peerRefs -= count;
      return S_OK;
    }
  }
  gone.stubs.clear();
  gone.identity->Release();
  return S_OK;
}

void Connection::Rundown() {
  std::unordered_map<uint64_t, Export> gone;
  {
    std::lock_guard<std::mutex> guard(exportLock_);
    gone.swap(exports_);
    exportIds_.clear();
    exportCount_.store(0);
  }
  for (auto& [id, entry] : gone) {
    entry.stubs.clear();
    entry.identity->Release();
  }
}

}  // namespace platform::com
