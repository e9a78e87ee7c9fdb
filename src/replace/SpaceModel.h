// What each byte of an image is used for, as placement and its checks see it: the bytes every
// picture's decoding reads and every structure the tool reads are taken; a picture's place is
// its own bytes and the bytes after them that nothing else uses; free space is every run of
// erased bytes that nothing uses and the bytes that this run's changes freed. Every planner
// and check asks this one model.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "replace/ImageLayout.h"

namespace quill {

// Erased runs shorter than this are not free space: short runs of FF stand in code and tables
// (a word of -1, a table set to FF) as often as between them, and a picture written there
// would change what the firmware reads. Space that a change freed counts at any length.
inline constexpr std::uint64_t MinErasedRun = 256;

// Whose bytes a range is.
struct SpaceOwner {
  enum class Kind { Picture, LastPicture, Structure };
  Kind kind = Kind::Picture;
  std::uint32_t pack = 0;
  std::uint32_t index = 0;    // Picture: its position in the pack
  std::size_t structure = 0;  // Structure: its position in ImageLayout::structures
  bool operator==(const SpaceOwner&) const = default;
};

// Offsets from the image's base, end exclusive: nothing wraps at 4 GiB.
struct SpaceRange {
  std::uint64_t start = 0, end = 0;
  std::uint64_t Size() const { return end - start; }
};

struct Claim {
  SpaceRange range;
  SpaceOwner owner;
};

// Where a picture can be written without touching anything else.
struct PicturePlace {
  SpaceRange range;  // from its start; empty when another picture shares its first byte
  std::optional<SpaceOwner> sharedWith;
};

// What the file as read tells of its space, found once when it is opened.
struct SpaceSources {
  // Maximal runs of erased bytes (FF) of at least MinErasedRun bytes in its loaded part.
  std::vector<SpaceRange> erased;
  // The place of each listed picture, by pack and index: from its start to where the next
  // picture of its pack began (its listing gap), as far as nothing else begins inside it and
  // never less than its own bytes; empty where the gap wraps or another picture shares its
  // first byte.
  std::vector<std::vector<SpaceRange>> places;
};

// Finds them in the file (its first loaded bytes) and its layout as read.
SpaceSources FindSpaceSources(std::span<const std::uint8_t> file, std::uint64_t loaded,
                              const ImageLayout& layout, std::uint32_t base);

class SpaceModel {
 public:
  SpaceModel() = default;
  // now: the layout as the image stands (the model refers to it for names and must not
  // outlive it); sources: as the file was read; freed: bytes that this run's changes may have
  // freed (the places that changed pictures had in the file as read, and every byte written);
  // loaded: how many bytes of the file loading reads.
  SpaceModel(const ImageLayout& now, const SpaceSources& sources,
             const std::vector<SpaceRange>& freed, std::uint64_t loaded, std::uint32_t base);

  std::uint32_t Base() const { return base_; }
  std::uint64_t Loaded() const { return loaded_; }

  // The place of picture index of pack j as the image stands. Raises nothing: a picture the
  // layout does not list has an empty place.
  PicturePlace PlaceOf(std::uint32_t pack, std::uint32_t index) const;

  // The first claim that overlaps the range, or nothing.
  const Claim* ClaimOn(SpaceRange r) const;
  // True when every byte of the range is free space.
  bool IsFree(SpaceRange r) const;
  // The same with the bytes that only owner's claim takes counted free (where they are
  // erased or freed): what a picture may take as it moves. Otherwise the first claim of
  // another that lies on the range (nothing when none does), and the first byte that is
  // neither free nor owner's.
  struct Obstacle {
    const Claim* claim = nullptr;
    std::optional<std::uint64_t> byte;
  };
  Obstacle FirstObstacle(SpaceRange r, const SpaceOwner& owner) const;
  // True when the byte at offset lies in an erased run or in bytes a change freed, whether a
  // claim takes it or not.
  bool ErasedOrFreed(std::uint64_t offset) const;
  // Where free space holds n bytes from a multiple of 4 that lies in reach (a start at or
  // above reach.start and below reach.end): the smallest such run, the lowest of equal ones.
  std::optional<std::uint64_t> BestFit(std::uint64_t n, SpaceRange reach) const;
  // The largest n that BestFit would place in reach (0 when none).
  std::uint64_t LargestFree(SpaceRange reach) const;
  // Free space in reach, in bytes.
  std::uint64_t FreeBytes(SpaceRange reach) const;
  const std::vector<SpaceRange>& Free() const { return free_; }
  const std::vector<Claim>& Claims() const { return claims_; }

  // What a change does to the space, for plans of several pictures made before any is
  // written: picture index of pack j now takes n bytes at offset (its old bytes are given
  // back, and with them whatever of its place in the file as read nothing else takes).
  void Rewrite(std::uint32_t pack, std::uint32_t index, std::uint64_t offset, std::uint64_t n);

  // How the model names an owner in messages, e.g. picture 1 (ID 0201) of pack 1 "NAME".
  std::string OwnerText(const SpaceOwner& o) const;

 private:
  void SortClaims();
  void RebuildFree();
  const Claim* ClaimOf(const SpaceOwner& o) const;

  const ImageLayout* now_ = nullptr;
  const SpaceSources* sources_ = nullptr;
  std::uint32_t base_ = 0;
  std::uint64_t loaded_ = 0;
  std::vector<Claim> claims_;            // sorted by start
  std::vector<std::uint32_t> furthest_;  // for each claim, the furthest reaching up to it
  std::vector<SpaceRange> candidates_;   // erased runs and freed bytes, claims not taken off
  std::vector<SpaceRange> free_;         // sorted, disjoint
};

}  // namespace quill
