// Pictures against the reference PNGs of the test data (data/ui/NAME.png).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zktest {

// The path of the reference picture NAME.
std::string ReferencePicturePath(const std::string& name);

// Pixels (0x00RRGGBB, row by row) that differ from the PNG at path by more
// than a quarter of a channel; -1 when it cannot be read or its size is
// not width x height.
long PixelsDifferingFrom(const std::string& path, const std::vector<uint32_t>& pixels, long width, long height);

// The pixels of a PNG file (0x00RRGGBB, row by row); empty when it cannot
// be read.
std::vector<uint32_t> ReadPicture(const std::string& path, long* width, long* height);

}  // namespace zktest
