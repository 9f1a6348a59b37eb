// Placing a draw's vertices. The depth pre-pass and the scene pass test depth EQUAL against each
// other, so both compute the clip position with this one expression, in this order, and invariant.
#ifndef SCENE_VERTEX_GLSL
#define SCENE_VERTEX_GLSL

#include "scene.glsl"

invariant gl_Position;

// The draw's world matrix: gl_InstanceIndex is the draw index, since each draw has firstInstance =
// draw index and one instance. Not gl_DrawID: culling compacts the draws.
mat4 sceneInstanceTransform() {
    return instances[sections[gl_InstanceIndex].instanceIndex];
}

vec4 sceneClipPosition(mat4 view, mat4 projection, vec3 position) {
    return projection * (view * (sceneInstanceTransform() * vec4(position, 1.0)));
}

#endif
