#pragma once
#include <cstddef>

namespace orvath::assets {

/// One file of resources/assets, embedded into the program at build time.
struct EmbeddedAsset {
  const char* name;            ///< exact file name, letter case as stored
  const unsigned char* data;   ///< the file's bytes
  std::size_t size;            ///< number of bytes
};

/// The embedded files, sorted by name; ends with an entry whose name is null.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

}  // namespace orvath::assets
