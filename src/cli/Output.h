// Turning the core's state into the texts and JSON documents that quillrake-cli prints.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/Text.h"
#include "decode/DecodePicture.h"

namespace quill {

struct Session;

// A text from the firmware, a language pack or a file name as a terminal may safely show it:
// control characters (C0, DEL and C1, as single bytes or as UTF-8) and bytes that are no
// part of a UTF-8 character become \xHH, so that a crafted name cannot set a terminal's title
// or clear its screen; UTF-8 characters stay as they are, so a UTF-8 file name shows as
// itself.
std::string Printable(std::string_view bytes);
// An error message as Printable shows it, its own line breaks kept.
std::string PrintableMessage(std::string_view message);
// A file name for a JSON document: UTF-8 as it stands; a name with other bytes as Printable
// shows it (a file name's bytes are no Latin-1 text, unlike the firmware's).
std::string FileNameText(std::string_view name);

nlohmann::ordered_json InfoJson(const Session& s);
std::string InfoText(const Session& s);
// Writes the list document row by row, as nlohmann's dump(2) would lay it out, without
// building the whole document first.
void WriteListJson(std::ostream& out, const Session& s);
std::string ListText(const Session& s);
// The picture ShowPicture showed at address; shown is what it returned (its run-length data
// address is the text it put on the clipboard).
nlohmann::ordered_json ShowJson(const Session& s, std::uint32_t address, const DecodeResult& shown);
std::string ShowText(const Session& s, std::uint32_t address, const DecodeResult& shown);
nlohmann::ordered_json MenuJson(const Session& s);
std::string MenuText(const Session& s);

// Saves CurrentPicture to png and the preview to preview, each when its path is not empty.
void SavePictureOutputs(const Session& s, const std::string& png, const std::string& preview);

}  // namespace quill
