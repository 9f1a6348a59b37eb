#pragma once
// The city block of the show: streets, buildings, lamps, a dumpster, vehicles, a UFO and the camera,
// animated over the 140 s of the show. tools/README.md describes the layout and the camera's story.

#include "assetgen/Encoders.hpp"

namespace assetgen {

Bytes cityScene();

} // namespace assetgen
