#include "cli/ReplaceReasons.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "firmware/FirmwareImage.h"

namespace quill::cli {

namespace {

std::string Bytes(std::uint64_t n) {
  return Dec(static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu))) + " bytes";
}

std::string Count(int n) {
  return Dec(static_cast<std::uint32_t>(n));
}

// a, b or c.
std::string OneOf(const std::vector<std::string>& items, const char* between) {
  std::string list;
  for (std::size_t k = 0; k < items.size(); ++k) {
    list += (k == 0 ? "" : k + 1 == items.size() ? " or " : between) + items[k];
  }
  return list;
}

ReasonWording& Wording() {
  static ReasonWording wording;
  return wording;
}

}  // namespace

void SetReasonWording(ReasonWording wording) {
  Wording() = std::move(wording);
}

std::string WordedReason(const ReplaceReason& r, bool atOption) {
  return Wording() ? Wording()(r, atOption) : ReplaceReasonText(r, atOption);
}

ReasonTerms CommandLineTerms(bool atOption) {
  ReasonTerms t;
  t.fit = "--fit";
  t.free = "--free";
  t.colours = "--colours K (2 to 256)";
  t.acceptQuality = "--min-quality {N}";
  t.allowLarge = "; --allow-large writes it anyway";
  t.keepColours = ", --kind true-colour keeps every colour";
  t.holdsPixels = "; --kind true-colour holds it";
  t.at = atOption;
  return t;
}

std::string ReplaceReasonText(const ReplaceReason& r, const ReasonTerms& terms) {
  std::string picture = r.picture;
  if (!picture.empty()) picture[0] = 'P';
  const std::string at = "--at " + Hex(r.address, 8);
  switch (r.problem) {
    case ReplaceProblem::None:
      break;
    // The core's summary, then what the face offers.
    case ReplaceProblem::TooManyColours:
      return ReasonSummary(r) + "; reduce them with " + terms.colours + " or " + terms.fit;
    case ReplaceProblem::TooLarge:
      return ReasonSummary(r) + ", so whether the device shows it is unknown" + terms.allowLarge +
             (r.opaque ? terms.keepColours : "");
    case ReplaceProblem::TooManyPixels:
      return ReasonSummary(r) + (r.opaque ? terms.holdsPixels : "");
    case ReplaceProblem::LowQuality: {
      std::vector<std::string> helps;
      if (r.freeAddress) {
        helps.push_back(terms.free + " (erased space at " + Hex(*r.freeAddress, 8) + ")");
      }
      if (terms.at) helps.push_back("--at ADDRESS");
      const std::string list = OneOf(helps, " or ");
      std::string accept = terms.acceptQuality;
      if (const auto n = accept.find("{N}"); n != std::string::npos) {
        accept.replace(n, 3, Count(r.fitQuality));
      }
      // Without a place to move to, taking the quality is the one help.
      return ReasonSummary(r) +
             (list.empty() ? "; " : "; " + list + " moves it at full colours, or ") + accept +
             " accepts it in place";
    }
    case ReplaceProblem::NoRoom: {
      // Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal + a temporary.
      std::string why = picture;
      why += " encodes to ";
      why += Bytes(r.encodedBytes);
      if (r.reducedTo != 0) {
        why += " with ";
        why += Count(r.reducedTo);
        why += " colours";
      }
      why += ", but its place holds ";
      why += Bytes(r.roomBytes);
      if (!r.sharedWith.empty()) why += " (its bytes are shared with " + r.sharedWith + ")";
      std::vector<std::string> helps;
      if (r.fitColours) helps.push_back(terms.fit + " (" + Count(*r.fitColours) + " colours fit)");
      if (r.freeAddress) {
        helps.push_back(terms.free + " (erased space at " + Hex(*r.freeAddress, 8) + ")");
      }
      if (r.noErasedRun) {
        why += "; no erased run of " + Bytes(r.encodedBytes) +
               " lies above every picture within reach of the data base of " + r.pack;
      }
      if (r.fitTriedFrom != 0)
        why += "; no colour count from " + Count(r.fitTriedFrom) + " down fits";
      if (terms.at) helps.push_back("--at ADDRESS (erased bytes of your choice)");
      const std::string list = OneOf(helps, ", ");
      return why + (list.empty() ? "" : "; " + list + " would help");
    }
    case ReplaceProblem::AddressOutside:
      return at + " with the picture's " + Bytes(r.bytes) + " does not lie inside the image (" +
             Hex(r.low, 8) + " to " + Hex(r.high, 8) + "); choose an address inside it, or --free";
    case ReplaceProblem::AddressUnloaded:
      return at + " lies beyond the first " + Dec(FirmwareImage::MaxLoadBytes) +
             " bytes of the image, which is all that loading reads; choose an address below " +
             Hex(r.high, 8);
    case ReplaceProblem::AddressOutOfReach:
      return at + " is out of reach of the 3-byte offsets of " + r.pack +
             ", which point from its data base " + Hex(r.low, 8) + " up to " + Hex(r.high, 8) +
             "; choose an address in that span, or --free";
    case ReplaceProblem::AddressTaken:
      return at + " lies on " + r.liesOn + "; choose erased space above the pictures, or --free";
    case ReplaceProblem::AddressChanged:
      return at + " lies on bytes already changed; choose other erased space, or --free";
    case ReplaceProblem::AddressNotErased:
      return at + ": the byte at " + Hex(r.byteAddress, 8) + " is " + Hex(r.byte, 2) +
             ", not erased (FF); the picture needs " + Bytes(r.bytes) +
             " of erased space there; choose another address, or --free";
  }
  return ReasonSummary(r);
}

}  // namespace quill::cli
