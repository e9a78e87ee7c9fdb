/*
 * Builds the sentence that explains a picture replacement problem: what failed, with its figures,
 * then what would help. WordedReason gets its terms from WordingTerms and passes them to
 * ReplaceReasonText, which joins the results of ReasonWhy and ReasonAdvice. The terms come from
 * one function shared by the whole process, set through SetReasonWording, or from CommandLineTerms
 * while none is set. The two halves switch on the same problem and must be changed together,
 * because the advice can refer back to the why: "in that span" means the two addresses named just
 * before it.
 */
#include "cli/ReplaceReasons.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "firmware/FirmwareImage.h"

namespace quill::cli {

namespace {

std::string Bytes(std::uint64_t n) {
  return Dec64(n) + " bytes";
}

std::string Count(int n) {
  return Dec(static_cast<std::uint32_t>(n));
}

// Zero stands for 24-bit colour, not for a picture without colours: 0 gives "24-bit colour", 1
// gives "1 colour" and 16 gives "16 colours".
std::string Colours(int n) {
  return n == 0 ? "24-bit colour" : Count(n) + (n == 1 ? " colour" : " colours");
}

// a, b or c.
std::string OneOf(const std::vector<std::string>& items, const char* between) {
  std::string list;
  for (std::size_t k = 0; k < items.size(); ++k) {
    // The last item takes " or " whatever between is, so two items read "a or b"; an empty list
    // gives an empty string.
    list += (k == 0 ? "" : k + 1 == items.size() ? " or " : between) + items[k];
  }
  return list;
}

std::string WithQuality(std::string text, int quality) {
  // Only the first {N} is filled in, and a text without one comes back unchanged, so a face may
  // leave the figure out. "--min-quality {N}" with 30 becomes "--min-quality 30".
  if (const auto n = text.find("{N}"); n != std::string::npos) text.replace(n, 3, Count(quality));
  return text;
}

ReasonWording& Wording() {
  // Built on the first call, so the wording can be set or read at any point of start-up without
  // depending on the order in which globals are initialised.
  static ReasonWording wording;
  return wording;
}

// The free space a picture did not find, as figures.
std::string NoFreeSpace(const ReplaceReason& r) {
  return "no free space of " + Bytes(r.neededBytes) + " lies within reach of the data base of " +
         r.pack + " (the largest run there holds " + Bytes(r.largestFree) + ")";
}

}  // namespace

void SetReasonWording(ReasonWording wording) {
  Wording() = std::move(wording);
}

ReasonTerms WordingTerms(const ReplaceReason& r, bool atOption) {
  // A face's function receives the reason alone: atOption then has no effect, and the at member of
  // the terms it returns decides whether --at is offered.
  return Wording() ? Wording()(r) : CommandLineTerms(atOption);
}

std::string WordedReason(const ReplaceReason& r, bool atOption) {
  return ReplaceReasonText(r, WordingTerms(r, atOption));
}

ReasonTerms CommandLineTerms(bool atOption) {
  ReasonTerms t;
  t.fit = "--fit";
  t.free = "--free";
  t.colours = "--colours K (2 to 256)";
  // The {N} stays in the term until ReasonAdvice fills it, with fitQuality for LowQuality and
  // bestQuality for BelowFloor.
  t.acceptQuality = "--min-quality {N}";
  t.allowLarge = "--allow-large writes it anyway";
  t.keepColours = "--kind true-colour keeps every colour";
  t.holdsPixels = "--kind true-colour holds it";
  t.trueColour = "--kind true-colour";
  t.dither = "--dither";
  // keepManyColours stays empty, so on the command line the advice for too many colours names just
  // --colours and --fit.
  t.at = atOption;
  return t;
}

std::string ReasonWhy(const ReplaceReason& r, const ReasonTerms&) {
  std::string picture = r.picture;
  // The first character is overwritten, not converted, so the sentence reads right only if the
  // text starts with a p. The test keeps an empty text from being indexed.
  if (!picture.empty()) picture[0] = 'P';
  const std::string at = "--at " + Hex(r.address, 8);
  switch (r.problem) {
    case ReplaceProblem::None:
      break;
    case ReplaceProblem::TooLarge:
      return ReasonSummary(r) + ", so whether the device shows it is unknown";
    case ReplaceProblem::LowQuality: {
      std::string why = ReasonSummary(r);
      if (!r.sharedWith.empty()) why += " (its bytes are shared with " + r.sharedWith + ")";
      if (r.noFreeRun) why += "; " + NoFreeSpace(r);
      return why;
    }
    case ReplaceProblem::NoRoom:
    case ReplaceProblem::NotBlackAndWhite: {
      // Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal + a temporary.
      std::string why;
      if (r.problem == ReplaceProblem::NotBlackAndWhite) {
        why = ReasonSummary(r);
        // Without an encoded size there is nothing to compare with the room, so the summary ends
        // the text. Otherwise it runs on, as in ", and in colour it encodes to 900 bytes, but its
        // place holds 600 bytes".
        if (r.encodedBytes == 0) return why;
        why += ", and in colour it ";
      } else {
        why = picture;
        why += " ";
      }
      why += "encodes to ";
      why += Bytes(r.encodedBytes);
      // Zero means no reduction to report. Without this test Colours would turn it into "24-bit
      // colour".
      if (r.reducedTo != 0) {
        why += " with ";
        why += Colours(r.reducedTo);
      }
      why += ", but its place holds ";
      why += Bytes(r.roomBytes);
      if (!r.sharedWith.empty()) why += " (its bytes are shared with " + r.sharedWith + ")";
      if (r.noFreeRun) why += "; " + NoFreeSpace(r);
      if (r.fitTriedFrom != 0)
        why += "; no colour count from " + Count(r.fitTriedFrom) + " down fits";
      return why;
    }
    case ReplaceProblem::AddressOutside:
      return at + " with the picture's " + Bytes(r.bytes) + " does not lie inside the image (" +
             Hex(r.low, 8) + " to " + Hex(r.high, 8) + ")";
    case ReplaceProblem::AddressUnloaded:
      return at + " lies beyond the first " + Dec(FirmwareImage::MaxLoadBytes) +
             " bytes of the image, which is all that loading reads";
    case ReplaceProblem::AddressOutOfReach:
      return at + " is out of reach of the 3-byte offsets of " + r.pack +
             ", which point from its data base " + Hex(r.low, 8) + " up to " + Hex(r.high, 8);
    case ReplaceProblem::AddressTaken:
      return at + " lies on " + r.liesOn;
    case ReplaceProblem::AddressNotErased:
      return at + ": the byte at " + Hex(r.byteAddress, 8) + " is " + Hex(r.byte, 2) +
             ", not erased (FF); the picture needs " + Bytes(r.bytes) + " of erased space there";
    default:
      break;
  }
  // None and the problems without a case above, such as Unreadable and BelowFloor, are told by the
  // summary alone.
  return ReasonSummary(r);
}

// An empty result means there is nothing to offer, and ReplaceReasonText then leaves the advice
// out. Optional helps are gathered in a list first, so that the separators come out right however
// many apply.
std::string ReasonAdvice(const ReplaceReason& r, const ReasonTerms& terms) {
  std::vector<std::string> helps;
  switch (r.problem) {
    case ReplaceProblem::None:
    case ReplaceProblem::Unreadable:
      return "";
    case ReplaceProblem::TooManyColours:
      if (r.opaque && !terms.keepManyColours.empty()) {
        return "reduce them with " + terms.colours + " or " + terms.fit + ", or " +
               terms.keepManyColours;
      }
      return "reduce them with " + terms.colours + " or " + terms.fit;
    case ReplaceProblem::TooLarge:
      return terms.allowLarge + (r.opaque ? ", " + terms.keepColours : "");
    case ReplaceProblem::TooManyPixels:
      return r.opaque ? terms.holdsPixels : "";
    case ReplaceProblem::LowQuality: {
      if (r.freeAddress) {
        helps.push_back(terms.free + " (erased space at " + Hex(*r.freeAddress, 8) + ")");
      }
      if (terms.at) helps.push_back("--at ADDRESS");
      const std::string accept = WithQuality(terms.acceptQuality, r.fitQuality);
      // Without a place to move to, taking the quality is the one help.
      return (helps.empty() ? "" : OneOf(helps, " or ") + " moves it at full colours, or ") +
             accept + " accepts it in place";
    }
    case ReplaceProblem::BelowFloor: {
      // Accepted, it still has to go where its bytes fit.
      std::string accept = WithQuality(terms.acceptQuality, r.bestQuality);
      // Equal sizes still fit in place. With 500 bytes encoded and room for 400, accepting the
      // quality is not enough: the text adds the move into free space if an address is known, and
      // otherwise promises acceptance without naming a place.
      if (r.encodedBytes <= r.roomBytes) {
        accept += " accepts it in place";
      } else if (r.freeAddress) {
        accept +=
            " with " + terms.free + " (erased space at " + Hex(*r.freeAddress, 8) + ") accepts it";
      } else {
        accept += " accepts it";
      }
      helps.push_back(accept);
      // trueColour serves as the switch here: a face that leaves it empty does not offer the
      // 24-bit kind, so keepColours is held back too.
      if (r.opaque && !terms.trueColour.empty()) helps.push_back(terms.keepColours);
      helps.push_back("a picture of fewer colours reaches the floor");
      // Each help is a clause with its own verb, so nothing follows the list; the NoRoom helps are
      // bare names and share the closing "would help".
      return OneOf(helps, ", ");
    }
    case ReplaceProblem::NotBlackAndWhite:
      if (!r.dither && !terms.dither.empty()) {
        return terms.dither + " makes it black and white, or a black-and-white picture fits it";
      }
      return "a black-and-white picture fits it";
    case ReplaceProblem::NoRoom: {
      if (r.fitColours) helps.push_back(terms.fit + " (" + Count(*r.fitColours) + " colours fit)");
      if (r.freeAddress) {
        helps.push_back(terms.free + " (erased space at " + Hex(*r.freeAddress, 8) + ")");
      }
      if (terms.at) helps.push_back("--at ADDRESS (erased bytes of your choice)");
      if (helps.empty()) {
        // Nothing the face offers: what the image or the picture would need.
        if (r.noFreeRun) {
          return Bytes(r.neededBytes) + " of free space within reach, or a smaller picture, " +
                 "would place it";
        }
        return "";
      }
      return OneOf(helps, ", ") + " would help";
    }
    case ReplaceProblem::AddressOutside:
      return "choose an address inside it, or --free";
    case ReplaceProblem::AddressUnloaded:
      return "choose an address below " + Hex(r.high, 8);
    case ReplaceProblem::AddressOutOfReach:
      return "choose an address in that span, or --free";
    case ReplaceProblem::AddressTaken:
      return "choose free space, or --free";
    case ReplaceProblem::AddressNotErased:
      return "choose another address, or --free";
  }
  return "";
}

std::string ReplaceReasonText(const ReplaceReason& r, const ReasonTerms& terms) {
  // Both halves get the same terms, and the "; " appears only when there is advice to follow it.
  const std::string why = ReasonWhy(r, terms), advice = ReasonAdvice(r, terms);
  return advice.empty() ? why : why + "; " + advice;
}

}  // namespace quill::cli
