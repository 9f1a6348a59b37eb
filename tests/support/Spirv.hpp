#pragma once

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A small reader of SPIR-V words, enough to check what a compiled shader declares.
namespace test::spirv {

struct Instruction {
    spv::Op opcode;
    std::vector<uint32_t> operands;
};

inline std::vector<Instruction> instructions(std::span<const uint32_t> words) {
    if (words.size() < 5 || words[0] != spv::MagicNumber) {
        throw std::runtime_error("not a SPIR-V module");
    }
    std::vector<Instruction> result;
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        if (count == 0 || i + count > words.size()) {
            throw std::runtime_error("malformed SPIR-V at word " + std::to_string(i));
        }
        result.push_back({static_cast<spv::Op>(words[i] & 0xFFFF),
                          std::vector<uint32_t>(words.begin() + i + 1, words.begin() + i + count)});
        i += count;
    }
    return result;
}

inline size_t count(std::span<const uint32_t> words, spv::Op opcode) {
    const auto all = instructions(words);
    return std::count_if(all.begin(), all.end(), [&](const Instruction& i) { return i.opcode == opcode; });
}

// The nul-terminated string literal that starts at operand `first`.
inline std::string literal(const std::vector<uint32_t>& operands, size_t first) {
    std::string text(reinterpret_cast<const char*>(operands.data() + first), (operands.size() - first) * 4);
    return text.substr(0, text.find('\0'));
}

inline std::vector<spv::ExecutionModel> executionModels(std::span<const uint32_t> words) {
    std::vector<spv::ExecutionModel> models;
    for (const auto& i : instructions(words)) {
        if (i.opcode == spv::OpEntryPoint && literal(i.operands, 2) == "main") {
            models.push_back(static_cast<spv::ExecutionModel>(i.operands[0]));
        }
    }
    return models;
}

// The id that OpName gives this name; there must be exactly one.
inline uint32_t idNamed(std::span<const uint32_t> words, const std::string& name) {
    std::optional<uint32_t> found;
    for (const auto& i : instructions(words)) {
        if (i.opcode == spv::OpName && literal(i.operands, 1) == name) {
            if (found) {
                throw std::runtime_error("two ids named " + name);
            }
            found = i.operands[0];
        }
    }
    if (!found) {
        throw std::runtime_error("no id named " + name);
    }
    return *found;
}

// The name that OpName gives an id, empty when none.
inline std::string nameOf(std::span<const uint32_t> words, uint32_t id) {
    for (const auto& i : instructions(words)) {
        if (i.opcode == spv::OpName && i.operands[0] == id) {
            return literal(i.operands, 1);
        }
    }
    return "";
}

// The literal of a decoration on an id (or on member `member` of a struct id).
inline std::optional<uint32_t> decoration(std::span<const uint32_t> words, uint32_t id, spv::Decoration decoration,
                                          std::optional<uint32_t> member = std::nullopt) {
    for (const auto& i : instructions(words)) {
        if (!member && i.opcode == spv::OpDecorate && i.operands.size() >= 3 && i.operands[0] == id &&
            i.operands[1] == static_cast<uint32_t>(decoration)) {
            return i.operands[2];
        }
        if (member && i.opcode == spv::OpMemberDecorate && i.operands.size() >= 4 && i.operands[0] == id &&
            i.operands[1] == *member && i.operands[2] == static_cast<uint32_t>(decoration)) {
            return i.operands[3];
        }
    }
    return std::nullopt;
}

// The operands of the instruction that defines an id (type and constant declarations, variables).
inline Instruction definition(std::span<const uint32_t> words, uint32_t id) {
    for (const auto& i : instructions(words)) {
        const bool resultFirst = i.opcode >= spv::OpTypeVoid && i.opcode <= spv::OpTypeForwardPointer;
        if ((resultFirst && !i.operands.empty() && i.operands[0] == id) ||
            (i.opcode == spv::OpVariable && i.operands.size() >= 2 && i.operands[1] == id)) {
            return i;
        }
    }
    throw std::runtime_error("no definition of id " + std::to_string(id));
}

// The variable whose type is a pointer to the given type.
inline uint32_t variableOfType(std::span<const uint32_t> words, uint32_t type) {
    for (const auto& pointer : instructions(words)) {
        if (pointer.opcode != spv::OpTypePointer || pointer.operands[2] != type) {
            continue;
        }
        for (const auto& variable : instructions(words)) {
            if (variable.opcode == spv::OpVariable && variable.operands[0] == pointer.operands[0]) {
                return variable.operands[1];
            }
        }
    }
    throw std::runtime_error("no variable of type " + std::to_string(type));
}

// The Offset decorations of a struct type's members, in member order.
inline std::vector<uint32_t> memberOffsets(std::span<const uint32_t> words, uint32_t structType) {
    const size_t members = definition(words, structType).operands.size() - 1;
    std::vector<uint32_t> offsets;
    for (uint32_t member = 0; member < members; ++member) {
        offsets.push_back(decoration(words, structType, spv::DecorationOffset, member).value_or(~0u));
    }
    return offsets;
}

// The names that OpMemberName gives a struct type's members, in member order; empty where none.
inline std::vector<std::string> memberNames(std::span<const uint32_t> words, uint32_t structType) {
    std::vector<std::string> names(definition(words, structType).operands.size() - 1);
    for (const auto& i : instructions(words)) {
        if (i.opcode == spv::OpMemberName && i.operands[0] == structType && i.operands[1] < names.size()) {
            names[i.operands[1]] = literal(i.operands, 2);
        }
    }
    return names;
}

// The workgroup size of the LocalSize execution mode; empty without one.
inline std::vector<uint32_t> localSize(std::span<const uint32_t> words) {
    for (const auto& i : instructions(words)) {
        if (i.opcode == spv::OpExecutionMode && i.operands.at(1) == spv::ExecutionModeLocalSize) {
            return std::vector<uint32_t>(i.operands.begin() + 2, i.operands.end());
        }
    }
    return {};
}

} // namespace test::spirv
