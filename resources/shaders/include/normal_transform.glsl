// Carrying a model's normals into the world.
#ifndef NORMAL_TRANSFORM_GLSL
#define NORMAL_TRANSFORM_GLSL

// The inverse transpose of the model's 3 x 3 part times the absolute value of its determinant: the
// cofactor matrix, turned round for a mirroring model. The directions are the inverse transpose's, and
// with no division it is also defined for a model that flattens an axis to 0 (a glTF node scaled to 0
// on one axis): the normals of the flattened faces stay theirs, and a normal along the flattened plane
// becomes 0.
mat3 normalMatrix(mat4 model) {
    const mat3 m = mat3(model);
    const mat3 cofactor = mat3(cross(m[1], m[2]), cross(m[2], m[0]), cross(m[0], m[1]));
    return determinant(m) < 0.0 ? -cofactor : cofactor;
}

#endif
