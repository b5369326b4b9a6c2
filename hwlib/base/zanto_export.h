// ZANTO_EXPORT marks a class of the libraries' exported interface. Both libraries are built with
// hidden visibility, so only what carries the mark can reach their dynamic symbol tables; each
// library's version script then keeps, of that, exactly the names its export list holds
// (hwlib/api/zanto15/ZANTO1_5.exports, hwlib/legacy/api/ZANTO_DLL.exports) and puts them under a
// version node of its own.
#pragma once

#define ZANTO_EXPORT __attribute__((visibility("default")))
