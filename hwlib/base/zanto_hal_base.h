// Common base of the four hardware layers (WinUSB, Media Foundation, file system, utility): the
// composite facade owns each layer through this base and deletes it through the virtual destructor.
#pragma once

class ZantoHalBase {
 public:
  virtual ~ZantoHalBase() = default;
};
