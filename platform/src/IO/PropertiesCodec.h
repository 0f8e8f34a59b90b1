#pragma once

#include <Ravelith/Core/Properties.h>
#include <Ravelith/IO/BinaryStream.h>

namespace Ravelith::IO {

/// A compact binary form of a configuration tree that keeps everything it holds (values, defaults, type
/// codes, attributes, list items, sub-blocks in order).
void writeProperties(ByteWriter& out, const Properties& properties);
/// Reads a tree written by writeProperties; false (the reader failed) on damaged or hostile input.
bool readProperties(ByteReader& in, Properties& properties);

} // namespace Ravelith::IO
