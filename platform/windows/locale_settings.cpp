/*
 * Reads the decimal separator and the date and time settings of a named Windows locale into
 * LocaleItems; a null name reads the user's default. A C or POSIX name leaves its category
 * unknown, and so does a name Windows rejects.
 */
#include "platform/locale_settings.h"

#include <cstring>

#include "platform/windows/wide.h"

namespace corvell::platform {
namespace {

class Locale {
 public:
  explicit Locale(const char* name) : name_(name == nullptr ? std::wstring() : Wide(name)) {}

  // An empty name, from null or an empty string, means the user's default locale.
  const wchar_t* Name() const { return name_.empty() ? LOCALE_NAME_USER_DEFAULT : name_.c_str(); }
  bool Valid() const { return name_.empty() || IsValidLocaleName(name_.c_str()); }

  std::string Item(LCTYPE type) const {
    wchar_t buffer[256];
    const int length = GetLocaleInfoEx(Name(), type, buffer, 256);
    // The length counts the terminating null, so 1 or less is an empty value or a failure, such as
    // a value longer than 256 units.
    if (length <= 1) return std::string();
    return Narrow(std::wstring_view(buffer, static_cast<size_t>(length - 1)));
  }

 private:
  std::wstring name_;
};

}  // namespace

std::string EnvironmentLocaleName(const char* /*category_variable*/) { return std::string(); }

bool IsCLocaleName(const char* name) {
  // Matches C, POSIX and names such as C.UTF-8; null is not a C name.
  return name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
                             std::strncmp(name, "C.", 2) == 0);
}

LocaleItems ReadLocaleItems(const char* numeric_locale, const char* time_locale) {
  LocaleItems items;
  if (!IsCLocaleName(numeric_locale)) {
    const Locale numeric(numeric_locale);
    if (numeric.Valid()) {
      items.numeric_known = true;
      items.decimal_separator = numeric.Item(LOCALE_SDECIMAL);
    }
  }
  if (!IsCLocaleName(time_locale)) {
    const Locale time(time_locale);
    if (time.Valid()) {
      items.time_known = true;
      items.notation = FormatNotation::kPicture;
      items.date_format = time.Item(LOCALE_SSHORTDATE);
      items.time_format = time.Item(LOCALE_STIMEFORMAT);
      items.am = time.Item(LOCALE_S1159);
      items.pm = time.Item(LOCALE_S2359);
      for (int i = 0; i < 12; ++i) {
        const auto index = static_cast<size_t>(i);
        items.short_month_names[index] =
            time.Item(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + i));
        items.long_month_names[index] = time.Item(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + i));
      }
      // Windows counts days from Monday (SDAYNAME1); the settings count from Sunday.
      for (int i = 0; i < 7; ++i) {
        const auto index = static_cast<size_t>(i);
        // Sunday (i 0) reads SDAYNAME7; Monday (i 1) reads SDAYNAME1.
        const int windows_day = (i + 6) % 7;
        items.short_day_names[index] =
            time.Item(static_cast<LCTYPE>(LOCALE_SABBREVDAYNAME1 + windows_day));
        items.long_day_names[index] = time.Item(static_cast<LCTYPE>(LOCALE_SDAYNAME1 + windows_day));
      }
    }
  }
  return items;
}

std::string ConsoleCharacterSet() {
  const UINT code_page = GetConsoleOutputCP();
  // Code page 0 is treated as UTF-8; code page 850 gives CP850.
  if (code_page == 0 || code_page == CP_UTF8) return "UTF-8";
  return "CP" + std::to_string(code_page);
}

}  // namespace corvell::platform
