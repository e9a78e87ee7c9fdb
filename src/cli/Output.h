// Turning the core's state into the texts and JSON documents that quillrake-cli prints.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

struct Session;

// Each byte of an 8-bit text becomes the Unicode character with the same number.
std::string Latin1ToUtf8(std::string_view bytes);

nlohmann::ordered_json InfoJson(const Session& s);
std::string InfoText(const Session& s);
nlohmann::ordered_json ListJson(const Session& s);
std::string ListText(const Session& s);
nlohmann::ordered_json ShowJson(const Session& s, std::uint32_t address,
                                const std::optional<std::string>& clipboard);
std::string ShowText(const Session& s, std::uint32_t address,
                     const std::optional<std::string>& clipboard);
nlohmann::ordered_json MenuJson(const Session& s);
std::string MenuText(const Session& s);

// Saves CurrentPicture to png and the preview to preview, each when its path is not empty.
void SavePictureOutputs(const Session& s, const std::string& png, const std::string& preview);

}  // namespace quill
