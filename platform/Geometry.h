#pragma once
// Screen geometry.

namespace velumo {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;  // screen coordinates, y grows downwards
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool operator==(const Rect&) const = default;
};

}  // namespace velumo
