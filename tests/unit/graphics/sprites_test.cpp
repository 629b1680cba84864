// Sprites composed over buffer 0, checked by the pixels of a headless window.
#include <gtest/gtest.h>

#include "graphics_harness.h"
