// The proxies and stubs: how each record travels (field by field), a proxy and a stub class per
// interface, and the interface table of the proxy/stub library.
//
// A proxy refuses a null reference pointer before anything leaves the caller, writes the in and
// in-out values, and on success reads the out values into temporaries, which reach the caller's
// pointers only when the whole reply was read; on failure interface and string outs are null and
// other outs are left as they were. A stub reads the request whole before it calls the object,
// writes the out values only when the method succeeded, and frees what it read and what the
// object gave out.
#include <sstream>

#include "idl/generator/emit_common.h"
#include "idl/generator/model.h"

namespace tsidl {
namespace {

// Turns each interface into matching C++ text for both ends of a call. ShapeOf sorts every
// parameter into one of these shapes, and the proxy and stub emitters both switch on the result,
// so the two sides agree on what is written and read and in which order. EmitProxyStub drives the
// work: record wires first, then each interface's proxy, stub and factories, and finally the table
// that lists them. A change to what one emitter puts on the wire must be made in the other as
// well.
enum class Shape { kInValue, kInInterface, kInRef, kInUnique, kOutValue, kOutInterface, kInOut };

// The order of the tests matters. Direction is settled before the pointer count, and interfaces
// are picked out before it too, because an interface argument is itself a pointer and would
// otherwise be taken for a reference to a value. For example, an in parameter with one pointer to
// a plain value gives kInUnique when marked unique and kInRef when not, and with no pointer it
// gives kInValue.
Shape ShapeOf(const Definition& def, const Param& p) {
  const bool isInterface = BaseOf(def, p.type).kind == BaseKind::kInterface;
  if (p.in && p.out) return Shape::kInOut;
  if (p.out) return isInterface ? Shape::kOutInterface : Shape::kOutValue;
  if (isInterface) return Shape::kInInterface;
  if (p.type.pointers == 0) return Shape::kInValue;
  return p.unique ? Shape::kInUnique : Shape::kInRef;
}

// Pointers are dropped, so an out parameter spelled "IFoo**" yields "IFoo" and each emitter adds
// back the stars its local variable needs.
std::string ValueType(const Definition& def, const Param& p) {
  return BaseOf(def, p.type).cpp;  // the type pointed at (or passed)
}

std::string WireOf(const std::string& cppType) { return "rpc::Wire<" + cppType + ">"; }
std::string WireInterfaceOf(const std::string& iface) {
  return "rpc::WireInterface<" + iface + ">";
}

// kInUnique and kInInterface are left out, so null arguments of those shapes get past the proxy's
// check and are handed to their wire helpers.
bool IsRefPointer(Shape s) {
  return s == Shape::kInRef || s == Shape::kOutValue || s == Shape::kOutInterface ||
         s == Shape::kInOut;
}

// These are explicit specialisations, so they must stand before any code that uses them. That
// holds between records as well: one nested in another has to come earlier in the definition. Put,
// Get and Free walk the same field list, which keeps the reader in step with the writer; padding
// between fields is never sent.
void EmitRecordWires(const Definition& def, std::ostringstream& out) {
  out << "namespace platform::com::rpc {\n\n";
  for (const auto& r : def.records) {
    out << "template <>\nstruct Wire<" << r.name << "> {\n";
    out << "  static void Put(Writer& w, const " << r.name << "& v) {\n";
    for (const auto& f : r.fields) {
      std::string type = BaseOf(def, f.type).cpp;
      // The extent becomes part of the template argument, as in Wire<T[4]>, so the array is
      // handled as one unit by the array form of Wire.
      if (f.arrayCount) type += "[" + std::to_string(f.arrayCount) + "]";
      out << "    Wire<" << type << ">::Put(w, v." << f.name << ");\n";
    }
    out << "  }\n  static void Get(Reader& r, " << r.name << "& v) {\n";
    for (const auto& f : r.fields) {
      std::string type = BaseOf(def, f.type).cpp;
      if (f.arrayCount) type += "[" + std::to_string(f.arrayCount) + "]";
      out << "    Wire<" << type << ">::Get(r, v." << f.name << ");\n";
    }
    out << "  }\n  static void Free(" << r.name << "& v) {\n";
    for (const auto& f : r.fields) {
      std::string type = BaseOf(def, f.type).cpp;
      if (f.arrayCount) type += "[" + std::to_string(f.arrayCount) + "]";
      out << "    Wire<" << type << ">::Free(v." << f.name << ");\n";
    }
    out << "  }\n};\n\n";
  }
  out << "}  // namespace platform::com::rpc\n\n";
}

// Emits one overriding method whose successful path returns from inside the reply block; all text
// after that return is the failure path. The slot must equal the case number that the stub's
// switch gives the same method. Generated locals start with ts_ or end in _out because they share
// a scope with parameter names taken from the definition.
void EmitProxyMethod(const Definition& def, const Interface& iface, const Method& m, unsigned slot,
                     std::ostringstream& out) {
  out << "  HRESULT STDMETHODCALLTYPE " << m.name << "(" << ParamList(def, m) << ") override {\n";
  for (const auto& p : m.params) {
    if (IsRefPointer(ShapeOf(def, p))) {
      out << "    if (!" << p.name << ") return rpc::kNullRefPointer;\n";
    }
  }
  // Inputs are written in parameter order, which is the order in which the stub's Call_ method
  // reads them. Pure outs write nothing and fall to the default.
  out << "    rpc::Writer ts_request(channel_->Marshaller());\n";
  for (const auto& p : m.params) {
    const std::string type = ValueType(def, p);
    switch (ShapeOf(def, p)) {
      case Shape::kInValue:
        out << "    " << WireOf(type) << "::Put(ts_request, " << p.name << ");\n";
        break;
      case Shape::kInInterface:
        out << "    " << WireInterfaceOf(type) << "::Put(ts_request, " << p.name << ");\n";
        break;
      case Shape::kInRef:
      case Shape::kInOut:
        out << "    " << WireOf(type) << "::Put(ts_request, *" << p.name << ");\n";
        break;
      case Shape::kInUnique:
        out << "    rpc::WireUnique<" << type << ">::Put(ts_request, " << p.name << ");\n";
        break;
      default:
        break;
    }
  }
  out << "    std::vector<uint8_t> ts_reply;\n";
  // ts_hr first holds the result of the call's transport; the method's own result is inside the
  // reply and replaces it below.
  out << "    HRESULT ts_hr = channel_->Invoke(IID_" << iface.name << ", " << slot
      << ", ts_request, ts_reply);\n";
  bool hasOuts = false;
  for (const auto& p : m.params) {
    const Shape s = ShapeOf(def, p);
    if (s == Shape::kOutValue || s == Shape::kInOut) {
      // The temporaries start out empty, so freeing them is harmless when the reply fails before
      // their Get has run.
      out << "    " << ValueType(def, p) << " " << p.name << "_out{};\n";
      hasOuts = true;
    } else if (s == Shape::kOutInterface) {
      out << "    " << ValueType(def, p) << "* " << p.name << "_out = nullptr;\n";
      hasOuts = true;
    }
  }
  out << "    if (SUCCEEDED(ts_hr)) {\n";
  out << "      rpc::Reader ts_in(ts_reply.data(), ts_reply.size(), channel_->Marshaller());\n";
  // The stub puts the method's HRESULT first, as an int32. Success codes other than S_OK, such as
  // S_FALSE (1), therefore reach the caller unchanged.
  out << "      ts_hr = ts_in.GetScalar<int32_t>();\n";
  if (hasOuts) {
    // The stub sends outs only after a success, so reading them after a failed result would run
    // past the end of the reply.
    out << "      if (SUCCEEDED(ts_in.status()) && SUCCEEDED(ts_hr)) {\n";
    for (const auto& p : m.params) {
      const Shape s = ShapeOf(def, p);
      if (s == Shape::kOutValue || s == Shape::kInOut) {
        out << "        " << WireOf(ValueType(def, p)) << "::Get(ts_in, " << p.name << "_out);\n";
      } else if (s == Shape::kOutInterface) {
        out << "        " << WireInterfaceOf(ValueType(def, p)) << "::Get(ts_in, " << p.name
            << "_out);\n";
      }
    }
    out << "      }\n";
  }
  // Finish is asked even when the method failed, and its error wins: a malformed reply turns a
  // reported success into a failure before any caller pointer is touched.
  out << "      if (FAILED(ts_in.Finish())) ts_hr = ts_in.status();\n";
  out << "      if (SUCCEEDED(ts_hr)) {\n";
  for (const auto& p : m.params) {
    const Shape s = ShapeOf(def, p);
    const BaseKind kind = BaseOf(def, p.type).kind;
    // The caller's old in-out value is released only now, when its replacement is complete; doing
    // it earlier would lose the value on failure. Kinds not named here are simply overwritten.
    if (s == Shape::kInOut && kind == BaseKind::kVariant) {
      out << "        VariantClear(" << p.name << ");\n";
    } else if (s == Shape::kInOut && kind == BaseKind::kBstr) {
      out << "        SysFreeString(*" << p.name << ");\n";
    } else if (s == Shape::kInOut && kind == BaseKind::kRecord) {
      out << "        " << WireOf(ValueType(def, p)) << "::Free(*" << p.name << ");\n";
    }
    if (s == Shape::kOutValue || s == Shape::kInOut || s == Shape::kOutInterface) {
      // A plain assignment hands over ownership of strings, interfaces and record contents, so the
      // temporary must not be freed on this path.
      out << "        *" << p.name << " = " << p.name << "_out;\n";
    }
  }
  out << "        return ts_hr;\n      }\n";
  // Reached only when the reply was bad or the method failed. Outs read before the error are still
  // owned by the temporaries and are released here.
  for (const auto& p : m.params) {
    const Shape s = ShapeOf(def, p);
    if (s == Shape::kOutValue || s == Shape::kInOut) {
      out << "      " << WireOf(ValueType(def, p)) << "::Free(" << p.name << "_out);\n";
    } else if (s == Shape::kOutInterface) {
      out << "      " << WireInterfaceOf(ValueType(def, p)) << "::Free(" << p.name << "_out);\n";
    }
  }
  out << "    }\n";
  // This stands outside the reply block, so it also covers a failed Invoke. In-out parameters are
  // skipped because the caller still owns the value it passed in.
  for (const auto& p : m.params) {
    const Shape s = ShapeOf(def, p);
    if (s == Shape::kOutInterface ||
        (s == Shape::kOutValue && BaseOf(def, p.type).kind == BaseKind::kBstr)) {
      out << "    *" << p.name << " = nullptr;\n";
    }
  }
  out << "    return ts_hr;\n  }\n\n";
}

// Emits the stub's half of a call: declare a local for each parameter, read the inputs, call the
// object, write the outs, free the locals. The argument list is gathered in the same loop, so for
// an in value a and an out value b the call becomes object_->M(a, &b).
void EmitStubMethod(const Definition& def, const Interface& iface, const Method& m,
                    std::ostringstream& out) {
  (void)iface;
  out << "  HRESULT Call_" << m.name << "(rpc::Reader& ts_in, rpc::Writer& ts_out) {\n";
  std::string args;
  for (const auto& p : m.params) {
    const std::string type = ValueType(def, p);
    if (!args.empty()) args += ", ";
    switch (ShapeOf(def, p)) {
      case Shape::kInValue:
        out << "    " << type << " " << p.name << "{};\n";
        out << "    " << WireOf(type) << "::Get(ts_in, " << p.name << ");\n";
        args += p.name;
        break;
      case Shape::kInInterface:
        out << "    " << type << "* " << p.name << " = nullptr;\n";
        out << "    " << WireInterfaceOf(type) << "::Get(ts_in, " << p.name << ");\n";
        args += p.name;
        break;
      case Shape::kInRef:
        out << "    " << type << " " << p.name << "{};\n";
        out << "    " << WireOf(type) << "::Get(ts_in, " << p.name << ");\n";
        args += "&" + p.name;
        break;
      case Shape::kInUnique:
        // The value gets a local of its own beside the pointer, so that the pointer can be null
        // while the storage is still a valid, empty value to free.
        out << "    " << type << " " << p.name << "_storage{};\n";
        out << "    " << type << "* " << p.name << " = nullptr;\n";
        out << "    rpc::WireUnique<" << type << ">::Get(ts_in, " << p.name << ", " << p.name
            << "_storage);\n";
        args += p.name;
        break;
      case Shape::kOutValue:
        out << "    " << type << " " << p.name << "{};\n";
        args += "&" + p.name;
        break;
      case Shape::kOutInterface:
        out << "    " << type << "* " << p.name << " = nullptr;\n";
        args += "&" + p.name;
        break;
      case Shape::kInOut:
        out << "    " << type << " " << p.name << "{};\n";
        out << "    " << WireOf(type) << "::Get(ts_in, " << p.name << ");\n";
        args += "&" + p.name;
        break;
    }
  }
  // The single check of all the reads above: results of the separate Gets are not looked at, so
  // nothing may use the locals before this.
  out << "    HRESULT ts_hr = ts_in.Finish();\n";
  out << "    if (SUCCEEDED(ts_hr)) {\n";
  out << "      HRESULT ts_result = object_->" << m.name << "(" << args << ");\n";
  // A failure of the object is still a delivered reply: it goes into ts_out while ts_hr stays a
  // success. Only an unreadable request makes the Call_ method itself fail.
  out << "      ts_out.PutScalar<int32_t>(ts_result);\n";
  out << "      if (SUCCEEDED(ts_result)) {\n";
  for (const auto& p : m.params) {
    const Shape s = ShapeOf(def, p);
    if (s == Shape::kOutValue || s == Shape::kInOut) {
      out << "        " << WireOf(ValueType(def, p)) << "::Put(ts_out, " << p.name << ");\n";
    } else if (s == Shape::kOutInterface) {
      out << "        " << WireInterfaceOf(ValueType(def, p)) << "::Put(ts_out, " << p.name
          << ");\n";
    }
  }
  out << "      }\n    }\n";
  // Every local is freed on every path, after the outs were written from them. Outs are included
  // even when the method failed, so an object must leave them untouched or valid; untouched ones
  // are still empty.
  for (const auto& p : m.params) {
    const std::string type = ValueType(def, p);
    switch (ShapeOf(def, p)) {
      case Shape::kInInterface:
      case Shape::kOutInterface:
        out << "    " << WireInterfaceOf(type) << "::Free(" << p.name << ");\n";
        break;
      case Shape::kInUnique:
        out << "    " << WireOf(type) << "::Free(" << p.name << "_storage);\n";
        break;
      default:
        out << "    " << WireOf(type) << "::Free(" << p.name << ");\n";
        break;
    }
  }
  out << "    return ts_hr;\n  }\n\n";
}

}  // namespace

// The header exposes only the table and the live count and does not include the interface header,
// so its users need not see the generated interfaces.
std::string EmitProxyStubHeader(const Definition& def) {
  std::ostringstream out;
  out << GeneratedBanner(def, def.sourceName + "_p.h") << "#pragma once\n\n"
      << "#include <span>\n\n#include \"idl/proxy_stub_table.h\"\n\n"
      << "namespace tsidl::generated {\n\n"
      << "// The interfaces of " << def.library.name << ", in the definition's order.\n"
      << "std::span<const ProxyStubEntry> ProxyStubTable();\n"
      << "// Proxies and stubs alive now.\n"
      << "long LiveProxiesAndStubs();\n\n"
      << "}  // namespace tsidl::generated\n";
  return out.str();
}

// The classes, factories and g_live go into an unnamed namespace, leaving the two functions at the
// end as the way in. headerName must be the file made by EmitHeader, since the code below uses its
// interfaces and IID_ constants.
std::string EmitProxyStub(const Definition& def, const std::string& headerName,
                          const std::string& tableHeaderName) {
  std::ostringstream out;
  out << GeneratedBanner(def, def.sourceName + "_p.cpp")
      << "#include <atomic>\n#include <vector>\n\n"
      << "#include \"" << headerName << "\"\n#include \"" << tableHeaderName << "\"\n"
      << "#include \"platform/com/rpcproxy.h\"\n\n";
  EmitRecordWires(def, out);
  out << "namespace {\n\nnamespace rpc = platform::com::rpc;\n\n"
      << "std::atomic<long> g_live{0};\n\n";
  for (const auto& iface : def.interfaces) {
    const std::string& n = iface.name;
    // The proxy forwards its IUnknown methods to outer_, so all proxies of one object share its
    // identity and reference count. It takes no reference on outer_ or channel_, which must
    // therefore outlive it.
    out << "class " << n << "_Proxy final : public " << n << ", public rpc::InterfaceProxy {\n"
        << " public:\n"
        << "  " << n << "_Proxy(IUnknown* outer, rpc::ProxyChannel* channel)\n"
        << "      : outer_(outer), channel_(channel) {\n    ++g_live;\n  }\n"
        << "  ~" << n << "_Proxy() override { --g_live; }\n"
        << "  IUnknown* Interface() override { return static_cast<" << n << "*>(this); }\n"
        << "  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {\n"
        << "    return outer_->QueryInterface(riid, ppv);\n  }\n"
        << "  ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }\n"
        << "  ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }\n\n";
    // Slots 0 to 2 belong to QueryInterface, AddRef and Release. An interface with two methods
    // gets slots 3 and 4 and a method count of 5 in the table.
    unsigned slot = 3;
    for (const auto& m : iface.methods) EmitProxyMethod(def, iface, m, slot++, out);
    out << " private:\n  IUnknown* outer_;\n  [[maybe_unused]] rpc::ProxyChannel* channel_;  // "
           "unused where there are no methods\n};\n\n";

    // The stub takes over the reference it is given and releases it in its destructor; the
    // constructor adds none.
    out << "class " << n << "_Stub final : public rpc::InterfaceStub {\n"
        << " public:\n"
        << "  explicit " << n << "_Stub(" << n << "* object) : object_(object) { ++g_live; }\n"
        << "  ~" << n << "_Stub() override {\n    object_->Release();\n    --g_live;\n  }\n"
        << "  HRESULT Invoke(uint16_t method, rpc::Reader& ts_in, rpc::Writer& ts_out) override "
           "{\n";
    if (iface.methods.empty()) out << "    (void)method;\n    (void)ts_in;\n    (void)ts_out;\n";
    if (!iface.methods.empty()) {
      out << "    switch (method) {\n";
      // Counting restarts over the same list, giving each method the number its proxy sends.
      slot = 3;
      for (const auto& m : iface.methods) {
        out << "      case " << slot++ << ":\n        return Call_" << m.name
            << "(ts_in, ts_out);\n";
      }
      out << "      default:\n        break;\n    }\n";
    }
    // Reached for an unknown slot, and for every call on an interface without methods, where no
    // switch is written.
    out << "    return rpc::kBadMethod;\n  }\n\n private:\n";
    for (const auto& m : iface.methods) EmitStubMethod(def, iface, m, out);
    out << "  " << n << "* object_;\n};\n\n";

    // MakeStub passes the reference gained from QueryInterface straight to the stub. When the
    // query fails, it returns null and the reason stays in *hr.
    out << "rpc::InterfaceProxy* MakeProxy_" << n
        << "(IUnknown* outer, rpc::ProxyChannel* channel) {\n"
        << "  return new " << n << "_Proxy(outer, channel);\n}\n\n"
        << "rpc::InterfaceStub* MakeStub_" << n << "(IUnknown* server, HRESULT* hr) {\n"
        << "  " << n << "* object = nullptr;\n"
        << "  *hr = server->QueryInterface(IID_PPV_ARGS(&object));\n"
        << "  return SUCCEEDED(*hr) ? new " << n << "_Stub(object) : nullptr;\n}\n\n";
  }
  // Entries are positional and must follow the member order of ProxyStubEntry. The table comes
  // after the factories because it takes their addresses.
  out << "const tsidl::ProxyStubEntry kTable[] = {\n";
  for (const auto& iface : def.interfaces) {
    out << "    {&IID_" << iface.name << ", \"" << iface.name << "\", " << iface.methods.size() + 3
        << ", &MakeProxy_" << iface.name << ", &MakeStub_" << iface.name << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
      << "namespace tsidl::generated {\n\n"
      << "std::span<const ProxyStubEntry> ProxyStubTable() { return kTable; }\n"
      << "long LiveProxiesAndStubs() { return g_live.load(); }\n\n"
      << "}  // namespace tsidl::generated\n";
  return out.str();
}

}  // namespace tsidl
