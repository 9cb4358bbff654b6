// RGBA images as GDK pixbufs (framework-internal).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "framework/config.hpp"

namespace framework {

// A new pixbuf with a copy of the pixels, or null when the image is empty or its size does not match.
GdkPixbuf* pixbuf_from(const RgbaImage& image);

}  // namespace framework
