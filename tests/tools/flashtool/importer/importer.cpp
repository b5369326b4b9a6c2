// A program that uses the installed firmware update engine through its factory, built with the
// engine's pkg-config file alone: checks the camera, prints its firmware version and frees the
// engine with the destroy function. Exit status: 0 done, 1 a work flow failed.
#include <cstdio>

#include "tools/flashtool/flashtool.h"

int main() {
  IFlashtool* engine = createFlashtoolClassInstance();
  if (engine == nullptr) return 1;
  engine->Init(nullptr);
  const int connected = engine->WFConnectionCheck();
  const int versions = engine->WFPrintVersion();
  VersionInfoPrint info{};
  engine->get_m_verInfo(info);
  std::printf("\nimporter: connection %d versions %d firmware %d.%d.%d.%d status %d\n", connected,
              versions, info.fwRevision.major, info.fwRevision.minor, info.fwRevision.build,
              info.fwRevision.revision, engine->GetLastStatus());
  destroyFlashtoolClassInstance(engine);
  return connected == 0 && versions == 0 ? 0 : 1;
}
