/*
 * Serves the camera model to other processes over a Unix domain socket. An accept thread makes one
 * session per connection; the session's reader thread decodes a request, calls the model or a
 * feature handler, and queues the answer for its writer thread. Pipe reads, device events and
 * feature pushes reach the same queue later through callbacks, so answers need not leave in
 * request order. A stop request only sets a flag that WaitForStopRequest waits for; the teardown
 * itself is Stop, which ends the acceptor, then the sessions, then the socket, and gives up the
 * lock last.
 */
#include "camsim/server.h"

#include "platform/device/client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace camsim {

static_assert(platform::device::kReplyLimitMs > kLongestAnswerMs,
              "clients must wait longer than the camera may take to answer");

namespace werr = platform::device::wire_error;
using platform::device::FrameHeader;
using platform::device::FrameKind;
using platform::device::InterfaceRecord;
using platform::device::Op;
using platform::device::PushKind;
using platform::device::WireReader;
using platform::device::WireWriter;

// One client connection: a reader thread that serves requests in order and a writer thread that
// sends queued frames, so that the model (which queues replies and events under its lock) never
// waits for a slow client.
class ServerSession : public Session, public std::enable_shared_from_this<ServerSession> {
 public:
  ServerSession(Server& server, int fd, uint64_t id) : server_(server), fd_(fd), id_(id) {}
  // The descriptor is closed only when the last reference goes, not when the connection ends. Both
  // threads hold a reference, so neither can touch a descriptor number the system has already
  // handed to another connection.
  ~ServerSession() override { ::close(fd_); }

  // Each thread's lambda holds a shared_ptr, so the session outlives both threads. This needs an
  // owning shared_ptr to exist already, so it cannot move into the constructor. The writer starts
  // first because Finish, on the reader thread, looks at writer_.
  void Start() {
    auto self = shared_from_this();
    writer_ = std::thread([self] { self->WriterLoop(); });
    reader_ = std::thread([self] { self->ReaderLoop(); });
  }

  // Ends the connection from the server's side: no more requests are read, what is queued for
  // the client (the reply to a stop request, say) is still sent; threads finish on their own.
  void Shutdown() { ::shutdown(fd_, SHUT_RD); }
  // The reader goes first because Finish, which runs on it, joins the writer itself. Once the
  // reader has ended, writer_ is normally no longer joinable, and the two joins cannot overlap.
  void Join() {
    if (reader_.joinable()) reader_.join();
    if (writer_.joinable()) writer_.join();
  }
  bool finished() const { return finished_.load(); }

  uint64_t id() const override { return id_; }

  // A push answers no request, so its sequence number and status are both 0. False means it was
  // not queued: the session has closed or the body is over the frame limit.
  bool Push(std::string_view service, uint32_t op, std::span<const uint8_t> body) override {
    WireWriter w;
    w.Str(service).U32(op).Bytes(body);
    return Send(FrameKind::Push, static_cast<uint16_t>(PushKind::FeatureData), 0, 0, w.Take());
  }

  // An action registered after the close runs at once on the caller's thread. Finish sets closed_
  // and takes the list under the same lock, so an action is either in that list or run here, not
  // both and not neither.
  void OnClose(std::function<void()> action) override {
    {
      std::lock_guard lock(mutex_);
      if (!closed_) {
        onClose_.push_back(std::move(action));
        return;
      }
    }
    action();
  }

  // Only queues the frame, so callers holding the model's lock do not wait for the socket. True
  // means queued, not delivered.
  bool Send(FrameKind kind, uint16_t op, uint32_t seq, uint32_t status, std::vector<uint8_t> body) {
    if (body.size() > platform::device::kMaxFramePayload) {
      // A frame that large would never reach the client (and would end the connection): the
      // request gets an error instead, so the client learns why at once.
      const std::string text = "answer of " + std::to_string(body.size()) +
                               " bytes is too large for the transport (at most " +
                               std::to_string(platform::device::kMaxFramePayload) + ")";
      std::fprintf(stderr, "camsim: %s\n", text.c_str());
      // A push has no request waiting for an error, so it is dropped; only a reply is turned into
      // the error text.
      if (kind != FrameKind::Reply) return false;
      status = werr::kInsufficientBuffer;
      WireWriter w;
      w.Str(text);
      body = w.Take();
    }
    FrameHeader h{0, static_cast<uint16_t>(kind), op, seq, status};
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    out_.push_back(Outgoing{h, std::move(body)});
    cv_.notify_all();
    return true;
  }

