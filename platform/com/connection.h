// One connection between two processes: calls in both directions, the objects each side exports
// to the other, and the proxies each side holds for the other's objects.
//
// Threads: one thread at a time reads a connection, and hands every reply to the thread waiting for
// it. A calling thread reads while it waits for its reply and nobody else reads (so a reply needs
// no second thread to wake); requests it reads go to the pool, but for those nested in its own
// call, which it serves itself. Otherwise a background reader, a pool thread, reads: always in the
// server, in the client while it has objects the server may call. The background reader serves a
// request itself, without waking another thread, and leaves reading free meanwhile: a caller reads
// its own reply, and a call served this way that is still running at the next tick or two of the
// process's reader watch (kReaderWatchTick) gets a new background reader beside it, so a call that
// blocks or runs long stops no other call of the connection. A request the peer makes while it
// serves our call on this connection (a callback calling back: kFlagNested, naming that call) goes,
// with reading, to the thread that waits for that call, which serves it there and goes on waiting
// (COM's causality); reading is free while it serves, and the reader watch wakes a reader beside
// one that runs long. A caller under a CallLimit never serves, so such a request nested in its
// call, or in a call nobody waits for any more, goes where any other request goes; no other request
// is served on a waiting caller's thread (it may hold what that request needs). Writers take the
// connection's write lock for one frame at a time. Nothing else is shared between connections.
//
// Lifetime: a Connection lives while its reader runs (until the peer goes) and while a proxy holds
// it. When the peer goes, waiting and later calls fail with RPC-server-unavailable and every
// reference the peer held on an exported object is released (rundown).
//
// Remote releases: the last release of a proxy waits for the peer to apply it, except on a
// client thread serving a call of the same connection (a callback letting go of what it was
// given): then the release goes, unanswered, right behind that call's reply, in the same write.
//
// A peer that misbehaves holds up its own connection only: a server closes a connection whose
// hello does not come within kHelloLimitMs, takes at most kMaxConnectionsPerPeer connections of
// one process, and serves at most kMaxCallsPerConnection calls of a connection at once (more are
// refused). A peer that reads nothing blocks the writers of its connection; a caller under a
// CallLimit (call_limit.h) does not wait for them: what the socket does not take at once fails
// the call, and a frame cut short goes on, whole, on a thread of its own (the connection's
// flusher) before any other frame.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/com/bounded_mutex.h"
#include "platform/com/call_limit.h"
#include "platform/com/frame.h"
#include "platform/com/rpcproxy.h"
#include "platform/win32/clock.h"

