// A switch for tests: with Gui_SetPlainPaths(true) every operation on the
// default canvas takes its plain per-pixel walk (every pixel through
// Gui_SetPixel, shapes composed of points and lines) instead of its fast
// path, as epd75::paint::Canvas::set_plain_paths. Both give the same pixels; the
// tests draw the same calls both ways and compare the buffers.
#pragma once

void Gui_SetPlainPaths(bool plain);
