// What the blob pass hands the GPU: workgroup counts per domain, the indirect commands, the push
// blocks and the draw block, and the GLSL interface its three programs declare.
#include "renderer/BlobRenderer.hpp"

#include "backend/ShaderCompiler.hpp"
#include "scene/Camera.hpp"
#include "support/Spirv.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace spirv = test::spirv;

// The domains of a metaball whose shell spans the cells -3 to 4 on x.
std::vector<blob::Domain> domainsFromMinus3To4() {
    blob::Metaball metaball;
    metaball.position = glm::vec3(0.4f, 0.2f, 0.2f);
    metaball.baseRadius = 0.1f;
    metaball.maxRadius = 1.5f;
    return blob::buildDomains(std::vector{metaball}, 0.05f, glm::vec3(0.0f)).domains;
}

TEST(BlobRendererTest, TwoWorkgroupsPerAxisUnlessRoundingPushesACellOverEightVoxels) {
    // Measured f32 quotients of the cells -3 to 4: 7.9999995, 8, 8, 8, 8, 8.000001 (cell 2), 7.9999995,
    // 7.9999995.
    std::map<int, uint32_t> groupsOfCell;
    for (const blob::Domain& domain : domainsFromMinus3To4()) {
        // Rounding the quotient rather than truncating it maps a boundary such as -1.1999999 / 0.4
        // to cell -3, so float noise in aabbMin never shifts a domain into a neighbouring cell.
        const int cell = static_cast<int>(std::lround(domain.aabbMin.x / 0.4f));
        // Only the x count is compared. Each cell is 0.4 / 0.05 = 8 voxels wide, and the
        // expectations tie a quotient just above 8 (cell 2) to a third workgroup.
        groupsOfCell[cell] = blobDispatchGroups(domain, 0.05f).x;
    }
    // Every cell gets two groups except cell 2, which gets three.
    const std::map<int, uint32_t> expected{{-3, 2}, {-2, 2}, {-1, 2}, {0, 2}, {1, 2}, {2, 3}, {3, 2}, {4, 2}};
    EXPECT_EQ(groupsOfCell, expected);
}

TEST(BlobRendererTest, CommandsAndPushBlocksFollowTheDomains) {
    // The first two domains keep their default boxes; only the third has bounds set, so the aabb
    // checks cover both cases.
    std::vector<blob::Domain> domains(3);
    domains[0].members = {0, 1};
    domains[1].members = {1};
    domains[2].members = {0, 1, 2};
    domains[2].aabbMin = glm::vec3(0.4f, -0.8f, 0.0f);
    domains[2].aabbMax = glm::vec3(0.8f, -0.4f, 0.4f);

    // Each command has vertexCount zero and instanceCount one, and starts at firstVertex 3072 × i.
    // Domain 2 therefore starts at 6144, and domains never share vertex space.
    const auto commands = blobDrawCommands(domains);
    ASSERT_EQ(commands.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(commands[i], vk::DrawIndirectCommand(0, 1, 3072 * i, 0)) << i;
    }
    // No domains yields no commands.
    EXPECT_TRUE(blobDrawCommands({}).empty());

    const glm::vec3 origin(1.0f, 2.0f, 3.0f);
    // The arguments are the voxel size (0.05), the origin, the iso parameter (0.1) and the time
    // (33.5), as the assertions below match them.
    const auto pushes = blobComputePushConstants(domains, 0.05f, origin, 0.1f, 33.5f);
    ASSERT_EQ(pushes.size(), 3u);
    // Offsets are running sums of member counts: domain 0 starts at 0; domain 1 at 0 + 2 = 2;
    // domain 2 at 2 + 1 = 3.
    const uint32_t memberOffsets[] = {0, 2, 3};
    for (uint32_t i = 0; i < 3; ++i) {
        const BlobComputePushConstants& push = pushes[i];
        EXPECT_EQ(push.aabbMin, domains[i].aabbMin);
        EXPECT_EQ(push.aabbMax, domains[i].aabbMax);
        EXPECT_EQ(push.voxelSize, 0.05f);
        EXPECT_EQ(push.time, 33.5f);
        EXPECT_EQ(push.origin, origin);
        EXPECT_EQ(push.memberOffset, memberOffsets[i]);
        EXPECT_EQ(push.memberCount, domains[i].members.size());
        EXPECT_EQ(push.isoParameter, 0.1f);
        EXPECT_EQ(push.domainIndex, i);
        // The push block's firstVertex must agree with the indirect command's, or compute output
        // and draw would address different vertices.
        EXPECT_EQ(push.firstVertex, 3072 * i);
    }
}

