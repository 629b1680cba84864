// Buttons, the waits that choose among them and the alert box, on a headless window.
#include <gtest/gtest.h>

#include "graphics_harness.h"
