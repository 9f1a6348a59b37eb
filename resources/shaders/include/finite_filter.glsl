// Filtering the HDR colour so that a texel that is not finite (NaN, or an infinity) leaves no trace:
// it is left out, and the other texels keep their relative weights. Otherwise one such texel turns
// everything its filter reaches into NaN, a black patch on the screen.
#ifndef FINITE_FILTER_GLSL
#define FINITE_FILTER_GLSL

bool isFiniteColor(vec3 color) {
    return !any(isnan(color)) && !any(isinf(color));
}

// A weighted sum of colours, the non-finite ones left out.
struct FiniteSum {
    vec3 color;
    float weight;
};

FiniteSum emptyFiniteSum() {
    return FiniteSum(vec3(0.0), 0.0);
}

void addFinite(inout FiniteSum sum, vec3 color, float weight) {
    if (isFiniteColor(color)) {
        sum.color += weight * color;
        sum.weight += weight;
    }
}

// The weighted mean of the finite colours added; black when there were none.
vec3 finiteMean(FiniteSum sum) {
    return sum.weight > 0.0 ? sum.color / sum.weight : vec3(0.0);
}

// Bilinear filtering of level 0 at the normalised coordinates uv, clamped to the edges, over the
// texels that are finite.
vec3 finiteBilinear(sampler2D image, vec2 uv) {
    const ivec2 size = textureSize(image, 0);
    const vec2 position = uv * vec2(size) - 0.5;
    const vec2 base = floor(position);
    const vec2 fraction = position - base;
    FiniteSum sum = emptyFiniteSum();
    for (int tap = 0; tap < 4; ++tap) {
        const ivec2 offset = ivec2(tap & 1, tap >> 1);
        const ivec2 texel = clamp(ivec2(base) + offset, ivec2(0), size - 1);
        const vec2 weights = mix(1.0 - fraction, fraction, vec2(offset));
        addFinite(sum, texelFetch(image, texel, 0).rgb, weights.x * weights.y);
    }
    return finiteMean(sum);
}

#endif
