// Packs the web UI bundle into the program's asset table.
//
//   quorvel-pack-assets <bundle folder> <table.bin> <table.cpp>
//
// Refuses (exit status 1, nothing written) a bundle that cannot be read or whose compressed files do not
// decompress back to themselves.

#include <cstdio>

#include "tools/asset_packer/packer.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <bundle folder> <table.bin> <table.cpp>\n", argv[0]);
    return 2;
  }
  auto bundle = quorvel::tools::pack_bundle(argv[1]);
  if (!bundle) {
    std::fprintf(stderr, "quorvel-pack-assets: %s\n", bundle.error().c_str());
    return 1;
  }
  if (auto written = quorvel::tools::write_table(*bundle, argv[2], argv[3]); !written) {
    std::fprintf(stderr, "quorvel-pack-assets: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("packed %zu files (%zu script hashes)\n", bundle->assets.entries.size(),
              bundle->global_script_hashes.size());
  return 0;
}
