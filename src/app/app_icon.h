// The program's icon, drawn in code.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kyt {

// The icon at `size` x `size` pixels.
[[nodiscard]] QPixmap DrawAppIcon(int size);

// The icon with images of 16, 24, 32, 48 and 256 pixels.
[[nodiscard]] QIcon AppIcon();

}  // namespace kyt
