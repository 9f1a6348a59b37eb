#ifndef BLOB_DRAW_GLSL
#define BLOB_DRAW_GLSL

// BlobDrawBlock (208 bytes): the inline uniform block of "blob_draw", read by both stages.
layout(set = 0, binding = 1, std140) uniform BlobDraw {
    mat4 viewProjection;
    mat4 model; // translation by the blob system's origin
    vec3 cameraPosition;
    float reserved0;
    vec2 invFramebufferSize;
    vec2 reserved1;
    vec3 sunDirection; // towards the sun
    float reserved2;
    vec3 sunRadiance;
    float reserved3;
    vec3 ambientColor;
    float reserved4;
} blobDraw;

#endif
