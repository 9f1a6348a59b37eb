#pragma once

#include <glm/vec3.hpp>

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Timeline;
struct SceneAudio;
struct Settings;

namespace scene {
struct AnimatedNode;
struct Object;
struct Scene;
struct UberLight;
} // namespace scene

// Writes the scripted show into an empty timeline: about 140 s of tweens and timed callbacks that
// drive the sun, exposure, fog, blob and volume settings, play the one-shot sounds at
// "Dumpster.Sound", restart the vans and the music and switch the spiral of spare lights on. The
// callables keep references to the settings, the scene's lights and the sounds, which must outlive
// the timeline's use of them. "Dumpster.Sound" is resolved here, once: without it the one-shots
// play at the origin.
void createSceneAnimation(Timeline& timeline, Settings& settings, scene::Scene& scene, SceneAudio& sceneAudio);

// The show's reset of the settings: the blob, fog, sun, sky, tone mapping and audio groups go back
// to their defaults; nothing else is touched.
void restoreShowGroups(Settings& settings);

// The light records the show owns: the spare ones after the scene's own lights.
std::span<scene::UberLight> spiralLights(scene::Scene& scene);

// The last spare light records as a spiral of green lights around the origin, widening and
// sinking below the ground; or all of them switched off again.
void createSpiralLights(scene::Scene& scene);
void clearSpiralLights(scene::Scene& scene);

// The hexcone conversion: hue in degrees, saturation and value in [0, 1].
glm::vec3 hsvToRgb(float hueDegrees, float saturation, float value);

// Whether the scene has an animated node of that name; a warning says what stands in when not.
bool hasAnimatedNodeOrWarn(const std::unordered_map<std::string, scene::AnimatedNode>& animatedNodes,
                           std::string_view name);

// The stored (rest) translation of an animated node's object; the origin, with a warning, when the
// scene has no such node.
glm::vec3 restPositionOrOrigin(const std::vector<scene::Object>& objects,
                               const std::unordered_map<std::string, scene::AnimatedNode>& animatedNodes,
                               std::string_view name);
