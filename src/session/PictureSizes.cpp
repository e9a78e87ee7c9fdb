/*
 * Compares the listed pack's current layout with the one first loaded, and reports the rows whose
 * listed size misleads. The listed pack is found by its descriptor address, and pictures are
 * paired between the two layouts by their position in the list.
 */
#include "session/PictureSizes.h"

#include "replace/ImageEditor.h"
#include "session/Session.h"

namespace quill {

std::vector<OccupiedSize> RowsWithOtherSize(const Session& s) {
  std::vector<OccupiedSize> rows;
  if (!s.imageEditor || !s.currentPack) return rows;
  const ImageEditor& editor = *s.imageEditor;
  const ImageLayout& now = editor.Layout();
  const ImageLayout& loaded = editor.OriginalLayout();
  const std::uint32_t base = editor.Base();
  for (std::size_t j = 0; j < now.packs.size(); ++j) {
    const auto& pack = now.packs[j];
    if (!pack || pack->descriptor.descriptorAddress != s.currentPack->descriptorAddress) continue;
    const PackLayout* before =
        j < loaded.packs.size() && loaded.packs[j] ? &*loaded.packs[j] : nullptr;
    for (std::size_t i = 0; i < pack->list.pictures.size(); ++i) {
      const PictureEntry& e = pack->list.pictures[i];
      OccupiedSize o;
      o.row = static_cast<int>(e.index) + 1;
      o.bytes = pack->occupied[i];
      o.listedBytes = e.size;
      o.start = e.start;
      if (before != nullptr && i < before->list.pictures.size() &&
          before->list.pictures[i].start != e.start) {
        o.movedFrom = before->list.pictures[i].start;
      }
      const std::uint32_t offset = e.start - base;
      const auto next = now.NextStartAbove(offset);
      // A gap that ends below its start wraps: it spans everything above.
      o.spansOthers =
          e.end - base < offset ||
          (next && static_cast<std::uint64_t>(*next) < static_cast<std::uint64_t>(offset) + e.size);
      // A spanning gap alone is not reported when it equals the bytes occupied.
      if (o.movedFrom || (o.spansOthers && o.bytes != o.listedBytes)) rows.push_back(o);
    }
    break;
  }
  return rows;
}

}  // namespace quill
