// Character sets: conversion between them (the platform's converters), and the process's ANSI
// code page.
//
// Conversion keeps one converter per pair of character sets, opened on first use. A character
// that the target cannot represent, or a byte the source does not define, becomes '?' (one '?'
// per character when the source is UTF-8). Equal source and target, and text that is all ASCII,
// take a fast path that copies the text. A character set that the system does not know lets ASCII
// through and turns every other byte into '?'.
#include "base/char_sets.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/code_page.h"

namespace corvell {
namespace {

constexpr std::string_view kDefaultAnsiCodePage = "CP1252";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Normalized(std::string_view name) {
  std::string out;
  for (char c : name) out += Lower(c);
  if (out.rfind("windows-", 0) == 0) out = "cp" + out.substr(8);
  if (out == "roman8") out = "hp-roman8";
  return out;
}

// One converter per (from, to) pair, opened on first use and kept for the process. A mutex
// guards the map and each conversion, since a converter carries state.
class ConverterCache {
 public:
  std::string Convert(std::string_view text, const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(from, to);
    auto it = converters_.find(key);
    if (it == converters_.end()) {
      const std::string source = Normalized(from);
      Converter converter{platform::CharsetConverter::Open(to, from),
                          source == "utf-8" || source == "utf8"};
      it = converters_.emplace(key, std::move(converter)).first;
    }
    Converter& converter = it->second;
    if (!converter.handle) return AsciiOnly(text);
    return Run(*converter.handle, text, converter.utf8_source);
  }

 private:
  struct Converter {
    std::unique_ptr<platform::CharsetConverter> handle;
    bool utf8_source;  // `from` is UTF-8
  };

  // Without a converter (a character set the system does not know) only ASCII passes.
  static std::string AsciiOnly(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return out;
  }

  // From UTF-8, a character that the target cannot hold gives one '?', not one per byte.
  static std::string Run(platform::CharsetConverter& converter, std::string_view text,
                         bool utf8_source) {
    using Result = platform::CharsetConverter::Result;
    converter.Reset();
    std::string out;
    out.reserve(text.size());
    char buffer[1024];
    const char* in = text.data();
    size_t in_left = text.size();
    while (in_left > 0) {
      char* dest = buffer;
      size_t dest_left = sizeof buffer;
      const Result result = converter.Convert(&in, &in_left, &dest, &dest_left);
      out.append(buffer, static_cast<size_t>(dest - buffer));
      if (result == Result::kDone || result == Result::kOutputFull) continue;
      // A byte the source does not define or a character the target cannot hold, or an
      // incomplete multibyte sequence at the end. Either way: '?' and go on.
      out += '?';
      ++in;
      --in_left;
      while (utf8_source && in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
        ++in;
        --in_left;
      }
      converter.Reset();
    }
    return out;
  }

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Converter> converters_;
};

ConverterCache& Cache() {
  static ConverterCache cache;
  return cache;
}

std::mutex g_ansi_mutex;
std::string& AnsiStorage() {
  static std::string name(kDefaultAnsiCodePage);
  return name;
}

}  // namespace

bool SameCharacterSet(std::string_view a, std::string_view b) {
  return Normalized(a) == Normalized(b);
}

std::string ConvertText(std::string_view text, const std::string& from, const std::string& to) {
  if (SameCharacterSet(from, to)) return std::string(text);
  // Every supported code page agrees with ASCII below 0x80 except the double-byte ones, whose
  // lead bytes are all >= 0x80, so pure ASCII needs no conversion.
  if (IsAscii(text)) return std::string(text);
  return Cache().Convert(text, from, to);
}

void SetAnsiCodePage(std::string iconv_name) {
  std::lock_guard<std::mutex> lock(g_ansi_mutex);
  AnsiStorage() = std::move(iconv_name);
}

const std::string& AnsiCodePage() {
  std::lock_guard<std::mutex> lock(g_ansi_mutex);
  return AnsiStorage();
}

}  // namespace corvell