 private:
  struct Outgoing {
    FrameHeader header;
    std::vector<uint8_t> body;
  };

  // Repeats the request's op and sequence number, which let the client match a pipe read that is
  // answered after later requests.
  void Reply(const FrameHeader& req, uint32_t status, std::vector<uint8_t> body = {}) {
    Send(FrameKind::Reply, req.op, req.seq, status, std::move(body));
  }
  void ReplyText(const FrameHeader& req, uint32_t status, const std::string& text) {
    WireWriter w;
    w.Str(text);
    Reply(req, status, w.Take());
  }

  void WriterLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Closing alone does not end the loop: with closed_ set and two frames queued, the wait
      // passes twice more, both are sent, and only then does the empty queue end the thread.
      cv_.wait(lock, [&] { return closed_ || !out_.empty(); });
      if (out_.empty()) return;  // closed and drained
      Outgoing o = std::move(out_.front());
      out_.pop_front();
      // The lock is released for the write, which may block; otherwise Send, and with it the
      // model, would wait for this client.
      lock.unlock();
      bool ok = platform::device::WriteFrame(fd_, o.header, o.body);
      lock.lock();
      if (!ok) {
        out_.clear();
        return;
      }
    }
  }

  void ReaderLoop() {
    FrameHeader h{};
    std::vector<uint8_t> payload;
    bool greeted = false;
    while (platform::device::ReadFrame(fd_, h, payload)) {
      if (h.kind != static_cast<uint16_t>(FrameKind::Request)) break;
      // The first request must be Hello; any other op ends the connection without a reply.
      if (!greeted && h.op != static_cast<uint16_t>(Op::Hello)) break;
      greeted = true;
      Dispatch(h, payload);
    }
    Finish();
  }

  // Runs on the reader thread once reading has ended for whatever reason. The model is told first,
  // while closed_ is still false, so anything it queues for this session during those calls is
  // still accepted and drained.
  void Finish() {
    Model& model = server_.model();
    if (handle_) model.Close(handle_);
    model.Unsubscribe(id_);
    std::vector<std::function<void()>> actions;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      // The actions are taken out under the lock and run without it, so an action may call Send or
      // OnClose on this session without deadlocking.
      actions.swap(onClose_);
      cv_.notify_all();
    }
    for (auto& a : actions) a();
    // Let the writer drain what was queued (a reply to CtlStop, say), then end the socket.
    if (writer_.joinable()) writer_.join();
    ::shutdown(fd_, SHUT_RDWR);
    // Set last, so that when Reap sees it the writer is already joined and joining the reader
    // takes hardly any time.
    finished_ = true;
  }

  void Dispatch(const FrameHeader& h, const std::vector<uint8_t>& payload);
  void DispatchControl(const FrameHeader& h, WireReader& rd);

  Server& server_;
  const int fd_;
  const uint64_t id_;
  std::thread reader_;
  std::thread writer_;
  std::mutex mutex_;  // guards out_, closed_, onClose_
  std::condition_variable cv_;
  // Sent strictly in the order queued, by the writer thread alone.
  std::deque<Outgoing> out_;
  bool closed_ = false;
  std::vector<std::function<void()>> onClose_;
  std::atomic<bool> finished_{false};
  // 0 means nothing is open. Open sets it once and no request clears it, so a connection serves
  // one interface for its whole life.
  uint64_t handle_ = 0;  // the interface this connection opened (reader thread only)
};

