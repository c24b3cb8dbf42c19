// The program's icon, drawn in code.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kyt {

// The sizes, in pixels, at which the icon is drawn for the window and for the
// desktop's icon theme.
inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 256};

// The icon at `size` x `size` pixels.
[[nodiscard]] QPixmap DrawAppIcon(int size);

// The icon with an image at each of kAppIconSizes.
[[nodiscard]] QIcon AppIcon();

}  // namespace kyt