namespace platform::com {

class ProxyManager;

// What a server answers a connection or a call it has no room for (RPC_S_SERVER_TOO_BUSY).
constexpr HRESULT kServerTooBusy = HRESULT_FROM_WIN32(1723);
// How often the reader watch looks at connections whose background reader serves a call;
// such a call still running at two looks in a row gets a new reader beside it.
constexpr std::chrono::microseconds kReaderWatchTick{2000};
// The client connections a server process serves at once; more are refused (kServerTooBusy).
constexpr size_t kMaxServerConnections = 64;
// Of those, what one client process may hold: one peer cannot lock every other out.
constexpr size_t kMaxConnectionsPerPeer = 8;
// How long a server waits for a new connection's hello before it closes it (platform clock).
constexpr uint64_t kHelloLimitMs = 5000;
// The calls of one connection served at once; one more is refused (kServerTooBusy). A peer that
// sends calls and reads no replies so holds at most these threads.
constexpr size_t kMaxCallsPerConnection = 8;

// Sends the refusal of a connection (a reply to call 0 with `why`) without waiting.
void SendRefusal(int socket, HRESULT why);

class Connection final : public std::enable_shared_from_this<Connection>,
                         public rpc::ObjectMarshaller {
 public:
  // Takes the connected socket, whose peer (process `peer`, 0 when unknown) has been checked,
  // and starts its reader. A server connection waits for the client's hello before anything
  // else. A server connection beyond kMaxServerConnections, or beyond kMaxConnectionsPerPeer of
  // its peer, or one no thread can be found to read, is refused and closed: null.
  static std::shared_ptr<Connection> Start(int socket, bool server, pid_t peer = 0);
  // Server connections of this process that have not ended.
  static size_t ServerConnections();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Client side: the hello, answered with S_OK or the server's refusal.
  HRESULT Hello();
  // Client side: a new object of the class the server registered, as `iid`.
  HRESULT Activate(REFCLSID clsid, REFIID iid, void** ppv);
  bool alive() const { return !dead_.load(std::memory_order_acquire); }

  // A call to the peer: `frame` gets its call id; `reply` receives the reply body.
  // `sent` tells whether the request left (its object references then belong to the peer).
  // Under the calling thread's CallLimit it is bounded by that limit.
  HRESULT Call(rpc::Frame& frame, const std::vector<uint8_t>& body, std::vector<uint8_t>& reply,
               bool* sent = nullptr);

  HRESULT MarshalInterface(rpc::Writer& out, IUnknown* object, REFIID iid) override;
  HRESULT UnmarshalInterface(rpc::Reader& in, REFIID iid, void** ppv) override;
  void ReleaseMarshalled(uint64_t objectId) override { ReleaseExport(objectId, 1); }

  // For the proxy managers of this connection.
  std::mutex& importLock() { return importLock_; }
  // A proxy manager's remote release from a client thread that serves a call of this connection:
  // sent, unanswered, right after that call's reply (so the call's caller does not wait for it).
  // False elsewhere: then the caller sends it and waits.
  bool DeferRelease(uint64_t objectId, uint32_t count);
  void ForgetProxyLocked(uint64_t objectId) { imports_.erase(objectId); }
  // For the reader watch: when the background reader still serves the call it served at the last
  // look (`seen`), another reader starts; when a waiting caller still serves the nested call it
  // served at the last look (`seenNested`) and nobody reads, a reader is woken. False once nothing
  // was served since the last look.
  bool LookAtReaderServe(uint64_t& seen, uint64_t& seenNested);

 private:
  struct Pending {
    std::condition_variable ready;
    bool done = false;
    HRESULT hr = S_OK;
    std::vector<uint8_t> frame;  // the whole reply frame
    size_t bodyOffset = 0;
    bool bounded = false;            // its caller is under a CallLimit and never reads
    bool late = false;               // its caller gave up: the reply is dropped
    std::function<void()> whenLate;  // runs once the late call is answered or ended
    // Requests the peer made within this call (kFlagNested), for the caller to serve on its
    // thread; and whether the thread that read the first of them left reading to the caller.
    std::vector<std::vector<uint8_t>> nested;
    bool readingHanded = false;
    bool serving = false;  // its caller serves one of them
  };
  struct Export {
    IUnknown* identity = nullptr;  // one reference
    uint32_t peerRefs = 0;
    std::vector<std::pair<IID, std::shared_ptr<rpc::InterfaceStub>>> stubs;
  };

  enum class ReadResult { kContinue, kEnded, kRequest, kHandedReading };
  // A served call's place in callsInService_. Its reply's write gives it back just before the
  // reply can reach the caller, so a caller answered may call again at once and find it free;
  // the write takes it again while it waits for a peer that reads nothing, so a peer that sends
  // calls and reads no replies still holds no more threads than the bound.
  struct CallSlot {
    std::atomic<size_t>& calls;
    bool counted = true;
    void Give() {
      if (counted) calls.fetch_sub(1);
      counted = false;
    }
    void Take() {
      if (!counted) calls.fetch_add(1);
      counted = true;
    }
    ~CallSlot() { Give(); }
  };

  Connection(int socket, bool server);
  // Reads one frame and hands it on. A request nested in a call whose caller waits (unbounded)
  // goes to that caller: when that is `reader` (the caller reading), into its queue; otherwise
  // with reading too (kHandedReading: this thread reads no more and leaves reading_ set). Any
  // other request is served on the pool, or with `request` goes there (kRequest) for the caller
  // to serve. kEnded once the connection has ended.
  ReadResult ReadOne(std::vector<uint8_t>* request = nullptr, const Pending* reader = nullptr);
  // With callLock_ held (in `guard`): the caller of `pending` serves the first request nested in
  // its call, reading left free meanwhile.
  void ServeNestedLocked(Pending& pending, std::unique_lock<std::mutex>& guard);
  // Marks a call made by a thread that serves the peer's call on this connection (kFlagNested).
  void MarkNested(rpc::Frame& frame) const;
  // Call under `limit`: see CallLimit.
  HRESULT CallWithin(CallLimit& limit, rpc::Frame& frame, const std::vector<uint8_t>& body,
                     std::vector<uint8_t>& reply, bool* sent);
  // With callLock_ held: a bounded caller does not read, so someone else must.
  void EnsureReaderForBoundedLocked();
  // The connection ends: calls fail, the peer's references are released.
  void End(HRESULT why);
  // The reader while no caller reads: a server's always, a client's while it has objects the
  // server may call.
  void BackgroundRead();
  void EnsureBackgroundReader();
  void StartBackgroundReaderLocked();
  // With callLock_ held: wakes a caller still waiting (but `except`), to take over reading.
  void WakeOneWaiterLocked(const Pending* except = nullptr);
  bool ReadFrame(std::vector<uint8_t>& frame);
  bool Read(void* data, size_t size);
  // Takes a frame that is not a reply.
  void Serve(std::vector<uint8_t> bytes);
  void ServeRequest(const rpc::Frame& frame, rpc::Writer& reply);
  void ServeActivate(const rpc::Frame& frame, rpc::Writer& reply);
  void ServeQueryInterface(const rpc::Frame& frame, rpc::Writer& reply);
  // `after`: whole frames written right behind this one, in the same write. `slot`: the call
  // this frame answers (see CallSlot).
  HRESULT Send(const rpc::Frame& frame, const std::vector<uint8_t>& body,
               const std::vector<uint8_t>& after = {}, CallSlot* slot = nullptr);
  // Whole frames, in one write under the write lock.
  HRESULT Write(const std::vector<uint8_t>& header, const std::vector<uint8_t>& body,
                const std::vector<uint8_t>& after, CallSlot* slot = nullptr);
  // A request within `deadline`: RPC_E_TIMEOUT unsent when the socket takes none of it now or
  // the write lock is not had in time; a frame cut short goes on through the flusher.
  HRESULT WriteWithin(const std::vector<uint8_t>& header, const std::vector<uint8_t>& body,
                      platform::Deadline& deadline);
  // With writeLock_ held: writes what a bounded writer left unsent, waiting for the peer.
  bool FlushUnsentLocked();
  // With writeLock_ held: the parts, waiting for the peer to take them (congested_ meanwhile).
  bool WriteAllLocked(const std::vector<uint8_t>* const* parts, size_t count,
                      CallSlot* slot = nullptr);
  void StartFlusher();
  // The calls this connection serves now; the one beyond kMaxCallsPerConnection is refused.
  bool TakeCallSlot();
  // The background reader serves `request` itself, leaving reading free meanwhile.
  // True while it still is the background reader afterwards.
  bool ServeAsReader(std::vector<uint8_t> request);
  // Answers the call with the failure `why` without serving it.
  void Refuse(uint64_t callId, HRESULT why);
  // The peer went (or the connection broke): every call fails from now on with `why`.
  // `wakeReader` shuts the socket so that the reader ends; a failed send leaves the reader to
  // read what the peer sent before it went.
  void Fail(HRESULT why, bool wakeReader = true);
  void Rundown();
  HRESULT ReleaseExport(uint64_t objectId, uint32_t count);
  std::shared_ptr<rpc::InterfaceStub> StubFor(uint64_t objectId, REFIID iid, HRESULT& hr);

  const int socket_;
  const bool server_;
  pid_t peer_ = 0;  // server: the client's process, counted
  std::atomic<bool> dead_{false};
  std::atomic<bool> greeted_{false};               // server: the client's hello arrived
  std::atomic<bool> counted_{false};               // server: counted in ServerConnections()
  HRESULT deathResult_ = rpc::kServerUnavailable;  // set once, before dead_

  BoundedMutex writeLock_;       // one frame at a time on the socket; guards unsent_, flushing_
  std::vector<uint8_t> unsent_;  // the rest of a frame a bounded writer could not finish
  bool flushing_ = false;        // a flusher runs
  // A writer waits for the peer to take bytes, or unsent_ holds some: bounded writers fail at
  // once rather than queue behind it.
  std::atomic<bool> congested_{false};
  std::atomic<size_t> callsInService_{0};  // requests handed to be served and not yet done
  // Until the hello: when a server stops waiting for it (set by the reader before it reads).
  std::unique_ptr<platform::Deadline> helloDeadline_;

  // The reader's buffer: bytes received and not yet taken (only the reader thread uses it).
  std::vector<uint8_t> input_ = std::vector<uint8_t>(64 * 1024);
  size_t inputStart_ = 0;
  size_t inputEnd_ = 0;

  std::mutex callLock_;  // guards pending_, nextCall_, the Pending records and the fields below
  // Shared with the reader that completes the call, which may notify after the caller has gone.
  std::unordered_map<uint64_t, std::shared_ptr<Pending>> pending_;
  uint64_t nextCall_ = 1;
  bool reading_ = false;                // a thread reads the socket (client side)
  bool backgroundReader_ = false;       // a pool thread reads when no caller does
  std::condition_variable readerTurn_;  // a server's reader waits here while a caller reads
  bool readerServing_ = false;          // the background reader serves a call (reading is free)
  uint64_t readerServes_ = 0;           // calls the background readers began to serve
  bool readingWithCaller_ = false;      // reading went to a caller with a nested call
  size_t nestedServing_ = 0;            // callers serving a nested call (reading is free)
  uint64_t nestedServes_ = 0;           // nested calls callers began to serve
  size_t boundedWaiters_ = 0;           // callers under a CallLimit waiting for their reply
  bool watched_ = false;                // known to the reader watch
  HRESULT refusal_ = S_OK;              // the server's refusal of this client, once read
  std::atomic<size_t> exportCount_{0};  // exports_.size(), read without exportLock_

  std::mutex exportLock_;  // guards exports_, exportIds_, nextObject_
  std::unordered_map<uint64_t, Export> exports_;
  std::unordered_map<IUnknown*, uint64_t> exportIds_;
  uint64_t nextObject_ = 1;

  std::mutex importLock_;  // guards imports_ and the reference counts' last step (ProxyManager)
  std::unordered_map<uint64_t, ProxyManager*> imports_;
};

// The proxy/stub class object for an interface, found through the ProxyStubClsid32 key of
// HKCR\Interface\{iid} and that class's in-process server; kept once found.
HRESULT GetProxyStubFactory(REFIID iid, IPSFactoryBuffer** factory);

}  // namespace platform::com
