// Test-side readers of PCL raster compression methods 2, 3 and 5, written
// from the printer language's definition of each method, not from our
// encoders. Every reader refuses data that ends inside a packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zktest {

// TIFF PackBits: appends the decoded bytes to out (128 is a no-op).
bool DecodePackBits(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

// Delta row: applies the commands to seed (its size is the row width;
// bytes beyond it are dropped).
bool DecodeDeltaRow(const uint8_t* data, size_t size, std::vector<uint8_t>& seed);

// One block of adaptive data (method 5), decoded into rows of seed.size()
// bytes (shorter rows zero-filled, longer ones cut). Each row becomes the
// seed; duplicate rows repeat the seed and empty rows are zeros.
bool DecodeAdaptive(const uint8_t* data, size_t size, std::vector<uint8_t>& seed,
                    std::vector<std::vector<uint8_t>>& rows);

}  // namespace zktest
