#pragma once

namespace test {

// GLFW's clock, which the input reads each frame's time step from, as this test process sees it:
// GLFW's own until a test takes it over; from then on it stands still except when the test moves
// it on, so every frame's time step is exactly what the test chose.
void takeOverClock(double seconds);
void advanceClock(double seconds);

} // namespace test