void ServerSession::Dispatch(const FrameHeader& h, const std::vector<uint8_t>& payload) {
  Model& model = server_.model();
  WireReader rd(payload);
  switch (static_cast<Op>(h.op)) {
    case Op::Hello: {
      uint32_t magic = rd.U32();
      uint32_t version = rd.U32();
      if (!rd.ok() || magic != platform::device::kProtocolMagic ||
          version != platform::device::kProtocolVersion) {
        Reply(h, werr::kNotSupported);
        return;
      }
      WireWriter w;
      w.U32(platform::device::kProtocolVersion);
      Reply(h, werr::kSuccess, w.Take());
      return;
    }
    case Op::ListInterfaces: {
      auto list = model.Interfaces();
      WireWriter w;
      w.U32(static_cast<uint32_t>(list.size()));
      for (auto& r : list) w.Interface(r);
      Reply(h, werr::kSuccess, w.Take());
      return;
    }
    case Op::Subscribe: {
      std::weak_ptr<ServerSession> weak = shared_from_this();
      // The event callback stays with the model, so it holds a weak pointer and does not keep a
      // closed session alive. The second callback captures the request by reference and therefore
      // has to run before Subscribe returns.
      model.Subscribe(
          id_,
          [weak](platform::device::DeviceEventKind kind, const InterfaceRecord& rec) {
            if (auto s = weak.lock()) {
              WireWriter w;
              w.U32(static_cast<uint32_t>(kind)).Interface(rec);
              s->Send(FrameKind::Push, static_cast<uint16_t>(PushKind::DeviceEvent), 0, 0,
                      w.Take());
            }
          },
          [&](const std::vector<InterfaceRecord>& now) {
            WireWriter w;
            w.U32(static_cast<uint32_t>(now.size()));
            for (auto& r : now) w.Interface(r);
            Reply(h, werr::kSuccess, w.Take());
          });
      return;
    }
    case Op::Open: {
      std::string path = rd.Str();
      if (!rd.ok()) return Reply(h, werr::kInvalidParameter);
      // A second Open on the same connection is refused, since replacing handle_ would leave the
      // first handle without anyone to close it.
      if (handle_) return Reply(h, werr::kInvalidParameter);
      auto r = model.Open(path);
      if (r.status) return Reply(h, r.status);
      handle_ = r.handle;
      WireWriter w;
      w.I32(r.interfaceNumber).U8(1).U32(static_cast<uint32_t>(r.endpoints.size()));
      for (auto& e : r.endpoints) w.Endpoint(e);
      Reply(h, werr::kSuccess, w.Take());
      return;
    }
    case Op::WritePipe: {
      uint8_t pipe = rd.U8();
      auto data = rd.Block();
      if (!rd.ok()) return Reply(h, werr::kInvalidParameter);
      if (!handle_) return Reply(h, werr::kInvalidHandle);
      uint32_t written = 0;
      uint32_t status = model.WritePipe(handle_, pipe, data, &written);
      WireWriter w;
      // The count goes out with a failing status too, so the client can tell how much of a partial
      // write was taken.
      w.U32(written);
      Reply(h, status, w.Take());
      return;
    }
    case Op::ReadPipe: {
      uint8_t pipe = rd.U8();
      uint32_t length = rd.U32();
      if (!rd.ok()) return Reply(h, werr::kInvalidParameter);
      if (!handle_) return Reply(h, werr::kInvalidHandle);
      std::weak_ptr<ServerSession> weak = shared_from_this();
      // The request header is copied because the reader loop reuses its own for the next frame,
      // while this read may complete much later.
      FrameHeader req = h;
      model.ReadPipe(handle_, pipe, length, h.seq,
                     [weak, req](uint32_t status, std::vector<uint8_t> data) {
                       if (auto s = weak.lock()) {
                         WireWriter w;
                         w.Bytes(data);
                         s->Reply(req, status, w.Take());
                       }
                     });
      return;
    }
    case Op::CancelTransfer: {
      // This is the sequence number of the ReadPipe request to cancel, the one given to the model
      // as the read's identity, not that of this request. The reply is success whether or not a
      // read was still waiting.
      uint32_t seq = rd.U32();
      if (rd.ok() && handle_) model.CancelRead(handle_, seq);
      Reply(h, werr::kSuccess);
      return;
    }
    case Op::ResetPipe:
    case Op::AbortPipe: {
      uint8_t pipe = rd.U8();
      if (!rd.ok()) return Reply(h, werr::kInvalidParameter);
      if (!handle_) return Reply(h, werr::kInvalidHandle);
      uint32_t status = static_cast<Op>(h.op) == Op::ResetPipe ? model.ResetPipe(handle_, pipe)
                                                               : model.AbortPipe(handle_, pipe);
      Reply(h, status);
      return;
    }
    case Op::ControlTransfer: {
      // The fields are read one by one in wire order, eight bytes in all, followed by the data;
      // swapping two reads would change the protocol.
      SetupPacket setup;
      setup.requestType = rd.U8();
      setup.request = rd.U8();
      setup.value = rd.U16();
      setup.index = rd.U16();
      setup.length = rd.U16();
      auto data = rd.Block();
      if (!rd.ok()) return Reply(h, werr::kInvalidParameter);
      if (!handle_) return Reply(h, werr::kInvalidHandle);
      auto r = model.ControlTransfer(handle_, setup, data);
      WireWriter w;
      w.Bytes(r.data);
      Reply(h, r.status, w.Take());
      return;
    }
    case Op::Feature: {
      std::string service = rd.Str();
      uint32_t op = rd.U32();
      auto body = rd.Block();
      if (!rd.ok()) return Reply(h, werr::kInvalidParameter);
      // Features are found by service name and need no open interface. The handler gets a shared
      // pointer to the session, so it can keep it for later pushes or an OnClose action.
      const FeatureHandler* handler = Registry::Get().FindFeature(service);
      if (!handler) return Reply(h, werr::kNotSupported);
      std::shared_ptr<Session> self = shared_from_this();
      FeatureResult r;
      // Nothing further up the reader thread catches exceptions, so one leaving the handler would
      // end the whole process instead of failing one request.
      try {
        r = (*handler)(model, self, FeatureRequest{op, body});
      } catch (const std::exception& e) {
        std::fprintf(stderr, "camsim: feature %s failed: %s\n", service.c_str(), e.what());
        r = FeatureResult{werr::kGenFailure, {}};
      }
      WireWriter w;
      w.Bytes(r.body);
      Reply(h, r.status, w.Take());
      return;
    }
    default:
      DispatchControl(h, rd);
      return;
  }
}

