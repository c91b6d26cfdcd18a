/*
 * Opens the three FFmpeg libraries with dlopen and fills a table of function pointers from them.
 * Callers reach the table through one accessor, which loads on first use. The library handles are
 * not closed, because the pointers stay in use.
 */
#include "releases/ffmpeg_api.hpp"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

namespace tavrin::release_package {
namespace {

std::expected<FfmpegApi, std::string> load() {
  // By soname and major version: the ABI these headers describe.
  const std::string util = fmt::format("libavutil.so.{}", LIBAVUTIL_VERSION_MAJOR);
  const std::string codec = fmt::format("libavcodec.so.{}", LIBAVCODEC_VERSION_MAJOR);
  const std::string format = fmt::format("libavformat.so.{}", LIBAVFORMAT_VERSION_MAJOR);
  void* handles[3] = {};
  const std::string* names[3] = {&util, &codec, &format};
  for (int i = 0; i < 3; ++i) {
    // RTLD_NOW makes unresolved symbols fail here instead of in the middle of a decode.
    handles[i] = dlopen(names[i]->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) return std::unexpected(fmt::format("the audio decoder could not be loaded ({})", dlerror()));
  }
  FfmpegApi api;
  std::string missing;
// A name is looked up in the libraries in turn until one has it, so the function list need not say
// which library owns what.
#define TAVRIN_FFMPEG_LOAD(name)                                                        \
  for (void* handle : handles)                                                          \
    if (!api.name) api.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (!api.name) missing = #name;
  TAVRIN_FFMPEG_FUNCTIONS(TAVRIN_FFMPEG_LOAD)
#undef TAVRIN_FFMPEG_LOAD
  if (!missing.empty()) return std::unexpected(fmt::format("the audio decoder lacks {}", missing));
  api.av_log_set_level(AV_LOG_QUIET);
  return api;
}

}  // namespace

std::expected<const FfmpegApi*, std::string> ffmpeg_api() {
  // Concurrent first callers wait for one load. A failure is kept too, so later calls return the
  // same error without trying again.
  static const std::expected<FfmpegApi, std::string> loaded = load();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace tavrin::release_package
