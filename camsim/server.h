// camsim's socket server: accepts connections on "<root>/camsim/camsim.sock" and serves the
// protocol of platform/device/protocol.h over a Model.
#pragma once

#include "camsim/model.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace camsim {

class ServerSession;

class Server {
 public:
  Server(Model& model, std::string socketPath);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Locks the system root for camsim, binds and listens; false with a message when another
  // camsim serves this system root or the socket cannot be had.
  bool Start(std::string* error);
  // Closes the socket and every connection; waits for their threads.
  void Stop();

  // Set when a client asked camsim to stop (CtlStop).
  bool stopRequested() const;
  void WaitForStopRequest();

  Model& model() { return model_; }
  void RequestStop();

 private:
  void AcceptLoop();
  void Reap(bool all);

  Model& model_;
  const std::string socketPath_;
  int listenFd_ = -1;
  int lockFd_ = -1;  // "camsim.lock" beside the socket, locked while serving
  int wakePipe_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex mutex_;  // guards sessions_ and stopRequested_
  std::condition_variable cv_;
  std::vector<std::shared_ptr<ServerSession>> sessions_;
  bool stopRequested_ = false;
  std::atomic<uint64_t> nextSession_{1};
};

}  // namespace camsim
