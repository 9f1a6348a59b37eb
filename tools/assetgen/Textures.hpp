#pragma once
// Procedural material images. Every image is RGB (never grey), tiles seamlessly, and is at most 512 x 512.

#include "assetgen/Encoders.hpp"

namespace assetgen {

// Windows of a facade texture: one tile is two bays by two storeys of `cell` metres; each cell holds one
// window opening between these offsets (metres from the cell's left edge and from its floor).
struct WindowGrid {
    float tile;
    float cell;
    float left;
    float right;
    float sill;
    float head;
};

inline constexpr WindowGrid brickWindows{7.0f, 3.5f, 0.85f, 2.65f, 1.0f, 2.8f};
inline constexpr WindowGrid officeWindows{7.0f, 3.5f, 0.2f, 3.3f, 0.9f, 3.1f};
inline constexpr float sidewalkTile = 2.0f;
inline constexpr float asphaltTile = 4.0f;

struct MaterialImages {
    Image8 baseColor;
    Image8 occlusion;          // R (G and B repeat it), empty when packed into `orm`
    Image8 metallicRoughness;  // G roughness, B metallic, empty when packed into `orm`
    Image8 orm;                // R occlusion, G roughness, B metallic, empty when separate
    Image8 normal;             // tangent space, +Y up in the image; may be empty
};

MaterialImages brickFacadeImages();  // separate occlusion and metallic-roughness images, with a normal map
MaterialImages officeFacadeImages(); // packed occlusion-roughness-metallic, with a normal map
MaterialImages sidewalkImages();     // packed, no normal map
MaterialImages asphaltImages();      // packed, with a normal map

} // namespace assetgen