TEST(BlobRendererTest, DrawBlockHoldsTheCameraTheSunAndTheAmbient) {
    Camera camera(1.0f, 0.1f, glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(0.1f, 0.2f, 0.0f));
    camera.width = 320.0f;
    camera.height = 200.0f;
    // updateProjection runs after width and height are set, so camera.projection reflects 320×200
    // when compared with the block's viewProjection.
    camera.updateProjection();
    const glm::vec3 ambient(0.45f, 0.6f, 1.0f);
    const glm::vec3 origin(0.5f, -1.0f, 2.0f);
    const struct {
        float elevation;
        float azimuth;
        glm::vec3 towardsSun;
    } suns[] = {{90.0f, 10.0f, {0.0f, 1.0f, 0.0f}}, {0.0f, 90.0f, {1.0f, 0.0f, 0.0f}}, {0.0f, 0.0f, {0.0f, 0.0f, 1.0f}},
                {45.0f, 180.0f, {0.0f, 0.70710677f, -0.70710677f}}};
    // The table fits the direction (cos e · sin a, sin e, cos e · cos a). Elevation 90 points up,
    // azimuth 0 points to +z and azimuth 90 to +x. For e = 45 and a = 180 this gives (0, 0.7071,
    // -0.7071).
    for (const auto& s : suns) {
        DirectionalLight sun;
        sun.elevation = s.elevation;
        sun.azimuth = s.azimuth;
        sun.color = glm::vec3(1.0f, 0.5f, 0.25f);
        sun.power = 8.0f;
        const BlobDrawBlock block = makeBlobDrawBlock(camera, {320, 200}, sun, ambient, origin);
        // The check uses a tolerance because trigonometry of the angles is not exact in float.
        EXPECT_NEAR(glm::length(block.sunDirection - s.towardsSun), 0.0f, 1e-6f) << s.elevation << " " << s.azimuth;
        // Radiance is color times power: (1, 0.5, 0.25) × 8 = (8, 4, 2).
        EXPECT_EQ(block.sunRadiance, glm::vec3(8.0f, 4.0f, 2.0f));
        EXPECT_EQ(block.viewProjection, camera.projection * camera.view);
        // Together with the next check, this pins the model matrix to a pure translation to the
        // origin, with no rotation or scale.
        EXPECT_EQ(block.model * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), glm::vec4(origin, 1.0f));
        EXPECT_EQ(glm::mat3(block.model), glm::mat3(1.0f));
        EXPECT_EQ(block.cameraPosition, camera.position);
        // The reciprocals come from the {320, 200} extent passed in, not from the camera.
        EXPECT_EQ(block.invFramebufferSize, glm::vec2(1.0f / 320.0f, 1.0f / 200.0f));
        EXPECT_EQ(block.ambientColor, ambient);
        // The reserved words stay zero.
        for (const float reserved : {block.reserved0, block.reserved1.x, block.reserved1.y, block.reserved2,
                                     block.reserved3, block.reserved4}) {
            EXPECT_EQ(reserved, 0.0f);
        }
    }
}

