// Small Live Set texts for the preset and sound suites, written the way Live writes them
// (tab indentation, CRLF, upper-case hexadecimal states wrapped at 80 characters).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::test {

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes as Live stores a plug-in state: upper-case hex, 80 digits a line, tab-indented, CRLF.
inline std::string live_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out = "\r\n";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 40 == 0) out += "\t\t\t\t\t\t";
    auto b = static_cast<unsigned char>(bytes[i]);
    out += DIGITS[b >> 4];
    out += DIGITS[b & 15];
    if (i % 40 == 39 || i + 1 == bytes.size()) out += "\r\n";
  }
  return out + "\t\t\t\t\t";
}

inline std::string xml_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string value_tag(std::string_view tag, std::string_view value) {
  return "<" + std::string(tag) + " Value=\"" + xml_escape(value) + "\" />\r\n";
}

// A Serum 2 state: the marker, some binary bytes, the JSON header, more binary bytes.
inline std::string serum2_state(std::string_view header_json) {
  return std::string("XferJson\0\x12\x01\0\0\0\0\0\0", 17) + std::string(header_json) + "\x85\x1e\0\0\x02";
}

// A Massive string: a 32-bit little-endian count and that many UTF-16LE code units.
inline std::string massive_string(std::u16string_view s) {
  std::string out;
  uint32_t n = static_cast<uint32_t>(s.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i) & 0xFF);
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// A VST3 plug-in device; empty states are left out.
inline std::string vst3_device(std::string_view name, std::string_view processor, std::string_view controller = {}) {
  std::string out = "<PluginDevice Id=\"0\">\r\n<PluginDesc>\r\n<Vst3PluginInfo Id=\"0\">\r\n" + value_tag("Name", name);
  out += "<Preset>\r\n<Vst3Preset Id=\"0\">\r\n";
  if (!processor.empty()) out += "<ProcessorState>" + live_hex(processor) + "</ProcessorState>\r\n";
  if (!controller.empty()) out += "<ControllerState>" + live_hex(controller) + "</ControllerState>\r\n";
  out += "</Vst3Preset>\r\n</Preset>\r\n</Vst3PluginInfo>\r\n</PluginDesc>\r\n</PluginDevice>\r\n";
  return out;
}

// A VST2 or AU plug-in device.
inline std::string plugin_device(std::string_view info, std::string_view name, std::string_view tag = "PluginDevice") {
  std::string name_tag = info == "VstPluginInfo" ? "PlugName" : "Name";
  return "<" + std::string(tag) + " Id=\"0\">\r\n<PluginDesc>\r\n<" + std::string(info) + " Id=\"0\">\r\n" +
         value_tag(name_tag, name) + "</" + std::string(info) + ">\r\n</PluginDesc>\r\n</" + std::string(tag) + ">\r\n";
}

// A file reference as Live 11 and 12 write it.
inline std::string file_ref(std::string_view path, std::string_view relative = {}) {
  return "<FileRef>\r\n" + value_tag("RelativePathType", "3") + value_tag("RelativePath", relative) +
         value_tag("Path", path) + "</FileRef>\r\n";
}

// A native device loaded from a preset file; `inner` goes inside its element.
inline std::string native_device(std::string_view tag, std::string_view preset_path = {}, std::string_view inner = {},
                                 std::string_view user_name = {}) {
  std::string out = "<" + std::string(tag) + " Id=\"0\">\r\n";
  out += value_tag("UserName", user_name);
  if (!preset_path.empty())
    out += "<LastPresetRef>\r\n<Value>\r\n<FilePresetRef Id=\"0\">\r\n" + file_ref(preset_path) +
           "</FilePresetRef>\r\n</Value>\r\n</LastPresetRef>\r\n";
  out += std::string(inner);
  out += "</" + std::string(tag) + ">\r\n";
  return out;
}

inline std::string devices(std::string_view inner) { return "<DeviceChain>\r\n<Devices>\r\n" + std::string(inner) + "</Devices>\r\n</DeviceChain>\r\n"; }

// A track element with its name and body.
inline std::string track(std::string_view tag, std::string_view name, std::string_view body) {
  return "<" + std::string(tag) + " Id=\"1\">\r\n<Name>\r\n" + value_tag("EffectiveName", name) +
         value_tag("UserName", name) + "</Name>\r\n" + std::string(body) + "</" + std::string(tag) + ">\r\n";
}

// A rack with chains; each chain holds device texts.
inline std::string rack(std::string_view tag, std::string_view branch_tag, const std::vector<std::string>& chains,
                        std::string_view preset_path = {}, std::string_view user_name = {}) {
  std::string inner = "<Branches>\r\n";
  for (const auto& chain : chains)
    inner += "<" + std::string(branch_tag) + " Id=\"0\">\r\n" + devices(chain) + "</" + std::string(branch_tag) + ">\r\n";
  inner += "</Branches>\r\n";
  return native_device(tag, preset_path, inner, user_name);
}

// A Drum Rack pad with a name and the devices it holds.
inline std::string drum_pad(std::string_view name, std::string_view inner) {
  return "<DrumBranch Id=\"0\">\r\n<Name>\r\n" + value_tag("EffectiveName", name) + "</Name>\r\n" + devices(inner) +
         "</DrumBranch>\r\n";
}

inline std::string sample_ref(std::string_view path, std::string_view relative = {}) {
  return "<SampleRef>\r\n" + file_ref(path, relative) + "</SampleRef>\r\n";
}

// A Simpler or Sampler playing a sample.
inline std::string sampler(std::string_view tag, std::string_view path, std::string_view preset_path = {}) {
  return native_device(tag, preset_path,
                       "<Player>\r\n<MultiSampleMap>\r\n<SampleParts>\r\n<MultiSamplePart Id=\"0\">\r\n" +
                           sample_ref(path) + "</MultiSamplePart>\r\n</SampleParts>\r\n</MultiSampleMap>\r\n</Player>\r\n");
}

inline std::string audio_clip(std::string_view path) {
  return "<MainSequencer>\r\n<Sample>\r\n<ArrangerAutomation>\r\n<Events>\r\n<AudioClip Id=\"0\" Time=\"0\">\r\n" +
         sample_ref(path) + "</AudioClip>\r\n</Events>\r\n</ArrangerAutomation>\r\n</Sample>\r\n</MainSequencer>\r\n";
}

inline std::string live_set(std::string_view tracks, std::string_view main = {}) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Ableton MajorVersion=\"5\" Creator=\"Ableton Live 12.0\">\r\n"
         "<LiveSet>\r\n<Tracks>\r\n" +
         std::string(tracks) + "</Tracks>\r\n" + std::string(main) + "</LiveSet>\r\n</Ableton>\r\n";
}

}  // namespace tavrin::test
