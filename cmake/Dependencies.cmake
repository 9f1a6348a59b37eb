# Every third-party library the project uses, gathered behind one interface target: velmora::deps.
find_package(Vulkan REQUIRED)
find_package(glfw3 3.3 REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui stb)
pkg_check_modules(OPENAL REQUIRED IMPORTED_TARGET openal)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# Debian's shared tinygltf carries its JSON parser and uses libstb's stb_image: no second copy of either.
# Its image step is replaced, so that stb_image decodes none of the scene's images.
pkg_check_modules(TINYGLTF REQUIRED IMPORTED_TARGET tinygltf)
# PNG and JPEG images are decoded by libpng and libjpeg-turbo.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)

# Plain -lshaderc fails or crashes here: link the combined archive with glslang and SPIRV-Tools.
set(VELMORA_SHADERC_LIBS shaderc_combined glslang MachineIndependent OSDependent GenericCodeGen
    OGLCompiler HLSL SPIRV SPIRV-Tools-opt SPIRV-Tools glslang-default-resource-limits)
set(VELMORA_SHADERC_PATHS "")
foreach(lib IN LISTS VELMORA_SHADERC_LIBS)
    find_library(VELMORA_LIB_${lib} NAMES lib${lib}.a REQUIRED)
    list(APPEND VELMORA_SHADERC_PATHS ${VELMORA_LIB_${lib}})
endforeach()

find_library(VELMORA_LIB_boost_stacktrace NAMES boost_stacktrace_backtrace REQUIRED)
find_library(VELMORA_LIB_backtrace NAMES libbacktrace.a backtrace
    HINTS /usr/lib/gcc/x86_64-linux-gnu/12 REQUIRED)

add_library(velmora_deps INTERFACE)
add_library(velmora::deps ALIAS velmora_deps)
target_compile_definitions(velmora_deps INTERFACE
    VULKAN_HPP_DISPATCH_LOADER_DYNAMIC=1
    GLFW_INCLUDE_VULKAN
    GLM_FORCE_DEPTH_ZERO_TO_ONE
    GLM_FORCE_RADIANS
    BOOST_STACKTRACE_USE_BACKTRACE)
target_link_libraries(velmora_deps INTERFACE
    Vulkan::Vulkan glfw fmt::fmt PkgConfig::IMGUI PkgConfig::OPENAL PkgConfig::SNDFILE PkgConfig::TINYGLTF
    PNG::PNG JPEG::JPEG
    ${VELMORA_SHADERC_PATHS}
    ${VELMORA_LIB_boost_stacktrace} ${VELMORA_LIB_backtrace} dl pthread)