// Each member of a GPU record as (name, offset): the GLSL names its members as the C++ record does.
using RecordLayout = std::vector<std::pair<std::string, uint32_t>>;
// The member name is stringized, so a layout compares names as well as offsets. Renaming a field
// on one side only fails the test.
#define MEMBER(Record, member) std::pair<std::string, uint32_t>(#member, offsetof(Record, member))

// Names and offsets are paired by index, and offsets is indexed without a bounds check, so both
// lists are expected to be equally long.
RecordLayout layoutOf(const std::vector<uint32_t>& words, uint32_t structType) {
    const std::vector<std::string> names = test::spirv::memberNames(words, structType);
    const std::vector<uint32_t> offsets = test::spirv::memberOffsets(words, structType);
    RecordLayout layout;
    for (std::size_t i = 0; i < names.size(); ++i) {
        layout.emplace_back(names[i], offsets[i]);
    }
    return layout;
}

TEST(BlobRendererTest, ProgramsDeclareTheInterfaceOfThePass) {
    const std::filesystem::path shaders = std::filesystem::path(VELMORA_SOURCE_DIR) / "resources/shaders";
    const ShaderCompiler compiler;
    using Stage = vk::ShaderStageFlagBits;
    using Binding = std::pair<std::optional<uint32_t>, std::optional<uint32_t>>;
    // The optionals let a missing set or binding decoration compare unequal instead of aborting
    // the test.
    const auto bindingOf = [](const std::vector<uint32_t>& words, uint32_t variable) {
        return Binding(spirv::decoration(words, variable, spv::DecorationDescriptorSet),
                       spirv::decoration(words, variable, spv::DecorationBinding));
    };

    const auto extraction = compiler.compile(shaders / "blob.comp", Stage::eCompute, {});
    // A 4×4×4 local size is what the per-domain workgroup counts above are divided against.
    EXPECT_EQ(spirv::localSize(extraction), (std::vector<uint32_t>{4, 4, 4})) << "the dispatch's workgroups";
    using Push = BlobComputePushConstants;
    EXPECT_EQ(layoutOf(extraction, spirv::idNamed(extraction, "Push")),
              (RecordLayout{MEMBER(Push, aabbMin), MEMBER(Push, voxelSize), MEMBER(Push, aabbMax), MEMBER(Push, time),
                            MEMBER(Push, origin), MEMBER(Push, memberOffset), MEMBER(Push, memberCount),
                            MEMBER(Push, isoParameter), MEMBER(Push, domainIndex), MEMBER(Push, firstVertex)}));
    // The storage blocks, each an array of the blob system's records.
    using Metaball = blob::GpuMetaball;
    using Vertex = blob::Vertex;
    using Command = VkDrawIndirectCommand;
    const struct {
        std::string block;
        uint32_t binding;
        uint32_t stride;
        RecordLayout record; // empty for an array of u32
    } blocks[] = {
        {"Metaballs", 0, sizeof(Metaball),
         {MEMBER(Metaball, position), MEMBER(Metaball, zero), MEMBER(Metaball, scale), MEMBER(Metaball, one),
          MEMBER(Metaball, baseRadius), MEMBER(Metaball, maxRadius), MEMBER(Metaball, reserved)}},
        {"Vertices", 1, sizeof(Vertex),
         {MEMBER(Vertex, position), MEMBER(Vertex, padding0), MEMBER(Vertex, normal), MEMBER(Vertex, padding1),
          MEMBER(Vertex, extra)}},
        {"DrawCommands", 2, sizeof(Command),
         {MEMBER(Command, vertexCount), MEMBER(Command, instanceCount), MEMBER(Command, firstVertex),
          MEMBER(Command, firstInstance)}},
        {"Members", 3, sizeof(uint32_t), {}},
    };
    for (const auto& b : blocks) {
        SCOPED_TRACE(b.block);
        const uint32_t block = spirv::idNamed(extraction, b.block);
        // Every storage block sits in descriptor set 0, at the binding listed in the table.
        EXPECT_EQ(bindingOf(extraction, spirv::variableOfType(extraction, block)), Binding(0, b.binding));
        // Operands are the words after the opcode, result id first. For the block's OpTypeStruct,
        // operand 1 is its first member type, the array whose stride is checked.
        const uint32_t array = spirv::definition(extraction, block).operands.at(1);
        // The array stride must equal sizeof of the C++ record, or elements past the first would
        // be misread.
        EXPECT_EQ(spirv::decoration(extraction, array, spv::DecorationArrayStride), b.stride);
        if (!b.record.empty()) {
            // A record also used as a local has a second type; the block's own carries the offsets.
            const uint32_t record = spirv::definition(extraction, array).operands.at(1);
            EXPECT_EQ(layoutOf(extraction, record), b.record);
        }
    }

    // Both draw stages read the same 208-byte block.
    using Draw = BlobDrawBlock;
    // Reserved words are listed as members so their offsets are checked too. Padding the C++
    // struct differently would shift every later field.
    const RecordLayout drawBlock{MEMBER(Draw, viewProjection), MEMBER(Draw, model),
                                 MEMBER(Draw, cameraPosition), MEMBER(Draw, reserved0),
                                 MEMBER(Draw, invFramebufferSize), MEMBER(Draw, reserved1),
                                 MEMBER(Draw, sunDirection), MEMBER(Draw, reserved2),
                                 MEMBER(Draw, sunRadiance), MEMBER(Draw, reserved3),
                                 MEMBER(Draw, ambientColor), MEMBER(Draw, reserved4)};
    const auto vertexStage = compiler.compile(shaders / "blob.vert", Stage::eVertex, {});
    const auto fragmentStage = compiler.compile(shaders / "blob.frag", Stage::eFragment, {});
    // The vertex and fragment stages are checked with identical expectations, so a change to one
    // shader's block must be mirrored in the other.
    for (const auto* words : {&vertexStage, &fragmentStage}) {
        const uint32_t block = spirv::idNamed(*words, "BlobDraw");
        // The draw block is at set 0, binding 1.
        EXPECT_EQ(bindingOf(*words, spirv::variableOfType(*words, block)), Binding(0, 1));
        EXPECT_EQ(layoutOf(*words, block), drawBlock);
    }
    // Binding 0 of set 0 belongs to storedHdrColor in the fragment stage, next to the draw block
    // at binding 1.
    EXPECT_EQ(bindingOf(fragmentStage, spirv::idNamed(fragmentStage, "storedHdrColor")), Binding(0, 0));

    // The vertex stream: location and width of each attribute of the 48-byte vertex.
    const struct {
        std::string input;
        uint32_t location;
        uint32_t components;
    } inputs[] = {
        {"position", 0, sizeof(Vertex::position) / sizeof(float)},
        {"normal", 1, sizeof(Vertex::normal) / sizeof(float)},
        {"extra", 2, sizeof(Vertex::extra) / sizeof(float)},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.input);
        const uint32_t variable = spirv::idNamed(vertexStage, in.input);
        EXPECT_EQ(spirv::decoration(vertexStage, variable, spv::DecorationLocation), in.location);
        // An OpVariable's operand 0 is its pointer type, and an OpTypePointer's operand 2 is the
        // pointee type.
        const uint32_t pointer = spirv::definition(vertexStage, variable).operands.at(0);
        const uint32_t type = spirv::definition(vertexStage, pointer).operands.at(2);
        const spirv::Instruction vector = spirv::definition(vertexStage, type);
        EXPECT_EQ(vector.opcode, spv::OpTypeVector);
        // For OpTypeVector, operand 2 is the component count. It must equal the float count of the
        // C++ member, so a three-float member needs a three-component input.
        EXPECT_EQ(vector.operands.at(2), in.components);
    }
}

#undef MEMBER

} // namespace
