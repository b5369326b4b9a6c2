// The importer's stream callbacks of the older interface and the frame record they name (defined
// by the stream layer). The calling convention is the platform's default (stdcall in the 32-bit
// Windows build, which has no meaning here).
#pragma once

namespace Zanto {

class TZANTOStreamWrapper;

// A frame (or a failed frame, with null planes) is ready; called on the delivering thread.
using ImageCallback = void (*)(TZANTOStreamWrapper* frame);
// Once per stream, before any block is asked for: the bytes of one block and the block count.
using MemoryInitCallback = void (*)(void* context, int blockSize, int blockCount);
// Once per block: the importer stores a block of the announced size in *buffer.
using GetBufferCallback = void (*)(void* context, unsigned char** buffer);
// Once per block when the stream goes.
using FreeBufferCallback = void (*)(void* context, unsigned char* buffer);
// Camera events (arrival, removal, DFU device, hardware errors); the record carries the context.
struct TZANTOEventDetails;
using EventCallback = void (*)(TZANTOEventDetails* details);
// Progress of a firmware update: done and total.
using ProgressCallback = void (*)(int, int);

}  // namespace Zanto
