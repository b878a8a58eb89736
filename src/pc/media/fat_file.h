// Files of a FAT volume: reads and writes in runs of clusters, growth and
// cuts of the chain, in the order that keeps the image clean (data, FATs,
// entry; freeing the other way round).
#pragma once

#include <memory>

#include "pc/media/backend.h"
#include "pc/media/fat_volume.h"

namespace pc::media {

// A handle's view of the file at `node`.
std::unique_ptr<BackendFile> make_fat_file(std::shared_ptr<Volume> volume,
                                           std::shared_ptr<Node> node);

}  // namespace pc::media