// Every case that decodes its arguments returns by itself; a break means the payload was too short
// or malformed and leads to the shared reply at the end.
void ServerSession::DispatchControl(const FrameHeader& h, WireReader& rd) {
  Model& model = server_.model();
  std::string error;
  // A camera that is not there, a change that could not be saved, or a request that does not
  // apply (a bad argument).
  auto failure = [&] {
    // The status is chosen by how the model's error text begins: "no camera ..." gives
    // kFileNotFound, "cannot ..." gives kWriteFault. Rewording those messages in the model changes
    // the codes clients see.
    if (error.rfind("no camera", 0) == 0) return werr::kFileNotFound;
    if (error.rfind("cannot ", 0) == 0) return werr::kWriteFault;
    return werr::kInvalidParameter;
  };
  // The model call in the argument list finishes before this body runs, so error is already filled
  // when failure() reads it.
  auto done = [&](bool ok, const std::string& text = {}) {
    ReplyText(h, ok ? werr::kSuccess : failure(), ok ? text : error);
  };
  switch (static_cast<Op>(h.op)) {
    case Op::CtlList:
      return done(true, model.ListText());
    case Op::CtlAddCamera: {
      uint16_t pid = rd.U16();
      if (!rd.ok()) break;
      auto id = model.AddCamera(pid, &error);
      return done(id.has_value(), id.value_or(""));
    }
    case Op::CtlRemoveCamera: {
      std::string cam = rd.Str();
      if (!rd.ok()) break;
      return done(model.RemoveCamera(cam, &error));
    }
    case Op::CtlPlug:
    case Op::CtlUnplug: {
      std::string cam = rd.Str();
      if (!rd.ok()) break;
      return done(static_cast<Op>(h.op) == Op::CtlPlug ? model.Plug(cam, &error)
                                                       : model.Unplug(cam, &error));
    }
    case Op::CtlReenumerate: {
      std::string cam = rd.Str();
      std::string mode = rd.Str();
      if (!rd.ok()) break;
      if (mode != "normal" && mode != "dfu") {
        return ReplyText(h, werr::kInvalidParameter, "mode is normal or dfu, not \"" + mode + "\"");
      }
      return done(model.Reenumerate(cam, mode == "dfu" ? Mode::Dfu : Mode::Normal, &error));
    }
    case Op::CtlGetState: {
      std::string cam = rd.Str();
      if (!rd.ok()) break;
      auto text = model.StateText(cam, &error);
      return done(text.has_value(), text.value_or(""));
    }
    case Op::CtlSetState: {
      std::string cam = rd.Str();
      std::string name = rd.Str();
      std::string value = rd.Str();
      if (!rd.ok()) break;
      return done(model.SetState(cam, name, value, &error));
    }
    case Op::CtlSetFault: {
      std::string cam = rd.Str();
      std::string kind = rd.Str();
      Fault f;
      f.opcode = rd.I32();
      f.count = rd.I32();
      f.arg = rd.I32();
      if (!rd.ok()) break;
      auto k = FaultKindFromName(kind);
      if (!k) {
        return ReplyText(h, werr::kInvalidParameter,
                         "unknown fault \"" + kind + "\" (refused, short, noanswer, unplug)");
      }
      f.kind = *k;
      return done(model.SetFault(cam, f, &error));
    }
    case Op::CtlClearFaults: {
      std::string cam = rd.Str();
      if (!rd.ok()) break;
      return done(model.ClearFaults(cam, &error));
    }
    case Op::CtlStop:
      // The reply is queued before the stop is requested, because a session refuses frames once
      // closed. The request only sets a flag: calling Stop here would make this thread join
      // itself.
      ReplyText(h, werr::kSuccess, "stopping");
      server_.RequestStop();
      return;
    default:
      return ReplyText(h, werr::kNotSupported, "unknown request");
  }
  ReplyText(h, werr::kInvalidParameter, "malformed request");
}

