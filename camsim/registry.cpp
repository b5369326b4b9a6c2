/*
 * Holds the tables through which an opcode, a service name or a state name is matched to what the
 * features registered, and builds the command replies. Get fills the registry once through
 * RegisterAllFeatures and from then on hands it out const. A clash during registration prints a
 * message and aborts, while a failed lookup just returns null or false.
 */
#include "camsim/feature.h"

#include <cstdio>
#include <cstdlib>

namespace camsim {

void RegisterAllFeatures(Registry& registry);  // generated from the feature list

CommandReply CommandReply::Answer(std::vector<uint8_t> data) {
  CommandReply r;
  // Longer data is cut to its first kMaxAnswerData bytes without any error.
  if (data.size() > kMaxAnswerData) data.resize(kMaxAnswerData);
  r.data_ = std::move(data);
  return r;
}

CommandReply CommandReply::Refuse(int32_t error) {
  CommandReply r;
  r.refused_ = true;
  r.error_ = error;
  return r;
}

CommandReply CommandReply::None() {
  CommandReply r;
  r.hasAnswer_ = false;
  return r;
}

void Registry::AddCommand(uint32_t opcode, CommandHandler handler) {
  if (!commands_.emplace(opcode, std::move(handler)).second) {
    std::fprintf(stderr, "camsim: opcode %u registered twice\n", opcode);
    std::abort();
  }
}

void Registry::AddFeature(std::string service, FeatureHandler handler) {
  // The name is copied, not moved, because the message below still prints it.
  if (!features_.emplace(service, std::move(handler)).second) {
    std::fprintf(stderr, "camsim: feature service %s registered twice\n", service.c_str());
    std::abort();
  }
}

void Registry::SetControlHandler(ControlHandler handler) {
  if (control_) {
    std::fprintf(stderr, "camsim: control-transfer handler registered twice\n");
    std::abort();
  }
  control_ = std::move(handler);
}

void Registry::AddStateKeys(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) stateKeys_.emplace(name);
}

// A registered name ending in a dot is a prefix: "a." makes "a.b" known, but not "a".
bool Registry::KnowsStateKey(std::string_view name) const {
  if (stateKeys_.count(name)) return true;
  for (const std::string& key : stateKeys_) {
    if (key.back() == '.' && name.size() > key.size() && name.substr(0, key.size()) == key)
      return true;
  }
  return false;
}

const CommandHandler* Registry::FindCommand(uint32_t opcode) const {
  auto it = commands_.find(opcode);
  return it == commands_.end() ? nullptr : &it->second;
}

const FeatureHandler* Registry::FindFeature(std::string_view service) const {
  auto it = features_.find(service);
  return it == features_.end() ? nullptr : &it->second;
}

const Registry& Registry::Get() {
  // Built on the first call, once even with several threads; registration code must not call Get
  // itself.
  static const Registry registry = [] {
    Registry r;
    RegisterAllFeatures(r);
    return r;
  }();
  return registry;
}

}  // namespace camsim
