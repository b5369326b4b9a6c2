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

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// recv, sleeping in poll rather than in recv while nothing has arrived: a thread asleep in recv
// is also woken each time the peer takes bytes we sent (room to write), which costs a wake-up of
// every reader per frame; poll wakes only for what it asked for. Before it sleeps it looks for
// kReadSpin: the peer's answer to what we just sent usually comes within it.
ssize_t Receive(int socket, void* data, size_t size) {
  bool looked = false;
  for (;;) {
    const ssize_t n = ::recv(socket, data, size, MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
    if (errno == EINTR) continue;
    pollfd ready{socket, POLLIN, 0};
    if (!looked) {
      looked = true;
      const auto end = std::chrono::steady_clock::now() + kReadSpin;
      // poll without a timeout takes no lock of the socket and leaves no wait entry.
      while (::poll(&ready, 1, 0) == 0 && std::chrono::steady_clock::now() < end) CpuRelax();
      continue;
    }
    // Readable, hung up or failed: the next recv says which.
    while (::poll(&ready, 1, -1) < 0) {
      if (errno != EINTR) return -1;
    }
  }
}

bool ReadFully(int socket, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = Receive(socket, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFully(int socket, const std::vector<uint8_t>& header, const std::vector<uint8_t>& body,
                const std::vector<uint8_t>& tail = {}) {
  iovec parts[3];
  int count = 0;
  for (const std::vector<uint8_t>* part : {&header, &body, &tail}) {
    if (!part->empty()) parts[count++] = {const_cast<uint8_t*>(part->data()), part->size()};
  }
  iovec* next = parts;
  while (count > 0) {
    msghdr message{};
    message.msg_iov = next;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    auto left = static_cast<size_t>(n);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<uint8_t*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return true;
}

// Spins until `flag` is set or kReplySpin has passed.
void WatchFor(const std::atomic<bool>& flag) {
  const auto end = std::chrono::steady_clock::now() + kReplySpin;
  while (!flag.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= end) return;
    CpuRelax();
  }
}

// The call a thread serves, and the remote releases its proxies of that connection made meanwhile
// (sent after the call's reply).
struct Serving {
  const Connection* connection;
  std::vector<std::pair<uint64_t, uint32_t>> releases;
  Serving* outer;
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
      watched_.push_back({connection, 0});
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
    uint64_t seen;  // the serve counter at the last look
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
          active = connection->LookAtReaderServe(entry.seen) || active;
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
std::atomic<size_t> g_serverConnections{0};
}  // namespace

void SendRefusal(int socket, HRESULT why) {
  rpc::Writer body;
  body.PutScalar<int32_t>(why);
  rpc::Frame frame;  // a reply to call 0: the refusal
  std::vector<uint8_t> bytes;
  rpc::EncodeFrame(frame, body.bytes(), bytes);
  ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::shared_ptr<Connection> Connection::Start(int socket, bool server) {
  if (server && g_serverConnections.fetch_add(1) >= kMaxServerConnections) {
    g_serverConnections.fetch_sub(1);
    SendRefusal(socket, kServerTooBusy);
    ::close(socket);
    return nullptr;
  }
  std::shared_ptr<Connection> connection(new Connection(socket, server));
  connection->counted_ = server;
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

size_t Connection::ServerConnections() { return g_serverConnections.load(); }

Connection::Connection(int socket, bool server) : socket_(socket), server_(server) {}

Connection::~Connection() { ::close(socket_); }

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
  HRESULT hr = Send(frame, body);
  std::unique_lock<std::mutex> guard(callLock_);
  if (FAILED(hr)) {
    pending_.erase(id);
    return hr;
  }
  if (sent) *sent = true;
  // Bounded by the peer: its reply, or the end of the connection, completes every call.
  bool watched = false;
  while (!pending.done) {
    if (!reading_) {
      // Nobody reads: this caller does, until its own reply is in.
      reading_ = true;
      guard.unlock();
      ReadOne();
      guard.lock();
      reading_ = false;
      continue;
    }
    if (!watched) {
      // Once per call, and then sleep: a hand-over of reading meanwhile waits at most the spin.
      watched = true;
      guard.unlock();
      WatchFor(pending.answered);
      guard.lock();
      continue;
    }
    pending.ready.wait(guard);
  }
  pending_.erase(id);
  if (!reading_) {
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

HRESULT Connection::Send(const rpc::Frame& frame, const std::vector<uint8_t>& body,
                         const std::vector<uint8_t>& after) {
  if (body.size() > rpc::kMaxMessageBytes) return rpc::kBadStubData;
  std::vector<uint8_t> header;
  rpc::EncodeFrameHeader(frame, body.size(), header);
  return Write(header, body, after);
}

HRESULT Connection::Write(const std::vector<uint8_t>& header, const std::vector<uint8_t>& body,
                          const std::vector<uint8_t>& after) {
  bool ok;
  {
    std::lock_guard<std::mutex> guard(writeLock_);
    ok = alive() && WriteFully(socket_, header, body, after);
  }
  if (ok) return S_OK;
  Fail(rpc::kServerUnavailable, false);
  return deathResult_;
}

void Connection::Fail(HRESULT why, bool wakeReader) {
  {
    std::lock_guard<std::mutex> guard(callLock_);
    if (alive()) {
      deathResult_ = why;
      dead_.store(true, std::memory_order_release);
    }
    for (auto& [id, pending] : pending_) {
      if (!pending->done) {
        pending->hr = deathResult_;
        pending->done = true;
        pending->answered.store(true, std::memory_order_release);
        pending->ready.notify_one();
      }
    }
    readerTurn_.notify_all();
  }
  if (wakeReader) ::shutdown(socket_, SHUT_RDWR);
}

bool Connection::Read(void* data, size_t size) {
  auto* out = static_cast<uint8_t*>(data);
  while (size > 0) {
    if (inputStart_ == inputEnd_) {
      // A large piece goes straight to its place; small ones through the buffer.
      if (size >= input_.size()) return ReadFully(socket_, out, size);
      const ssize_t n = Receive(socket_, input_.data(), input_.size());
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

Connection::ReadResult Connection::ReadOne(std::vector<uint8_t>* request) {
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
    {
      std::lock_guard<std::mutex> guard(callLock_);
      auto it = pending_.find(frame.callId);
      if (it != pending_.end() && !it->second->done) {
        pending = it->second;
        pending->bodyOffset = static_cast<size_t>(frame.body - bytes.data());
        pending->frame = std::move(bytes);
        pending->done = true;
        pending->answered.store(true, std::memory_order_release);
      }
    }
    // Outside the lock: the caller wakes without waiting for it.
    if (pending) pending->ready.notify_one();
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
    greeted_.store(true, std::memory_order_release);
    return ReadResult::kContinue;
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
  // No thread for the call: it fails, and this thread reads on. A release nobody waits for stays
  // held until the connection's rundown.
  if (!(frame.flags & rpc::kFlagNoReply)) Refuse(frame.callId, kServerTooBusy);
  return ReadResult::kContinue;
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
  if (counted_.exchange(false)) g_serverConnections.fetch_sub(1);
}

void Connection::BackgroundRead() {
  std::unique_lock<std::mutex> guard(callLock_);
  for (;;) {
    // A client's is not needed once nothing of ours can be called, nor while a caller reads.
    if (!alive() || (!server_ && (reading_ || exportCount_.load() == 0))) {
      backgroundReader_ = false;
      WakeOneWaiterLocked();
      return;
    }
    if (reading_) {
      // A server's waits for the caller that reads, which reads until its reply or the end of
      // the connection: it is never left without a reader for want of a thread.
      readerTurn_.wait(guard);
      continue;
    }
    reading_ = true;
    guard.unlock();
    std::vector<uint8_t> request;
    const ReadResult result = ReadOne(&request);
    if (result == ReadResult::kRequest && !ServeAsReader(std::move(request))) return;
    guard.lock();
    // After a call served here reading was free, and may be a caller's now.
    if (result != ReadResult::kRequest) reading_ = false;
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

bool Connection::LookAtReaderServe(uint64_t& seen) {
  std::lock_guard<std::mutex> guard(callLock_);
  const bool active = readerServing_ || readerServes_ != seen;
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
  if (backgroundReader_ || !alive() || (!server_ && exportCount_.load() == 0)) return;
  // Without a thread now, the next caller reads; the next export tries again.
  backgroundReader_ = RunOnPool([self = shared_from_this()] { self->BackgroundRead(); });
}

void Connection::WakeOneWaiterLocked() {
  for (auto& [id, pending] : pending_) {
    if (!pending->done) {
      pending->ready.notify_one();
      return;
    }
  }
}

void Connection::Serve(std::vector<uint8_t> bytes) {
  rpc::Frame frame;
  if (FAILED(rpc::DecodeFrame(bytes.data(), bytes.size(), frame))) return;
  Serving serving{this, {}, t_serving};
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
  if (SUCCEEDED(Send(answer, reply.bytes(), EncodeReleases(serving.releases)))) reply.Sent();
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
