// The shared library ZANTO_DLL is made of its area libraries and the older primitives, taken
// whole; this file only gives the module a translation unit of its own.
namespace Zanto {
extern "C" int ZantoModuleGeneration() { return 10; }
}  // namespace Zanto
