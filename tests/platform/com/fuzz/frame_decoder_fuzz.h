// The fuzz target of the transport's message decoder: one frame (length prefix, header, body)
// decoded as a connection decodes it, its body read as a script of values (a selector byte, then
// a value of the kind it selects: integer, enumeration, BSTR, VARIANT, interface reference).
// Whatever the bytes, it must neither read past them nor leak.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzFrameDecoder(const uint8_t* data, size_t size);
