// The callbacks an importer registers a stream with, and the frame record they name (defined by
// the stream layer, hwlib/streams/handler/stream_records.h).
#pragma once

namespace Zanto {

class TZANTOStreamWrapper;
// A frame (or a failed frame, with null planes) is ready; called on the delivering thread.
using ImageCallback = void (*)(TZANTOStreamWrapper* frame);
// Once per stream, before any block is asked for: the bytes of one block and the block count.
using MemoryInitCallback = void (*)(void* userContext, int blockSize, int blockCount);
// Once per block: the importer stores a block of the announced size in *buffer (null: none).
using GetBufferCallback = void (*)(void* userContext, unsigned char** buffer);
// Once per block when the stream goes: the wrapper that held the block, and the block.
using FreeBufferCallback = void (*)(void* wrapper, unsigned char* buffer);

}  // namespace Zanto
