// The shared library ZANTO1_5 is made of its area libraries, taken whole; this file only gives the
// module a translation unit of its own.
namespace Zanto {
extern "C" int ZantoModuleGeneration() { return 15; }
}  // namespace Zanto
