// Generates the resource files the program reads: velmora_assetgen <resources directory>
#include "assetgen/Assets.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: velmora_assetgen <resources directory>\n";
        return 2;
    }
    try {
        assetgen::writeAll(argv[1], assetgen::generateAll());
    } catch (const std::exception& e) {
        std::cerr << "velmora_assetgen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
