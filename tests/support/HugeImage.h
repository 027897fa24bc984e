#pragma once
// The start of a PNG that claims width × height pixels: enough for an image loader to ask for
// them, without the test making such an image.

#include <cstdint>
#include <string>
#include <string_view>

namespace velumo::testing {

inline uint32_t crc32(std::string_view data) {
    uint32_t c = 0xffffffffu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xffffffffu;
}

inline std::string pngHeader(uint32_t width, uint32_t height) {
    auto be = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    const std::string ihdr = "IHDR" + be(width) + be(height) + std::string("\x08\x02\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc32(ihdr)) +
           std::string(64, '\0');
}

}  // namespace velumo::testing
