#version 460

#extension GL_EXT_nonuniform_qualifier : require

#include "include/lights.glsl"
#include "include/pbr_scene.glsl"
#include "include/scene_graphics.glsl"

layout(location = 0) in vec3 worldPosition;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec4 worldTangent;
layout(location = 3) in vec2 texcoord;
layout(location = 4) flat in uint materialIndex;

layout(location = 0) out vec4 outColor;

// Compared GREATER_OR_EQUAL: a point at least as near the sun as the stored occluder is lit.
layout(set = 1, binding = 1) uniform sampler2DShadow shadowMaps[PBR_CASCADE_COUNT];
layout(set = 1, binding = 3) uniform sampler2D ambientOcclusion;
layout(set = 1, binding = 4, std430) readonly buffer LightTiles {
    uint lightTileWords[];
};

const float PI = 3.14159265358979;
// Below this the highlight of the sun becomes a singular spike.
const float MIN_ROUGHNESS = 0.05;

struct Surface {
    vec3 albedo;
    float roughness;
    float metallic;
    float occlusion;
    float emissive;
    vec3 normal;
};

vec4 sampleTexture(uint element, vec4 fallback) {
    return element == NO_TEXTURE ? fallback : texture(sceneTextures[nonuniformEXT(element)], texcoord);
}

// Normal textures hold x and y; z is rebuilt, then x and y are scaled, as a glTF normal scale does.
vec3 mappedNormal(GpuMaterial material, vec3 geometricNormal) {
    const uint element = normalTexture(material);
    if (element == NO_TEXTURE) {
        return geometricNormal;
    }
    const vec2 xy = texture(sceneTextures[nonuniformEXT(element)], texcoord).rg * 2.0 - 1.0;
    const vec3 tangentNormal = vec3(xy * material.normalScale, sqrt(max(1.0 - dot(xy, xy), 0.0)));
    const vec3 t = normalize(worldTangent.xyz - geometricNormal * dot(geometricNormal, worldTangent.xyz));
    const vec3 b = cross(geometricNormal, t) * (worldTangent.w < 0.0 ? -1.0 : 1.0);
    return normalize(t * tangentNormal.x + b * tangentNormal.y + geometricNormal * tangentNormal.z);
}

Surface surfaceAt() {
    const vec3 geometricNormal = normalize(worldNormal);
    Surface surface;
    if (materialIndex == NO_MATERIAL) {
        // The glTF default material.
        surface = Surface(vec3(1.0), 1.0, 1.0, 1.0, 0.0, geometricNormal);
    } else {
        const GpuMaterial material = materials[materialIndex];
        const vec4 orm = sampleTexture(ormTexture(material), vec4(1.0));
        surface.albedo = material.baseColorFactor.rgb * sampleTexture(albedoTexture(material), vec4(1.0)).rgb;
        surface.roughness = material.roughness * orm.g;
        surface.metallic = material.metallic * orm.b;
        surface.occlusion = orm.r;
        surface.emissive = material.emissive;
        surface.normal = mappedNormal(material, geometricNormal);
    }
    if ((switches & SWITCH_WHITE_WORLD) != 0u) {
        surface.albedo = vec3(0.8);
    }
    surface.roughness = clamp(surface.roughness, MIN_ROUGHNESS, 1.0);
    surface.metallic = clamp(surface.metallic, 0.0, 1.0);
    return surface;
}

// The glTF metallic-roughness BRDF times the cosine: GGX distribution, height-correlated Smith
// visibility, Schlick Fresnel, Lambert diffuse.
vec3 shade(Surface surface, vec3 toViewer, vec3 toLight) {
    const vec3 n = surface.normal;
    const float nDotL = dot(n, toLight);
    if (nDotL <= 0.0) {
        return vec3(0.0);
    }
    const vec3 h = normalize(toViewer + toLight);
    const float nDotV = max(dot(n, toViewer), 1e-4);
    const float nDotH = max(dot(n, h), 0.0);
    // Where the light lies on the line of sight, h is the direction to the viewer and their cosine can
    // round past 1: the Fresnel term's pow(1 - vDotH, 5) would be NaN.
    const float vDotH = clamp(dot(toViewer, h), 0.0, 1.0);
    const float alpha = surface.roughness * surface.roughness;
    const float alpha2 = alpha * alpha;

    const float d = nDotH * nDotH * (alpha2 - 1.0) + 1.0;
    const float distribution = alpha2 / (PI * d * d);
    const float visibility = 0.5 / (nDotL * sqrt(nDotV * nDotV * (1.0 - alpha2) + alpha2) +
                                    nDotV * sqrt(nDotL * nDotL * (1.0 - alpha2) + alpha2));
    const vec3 f0 = mix(vec3(0.04), surface.albedo, surface.metallic);
    const vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - vDotH, 5.0);
    const vec3 diffuse = (1.0 - fresnel) * mix(surface.albedo, vec3(0.0), surface.metallic) / PI;
    return (diffuse + fresnel * distribution * visibility) * nDotL;
}

