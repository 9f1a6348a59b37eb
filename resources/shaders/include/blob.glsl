#ifndef BLOB_GLSL
#define BLOB_GLSL

// The records of the blob system's buffers, as "blob.comp" reads and writes them.

// blob::GpuMetaball (48 bytes). The field is 1 within baseRadius of the centre and falls to 0 at
// maxRadius, both scaled per axis.
struct Metaball {
    vec3 position;
    float zero;
    vec3 scale;
    float one;
    float baseRadius;
    float maxRadius;
    uvec2 reserved;
};

// blob::Vertex (48 bytes). The position is relative to the blob system's origin.
struct BlobVertex {
    vec3 position;
    float padding0;
    vec3 normal;
    float padding1;
    vec4 extra; // x: the strongest single metaball's field, y: the show clock
};

// vk::DrawIndirectCommand.
struct DrawIndirectCommand {
    uint vertexCount;
    uint instanceCount;
    uint firstVertex;
    uint firstInstance;
};

#endif
