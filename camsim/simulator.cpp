/*
 * Ties a camera model to the socket server over it, both under one directory, and turns their
 * false or empty results into std::runtime_error.
 */
#include "camsim/simulator.h"

#include "camsim/bus.h"

#include "platform/device/client.h"

#include <stdexcept>

namespace camsim {

namespace {
// Takes error by reference, so the call that fills it can stand in the same argument list: the
// text is read after that call returns.
void Check(bool ok, const std::string& error) {
  if (!ok) throw std::runtime_error("camsim: " + error);
}
}  // namespace

Simulator::Simulator() : Simulator(platform::device::SimulatorDir()) {}

Simulator::Simulator(const std::string& dir)
    : model_(std::make_unique<Model>(dir + "/cameras")),
      server_(std::make_unique<Server>(*model_, dir + "/camsim.sock")) {
  std::string error;
  Check(server_->Start(&error), error);
}

Simulator::~Simulator() {
  // Connection threads work on the model, so they must end before the bus forgets it.
  Stop();
  bus::Forget(*model_);
}

// The destructor calls this again after an explicit call, so Server::Stop must bear repeating.
void Simulator::Stop() {
  if (server_) server_->Stop();
}

std::string Simulator::AddCamera(uint16_t productId) {
  std::string error;
  auto id = model_->AddCamera(productId, &error);
  Check(id.has_value(), error);
  return *id;
}

void Simulator::Plug(const std::string& camera) {
  std::string error;
  Check(model_->Plug(camera, &error), error);
}

void Simulator::Unplug(const std::string& camera) {
  std::string error;
  Check(model_->Unplug(camera, &error), error);
}

void Simulator::Reenumerate(const std::string& camera, Mode mode) {
  std::string error;
  Check(model_->Reenumerate(camera, mode, &error), error);
}

void Simulator::SetFault(const std::string& camera, Fault fault) {
  std::string error;
  Check(model_->SetFault(camera, fault, &error), error);
}

void Simulator::ClearFaults(const std::string& camera) {
  std::string error;
  Check(model_->ClearFaults(camera, &error), error);
}

}  // namespace camsim
