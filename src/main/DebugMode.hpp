#pragma once

// Process-wide debug switch: false at load, set once by the entry when DEBUG is exactly "1".
// It turns on validation, debug names and labels, shader debug information, the windowed start,
// the GUI and the free camera.
extern bool debugMode;
