// The interface table of a generated proxy/stub library: one entry per interface, in the
// definition's order, with the makers of its proxy and stub.
#pragma once

#include "platform/com/rpcproxy.h"

namespace tsidl {

struct ProxyStubEntry {
  const IID* iid;
  const char* name;
  unsigned methodCount;  // including IUnknown's three
  platform::com::rpc::InterfaceProxy* (*makeProxy)(IUnknown* outer,
                                                   platform::com::rpc::ProxyChannel* channel);
  // E_NOINTERFACE (in `hr`) when the server does not implement the interface.
  platform::com::rpc::InterfaceStub* (*makeStub)(IUnknown* server, HRESULT* hr);
};

}  // namespace tsidl
