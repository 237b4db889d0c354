// A switch for tests: with Gui_SetPlainPaths(true) every paint operation
// takes its plain per-pixel walk (every pixel through Gui_SetPixel, shapes
// composed of points and lines) instead of its fast path. Both give the same
// pixels; the tests draw the same calls both ways and compare the buffers.
#pragma once

void Gui_SetPlainPaths(bool plain);