// ---------------------------------------------------------------------------------------------

Server::Server(Model& model, std::string socketPath)
    : model_(model), socketPath_(std::move(socketPath)) {}

// Harmless after an explicit Stop, which leaves no joinable acceptor, no sessions and descriptors
// of -1.
Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
  // Undoes what has been opened so far, so a failed Start holds neither the socket nor the lock.
  // Callers build the message first, so errno is read before these closes can change it.
  auto fail = [&](std::string msg) {
    if (error) *error = std::move(msg);
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    return false;
  };
  sockaddr_un addr{};
  const socklen_t length = platform::device::SocketAddress(socketPath_, &addr);
  const bool abstract = platform::device::IsAbstractSocket(socketPath_);
  const std::filesystem::path dir = std::filesystem::path(socketPath_).parent_path();
  std::error_code ec;
  // Needed for an abstract socket as well, because the lock file lives in this directory.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());

  // One server per system root: the lock is held for the server's life, so of several starting
  // at once exactly one goes on, and a socket found without it is left over from one that died.
  const std::string lockPath = (dir / "camsim.lock").string();
  // The kernel drops a flock when its last descriptor closes, even after a crash, so a leftover
  // file blocks nobody. O_CLOEXEC keeps a program started from here from inheriting the lock.
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) return fail("cannot open " + lockPath + ": " + std::strerror(errno));
  int rc;
  while ((rc = ::flock(lockFd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err = errno;
    ::close(lockFd_);
    lockFd_ = -1;
    if (err == EWOULDBLOCK)
      return fail("camsim is already running for this system root (" + socketPath_ + ")");
    return fail("cannot lock " + lockPath + ": " + std::strerror(err));
  }
  // Binding fails if the path exists, so a leftover socket file must go. Doing this before holding
  // the lock could delete the socket of a running server.
  if (!abstract) ::unlink(socketPath_.c_str());

  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail(std::string("socket: ") + std::strerror(errno));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    return fail("cannot bind " + socketPath_ + ": " + std::strerror(errno));
  }
  if (::listen(listenFd_, 64) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Server::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listening socket, so a stop wins over clients still waiting. The byte is
    // not read, as one wake-up ends the loop.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops reading cannot hold a session (and camsim's stop) for long.
    timeval sendLimit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof(sendLimit));
    auto s = std::make_shared<ServerSession>(*this, fd, nextSession_++);
    {
      std::lock_guard lock(mutex_);
      sessions_.push_back(s);
    }
    s->Start();
    // Ended sessions are collected only here, when another client connects, and in Stop; until
    // then they keep their descriptor, though Finish has already shut the connection down.
    Reap(false);
  }
}

// Sessions are moved out under the lock but joined without it: a reader handling CtlStop takes the
// same mutex in RequestStop, and joining it with the lock held would deadlock.
void Server::Reap(bool all) {
  std::vector<std::shared_ptr<ServerSession>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (all || (*it)->finished()) {
        done.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // All are shut down before the first join, so they wind down side by side rather than one after
  // another.
  for (auto& s : done) {
    if (all) s->Shutdown();
  }
  for (auto& s : done) s->Join();
}

void Server::Stop() {
  // The acceptor ends first, so no session can be added after Reap(true) has emptied the list.
  if (acceptor_.joinable()) {
    char c = 1;
    (void)!::write(wakePipe_[1], &c, 1);
    acceptor_.join();
  }
  Reap(true);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    // Removed while the lock is still held; after its release the path could already belong to the
    // next server.
    if (!platform::device::IsAbstractSocket(socketPath_)) ::unlink(socketPath_.c_str());
  }
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (lockFd_ >= 0) ::close(lockFd_);  // last: another camsim may now serve the root
  lockFd_ = -1;
}

void Server::RequestStop() {
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  cv_.notify_all();
}

bool Server::stopRequested() const {
  std::lock_guard lock(const_cast<std::mutex&>(mutex_));
  return stopRequested_;
}

void Server::WaitForStopRequest() {
  std::unique_lock lock(mutex_);
  // The flag is tested before sleeping, so a stop requested before this call returns at once.
  cv_.wait(lock, [&] { return stopRequested_; });
}

}  // namespace camsim
