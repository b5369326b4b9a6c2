// The simulated camera in a process: the model of the system root's cameras and the socket
// server, on threads of their own. The camsim process runs one; a test runs one in-process to
// give the stand-ins of the same process (or of its child processes) a camera.
#pragma once

#include "camsim/model.h"
#include "camsim/server.h"

#include <memory>
#include <string>

namespace camsim {

class Simulator {
 public:
  // Serves "<system root>/camsim" of this process. Throws std::runtime_error when it cannot
  // (another camsim serves the root already).
  Simulator();
  explicit Simulator(const std::string& dir);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  Model& model() { return *model_; }
  Server& server() { return *server_; }

  // Test conveniences over the model; they throw std::runtime_error on a bad request.
  std::string AddCamera(uint16_t productId = 0x0AA3);
  void Plug(const std::string& camera);
  void Unplug(const std::string& camera);
  void Reenumerate(const std::string& camera, Mode mode);
  void SetFault(const std::string& camera, Fault fault);
  void ClearFaults(const std::string& camera);

  // Stops serving; clients see their connections close. Also done by the destructor.
  void Stop();

 private:
  std::unique_ptr<Model> model_;
  std::unique_ptr<Server> server_;
};

}  // namespace camsim