// The first cascade whose square in the sun basis holds the point, -1 when none does. An unused
// cascade has an empty square.
int cascadeAt(vec3 position) {
    const vec2 acrossSun = vec2(dot(frame.sunRight, position), dot(frame.sunUp, position));
    for (int i = 0; i < int(PBR_CASCADE_COUNT); ++i) {
        const vec4 rect = cascades[i].rect;
        if (rect.x < rect.z && all(greaterThanEqual(acrossSun, rect.xy)) && all(lessThanEqual(acrossSun, rect.zw))) {
            return i;
        }
    }
    return -1;
}

// 1 where the sun reaches the point, 0 in full shadow; 2 x 2 PCF through the linear compare sampler.
float sunVisibility(int cascade, vec3 position, vec3 normal, float nDotL) {
    if (cascade < 0) {
        return 1.0;
    }
    const PbrCascade c = cascades[cascade];
    // Push the lookup out along the normal by the configured number of texels.
    const float texelsToWorld = c.rect.z - c.rect.x;
    const vec4 shadowClip = c.viewProjection * vec4(position + normal * (c.normalBiasPerTexel * texelsToWorld), 1.0);
    // Toward the sun, more on steep slopes; the map's depth spans 256 world units.
    const float tanTheta = sqrt(max(1.0 - nDotL * nDotL, 0.0)) / max(nDotL, 1e-4);
    const float bias = clamp(c.sampleBias * tanTheta, 0.0, c.sampleBiasClamp) / 256.0;
    return texture(shadowMaps[nonuniformEXT(cascade)], vec3(shadowClip.xy * 0.5 + 0.5, shadowClip.z + bias));
}

vec3 cascadeTint(int cascade) {
    const vec3 tints[PBR_CASCADE_COUNT] = vec3[](vec3(1.0, 0.3, 0.3), vec3(0.3, 1.0, 0.3), vec3(0.3, 0.3, 1.0),
                                                 vec3(1.0, 1.0, 0.3), vec3(1.0, 0.3, 1.0));
    return cascade < 0 ? vec3(1.0) : tints[cascade];
}

vec3 heat(float amount) {
    return clamp(vec3(amount * 3.0, amount * 3.0 - 1.0, amount * 3.0 - 2.0), 0.0, 1.0);
}

void main() {
    const Surface surface = surfaceAt();
    const vec3 toViewer = normalize(frame.cameraPosition - worldPosition);
    const float ao = texture(ambientOcclusion, gl_FragCoord.xy * vec2(frame.invWidth, frame.invHeight)).r;

    vec3 color = frame.ambientColor * surface.albedo * ao * surface.occlusion;
    color += surface.albedo * surface.emissive;

    const int cascade = cascadeAt(worldPosition);
    const float sunNDotL = max(dot(surface.normal, frame.sunDirection), 0.0);
    const float sunVisible = sunVisibility(cascade, worldPosition, surface.normal, sunNDotL);
    color += shade(surface, toViewer, frame.sunDirection) * frame.sunRadiance * sunVisible;

    const uint firstWord = lightTileFirstWord(uvec2(gl_FragCoord.xy), uint(frame.width));
    uint lightCount = 0u;
    if (firstWord + LIGHT_TILE_WORDS <= uint(lightTileWords.length())) {
        lightCount = min(lightTileWords[firstWord], LIGHT_TILE_MAX_LIGHTS);
    }
    for (uint i = 0u; i < lightCount; ++i) {
        const uint index = lightTileWords[firstWord + 1u + i];
        if (index >= uint(lights.length())) {
            continue;
        }
        const UberLight light = lights[index];
        const vec3 radiance = lightRadiance(light, worldPosition);
        if (any(greaterThan(radiance, vec3(0.0)))) {
            color += shade(surface, toViewer, normalize(light.position - worldPosition)) * radiance;
        }
    }

    if ((switches & SWITCH_VISUALIZE_CASCADES) != 0u) {
        color *= cascadeTint(cascade);
    }
    if ((switches & SWITCH_LIGHT_DENSITY) != 0u) {
        color = mix(color, heat(float(lightCount) / float(LIGHT_TILE_MAX_LIGHTS)), 0.5);
    }
    outColor = vec4(color, 1.0);
}
