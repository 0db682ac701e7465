// numtext: reads one value per line on standard input and writes its number text per line.
#include "export/numtext.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/errors.h"

namespace {

constexpr const char* kUsage =
    "usage: numtext [--sep C] [--currency] < values\n"
    "\n"
    "Reads one value per line on standard input and writes one text per line on standard\n"
    "output, in the same order.\n"
    "\n"
    "  (default)     each line is 0x followed by 16 hex digits (the IEEE 754 bits of a double,\n"
    "                most significant first) or a decimal literal (1.5, -2e-7, inf, nan);\n"
    "                the output is its general number text\n"
    "  --currency    each line is a signed 64-bit count of ten-thousandths; the output is its\n"
    "                currency text\n"
    "  --sep C       the decimal separator, one character (default '.')\n"
    "  --help        this text\n"
    "\n"
    "A signalling NaN has no text: its output line is the error message\n"
    "\"Invalid floating point operation\", and the same message goes to standard error with the\n"
    "line number. A line that cannot be read gives an empty output line and a message on\n"
    "standard error; the exit status is then 1. Blank lines stay blank.\n";

bool ParseHexBits(std::string_view text, uint64_t* bits) {
  if (text.size() != 18 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  const char* first = text.data() + 2;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, *bits, 16);
  return error == std::errc() && end == last;
}

bool ParseDouble(std::string_view text, double* value) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, *value);
  return error == std::errc() && end == last;
}

bool ParseInt64(std::string_view text, int64_t* value) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, *value);
  return error == std::errc() && end == last;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  char separator = '.';
  bool currency = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--currency") {
      currency = true;
    } else if (arg == "--sep") {
      if (i + 1 >= argc || std::strlen(argv[i + 1]) != 1) {
        std::cerr << "numtext: --sep needs exactly one character\n" << kUsage;
        return 2;
      }
      separator = argv[++i][0];
    } else {
      std::cerr << "numtext: unknown argument '" << arg << "'\n" << kUsage;
      return 2;
    }
  }

  int status = 0;
  std::string line;
  std::string out;
  char buf[corvell::kNumberTextCapacity];
  for (long number = 1; std::getline(std::cin, line); ++number) {
    const std::string_view text = Trim(line);
    out.clear();
    if (text.empty()) {
      // blank stays blank
    } else if (currency) {
      int64_t value = 0;
      if (ParseInt64(text, &value)) {
        out.assign(buf, corvell::CurrencyText(value, separator, buf));
      } else {
        std::cerr << "numtext: line " << number << ": cannot read '" << text
                  << "': expected a signed 64-bit integer\n";
        status = 1;
      }
    } else {
      double value = 0;
      uint64_t bits = 0;
      bool ok = false;
      if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        ok = ParseHexBits(text, &bits);
        if (ok) std::memcpy(&value, &bits, sizeof value);
      } else {
        ok = ParseDouble(text, &value);
      }
      if (!ok) {
        std::cerr << "numtext: line " << number << ": cannot read '" << text
                  << "': expected 0x and 16 hex digits or a decimal number\n";
        status = 1;
      } else {
        try {
          out.assign(buf, corvell::GeneralNumberText(value, separator, buf));
        } catch (const corvell::Error& error) {
          std::cerr << "numtext: line " << number << ": " << error.ClassName() << ": "
                    << error.Message() << "\n";
          out = error.Message();
        }
      }
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return status;
}
