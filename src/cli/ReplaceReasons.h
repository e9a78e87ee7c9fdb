// The replace layer's reasons worded in the command line's terms: what failed and which of
// replace's and import's options would help.
#pragma once

#include <functional>
#include <string>

#include "replace/ImageEditor.h"

namespace quill::cli {

// The names of what helps a refused picture, as a face offers them.
struct ReasonTerms {
  std::string fit;            // fewer colours, down to those that fit
  std::string free;           // a move into free space
  std::string colours;        // a colour count of the user's choice
  std::string acceptQuality;  // taking a quality below the floor; {N} is the quality
  std::string allowLarge;     // follows "whether the device shows it is unknown"
  std::string keepColours;    // follows that, when 24-bit colour would keep every colour
  std::string holdsPixels;    // 24-bit colour holds a picture too large for the palette forms
  std::string trueColour;     // the 24-bit colour kind, which keeps every colour
  std::string dither;         // dithering to black and white
  bool at = false;            // an address of the user's choice (replace --at)
  // Offered besides fewer colours to an opaque picture of more colours than a palette holds;
  // empty where the face does not offer it there.
  std::string keepManyColours;
};

// The command line's: its options.
ReasonTerms CommandLineTerms(bool atOption);

// What failed, with the figures that say why (no option named), and what would help (empty
// when nothing the face offers would).
std::string ReasonWhy(const ReplaceReason& r, const ReasonTerms& terms);
std::string ReasonAdvice(const ReplaceReason& r, const ReasonTerms& terms);
// Both in one sentence: "why; advice".
std::string ReplaceReasonText(const ReplaceReason& r, const ReasonTerms& terms);

// atOption: the command has --at (import has not, so naming an address is not offered).
inline std::string ReplaceReasonText(const ReplaceReason& r, bool atOption) {
  return ReplaceReasonText(r, CommandLineTerms(atOption));
}

// A face that runs these commands for its own users (the page) words the reasons in its own
// terms: the terms given for each reason are used instead of the command line's until an empty
// function is set.
using ReasonWording = std::function<ReasonTerms(const ReplaceReason& r)>;
void SetReasonWording(ReasonWording wording);

// The terms the commands word a reason in: the face's, or the command line's.
ReasonTerms WordingTerms(const ReplaceReason& r, bool atOption);
// The reason as the commands report it.
std::string WordedReason(const ReplaceReason& r, bool atOption);

}  // namespace quill::cli
