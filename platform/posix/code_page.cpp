/*
 * Wraps iconv conversion descriptors as CharsetConverter objects and upper-cases code points
 * through one C.UTF-8 locale. Open hands back null when iconv_open refuses the pair of names. Each
 * converter owns its descriptor and closes it when destroyed.
 */
#include "platform/code_page.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>

namespace corvell::platform {
namespace {

// The value iconv_open returns on failure, (iconv_t)-1.
const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

class IconvConverter final : public CharsetConverter {
 public:
  explicit IconvConverter(iconv_t handle) : handle_(handle) {}
  ~IconvConverter() override { iconv_close(handle_); }
  IconvConverter(const IconvConverter&) = delete;
  IconvConverter& operator=(const IconvConverter&) = delete;

  // Moves *in and *out past what was converted and lowers both counts, as iconv does. errno says
  // why it stopped: E2BIG means the output is full, EINVAL means an incomplete sequence ends the
  // input, and any other error counts as invalid input.
  Result Convert(const char** in, size_t* in_left, char** out, size_t* out_left) override {
    // iconv takes a non-const input pointer, so the constness is cast away and the advanced
    // pointer is copied back.
    char* source = const_cast<char*>(*in);
    const size_t result = iconv(handle_, &source, in_left, out, out_left);
    *in = source;
    if (result != static_cast<size_t>(-1)) return Result::kDone;
    if (errno == E2BIG) return Result::kOutputFull;
    if (errno == EINVAL) return Result::kIncomplete;
    return Result::kInvalid;
  }

  // iconv with null buffers puts the descriptor back into its initial shift state.
  void Reset() override { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t handle_;
};

}  // namespace

std::unique_ptr<CharsetConverter> CharsetConverter::Open(const std::string& to,
                                                         const std::string& from) {
  const iconv_t handle = iconv_open(to.c_str(), from.c_str());
  if (handle == kNoHandle) return nullptr;
  return std::make_unique<IconvConverter>(handle);
}

char32_t UpperCase(char32_t c) {
  // Made once, on the first call, and kept for the process. Where no C.UTF-8 locale exists, every
  // character comes back unchanged.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}

const char* CharacterSetNamesHint() { return "iconv --list shows the names"; }

}  // namespace corvell::platform
