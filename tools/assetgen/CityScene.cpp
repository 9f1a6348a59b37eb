/*
 * Builds the whole city scene as one binary glTF file. It makes the materials first and passes
 * their indices to every later step. Then, in a fixed order, it adds the ground, the buildings,
 * street furniture, the animated vehicles and UFO, static lights, and empty story nodes for the
 * camera, the blob and a sound, all into one GltfBuilder, and returns its glb() bytes. Randomness
 * comes only from fixed seeds and hashes: each building gets its own Random seed, counting up from
 * 1001 in the order cityBuildings lists them. Each animated node takes the first key of its track
 * as its rest transform before the track is attached.
 */
#include "assetgen/CityScene.hpp"

#include "assetgen/GltfBuilder.hpp"
#include "assetgen/Motion.hpp"
#include "assetgen/Random.hpp"
#include "assetgen/Textures.hpp"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace assetgen {

namespace {

// Layout (metres, y up). Streets 10 m wide run along Z at x = -50, 0, 50 and along X at z = -50, 0, 50;
// the blocks between them are raised 15 cm and carry 3 m of sidewalk before the buildings start.
constexpr float mapHalf = 80.0f;
// Height of the raised blocks; lamps, trees, the dumpster and uplights stand at this y.
constexpr float curb = 0.15f;
constexpr float sidewalk = 3.0f;
// Streets are 10 m wide around these centres, so their edges lie 5 m to either side, for example
// -45 and -55 for the street at -50.
constexpr std::array<float, 3> streetCentres{-50.0f, 0.0f, 50.0f};
// The four spans between street edges on each axis; the outer spans reach the map edge at ±80, and
// every pair of spans is one block.
constexpr std::array<std::array<float, 2>, 4> blockSpans{{{-mapHalf, -55.0f}, {-45.0f, -5.0f}, {5.0f, 45.0f}, {55.0f, mapHalf}}};
// Height of one floor; a mass of n floors has walls up to n * 3.5 + 0.4 m.
constexpr float storey = 3.5f;

// The inner corner by the dumpster where the blob floats, in front of two walls.
constexpr glm::vec3 dumpsterPosition{17.2f, curb, -18.95f};
// Used both as the camera's aim in the blob scenes and as the rest point of the Blob node's
// bobbing.
constexpr glm::vec3 blobPosition{14.2f, 1.5f, -16.8f};

constexpr float pi = std::numbers::pi_v<float>;
// Light strengths are multiplied by this, so a street lamp of strength 12 gets intensity 8196.
constexpr float candelaPerUnit = 683.0f;

// Material indices returned by the builder, filled once by addMaterials and passed by value to
// every mesh step.
struct Materials {
    int brick, office, sidewalk, asphalt;
    int trim, litWindow, lampMetal, lampBulb, roadPaint;
    int vanBlue, carBlue, white, glass, rubber, headlight, taillight;
    int dumpster, ufoHull, ufoDome, ufoLights, bark, foliage;
};

// With the default zero emissive, a material gives off no light; lit materials pass their own
// colour again as emissive.
tinygltf::Material factorMaterial(const std::string& name, glm::vec3 color, float metallic, float roughness,
                                  glm::vec3 emissive = glm::vec3(0.0f)) {
    tinygltf::Material m;
    m.name = name;
    m.pbrMetallicRoughness.baseColorFactor = {color.r, color.g, color.b, 1.0};
    m.pbrMetallicRoughness.metallicFactor = metallic;
    m.pbrMetallicRoughness.roughnessFactor = roughness;
    m.emissiveFactor = {emissive.r, emissive.g, emissive.b};
    return m;
}

// Adds a material that uses textures. If the images carry a packed ORM map, one texture serves
// both the metallic-roughness and occlusion slots. Otherwise two separate textures are added. A
// normal texture is added only when the images provide one.
int texturedMaterial(GltfBuilder& gltf, const std::string& name, const MaterialImages& images) {
    tinygltf::Material m;
    m.name = name;
    m.pbrMetallicRoughness.baseColorTexture.index = gltf.addPngTexture(name + " Base Color", encodePng(images.baseColor));
    if (!images.orm.pixels.empty()) {
        const int orm = gltf.addPngTexture(name + " ORM", encodePng(images.orm));
        m.pbrMetallicRoughness.metallicRoughnessTexture.index = orm;
        m.occlusionTexture.index = orm;
    } else {
        m.pbrMetallicRoughness.metallicRoughnessTexture.index =
            gltf.addPngTexture(name + " Metallic Roughness", encodePng(images.metallicRoughness));
        m.occlusionTexture.index = gltf.addPngTexture(name + " Occlusion", encodePng(images.occlusion));
    }
    if (!images.normal.pixels.empty()) {
        m.normalTexture.index = gltf.addPngTexture(name + " Normal", encodePng(images.normal));
    }
    return gltf.addMaterial(std::move(m));
}

// Materials are added in this order, so the textured ones take the first material indices;
// Materials{} starts every index at zero.
Materials addMaterials(GltfBuilder& gltf) {
    Materials m{};
    m.brick = texturedMaterial(gltf, "Brick Facade", brickFacadeImages());
    m.office = texturedMaterial(gltf, "Office Facade", officeFacadeImages());
    m.sidewalk = texturedMaterial(gltf, "Sidewalk", sidewalkImages());
    m.asphalt = texturedMaterial(gltf, "Asphalt", asphaltImages());
    // The loader keeps max(emissiveFactor) as the emission strength; the base colour gives its hue.
    m.trim = gltf.addMaterial(factorMaterial("Stone Trim", {0.58f, 0.56f, 0.52f}, 0.0f, 0.8f));
    m.litWindow = gltf.addMaterial(factorMaterial("Lit Window", {1.0f, 0.78f, 0.46f}, 0.0f, 0.2f, {0.8f, 0.62f, 0.37f}));
    m.lampMetal = gltf.addMaterial(factorMaterial("Lamp Metal", {0.1f, 0.11f, 0.12f}, 0.85f, 0.45f));
    m.lampBulb = gltf.addMaterial(factorMaterial("Lamp Bulb", {1.0f, 0.85f, 0.62f}, 0.0f, 0.3f, {1.0f, 0.85f, 0.62f}));
    m.roadPaint = gltf.addMaterial(factorMaterial("Road Paint", {0.85f, 0.85f, 0.8f}, 0.0f, 0.6f));
    m.vanBlue = gltf.addMaterial(factorMaterial("Van Blue", {0.08f, 0.2f, 0.55f}, 0.4f, 0.35f));
    m.carBlue = gltf.addMaterial(factorMaterial("Car Blue", {0.1f, 0.32f, 0.85f}, 0.6f, 0.25f));
    m.white = gltf.addMaterial(factorMaterial("Van White", {0.86f, 0.87f, 0.88f}, 0.1f, 0.4f));
    m.glass = gltf.addMaterial(factorMaterial("Vehicle Glass", {0.03f, 0.04f, 0.05f}, 0.0f, 0.05f));
    m.rubber = gltf.addMaterial(factorMaterial("Rubber", {0.035f, 0.035f, 0.035f}, 0.0f, 0.9f));
    m.headlight = gltf.addMaterial(factorMaterial("Headlight", {1.0f, 0.97f, 0.9f}, 0.0f, 0.2f, {1.0f, 0.97f, 0.9f}));
    m.taillight = gltf.addMaterial(factorMaterial("Taillight", {0.9f, 0.05f, 0.03f}, 0.0f, 0.3f, {0.9f, 0.05f, 0.03f}));
    m.dumpster = gltf.addMaterial(factorMaterial("Dumpster Green", {0.06f, 0.26f, 0.13f}, 0.6f, 0.6f));
    m.ufoHull = gltf.addMaterial(factorMaterial("UFO Hull", {0.75f, 0.77f, 0.8f}, 1.0f, 0.25f));
    m.ufoDome = gltf.addMaterial(factorMaterial("UFO Dome", {0.3f, 0.9f, 1.0f}, 0.0f, 0.1f, {0.3f, 0.9f, 1.0f}));
    m.ufoLights = gltf.addMaterial(factorMaterial("UFO Lights", {0.5f, 1.0f, 0.35f}, 0.0f, 0.3f, {0.5f, 1.0f, 0.35f}));
    m.bark = gltf.addMaterial(factorMaterial("Bark", {0.25f, 0.17f, 0.1f}, 0.0f, 0.9f));
    m.foliage = gltf.addMaterial(factorMaterial("Foliage", {0.12f, 0.3f, 0.08f}, 0.0f, 0.8f));
    return m;
}

glm::mat4 translate(glm::vec3 t) { return glm::translate(glm::mat4(1.0f), t); }

// ---------------------------------------------------------------------------------------------- ground

void addGround(GltfBuilder& gltf, const Materials& materials) {
    MeshData asphalt;
    // The UVs are world coordinates divided by asphaltTile, with v flipped, so the texture repeats
    // every asphaltTile metres across the 160 m quad.
    asphalt.addQuad({-mapHalf, 0.0f, mapHalf}, {mapHalf, 0.0f, mapHalf}, {mapHalf, 0.0f, -mapHalf}, {-mapHalf, 0.0f, -mapHalf},
                    {-mapHalf / asphaltTile, mapHalf / asphaltTile}, {mapHalf / asphaltTile, -mapHalf / asphaltTile});
    // Tangents are computed after all geometry is in place, since they depend on the final
    // positions and UVs.
    asphalt.computeTangents();
    gltf.addMeshNode("Ground", gltf.addMesh("Ground", {{&asphalt, materials.asphalt}}), glm::vec3(0.0f));

    MeshData slabs;
    // The 4 by 4 spans make 16 raised slabs, including the corner slabs at the map edge; noBottom
    // leaves out the faces that would lie on the asphalt.
    for (const auto& xs : blockSpans) {
        for (const auto& zs : blockSpans) {
            slabs.addBox({xs[0], 0.0f, zs[0]}, {xs[1], curb, zs[1]}, sidewalkTile, MeshData::noBottom);
        }
    }
    slabs.computeTangents();
    gltf.addMeshNode("Sidewalks", gltf.addMesh("Sidewalks", {{&slabs, materials.sidewalk}}), glm::vec3(0.0f));

    // Dashed centre lines on every street, and zebra crossings around the central intersection.
    MeshData paint;
    // The paint floats 1 cm above the asphalt so the two surfaces do not fight for depth.
    constexpr float y = 0.01f;
    // flatRect uses world x and z as UVs, which are halved further down.
    const auto flatRect = [&](float x0, float z0, float x1, float z1) {
        paint.addQuad({x0, y, z1}, {x1, y, z1}, {x1, y, z0}, {x0, y, z0}, {x0, z1}, {x1, z0});
    };
    for (float c : streetCentres) {
        // Dashes are 3 m long with 3 m gaps, starting at -79; each step draws one dash on the
        // street running along Z at c and one on the street running along X at c.
        for (float s = -mapHalf + 1.0f; s + 3.0f < mapHalf; s += 6.0f) {
            // Dashes near intersections are skipped. For example, s = -5 fails |s| < 9. At s = 43
            // the dash centre 44.5 is 5.5 m from 50, so it is skipped. At s = 37 the centre 38.5
            // is 11.5 m away, so the dash from 37 to 40 is drawn.
            const bool crossing = std::abs(s) < 9.0f || std::abs(s + 1.5f - 50.0f) < 7.0f || std::abs(s + 1.5f + 50.0f) < 7.0f;
            if (crossing) {
                continue;
            }
            flatRect(c - 0.08f, s, c + 0.08f, s + 3.0f);
            flatRect(s, c - 0.08f, s + 3.0f, c + 0.08f);
        }
    }
    // Nine stripes 0.5 m wide at a 1 m pitch run from -4.25 to 4.25. They cover 5.6 m to 8.4 m out
    // from the intersection centre on all four arms.
    for (int stripe = 0; stripe < 9; ++stripe) {
        const float a = -4.5f + float(stripe) + 0.25f;
        for (float side : {-1.0f, 1.0f}) {
            flatRect(a, side * 5.6f, a + 0.5f, side * 5.6f + side * 2.8f);
            flatRect(side * 5.6f, a, side * 5.6f + side * 2.8f, a + 0.5f);
        }
    }
    // Halving the UVs makes the paint texture repeat every 2 m of world space.
    for (auto& uv : paint.uvs) {
        uv *= 0.5f;
    }
    paint.computeTangents();
    gltf.addMeshNode("Road Markings", gltf.addMesh("Road Markings", {{&paint, materials.roadPaint}}), glm::vec3(0.0f));
}

// ------------------------------------------------------------------------------------------- buildings

struct BuildingSpec {
    std::string name;
    // Footprint corner in world x and z; addBuilding recentres the geometry on the footprint's
    // midpoint.
    glm::vec2 min; // x, z
    glm::vec2 max;
    int floors;
    bool office;
    // Bit i selects sideNormals[i], and only the ground-floor mass turns a set bit into shop
    // fronts.
    unsigned shopSides; // bit per wall normal: +X, -X, +Z, -Z
};

struct BuildingMeshes {
    MeshData facade;
    MeshData trim;
    MeshData windows;
};

// Side order that shopSides bits, worldSides and addMass all index by.
constexpr std::array<glm::vec3, 4> sideNormals{glm::vec3(1, 0, 0), glm::vec3(-1, 0, 0), glm::vec3(0, 0, 1), glm::vec3(0, 0, -1)};

// One storey-aligned box of a building with its facade walls, cornice and lit windows.
void addMass(BuildingMeshes& out, glm::vec2 min, glm::vec2 max, float bottom, float top, const WindowGrid& grid,
             unsigned shopSides, Random& random) {
    // size.x is the extent along X and size.y the extent along Z, so walls facing ±X are size.y
    // wide.
    const glm::vec2 size = max - min;
    // Wall starts as seen from outside (left end), per side.
    const std::array<glm::vec3, 4> starts{glm::vec3(max.x, 0, max.y), glm::vec3(min.x, 0, min.y), glm::vec3(min.x, 0, max.y),
                                          glm::vec3(max.x, 0, min.y)};
    const std::array<float, 4> widths{size.y, size.y, size.x, size.x};
    for (size_t side = 0; side < 4; ++side) {
        const glm::vec3 normal = sideNormals[side];
        const glm::vec3 right = glm::cross(glm::vec3(0, 1, 0), normal);
        const float width = widths[side];
        out.facade.addWall(normal, starts[side], width, bottom, top, grid.tile);

        // Only a mass that starts at the ground gets shop fronts, so the setback upper mass, which
        // is also passed 0, never has any.
        const bool shops = bottom == 0.0f && (shopSides & (1u << side)) != 0;
        const auto windowQuad = [&](float u0, float u1, float y0, float y1) {
            // Windows stand 3 cm out from the facade so they draw in front of the wall.
            const glm::vec3 a = starts[side] + right * u0 + normal * 0.03f;
            const glm::vec3 b = starts[side] + right * u1 + normal * 0.03f;
            out.windows.addQuad({a.x, y0, a.z}, {b.x, y0, b.z}, {b.x, y1, b.z}, {a.x, y1, a.z}, {0, 1}, {1, 0});
        };
        // The count is truncated, so a part cell at the end of a wall gets no window.
        const int cells = int(width / grid.cell);
        for (int cell = 0; cell < cells; ++cell) {
            const float u = float(cell) * grid.cell;
            // Floors are counted from the ground, not from bottom, so the upper mass keeps the
            // same storey grid as the lower one.
            for (int floor = 0; float(floor) * storey < top; ++floor) {
                const float y0 = float(floor) * storey + grid.sill;
                const float y1 = float(floor) * storey + grid.head;
                // A shop front fills the cell from 0.35 m to 2.9 m, ignoring the grid's sill and
                // head, and is never left out at random.
                if (floor == 0 && shops) {
                    windowQuad(u + 0.3f, u + grid.cell - 0.3f, 0.35f, 2.9f);
                    continue;
                }
                // Windows outside this mass's height range are skipped; the 5 cm margin keeps them
                // clear of the cornice.
                if (y0 < bottom || y1 > top - 0.05f) {
                    continue;
                }
                // About 30% of windows are lit. Each window slot draws from the shared Random in a
                // fixed order, so the pattern depends only on the building's seed.
                if (random.chance(0.3f)) {
                    windowQuad(u + grid.left, u + grid.right, y0, y1);
                }
            }
        }
        if (shops) {
            // A stone canopy over the shop fronts: an overhang that throws a shadow on the sidewalk.
            const glm::vec3 a = starts[side] + right * 0.5f;
            const glm::vec3 b = starts[side] + right * (width - 0.5f) + normal * 1.3f;
            out.trim.addBox({std::min(a.x, b.x), 3.05f, std::min(a.z, b.z)}, {std::max(a.x, b.x), 3.2f, std::max(a.z, b.z)}, 2.0f);
        }
    }
    // Cornice: overhangs the walls by 35 cm; its top is the roof.
    out.trim.addBox({min.x - 0.35f, top - 0.1f, min.y - 0.35f}, {max.x + 0.35f, top + 0.45f, max.y + 0.35f}, 2.0f);
}

// Geometry is built around the footprint's centre and the node is placed at that centre, so the
// mesh stays local to the building.
void addBuilding(GltfBuilder& gltf, const Materials& materials, const BuildingSpec& spec, uint32_t seed) {
    Random random(seed);
    const glm::vec2 centre = 0.5f * (spec.min + spec.max);
    const glm::vec2 min = spec.min - centre;
    const glm::vec2 max = spec.max - centre;
    const WindowGrid& grid = spec.office ? officeWindows : brickWindows;
    BuildingMeshes meshes;

    // Tall buildings step back above the lower storeys, leaving a roof terrace and inner corners.
    const bool setback = spec.floors >= 6 && (max.x - min.x) > 16.0f && (max.y - min.y) > 16.0f;
    const int lowerFloors = setback ? spec.floors - 2 : spec.floors;
    const float lowerTop = float(lowerFloors) * storey + 0.4f;
    addMass(meshes, min, max, 0.0f, lowerTop, grid, spec.shopSides, random);
    // The roof starts on top of the 0.45 m cornice that addMass put on the lower mass.
    float roof = lowerTop + 0.45f;
    glm::vec2 roofMin = min;
    glm::vec2 roofMax = max;
    if (setback) {
        roofMin = min + glm::vec2(3.5f);
        roofMax = max - glm::vec2(3.5f);
        const float top = float(spec.floors) * storey + 0.4f;
        addMass(meshes, roofMin, roofMax, roof, top, grid, 0, random);
        roof = top + 0.45f;
    }
    // Rooftop plant: a stair house and an air-conditioning unit.
    const glm::vec2 span = roofMax - roofMin;
    // The stair house and air-conditioning unit are placed as fractions of the top roof's span;
    // these draws come after all the window draws from the same Random.
    const glm::vec2 stair = roofMin + glm::vec2(random.uniform(0.2f, 0.5f), random.uniform(0.2f, 0.5f)) * span;
    meshes.trim.addBox({stair.x, roof, stair.y}, {stair.x + 3.0f, roof + 2.6f, stair.y + 2.4f}, 2.0f, MeshData::noBottom);
    const glm::vec2 unit = roofMin + glm::vec2(random.uniform(0.6f, 0.8f), random.uniform(0.6f, 0.8f)) * span;
    meshes.trim.addBox({unit.x, roof, unit.y}, {unit.x + 1.6f, roof + 1.1f, unit.y + 1.0f}, 2.0f, MeshData::noBottom);

    meshes.facade.computeTangents();
    meshes.trim.computeTangents();
    meshes.windows.computeTangents();
    // One mesh with three primitives: the facade in the building's material, trim and lit windows.
    const int mesh = gltf.addMesh(spec.name, {{&meshes.facade, spec.office ? materials.office : materials.brick},
                                              {&meshes.trim, materials.trim},
                                              {&meshes.windows, materials.litWindow}});
    gltf.addMeshNode(spec.name, mesh, {centre.x, 0.0f, centre.y});
}

// Sides of a footprint in block coordinates (a = |x|, b = |z|), mapped to world wall normals.
enum BlockSide : unsigned { towardsStreetA = 1, awayFromStreetA = 2, towardsStreetB = 4, awayFromStreetB = 8 };

// Converts block-relative sides to wall bits for a quadrant with signs sx and sz. In the NE
// quadrant (sx = 1), towardsStreetA becomes normal -X, which is bit 1. The exact float comparison
// works because each component is 0 or ±1.
unsigned worldSides(unsigned blockSides, float sx, float sz) {
    unsigned sides = 0;
    const auto set = [&](glm::vec3 normal) {
        for (size_t i = 0; i < 4; ++i) {
            if (sideNormals[i] == normal) {
                sides |= 1u << i;
            }
        }
    };
    if (blockSides & towardsStreetA) set({-sx, 0, 0});
    if (blockSides & awayFromStreetA) set({sx, 0, 0});
    if (blockSides & towardsStreetB) set({0, 0, -sz});
    if (blockSides & awayFromStreetB) set({0, 0, sz});
    return sides;
}

// Returns 24 inner buildings (six footprints in four quadrants) and 20 outer ones (4 corner blocks
// whole, 8 edge blocks split in two), 44 in all, in the order that sets their seeds.
std::vector<BuildingSpec> cityBuildings() {
    struct Footprint {
        float a0, a1, b0, b1;
        unsigned shops;
    };
    // The four inner blocks: buildings around a courtyard, leaving an open plaza at the corner by the
    // central intersection (a, b < 20) so that the area around the origin stays open.
    const Footprint inner[] = {
        {8, 20, 20, 31, towardsStreetA},
        {8, 20, 31, 42, towardsStreetA | awayFromStreetB},
        {20, 31, 8, 20, towardsStreetB},
        {31, 42, 8, 20, towardsStreetB | awayFromStreetA},
        {20, 42, 31, 42, awayFromStreetB},
        {31, 42, 20, 31, awayFromStreetA},
    };
    struct Quadrant {
        float sx, sz;
        const char* name;
        std::array<int, 6> floors;
    };
    // Quadrant signs mirror the footprints into the world, and floors[i] gives the height of
    // footprint i.
    const Quadrant quadrants[] = {
        {1, -1, "NE", {5, 7, 4, 6, 3, 5}},
        {-1, -1, "NW", {6, 4, 5, 3, 7, 4}},
        {1, 1, "SE", {4, 6, 7, 3, 5, 4}},
        {-1, 1, "SW", {3, 5, 6, 4, 7, 5}},
    };
    std::vector<BuildingSpec> buildings;
    uint32_t index = 0;
    for (const Quadrant& q : quadrants) {
        for (size_t i = 0; i < std::size(inner); ++i) {
            const Footprint& f = inner[i];
            const glm::vec2 c0(q.sx * f.a0, q.sz * f.b0);
            const glm::vec2 c1(q.sx * f.a1, q.sz * f.b1);
            // After mirroring by negative signs, c0 can lie beyond c1, so glm::min and glm::max
            // rebuild a proper min and max corner. About 45% of the inner buildings get the office
            // facade, decided by a hash of their running index.
            buildings.push_back({std::string("Building ") + q.name + " " + std::to_string(i + 1), glm::min(c0, c1),
                                 glm::max(c0, c1), q.floors[i], hash01(int(index), 3, 77) < 0.45f,
                                 worldSides(f.shops, q.sx, q.sz)});
            ++index;
        }
    }
    // The outer ring beyond the cross streets: plainer buildings up to the edge of the map.
    for (size_t xi = 0; xi < blockSpans.size(); ++xi) {
        for (size_t zi = 0; zi < blockSpans.size(); ++zi) {
            const bool outerX = xi == 0 || xi == 3;
            const bool outerZ = zi == 0 || zi == 3;
            if (!outerX && !outerZ) {
                continue;
            }
            // Spans at the map edge keep a 3 m margin there, and inner edges keep the sidewalk
            // width.
            const auto inset = [](const std::array<float, 2>& span) {
                const float low = span[0] <= -mapHalf ? span[0] + 3.0f : span[0] + sidewalk;
                const float high = span[1] >= mapHalf ? span[1] - 3.0f : span[1] - sidewalk;
                return glm::vec2(low, high);
            };
            const glm::vec2 xs = inset(blockSpans[xi]);
            const glm::vec2 zs = inset(blockSpans[zi]);
            const std::string name = "Building Outer " + std::to_string(xi) + std::to_string(zi);
            // Gives 3 to 7 floors when hash01 returns a value below 1.
            const int floors = 3 + int(hash01(int(xi), int(zi), 91) * 5.0f);
            const bool office = hash01(int(xi), int(zi), 93) < 0.5f;
            if (outerX && outerZ) {
                buildings.push_back({name, {xs.x, zs.x}, {xs.y, zs.y}, floors, office, 0});
            } else if (outerX) {
                // The split sits 2 m off the middle, and the second half is two floors lower (at
                // least 3) with the other facade type, so the two halves read as separate
                // buildings.
                const float split = 0.5f * (zs.x + zs.y) + 2.0f;
                buildings.push_back({name + "a", {xs.x, zs.x}, {xs.y, split}, floors, office, 0});
                buildings.push_back({name + "b", {xs.x, split}, {xs.y, zs.y}, std::max(3, floors - 2), !office, 0});
            } else {
                const float split = 0.5f * (xs.x + xs.y) - 2.0f;
                buildings.push_back({name + "a", {xs.x, zs.x}, {split, zs.y}, floors, office, 0});
                buildings.push_back({name + "b", {split, zs.x}, {xs.y, zs.y}, std::max(3, floors - 2), !office, 0});
            }
        }
    }
    return buildings;
}

// ------------------------------------------------------------------------------------- street furniture

struct Lamp {
    glm::vec2 base;  // pole position (x, z)
    // The arm points towards the central street, so the light hangs over the road.
    glm::vec2 reach; // unit direction of the arm, towards the street
};

std::vector<Lamp> streetLamps() {
    std::vector<Lamp> lamps;
    // The twelve lamps stand 6.5 m from a central street's centre line, 1.5 m into the sidewalk,
    // so the 1.3 m arm reaches past the curb.
    for (float z : {8.0f, -28.0f, 36.0f}) lamps.push_back({{6.5f, z}, {-1, 0}});
    for (float z : {-24.0f, 22.0f, 40.0f}) lamps.push_back({{-6.5f, z}, {1, 0}});
    for (float x : {24.0f, -12.0f, -36.0f}) lamps.push_back({{x, -6.5f}, {0, 1}});
    for (float x : {-24.0f, 12.0f, 36.0f}) lamps.push_back({{x, 6.5f}, {0, -1}});
    return lamps;
}

constexpr float lampArm = 1.3f;
constexpr float lampHeight = 5.6f;

// The point light sits 25 cm under the arm top, level with the bulb.
glm::vec3 lampLightPosition(const Lamp& lamp) {
    const glm::vec2 head = lamp.base + lamp.reach * lampArm;
    return {head.x, lampHeight - 0.25f, head.y};
}

void addStreetLamps(GltfBuilder& gltf, const Materials& materials) {
    MeshData metal;
    MeshData bulbs;
    for (const Lamp& lamp : streetLamps()) {
        const glm::vec3 base(lamp.base.x, curb, lamp.base.y);
        // The plinth's noBottom leaves out the face that would rest on the sidewalk.
        metal.addBox(base + glm::vec3(-0.17f, 0.0f, -0.17f), base + glm::vec3(0.17f, 0.5f, 0.17f), 1.0f, MeshData::noBottom);
        MeshData pole;
        // The pole is lampHeight - curb tall because it is translated up to the curb, so its top
        // ends at lampHeight.
        pole.addLathe({{0.0f, 0.0f}, {0.08f, 0.0f}, {0.06f, lampHeight - curb}, {0.0f, lampHeight - curb}}, 8, 1.0f);
        metal.append(pole, translate(base));
        const glm::vec2 head = lamp.base + lamp.reach * lampArm;
        const glm::vec2 lo = glm::min(lamp.base, head) - glm::vec2(0.05f);
        const glm::vec2 hi = glm::max(lamp.base, head) + glm::vec2(0.05f);
        // The arm box spans from the pole to the head, widened by 5 cm on every side, so one box
        // works for any of the four reach directions.
        metal.addBox({lo.x, lampHeight - 0.1f, lo.y}, {hi.x, lampHeight, hi.y}, 1.0f);
        metal.addBox({head.x - 0.3f, lampHeight - 0.2f, head.y - 0.3f}, {head.x + 0.3f, lampHeight + 0.05f, head.y + 0.3f}, 1.0f);
        bulbs.addBox({head.x - 0.22f, lampHeight - 0.24f, head.y - 0.22f}, {head.x + 0.22f, lampHeight - 0.2f, head.y + 0.22f}, 1.0f);
    }
    // Fittings of the spot lights: a wall lamp over the dumpster corner and two ground uplights.
    metal.addBox({18.95f, 5.55f, -19.95f}, {19.95f, 5.75f, -18.95f}, 1.0f);
    bulbs.addBox({19.0f, 5.5f, -19.5f}, {19.5f, 5.55f, -19.0f}, 1.0f);
    for (const glm::vec3 uplight : {glm::vec3(19.0f, curb, 12.0f), glm::vec3(-19.0f, curb, -12.0f)}) {
        metal.addBox(uplight - glm::vec3(0.25f, 0.0f, 0.25f), uplight + glm::vec3(0.25f, 0.2f, 0.25f), 1.0f, MeshData::noBottom);
        bulbs.addBox(uplight + glm::vec3(-0.18f, 0.2f, -0.18f), uplight + glm::vec3(0.18f, 0.23f, 0.18f), 1.0f, MeshData::noBottom);
    }
    metal.computeTangents();
    bulbs.computeTangents();
    gltf.addMeshNode("Street Lamps", gltf.addMesh("Street Lamps", {{&metal, materials.lampMetal}, {&bulbs, materials.lampBulb}}),
                     glm::vec3(0.0f));
}

// The profile runs from -90° to +90° in six steps. The end points' x is forced to exactly 0,
// because cos(±π/2) in float is not exactly zero, and the lathe should close at the poles.
MeshData sphere(float radius, int segments) {
    std::vector<glm::vec2> profile;
    constexpr int rings = 6;
    for (int r = 0; r <= rings; ++r) {
        const float angle = pi * (float(r) / float(rings) - 0.5f);
        profile.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
    }
    profile.front().x = 0.0f;
    profile.back().x = 0.0f;
    MeshData mesh;
    mesh.addLathe(profile, segments, 1.0f);
    return mesh;
}

void addTrees(GltfBuilder& gltf, const Materials& materials) {
    MeshData trunks;
    MeshData crowns;
    const glm::vec2 trees[] = {{15.0f, 12.0f}, {11.5f, 16.0f}, {-15.0f, -12.0f}, {-11.5f, -16.0f}};
    for (size_t i = 0; i < std::size(trees); ++i) {
        const glm::vec3 base(trees[i].x, curb, trees[i].y);
        MeshData trunk;
        trunk.addLathe({{0.0f, 0.0f}, {0.2f, 0.0f}, {0.14f, 3.2f}, {0.0f, 3.2f}}, 7, 1.0f);
        trunks.append(trunk, translate(base));
        // Crown radii alternate between 1.9 and 2.2 m.
        const float size = 1.9f + 0.3f * float(i % 2);
        // The scale comes after the translation in the product, so the crown stretches 1.15 times
        // vertically about its own centre, which sits size m above the 3 m mark.
        crowns.append(sphere(size, 9), glm::scale(translate(base + glm::vec3(0.0f, 3.0f + size, 0.0f)), glm::vec3(1.0f, 1.15f, 1.0f)));
    }
    trunks.computeTangents();
    crowns.computeTangents();
    gltf.addMeshNode("Trees", gltf.addMesh("Trees", {{&trunks, materials.bark}, {&crowns, materials.foliage}}), glm::vec3(0.0f));
}

void addDumpster(GltfBuilder& gltf, const Materials& materials) {
    MeshData body;
    MeshData dark;
    // Coordinates are local to the node at dumpsterPosition, whose y is already the curb height.
    body.addBox({-1.0f, 0.15f, -0.65f}, {1.0f, 1.25f, 0.65f}, 1.0f);
    for (float x : {-0.6f, 0.0f, 0.6f}) {
        body.addBox({x - 0.05f, 0.25f, 0.65f}, {x + 0.05f, 1.15f, 0.72f}, 1.0f);
    }
    dark.addBox({-1.05f, 1.25f, -0.72f}, {1.05f, 1.33f, 0.72f}, 1.0f);
    for (float x : {-0.8f, 0.8f}) {
        for (float z : {-0.5f, 0.5f}) {
            dark.addBox({x - 0.08f, 0.0f, z - 0.08f}, {x + 0.08f, 0.15f, z + 0.08f}, 1.0f, MeshData::noBottom);
        }
    }
    // A metal trash can beside it.
    MeshData can;
    can.addLathe({{0.0f, 0.0f}, {0.3f, 0.0f}, {0.33f, 0.95f}, {0.36f, 0.95f}, {0.36f, 1.0f}, {0.0f, 1.02f}}, 12, 1.0f);
    // The can goes into the dark primitive, so it takes the rubber material.
    dark.append(can, translate({-1.75f, 0.0f, 0.25f}));
    body.computeTangents();
    dark.computeTangents();
    gltf.addMeshNode("Dumpster", gltf.addMesh("Dumpster", {{&body, materials.dumpster}, {&dark, materials.rubber}}), dumpsterPosition);
}

// -------------------------------------------------------------------------------------------- vehicles

struct VehicleShape {
    float length;
    float width;
    float wheelRadius;
    // Axles sit at ±wheelBase along Z.
    float wheelBase; // distance of each axle from the centre
};

constexpr VehicleShape vanShape{5.2f, 2.0f, 0.38f, 1.7f};
constexpr VehicleShape carShape{4.4f, 1.8f, 0.32f, 1.35f};

MeshData wheels(const VehicleShape& shape) {
    MeshData wheel;
    const float r = shape.wheelRadius;
    // The lathe makes a 26 cm wide disc around the y axis; the 90° turn about Z lays its axis
    // along X.
    wheel.addLathe({{0.0f, -0.13f}, {r, -0.13f}, {r, 0.13f}, {0.0f, 0.13f}}, 12, 1.0f);
    MeshData all;
    for (float side : {-1.0f, 1.0f}) {
        for (float axle : {-1.0f, 1.0f}) {
            const glm::vec3 centre(side * (0.5f * shape.width - 0.12f), r, axle * shape.wheelBase);
            // rotate applied to translate gives T·R, so each wheel is turned in place and then
            // moved to its corner.
            all.append(wheel, glm::rotate(translate(centre), 0.5f * pi, glm::vec3(0, 0, 1)));
        }
    }
    return all;
}

void addLights(MeshData& head, MeshData& tail, const VehicleShape& shape, float lightY) {
    // Both light planes stand 1 cm outside the body's ends so they do not fight for depth with it.
    const float front = -0.5f * shape.length - 0.01f;
    const float back = 0.5f * shape.length + 0.01f;
    for (float side : {-1.0f, 1.0f}) {
        const float x0 = side * 0.5f * shape.width * 0.55f;
        const float x1 = side * 0.5f * shape.width * 0.85f;
        // Front faces -Z, rear faces +Z; corners are counter-clockwise seen from outside.
        const float l = std::max(x0, x1);
        const float r = std::min(x0, x1);
        head.addQuad({l, lightY, front}, {r, lightY, front}, {r, lightY + 0.18f, front}, {l, lightY + 0.18f, front}, {0, 1}, {1, 0});
        tail.addQuad({r, lightY, back}, {l, lightY, back}, {l, lightY + 0.3f, back}, {r, lightY + 0.3f, back}, {0, 1}, {1, 0});
    }
}

int vanMesh(GltfBuilder& gltf, const Materials& materials, const std::string& name, int paint) {
    // The van is a full-length lower box up to 1.3 m, plus a cab box up to 2.3 m that starts 0.8 m
    // behind the front, with the windscreen box filling the gap.
    const VehicleShape& s = vanShape;
    MeshData body, glass, rubber, head, tail;
    const float half = 0.5f * s.width;
    const float front = -0.5f * s.length;
    body.addBox({-half, 0.35f, front}, {half, 1.3f, -front}, 1.0f);
    body.addBox({-half, 1.3f, front + 0.8f}, {half, 2.3f, -front}, 1.0f);
    glass.addBox({-half + 0.02f, 1.3f, front + 0.15f}, {half - 0.02f, 2.15f, front + 0.8f}, 1.0f, MeshData::noBottom);
    for (float side : {-1.0f, 1.0f}) {
        const float x = side * (half + 0.01f);
        // Both side windows cover front + 0.8 to front + 2.1. On the +X side the wall runs towards
        // -Z from the later start, and on -X it runs towards +Z from the earlier start.
        glass.addWall({side, 0, 0}, {x, 0, side > 0 ? front + 2.1f : front + 0.8f}, 1.3f, 1.45f, 2.05f, 1.0f);
    }
    rubber.addBox({-half, 0.35f, front - 0.1f}, {half, 0.6f, front}, 1.0f);
    rubber.addBox({-half, 0.35f, -front}, {half, 0.6f, -front + 0.1f}, 1.0f);
    // Wheels are built in vehicle space, so they are appended without a transform.
    rubber.append(wheels(s), glm::mat4(1.0f));
    addLights(head, tail, s, 0.8f);
    for (MeshData* m : {&body, &glass, &rubber, &head, &tail}) {
        m->computeTangents();
    }
    return gltf.addMesh(name, {{&body, paint},
                               {&glass, materials.glass},
                               {&rubber, materials.rubber},
                               {&head, materials.headlight},
                               {&tail, materials.taillight}});
}

int carMesh(GltfBuilder& gltf, const Materials& materials, const std::string& name, int paint) {
    const VehicleShape& s = carShape;
    MeshData body, glass, rubber, head, tail;
    const float half = 0.5f * s.width;
    const float front = -0.5f * s.length;
    body.addBox({-half, 0.3f, front}, {half, 0.95f, -front}, 1.0f);
    glass.addBox({-half + 0.1f, 0.95f, -0.9f}, {half - 0.1f, 1.45f, 1.1f}, 1.0f, MeshData::noBottom & ~4u);
    body.addBox({-half + 0.08f, 1.45f, -0.85f}, {half - 0.08f, 1.52f, 1.05f}, 1.0f);
    rubber.addBox({-half, 0.3f, front - 0.08f}, {half, 0.5f, front}, 1.0f);
    rubber.addBox({-half, 0.3f, -front}, {half, 0.5f, -front + 0.08f}, 1.0f);
    rubber.append(wheels(s), glm::mat4(1.0f));
    addLights(head, tail, s, 0.65f);
    for (MeshData* m : {&body, &glass, &rubber, &head, &tail}) {
        m->computeTangents();
    }
    return gltf.addMesh(name, {{&body, paint},
                               {&glass, materials.glass},
                               {&rubber, materials.rubber},
                               {&head, materials.headlight},
                               {&tail, materials.taillight}});
}

int ufoMesh(GltfBuilder& gltf, const Materials& materials) {
    MeshData hull, dome, lights;
    // Profile points are (radius, height), giving a 4 m hull rim at y = 0.
    hull.addLathe({{0.0f, -0.7f}, {1.5f, -0.65f}, {3.0f, -0.35f}, {4.0f, 0.0f}, {3.6f, 0.25f}, {2.2f, 0.55f}, {1.4f, 0.62f}, {0.0f, 0.62f}},
                  32, 2.0f);
    dome.addLathe({{0.0f, 0.6f}, {1.4f, 0.6f}, {1.3f, 1.05f}, {1.0f, 1.4f}, {0.55f, 1.62f}, {0.0f, 1.7f}}, 24, 2.0f);
    // Twelve rim lights sit at radius 3.75. The six lights underneath are turned by half a step
    // and stand just below the hull's lowest point at -0.7.
    for (int i = 0; i < 12; ++i) {
        const float angle = 2.0f * pi * float(i) / 12.0f;
        const glm::vec3 c(3.75f * std::cos(angle), 0.0f, 3.75f * std::sin(angle));
        lights.addBox(c - glm::vec3(0.15f), c + glm::vec3(0.15f), 1.0f);
    }
    for (int i = 0; i < 6; ++i) {
        const float angle = 2.0f * pi * (float(i) + 0.5f) / 6.0f;
        const glm::vec3 c(1.1f * std::cos(angle), -0.72f, 1.1f * std::sin(angle));
        lights.addBox(c - glm::vec3(0.2f, 0.05f, 0.2f), c + glm::vec3(0.2f, 0.05f, 0.2f), 1.0f);
    }
    for (MeshData* m : {&hull, &dome, &lights}) {
        m->computeTangents();
    }
    return gltf.addMesh("UFO", {{&hull, materials.ufoHull}, {&dome, materials.ufoDome}, {&lights, materials.ufoLights}});
}

// Lanes: traffic keeps right, 2.5 m from a street's centre line; parked cars stand 4 m from it.
Vehicle blueCar() {
    return Vehicle({
        // South along street A through the intersection past the opening camera, left into the southern cross
        // street, parks.
        {{{-2.5f, -78.0f}, {-2.5f, 0.0f}, {-2.5f, 52.5f}, {22.0f, 52.5f}, {28.0f, 54.0f}}, 10.0f, 1, 7.0f},
        // At night: round the south-east block and west along street B, past the camera at the intersection.
        {{{28.0f, 54.0f}, {40.0f, 52.5f}, {52.5f, 52.5f}, {52.5f, -2.5f}, {0.0f, -2.5f}, {-30.0f, -2.5f}, {-36.0f, -4.0f}},
         10.0f, 4, 82.0f},
    });
}

Vehicle blueVan() {
    // West along street B through the intersection, right into the western street, parks.
    return Vehicle({{{{78.0f, -2.5f}, {0.0f, -2.5f}, {-47.5f, -2.5f}, {-47.5f, -30.0f}, {-46.0f, -34.0f}}, 8.0f, 1, 9.0f}});
}

Vehicle whiteVan() {
    return Vehicle({
        // East along street B, right into the eastern street, parks.
        {{{-78.0f, 2.5f}, {0.0f, 2.5f}, {47.5f, 2.5f}, {47.5f, 30.0f}, {46.0f, 34.0f}}, 8.0f, 1, 13.0f},
        // Round the south-east block and north up street A past the plaza with the blob, then east.
        {{{46.0f, 34.0f}, {47.5f, 40.0f}, {47.5f, 47.5f}, {2.5f, 47.5f}, {2.5f, -10.0f}, {2.5f, -47.5f}, {22.0f, -47.5f},
          {26.0f, -46.0f}},
         9.0f, 4, 45.5f},
    });
}

// The UFO waits high above the city, drops out of the north-western sky from 84 s, glides in to hover
// over the intersection from 100 s and leaves at 130 s; it spins slowly all along.
glm::vec3 ufoHover(float t) {
    // The hover point circles with a 2 m radius over 15 s and bobs ±0.5 m over 4 s. At t = 100 it
    // is (0, 21, 0); at t = 107.5 it is (0, 21 + 0.5·sin(7.5π/2), 4).
    const float w = 2.0f * pi * (t - 100.0f);
    return glm::vec3(2.0f * std::sin(w / 15.0f), 21.0f + 0.5f * std::sin(w / 4.0f), 2.0f * (1.0f - std::cos(w / 15.0f)));
}

glm::vec3 ufoPosition(float t) {
    // Outside the hover window, the position comes from monotone cubic curves through the approach
    // or departure keys.
    if (t >= 100.0f && t < 130.0f) {
        return ufoHover(t);
    }
    struct Key {
        float time;
        glm::vec3 position;
    };
    // The approach ends at ufoHover(100) and the departure starts at ufoHover(130), so the path is
    // continuous where it joins the hover.
    const std::vector<Key> keys = t < 100.0f ? std::vector<Key>{{84.0f, {-70.0f, 200.0f, -70.0f}},
                                                                 {91.0f, {-48.0f, 55.0f, -42.0f}},
                                                                 {96.0f, {-16.0f, 27.0f, -13.0f}},
                                                                 {100.0f, ufoHover(100.0f)}}
                                              : std::vector<Key>{{130.0f, ufoHover(130.0f)},
                                                                 {133.0f, ufoHover(130.0f) + glm::vec3(3.0f, 12.0f, 4.0f)},
                                                                 {137.0f, {40.0f, 150.0f, 60.0f}}};
    std::vector<float> times;
    std::array<std::vector<float>, 3> coordinates;
    for (const Key& key : keys) {
        times.push_back(key.time);
        for (int c = 0; c < 3; ++c) {
            coordinates[size_t(c)].push_back(key.position[c]);
        }
    }
    return {monotoneCubic(times, coordinates[0], t), monotoneCubic(times, coordinates[1], t), monotoneCubic(times, coordinates[2], t)};
}

// Samples the flight at keyTimes. With spin it adds a yaw of 0.8 rad per second. keepShortestTurns
// adjusts the rotations so consecutive samples turn the short way. Without spin the rotation list
// stays empty.
NodeTrack ufoTrack(glm::vec3 offset, bool spin) {
    NodeTrack track;
    track.times = keyTimes();
    for (float t : track.times) {
        track.translations.push_back(ufoPosition(t) + offset);
        if (spin) {
            track.rotations.push_back(yawPitchRotation(0.8f * t, 0.0f));
        }
    }
    keepShortestTurns(track.rotations);
    return track;
}

// The sound node takes a copy of the track and drops rotations, so the node follows position only.
NodeTrack translationsOnly(NodeTrack track) {
    track.rotations.clear();
    return track;
}

// The first key becomes the node's rest transform, so the node stands where its animation starts.
int animatedRoot(GltfBuilder& gltf, tinygltf::Node node, const NodeTrack& track) {
    const glm::vec3 t = track.translations.front();
    node.translation = {t.x, t.y, t.z};
    if (!track.rotations.empty()) {
        const glm::quat q = track.rotations.front();
        node.rotation = {q.x, q.y, q.z, q.w};
    }
    const int index = gltf.addNode(std::move(node));
    gltf.animate(index, track);
    return index;
}

int animatedMeshNode(GltfBuilder& gltf, const std::string& name, int mesh, const NodeTrack& track) {
    tinygltf::Node node;
    node.name = name;
    node.mesh = mesh;
    return animatedRoot(gltf, std::move(node), track);
}

int animatedEmptyNode(GltfBuilder& gltf, const std::string& name, const NodeTrack& track) {
    tinygltf::Node node;
    node.name = name;
    return animatedRoot(gltf, std::move(node), track);
}

tinygltf::Light pointLight(glm::vec3 color, float strength) {
    tinygltf::Light light;
    light.type = "point";
    light.color = {color.r, color.g, color.b};
    light.intensity = candelaPerUnit * strength;
    return light;
}

tinygltf::Light spotLight(glm::vec3 color, float strength, float inner, float outer) {
    tinygltf::Light light;
    light.type = "spot";
    light.color = {color.r, color.g, color.b};
    light.intensity = candelaPerUnit * strength;
    light.spot.innerConeAngle = inner;
    light.spot.outerConeAngle = outer;
    return light;
}

// The rest rotation is passed separately because the track may carry no rotations, as the UFO
// beam's does not.
int animatedSpotLight(GltfBuilder& gltf, const std::string& name, tinygltf::Light light, const NodeTrack& track,
                      glm::quat restRotation) {
    const int index = gltf.addLightNode(name, std::move(light), track.translations.front(), restRotation);
    gltf.animate(index, track);
    return index;
}

void addVehicles(GltfBuilder& gltf, const Materials& materials) {
    const glm::vec3 headlightColor(1.0f, 0.95f, 0.85f);
    constexpr float headlightPitch = -0.1f;
    struct Entry {
        const char* name;
        Vehicle vehicle;
        int mesh;
        float frontOffset;
    };
    const Entry entries[] = {
        {"Blue Van", blueVan(), vanMesh(gltf, materials, "Blue Van", materials.vanBlue), -0.5f * vanShape.length - 0.1f},
        {"Blue Car", blueCar(), carMesh(gltf, materials, "Blue Car", materials.carBlue), -0.5f * carShape.length - 0.1f},
        {"White Van", whiteVan(), vanMesh(gltf, materials, "White Van", materials.white), -0.5f * vanShape.length - 0.1f},
    };
    for (const Entry& e : entries) {
        const std::string name = e.name;
        const NodeTrack track = e.vehicle.track();
        animatedMeshNode(gltf, name, e.mesh, track);
        // The sound node moves with the vehicle but does not turn with it.
        animatedEmptyNode(gltf, name + ".Sound", translationsOnly(track));
        // The headlight sits 0.85 m up and 10 cm ahead of the front face, which faces -Z, and is
        // pitched down by 0.1.
        const NodeTrack headlight = e.vehicle.track({0.0f, 0.85f, e.frontOffset}, headlightPitch);
        animatedSpotLight(gltf, name + ".Headlight", spotLight(headlightColor, 10.0f, 0.25f, 0.5f), headlight,
                          headlight.rotations.front());
    }

    // Only the UFO mesh spins; its sound and beam nodes follow position alone.
    const NodeTrack ufo = ufoTrack(glm::vec3(0.0f), true);
    animatedMeshNode(gltf, "UFO", ufoMesh(gltf, materials), ufo);
    animatedEmptyNode(gltf, "UFO.Sound", ufoTrack(glm::vec3(0.0f), false));
    // The beam shines straight down (the light's -Z turned onto -Y).
    animatedSpotLight(gltf, "UFO.Beam", spotLight({0.55f, 1.0f, 0.65f}, 8.0f, 0.3f, 0.55f), ufoTrack({0.0f, -0.9f, 0.0f}, false),
                      yawPitchRotation(0.0f, -0.5f * pi));
}

// ---------------------------------------------------------------------------------------------- lights

void addStaticLights(GltfBuilder& gltf) {
    // Lamps are numbered from 1, in streetLamps order.
    int n = 0;
    for (const Lamp& lamp : streetLamps()) {
        gltf.addLightNode("Street Lamp " + std::to_string(++n), pointLight({1.0f, 0.8f, 0.6f}, 12.0f), lampLightPosition(lamp),
                          glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
    }
    struct Spot {
        const char* name;
        glm::vec3 position;
        glm::vec3 aim;
        glm::vec3 color;
        float strength;
    };
    const Spot spots[] = {
        {"Plaza Lamp", {19.25f, 5.4f, -19.25f}, {14.5f, 0.0f, -16.5f}, {1.0f, 0.85f, 0.7f}, 6.0f},
        {"Facade Light South", {19.0f, 0.4f, 12.0f}, {21.0f, 12.0f, 12.0f}, {1.0f, 0.9f, 0.75f}, 5.0f},
        {"Facade Light North", {-19.0f, 0.4f, -12.0f}, {-21.0f, 12.0f, -12.0f}, {0.75f, 0.85f, 1.0f}, 5.0f},
    };
    for (const Spot& s : spots) {
        // Each spot is turned by lookRotation along the vector from its position to its aim; the
        // Plaza Lamp points near the blob.
        gltf.addLightNode(s.name, spotLight(s.color, s.strength, 0.35f, 0.7f), s.position, lookRotation(s.aim - s.position));
    }
}

// -------------------------------------------------------------------------------------- story nodes

// The camera's story, at the show's times: the three vehicles pass the intersection (0-22 s), the camera
// crosses to the plaza by the dumpster (trash can at 25.8 s) and watches the blob in front of the building
// corner (29-48 s); it turns south down street A for the sunset (50-60 s), back to the blob at night
// (63.7 s), across the intersection to watch the blue car pass (78-85 s), up at the UFO as it arrives and
// hovers (86-107 s), then rises over the rooftops and circles the origin while the spiral of lights
// climbs around it (108-140 s).
std::vector<CameraKey> cameraKeys() {
    std::vector<CameraKey> keys = {
        {0.0f, {-12.0f, 7.5f, 17.5f}, {0.0f, 1.5f, -8.0f}},
        {6.0f, {-11.0f, 5.5f, 15.0f}, {0.0f, 1.2f, -2.0f}},
        {12.0f, {-9.0f, 4.0f, 11.0f}, {3.0f, 1.2f, 0.0f}},
        {18.0f, {-6.0f, 3.0f, 6.0f}, {8.0f, 1.2f, -6.0f}},
        {23.0f, {0.0f, 2.3f, -2.0f}, {13.0f, 1.2f, -14.0f}},
        {27.0f, {5.5f, 1.9f, -7.5f}, {15.5f, 1.0f, -18.0f}},
        {31.0f, {8.0f, 1.7f, -10.0f}, blobPosition},
        {38.0f, {9.5f, 1.8f, -9.2f}, blobPosition},
        {45.0f, {11.0f, 2.1f, -9.6f}, blobPosition},
        {49.0f, {8.5f, 2.7f, -10.0f}, {10.0f, 3.0f, 2.0f}},
        {52.0f, {3.0f, 3.2f, -13.0f}, {8.0f, 9.0f, 60.0f}},
        {57.0f, {1.0f, 3.6f, -16.0f}, {6.0f, 7.0f, 60.0f}},
        {60.5f, {3.5f, 3.0f, -14.0f}, {12.0f, 2.5f, -5.0f}},
        {63.5f, {8.0f, 2.0f, -11.0f}, blobPosition},
        {66.5f, {8.5f, 2.1f, -10.5f}, blobPosition},
        {70.0f, {4.0f, 2.8f, -4.0f}, {-20.0f, 2.0f, 2.0f}},
        {75.0f, {-3.0f, 3.2f, 6.0f}, {-30.0f, 2.0f, 2.0f}},
        {79.0f, {-7.0f, 3.0f, 8.5f}, {20.0f, 1.5f, -2.0f}},
        {82.0f, {-7.0f, 3.0f, 8.5f}, {0.0f, 1.0f, -2.5f}},
        {85.0f, {-6.5f, 3.0f, 8.5f}, {-25.0f, 1.0f, -2.5f}},
        // Looking out for the UFO over the north-west, then following it as it comes in and hovers, from
        // street A south of the intersection.
        {89.0f, {-4.0f, 3.0f, 12.0f}, {-45.0f, 35.0f, -40.0f}},
    };
    // Eight keys from 92 s to 106 s. The camera slides from (-1.5, 3, 18) to (3, 3, 28) while
    // aiming at ufoPosition, so it tracks the same path the UFO node follows.
    for (float t = 92.0f; t <= 106.0f; t += 2.0f) {
        const float u = (t - 92.0f) / 14.0f;
        keys.push_back({t, glm::mix(glm::vec3(-1.5f, 3.0f, 18.0f), glm::vec3(3.0f, 3.0f, 28.0f), u), ufoPosition(t)});
    }
    // Rising over the rooftops while the spiral of lights comes up around the origin.
    keys.push_back({110.0f, {3.0f, 7.0f, 33.0f}, {0.0f, 10.0f, 0.0f}});
    keys.push_back({114.0f, {3.5f, 16.0f, 39.0f}, {0.0f, 11.0f, 0.0f}});
    keys.push_back({117.5f, {4.5f, 28.0f, 44.0f}, {0.0f, 12.0f, 0.0f}});
    // Circling the origin above the rooftops while the lights rise.
    for (float t = 120.0f; t <= showLength; t += 4.0f) {
        const float u = (t - 120.0f) / (showLength - 120.0f);
        const float angle = glm::radians(8.0f + 95.0f * u);
        const float radius = 46.0f;
        keys.push_back({t, {radius * std::sin(angle), 34.0f + 4.0f * u, radius * std::cos(angle)}, {0.0f, 12.0f + 4.0f * u, 0.0f}});
    }
    return keys;
}

void addStoryNodes(GltfBuilder& gltf) {
    animatedEmptyNode(gltf, "Camera", CameraPath(cameraKeys()).track());

    NodeTrack blob;
    blob.times = keyTimes();
    for (float t : blob.times) {
        // The blob bobs ±12 cm about blobPosition, with a period of 2π/0.9, about 7 s.
        blob.translations.push_back(blobPosition + glm::vec3(0.0f, 0.12f * std::sin(t * 0.9f), 0.0f));
    }
    animatedEmptyNode(gltf, "Blob", blob);

    // The one-shots play at this node's stored position; two equal keys make it an animated node.
    const glm::vec3 dumpsterSound = dumpsterPosition + glm::vec3(0.0f, 0.8f, 0.0f);
    // Two keys at the same position span the whole show, so the node is animated but never moves.
    NodeTrack still;
    still.times = {0.0f, showLength};
    still.translations = {dumpsterSound, dumpsterSound};
    animatedEmptyNode(gltf, "Dumpster.Sound", still);
}

} // namespace

Bytes cityScene() {
    GltfBuilder gltf;
    const Materials materials = addMaterials(gltf);
    addGround(gltf, materials);
    // The pre-increment gives the first building seed 1001. Reordering cityBuildings changes every
    // later building's windows and rooftop plant.
    uint32_t seed = 1000;
    for (const BuildingSpec& building : cityBuildings()) {
        addBuilding(gltf, materials, building, ++seed);
    }
    addStreetLamps(gltf, materials);
    addTrees(gltf, materials);
    addDumpster(gltf, materials);
    addVehicles(gltf, materials);
    addStaticLights(gltf);
    addStoryNodes(gltf);
    // Everything added above goes into one binary glTF buffer.
    return gltf.glb();
}

} // namespace assetgen
