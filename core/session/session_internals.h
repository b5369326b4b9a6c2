// What the session probe and the tests read of a session beyond the SDK interfaces. The library
// exports its two entry points alone, so a program reaches these through the session's table of
// virtual operations, never by name: `Internals(session)`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/qvr_session.h"

namespace qvrsession {

// Pure throughout, so a program that names it carries its own type record and the library needs
// to export none.
class SessionInternals {
 public:
  using ImplDesc = QVRSession::ImplDesc;

  // The creation CreateImpl runs once the default scheduler and allocator exist.
  virtual qvrStatus CreateImpl2(ImplDesc* desc, int iuid, int cuid, void** instance) = 0;
  // The module records (path, loaded) and the implementation list in order.
  virtual std::vector<std::pair<std::u16string, bool>> ModuleSnapshot() = 0;
  virtual std::vector<ImplDesc> ListSnapshot(bool resolvedOnly) = 0;
  // One description as the registry gives it.
  virtual qvrStatus InsertImplDLL(const ImplDesc* desc, const char16_t* path,
                                  const char16_t* dependencies, int length) = 0;

 protected:
  ~SessionInternals() = default;
};

// The internals of a session QVRSession_Create made; null for null or any other object.
inline SessionInternals* Internals(QVRSession* session) {
  return dynamic_cast<SessionInternals*>(session);
}

}  // namespace qvrsession
