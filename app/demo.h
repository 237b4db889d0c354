// The demo's composition of its drawn canvas into both panel planes.
#pragma once

// Shows the demo canvas in three colours: plane 1 from the canvas, plane 2
// from the canvas pixels inside the red boxes. Leaves the panel awake.
void Canvas_Display_With_Red(void);
